#include "powerflow/DcLinkManagerModelClass.h"

#include "framework/ModelMath.h"

#include <algorithm>
#include <cmath>

namespace {

using dclink::batteryString;
using dclink::channelCount;
using dclink::solarStringCount;
using dclink::stringCount;

constexpr int chainLength = 9;
// Chain positions of the four solar strings.
constexpr int firstSolarPosition = 4;

constexpr float noCandidateExcess = -1e6f;
// A saturated string latches when it delivers within 5 % of its available power and releases
// when it falls 10 % short.
constexpr float saturationSetShare = 0.05f;
constexpr float saturationReleaseShare = 0.1f;
// Smallest string voltage in the ripple term of a duty-derived ratio [V].
constexpr float rippleVoltageFloor = 10.0f;
// The battery voltage needs this much above it on the link [V].
constexpr float batteryFloorOffset = 1.0f;
// Extra voltage above the battery boost-off voltage for the charge limit [V].
constexpr float batteryChargeLimitOffset = 3.0f;

// Chain order of the solar strings by their boost flags (string 1 in the most significant bit):
// the strings in chain positions 4 to 7.
constexpr std::uint8_t solarChainOrder[16][solarStringCount] = {
    {0, 1, 2, 3}, {3, 1, 2, 0}, {2, 1, 0, 3}, {3, 2, 1, 0}, // 0000 0001 0010 0011
    {1, 0, 2, 3}, {3, 1, 2, 0}, {2, 1, 0, 3}, {3, 1, 2, 0}, // 0100 0101 0110 0111
    {0, 1, 2, 3}, {0, 3, 2, 1}, {0, 2, 1, 3}, {0, 3, 2, 1}, // 1000 1001 1010 1011
    {0, 1, 2, 3}, {0, 1, 3, 2}, {0, 1, 2, 3}, {0, 1, 2, 3}, // 1100 1101 1110 1111
};

constexpr float DcLinkManagerParameters::*linkRatioEntries[stringCount] = {
    &DcLinkManagerParameters::linkRatio1, &DcLinkManagerParameters::linkRatio2,
    &DcLinkManagerParameters::linkRatio3, &DcLinkManagerParameters::linkRatio4,
    &DcLinkManagerParameters::linkRatio5};

constexpr float DcLinkManagerParameters::*dutyLimitEntries[stringCount] = {
    &DcLinkManagerParameters::dutyLimit1, &DcLinkManagerParameters::dutyLimit2,
    &DcLinkManagerParameters::dutyLimit3, &DcLinkManagerParameters::dutyLimit4,
    &DcLinkManagerParameters::dutyLimit5};

float positivePart(float x) {
    return std::max(x, 0.0f);
}

float negativePart(float x) {
    return std::min(x, 0.0f);
}

// num/den, with a denominator at or below eps answered by a huge finite value instead of an
// infinity (a time constant of zero asks for the fastest response the numbers allow).
float guardedDivide(float num, float den) {
    return den <= model::eps ? num * model::reciprocalOfEps : num / den;
}

// The link filters are designed with the library's single-precision tangent.
constexpr model::Tangent designTangent = model::Tangent::library;

DcLinkDifferentiatorCoefficients designDifferentiator(float omega, float rate) {
    const float k = model::prewarp(omega, rate, designTangent);
    return {2.0f * rate * k / (k + 2.0f), (k - 2.0f) / (k + 2.0f)};
}

float stepDifferentiator(const DcLinkDifferentiatorCoefficients& c, float& s, float x) {
    const float y = c.b * x + s;
    s = -c.b * x - c.a * y;
    return y;
}

bool solarBoostDecision(const DcLinkManagerParameters& p, bool old, bool below, float target,
                        float reference, float linkVoltage, float boostedVoltage,
                        float energyMargin) {
    if (linkVoltage >= p.pvBoostOffVoltage + p.boostOffHysteresis) {
        return false;
    }
    // A string that is already close enough to its target, a link at its boost-off voltage, a
    // string that would boost beyond it, or a link short of energy: no new boosting start.
    const bool startBlocked =
        target - p.boostMargin <= reference || linkVoltage >= p.pvBoostOffVoltage ||
        p.pvBoostOffVoltage <= boostedVoltage || energyMargin <= p.boostEnergyThreshold;
    return startBlocked ? old && below : below;
}

bool batteryBoostDecision(const DcLinkManagerParameters& p, bool old, bool below, float target,
                          float reference, float linkVoltage, float boostedVoltage) {
    if (linkVoltage >= p.boostOffHysteresis + p.batteryBoostOffVoltage) {
        return false;
    }
    const bool startAllowed = reference < target - p.boostMargin &&
                              linkVoltage < p.batteryBoostOffVoltage &&
                              boostedVoltage < p.batteryBoostOffVoltage;
    return (old || startAllowed) && below;
}

} // namespace

