#pragma once

#include "agf/AgfLineCosPhiOverP.h"
#include "agf/AgfLineQrelOverP.h"
#include "agf/AgfLineQrelOverU.h"
#include "agf/AgfLineTanPhiOverU.h"
#include "config/DataType.h"

#include <cstdint>

// Turns the active power demand and its limits, the selected reactive power mode and the
// apparent power and current limits into the final active and reactive power set-points and the
// matching currents. The reactive power demand passes a first-order filter with the mode's time
// constant; the pair is then bounded by apparent power, current and Q_max with active power,
// reactive power or a constant cos phi taking precedence.
//
// Signs: positive P is fed into the grid, positive Q is capacitive (over-excited). Powers in W,
// var and VA; currents are sums over the AC legs [A]; percentages of power refer to S_max.
class ReactivePowerManager {
public:
    enum Mode : std::int32_t {
        modeOff = 0,
        modeCosPhiConstant = 1,
        modeReactiveRelative = 2,
        modeReactiveAbsolute = 3,
        modeCosPhiOverP = 4,
        modeReactiveOverU = 5,
        modeReactiveOverP = 6,
        modeTanPhiOverU = 7, // and every mode above
    };

    enum Priority : std::int32_t {
        priorityActive = 0,       // active power first
        priorityReactive = 1,     // reactive power first
        priorityProportional = 2, // both scaled together: cos phi kept
    };

    // Reason code of an active power limit that the apparent power or current limit set.
    static constexpr std::int32_t reasonApparentLimit = 9;

    struct Setpoints {
        float activeCurrent;   // [A], sum over legs
        float reactiveCurrent; // [A], sum over legs
        float activePower;     // [W]
        float reactivePower;   // [var]
    };

    ReactivePowerManager();
    ReactivePowerManager(const ReactivePowerManager&) = delete;
    ReactivePowerManager& operator=(const ReactivePowerManager&) = delete;

    // Takes the device's S_max [VA] and the limits that follow from the parameters, then
    // restarts.
    void initialise(float apparentPowerMax);
    // Clears the filter design and state and the priority step's cache; the filter output stays,
    // so the next design continues from it without a step in Q.
    void restart();
    // The 1 ms tick of the characteristics' hold delays; frozen while reactive power is blocked.
    void tickDelays(bool blocked);
    // The set-points for the upper and lower active power limits [W], the demand [W], the
    // positive-sequence voltage [V RMS] and that voltage in % of U_nom, and the current limit
    // [A, sum over legs]. Clears a reason code whose limit does not bind and sets
    // reasonApparentLimit where the apparent power or current limit cut the active power.
    Setpoints compute(float upperLimit, float lowerLimit, float demand, float voltage,
                      float voltagePercent, float currentLimit, std::int32_t& upperReason,
                      std::int32_t& lowerReason);
    // The next filter step starts from this reactive power [var].
    void requestRestart(float reactivePower);

    // The priority a mode runs with: active power first when the parameter asks for it,
    // otherwise constant cos phi keeps the ratio and every other mode puts reactive power first.
    static std::int32_t priorityForMode(std::int32_t mode, bool activePowerFirst);
    // priority = priorityForMode(mode, the power priority parameter).
    void updatePriority();

    DataType<bool>& powerPriorityParameter() { return powerPriority_; }
    const DataType<bool>& powerPriorityParameter() const { return powerPriority_; }

    AgfLineCosPhiOverP& cosPhiOverP() { return cosPhiOverP_; }
    AgfLineTanPhiOverU& tanPhiOverU() { return tanPhiOverU_; }
    AgfLineQrelOverU& qrelOverU() { return qrelOverU_; }
    AgfLineQrelOverP& qrelOverP() { return qrelOverP_; }

    float apparentPowerMax() const { return apparentPowerMax_; }        // [VA]
    float reactivePowerMax() const { return reactivePowerMax_; }        // [var]
    float availableApparentPower() const { return apparentAvailable_; } // [VA]
    float filterOutput() const { return filterOutput_; }                // [var]
    float activeSetpoint() const { return activeSetpoint_; }            // [W], before the
    float reactiveSetpoint() const { return reactiveSetpoint_; }        // self-consumption rule
    float lastActivePower() const { return lastActivePower_; }          // [W]
    float lastReactivePower() const { return lastReactivePower_; }      // [var]

