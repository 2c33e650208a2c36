#include "dcac/Ac3PCtrlModelClass.h"

#include "framework/ModelMath.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float sqrt3 = 1.7320508f;
constexpr float invSqrt3 = 0.57735026f;
constexpr float slowRate = 1000.0f; // rate of the 1 ms path [Hz]

// Gains of the balancing law: the feed-forward factor of the d current (6/pi) and the scale
// from the midpoint demand to the 2nd-harmonic current amplitude B (-5*pi/2).
constexpr float midpointCurrentPerD = 1.9098593f;
constexpr float balancingScale = -7.8539815f;

// x/y with the models' guard for a divisor at or below eps.
float guardedQuotient(float x, float y) {
    return y <= model::eps ? x * model::reciprocalOfEps : x / y;
}

float clarkeAlpha(float a, float b, float c) {
    return (2.0f * a - b - c) / 3.0f;
}
float clarkeBeta(float b, float c) {
    return (b - c) * invSqrt3;
}

// Phase values a, b, c of an alpha-beta pair (no zero sequence).
void inverseClarke(float alpha, float beta, float out[3]) {
    out[0] = alpha;
    out[1] = (sqrt3 * beta - alpha) / 2.0f;
    out[2] = (-alpha - sqrt3 * beta) / 2.0f;
}

} // namespace

void Ac3PCtrlModelClass::zeroSignalsAndStates() {
    signals = {};
    states = {};
    coefficients = {};
}

void Ac3PCtrlModelClass::setup() {
    const Ac3PCtrlModelParameters& p = parameters;
    Ac3PCtrlModelCoefficients& c = coefficients;

    signals.thirdHarmonicGain = 1.0f;
    signals.gridFollowing = 1;

    const float deadTimeOn = p.deadTimeCompensation.value != 0 ? 1.0f : 0.0f;
    c.deadTimeAmplitude = p.deadTime * p.switchingFrequency * deadTimeOn;
    c.rippleBandScale = model::guardedReciprocal(4.0f * p.chokeFit1 * p.switchingFrequency);
    c.thirdHarmonicMax = std::max(p.voltageNominalPeak * p.thirdHarmonicScaling, 0.0f);

    c.setpointLowPassD = model::designLp1TimeConstant(p.setpointTimeConstantD, slowRate);
    c.setpointLowPassQ = model::designLp1TimeConstant(p.setpointTimeConstantQ, slowRate);

    const float inductance = p.inductanceChoke;
    c.gainProportional = 2.0f * inductance * model::guardedReciprocal(p.controlTimeConstant);
    c.gainFundamental = p.factorKi * inductance;
    c.gainFifth = p.factorKi * inductance / 25.0f;
    c.gainSeventh = p.factorKi * inductance / 49.0f;
    c.gainIntegratorStep = p.factorKdc * model::guardedReciprocal(p.rateControl);

    // The saturation factor lambda = L(i)/L - 1 of the choke fit, split by powers of |i| so the
    // fast path needs no division.
    c.chokeLambda0 = guardedQuotient(p.chokeFit1, inductance) - 1.0f;
    c.chokeLambda1 = guardedQuotient(p.chokeFit2, inductance);
    c.chokeLambda2 = guardedQuotient(p.chokeFit3, inductance);

    c.zeroSeqLowPass = model::designLp1(p.omegaResonance, p.rateModulator);
}

void Ac3PCtrlModelClass::retune(float omega) {
    const Ac3PCtrlModelParameters& p = parameters;
    Ac3PCtrlModelCoefficients& c = coefficients;
    const float rate = p.rateControl;
    const float third = 3.0f * omega;

    c.resonantFundamental = model::designResonantInPhase(omega, rate);
    c.resonantSecond = model::designResonantInPhase(2.0f * omega, rate);
    c.resonantFifth = model::designResonantInPhase(p.orderFifth * omega, rate);
    c.resonantSeventh = model::designResonantInPhase(p.orderSeventh * omega, rate);

    c.fundamentalBandPass = model::designSogi(1.0f, omega, rate);
    c.setpointNotch = model::designSogiClipped(p.gainSetpointNotch, omega, slowRate);
    c.modulatorBandPass = model::designSogi(p.gainThirdHarmonic, third, p.rateModulator);
    c.dcVoltageBandPass =
        model::designSogiClipped(p.gainDcVoltageBandPass, third, p.rateDcVoltageBandPass);
    c.thirdHarmonicAmplitude = model::designSogiClipped(p.gainThirdHarmonic, third, slowRate);

    if (p.rippleFrequency != states.rippleFrequencyDesigned) {
        designRippleControl();
        states.rippleFrequencyDesigned = p.rippleFrequency;
    }
}

