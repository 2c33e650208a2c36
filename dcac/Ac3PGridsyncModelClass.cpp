/*
 * Tracks the grid angle and frequency with a phase-locked loop and derives sequence components,
 * amplitudes, powers and RMS values from three-phase voltages and currents. Second-order
 * generalized integrators split each signal into an in-phase part and a quadrature lagging by 90
 * degrees, on which the later formulas rest. The voltage step comes first, because the current
 * step reads its quadratures and angle, and power and amplitudes read the stored results of both.
 * The 1 ms step turns voltage and phase error into weights and flags that steer the next fast
 * steps. initialize() must run before any step, and again after zeroSignalsAndStates().
 */
#include "dcac/Ac3PGridsyncModelClass.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float invSqrt3 = 0.57735026f;
constexpr float sqrt3 = 1.7320508f;

// Lock and large-error thresholds on the squared phase error [rad^2].
constexpr float largeErrorSquare = 0.0225f; // 0.15 rad
// A squared error of 0.62 corresponds to about 0.79 rad, or 45 degrees.
constexpr float lockErrorSquare = 0.62f;
// Fast correction of phase jumps [rad/s].
constexpr float correctionCorner = 1000.0f;
// The supervision runs at 1 kHz; the slow frequency filter is updated every 101 ms and designed
// for 10 Hz.
constexpr float supervisionRate = 1000.0f;
constexpr float slowFrequencyRate = 10.0f;
constexpr std::int32_t slowFrequencyPeriod = 100;
// SOGI retuning: not more often than every 12 ms, at least every 1001 ms.
constexpr std::int32_t retuneMinimumCount = 10;
constexpr std::int32_t retuneMaximumCount = 1000;
// Limits of the SOGI gains.
constexpr float gain1Min = 1.0f;
constexpr float gain1Max = 1.8f;
constexpr float gain2Min = 0.2f;
constexpr float gain2Max = 1.95f;
// Squared error the lock detector starts from: the largest one the PLL can see.
constexpr float initialErrorSquare = model::pi * model::pi;

struct Phases {
    float a, b, c;
};

// Phase values from alpha-beta-0 components (inverse amplitude-invariant Clarke transform).
Phases toPhases(float alpha, float beta, float zero) {
    // With alpha = 1 and beta = zero = 0 this gives 1, -0.5, -0.5, so a peak value stays a peak
    // value.
    return {alpha + zero, (sqrt3 * beta - alpha + 2.0f * zero) / 2.0f,
            (-alpha - sqrt3 * beta + 2.0f * zero) / 2.0f};
}

float magnitude(float x, float y) {
    return std::sqrt(x * x + y * y);
}

// Time from 0 to 100 % of a step for a second-order low-pass with time constant tau.
float riseTime(float tau, float zeta) {
    // For zeta = 0.7071 the result is about 3.33 tau, so tau = 10 ms gives 33 ms. Damping of 1 or
    // more never reaches 100 %; the clamp and the floor on the root then return a very large
    // finite time instead of dividing by zero.
    const float t = std::max(tau, model::eps);
    const float z = std::clamp(zeta, model::eps, 1.0f);
    return (model::pi - std::acos(z)) * t / std::max(std::sqrt(1.0f - z * z), model::eps);
}

} // namespace

// Puts everything except the parameters back to its default, designed coefficients included, so
// initialize() has to follow before the next step.
void Ac3PGridsyncModelClass::zeroSignalsAndStates() {
    const Ac3PGridsyncParameters kept = parameters;
    *this = Ac3PGridsyncModelClass{};
    parameters = kept;
}

