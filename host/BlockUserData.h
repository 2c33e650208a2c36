#pragma once

#include "host/MeasurementRanges.h"
#include "host/PhaseReferenceLimit.h"
#include "host/PortSampleGuard.h"
#include "host/SettingsBusCopy.h"
#include "host/UserSettings.h"

// The block's user data, created at start and released at terminate: the bus layout obtained at
// start with the copy planned from it, the settings record it fills, the measurement ranges
// (built before the device, so that the device's parameter sweeps load them), the guard of the
// measured inputs, the bound of the phase current references, and where the constant output
// ports were last written. Tools that host the block read the counts of the guard and the bound
// through the host's user-data pointer.
struct BlockUserData {
    SettingsBusCopy bus;
    UserSettings settings;
    MeasurementRanges ranges;
    PortSampleGuard inputs;
    PhaseReferenceLimit references;
    const void* constantPortsWrittenTo[2] = {nullptr, nullptr}; // ports 3 and 4
};
