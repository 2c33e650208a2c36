#include "dcdc/StringCtrlModelClass.h"

#include <algorithm>

namespace {

constexpr float butterworthDamping = 0.70710677f;    // zeta of the input low-pass
constexpr float smallAlternateResistance = 0.001f;   // [V/A], below it the floor is fixed
constexpr float floorOfSmallResistance = 999.99994f; // [A/V]
// The string filters are designed with the library's single-precision tangent.
constexpr model::Tangent designTangent = model::Tangent::library;

// Voltage, or its inverse, with a string voltage at or below eps counted as eps.
struct GuardedVoltage {
    float value;
    float inverse;
};

GuardedVoltage guardVoltage(float u) {
    const bool positive = u > model::eps;
    return {positive ? u : model::eps, positive ? 1.0f / u : model::reciprocalOfEps};
}

// Corner of the voltage-request filter from its time constant: a negative one gives a filter
// that holds, zero the fastest the rate allows.
float requestCorner(float timeConstant, float rate) {
    if (timeConstant > 0.0f) {
        return 1.0f / timeConstant;
    }
    return timeConstant < 0.0f ? 0.0f : model::nyquistShare * rate;
}

// State of the input low-pass for which the constant input x0 is the output from the first
// sample on.
void settleInputLowPass(const model::Lp2Coefficients& c, model::Lp2State& st, float x0) {
    const float den = 1.0f + c.a1 + c.a2;
    if (den == 0.0f) {
        st = {};
        return;
    }
    const float dcGain = 4.0f * c.b0 / den;
    st.s2 = c.b0 * x0 - c.a2 * dcGain * x0;
    st.s1 = 2.0f * c.b0 * x0 - c.a1 * dcGain * x0 + st.s2;
}

// State of the ripple band-pass for the constant input x0: the band-pass answers 0.
void settleBandPass(const model::SogiCoefficients& c, model::SogiState& st, float x0) {
    const float den = 1.0f - c.c1 - c.c2;
    const float s = den == 0.0f ? 0.0f : -c.b0 * x0;
    st.s1 = s;
    st.s2 = s;
}

struct LimitSet {
    float currentUpper;
    float currentLower;
    float powerUpper;
    float powerLower;
};

LimitSet limitsAt(const StringCtrlModelClass::LimitRecord& r, const StringCtrlModelParameters& p,
                  GuardedVoltage u) {
    const float upper = std::min(std::min(r.powerMax, p.powerMaxLimit) * u.inverse,
                                 std::min(r.currentMax, p.currentMaxLimit));
    const float lower = std::max(std::max(r.currentMin, p.currentMinLimit),
                                 std::max(r.powerMin, p.powerMinLimit) * u.inverse);
    return {upper, lower, upper * u.value, lower * u.value};
}

} // namespace

void StringCtrlModelClass::reset() {
    parameters = StringCtrlModelParameters{};
    zeroSignalsAndStates();
}

void StringCtrlModelClass::zeroSignalsAndStates() {
    signals = StringCtrlModelSignals{};
    states = StringCtrlModelStates{};
    coefficients = StringCtrlModelCoefficients{};
    tracker = MppTracker{};
}

void StringCtrlModelClass::setup() {
    const StringCtrlModelParameters& p = parameters;
    StringCtrlModelCoefficients& c = coefficients;

    tracker.setup(p);

    // Switching stays off until the first useful command.
    c.starvationLimit = p.starvationTime * p.sampleRate;
    states.starvationCounter = c.starvationLimit;

    c.inputLowPass = model::designLp2(model::twoPi * p.inputFilterCorner, p.sampleRate,
                                      butterworthDamping, designTangent);
    setNotchFrequency(p.notchFrequency);
    c.requestFilter = model::designLp1(requestCorner(p.requestTimeConstant, p.trackingRate),
                                       p.trackingRate, designTangent);
    c.gainRise = model::designLp1(p.gainRiseFrequency, p.sampleRate, designTangent);
    model::Lp1State unitSettled;
    model::settleLp1(c.gainRise, unitSettled, 1.0f);
    c.gainSettleFactor = unitSettled.s;

    c.rampInverse = p.gainRampVoltage > 1.0f ? 1.0f / p.gainRampVoltage : 1.0f;
    c.gainFloor = p.alternateResistance > smallAlternateResistance ? 1.0f / p.alternateResistance
                                                                   : floorOfSmallResistance;
    c.adaptiveGains = p.bidirectional != 0 && p.alternateResistanceSelect == 0 ? 1 : 0;

    settleInputLowPass(c.inputLowPass, states.voltageLowPass, p.initialVoltage);
    settleInputLowPass(c.inputLowPass, states.currentLowPass, p.initialCurrent);
    settleBandPass(c.rippleBandPass, states.voltageBandPass, p.initialVoltage);
    settleBandPass(c.rippleBandPass, states.currentBandPass, p.initialCurrent);
}