// Splits a signal into positive and negative sequence, using the quadrature as a 90 degree delay.
// For alpha = cos, beta = sin the quadratures are sin and -cos, so with sign = 1 the positive part
// is (cos, sin) and the negative part cancels to zero. A sign of -1 swaps the roles for a grid
// with reversed phase order.
Ac3PGridsyncModelClass::Sequences Ac3PGridsyncModelClass::separate(float alpha, float qAlpha,
                                                                   float beta, float qBeta) const {
    Sequences s{};
    s.posAlpha = 0.5f * alpha - 0.5f * sign * qBeta;
    s.posBeta = 0.5f * qAlpha + 0.5f * sign * beta;
    s.negAlpha = 0.5f * alpha + 0.5f * sign * qBeta;
    s.negBeta = 0.5f * sign * beta - 0.5f * qAlpha;
    s.posAmplitude = magnitude(s.posAlpha, s.posBeta);
    s.negAmplitude = magnitude(s.negAlpha, s.negBeta);
    // The positive sequence is rotated by +theta and the negative one by -theta, so both become
    // constant d and q values in steady state. sinTheta and cosTheta must already belong to the
    // present step.
    s.posD = cosTheta * s.posAlpha + sinTheta * s.posBeta;
    s.posQ = -sinTheta * s.posAlpha + cosTheta * s.posBeta;
    s.negD = cosTheta * s.negAlpha - sinTheta * s.negBeta;
    s.negQ = sinTheta * s.negAlpha + cosTheta * s.negBeta;
    return s;
}

// One fast PLL step. It works with the weight and flags the last step1ms() or initialize() left
// behind, and stores the angle increment that the next call applies.
void Ac3PGridsyncModelClass::stepVoltage(float ua, float ub, float uc) {
    const float alpha = (2.0f * ua - ub - uc) / 3.0f;
    const float beta = (ub - uc) * invSqrt3;
    const float zero = (ua + ub + uc) / 3.0f;
    const model::SogiOutput va = model::stepSogiDc(sogi1_, dc1_, voltageAlpha_, alpha);
    const model::SogiOutput vb = model::stepSogiDc(sogi1_, dc1_, voltageBeta_, beta);
    const model::SogiOutput v0 = model::stepSogiDc(sogi1_, dc1_, voltageZero_, zero);
    uAlpha = va.inPhase;
    quAlpha = va.quadrature;
    uBeta = vb.inPhase;
    quBeta = vb.quadrature;
    uZero = v0.inPhase;
    quZero = v0.quadrature;

    // Advance by the previous step's increment and fold back once per turn. An increment that
    // is negative or beyond a turn per step (a negative frequency, an integrator gain blown up by
    // a zero time constant) must not carry the angle out of the sine polynomial's range, so
    // anything still outside [-pi, pi] is reduced exactly.
    thetaPll += deltaTheta;
    if (thetaPll > model::pi) {
        thetaPll -= model::twoPi;
    }
    if (std::fabs(thetaPll) > model::pi) {
        thetaPll = std::remainder(thetaPll, model::twoPi);
    }
    // Sine and cosine have to be refreshed before separate(), which reads them for the d and q
    // components.
    const model::SinCos sc = model::sinCos(thetaPll);
    cosTheta = sc.cos;
    sinTheta = sc.sin;

    const Sequences s = separate(uAlpha, quAlpha, uBeta, quBeta);
    uPosAlpha = s.posAlpha;
    uPosBeta = s.posBeta;
    uPosAmplitude = s.posAmplitude;
    uNegAlpha = s.negAlpha;
    uNegBeta = s.negBeta;
    uNegAmplitude = s.negAmplitude;
    uPosD = s.posD;
    uPosQ = s.posQ;
    uNegD = s.negD;
    uNegQ = s.negQ;

    // The angle between the positive-sequence voltage and the PLL angle, within -pi to pi. Using
    // the ratio of q to d makes it independent of the voltage level: q = 30 V at d = 300 V gives
    // about 0.1 rad.
    phaseError = model::arcTangent2(uPosQ, uPosD);

    // PI: the proportional part scales with the voltage weight; the integral leaks while there
    // is no voltage. Its output is filtered and rate limited into the reported frequency.
    const float proportional = parameters.pllKp * phaseError * voltageWeight;
    // With leak = 1 this is a plain integrator, and integralGain_ is the step time divided by the
    // PLL time constant.
    integral_ = leak * integral_ + proportional * integralGain_;
    const float filtered =
        model::stepLp2(frequencyFilter_, frequencyState_, integral_ * voltagePresent);
    // The largest change allowed in one step. The limit is taken around the previous limited
    // value, so a jump of the filtered frequency is followed as a ramp.
    const float maxChange = parameters.frequencyRateLimit * modelPeriod_;
    limitedFrequency_ =
        std::clamp(filtered, limitedFrequency_ - maxChange, limitedFrequency_ + maxChange);

    const float omega0 = parameters.nominalOmega;
    // voltagePresent is 0 or 1 and acts as a switch: nominal frequency while there is voltage, the
    // slowly filtered frequency otherwise.
    const float feedForward = voltagePresent * omega0 + (1.0f - voltagePresent) * omegaSlow;
    omegaPll = limitedFrequency_ + feedForward;
    // omega is stricter than omegaPll: it follows the PLL only at full voltage weight and reports
    // omegaSlow during the fade-in, so a partly weighted loop does not reach the retuning.
    omega = fullWeight * (omega0 + limitedFrequency_) + (1.0f - fullWeight) * omegaSlow;

    // Builds up while the large-error flag is set and decays to zero afterwards. It is kept apart
    // from thetaPll, which this correction does not change.
    thetaCorr = model::stepLp1(correctionFilter_, correctionState_, phaseError * largeError);
    // The angle uses the unfiltered PI output, so the filter and rate limit above add no delay to
    // the loop. Without voltage the PI part drops out and the angle runs on at omegaSlow. At 50 Hz
    // and a 10 kHz model rate the increment is about 0.0314 rad.
    deltaTheta = (feedForward + voltagePresent * (proportional + integral_)) * modelPeriod_;
}