void Ac3PCtrlModelClass::designRippleControl() {
    const Ac3PCtrlModelParameters& p = parameters;
    Ac3PCtrlModelCoefficients& c = coefficients;

    const model::SinCos phase = model::sinCos(model::wrapAngle(p.ripplePhaseCorrection));
    c.rippleCosPhase = phase.cos;
    c.rippleSinPhase = phase.sin;

    const float omegaRipple = model::twoPi * p.rippleFrequency;
    c.rippleSogi = model::designSogi(p.rippleSogiGain, omegaRipple, p.rateControl);

    // The filter capacitors draw C*du/dt at the ripple frequency; the grid inductance against
    // them sets how much of a compensating current actually reaches the grid.
    const float capacity = (p.capacityFilterA + p.capacityFilterB + p.capacityFilterC) / 3.0f;
    c.rippleAdmittance = -capacity * omegaRipple;
    const float margin = 1.0f - p.inductanceGrid * capacity * omegaRipple * omegaRipple;
    c.rippleLoopGain = std::fabs(margin) >= p.rippleThreshold ? p.rippleGain * margin : 0.0f;

    c.rippleInPhase = model::designResonantInPhase(omegaRipple, p.rateControl);
    c.rippleQuadrature = model::designResonantQuadrature(omegaRipple, p.rateControl);
}

float Ac3PCtrlModelClass::axisVoltage(int axis, float error, float& proportional) {
    const Ac3PCtrlModelCoefficients& c = coefficients;
    Ac3PCtrlModelStates& st = states;

    proportional = c.gainProportional * error;
    const float r1 =
        model::stepResonantInPhase(c.resonantFundamental, st.resonantFundamental[axis], error);
    const float r5 = model::stepResonantInPhase(c.resonantFifth, st.resonantFifth[axis], error);
    const float r7 = model::stepResonantInPhase(c.resonantSeventh, st.resonantSeventh[axis], error);
    const float r2 = model::stepResonantInPhase(c.resonantSecond, st.resonantSecond[axis],
                                                parameters.gainSecondHarmonic * error);
    st.integrator[axis] += c.gainIntegratorStep * error;

    return r2 + c.gainFifth * r5 + c.gainFundamental * r1 + proportional + c.gainSeventh * r7 +
           st.integrator[axis];
}

void Ac3PCtrlModelClass::compensateRipple(float iAlpha, float iBeta, const float u[3]) {
    const Ac3PCtrlModelCoefficients& c = coefficients;
    Ac3PCtrlModelStates& st = states;

    float n[3];
    for (int x = 0; x < 3; ++x) {
        n[x] = u[x] - signals.voltageFundamental[x];
    }
    const float nonFundamentalVoltage[2] = {clarkeAlpha(n[0], n[1], n[2]), clarkeBeta(n[1], n[2])};
    const float current[2] = {iAlpha, iBeta};
    float out[2];

    for (int axis = 0; axis < 2; ++axis) {
        const float fundamental = model::stepSogiInPhase(
            c.fundamentalBandPass, st.rippleCurrentFundamental[axis], current[axis]);
        const model::SogiOutput ripple =
            model::stepSogi(c.rippleSogi, st.rippleCurrent[axis], current[axis] - fundamental);
        const float measured =
            ripple.inPhase * c.rippleCosPhase + ripple.quadrature * c.rippleSinPhase;
        const float voltageQuadrature =
            model::stepSogi(c.rippleSogi, st.rippleVoltage[axis], nonFundamentalVoltage[axis])
                .quadrature;
        const float error = c.rippleLoopGain * (c.rippleAdmittance * voltageQuadrature - measured);
        out[axis] =
            parameters.rippleFlags.resonantInPhase == 1
                ? model::stepResonantInPhase(c.rippleInPhase, st.rippleResonant[axis], error)
                : -model::stepResonantQuadrature(c.rippleQuadrature, st.rippleResonant[axis],
                                                 error);
    }
    signals.rippleCompensationAlpha = out[0];
    signals.rippleCompensationBeta = out[1];
}