// The string's own band-pass design: the same filter as the shared SOGI form, but its
// denominator sums K² + 4 before the damping term, which rounds differently at some tunings
// (a 120 Hz ripple among them).
void StringCtrlModelClass::setNotchFrequency(float omega) {
    const float k = model::prewarp(omega, parameters.stepRate, designTangent);
    const float k2 = k * k;
    const float e = 2.0f * parameters.notchGain * k;
    const float n = k2 + 4.0f + e;
    coefficients.rippleBandPass = {e / n, 2.0f * (4.0f - k2) / n, (e - k2 - 4.0f) / n,
                                   parameters.notchGain * k2 / n};
}

// A gain that must drop does so at once, with the filter state set for the new value; a gain
// that may rise follows its target slowly, so a battery that has just left a voltage limit
// is not pushed back hard.
float StringCtrlModelClass::followGain(float target, float gain, model::Lp1State& filter) const {
    if (target == gain) {
        return gain;
    }
    if (target < gain) {
        filter.s = coefficients.gainSettleFactor * target;
        return target;
    }
    return model::stepLp1(coefficients.gainRise, filter, target);
}

// Each droop's gain falls from 1/R to the floor 1/R' over the last gainRampVoltage before its
// voltage limit, so the command fades out instead of stepping at the limit.
void StringCtrlModelClass::followAdaptiveGains(float errorLow, float errorHigh) {
    const StringCtrlModelCoefficients& c = coefficients;
    const float g = signals.controllerGain;
    const float targetLow = std::max(c.gainFloor, std::min(g, errorLow * g * c.rampInverse));
    const float targetHigh = std::max(c.gainFloor, std::min(g, -errorHigh * g * c.rampInverse));
    signals.gainLow = followGain(targetLow, signals.gainLow, states.gainLowFilter);
    signals.gainHigh = followGain(targetHigh, signals.gainHigh, states.gainHighFilter);
}

void StringCtrlModelClass::step100us(float stringVoltage, float linkVoltage, float stringCurrent) {
    const StringCtrlModelParameters& p = parameters;
    StringCtrlModelSignals& s = signals;
    const GuardedVoltage u = guardVoltage(stringVoltage);

    const float powerCurrent = s.powerReference * u.inverse;
    const float errorLow = u.value - s.lowerReference;
    const float errorHigh = u.value - s.upperReference;
    if (coefficients.adaptiveGains != 0) {
        followAdaptiveGains(errorLow, errorHigh);
    } else {
        s.gainLow = s.controllerGain;
        s.gainHigh = s.controllerGain;
    }
    const float currentLow = errorLow * s.gainLow;
    const float currentHigh = errorHigh * s.gainHigh;

    // The lower droop caps what the power command may draw; the upper droop sets the least.
    const float command =
        powerCurrent > currentLow ? currentLow : std::max(currentHigh, powerCurrent);
    s.currentReference = command > s.currentUpper
                             ? s.currentUpper
                             : (command < s.currentLower ? s.currentLower : command);

    // A converter whose command has been zero or against the power command for the starvation
    // time stops switching.
    const bool fed = s.currentReference * powerCurrent > 0.0f;
    states.starvationCounter = fed ? 0.0f : states.starvationCounter + 1.0f;
    const bool notStarved = fed || coefficients.starvationLimit > states.starvationCounter;
    s.switchingActive = s.enable != 0 && linkVoltage < p.switchOffLinkVoltage && notStarved ? 1 : 0;
    s.limitedCurrent = std::min(powerCurrent, s.currentUpper);

    s.stringVoltageSample = u.value;
    s.linkVoltageSample = linkVoltage;

    s.voltageFiltered = model::stepLp2(coefficients.inputLowPass, states.voltageLowPass, u.value);
    s.currentFiltered =
        model::stepLp2(coefficients.inputLowPass, states.currentLowPass, stringCurrent);
}