// Needs stepVoltage() of the same step first, for the voltage quadratures and the angle.
void Ac3PGridsyncModelClass::stepCurrent(float ia, float ib, float ic) {
    // The measured zero-sequence current counts only for wiring 2; other wirings drop it.
    const float zeroShare = parameters.wiring == 2 ? 1.0f : 0.0f;
    float alpha = (2.0f * ia - ib - ic) / 3.0f;
    float beta = (ib - ic) * invSqrt3;
    float zero = (ia + ib + ic) / 3.0f * zeroShare;

    // Remove the AC filter capacitor current, omega * C * (voltage quadrature) per component.
    const float(&m)[3][3] = capacitance_;
    // For u = cos(wt) the capacitor current is -w*C*sin(wt), which is -w*C times the quadrature.
    // Subtracting it therefore shows up as an addition.
    alpha += omegaSlow * (m[0][0] * quAlpha + m[0][1] * quBeta + m[0][2] * quZero);
    beta += omegaSlow * (m[1][0] * quAlpha + m[1][1] * quBeta + m[1][2] * quZero);
    zero += omegaSlow * (m[2][0] * quAlpha + m[2][1] * quBeta + m[2][2] * quZero);

    const model::SogiOutput ca = model::stepSogiDc(sogi1_, dc1_, currentAlpha_, alpha);
    const model::SogiOutput cb = model::stepSogiDc(sogi1_, dc1_, currentBeta_, beta);
    const model::SogiOutput c0 = model::stepSogiDc(sogi1_, dc1_, currentZero_, zero);
    iAlpha = ca.inPhase;
    qiAlpha = ca.quadrature;
    iBeta = cb.inPhase;
    qiBeta = cb.quadrature;
    iZero = c0.inPhase;
    qiZero = c0.quadrature;

    // What the SOGI does not pass as fundamental is low-pass filtered, which averages out
    // harmonics and leaves the DC offset.
    offsetAlpha = model::stepLp2(offsetFilter_, offsetAlphaState_, alpha - iAlpha);
    offsetBeta = model::stepLp2(offsetFilter_, offsetBetaState_, beta - iBeta);
    offsetZero = model::stepLp2(offsetFilter_, offsetZeroState_, zero - iZero);

    const Sequences s = separate(iAlpha, qiAlpha, iBeta, qiBeta);
    iPosAlpha = s.posAlpha;
    iPosBeta = s.posBeta;
    iPosAmplitude = s.posAmplitude;
    iNegAlpha = s.negAlpha;
    iNegBeta = s.negBeta;
    iNegAmplitude = s.negAmplitude;
    iPosD = s.posD;
    iPosQ = s.posQ;
    iNegD = s.negD;
    iNegQ = s.negQ;
}