float& DcLinkManagerParameters::linkRatio(int string) {
    return this->*linkRatioEntries[string];
}

float DcLinkManagerParameters::linkRatio(int string) const {
    return this->*linkRatioEntries[string];
}

float& DcLinkManagerParameters::dutyLimit(int string) {
    return this->*dutyLimitEntries[string];
}

float DcLinkManagerParameters::dutyLimit(int string) const {
    return this->*dutyLimitEntries[string];
}

void DcLinkManagerModelClass::reset() {
    parameters = DcLinkManagerParameters{};
    clearSignalsAndStates();
}

void DcLinkManagerModelClass::clearSignalsAndStates() {
    inputs = DcLinkManagerInputs{};
    outputs = DcLinkManagerOutputs{};
    internals = DcLinkManagerInternals{};
    states = DcLinkManagerStates{};
}

void DcLinkManagerModelClass::setup() {
    const DcLinkManagerParameters& p = parameters;
    const float fs = p.sampleRate;
    states.energyFactor = guardedDivide(0.5f * p.linkCapacitance, p.energyTimeConstant);
    states.integratorGain = model::guardedReciprocal(p.integratorTime * fs);
    states.channelFilter =
        model::designLp1(model::twoPi * p.channelFilterFrequency, fs, designTangent);
    states.differentiator = designDifferentiator(model::twoPi * p.derivativeFrequency, fs);
    states.demandFilter =
        model::designLp1(model::guardedReciprocal(p.demandTimeConstant), fs, designTangent);
}

float DcLinkManagerModelClass::effectiveRatio(int string) const {
    const float ratio = parameters.linkRatio(string);
    if (ratio > 0.0f) {
        return ratio;
    }
    // Boost ratio at the duty limit plus the ripple share; a duty limit of 1 or more gives a huge
    // finite ratio (the string cannot lift the link far enough) rather than an infinity.
    const float boost = model::guardedReciprocal(1.0f - parameters.dutyLimit(string));
    return boost +
           inputs.rippleAmplitude / std::max(inputs.stringVoltage[string], rippleVoltageFloor);
}

void DcLinkManagerModelClass::referenceStep() {
    const DcLinkManagerParameters& p = parameters;
    const DcLinkManagerInputs& in = inputs;
    DcLinkManagerStates& st = states;
    const float linkVoltage = in.linkVoltage;

    float ratio[stringCount];
    for (int i = 0; i < stringCount; ++i) {
        ratio[i] = effectiveRatio(i);
    }

    // Lowest reference: what the AC side needs, the voltage of a saturated string (it sits at the
    // link voltage) less half the offset, and the battery voltage passed through its ratio.
    float saturatedVoltage = 0.0f;
    for (int i = 0; i < stringCount; ++i) {
        saturatedVoltage += in.stringVoltage[i] * internals.saturatedMark[i];
    }
    const float lower =
        std::max({in.linkVoltageFloor, saturatedVoltage - 0.5f * p.linkVoltageOffset,
                  ratio[batteryString] * in.stringReference[batteryString] + batteryFloorOffset});

    float maxReference = in.stringReference[0];
    for (int i = 1; i < stringCount; ++i) {
        maxReference = std::max(maxReference, in.stringReference[i]);
    }

    // Link voltage the boosting strings ask for; a request beyond the boost-off voltage
    // invalidates the string's target instead.
    bool valid[stringCount];
    bool allBoosting = true;
    float demand = 0.0f;
    for (int i = 0; i < stringCount; ++i) {
        valid[i] = true;
        const bool old = st.boostingPrevious[i] != 0;
        allBoosting = allBoosting && old;
        if (old) {
            const float requested = in.stringVoltageRequest[i] * ratio[i];
            const float boostOff =
                i == batteryString ? p.batteryBoostOffVoltage : p.pvBoostOffVoltage;
            if (requested <= boostOff) {
                demand = std::max(demand, requested);
            } else {
                valid[i] = false;
            }
        }
    }
    // A rising demand passes at once, a falling one decays.
    if (demand <= st.filteredDemand) {
        st.filteredDemand = model::stepLp1(st.demandFilter, st.demandFilterState, demand);
    } else {
        st.filteredDemand = demand;
        model::settleLp1(st.demandFilter, st.demandFilterState, demand);
    }
    maxReference = std::max(maxReference, st.filteredDemand);

    const bool commonTarget = allBoosting || maxReference < lower;
    float reference = std::max(lower, maxReference);
    const float holdSteps = p.boostHoldTime * p.sampleRate;
    for (int i = 0; i < stringCount; ++i) {
        const float target = commonTarget ? p.boostMargin + lower : maxReference / ratio[i];
        const float validTarget = valid[i] ? target : 0.0f;
        const float stringReference = in.stringReference[i];
        const bool old = st.boostingPrevious[i] != 0;
        const bool below = stringReference < validTarget;
        const float boostedVoltage = in.stringVoltage[i] * ratio[i];

        bool next = false;
        if (st.holdCounter[i] > 0.0f) {
            next = old && below;
        } else if (i == batteryString) {
            next = batteryBoostDecision(p, old, below, target, stringReference, linkVoltage,
                                        boostedVoltage);
        } else {
            const float energyMargin = internals.saturatedMark[i] > 0.0f
                                           ? internals.referencePower
                                           : internals.referencePowerMax;
            next = solarBoostDecision(p, old, below, target, stringReference, linkVoltage,
                                      boostedVoltage, energyMargin);
        }

        reference = std::max(reference, next ? stringReference * ratio[i] : 0.0f);
        st.holdCounter[i] = next == old ? std::max(st.holdCounter[i] - 1.0f, 0.0f) : holdSteps;
        st.boostingPrevious[i] = next ? 1 : 0;
        outputs.boosting[i] = st.boostingPrevious[i];
    }

    const float limited = std::min(p.linkVoltageMax - p.linkVoltageOffset, reference);
    outputs.linkVoltageReference = limited;
    internals.linkVoltageUpper = limited + p.linkVoltageOffset;
}

