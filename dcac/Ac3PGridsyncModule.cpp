/*
 * Drives the synchronisation model from two call paths. sample() sums the inputs, averages them
 * per block, steps the model on the averages and extrapolates the controller's angle between those
 * steps. tick() runs the slower supervision, latches the frequencies and then advances the state
 * machine. Both paths work on the inherited model signals, which most getters return directly or
 * rescaled. The state machine only decides when the grid counts as synchronised; the model itself
 * is stepped in every state. applyParameters() has to come before sampling, because it fills the
 * parameter block from which the filters are designed.
 */
#include "dcac/Ac3PGridsyncModule.h"

#include "config/ParameterCatalogue.h"
#include "framework/EventRecord.h"
#include "framework/ModelMath.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr float sqrt2 = 1.4142135f;
constexpr float rmsOfPeak = 0.70710677f;
constexpr float inverseTwoPi = 0.15915494f;
constexpr float nanofarad = 1e-9f; // [F]

// State machine timing [ms] and the acceptance band of the grid check (relative deviation of
// the amplitude from nominal and of the frequency from the set-up frequency).
constexpr std::int32_t waitingTicks = 100;
constexpr std::int32_t lockingTicks = 261;
constexpr float checkTolerance = 0.4f;

// Events: informational, category 1, not latched.
constexpr std::uint8_t eventSeverity = 1;
constexpr std::uint8_t eventCategory = 1;
constexpr std::uint8_t eventLatched = 0;

// Operating-mode numbers in which the filter capacitors see the open AC relay.
constexpr int modeOpenRelayA = 2;
constexpr int modeOpenRelayB = 3;

// Voltage-monitoring modes that watch line-to-line voltages, and the voltage layouts of the
// model they select (2: phase amplitudes with the zero-sequence voltage).
constexpr int monitoringLineToLineA = 2;
constexpr int monitoringLineToLineB = 3;
constexpr std::int32_t layoutWithZeroSequence = 2;
constexpr std::int32_t layoutLineToLineA = 3;
constexpr std::int32_t layoutLineToLineB = 4;

constexpr std::int32_t wiringGrid = 1;
constexpr std::int32_t wiringBackup = 2;

// Fixed part of the model's parameter block.
constexpr float sogiGain = 1.4142135f;         // k1
constexpr float retuneThreshold = 0.31415927f; // [rad/s] pi/10
constexpr float leakWithoutVoltage = 0.9f;
// At these rates the weight gains 1 in 250 ticks but loses 1 in about 7, so voltage is trusted
// slowly and dropped quickly.
constexpr float weightRampUp = 0.004f;                // per ms
constexpr float weightRampDown = -0.15f;              // per ms
// Equals 38 Hz per second.
constexpr float frequencyRateLimit = 238.76105f;      // [rad/s^2] 76 pi
constexpr float frequencyFilterTimeConstant = 0.008f; // [s]
constexpr float frequencyFilterDamping = 0.70710677f;
constexpr float filteredFrequencyTimeConstant = 0.033f; // [s]
constexpr float slowFrequencyTimeConstant = 3.3f;       // [s]
constexpr float lockDetectorTimeConstant = 0.05f;       // [s]
constexpr float offsetFilterTimeConstant = 0.015f;      // [s]
constexpr float offsetFilterDamping = 0.70710677f;
constexpr float meanSquareTimeConstant = 0.1f; // [s]
constexpr float meanSquareDamping = 1.0f;
constexpr float rmsSogiGain = 0.3f; // k2

// The two overloads keep the units apart: integer tables hold nanofarads and are scaled here,
// float tables already hold farads. For example 16000 becomes 1.6e-5 F. A null table counts as no
// capacitor.
float capacitance(const std::int32_t* nanofarads, int phase) {
    return nanofarads == nullptr ? 0.0f : static_cast<float>(nanofarads[phase]) * nanofarad;
}

float capacitance(const float* farads, int phase) {
    return farads == nullptr ? 0.0f : farads[phase];
}

} // namespace

