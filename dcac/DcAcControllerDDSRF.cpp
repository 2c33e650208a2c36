#include "dcac/DcAcControllerDDSRF.h"

#include "config/ConfigNominalPower.h"
#include "config/ParameterCatalogue.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcPwmLeg.h"
#include "dcdc/DcLinkMeasurement.h"
#include "framework/ModelMath.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float sqrt2 = 1.4142135f;

// Fixed settings of the control law.
constexpr float orderFifth = 5.0f;
constexpr float orderSeventh = 7.0f;
constexpr float gainSecondHarmonic = 100.0f;
constexpr float setpointTimeConstantD = 0.004f; // [s]
constexpr float setpointTimeConstantQ = 0.016f; // [s]
constexpr float rippleGain = 2000.0f;
constexpr float rippleThreshold = 0.3f;
constexpr float rippleSogiGain = 1.0f;
// Below this ripple-control frequency the compensation uses the in-phase resonant [Hz].
constexpr float rippleInPhaseBelow = 500.0f;
// Phase of the ripple-control current path over frequency: a + b*f_rc [deg].
constexpr float ripplePhaseOffset = 0.00371774f;    // [deg]
constexpr float ripplePhasePerHertz = -0.00432719f; // [deg/Hz]
constexpr float degree = model::pi / 180.0f;        // [rad]
// Balancing of the split link, set at construction.
constexpr float balancingSetpoint = 0.0f;     // [V]
constexpr float balancingTimeConstant = 0.1f; // [s]
constexpr float balancingLimit = 2.0f;        // [A]
constexpr float boosterValueWithBooster = 50.0f;
constexpr float gridFormingPowerMargin = 1.01f; // per-phase power limit over P_nom/3
constexpr float testModeTimeConstant = 0.06f;   // [s]
constexpr std::int32_t modeGridFollowing = 1;

// A filter capacitance within [min, max]; above max wins over below min when the two cross.
float limitedCapacity(float value, float min, float max) {
    if (value > max) {
        return max;
    }
    return value < min ? min : value;
}

} // namespace

DcAcControllerDDSRF::DcAcControllerDDSRF(
    const Ac3PGridsyncModule& gridSync, const DcLinkMeasurement& dcLink,
    device::periphery::Init& periphery, const std::int32_t* capacityWork,
    const float* capacityOpenRelayWork, DcAcPwmLeg& legA, DcAcPwmLeg& legB, DcAcPwmLeg& legC,
    const ConfigNominalPower& nominalPower, std::int32_t identifier)
    : DcAcController(gridSync, dcLink, periphery, capacityWork, capacityOpenRelayWork, identifier),
      Ac3PCtrlModelClass(), legs_{&legA, &legB, &legC}, nominalPower_(nominalPower),
      thirdHarmonicScaling_(lookupParameterId("ACBRIDGE_FACTOR_THIRD_HARMONICS_SCALING_F32"),
                            0.16666667f),
      voltageLinkMin_(lookupParameterId("POWERMANAGER_VOLTAGE_LINKMIN_F32"), 590.0f),
      capacityRelation_(lookupParameterId("ACBRIDGE_CAPACITY_ACFILTER_RELATION_F32"), 0.0f),
      zeroSeqDamping_(lookupParameterId("ACBRIDGE_RESISTANCE_ZEROSEQ_ACTIVE_DAMPING_F32"), 1.0f) {
    parameters.balancingSetpoint = balancingSetpoint;
    parameters.balancingTimeConstant = balancingTimeConstant;
    parameters.balancingLimit = balancingLimit;
}

int DcAcControllerDDSRF::applyParameters() {
    DcAcController::applyParameters();
    writeModelParameters();
    zeroSignalsAndStates();
    setup();
    retune(parameters.omegaNominal);
    return 0;
}

void DcAcControllerDDSRF::resetState() {
    DcAcController::resetState();
    zeroSignalsAndStates();
    setup();
}

