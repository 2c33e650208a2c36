#pragma once

#include "config/DataType.h"
#include "framework/CascadedLowPass.h"
#include "framework/FirstOrderLowPass.h"
#include "framework/Module.h"
#include "framework/ObjectConfigurable.h"
#include "framework/SogiFilter.h"
#include "framework/TimerMilliSecondTick.h"

#include <cstdint>

class ConfigOperatingMode;

// The split DC link as the rest of the firmware sees it. Every sample takes the voltages of the
// two series capacitors and derives the link voltage (ripple removed, 200 Hz low-pass), the ripple
// at twice the grid frequency (a SOGI on the raw sum) and the imbalance between the halves. The
// 1 ms task follows the slow trend and watches for over-voltage, capacitor imbalance and
// under-voltage against what the AC bridge needs.
//
// Readers take the signals from the public fields; the power-flow manager writes `gridFrequency`
// and the AC bridge module writes `requiredLinkVoltage` every millisecond.
class DcLinkMeasurement : public ObjectConfigurable, public Module, public TimerMilliSecondTick {
public:
    static constexpr std::int32_t eventOverVoltage = 1138;
    static constexpr std::int32_t eventUnderVoltage = 1139;
    static constexpr std::int32_t eventImbalance = 1140;
    static constexpr std::int32_t eventUnderVoltageOffGrid = 1175;

    // Below this operating state the protection stays quiet; under-voltage needs a state above
    // it, ripple tracking at least this state.
    static constexpr std::int32_t stateProtectionActive = 20;

    static constexpr float rippleOmegaNominal = 628.3185f; // 2 x 50 Hz [rad/s]
    static constexpr float rippleOmegaMin = 314.15927f;    // 2 x 25 Hz [rad/s]
    static constexpr float rippleOmegaMax = 6283.1855f;    // 2 x 500 Hz [rad/s]
    static constexpr float overVoltageMargin = 10.0f;      // above the PV hardware maximum [V]

    // `moduleOwner` is null in this firmware. `hardwareContext` is the converter access of a
    // hardware build; it is kept but not used here and may be null. `sampleRate` is the rate of
    // sample() [Hz].
    DcLinkMeasurement(Module* moduleOwner, void* hardwareContext, float sampleRate,
                      const ConfigOperatingMode& operatingMode);

    int applyParameters() override;
    void resetState() override;

    // The 100 µs measurement step; returns the new halfDifferenceSum.
    virtual float sample() = 0;

    int moduleHook1(int argument, int a, int b) override;
    int moduleHook2(int argument, int a, int b) override;
    void* moduleHook3() override;

    // The 1 ms task.
    void tick() override;

    // Twice the grid frequency as an angular frequency [rad/s]: where the single-phase power
    // pulsation of the grid shows on the link.
    float rippleAngularFrequency() const;

    // The link voltage with the ripple removed [V].
    float linkVoltage() const { return linkVoltageFilter.output; }

    // Whether the over-voltage and the imbalance event are currently raised; shared by every
    // link measurement of the process.
    static inline bool overVoltageActive = false;
    static inline bool imbalanceActive = false;

    FirstOrderLowPass differenceFilter; // smooths halfDifference, 1 kHz corner
    float halfDifferenceSum = 0.0f;     // [V]
    float halfDifference = 0.0f;        // capacitorVoltage2 - capacitorVoltage1 [V]
    std::int32_t sampleCount = 0;
    std::int32_t sampleValid = 0;        // 1 once a sample has been taken
    FirstOrderLowPass linkVoltageFilter; // 200 Hz corner; its output is the link voltage
    SogiFilter rippleFilter;             // tuned to twice the grid frequency
    SogiFilter trendFilter;              // 1 ms band-pass at 0.42 Hz, kept out of the trend
    CascadedLowPass slowFilter;          // 0.5 Hz trend of the link voltage
    float capacitorVoltage1 = 0.0f;      // upper half [V]
    float capacitorVoltage2 = 0.0f;      // lower half [V]
    float linkVoltageRaw = 0.0f;         // sum of the halves [V]
    float linkVoltageInverse = 0.0f;     // [1/V], kept while the sum is not positive
    float gridFrequency = 0.0f;          // [Hz]
    float requiredLinkVoltage = 0.0f;    // [V]
    DataType<float> percentMin;          // under-voltage factor on requiredLinkVoltage
    DataType<float> measurementRange;    // [V] full scale of the link-voltage ADC
    float adcScale = 0.0f;               // [V per count]
    void* const hardwareContext;
    DataType<bool> singlePhase;
    std::int32_t underVoltageCounter = 0;   // [ms]
    std::int32_t imbalanceCounter = 0;      // [ms]
    DataType<int> underVoltageDelaySetting; // [ms]
    DataType<float> pvVoltageHardwareMax;   // [V]
    float overVoltageLimit = 0.0f;          // [V]
    DataType<float> voltageDifferenceMax;   // [V]
    DataType<int> imbalanceDelay;           // [ms]
    std::int32_t underVoltageDelay = 0;     // [ms]
    const ConfigOperatingMode& operatingMode;

protected:
    // The sample step on the two capacitor voltages [V].
    float takeSample(float u1, float u2);

private:
    void watchOverVoltage();
    void watchImbalance();
    void watchUnderVoltage();
    void trackRipple();
};

inline float DcLinkMeasurement::takeSample(float u1, float u2) {
    const float sum = u1 + u2;
    capacitorVoltage1 = u1;
    capacitorVoltage2 = u2;
    linkVoltageRaw = sum;
    // Select instead of branching; the division sees 1 when the sum is not positive (or NaN).
    const bool positive = sum > 0.0f;
    const float inverse = 1.0f / (positive ? sum : 1.0f);
    linkVoltageInverse = positive ? inverse : linkVoltageInverse;

    rippleFilter.step(sum);

    halfDifference = u2 - u1;
    sampleValid = 1;
    // Wraps instead of overflowing after 2^31 samples (about 60 h at 10 kHz).
    sampleCount = static_cast<std::int32_t>(static_cast<std::uint32_t>(sampleCount) + 1u);

    linkVoltageFilter.step(sum - rippleFilter.inPhase);
    differenceFilter.step(halfDifference);
    halfDifferenceSum += halfDifference;
    return halfDifferenceSum;
}
