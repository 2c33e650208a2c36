// A shared library that is not a MEX file: it exports no gateway.
extern "C" __attribute__((visibility("default"))) int notABlock() {
    return 1;
}