void Ac3PCtrlModelClass::controlStep(float ia, float ib, float ic, float theta, float ua, float ub,
                                     float uc) {
    Ac3PCtrlModelSignals& s = signals;
    const Ac3PCtrlModelCoefficients& c = coefficients;

    const model::SinCos angle = model::sinCos(theta);
    s.sinTheta = angle.sin;
    s.cosTheta = angle.cos;

    const float u[3] = {ua, ub, uc};
    for (int x = 0; x < 3; ++x) {
        s.voltageFundamental[x] =
            model::stepSogiInPhase(c.fundamentalBandPass, states.voltageBandPass[x], u[x]);
    }

    const float iAlpha = clarkeAlpha(ia, ib, ic);
    const float iBeta = clarkeBeta(ib, ic);

    if (parameters.rippleFlags.enable == 1) {
        compensateRipple(iAlpha, iBeta, u);
    } else {
        s.rippleCompensationAlpha = 0.0f;
        s.rippleCompensationBeta = 0.0f;
    }

    // Positive sequence in the frame of +theta, negative in the frame of -theta, the balancing
    // current as a negative-sequence 2nd harmonic.
    const float sn = angle.sin;
    const float cs = angle.cos;
    const float balancing = s.balancingAmplitude;
    const float refAlpha =
        cs * (s.dPos + s.dNeg) - sn * (s.qPos - s.qNeg) + balancing * (cs * cs - sn * sn);
    const float refBeta =
        sn * (s.dPos - s.dNeg) + cs * (s.qPos + s.qNeg) - 2.0f * balancing * sn * cs;

    s.currentErrorAlpha = refAlpha - iAlpha;
    s.currentErrorBeta = refBeta - iBeta;

    float pAlpha = 0.0f;
    float pBeta = 0.0f;
    const float vAlpha = axisVoltage(0, s.currentErrorAlpha, pAlpha) + s.rippleCompensationAlpha;
    const float vBeta = axisVoltage(1, s.currentErrorBeta, pBeta) + s.rippleCompensationBeta;

    inverseClarke(vAlpha, vBeta, s.voltageRef);
    inverseClarke(refAlpha, refBeta, s.currentRef);

    // The choke's inductance falls with current: scale each phase's proportional voltage by
    // L(i)/L - 1 so the loop gain stays what the nominal L was designed for.
    float proportional[3];
    inverseClarke(pAlpha, pBeta, proportional);
    for (int x = 0; x < 3; ++x) {
        const float i = s.currentRef[x];
        const float lambda =
            c.chokeLambda1 * std::fabs(i) + c.chokeLambda2 * i * i + c.chokeLambda0;
        s.chokeCorrection[x] = lambda * proportional[x];
    }
}

void Ac3PCtrlModelClass::dampZeroSequence(float ia, float ib, float ic) {
    const float i0 = (ia + ib + ic) / 3.0f;
    const float lowFrequency =
        model::stepLp1(coefficients.zeroSeqLowPass, states.zeroSeqLowPass, i0);
    signals.zeroSeqVoltage = -parameters.resistanceZeroSeqDamping * (i0 - lowFrequency);
}

void Ac3PCtrlModelClass::modulate(float v1, float v2, float ua, float ub, float uc) {
    Ac3PCtrlModelSignals& s = signals;
    const float u[3] = {ua, ub, uc};
    const float zeroSeq = parameters.zeroSeqRemoval * (ua + ub + uc) / 3.0f;

    float w[3];
    for (int x = 0; x < 3; ++x) {
        w[x] = u[x] - zeroSeq + s.voltageRef[x] + s.zeroSeqVoltage;
    }
    const float highest = std::max({w[0], w[1], w[2]});
    const float lowest = std::min({w[0], w[1], w[2]});
    const float mid = (highest + lowest) / 2.0f;

    // Min-max offset, but only as far as a phase would leave the headroom.
    const float offset = mid > 0.0f ? std::min(mid, std::max(highest - s.headroom, 0.0f))
                                    : std::max(mid, std::min(lowest + s.headroom, 0.0f));
    s.thirdHarmonic =
        model::stepSogiInPhase(coefficients.modulatorBandPass, states.modulatorBandPass, offset);

    const float injected = s.thirdHarmonicGain * s.thirdHarmonic;
    const float midpointShift = (v1 - v2) / 2.0f;
    for (int x = 0; x < 3; ++x) {
        w[x] -= injected;
        s.modulationRef[x] = w[x] + midpointShift;
    }
    s.modulationPeak = std::max({s.modulationPeak, highest - injected, injected - lowest});
}

