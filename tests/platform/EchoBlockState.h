#pragma once

#include <cstdint>

// What the echo block keeps for the tests to read: pointer work entry 0 points at it from a
// successful start to terminate.
struct EchoBlockState {
    static constexpr int numSettings = 32;
    static constexpr int numRates = 3;
    static constexpr int maxEvents = 4;

    // What one update did, in order.
    enum Event : int { startCheck = 1, rate100us = 2, rate1ms = 3, rate1s = 4 };

    // The settings bus as copied at the last update; 4-byte elements are int32.
    double settingsDouble[numSettings];
    std::int32_t settingsInt[numSettings];

    int events[maxEvents];
    int eventCount;
    std::uint64_t updates;         // updates in the base task
    std::uint64_t constantUpdates; // updates in the constant-rate task
    std::uint64_t hits[numRates];
    std::uint64_t starts; // rises of startCommand's integer part from 0
    double updateTime;    // [s] ssGetT at the last update

    // From the parameters at start
    std::uint8_t failAtUpdate; // parameter 1, first byte: the update that fails (0 never)
    std::uint8_t gain;         // parameter 2, first byte
    int textBytes;             // parameter 3 as a C string, without the terminator
    int textStatus;            // what the string conversion returned
};

// One entry of the bus offset table the block keeps in its user data.
struct EchoBusEntry {
    int offset; // [byte] from the start of the bus
    int size;   // [byte]
};