Ac3PGridsyncModule::Ac3PGridsyncModule(Module* moduleOwner, const std::int32_t* capacityWork,
                                       const float* capacityOpenRelayWork,
                                       const ConfigOperatingMode* operatingMode, float sampleRate,
                                       std::int32_t decimationExponent, float delayAngle)
    : DcAcMeasurement(moduleOwner, operatingMode, sampleRate, decimationExponent),
      pllKp_(lookupParameterId("GRID_VALUE_PLL_KP_F32"), 94.2478f),
      pllTimeConstant_(lookupParameterId("GRID_VALUE_PLL_TIME_CONSTANT_F32"), 0.02f),
      voltageMonitoringMode_(lookupParameterId("GRIDLIMITUAC_MODE_01_U16"), 0),
      capacityWork_(capacityWork), capacityOpenRelayWork_(capacityOpenRelayWork),
      delayAngle_(delayAngle) {
    // Start values for the getters until applyParameters() runs. The capacitance tables are only
    // stored here, not read, so their contents may still change.
    frequency_ = gridFrequency_;
    frequencySlow_ = gridFrequency_;
    omega_ = model::twoPi * gridFrequency_;
    omegaPll_ = omega_;
}

int Ac3PGridsyncModule::applyParameters() {
    const int result = DcAcMeasurement::applyParameters();

    // Return to idle with the positive sequence before the block is written, because
    // writeModelParameters() derives the sign entry from sequence_.
    resetSync();
    attempts_ = 0;
    sequence_ = sequencePositive;
    frequency_ = gridFrequency_;
    frequencySlow_ = gridFrequency_;
    nominalPeak_ = sqrt2 * voltageNominal_.value;
    nominalOmega_ = model::twoPi * gridFrequency_;
    // Until the first millisecond the angular frequencies agree with the frequencies.
    omega_ = nominalOmega_;
    omegaPll_ = nominalOmega_;
    // The block average lags the newest sample by (N - 1)/2 samples; the duty computed from
    // this sample acts one sample period later (delayAngle per Hz).
    phaseLead_ = static_cast<float>(decimation_ - 1) * (nominalOmega_ / sampleRate_) * 0.5f +
                 gridFrequency_ * delayAngle_;
    auxiliaryIncrement_ = model::twoPi * auxiliaryFrequency / sampleRate_;

    // The order matters: initialize() designs the filters from the parameter block, so the block
    // is written first, and it expects signals and states that are already zero.
    writeModelParameters();
    zeroSignalsAndStates();
    initialize();
    return result;
}

// Overwrites the capacitances, gain and enable in the block. Adjustments made there from outside
// are therefore lost on the next applyParameters(), and a PLL hold set by startSync() ends here.
void Ac3PGridsyncModule::writeModelParameters() {
    Ac3PGridsyncParameters& p = parameters;
    p.baseSampleRate = sampleRate_;
    p.modelRate = modelRate_;
    p.decimation = static_cast<float>(decimation_);
    p.nominalPeakVoltage = nominalPeak_;
    p.nominalOmega = nominalOmega_;

    // The mode number means something only off grid.
    const int mode = backup_ ? operatingMode_->modeNumber() : 0;
    const bool relayOpen = backup_ && (mode == modeOpenRelayA || mode == modeOpenRelayB);
    if (relayOpen) {
        p.capacitanceA = capacitance(capacityOpenRelayWork_, 0);
        p.capacitanceB = capacitance(capacityOpenRelayWork_, 1);
        p.capacitanceC = capacitance(capacityOpenRelayWork_, 2);
    } else {
        p.capacitanceA = capacitance(capacityWork_, 0);
        p.capacitanceB = capacitance(capacityWork_, 1);
        p.capacitanceC = capacitance(capacityWork_, 2);
    }
    // The star share (entry 8) is the device's to set.

    const int monitoring = voltageMonitoringMode_.value;
    // Monitoring mode 2 selects layout 3 and mode 3 selects layout 4; any other value falls back
    // to layout 2.
    p.voltageLayout = monitoring == monitoringLineToLineA   ? layoutLineToLineA
                      : monitoring == monitoringLineToLineB ? layoutLineToLineB
                                                            : layoutWithZeroSequence;
    p.wiring = backup_ ? wiringBackup : wiringGrid;
    p.sequenceSign = sequence_ == sequencePositive ? 1 : -1;
    p.sogiGain = sogiGain;
    p.retuneThreshold = retuneThreshold;
    p.pllKp = pllKp_.value;
    p.pllTimeConstant = pllTimeConstant_.value;
    p.leakWithoutVoltage = leakWithoutVoltage;
    p.weightRampUp = weightRampUp;
    p.weightRampDown = weightRampDown;
    p.frequencyRateLimit = frequencyRateLimit;
    p.frequencyFilterTimeConstant = frequencyFilterTimeConstant;
    p.frequencyFilterDamping = frequencyFilterDamping;
    p.filteredFrequencyTimeConstant = filteredFrequencyTimeConstant;
    p.slowFrequencyTimeConstant = slowFrequencyTimeConstant;
    p.lockDetectorTimeConstant = lockDetectorTimeConstant;
    p.offsetFilterTimeConstant = offsetFilterTimeConstant;
    p.offsetFilterDamping = offsetFilterDamping;
    p.meanSquareTimeConstant = meanSquareTimeConstant;
    p.meanSquareDamping = meanSquareDamping;
    p.rmsSogiGain = rmsSogiGain;
    p.synchronisationEnable = 1;
}

