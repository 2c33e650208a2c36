#pragma once

#include "agf/AgfLinePowerActiveInterface.h"
#include "agf/AgfStandardPoverVInterface.h"
#include "config/DataType.h"

#include <cstdint>

// The P(U) line: holds the voltage response's parameters, hands its measurements to the
// selected grid-code standard and keeps the resulting upper and lower active power limits.
class AgfLinePowerActiveOverVoltage final : public AgfLinePowerActiveInterface,
                                            public AgfStandardPoverVInterface {
public:
    // The typed parameters in registration order. The release thresholds are second members
    // bound to the activation thresholds' CHIDs: P(U) has no hysteresis unless a member is
    // written directly.
    struct Parameters {
        Parameters();

        DataType<int> mode;
        DataType<float> activationDelay; // [s]
        DataType<float> resetDelay;      // [s]
        DataType<float> timeConstant;    // [s]
        DataType<bool> activeGridSupport;
        DataType<int> voltageLayout; // 2, 3: the voltage input is line to line
        DataType<int> powerReferenceUnder;
        DataType<int> powerReferenceOver;
        DataType<float> underEnable;   // [V]
        DataType<float> overEnable;    // [V]
        DataType<float> overRelease;   // [V] same CHID as overEnable
        DataType<float> underRelease;  // [V] same CHID as underEnable
        DataType<float> underGradient; // [%/V]
        DataType<float> overGradient;  // [%/V]
        DataType<bool> singlePhase;
        DataType<float> selfConsumption;  // [W]
        DataType<float> returnRate;       // [%/s] fixed
        DataType<float> overStopVoltage;  // [V]
        DataType<float> underStopVoltage; // [V]
        DataType<float> overStopPower;    // [%]
        DataType<float> underStopPower;   // [%] magnitude of the consumption limit
    };

    AgfLinePowerActiveOverVoltage() = default;

    // Line interface.
    void update(AgfStandard& standard, bool isEnabled, float power, float input) override;
    bool getLimits(float& upper, float& lower) const override;
    bool isOverActive() const override { return overActive_ != 0; }
    bool isUnderActive() const override { return underActive_ != 0; }
    void setSampleTime(float samplePeriod) override;
    void setReferencePower(float power) override { referencePower_ = power; }
    void setNominalPower(float power) override { nominalPower_ = power; }

    // Interface of the standards.
    void setResult(float upper, float lower, bool overActive, bool underActive) override;
    float voltage() const override { return voltage_; }
    float activePower() const override { return activePower_; }
    float referencePower() const override { return referencePower_; }
    float nominalPower() const override { return nominalPower_; }
    float selfConsumption() const override { return parameters.selfConsumption.value; }
    float sampleTime() const override { return sampleTime_; }
    int mode() const override { return parameters.mode.value != 0 ? 2 : 0; }
    float activationDelay() const override { return parameters.activationDelay.value; }
    float resetDelay() const override { return parameters.resetDelay.value; }
    float timeConstant() const override { return parameters.timeConstant.value; }
    bool activeGridSupport() const override { return parameters.activeGridSupport.value; }
    bool enabled() const override { return enabled_ != 0; }
    int powerReferenceModeUnder() const override { return parameters.powerReferenceUnder.value; }
    int powerReferenceModeOver() const override { return parameters.powerReferenceOver.value; }
    float underEnableVoltage() const override { return scaled(parameters.underEnable.value); }
    float overEnableVoltage() const override { return scaled(parameters.overEnable.value); }
    float underReleaseVoltage() const override { return scaled(parameters.underRelease.value); }
    float overReleaseVoltage() const override { return scaled(parameters.overRelease.value); }
    float underGradient() const override { return parameters.underGradient.value; }
    float overGradient() const override { return parameters.overGradient.value; }
    float returnRate() const override { return parameters.returnRate.value; }
    float underStopVoltage() const override { return parameters.underStopVoltage.value; }
    float overStopVoltage() const override { return parameters.overStopVoltage.value; }
    float underStopPower() const override { return -parameters.underStopPower.value; }
    float overStopPower() const override { return parameters.overStopPower.value; }

    Parameters parameters;

private:
    // Thresholds are phase-to-neutral values; a three-phase device measuring line to line
    // compares against them scaled by sqrt(3).
    float scaled(float threshold) const;

    float lower_ = 0.0f;          // [%]
    float upper_ = 100.0f;        // [%]
    float sampleTime_ = 0.001f;   // [s]
    float voltage_ = 230.0f;      // [V]
    float activePower_ = 0.0f;    // [W]
    float referencePower_ = 0.0f; // [W]
    float nominalPower_ = 0.0f;   // [W]
    std::uint8_t overActive_ = 0;
    std::uint8_t underActive_ = 0;
    std::uint8_t enabled_ = 0;
};
