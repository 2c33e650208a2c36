#include "sim/loop/PlantPorts.h"

void copyToInputPorts(const PlantMeasurements& measured, BlockInputs& inputs) {
    inputs.stringVoltages = measured.stringVoltages;
    inputs.dcLinkHalfVoltages = measured.dcLinkHalfVoltages;
    inputs.phaseVoltages = measured.phaseVoltages;
    inputs.stringCurrents = measured.stringCurrents;
    inputs.phaseCurrents = measured.phaseCurrents;
}

BridgeDrive bridgeDrive(const BlockOutputs& outputs) {
    return BridgeDrive{outputs.stringCommands, outputs.phaseCurrentReferences};
}