CtrlModelDuties Ac3PCtrlModelClass::computeDuties(float v1, float v2) {
    Ac3PCtrlModelSignals& s = signals;
    const Ac3PCtrlModelCoefficients& c = coefficients;
    const float invUpper = model::guardedReciprocal(v1);
    const float invLower = model::guardedReciprocal(v2);
    const float bandPerDuty = (v1 + v2) * c.rippleBandScale;
    const float deadTime = c.deadTimeAmplitude;

    for (int x = 0; x < 3; ++x) {
        const float reference = s.modulationRef[x] + s.chokeCorrection[x];
        const float d = reference > 0.0f ? reference * invUpper : reference * invLower;

        // Within the current ripple band the current changes sign during the period, so the
        // dead-time error fades linearly with the mean current.
        const float band = (std::fabs(d) - d * d) * bandPerDuty;
        const float i = s.currentRef[x];
        const float t = i >= band ? deadTime : (i <= -band ? -deadTime : deadTime * i / band);
        s.duty[x] = std::clamp(d + t, -1.0f, 1.0f);
    }
    return {s.duty[0], s.duty[1], s.duty[2]};
}

float Ac3PCtrlModelClass::takePeak() {
    const float peak = signals.modulationPeak;
    signals.modulationPeak = 0.0f;
    return peak;
}

void Ac3PCtrlModelClass::updateHeadroom(float peakMax) {
    Ac3PCtrlModelSignals& s = signals;
    const float limit = coefficients.thirdHarmonicMax;

    const model::SogiOutput o = model::stepSogi(coefficients.thirdHarmonicAmplitude,
                                                states.thirdHarmonicAmplitude, s.thirdHarmonic);
    s.thirdHarmonicAmplitude = std::sqrt(o.inPhase * o.inPhase + o.quadrature * o.quadrature);

    s.headroom = std::max(0.5f * std::max(peakMax, parameters.voltageLinkMin),
                          s.voltagePositivePeak - limit);
    s.thirdHarmonicGain = std::min(limit / std::max(s.thirdHarmonicAmplitude, model::eps), 1.0f);
    s.thirdHarmonicAmplitudeLim = s.thirdHarmonicGain * s.thirdHarmonicAmplitude;
}

void Ac3PCtrlModelClass::updateSetpoints(float x1, float x2, float x3, float x4) {
    const Ac3PCtrlModelCoefficients& c = coefficients;
    const float x[4] = {x1, x2, x3, x4};
    float y[4];
    for (int k = 0; k < 4; ++k) {
        y[k] = x[k] - model::stepSogiInPhase(c.setpointNotch, states.setpointNotch[k], x[k]);
    }
    Ac3PCtrlModelSignals& s = signals;
    s.dPos = model::stepLp1(c.setpointLowPassD, states.setpointLowPass[0], y[0]);
    s.qPos = model::stepLp1(c.setpointLowPassQ, states.setpointLowPass[1], y[1]);
    s.dNeg = model::stepLp1(c.setpointLowPassD, states.setpointLowPass[2], y[2]);
    s.qNeg = model::stepLp1(c.setpointLowPassQ, states.setpointLowPass[3], y[3]);
}

void Ac3PCtrlModelClass::updateBalancing(float v1, float v2) {
    const Ac3PCtrlModelParameters& p = parameters;
    const Ac3PCtrlModelCoefficients& c = coefficients;
    Ac3PCtrlModelSignals& s = signals;

    // Each half's mean voltage, with the 3rd-harmonic and fundamental ripple removed.
    const float v[2] = {v1, v2};
    float mean[2];
    for (int k = 0; k < 2; ++k) {
        const float ripple3 =
            model::stepSogiInPhase(c.dcVoltageBandPass, states.dcVoltageBandPass[k], v[k]);
        const float ripple1 =
            model::stepSogiInPhase(c.setpointNotch, states.dcVoltageNotch[k], v[k] - ripple3);
        mean[k] = v[k] - ripple3 - ripple1;
    }
    const float difference = mean[0] - mean[1];
    const float sum = mean[0] + mean[1];

    const float feedForward = 0.5f * difference * s.dPos * midpointCurrentPerD;
    const float denominator =
        std::max(5.0f * s.voltagePositivePeak - 9.0f * s.thirdHarmonicAmplitudeLim, model::eps);
    const float charge = (p.balancingSetpoint - difference) * sum * p.capacityLink *
                         model::guardedReciprocal(p.balancingTimeConstant);
    const float power = difference * s.powerTotal * model::guardedReciprocal(sum);
    const float amplitude = (charge - power + feedForward) * balancingScale / denominator;
    s.balancingAmplitude = std::fmin(std::fmax(amplitude, -p.balancingLimit), p.balancingLimit);
}