void DcLinkManagerModelClass::saturationStep() {
    const DcLinkManagerInputs& in = inputs;
    const float margin = 0.5f * parameters.stringVoltageMargin;

    // The non-boosting string at the link voltage that comes closest to its available power.
    float best = noCandidateExcess;
    int chosen = -1;
    for (int i = 0; i < stringCount; ++i) {
        if (in.linkVoltage < in.stringVoltage[i] + margin && outputs.boosting[i] == 0) {
            const float excess = in.stringPower[i] - in.stringPowerAvailable[i];
            if (excess > best) {
                best = excess;
                chosen = i;
            }
        }
    }

    for (float& mark : internals.saturatedMark) {
        mark = 0.0f;
    }
    std::uint8_t& latch = states.saturationLatch;
    if (chosen < 0) {
        latch = 0;
    } else {
        const float threshold = -in.stringPowerAvailable[chosen];
        if (latch == 0 && best > saturationSetShare * threshold) {
            latch = 1;
            internals.saturatedMark[chosen] = 1.0f;
        } else if (latch != 0 && best < saturationReleaseShare * threshold) {
            latch = 0;
        } else if (latch != 0) {
            internals.saturatedMark[chosen] = 1.0f;
        }
    }
    internals.saturationExcess = best;
}

void DcLinkManagerModelClass::energyStep() {
    const float e = states.energyFactor;
    const float u = inputs.linkVoltage;
    const float u2 = u * u;
    DcLinkManagerInternals& x = internals;

    const float reference = outputs.linkVoltageReference;
    x.referencePower = (reference * reference - u2) * e;
    x.referencePowerMax =
        x.referencePower > x.saturationExcess ? x.referencePower : x.saturationExcess;

    const float energy = 0.5f * parameters.linkCapacitance * u2;
    x.linkEnergyRate =
        stepDifferentiator(states.differentiator, states.differentiatorState, energy);

    const float upper = x.linkVoltageUpper;
    const float batteryOff = parameters.batteryBoostOffVoltage;
    const float batteryOff3 = batteryOff + batteryChargeLimitOffset;
    const float pvOff = parameters.pvBoostOffVoltage;
    x.upperReferencePower = (upper * upper - u2) * e;
    x.batteryBoostOffPower = (batteryOff * batteryOff - u2) * e;
    x.batteryBoostOffPower3 = (batteryOff3 * batteryOff3 - u2) * e;
    x.pvBoostOffPower = (pvOff * pvOff - u2) * e;
}