    // Mode and constant set-points, written by the reactive power configuration group and the
    // device's settings path.
    std::int32_t mode = modeOff;
    std::int32_t priority = priorityActive;
    float cosPhiConstant = 0.0f;
    float cosPhiConstantTimeConstant = 0.0f; // [s]
    std::uint8_t cosPhiConstantInductive = 0;
    float reactiveRelativeConstant = 0.0f;             // fraction of S_max
    float reactiveRelativeConstantTimeConstant = 0.0f; // [s]
    float reactiveAbsoluteConstant = 0.0f;             // [var]
    float reactiveAbsoluteConstantTimeConstant = 0.0f; // [s]

private:
    struct PowerPair {
        float active;   // [W]
        float reactive; // [var]
    };

    float limitedTarget(float upperLimit, float lowerLimit, float demand, std::int32_t& upperReason,
                        std::int32_t& lowerReason) const;
    float reactiveFirstTarget(float target);
    void evaluateCharacteristics(float voltagePercent);
    PowerPair powersFor(float target, float voltage);
    float reactiveDemand(float target, float& timeConstant) const;
    float hardwareReactiveLimit(float target);
    void designFilter(float timeConstant);
    float continuationFactor() const;
    float stepFilter(float demand);
    PowerPair prioritise(float target, float reactive, float apparentLimit) const;
    PowerPair applySelfConsumption(float target, PowerPair powers, float apparentLimit) const;

    float sampleRate_ = 1000.0f;        // [Hz], for the filter design
    float apparentPowerMax_ = 500.0f;   // S_max [VA]
    float currentLimit_ = 20.0f;        // [A], sum over legs
    float cosPhiHardwareMin_ = 0.3f;    //
    float reactivePowerMax_ = 1.0e12f;  // Q_max [var]
    float activeFloor_ = 0.0f;          // [W], lowest P for a positive target
    float activeCeiling_ = -100.0f;     // [W], highest P for a negative target
    float minimumTimeConstant_ = 0.02f; // [s]

    float cosPhiOverPResult_ = 0.0f;
    float cosPhiOverPTimeConstant_ = 0.0f; // [s]
    std::uint8_t cosPhiOverPInductive_ = 0;
    float qrelOverUResult_ = 0.0f;       // fraction of S_max
    float qrelOverUTimeConstant_ = 0.0f; // [s]
    float qrelOverPResult_ = 0.0f;       // fraction of S_max
    float qrelOverPTimeConstant_ = 0.0f; // [s]
    float tanPhiOverUResult_ = 0.0f;
    float tanPhiOverUTimeConstant_ = 0.0f; // [s]

    float activeSetpoint_ = 0.0f;   // [W]
    float reactiveSetpoint_ = 0.0f; // [var]
    float tanPhiLimit_ = 0.0f;      // tan(acos f) of the hardware minimum f
    float lastCosPhiMin_ = 0.0f;    // the f that tanPhiLimit_ belongs to

    float filterOutput_ = 0.0f; // [var]
    float filterB0_ = 0.0f;
    float filterA1_ = 0.0f;
    float filterState_ = 0.0f;
    float lastTimeConstant_ = 0.0f; // [s]
    std::uint8_t restartRequest_ = 0;
    float restartValue_ = 0.0f; // [var]

    DataType<float> selfConsumption_; // [W]
    DataType<float> cosPhiHardwareMinParameter_;
    DataType<float> cosPhiMinParameter_;
    DataType<bool> powerPriority_; // true: active power first
    AgfLineCosPhiOverP cosPhiOverP_;
    AgfLineTanPhiOverU tanPhiOverU_;
    AgfLineQrelOverU qrelOverU_;
    AgfLineQrelOverP qrelOverP_;

    float lastActivePower_ = 0.0f;      // [W]
    float lastReactivePower_ = 0.0f;    // [var]
    float apparentPowerNominal_ = 0.0f; // [VA], S_max as given to initialise
    float apparentAvailable_ = 0.0f;    // [VA]
    float activeAtReactiveMax_ = 0.0f;  // [W]
    float qrelOverUVoltage_ = 100.0f;   // [% of U_nom]

    DataType<float> voltageNominal_; // [V RMS]; registered only
    // Settings without a catalogue entry that take part in the registry's layout; nothing reads
    // them.
    DataType<float> fixedSetting5000_;
    DataType<float> fixedSettingOne_;
    DataType<bool> fixedSettingFlag_;
};
