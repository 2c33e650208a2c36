#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

// Public parameter block of the string control model: 43 entries of 4 bytes in a fixed order.
// The string classes and the device write it by name; the defaults below are what every model
// starts from before its string class sets its own values. A byte flag occupies the first byte
// of its entry.
struct StringCtrlModelParameters {
    static constexpr int entryCount = 43;

    float boostVoltageMargin = 0.0f;                     // 0  threshold of the boost-mode flag [V]
    float recoveryStep = -15.0f;                         // 1  reference jump, voltage stuck [V]
    float feedForwardCurrentMin = 0.1f;                  // 2  floor of the current feed-forward [A]
    float droopResistance = 10.0f;                       // 3  R of the voltage controller [V/A]
    float initialVoltageReference = 300.0f;              // 4  tracking reference after setup [V]
    float stepMax = 9.9f;                                // 5  largest tracking step [V]
    float stepMin = 5.0f;                                // 6  smallest tracking step [V]
    float lowCurrentLimit = 1.0f;                        // 7  below it the step grows [A]
    float voltageMax = 550.0f;                           // 8  [V]
    float voltageMin = 80.0f;                            // 9  [V]
    float followTolerance = 2.5f;                        // 10 recovery test [V]
    float switchOffLinkVoltage = 550.0f;                 // 11 no switching at or above [V]
    float notchGain = 5.0f;                              // 12 k of the ripple band-pass
    alignas(4) std::uint8_t primaryResistanceSelect = 0; // 13 bidirectional resistance choice
    alignas(4) std::uint8_t alternateResistanceSelect = 1; // 14 0: adaptive gains on
    float alternateResistance = 10.0f;              // 15 R' [V/A], also the gains' floor 1/R'
    float sampleRate = 11719.5f;                    // 16 rate of the 100 us step [Hz]
    float inputFilterCorner = 100.0f;               // 17 corner of the input low-pass [Hz]
    float trackingRate = 200.0f;                    // 18 base of the tracking timing [Hz]
    float stepRate = 1000.0f;                       // 19 rate of the 1 ms step [Hz]
    float scanFrequency = 0.0015151515f;            // 20 scan interval = trackingRate / this
    alignas(4) std::uint8_t dynamicPeakEnabled = 0; // 21 periodic scan on
    float fixedVoltage = 0.0f;                      // 22 > 0: fixed-voltage operation [V]
    float recoveryPowerMax = 100.0f;                // 23 recovery only at or below [W]
    float disabledPeriodFactor = 4.0f;              // 24 tracking period factor, not enabled
    alignas(4) std::uint8_t bidirectional = 0;      // 25 1: battery, no tracking
    float starvationTime = 0.2f;                    // 26 [s]
    float scanStep = 1.5f;                          // 27 [V]
    float scanLowRatio = 0.6f;                      // 28 scan phase 1 stop ratio
    float scanCurrentRatio = 0.5f;                  // 29 scan phase 2 stop ratio
    float currentMaxLimit = 1e6f;                   // 30 [A]
    float currentMinLimit = -1e6f;                  // 31 [A]
    float powerMaxLimit = 1e6f;                     // 32 [W]
    float powerMinLimit = -1e6f;                    // 33 [W]
    float requestTimeConstant = 0.01f;              // 34 voltage-request filter [s]
    float requestGainExcess = 10.0f;                // 35 current above the limit [V/A]
    float requestGainShortfall = 200.0f;            // 36 otherwise [V/A]
    float initialVoltage = 0.0f;                    // 37 steady-state start of the filters [V]
    float initialCurrent = 0.0f;                    // 38 [A]
    float notchFrequency = 628.31854f;              // 39 ripple band-pass centre [rad/s]
    float scanCurrentMin = 0.3f;                    // 40 scan phase 2 stop current [A]
    float gainRampVoltage = 7.0f;                   // 41 rise distance of adaptive gains [V]
    float gainRiseFrequency = 0.1f;                 // 42 adaptive gains' rise filter [rad/s]
};

static_assert(sizeof(StringCtrlModelParameters) == 4 * StringCtrlModelParameters::entryCount,
              "the parameter block is 43 words");
static_assert(std::is_standard_layout_v<StringCtrlModelParameters> &&
              std::is_trivially_copyable_v<StringCtrlModelParameters>);
static_assert(offsetof(StringCtrlModelParameters, alternateResistanceSelect) == 4 * 14);
static_assert(offsetof(StringCtrlModelParameters, bidirectional) == 4 * 25);
static_assert(offsetof(StringCtrlModelParameters, gainRiseFrequency) == 4 * 42);
