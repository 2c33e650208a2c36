#pragma once

#include "host/PortSampleGuard.h"
#include "host/SettingsBusCopy.h"
#include "host/UserSettings.h"

// The block's user data, created at start and released at terminate: the bus layout obtained at
// start with the copy planned from it, the settings record it fills, the guard of the measured
// inputs, and where the constant output ports were last written. Tools that host the block read
// the guard's count through the host's user-data pointer.
struct BlockUserData {
    SettingsBusCopy bus;
    UserSettings settings;
    PortSampleGuard inputs;
    const void* constantPortsWrittenTo[2] = {nullptr, nullptr}; // ports 3 and 4
};
