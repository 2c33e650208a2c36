#pragma once

#include "sim/engine/SimulatedBlock.h"
#include "sim/plant/Plant.h"

// Where the plant meets the block's ports: the plant knows nothing of the block, so the loop
// carries the sensors' values to input ports 2 to 6 and the output ports to the converters.

// Input ports 2 to 6 from what the plant's sensors see; port 7 is left as it is.
void copyToInputPorts(const PlantMeasurements& measured, BlockInputs& inputs);

// The converters' commands from output ports 1 and 2.
BridgeDrive bridgeDrive(const BlockOutputs& outputs);
