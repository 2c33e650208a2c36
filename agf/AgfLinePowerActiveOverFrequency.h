/*
 * Declares the object that stands between the active power limitation and a grid-code standard for
 * the frequency response. It has two faces: the line interface takes in measurements and gives out
 * limits, while the standard's interface exposes those measurements and the parameters and takes
 * the result back. The getters read the parameter members at each call, so a changed value counts
 * from the next run of the standard without an apply step. Setters and update() keep the last
 * inputs between runs.
 */
#pragma once

#include "agf/AgfLinePowerActiveInterface.h"
#include "agf/AgfStandardPoverFInterface.h"
#include "config/DataType.h"

#include <cstdint>

// The P(f) line: holds the frequency response's parameters, hands its measurements to the
// selected grid-code standard and keeps the resulting upper and lower active power limits.
class AgfLinePowerActiveOverFrequency final : public AgfLinePowerActiveInterface,
                                              public AgfStandardPoverFInterface {
public:
    // The typed parameters in registration order. Public: the device writes host settings
    // straight into some of them. Two pairs of members share one CHID, so a parameter set
    // sets both of a pair.
    struct Parameters {
        // Gives each member its id, default and, where it is not fixed, its access level, so a
        // line is usable before any parameter set has been loaded.
        Parameters();

        DataType<int> mode;
        DataType<int> gradientMode02;
        // Registered with id 0 and the value 1, so it changes only if code writes the member
        // directly.
        DataType<int> smoothTransition;  // fixed
        DataType<float> activationDelay; // [s]
        DataType<float> resetDelay;      // [s]
        DataType<float> deltaPower;      // [%]
        DataType<float> slewRate01;      // [%/s]
        // The rate scales with a power: the default 0.333 means 0.333 %/s at 100 % and about 0.167
        // %/s at 50 %.
        DataType<float> slewRate02;      // [%/s per 100 %]
        DataType<float> slewRate03;      // [%/s]
        DataType<float> timeConstant1;   // [s]
        // Code that writes one of the two time constants directly leaves the other as it was; only
        // a parameter set reaches both.
        DataType<float> timeConstant2;   // [s] same CHID as timeConstant1
        DataType<bool> activeGridSupport;
        DataType<bool> symmetricLimits; // fixed
        DataType<int> voltageLayout;
        DataType<int> gradientCalcModeUnder;
        // A direct write here affects the over side alone, so the two sides can differ although a
        // parameter set gives them the same mode.
        DataType<int> gradientCalcModeOver; // same CHID as gradientCalcModeUnder
        DataType<int> powerReferenceUnder;
        DataType<int> powerReferenceOver;
        DataType<float> underEnable;        // [Hz]
        DataType<float> overEnable;         // [Hz]
        // Upper end of the release window on the under side, with underDisableMin as its lower
        // end; the defaults span 38.5 to 65 Hz.
        DataType<float> underDisableMax;    // [Hz]
        DataType<float> overDisable;        // [Hz]
        DataType<float> underDisableMin;    // [Hz]
        DataType<float> overDisableMin;     // [Hz] 0: no lower bound of the release window
        DataType<float> underGradient;      // [%/Hz]
        // At the default 40 %/Hz, a deviation of 0.5 Hz corresponds to 20 % of power.
        DataType<float> overGradient;       // [%/Hz]
        DataType<float> underStopFrequency; // [Hz]
        DataType<float> overStopFrequency;  // [Hz]
        DataType<float> underStopPower;     // [%]
        // Signed, with a default of -100, and handed to the standard unchanged by overStopPower().
        DataType<float> overStopPower;      // [%]
        DataType<float> selfConsumption;    // [W]
        DataType<float> overTransition;     // [Hz]
        DataType<float> underTransition;    // [Hz]
    };

    // The members bring their own defaults; the line starts disabled, with no storage available
    // and no response active.
    AgfLinePowerActiveOverFrequency() = default;

    // Line interface.
    void update(AgfStandard& standard, bool isEnabled, float power, float input) override;
    // Upper comes first and lower second. Both are plain float references, so swapped arguments
    // would compile unnoticed.
    bool getLimits(float& upper, float& lower) const override;
    bool isOverActive() const override { return overActive_ != 0; }
    bool isUnderActive() const override { return underActive_ != 0; }
    void setSampleTime(float samplePeriod) override;
    void setReferencePower(float power) override { referencePower_ = power; }
    // Taken over without a check, unlike the sample time. It is 0 W until the first call, and a
    // standard that runs earlier sees that 0.
    void setNominalPower(float power) override { nominalPower_ = power; }

    // Written every millisecond by the device: a battery is there to absorb power.
    void setStorageAvailable(bool available) { storageAvailable_ = available ? 1 : 0; }

    // Interface of the standards.
    void setResult(float upper, float lower, bool overActive, bool underActive) override;
    // The measurement getters return what the last update() stored, so every read within one run
    // of the standard sees the same sample.
    float frequency() const override { return frequency_; }
    float activePower() const override { return activePower_; }
    float referencePower() const override { return referencePower_; }
    float nominalPower() const override { return nominalPower_; }
    float selfConsumption() const override { return parameters.selfConsumption.value; }
    float sampleTime() const override { return sampleTime_; }
    int reductionMode() const override { return parameters.mode.value; }
    int gradientMode02() const override { return parameters.gradientMode02.value; }
    int smoothTransition() const override { return parameters.smoothTransition.value; }
    float activationDelay() const override { return parameters.activationDelay.value; }
    float resetDelay() const override { return parameters.resetDelay.value; }
    float deltaPower() const override { return parameters.deltaPower.value; }
    float slewRate01() const override { return parameters.slewRate01.value; }
    float slewRate02() const override { return parameters.slewRate02.value; }
    float slewRate03() const override { return parameters.slewRate03.value; }
    float timeConstant1() const override { return parameters.timeConstant1.value; }
    float timeConstant2() const override { return parameters.timeConstant2.value; }
    bool activeGridSupport() const override { return parameters.activeGridSupport.value; }
    // Comes from its own setter and not from update(), so it keeps its last value across cycles
    // and is false until first set.
    bool storageAvailable() const override { return storageAvailable_ != 0; }
    bool enabled() const override { return enabled_ != 0; }
    bool symmetricLimits() const override { return parameters.symmetricLimits.value; }
    int gradientCalcModeUnder() const override { return parameters.gradientCalcModeUnder.value; }
    int gradientCalcModeOver() const override { return parameters.gradientCalcModeOver.value; }
    int powerReferenceModeUnder() const override { return parameters.powerReferenceUnder.value; }
    int powerReferenceModeOver() const override { return parameters.powerReferenceOver.value; }
    float underEnableFrequency() const override { return parameters.underEnable.value; }
    float overEnableFrequency() const override { return parameters.overEnable.value; }
    float underDisableMaxFrequency() const override { return parameters.underDisableMax.value; }
    float overDisableFrequency() const override { return parameters.overDisable.value; }
    float underDisableMinFrequency() const override { return parameters.underDisableMin.value; }
    float overDisableMinFrequency() const override { return parameters.overDisableMin.value; }
    float underGradient() const override { return parameters.underGradient.value; }
    float overGradient() const override { return parameters.overGradient.value; }
    float underStopFrequency() const override { return parameters.underStopFrequency.value; }
    float overStopFrequency() const override { return parameters.overStopFrequency.value; }
    float underStopPower() const override { return parameters.underStopPower.value; }
    float overStopPower() const override { return parameters.overStopPower.value; }
    float underTransitionFrequency() const override { return parameters.underTransition.value; }
    float overTransitionFrequency() const override { return parameters.overTransition.value; }

    // Public members can be written at any time; the getters above pick up a new value at their
    // next call.
    Parameters parameters;

private:
    // With upper_ at 100 and lower_ at 0, the line reports these limits with no response active
    // until a standard delivers its first result.
    float lower_ = 0.0f;          // [%]
    float upper_ = 100.0f;        // [%]
    float sampleTime_ = 0.001f;   // [s]
    // A normal grid value, so that a read before the first update() does not look like a frequency
    // of 0 Hz, far below the default under threshold of 38 Hz.
    float frequency_ = 50.0f;     // [Hz]
    float activePower_ = 0.0f;    // [W]
    float referencePower_ = 0.0f; // [W]
    float nominalPower_ = 0.0f;   // [W]
    // The flags hold 0 or 1 and are turned back into bool by the getters.
    std::uint8_t overActive_ = 0;
    std::uint8_t underActive_ = 0;
    std::uint8_t enabled_ = 0;
    std::uint8_t storageAvailable_ = 0;
};
