#pragma once

#include "host/PortSampleGuard.h"
#include "host/UserSettings.h"

#include <cstdint>

// Where one bus element sits in the host's layout of the bus.
struct BusElementLayout {
    std::int32_t offset; // [bytes]
    std::int32_t size;   // [bytes]
    std::int32_t count;
};

// The block's user data, created at start and released at terminate: the bus layout obtained at
// start, the settings record it fills, and the guard of the measured inputs. Tools that host the
// block read the guard's count through the host's user-data pointer.
struct BlockUserData {
    BusElementLayout layout[userSettingsElementCount];
    bool layoutValid;
    UserSettings settings;
    PortSampleGuard inputs;
};