void DcAcControllerDDSRF::writeModelParameters() {
    Ac3PCtrlModelParameters& p = parameters;
    const float omegaNominal = model::twoPi * frequencyNominal_.value;
    const float nominalPeak = sqrt2 * voltageNominal_.value;
    const float choke = inductanceChoke_.value;

    p.rateControl = rateControl_;
    p.rateAuxiliary = rateAuxiliary_;
    p.switchingFrequency = switchingFrequency_;
    p.rateModulator = rateModulator_;
    p.rateModulatorSecond = rateModulator_;
    p.omegaNominal = omegaNominal;
    p.voltageNominalPeak = nominalPeak;
    p.capacityLink = capacityLink_.value;
    p.inductanceChoke = choke;
    p.chokeFit3 = chokeFit3_.value;
    p.chokeFit2 = chokeFit2_.value;
    p.chokeFit1 = chokeFit1_.value;

    const float min = capacityFilterMin_.value;
    const float max = capacityFilterMax_.value;
    p.capacityFilterA = limitedCapacity(capacity_[0], min, max);
    p.capacityFilterB = limitedCapacity(capacity_[1], min, max);
    p.capacityFilterC = limitedCapacity(capacity_[2], min, max);
    meanCapacity_ = (p.capacityFilterA + p.capacityFilterB + p.capacityFilterC) / 3.0f;
    const float relation = capacityRelation_.value;
    p.capacityRelation = relation;

    p.deadTime = deadTime_;
    p.factorKi = factorKi_.value;
    p.orderFifth = orderFifth;
    p.orderSeventh = orderSeventh;
    p.controlTimeConstant = controlTimeConstant_.value;
    p.factorKdc = factorKdc_.value;
    p.gainSecondHarmonic = gainSecondHarmonic;
    p.resistanceZeroSeqDamping = zeroSeqDamping_.value;
    p.zeroSeqFilterSelect.value = 1;
    // Resonance of the choke with the share of the filter capacitance it sees. A vanishing
    // capacitance puts it at a huge finite value, which the filter design clips below Nyquist.
    p.omegaResonance = 1.0f / model::guardedSqrt(meanCapacity_ * (1.0f - relation) * choke);
    p.deadTimeCompensation.value = deadTimeCompensation_.value != 0 ? 1 : 0;
    p.mode = modeGridFollowing;
    p.zeroSeqRemoval = 0.0f;
    p.boosterlessValue = boosterless_.value ? 0.0f : boosterValueWithBooster;
    p.voltageLinkMin = voltageLinkMin_.value;
    p.thirdHarmonicScaling = thirdHarmonicScaling_.value;
    p.gainThirdHarmonic = sqrt2;
    p.gainSetpointNotch = sqrt2;
    p.setpointTimeConstantD = setpointTimeConstantD;
    p.setpointTimeConstantQ = setpointTimeConstantQ;

    const float rippleFrequency = rippleFrequency_.value;
    p.rippleFrequency = rippleFrequency;
    p.rippleGain = rippleGain;
    p.rippleFlags.resonantInPhase = rippleFrequency < rippleInPhaseBelow ? 1 : 0;
    p.rippleFlags.enable = rippleMode_.value != 0 ? 1 : 0;
    p.ripplePhaseCorrection = (ripplePhaseOffset + ripplePhasePerHertz * rippleFrequency) * degree;
    p.rippleSogiGain = rippleSogiGain;
    p.rippleThreshold = rippleThreshold;
    p.inductanceGrid = inductanceGrid_.value;

    const float phasePower =
        gridFormingPowerMargin * nominalPower_.activePowerNominalValue() / 3.0f;
    p.gridFormingPowerLimitA = phasePower;
    p.gridFormingPowerLimitB = phasePower;
    p.gridFormingPowerLimitC = phasePower;
    p.gridFormingCurrentLimitA = peakCurrentLimit_;
    p.gridFormingCurrentLimitB = peakCurrentLimit_;
    p.gridFormingCurrentLimitC = peakCurrentLimit_;
    p.testModeGain = sqrt2;
    // Capacitor current at nominal voltage with the largest third-harmonic share, from the
    // capacitance that stays connected with the relay open.
    const float openRelayCapacity =
        capacityOpenRelayWork_ != nullptr ? capacityOpenRelayWork_[0] : 0.0f;
    const float capacitorCurrent = (3.0f * thirdHarmonicScaling_.value + 1.0f) * openRelayCapacity *
                                   omegaNominal * sqrt2 * voltageNominal_.value;
    p.gridFormingCapacitorCurrent = 2.0f * capacitorCurrent;
    p.testModeTimeConstant = testModeTimeConstant;
}

