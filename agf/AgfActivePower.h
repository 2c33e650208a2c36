#pragma once

#include "agf/AgfIrradiationRamp.h"
#include "agf/AgfLinePowerActiveOverFrequency.h"
#include "agf/AgfLinePowerActiveOverVoltage.h"
#include "agf/AgfStandardAsNzs4777v2r2020.h"
#include "agf/AgfStandardDefault.h"
#include "config/DataType.h"
#include "framework/Module.h"
#include "framework/ObjectConfigurable.h"
#include "framework/SetpointRamp.h"

#include <array>
#include <cstdint>

class AgfActivePowerOwner;
class ConfigNominalPower;
class ConfigOperatingMode;
class PowerFlowManager;

// Combines every reason to limit active power (start-up ramp, manual power reduction, P(f),
// P(U), irradiation ramp) into one upper and one lower limit, hands both to the power flow
// manager every millisecond and tells which limit binds by a reason code. Limits are in % of
// P_nom inside; +100 % and -100 % mean that nothing limits. It owns both grid-code standards
// and selects the one that runs the P(f) and P(U) logic.
class AgfActivePower : public ObjectConfigurable, public Module {
public:
    // Reason codes of the binding limit.
    enum Reason : std::int32_t {
        reasonStartupRamp = 1,
        reasonManualReduction = 2,
        reasonFrequency = 3,
        reasonVoltage = 4,
        reasonIrradiationRamp = 6,
        reasonNone = 7,
    };

    static constexpr std::int32_t eventFrequencyResponse = 1034;
    static constexpr std::int32_t eventVoltageResponse = 1112;
    static constexpr std::int32_t eventHoldTime = 1500;    // [ms]
    static constexpr std::int32_t referenceInterval = 100; // [ms]
    static constexpr std::size_t referenceRingSize = 10;
    static constexpr float rateUnlimited = 200000.0f; // [%/s]
    static constexpr std::uint16_t standardSelectAsNzs = 1;

    AgfActivePower(const ConfigOperatingMode& operatingMode, const ConfigNominalPower& nominalPower,
                   PowerFlowManager& powerFlow, const AgfActivePowerOwner& gridSupport);

    int applyParameters() override;
    void resetState() override;

    int moduleHook1(int, int, int) override { return 0; }
    int moduleHook2(int, int, int) override { return 0; }
    void* moduleHook3() override { return nullptr; }

    // Once after the parameters are applied: the upper limit rises from 0 to 100 %.
    void startStartupRamp();
    // A new manual reduction target [%] and its rate [%/s]; 1 when taken, 0 off-grid.
    int setManualReduction(float target, float rate);
    // The 1 ms step. measuredPower [W], frequency [Hz], voltage [V].
    void step(bool blocked, float measuredPower, float frequency, float voltage);
    // The limits of the last step [W] with the reason code of the binding one.
    float upperLimit(std::int32_t& reason) const;
    float lowerLimit(std::int32_t& reason) const;
    // The same limits in % of P_nom, before the upper one is opened to 101 % at 100 % or more.
    float upperLimitPercent(std::int32_t& reason) const;
    float lowerLimitPercent(std::int32_t& reason) const;
    // Every 10 ms: current per leg [A], positive-sequence RMS voltage [V].
    void stepIrradiationRamp(float current, float voltage);

    // The individual limits of the last step [%].
    struct Limits {
        float startupUpper = 0.0f;
        float startupLower = 0.0f;
        float reduction = 0.0f;
        float frequencyUpper = 0.0f;
        float frequencyLower = 0.0f;
        float voltageUpper = 0.0f;
        float voltageLower = 0.0f;
        float irradiationLower = 0.0f;
        float irradiationUpper = 0.0f;
    };
    const Limits& limits() const { return limits_; }
    bool frequencyActive() const { return frequencyActive_ != 0; }
    bool voltageActive() const { return voltageActive_ != 0; }
    bool irradiationActive() const { return irradiationActive_ != 0; }
    float referencePower() const; // [W]
    float effectiveWgraUp() const { return effectiveWgraUp_; }
    float effectiveWgraDown() const { return effectiveWgraDown_; }

    DataType<unsigned short> gridCodeStandard;
    DataType<float> startupRampRate; // [%/s]
    DataType<float> wgraRateUp;      // [%/s]
    DataType<float> wgraRateDown;    // [%/s]
    DataType<bool> wgraModeUp;
    DataType<bool> wgraModeDown;
    DataType<bool> startupRampMode;
    DataType<bool> ignoreReductionWhileRaising;

    SetpointRamp startupRamp;   // [%]
    SetpointRamp reductionRamp; // [%]
    AgfIrradiationRamp irradiationRamp;
    AgfStandardDefault standardDefault;
    AgfStandardAsNzs4777v2r2020 standardAsNzs;
    AgfLinePowerActiveOverFrequency frequencyLine;
    AgfLinePowerActiveOverVoltage voltageLine;

private:
    static constexpr float defaultStartupRate_ = 10.0f; // [%/s]

    AgfStandard& selectedStandard();
    float nominalPower() const; // [W]
    void sampleReference(float measuredPower);
    // The P(f) or P(U) event bookkeeping of one step.
    void trackResponse(bool active, std::int32_t eventId, std::int32_t& hold, std::uint8_t& raised);
    void updateOwnLimits(bool offGrid, float& upperOwn, float& lowerOwn);
    bool reductionIgnored() const;
    static float boundedRate(float rate);
    static void resetRamp(SetpointRamp& ramp, float value);
    static float upperWatts(float percent, float nominal);

    const ConfigOperatingMode& operatingMode_;
    const ConfigNominalPower& nominalPower_;
    PowerFlowManager& powerFlow_;
    const AgfActivePowerOwner& owner_;

    std::int32_t referenceCountdown_ = 0; // [ms]
    std::uint8_t referenceIndex_ = 0;
    std::array<std::int32_t, referenceRingSize> referenceRing_{}; // [W]
    std::int32_t voltageHold_ = eventHoldTime;                    // [ms]
    std::int32_t frequencyHold_ = eventHoldTime;                  // [ms]
    float lastReductionTarget_ = 0.0f;                            // [%]
    float reductionDirection_ = 0.0f; // 1 while the target lies below the power
    Limits limits_;
    std::uint8_t frequencyActive_ = 0;
    std::uint8_t voltageActive_ = 0;
    std::uint8_t irradiationActive_ = 0;
    std::uint8_t frequencyEventRaised_ = 0;
    std::uint8_t voltageEventRaised_ = 0;
    float effectiveWgraUp_ = 0.0f;   // [%/s]
    float effectiveWgraDown_ = 0.0f; // [%/s]
};
