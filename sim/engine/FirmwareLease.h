#pragma once

#include <atomic>

// The firmware keeps process-wide state beside each block's own objects: the operating state
// `deviceState` (0 when the library is loaded, 30 after the first start, kept between runs), the
// object registry the assembly sweeps, and the DC-link measurement's event flags. Two blocks
// alive in one process would share them, so one block at a time runs here: a lease taken when a
// block starts and given back when it is released (a Python Simulation, an FMU instance). Each
// lease starts the firmware as a freshly loaded library has it, so a run in this process equals
// the same run in a process of its own.
class FirmwareLease {
public:
    // Takes the lease; false when another holder has it.
    bool acquire();
    void release();
    bool held() const { return held_; }

    FirmwareLease() = default;
    FirmwareLease(const FirmwareLease&) = delete;
    FirmwareLease& operator=(const FirmwareLease&) = delete;
    ~FirmwareLease() { release(); }

private:
    static std::atomic<bool> taken_;
    bool held_ = false;
};