// A link voltage of 0 is not guarded: nothing reads these three.
std::uint8_t StringCtrlModelClass::boostMode() const {
    const float u = signals.stringVoltageSample;
    return signals.linkVoltageSample - u > parameters.boostVoltageMargin ? 1 : 0;
}

float StringCtrlModelClass::voltageDutyProduct() const {
    const float u = signals.stringVoltageSample;
    const float link = signals.linkVoltageSample;
    return u * ((link - u) / link);
}

float StringCtrlModelClass::dutyPerVoltage() const {
    const float u = signals.stringVoltageSample;
    const float link = signals.linkVoltageSample;
    return ((link - u) / link) / u;
}

void StringCtrlModelClass::notchStep() {
    StringCtrlModelSignals& s = signals;
    const model::SogiCoefficients& c = coefficients.rippleBandPass;
    const float voltageRipple =
        model::stepSogiInPhase(c, states.voltageBandPass, s.voltageFiltered);
    const float currentRipple =
        model::stepSogiInPhase(c, states.currentBandPass, s.currentFiltered);
    s.voltageNotched = s.voltageFiltered - voltageRipple;
    s.currentNotched = s.currentFiltered - currentRipple;
    s.powerNotched = s.voltageNotched * s.currentNotched;
}

void StringCtrlModelClass::step1ms() {
    StringCtrlModelStates& st = states;
    st.enableLatched = signals.enable;
    st.limitedCurrentLatched = signals.limitedCurrent;
    st.currentLatched = signals.currentNotched;
    st.powerLatched = signals.powerNotched;
    st.voltageLatched = signals.voltageNotched;
    st.groupVoltageReferenceLatched = signals.groupVoltageReference;
    if (parameters.bidirectional != 0) {
        stepBidirectional();
    } else {
        stepSolar();
    }
}

// Battery: the droops sit at the voltage limits; the voltage request is the battery voltage.
void StringCtrlModelClass::stepBidirectional() {
    const StringCtrlModelParameters& p = parameters;
    StringCtrlModelSignals& s = signals;
    const bool alternate = p.primaryResistanceSelect == 0 && p.alternateResistanceSelect == 1;
    const float resistance = alternate ? p.alternateResistance : p.droopResistance;
    s.voltageReferenceOut = states.voltageLatched;
    s.voltageRequest = states.voltageLatched;
    s.controllerGain = 1.0f / resistance;
    s.lowerReference = p.voltageMin;
    s.upperReference = p.voltageMax;
    s.scanActiveOut = tracker.scanActive;
}

// Solar: the lower droop is placed so that at the tracking reference it draws the string's own
// current (feed-forward); the voltage request asks the DC side for more voltage while the
// string delivers more current than the power command can take.
void StringCtrlModelClass::stepSolar() {
    const StringCtrlModelParameters& p = parameters;
    StringCtrlModelSignals& s = signals;
    const StringCtrlModelStates& st = states;
    const MppTrackerInputs in{st.voltageLatched, st.currentLatched, st.powerLatched,
                              st.groupVoltageReferenceLatched, st.enableLatched};
    const float reference = tracker.step1ms(p, in);
    s.voltageReferenceOut = reference;
    s.lowerReference =
        reference - std::max(st.currentLatched, p.feedForwardCurrentMin) * p.droopResistance;
    s.controllerGain = 1.0f / p.droopResistance;
    float excess = st.currentLatched - st.limitedCurrentLatched;
    excess *= excess > 0.0f ? p.requestGainExcess : p.requestGainShortfall;
    s.voltageRequest = model::stepLp1(coefficients.requestFilter, states.requestFilter,
                                      excess + st.voltageLatched);
    s.upperReference = p.voltageMax;
    s.scanActiveOut = tracker.scanActive;
}

void StringCtrlModelClass::setLimits(const LimitRecord& first, const LimitRecord& second) {
    const GuardedVoltage u = guardVoltage(signals.voltageNotched);
    const LimitSet a = limitsAt(first, parameters, u);
    const LimitSet b = limitsAt(second, parameters, u);
    signals.currentUpper = a.currentUpper;
    signals.currentLower = a.currentLower;
    signals.powerUpper = a.powerUpper;
    signals.powerLower = a.powerLower;
    signals.currentUpper2 = b.currentUpper;
    signals.currentLower2 = b.currentLower;
    signals.powerUpper2 = b.powerUpper;
    signals.powerLower2 = b.powerLower;
}