void DcAcControllerDDSRF::step(float ia, float ib, float ic, float ua, float ub, float uc,
                               float /*wa*/, float /*wb*/, float /*wc*/) {
    running_ = true;
    ia -= currentOffset_[0];
    ib -= currentOffset_[1];
    ic -= currentOffset_[2];
    // On a reverse-sequence grid the mirrored angle turns the a-c-b system into the a-b-c one
    // the control law is written for.
    const float theta = sequenceSign_ * (gridSync_.thetaFast() + angleOffset_);

    controlStep(ia, ib, ic, theta, ua, ub, uc);
    dampZeroSequence(ia, ib, ic);
    const float upper = dcLink_.capacitorVoltage1;
    const float lower = dcLink_.capacitorVoltage2;
    modulate(upper, lower, ua, ub, uc);
    const CtrlModelDuties d = computeDuties(upper, lower);

    legs_[0]->setDuty(d.a);
    legs_[1]->setDuty(d.b);
    legs_[2]->setDuty(d.c);
}

void DcAcControllerDDSRF::evaluateModulator(float ua, float ub, float uc) {
    running_ = false;
    const float upper = dcLink_.capacitorVoltage1;
    const float lower = dcLink_.capacitorVoltage2;
    modulate(upper, lower, ua, ub, uc);
    static_cast<void>(computeDuties(upper, lower));
}

float DcAcControllerDDSRF::getRequiredLinkVoltage() const {
    const SogiFilter& ripple = dcLink_.rippleFilter;
    const float rippleAmplitude = std::sqrt(
        ripple.inPhase * ripple.inPhase + ripple.quadratureCorrected * ripple.quadratureCorrected);
    const float demand = 2.0f * minimumPeak_ + rippleAmplitude;
    if (running_) {
        return std::fmin(dcLink_.linkVoltage() + linkVoltageMargin, demand);
    }
    return demand;
}

void DcAcControllerDDSRF::setPeakCurrentLimit(float limit) {
    peakCurrentLimit_ = limit;
}

float DcAcControllerDDSRF::clampedOmega() const {
    // fmax first, so that a frequency that is not a number falls to the lower end.
    return std::fmin(std::fmax(gridSync_.getOmega(), omegaMin), omegaMax);
}

void DcAcControllerDDSRF::tick() {
    DcAcController::tick();
    const float omega = clampedOmega();

    float pa = 0.0f, pb = 0.0f, pc = 0.0f;
    gridSync_.getActivePower(pa, pb, pc);
    signals.powerTotal = pa + pb + pc;
    float rmsPositive = 0.0f, rmsNegative = 0.0f;
    gridSync_.getVoltageRmsSequence(rmsPositive, rmsNegative);
    signals.voltagePositivePeak = sqrt2 * rmsPositive;
    float peakA = 0.0f, peakB = 0.0f, peakC = 0.0f;
    gridSync_.getVoltagePeak(peakA, peakB, peakC);
    updateHeadroom(std::max({peakA, peakB, peakC}));

    updateModelSetpoints(omega);
    updateBalancing(dcLink_.capacitorVoltage1, dcLink_.capacitorVoltage2);

    if (retuneCounter_ < 1) {
        retune(omega);
        recordPeak(takePeak());
        retuneCounter_ = retuneRestartCount;
    } else {
        --retuneCounter_;
    }
}

void DcAcControllerDDSRF::updateModelSetpoints(float omega) {
    const float sigma = sequenceSign_;
    const model::SinCos injectionPhase = model::sinCos(sigma * gridSync_.auxiliaryPhase());
    const float injection = injectionFactor_ * setpointPosD_;
    float posD = 0.0f, posQ = 0.0f, negD = 0.0f, negQ = 0.0f;
    gridSync_.getVoltagePositiveDq(posD, posQ);
    gridSync_.getVoltageNegativeDq(negD, negQ);
    // The filter capacitors draw C*omega*U ahead of the voltage; the bridge supplies it on top
    // of the set-points so that the grid sees the set-points alone.
    const float admittance = meanCapacity_ * omega; // [S]

    const float x1 = setpointPosD_;
    const float x2 = -sigma * (setpointPosQ_ - admittance * posD);
    const float x3 = setpointNegD_ + admittance * negQ + injection * injectionPhase.cos;
    const float x4 = -sigma * (setpointNegQ_ + admittance * negD - injection * injectionPhase.sin);
    updateSetpoints(x1, x2, x3, x4);
}
