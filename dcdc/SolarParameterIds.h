#pragma once

#include <cstdint>

// The per-input parameters of one solar string, each a CHID with its access class: the device
// gives every solar input its own tracking mode, fixed voltage, dynamic-peak switch and nominal
// current.
struct SolarParameterIds {
    struct Descriptor {
        std::uint32_t id = 0;
        std::uint8_t accessClass = 0;
    };

    Descriptor trackingMode;
    Descriptor fixedVoltage;
    Descriptor dynamicPeak;
    Descriptor nominalCurrent;

    // The descriptors the device uses for solar input 1 to 4: inputs 1 and 2 are settable and
    // expected in a set, inputs 3 and 4 settable and optional; the nominal current is internal.
    static SolarParameterIds forInput(int input);
};