// Rebuilds the filters from the parameter block as it stands, without calling
// writeModelParameters(). Capacitances or a star share changed in the block thus take effect here
// and survive, and so do sequence_ and the attempt count.
void Ac3PGridsyncModule::resetState() {
    DcAcMeasurement::resetState();
    zeroSignalsAndStates();
    initialize();
    resetSync();
}

// Only the state changes; sample() and tick() go on stepping the model, so voltages, currents and
// frequencies stay up to date while idle.
int Ac3PGridsyncModule::stopSync(int /*unused*/, int a, int b) {
    state_ = stateIdle;
    notify(0, a, b);
    return 1;
}

// Each start begins from idle with no failed attempts and the positive sequence. An unknown kind
// leaves it that way, yet still returns 1.
int Ac3PGridsyncModule::startSync(int kind) {
    resetSync();
    attempts_ = 0;
    setSequence(sequencePositive);
    switch (kind) {
    case startSynchronise:
        // Restores the gain and enable that an earlier held start may have cleared; without this
        // the PLL would stay frozen and could not follow the grid.
        parameters.synchronisationEnable = 1;
        parameters.pllKp = pllKp_.value;
        state_ = stateWaiting;
        break;
    case startFreeRun:
        // The held kinds skip waiting, checking and locking and count as synchronised at once.
        holdPll();
        synchronised_ = true;
        // Bridges the samples up to the next voltage step, which sets the increment from the model
        // again.
        deltaThetaFast_ = model::wrapAngle(nominalOmega_ / sampleRate_);
        state_ = stateSynchronised;
        break;
    case startHoldPositive:
    case startHoldReverse:
        holdPll();
        setSequence(kind == startHoldPositive ? sequencePositive : sequenceReverse);
        synchronised_ = true;
        state_ = stateSynchronised;
        break;
    default:
        break;
    }
    return 1;
}

// Leaves attempts_ and sequence_ alone, because failAttempt() calls this between attempts and both
// have to carry over to the next one.
void Ac3PGridsyncModule::resetSync() {
    subSample_ = 0;
    stepCounter_ = 0;
    synchronised_ = false;
    state_ = stateIdle;
}

// The sequence code, the model's sign entry and the sign it works with change together.
void Ac3PGridsyncModule::setSequence(std::int32_t code) {
    sequence_ = code;
    parameters.sequenceSign = code == sequencePositive ? 1 : -1;
    // Written directly so that the new direction applies from the next model step without running
    // initialize(), which would need the filter states zeroed.
    sign = static_cast<float>(parameters.sequenceSign);
}

// Without gain and enable the PLL keeps its frequency and the voltage weight freezes.
void Ac3PGridsyncModule::holdPll() {
    parameters.pllKp = 0.0f;
    parameters.synchronisationEnable = 0;
}

void Ac3PGridsyncModule::sample(float ua, float ub, float uc, float ia, float ib, float ic) {
    // Not wrapped here: near the wrap point the angle can run a few increments past it until the
    // next voltage step re-anchors it. With 8 samples per block at 50 Hz and 48080 Hz that is at
    // most 7 * 0.00653 = 0.046 rad.
    thetaFast_ += deltaThetaFast_;
    auxiliaryPhase_ = model::wrapAngle(auxiliaryPhase_ + auxiliaryIncrement_);

    sumUa_ += ua;
    sumUb_ += ub;
    sumUc_ += uc;
    sumIa_ += ia;
    sumIb_ += ib;
    sumIc_ += ic;
    // The mask replaces a modulo and needs a power of two for N. N must be at least 4, or the
    // current and power steps below would never be reached.
    subSample_ = (subSample_ + 1) & subSampleMask_;

    switch (subSample_) {
    case 1:
        // The sample just added is the newest one in the average, which is what the (N - 1)/2 lag
        // in phaseLead_ relies on.
        closeBlock();
        stepVoltageBlock();
        break;
    case 2:
        stepCurrent(ia_, ib_, ic_);
        break;
    case 3:
        // Runs after the voltage and current steps so that the power combines signals of the same
        // block.
        stepPower();
        if (backup_) {
            stepCurrentRms(ia_, ib_, ic_);
        }
        break;
    case 0:
        if (synchronised_) {
            checkZeroCrossing();
        }
        break;
    default:
        break;
    }
}

