#pragma once

#include "framework/ModelFilters.h"

#include <cstdint>

// Parameter block of the grid synchronisation model: 31 entries of 4 bytes in a fixed order,
// written by the synchroniser (and partly by the device) and read by the model's steps.
struct Ac3PGridsyncParameters {
    float baseSampleRate = 48080.0f;              // 0  [Hz]
    float modelRate = 6010.0f;                    // 1  [Hz] base rate / decimation
    float decimation = 8.0f;                      // 2
    float nominalPeakVoltage = 325.0f;            // 3  [V] peak phase voltage
    float nominalOmega = 314.15927f;              // 4  [rad/s]
    float capacitanceA = 1.6e-5f;                 // 5  [F] AC filter capacitor, phase a
    float capacitanceB = 1.6e-5f;                 // 6  [F]
    float capacitanceC = 1.6e-5f;                 // 7  [F]
    float starShare = 0.5f;                       // 8  share of the capacitors tied to N
    std::int32_t voltageLayout = 2;               // 9  2: zero sequence in phase amplitudes
    std::int32_t wiring = 1;                      // 10 2: backup wiring (neutral current)
    std::int32_t sequenceSign = 1;                // 11 -1: reverse phase sequence
    float sogiGain = 1.4142135f;                  // 12 k1, voltage and current SOGIs
    float retuneThreshold = 0.31415927f;          // 13 [rad/s]
    float pllKp = 98.0f;                          // 14 [rad/s per rad]
    float pllTimeConstant = 0.025f;               // 15 [s]
    float leakWithoutVoltage = 0.9f;              // 16 integrator leak while w = 0
    float weightRampUp = 0.004f;                  // 17 per ms
    float weightRampDown = -0.15f;                // 18 per ms
    float frequencyRateLimit = 238.76105f;        // 19 [rad/s^2]
    float frequencyFilterTimeConstant = 0.008f;   // 20 [s]
    float frequencyFilterDamping = 0.70710677f;   // 21
    float filteredFrequencyTimeConstant = 0.033f; // 22 [s]
    float slowFrequencyTimeConstant = 3.3f;       // 23 [s]
    float lockDetectorTimeConstant = 0.05f;       // 24 [s]
    float offsetFilterTimeConstant = 0.015f;      // 25 [s]
    float offsetFilterDamping = 0.70710677f;      // 26
    float meanSquareTimeConstant = 0.1f;          // 27 [s]
    float meanSquareDamping = 1.0f;               // 28
    float rmsSogiGain = 0.3f;                     // 29 k2, backup-mode RMS SOGIs
    std::int32_t synchronisationEnable = 1;       // 30 0: hold the PLL frequency
};

static_assert(sizeof(Ac3PGridsyncParameters) == 31 * 4,
              "the parameter block is 31 entries of 4 bytes");

// Grid synchronisation law: SOGI filters with DC rejection on the decimated phase voltages and
// currents, positive/negative sequence separation, a synchronous-frame PLL with voltage-dependent
// gain and fast phase-jump correction, compensation of the AC filter capacitor current, per-phase
// power and, in backup mode, true RMS currents. A 1 ms supervisory step ramps the voltage weight,
// detects lock, filters the frequency and retunes the SOGIs. Filter coefficients are designed
// only in initialize() and retune(); the model-rate steps are straight-line arithmetic.
class Ac3PGridsyncModelClass {
public:
    // Model rate (parameters.modelRate), averaged phase quantities.
    void stepVoltage(float ua, float ub, float uc);
    void stepCurrent(float ia, float ib, float ic);
    void stepPower();
    void stepCurrentRms(float ia, float ib, float ic); // backup mode only
    // Every millisecond.
    void step1ms();
    void stepCurrentAmplitudes(); // after step1ms
    void finishCurrentRms();      // backup mode only
    // Tunes the SOGIs and their DC rejections to omega [rad/s].
    void retune(float omega);
    // Designs all filters from the parameter block; expects zeroed signals and states.
    void initialize();
    // Zeroes every signal and state and keeps the parameter block.
    void zeroSignalsAndStates();

    Ac3PGridsyncParameters parameters;

    // Voltage SOGIs: in-phase and DC-corrected quadrature of the Clarke components [V].
    float uAlpha = 0.0f, uBeta = 0.0f, uZero = 0.0f;
    float quAlpha = 0.0f, quBeta = 0.0f, quZero = 0.0f;
    // Positive sequence [V]: alpha-beta, Park components, amplitude.
    float uPosAlpha = 0.0f, uPosBeta = 0.0f, uPosD = 0.0f, uPosQ = 0.0f, uPosAmplitude = 0.0f;
    // Negative sequence [V], Park components in the frame of -theta.
    float uNegAlpha = 0.0f, uNegBeta = 0.0f, uNegD = 0.0f, uNegQ = 0.0f, uNegAmplitude = 0.0f;
    // Phase and line-to-line amplitudes [V peak].
    float uAmplitudeA = 0.0f, uAmplitudeB = 0.0f, uAmplitudeC = 0.0f;
    float uAmplitudeAb = 0.0f, uAmplitudeBc = 0.0f, uAmplitudeCa = 0.0f;
    // |u+| + |u-|, abs(|u+| - |u-|) [V] and their ratio.
    float sequenceSum = 0.0f, sequenceDifference = 0.0f, unbalance = 0.0f;

