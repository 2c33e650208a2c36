#pragma once

#include "dcdc/MppTracker.h"
#include "dcdc/StringCtrlModelParameters.h"
#include "framework/ModelFilters.h"

#include <cstdint>

// Signals of the string control model. The power-flow manager writes the three inputs every
// millisecond; the device reads currentReference and switchingActive after every 100 us step;
// the rest is read by the power-flow manager and the string classes, or is there for inspection.
struct StringCtrlModelSignals {
    // Inputs.
    float powerReference = 0.0f; // [W]
    std::uint8_t enable = 0;
    float groupVoltageReference = 0.0f; // [V]

    // Outputs of the 100 us step.
    float currentReference = 0.0f; // commanded input current [A]
    std::uint8_t switchingActive = 0;
    // Limits from the first and the second limit record (1 ms) [A, W].
    float currentUpper = 0.0f;
    float currentLower = 0.0f;
    float powerUpper = 0.0f;
    float powerLower = 0.0f;
    float currentUpper2 = 0.0f;
    float currentLower2 = 0.0f;
    float powerUpper2 = 0.0f;
    float powerLower2 = 0.0f;
    // Input-filtered, ripple-free values (1 ms).
    float voltageNotched = 0.0f;      // [V]
    float currentNotched = 0.0f;      // [A]
    float powerNotched = 0.0f;        // [W]
    float voltageReferenceOut = 0.0f; // tracking reference; voltageNotched if bidirectional [V]
    std::uint8_t scanActiveOut = 0;
    float voltageRequest = 0.0f; // voltage the string asks of the DC side [V]
    // The samples of the last 100 us step that the boost signals below are computed from: the
    // string voltage as the step took it (at least eps) and the link voltage [V].
    float stringVoltageSample = 0.0f;
    float linkVoltageSample = 0.0f;

    // Internal signals.
    float limitedCurrent = 0.0f;  // power command as current, at most currentUpper [A]
    float voltageFiltered = 0.0f; // input low-pass of U [V]
    float currentFiltered = 0.0f; // input low-pass of I [A]
    float upperReference = 0.0f;  // voltage of the charge / upper droop [V]
    float lowerReference = 0.0f;  // voltage of the discharge / lower droop [V]
    float controllerGain = 0.0f;  // 1/R [A/V]
    float gainLow = 0.0f;         // gain of the lower droop [A/V]
    float gainHigh = 0.0f;        // gain of the upper droop [A/V]
};

// Filter states, the starvation counter and the inputs latched by the 1 ms step.
struct StringCtrlModelStates {
    float starvationCounter = 0.0f; // 100 us samples without a useful command
    model::Lp1State gainLowFilter;
    model::Lp1State gainHighFilter;
    model::Lp2State voltageLowPass;
    model::Lp2State currentLowPass;
    model::SogiState voltageBandPass;
    model::SogiState currentBandPass;
    model::Lp1State requestFilter;

    std::uint8_t enableLatched = 0;
    float limitedCurrentLatched = 0.0f;        // [A]
    float currentLatched = 0.0f;               // [A]
    float powerLatched = 0.0f;                 // [W]
    float voltageLatched = 0.0f;               // [V]
    float groupVoltageReferenceLatched = 0.0f; // [V]
};

// Coefficients designed by setup() and, for the ripple band-pass, by setNotchFrequency().
struct StringCtrlModelCoefficients {
    float starvationLimit = 0.0f; // [samples]
    model::Lp2Coefficients inputLowPass;
    model::SogiCoefficients rippleBandPass; // in-phase path only
    model::Lp1Coefficients requestFilter;
    model::Lp1Coefficients gainRise;
    float gainSettleFactor = 0.0f; // state per unit target for a gain that drops at once
    float rampInverse = 0.0f;      // [1/V]
    float gainFloor = 0.0f;        // [A/V]
    std::uint8_t adaptiveGains = 0;
};

// Control law of one DC/DC string input. Every 100 us it turns the sampled string voltage and
// current into a current command from two voltage droops and the power command, bounded by the
// limits of the last millisecond, and decides whether the converter may switch. Every
// millisecond it removes the link ripple from the input-filtered measurements and, for a solar
// string, runs the maximum power point tracking and the voltage request to the DC side. The 100 us
// and 1 ms steps are straight-line arithmetic on coefficients from setup() and
// setNotchFrequency(); no transcendental function is evaluated there.
class StringCtrlModelClass {
public:
    struct LimitRecord {
        float currentMax = 0.0f; // [A]
        float currentMin = 0.0f; // [A]
        float powerMax = 0.0f;   // [W]
        float powerMin = 0.0f;   // [W]
    };

    StringCtrlModelClass() { reset(); }

    // Default parameter block; every signal, state and coefficient 0.
    void reset();
    // Every signal, state and coefficient 0; the parameter block stays.
    void zeroSignalsAndStates();
    // Coefficients and initial states from the parameter block.
    void setup();

    // 100 us: string voltage U [V], link voltage (both halves) [V], string current I [A].
    void step100us(float stringVoltage, float linkVoltage, float stringCurrent);
    // 1 ms, before step1ms(): removes the ripple from the filtered voltage and current.
    void notchStep();
    // 1 ms: droop references and gain, tracking (solar) and voltage request.
    void step1ms();
    // 1 ms, after step1ms(): the two limit sets at the present voltage.
    void setLimits(const LimitRecord& first, const LimitRecord& second);
    // Boost operation at the last 100 us step, D = (Udc - U) / Udc. Nothing in the rate paths
    // reads them, so they are computed when asked, from that step's samples.
    std::uint8_t boostMode() const;   // Udc - U > boostVoltageMargin
    float voltageDutyProduct() const; // U * D [V]
    float dutyPerVoltage() const;     // D / U [1/V]

    // Retunes the ripple band-pass to omega [rad/s] (twice the grid frequency); keeps its state.
    // The parameter notchFrequency, from which setup() tunes, is the caller's to update.
    void setNotchFrequency(float omega);

    StringCtrlModelParameters parameters;
    StringCtrlModelSignals signals;
    StringCtrlModelStates states;
    StringCtrlModelCoefficients coefficients;
    MppTracker tracker;

private:
    void followAdaptiveGains(float errorLow, float errorHigh);
    float followGain(float target, float gain, model::Lp1State& filter) const;
    void stepBidirectional();
    void stepSolar();
};
