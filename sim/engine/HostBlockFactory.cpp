#include "sim/engine/HostBlockFactory.h"

#include "sim/engine/InverterBlock.h"

#include <filesystem>

std::unique_ptr<SimulatedBlock> makeHostBlock(std::string& whyNot) {
    const std::string path = InverterBlock::defaultLibraryPath();
    if (!std::filesystem::exists(path)) {
        whyNot = "the inverter block library '" + path +
                 "' does not exist (build the project, or set VELTRAX_BLOCK)";
        return nullptr;
    }
    return std::make_unique<InverterBlock>(path);
}
