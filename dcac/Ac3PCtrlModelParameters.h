#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

// One 4-byte entry that carries a flag in its first byte.
struct CtrlModelFlagEntry {
    std::uint8_t value = 0;
    std::uint8_t unused[3] = {0, 0, 0};
};

// Entry 48: the ripple-control flags in its first two bytes.
struct CtrlModelRippleFlags {
    std::uint8_t resonantInPhase = 0; // 1: in-phase resonant form (ripple below 500 Hz)
    std::uint8_t enable = 0;          // 1: ripple-control compensation active
    std::uint8_t unused[2] = {0, 0};
};

// Public parameter block of the current-control model: 62 entries of 4 bytes, numbered from 0 in
// declaration order. The controller writes it by name on apply; the device adjusts single
// entries by number after the parameter sweeps (word/real/integer below), which is why the
// layout is fixed and every entry is exactly one 32-bit word. Entries marked "not read" exist
// for the grid-forming path and the filter-test mode, which have no entry point here.
struct Ac3PCtrlModelParameters {
    static constexpr int entryCount = 62;

    float rateControl = 20200.0f;               // 0  R0, rate of the 100 us filters [Hz]
    float rateAuxiliary = 40400.0f;             // 1  R4 [Hz], not read
    float switchingFrequency = 40400.0f;        // 2  f_sw [Hz]
    float rateModulator = 40400.0f;             // 3  R12, modulator filter rate [Hz]
    float rateModulatorSecond = 40400.0f;       // 4  same rate, not read
    float omegaNominal = 314.15927f;            // 5  [rad/s], not read by the control law
    float voltageNominalPeak = 326.59863f;      // 6  [V]
    float capacityLink = 0.002f;                // 7  C_link [F]
    float inductanceChoke = 6.9e-4f;            // 8  L [H]
    float chokeFit3 = 1.4755e-7f;               // 9  L(i) coefficient of i^2 [H/A^2]
    float chokeFit2 = -2.107e-5f;               // 10 L(i) coefficient of |i| [H/A]
    float chokeFit1 = 7.07386e-4f;              // 11 L(i) at zero current [H]
    float capacityFilterA = 1.6e-5f;            // 12 [F]
    float capacityFilterB = 1.6e-5f;            // 13 [F]
    float capacityFilterC = 1.6e-5f;            // 14 [F]
    float capacityFurtherA = 1.6e-5f;           // 15 [F], not read
    float capacityFurtherB = 1.6e-5f;           // 16 [F], not read
    float capacityFurtherC = 1.6e-5f;           // 17 [F], not read
    float capacityRelation = 0.5f;              // 18 not read by the control law
    float deadTime = 5e-7f;                     // 19 t_dead [s]
    float factorKi = 3e-6f;                     // 20 KI, resonant gain factor
    float orderFifth = 5.0f;                    // 21 harmonic order of the "5th" resonant
    float orderSeventh = 7.0f;                  // 22 harmonic order of the "7th" resonant
    float controlTimeConstant = 1.2e-4f;        // 23 tau_c [s], kp = 2L/tau_c
    float factorKdc = 188.49556f;               // 24 KDC, integrator gain [Ohm/s]
    float gainSecondHarmonic = 100.0f;          // 25 input gain of the 2nd-harmonic resonant
    float resistanceZeroSeqDamping = 1.0f;      // 26 R_d [Ohm]
    float gridFormingValue = 400.0f;            // 27 not read
    CtrlModelFlagEntry zeroSeqFilterSelect{1};  // 28 not read
    float omegaResonance = 18849.557f;          // 29 LC resonance of the output filter [rad/s]
    CtrlModelFlagEntry deadTimeCompensation{0}; // 30 1: dead-time compensation on
    float rateDcVoltageBandPass = 1000.0f;      // 31 [Hz]
    float gainDcVoltageBandPass = 0.5f;         // 32 SOGI gain
    float balancingSetpoint = 0.0f;             // 33 Delta V* [V]
    float balancingTimeConstant = 0.5f;         // 34 tau_bal [s]
    float balancingLimit = 2.0f;                // 35 [A]
    float testModeValue = 2.0f;                 // 36 not read
    std::int32_t mode = 1;                      // 37 1 grid-following, 2 grid-forming
    float zeroSeqRemoval = 0.0f;                // 38 share of the zero-sequence voltage removed
    float boosterlessValue = 50.0f;             // 39 not read
    float voltageLinkMin = 0.0f;                // 40 V_link_min [V]
    float thirdHarmonicScaling = 0.16666667f;   // 41 k3, share of the nominal peak
    float gainThirdHarmonic = 1.4142135f;       // 42 SOGI gain of the third-harmonic filters
    float gainSetpointNotch = 1.4142f;          // 43 SOGI gain of the set-point notch
    float setpointTimeConstantD = 0.004f;       // 44 [s]
    float setpointTimeConstantQ = 0.016f;       // 45 [s]
    float rippleFrequency = 1900.0f;            // 46 f_rc [Hz]
    float rippleGain = 2000.0f;                 // 47
    CtrlModelRippleFlags rippleFlags;           // 48
    float ripplePhaseCorrection = 0.0f;         // 49 phi_rc [rad]
    float rippleSogiGain = 1.0f;                // 50
    float rippleThreshold = 0.2f;               // 51 smallest |m_rc| that keeps the gain
    float inductanceGrid = 4e-4f;               // 52 L_g [H]
    float gridFormingPowerLimitA = 1e6f;        // 53 [W], not read
    float gridFormingPowerLimitB = 1e6f;        // 54 [W], not read
    float gridFormingPowerLimitC = 1e6f;        // 55 [W], not read
    float gridFormingCurrentLimitA = 1e6f;      // 56 [A], not read
    float gridFormingCurrentLimitB = 1e6f;      // 57 [A], not read
    float gridFormingCurrentLimitC = 1e6f;      // 58 [A], not read
    float testModeGain = 1.4142135f;            // 59 not read
    float gridFormingCapacitorCurrent = 10.0f;  // 60 [A], not read
    float testModeTimeConstant = 0.06f;         // 61 [s], not read