void DcLinkManagerModelClass::distributionStep() {
    const DcLinkManagerParameters& p = parameters;
    const DcLinkManagerInputs& in = inputs;
    const DcLinkManagerInternals& x = internals;
    DcLinkManagerStates& st = states;

    const float battery = in.stringPower[batteryString];
    const float command1 = p.batteryCommand1;
    const float command2 = p.batteryCommand2;
    const float ac = in.acPower;
    const float target = p.gridPowerTarget;
    const float rate = x.linkEnergyRate;
    const float gain = p.energyGain;

    // Battery and AC powers split into the part inside their command or target and the excess.
    // The chain counts charging inside the first command and discharging inside the second.
    const float dischargeInside = std::min(positivePart(battery), positivePart(command2));
    const float dischargeExcess = positivePart(battery) - dischargeInside;
    const float chargeInside = std::max(negativePart(battery), negativePart(command1));
    const float chargeExcess = negativePart(battery) - chargeInside;
    const float importInside = std::min(positivePart(ac), positivePart(target));
    const float importExcess = positivePart(ac) - importInside;
    const float exportInside = std::max(negativePart(ac), negativePart(target));
    const float exportExcess = negativePart(ac) - exportInside;

    const std::uint8_t* order =
        solarChainOrder[(outputs.boosting[0] != 0 ? 8 : 0) | (outputs.boosting[1] != 0 ? 4 : 0) |
                        (outputs.boosting[2] != 0 ? 2 : 0) | (outputs.boosting[3] != 0 ? 1 : 0)];
    const float chain[chainLength] = {chargeInside,
                                      exportInside + importExcess,
                                      chargeExcess + dischargeExcess,
                                      importInside + exportExcess,
                                      in.stringPower[order[0]],
                                      in.stringPower[order[1]],
                                      in.stringPower[order[2]],
                                      in.stringPower[order[3]],
                                      dischargeInside};

    // Balance of each entry: itself, the sinks after it and the sources before it.
    float balance[chainLength];
    float sourcesBefore = 0.0f;
    for (int k = 0; k < chainLength; ++k) {
        balance[k] = chain[k] + sourcesBefore;
        sourcesBefore += positivePart(chain[k]);
    }
    float sinksAfter = 0.0f;
    for (int k = chainLength - 1; k >= 0; --k) {
        balance[k] += sinksAfter;
        sinksAfter += negativePart(chain[k]);
    }
    const float allSinks = sinksAfter;

    const float upperCorrection = (x.upperReferencePower - rate) * gain;
    const float pvCorrection = x.pvBoostOffPower - rate;
    const float linkHeadroom = in.linkPowerLimit - allSinks;

    // One-sided integrator: it only builds up while the link is above its reference.
    const float integrated = st.integratorGain * x.referencePowerMax + st.integratorState;
    st.integratorState = integrated > 0.0f ? 0.0f : std::max(-p.channelMargin3, integrated);
    const float referenceTotal = x.referencePowerMax + st.integratorState;
    const float referenceCorrection = std::max((referenceTotal - rate) * gain, linkHeadroom);

    const float margins[channelCount] = {p.channelMargin1, p.channelMargin2, p.channelMargin3};
    float channelOut[channelCount];
    for (int k = 0; k < channelCount; ++k) {
        const float d = balance[k + 1];
        const float filtered = model::stepLp1(st.channelFilter, st.channelFilterState[k], d);
        const bool active = filtered > p.channelOffThreshold &&
                            (filtered > p.channelOnThreshold || st.channelActive[k] != 0);
        st.channelActive[k] = active ? 1 : 0;
        if (active) {
            // An active channel holds the link its margin above the reference.
            const float raised = referenceTotal + margins[k];
            const float correction =
                raised > x.upperReferencePower ? upperCorrection : (raised - rate) * gain;
            channelOut[k] = std::max(std::min(linkHeadroom + d, 0.0f), d + correction);
        } else {
            channelOut[k] = d + referenceCorrection;
        }
    }

    outputs.acPowerDemand = std::max(negativePart(target), channelOut[0]) +
                            std::min(channelOut[2], positivePart(target));

    for (int q = 0; q < solarStringCount; ++q) {
        const int string = order[q];
        const float allowed = std::max(0.0f, balance[firstSolarPosition + q] + upperCorrection);
        outputs.pvPowerReference[string] =
            std::max(0.0f, std::min(allowed, in.stringPower[string] + pvCorrection));
    }

    const float batteryAllowed = std::max(0.0f, balance[chainLength - 1] + upperCorrection);
    const float outsideCharge = command1 >= 0.0f ? channelOut[1] : 0.0f;
    const float outsideDischarge = command2 <= 0.0f ? channelOut[1] : 0.0f;
    const float surplus = std::min(referenceCorrection + balance[0], 0.0f);
    const float surplusCharge = std::min(std::max(surplus, negativePart(command1)), 0.0f);
    const float request = std::max(std::min(batteryAllowed, positivePart(command2)), 0.0f) +
                          surplusCharge + std::min(outsideDischarge, 0.0f) +
                          std::max(outsideCharge, 0.0f);
    const float commanded = request > positivePart(command1)
                                ? positivePart(command1)
                                : std::max(negativePart(command2), request);
    // Either direction is bounded by the power that takes the link to the battery's boost-off
    // voltage (3 V above it when charging).
    outputs.batteryPowerReference =
        commanded < 0.0f
            ? std::max(commanded, std::min(rate - x.batteryBoostOffPower3 + battery, 0.0f))
            : std::min(commanded, std::max(x.batteryBoostOffPower - rate + battery, 0.0f));
}