void Ac3PGridsyncModule::closeBlock() {
    ua_ = sumUa_ * inverseDecimation_;
    ub_ = sumUb_ * inverseDecimation_;
    uc_ = sumUc_ * inverseDecimation_;
    ia_ = sumIa_ * inverseDecimation_;
    ib_ = sumIb_ * inverseDecimation_;
    ic_ = sumIc_ * inverseDecimation_;
    sumUa_ = sumUb_ = sumUc_ = 0.0f;
    sumIa_ = sumIb_ = sumIc_ = 0.0f;
}

// Re-anchors the controller's angle at the model angle and sets its increment per sample for
// the rest of the block.
void Ac3PGridsyncModule::stepVoltageBlock() {
    stepVoltage(ua_, ub_, uc_);
    // Saved before the overwrite, since checkZeroCrossing() compares the two latest model angles.
    thetaModelPrevious_ = thetaModel_;
    thetaModel_ = model::wrapAngle(thetaPll + phaseLead_ + thetaCorr);
    deltaThetaFast_ = model::wrapAngle(deltaTheta * inverseDecimation_);
    thetaFast_ = thetaModel_;
}

void Ac3PGridsyncModule::checkZeroCrossing() {
    // The sign test on the new angle tells a crossing of zero from the wrap at pi. From -0.02 to
    // 0.03 the product is negative and the new angle positive, so the callback runs; from 3.1 to
    // -3.1 the product is negative too, but the new angle is below zero.
    const bool upward = thetaModelPrevious_ * thetaModel_ < 0.0f && thetaModel_ >= 0.0f;
    if (upward && zeroCrossing_.callback != nullptr) {
        zeroCrossing_.callback(zeroCrossing_.object, thetaModel_);
    }
}

void Ac3PGridsyncModule::tick() {
    updateSlowFilters();
    step1ms();
    stepCurrentAmplitudes();
    omegaPll_ = omegaPll;
    omega_ = omega;
    frequency_ = omega * inverseTwoPi;
    frequencySlow_ = omegaSlow * inverseTwoPi;
    if (backup_) {
        finishCurrentRms();
    }
    // Comes last so that the grid check sees the frequency, amplitudes and lock flag of this
    // millisecond.
    runStateMachine();
}

void Ac3PGridsyncModule::runStateMachine() {
    switch (state_) {
    case stateIdle:
        stepCounter_ = 0;
        break;
    case stateWaiting:
        // The counter climbs to 100 first, so the change to checking happens on the 101st tick,
        // and the check itself runs one tick later.
        if (stepCounter_ >= waitingTicks) {
            stepCounter_ = 0;
            state_ = stateChecking;
        } else {
            ++stepCounter_;
        }
        break;
    case stateChecking:
        checkGrid();
        break;
    case stateLocking:
        waitForLock();
        break;
    default:
        break;
    }
}

// Takes the larger of both sequence amplitudes, so a grid turning the other way passes the
// amplitude test and reaches the sequence comparison below. fmax drops a NaN operand, so two NaN
// amplitudes end up as 0 V and fail.
void Ac3PGridsyncModule::checkGrid() {
    // Whole volts, and never an integer conversion of a value that may be out of range.
    const float amplitude =
        std::fmax(std::fmax(std::trunc(uNegAmplitude), std::trunc(uPosAmplitude)), 0.0f);
    // With 325 V nominal, 200 V deviates by 0.385 and passes, while 190 V deviates by 0.415 and
    // fails.
    const bool amplitudeFits = std::fabs(1.0f - amplitude / nominalPeak_) < checkTolerance;
    const bool frequencyFits = std::fabs(1.0f - frequency_ / gridFrequency_) < checkTolerance;
    if (!amplitudeFits || !frequencyFits) {
        failAttempt(eventSynchronisationFailed);
        return;
    }
    if (uNegAmplitude <= uPosAmplitude) {
        stepCounter_ = 0;
        state_ = stateLocking;
        return;
    }
    // The grid turns the other way round than assumed: swap the sequence and start over.
    setSequence(sequence_ == sequencePositive ? sequenceReverse : sequencePositive);
    failAttempt(eventSequenceReversed);
}

void Ac3PGridsyncModule::waitForLock() {
    // Lock is tested before counting, so a lock seen on the 261st tick still succeeds; without
    // one, that tick fails the attempt.
    if (locked) {
        stepCounter_ = 0;
        synchronised_ = true;
        state_ = stateSynchronised;
        return;
    }
    if (++stepCounter_ >= lockingTicks) {
        failAttempt(eventSynchronisationFailed);
    }
}