    // Raw 32-bit word of entry `index` (0 for an index outside the block).
    std::uint32_t word(int index) const {
        std::uint32_t bits = 0;
        if (contains(index)) {
            std::memcpy(&bits, reinterpret_cast<const unsigned char*>(this) + offsetOf(index),
                        sizeof bits);
        }
        return bits;
    }

    // Overwrites entry `index` with raw bits; false (and nothing written) outside the block.
    bool setWord(int index, std::uint32_t bits) {
        if (!contains(index)) {
            return false;
        }
        std::memcpy(reinterpret_cast<unsigned char*>(this) + offsetOf(index), &bits, sizeof bits);
        return true;
    }

    // Entry read or written as a float or a signed 32-bit integer.
    float real(int index) const { return fromBits<float>(word(index)); }
    bool setReal(int index, float value) { return setWord(index, toBits(value)); }
    std::int32_t integer(int index) const { return fromBits<std::int32_t>(word(index)); }
    bool setInteger(int index, std::int32_t value) { return setWord(index, toBits(value)); }

private:
    static constexpr bool contains(int index) { return index >= 0 && index < entryCount; }
    static constexpr std::size_t offsetOf(int index) {
        return static_cast<std::size_t>(index) * 4u;
    }
    template <typename T> static T fromBits(std::uint32_t bits) {
        T value;
        std::memcpy(&value, &bits, sizeof value);
        return value;
    }
    template <typename T> static std::uint32_t toBits(T value) {
        std::uint32_t bits;
        std::memcpy(&bits, &value, sizeof bits);
        return bits;
    }
};

static_assert(sizeof(float) == 4 && sizeof(CtrlModelFlagEntry) == 4 &&
              sizeof(CtrlModelRippleFlags) == 4);
static_assert(sizeof(Ac3PCtrlModelParameters) == 4 * Ac3PCtrlModelParameters::entryCount,
              "the parameter block is 62 words without padding");
static_assert(std::is_standard_layout_v<Ac3PCtrlModelParameters> &&
              std::is_trivially_copyable_v<Ac3PCtrlModelParameters>);
static_assert(offsetof(Ac3PCtrlModelParameters, zeroSeqFilterSelect) == 4 * 28);
static_assert(offsetof(Ac3PCtrlModelParameters, mode) == 4 * 37);
static_assert(offsetof(Ac3PCtrlModelParameters, rippleFlags) == 4 * 48);
static_assert(offsetof(Ac3PCtrlModelParameters, testModeTimeConstant) == 4 * 61);