// Uses the stored results of stepVoltage() and stepCurrent(). Combining both quadratures cancels
// the ripple at twice the grid frequency, so no averaging over a period is needed. With peaks of
// 325 V and 10 A in phase, P is 1625 W and Q is 0; if the current lags by 90 degrees, P is 0 and Q
// is +1625 var.
void Ac3PGridsyncModelClass::stepPower() {
    const Phases u = toPhases(uAlpha, uBeta, uZero);
    const Phases qu = toPhases(quAlpha, quBeta, quZero);
    const Phases i = toPhases(iAlpha, iBeta, iZero);
    const Phases qi = toPhases(qiAlpha, qiBeta, qiZero);
    activePowerA = 0.5f * (u.a * i.a + qu.a * qi.a);
    activePowerB = 0.5f * (u.b * i.b + qu.b * qi.b);
    activePowerC = 0.5f * (u.c * i.c + qu.c * qi.c);
    reactivePowerA = 0.5f * (i.a * qu.a - qi.a * u.a);
    reactivePowerB = 0.5f * (i.b * qu.b - qi.b * u.b);
    reactivePowerC = 0.5f * (i.c * qu.c - qi.c * u.c);
}

// Works on the phase currents as passed in, without the capacitor correction, and with the second
// SOGI set, whose gain is independent of the one used for the PLL.
void Ac3PGridsyncModelClass::stepCurrentRms(float ia, float ib, float ic) {
    // Fundamental from the SOGI's in-phase and corrected quadrature, everything else from the
    // filtered square of the residual.
    const auto phase = [this](model::SogiDcState& sogi, model::Lp2State& residual, float i,
                              float& meanSquare, float& distortionSquare) {
        const model::SogiOutput o = model::stepSogiDc(sogi2_, dc2_, sogi, i);
        const float e = i - o.inPhase;
        distortionSquare = model::stepLp2(meanSquareFilter_, residual, e * e);
        // Half the squared amplitude is the mean square of a sine: a 10 A peak fundamental gives
        // 50 A^2, to which the filtered residual is added.
        meanSquare =
            (o.inPhase * o.inPhase + o.quadrature * o.quadrature) / 2.0f + distortionSquare;
    };
    phase(rmsA_, distortionStateA_, ia, meanSquareA_, distortionSquareA_);
    phase(rmsB_, distortionStateB_, ib, meanSquareB_, distortionSquareB_);
    phase(rmsC_, distortionStateC_, ic, meanSquareC_, distortionSquareC_);
}

// Takes the roots of the latest mean squares, so the published RMS values change only when this is
// called.
void Ac3PGridsyncModelClass::finishCurrentRms() {
    trueRmsA = model::guardedSqrt(meanSquareA_);
    trueRmsB = model::guardedSqrt(meanSquareB_);
    trueRmsC = model::guardedSqrt(meanSquareC_);
    distortionRmsA = model::guardedSqrt(distortionSquareA_);
    distortionRmsB = model::guardedSqrt(distortionSquareB_);
    distortionRmsC = model::guardedSqrt(distortionSquareC_);
}

// The order matters: the flags are derived from the new weight, and the lock detector and
// frequency filters test that same weight.
void Ac3PGridsyncModelClass::step1ms() {
    updateVoltageWeight();
    updateFlags();
    updateLockDetector();
    updateFrequencyFilters();
    updateRetune();
    updateVoltageAmplitudes();
}