    // Current SOGIs on the capacitor-compensated current [A].
    float iAlpha = 0.0f, iBeta = 0.0f, iZero = 0.0f;
    float qiAlpha = 0.0f, qiBeta = 0.0f, qiZero = 0.0f;
    float iPosAlpha = 0.0f, iPosBeta = 0.0f, iPosD = 0.0f, iPosQ = 0.0f, iPosAmplitude = 0.0f;
    float iNegAlpha = 0.0f, iNegBeta = 0.0f, iNegD = 0.0f, iNegQ = 0.0f, iNegAmplitude = 0.0f;
    // Low-frequency content of the currents [A].
    float offsetAlpha = 0.0f, offsetBeta = 0.0f, offsetZero = 0.0f;
    float offsetA = 0.0f, offsetB = 0.0f, offsetC = 0.0f;
    // Phase current amplitudes [A peak].
    float iAmplitudeA = 0.0f, iAmplitudeB = 0.0f, iAmplitudeC = 0.0f;
    // Backup mode [A RMS].
    float trueRmsA = 0.0f, trueRmsB = 0.0f, trueRmsC = 0.0f;
    float distortionRmsA = 0.0f, distortionRmsB = 0.0f, distortionRmsC = 0.0f;

    // PLL angle, its increment per model step, phase error and fast correction [rad].
    float thetaPll = 0.0f, deltaTheta = 0.0f, phaseError = 0.0f, thetaCorr = 0.0f;
    float cosTheta = 0.0f, sinTheta = 0.0f;
    bool locked = false;
    // Frequency estimates [rad/s]: for filter tuning, PLL output, filtered, slow.
    float omega = 0.0f, omegaPll = 0.0f, omegaFilt = 0.0f, omegaSlow = 0.0f;
    // Per-phase power [W], [var].
    float activePowerA = 0.0f, activePowerB = 0.0f, activePowerC = 0.0f;
    float reactivePowerA = 0.0f, reactivePowerB = 0.0f, reactivePowerC = 0.0f;

    // Supervision, set by step1ms: voltage weight w, large-error flag L, voltage-present flag V,
    // full-weight flag h (each 0 or 1) and the integrator leak.
    float voltageWeight = 0.0f;
    float largeError = 0.0f;
    float voltagePresent = 0.0f;
    float fullWeight = 0.0f;
    float leak = 0.0f;
    // Sequence sign F (+1 or -1); the synchroniser may flip it together with entry 11.
    float sign = 0.0f;
    // Frequency the SOGIs are tuned to [rad/s].
    float omegaTuned = 0.0f;
    // Figures of the filter design [s].
    float sogiTimeConstant = 0.0f;
    float offsetFilterRiseTime = 0.0f;
    float meanSquareRiseTime = 0.0f;

private:
    struct Sequences {
        float posAlpha, posBeta, posD, posQ, posAmplitude;
        float negAlpha, negBeta, negD, negQ, negAmplitude;
    };
    Sequences separate(float alpha, float qAlpha, float beta, float qBeta) const;
    void updateVoltageWeight();
    void updateFlags();
    void updateLockDetector();
    void updateFrequencyFilters();
    void updateRetune();
    void updateVoltageAmplitudes();
    void designCapacitanceMatrix();

    // SOGI1 (k1) for voltages and currents, SOGI2 (k2) for the backup-mode RMS.
    float gain1_ = 0.0f;
    float gain2_ = 0.0f;
    model::SogiCoefficients sogi1_;
    model::DcRejectionCoefficients dc1_;
    model::SogiCoefficients sogi2_;
    model::DcRejectionCoefficients dc2_;
    model::SogiDcState voltageAlpha_, voltageBeta_, voltageZero_;
    model::SogiDcState currentAlpha_, currentBeta_, currentZero_;
    model::SogiDcState rmsA_, rmsB_, rmsC_;

    // PLL.
    float integral_ = 0.0f;         // [rad/s]
    float integralGain_ = 0.0f;     // 1/(tau * model rate)
    float modelPeriod_ = 0.0f;      // [s]
    float limitedFrequency_ = 0.0f; // Z [rad/s]
    model::Lp2Coefficients frequencyFilter_;
    model::Lp2State frequencyState_;
    model::Lp1Coefficients correctionFilter_;
    model::Lp1State correctionState_;

    // Current DC offsets and backup-mode mean squares.
    model::Lp2Coefficients offsetFilter_;
    model::Lp2State offsetAlphaState_, offsetBetaState_, offsetZeroState_;
    model::Lp2Coefficients meanSquareFilter_;
    model::Lp2State distortionStateA_, distortionStateB_, distortionStateC_;
    float meanSquareA_ = 0.0f, meanSquareB_ = 0.0f, meanSquareC_ = 0.0f;
    float distortionSquareA_ = 0.0f, distortionSquareB_ = 0.0f, distortionSquareC_ = 0.0f;

    // Capacitor current in alpha-beta-0 per unit of omega and of the voltage quadrature [F].
    float capacitance_[3][3] = {};
    bool zeroSequenceInPhaseAmplitudes_ = false;

    // 1 ms supervision.
    model::Lp1Coefficients lockFilter_;
    model::Lp1State lockState_;
    float lockErrorSquare_ = 0.0f;
    model::Lp1Coefficients filteredFrequencyFilter_;
    model::Lp1State filteredFrequencyState_;
    model::Lp1Coefficients slowFrequencyFilter_;
    model::Lp1State slowFrequencyState_;
    std::int32_t frequencyCounter_ = 0;
    std::int32_t retuneCounter_ = 0;
};
