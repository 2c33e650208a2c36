#pragma once

#include "sim/engine/SimulatedBlock.h"

#include <memory>
#include <string>

// The block `veltrax run` drives: the inverter block loaded by the host engine. Null with
// `whyNot` set when this build has no way to load it.
std::unique_ptr<SimulatedBlock> makeHostBlock(std::string& whyNot);