void Ac3PGridsyncModelClass::updateVoltageWeight() {
    // The PLL gain fades in between 10 % and 50 % of the nominal voltage; frozen while
    // synchronisation is disabled.
    if (parameters.synchronisationEnable != 1) {
        return;
    }
    const float relative = uPosAmplitude * model::guardedReciprocal(parameters.nominalPeakVoltage);
    // Relative voltages of 0.1, 0.3 and 0.5 give targets of 0, 0.5 and 1.
    const float target = std::clamp((relative - 0.1f) * 2.5f, 0.0f, 1.0f);
    // The ramp parameters are changes per call, and weightRampDown is the lower bound, so it has
    // to be negative for the weight to fall. Once the remaining difference fits within the ramp it
    // is added whole, so the weight settles on its target without overshoot.
    voltageWeight +=
        std::clamp(target - voltageWeight, parameters.weightRampDown, parameters.weightRampUp);
}

void Ac3PGridsyncModelClass::updateFlags() {
    const float errorSquare = phaseError * phaseError;
    if (errorSquare > largeErrorSquare && voltageWeight > 0.0f) {
        largeError = 1.0f;
        voltagePresent = 1.0f;
    } else {
        largeError = 0.0f;
        voltagePresent = voltageWeight != 0.0f ? 1.0f : 0.0f;
    }
    // leak falls below a plain integrator's 1 only at a weight of exactly zero, so a stored
    // frequency deviation is not lost while the gain is merely reduced.
    fullWeight = voltageWeight >= 1.0f ? 1.0f : 0.0f;
    leak = voltageWeight == 0.0f ? parameters.leakWithoutVoltage : 1.0f;
}

void Ac3PGridsyncModelClass::updateLockDetector() {
    // The filter starts at pi squared, so lock is not reported right after initialize(). With zero
    // error it takes about 2.8 time constants to fall from 9.87 below 0.62.
    lockErrorSquare_ = model::stepLp1(lockFilter_, lockState_, phaseError * phaseError);
    locked = parameters.synchronisationEnable == 1 && lockErrorSquare_ < lockErrorSquare &&
             voltageWeight > 0.0f;
}

void Ac3PGridsyncModelClass::updateFrequencyFilters() {
    // The counter runs from 0 to 100 and keeps running while the filters hold. If the weight is
    // not 1 when it reaches 100, that slow update is skipped until the next round.
    frequencyCounter_ = frequencyCounter_ >= slowFrequencyPeriod ? 0 : frequencyCounter_ + 1;
    // Only a fully weighted PLL feeds the frequency filters; otherwise they hold.
    if (voltageWeight != 1.0f) {
        return;
    }
    // The slow filter takes omegaFilt as input, so the two are in series and this one must be
    // updated first.
    omegaFilt = model::stepLp1(filteredFrequencyFilter_, filteredFrequencyState_, omega);
    if (frequencyCounter_ == slowFrequencyPeriod) {
        omegaSlow = model::stepLp1(slowFrequencyFilter_, slowFrequencyState_, omegaFilt);
    }
}

void Ac3PGridsyncModelClass::updateRetune() {
    // The distance is measured from the frequency of the last design, not from the last call, so a
    // slow drift adds up until it triggers. The counter is 0 after a retune; 11 calls raise it to
    // 11 and the 12th passes the test.
    const bool moved = retuneCounter_ > retuneMinimumCount &&
                       std::fabs(omega - omegaTuned) >= parameters.retuneThreshold;
    if (moved || retuneCounter_ >= retuneMaximumCount) {
        retune(omega);
        retuneCounter_ = 0;
    } else {
        ++retuneCounter_;
    }
}

