#include "sim/HostBlockFactory.h"

std::unique_ptr<SimulatedBlock> makeHostBlock(std::string& whyNot) {
    whyNot = "this build has no host engine to load the inverter block yet";
    return nullptr;
}