// resetSync() sets the state to idle, so waiting has to be set after it. Successive failures may
// have different causes, but they share one count, and a swapped sequence counts as a failure too.
void Ac3PGridsyncModule::failAttempt(std::int32_t eventId) {
    resetSync();
    state_ = stateWaiting;
    if (++attempts_ >= attemptsPerEvent) {
        attempts_ = 0;
        registerEvent(EventRecord(eventId, eventSeverity, eventCategory, eventLatched));
    }
}

float Ac3PGridsyncModule::getVoltageSequenceSum() const {
    return uPosAmplitude + uNegAmplitude;
}

float Ac3PGridsyncModule::getVoltageSequenceDifference() const {
    return std::fabs(uPosAmplitude - uNegAmplitude);
}

float Ac3PGridsyncModule::getVoltageUnbalance() const {
    // The result is 1 when only one sequence is present and 0 when both are equal: 300 V and 100 V
    // give 200 / 400 = 0.5. The lower bound on the divisor avoids 0/0 at zero voltage.
    return getVoltageSequenceDifference() / std::max(getVoltageSequenceSum(), model::eps);
}

void Ac3PGridsyncModule::getActivePower(float& a, float& b, float& c) const {
    a = activePowerA;
    b = activePowerB;
    c = activePowerC;
}

void Ac3PGridsyncModule::getReactivePower(float& a, float& b, float& c) const {
    a = reactivePowerA;
    b = reactivePowerB;
    c = reactivePowerC;
}

void Ac3PGridsyncModule::getApparentPower(float& a, float& b, float& c) const {
    // Half the product of two peak values equals the product of their RMS values: 325 V and 10 A
    // peak give 1625 VA.
    a = 0.5f * uAmplitudeA * iAmplitudeA;
    b = 0.5f * uAmplitudeB * iAmplitudeB;
    c = 0.5f * uAmplitudeC * iAmplitudeC;
}

void Ac3PGridsyncModule::getVoltageSamples(float& a, float& b, float& c) const {
    // These are averages of the last closed block, not raw samples, and they change once per
    // block.
    a = ua_;
    b = ub_;
    c = uc_;
}

void Ac3PGridsyncModule::getVoltageAmplitude(float& a, float& b, float& c) const {
    a = uAmplitudeA;
    b = uAmplitudeB;
    c = uAmplitudeC;
}

void Ac3PGridsyncModule::getVoltageRms(float& a, float& b, float& c) const {
    a = uAmplitudeA * rmsOfPeak;
    b = uAmplitudeB * rmsOfPeak;
    c = uAmplitudeC * rmsOfPeak;
}

void Ac3PGridsyncModule::getVoltagePeak(float& a, float& b, float& c) const {
    getVoltageAmplitude(a, b, c);
}

void Ac3PGridsyncModule::getVoltageRmsLineToLine(float& ab, float& bc, float& ca) const {
    ab = uAmplitudeAb * rmsOfPeak;
    bc = uAmplitudeBc * rmsOfPeak;
    ca = uAmplitudeCa * rmsOfPeak;
}

void Ac3PGridsyncModule::getCurrentRms(float& a, float& b, float& c) const {
    // Holds for a sinusoidal current only, as it scales the amplitude by 1/sqrt(2).
    a = iAmplitudeA * rmsOfPeak;
    b = iAmplitudeB * rmsOfPeak;
    c = iAmplitudeC * rmsOfPeak;
}

void Ac3PGridsyncModule::getCurrentTrueRms(float& a, float& b, float& c) const {
    // The steps behind these values run only in backup mode, so on grid they are not refreshed.
    a = trueRmsA;
    b = trueRmsB;
    c = trueRmsC;
}

void Ac3PGridsyncModule::getCurrentDcOffset(float& a, float& b, float& c) const {
    a = offsetA;
    b = offsetB;
    c = offsetC;
}

void Ac3PGridsyncModule::getVoltageRmsSequence(float& positive, float& negative) const {
    positive = uPosAmplitude * rmsOfPeak;
    negative = uNegAmplitude * rmsOfPeak;
}

void Ac3PGridsyncModule::getVoltagePositiveDq(float& d, float& q) const {
    d = uPosD;
    q = uPosQ;
}

void Ac3PGridsyncModule::getVoltageNegativeDq(float& d, float& q) const {
    d = uNegD;
    q = uNegQ;
}

void Ac3PGridsyncModule::getCurrentRmsSequence(float& positive, float& negative) const {
    positive = iPosAmplitude * rmsOfPeak;
    negative = iNegAmplitude * rmsOfPeak;
}
