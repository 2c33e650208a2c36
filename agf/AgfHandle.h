#pragma once

#include "agf/AgfActivePower.h"
#include "agf/AgfActivePowerOwner.h"
#include "agf/ReactivePowerManager.h"
#include "config/ConfigActivePower.h"
#include "config/ConfigReactivePower.h"
#include "config/DataType.h"
#include "framework/CascadedLowPass.h"
#include "framework/FirstOrderLowPass.h"
#include "framework/ObjectConfigurable.h"
#include "framework/SogiFilter.h"
#include "framework/TimerMilliSecondTick.h"
#include "gridfault/GridvoltageDisturbanceHandlingModule.h"

#include <array>
#include <cstdint>

class ConfigNominalPower;
class ConfigOperatingMode;
class DcAcMeasurement;
class Module;
class PowerFlowManager;

// The grid-support block. Every millisecond it measures grid frequency, the 100 ms mean of the
// three-phase active power and the filtered highest phase voltage, and runs the active power
// limitation that bounds the power flow manager. On request it turns the power flow manager's
// demand into active and reactive current set-points within the apparent power and current
// limits, and passes them through the grid voltage disturbance handling (fault ride-through).
//
// Currents of computeSetpoints are RMS sums over the legs; those of applyDisturbanceHandling are
// per-phase peak values.
class AgfHandle : public TimerMilliSecondTick,
                  public ObjectConfigurable,
                  public AgfActivePowerOwner {
public:
    static constexpr std::size_t powerRingSize = 10;
    static constexpr std::int32_t measurementInterval = 10; // [ms]
    // Operating states below which the block holds back.
    static constexpr std::int32_t stateMeasuring = 22;
    static constexpr std::int32_t stateRunning = 30;

    // `moduleOwner` receives the disturbance handling's events; the device passes none.
    AgfHandle(Module* moduleOwner, const ConfigOperatingMode& operatingMode,
              const ConfigNominalPower& nominalPower, DcAcMeasurement& gridSync,
              PowerFlowManager& powerFlow);
    AgfHandle(const AgfHandle&) = delete;
    AgfHandle& operator=(const AgfHandle&) = delete;

    int applyParameters() override;
    void resetState() override;

    // The 1 ms task.
    void tick() override;

    // currentLimit: permitted RMS current, sum over the legs [A]. Outputs: active and reactive
    // current set-points [A RMS, sum over legs], active [W] and reactive [var] power set-points.
    void computeSetpoints(float currentLimit, float& activeCurrent, float& reactiveCurrent,
                          float& activePowerOut, float& reactivePowerOut);

    // Per-phase peak current set-points [A], positive sequence and negative-sequence d and q;
    // rewritten by the disturbance handling.
    void applyDisturbanceHandling(float& activeCurrent, float& reactiveCurrent, float& negativeD,
                                  float& negativeQ);

    // What the active power limitation reads back.
    float measuredActivePower() const override { return measuredPower; }
    float legPowerMaximum() const override { return legPowerMax; }
    float legCurrentNominalValue() const override { return legCurrentNominal; }
    float acLegCount() const override { return legCount.value; }
    std::int32_t upperLimitReason() const override { return upperReason; }

    float filteredVoltage() const { return voltageFilter_.output; } // [V]
    float filteredLegCurrent() const;                               // [A], slow trend per leg
    float measuredPowerCopy() const { return measuredPowerCopy_; }  // [W]

private:
    const ConfigNominalPower& nominalPower_;
    DcAcMeasurement& gridSync_;
    PowerFlowManager& powerFlow_;

public:
    ReactivePowerManager reactiveManager;
    GridvoltageDisturbanceHandlingModule disturbanceHandling;
    AgfActivePower activePower;
    ConfigActivePower activePowerConfig;
    ConfigReactivePower reactivePowerConfig;

private:
    std::uint8_t powerRingIndex_ = 0;
    std::array<float, powerRingSize> powerRing_{}; // [W]
    float powerRingSum_ = 0.0f;                    // [W]

public:
    float measuredPower = 0.0f; // [W], mean of the last 100 ms

private:
    float measuredPowerCopy_ = 0.0f; // [W]

public:
    float measuredFrequency = 0.0f; // [Hz], refreshed every 10 ms
    std::uint8_t blockActive = 0;   // P(f) and P(U) held in reset
    std::uint8_t blockReactive = 0; // reactive characteristics' delays frozen
    std::int32_t upperReason = 0;
    std::int32_t lowerReason = 0;
    float activeCurrentSetpoint = 0.0f; // [A RMS], sum over legs

    DataType<float> legCount;            // n
    DataType<float> voltageNominal;      // [V RMS] U_nom, phase to neutral
    DataType<float> frequencyNominal;    // [Hz]
    DataType<int> voltageMonitoringMode; // 0, 1 phase to neutral; 2, 3 line to line

    float legPowerMax = 0.0f;       // [W], P_nom * 1.01 / n
    float legCurrentNominal = 0.0f; // [A RMS], S_nom / (n * U_nom)

private:
    bool lineToLineMonitoring() const;
    float highestRmsVoltage() const;   // [V]
    float positiveSequenceRms() const; // [V]
    void sampleEvery10ms();
    void filterActiveCurrent();

    SogiFilter currentTrendFilter_;
    CascadedLowPass currentSlowFilter_;
    FirstOrderLowPass voltageFilter_;
    std::int32_t tickCount_ = 0; // [ms]
};