void Ac3PGridsyncModelClass::updateVoltageAmplitudes() {
    const float zero = zeroSequenceInPhaseAmplitudes_ ? uZero : 0.0f;
    const float qZero = zeroSequenceInPhaseAmplitudes_ ? quZero : 0.0f;
    const Phases u = toPhases(uAlpha, uBeta, zero);
    const Phases qu = toPhases(quAlpha, quBeta, qZero);
    // In-phase and quadrature parts together give the peak at any instant, without waiting for the
    // crest of the wave.
    uAmplitudeA = magnitude(u.a, qu.a);
    uAmplitudeB = magnitude(u.b, qu.b);
    uAmplitudeC = magnitude(u.c, qu.c);

    // Sum and difference are the long and short half axes of the voltage ellipse. Their ratio is 1
    // for a purely positive sequence and nears 0 as both sequences become equal: 300 V and 30 V
    // give 270 / 330 = 0.82. With no voltage the floor on the divisor yields 0.
    sequenceSum = uPosAmplitude + uNegAmplitude;
    sequenceDifference = std::fabs(uPosAmplitude - uNegAmplitude);
    unbalance = sequenceDifference / std::max(sequenceSum, model::eps);

    // The line-to-line combinations use the rounded constants 0.866 and 1.7321.
    uAmplitudeAb = magnitude(1.5f * uAlpha - 0.866f * uBeta, 1.5f * quAlpha - 0.866f * quBeta);
    uAmplitudeBc = magnitude(1.7321f * uBeta, 1.7321f * quBeta);
    uAmplitudeCa = magnitude(-1.5f * uAlpha - 0.866f * uBeta, -1.5f * quAlpha - 0.866f * quBeta);
}

void Ac3PGridsyncModelClass::stepCurrentAmplitudes() {
    const Phases i = toPhases(iAlpha, iBeta, iZero);
    const Phases qi = toPhases(qiAlpha, qiBeta, qiZero);
    iAmplitudeA = magnitude(i.a, qi.a);
    iAmplitudeB = magnitude(i.b, qi.b);
    iAmplitudeC = magnitude(i.c, qi.c);
    // The offsets are filtered as alpha, beta and zero in stepCurrent() and turned into phase
    // values here.
    const Phases off = toPhases(offsetAlpha, offsetBeta, offsetZero);
    offsetA = off.a;
    offsetB = off.b;
    offsetC = off.c;
}

// Replaces coefficients but keeps the filter states, so the signals continue without a restart.
// gain1_ and gain2_ must be set before. Voltages and currents share the first set, so both see the
// same phase shift and the power angle is preserved.
void Ac3PGridsyncModelClass::retune(float omegaNew) {
    const float rate = parameters.modelRate;
    sogi1_ = model::designSogi(gain1_, omegaNew, rate);
    dc1_ = model::designDcRejection(gain1_, omegaNew, rate);
    sogi2_ = model::designSogi(gain2_, omegaNew, rate);
    dc2_ = model::designDcRejection(gain2_, omegaNew, rate);
    omegaTuned = omegaNew;
}

// The result is the capacitance matrix in alpha, beta and zero components that stepCurrent() uses.
// Three capacitors of 16 uF with a star share of 0.5 give 16 uF for alpha and beta but 8 uF for
// zero, since the floating star carries no zero-sequence current. Unequal capacitors couple the
// components, hence the full matrix.
void Ac3PGridsyncModelClass::designCapacitanceMatrix() {
    // Each capacitor is split into a part tied to the neutral (star) and a part in a floating
    // star, which acts as a delta of Da*Db/sum(D) etc.
    const float share =
        parameters.wiring == 1 ? std::clamp(parameters.starShare, 0.0f, 1.0f) : 1.0f;
    const float c[3] = {parameters.capacitanceA, parameters.capacitanceB, parameters.capacitanceC};
    float y[3];
    float d[3];
    for (int k = 0; k < 3; ++k) {
        y[k] = share * c[k];
        d[k] = (1.0f - share) * c[k];
    }
    const float dSum = d[0] + d[1] + d[2];
    float dab = 0.0f, dac = 0.0f, dbc = 0.0f;
    // With a star share of 1 there is no floating part; the sum is zero and the delta capacitances
    // stay zero instead of dividing by it.
    if (dSum > 0.0f) {
        dab = d[0] * d[1] / dSum;
        dac = d[0] * d[2] / dSum;
        dbc = d[1] * d[2] / dSum;
    }
    // Nodal form: the diagonal holds what is connected to a phase, the other entries the negative
    // coupling to its neighbours.
    const float cabc[3][3] = {{y[0] + dab + dac, -dab, -dac},
                              {-dab, y[1] + dab + dbc, -dbc},
                              {-dac, -dbc, y[2] + dac + dbc}};
    const float clarke[3][3] = {{2.0f / 3.0f, -1.0f / 3.0f, -1.0f / 3.0f},
                                {0.0f, invSqrt3, -invSqrt3},
                                {1.0f / 3.0f, 1.0f / 3.0f, 1.0f / 3.0f}};
    const float inverse[3][3] = {
        {1.0f, 0.0f, 1.0f}, {-0.5f, sqrt3 / 2.0f, 1.0f}, {-0.5f, -sqrt3 / 2.0f, 1.0f}};
    // Computes Clarke * cabc * inverse Clarke, so the matrix takes alpha-beta-0 voltages and
    // returns alpha-beta-0 currents.
    float product[3][3] = {};
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            for (int j = 0; j < 3; ++j) {
                product[r][k] += clarke[r][j] * cabc[j][k];
            }
        }
    }
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            float sum = 0.0f;
            for (int j = 0; j < 3; ++j) {
                sum += product[r][j] * inverse[j][k];
            }
            capacitance_[r][k] = sum;
        }
    }
}

