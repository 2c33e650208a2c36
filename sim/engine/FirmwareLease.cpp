#include "sim/engine/FirmwareLease.h"

#include "dcdc/DcLinkMeasurement.h"
#include "framework/ObjectConfigurable.h"
#include "host/DeviceState.h"

std::atomic<bool> FirmwareLease::taken_{false};

bool FirmwareLease::acquire() {
    if (held_) {
        return true;
    }
    bool expected = false;
    if (!taken_.compare_exchange_strong(expected, true)) {
        return false;
    }
    held_ = true;
    // The state of a freshly loaded library. The registry is empty between assemblies already;
    // clearing it again keeps a failed assembly's leftovers out of the next one.
    deviceState = 0;
    DcLinkMeasurement::overVoltageActive = false;
    DcLinkMeasurement::imbalanceActive = false;
    ObjectConfigurable::clear();
    return true;
}

void FirmwareLease::release() {
    if (held_) {
        held_ = false;
        taken_.store(false);
    }
}
