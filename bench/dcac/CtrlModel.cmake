target_sources(firmware_bench PRIVATE CtrlModelBench.cpp)