// Designs the filters from the parameters and presets the frequency values to nominal. The PLL
// angle, integral and voltage weight are not touched.
void Ac3PGridsyncModelClass::initialize() {
    const Ac3PGridsyncParameters& p = parameters;
    const float rate = p.modelRate;
    const float omega0 = p.nominalOmega;

    sign = p.sequenceSign == -1 ? -1.0f : 1.0f;

    const float offsetTau = std::max(p.offsetFilterTimeConstant, model::eps);
    offsetFilter_ = model::designLp2(1.0f / offsetTau, rate, p.offsetFilterDamping);
    offsetFilterRiseTime = riseTime(p.offsetFilterTimeConstant, p.offsetFilterDamping);

    const float meanSquareTau = std::max(p.meanSquareTimeConstant, model::eps);
    meanSquareFilter_ = model::designLp2(1.0f / meanSquareTau, rate, p.meanSquareDamping);
    meanSquareRiseTime = riseTime(p.meanSquareTimeConstant, p.meanSquareDamping);

    designCapacitanceMatrix();
    zeroSequenceInPhaseAmplitudes_ = p.voltageLayout == 2;

    lockFilter_ = model::designLp1TimeConstant(p.lockDetectorTimeConstant, supervisionRate);
    // Settling the filter on a value avoids a start from zero, which would read as a perfect lock
    // here and as a standing grid in the frequency filters below.
    model::settleLp1(lockFilter_, lockState_, initialErrorSquare);

    integralGain_ = model::guardedReciprocal(p.pllTimeConstant * rate);
    modelPeriod_ = model::guardedReciprocal(rate);

    correctionFilter_ = model::designLp1(correctionCorner, rate);

    // The gains have to be limited and stored before retune(), which designs the SOGIs from them.
    gain2_ = std::clamp(p.rmsSogiGain, gain2Min, gain2Max);
    gain1_ = std::clamp(p.sogiGain, gain1Min, gain1Max);
    retune(omega0);
    sogiTimeConstant = model::guardedDoubleReciprocal(gain1_ * omega0);

    filteredFrequencyFilter_ =
        model::designLp1TimeConstant(p.filteredFrequencyTimeConstant, supervisionRate);
    model::settleLp1(filteredFrequencyFilter_, filteredFrequencyState_, omega0);
    omegaFilt = omega0;

    frequencyFilter_ = model::designLp2(model::guardedReciprocal(p.frequencyFilterTimeConstant),
                                        rate, p.frequencyFilterDamping);

    slowFrequencyFilter_ =
        model::designLp1TimeConstant(p.slowFrequencyTimeConstant, slowFrequencyRate);
    model::settleLp1(slowFrequencyFilter_, slowFrequencyState_, omega0);
    omegaSlow = omega0;

    // Starting values for the steps before the first step1ms(), which then derives them from the
    // voltage weight.
    leak = 1.0f;
    voltagePresent = 1.0f;
    fullWeight = 1.0f;
}
