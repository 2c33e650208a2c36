#pragma once

#include "dcac/Ac3PCtrlModelParameters.h"
#include "dcac/CtrlModelFilters.h"
#include "framework/ModelFilters.h"

#include <cstdint>

// Signals of the current-control model. The controller writes the peak voltage and the total
// power before each headroom update and reads the phase current references; everything else
// is here for inspection.
struct Ac3PCtrlModelSignals {
    // Filtered sequence set-points in the frames of +theta and -theta [A, peak].
    float dPos = 0.0f;
    float qPos = 0.0f;
    float dNeg = 0.0f;
    float qNeg = 0.0f;

    float sinTheta = 0.0f;
    float cosTheta = 0.0f;
    float voltageFundamental[3] = {0.0f, 0.0f, 0.0f}; // fundamental band-pass of u_x [V]
    float currentErrorAlpha = 0.0f;                   // [A]
    float currentErrorBeta = 0.0f;                    // [A]
    float rippleCompensationAlpha = 0.0f;             // [V]
    float rippleCompensationBeta = 0.0f;              // [V]

    float voltageRef[3] = {0.0f, 0.0f, 0.0f};      // control voltage v_a, v_b, v_c [V]
    float currentRef[3] = {0.0f, 0.0f, 0.0f};      // I_a*, I_b*, I_c* [A]
    float chokeCorrection[3] = {0.0f, 0.0f, 0.0f}; // saturation share of the P term [V]
    float zeroSeqVoltage = 0.0f;                   // v_z [V]

    float modulationRef[3] = {0.0f, 0.0f, 0.0f}; // r_x, shifted to the DC midpoint [V]
    float duty[3] = {0.0f, 0.0f, 0.0f};
    float modulationPeak = 0.0f; // largest |w_x| since the last takePeak [V]

    float thirdHarmonic = 0.0f;             // y3, band-passed min-max offset [V]
    float thirdHarmonicGain = 0.0f;         // g3 in [0, 1]
    float thirdHarmonicAmplitude = 0.0f;    // A3 [V]
    float thirdHarmonicAmplitudeLim = 0.0f; // g3*A3 [V]
    float headroom = 0.0f;                  // H [V]

    float balancingAmplitude = 0.0f;  // B [A]
    float powerTotal = 0.0f;          // P_tot, written by the controller [W]
    float voltagePositivePeak = 0.0f; // sqrt(2) x positive-sequence RMS, by the controller [V]

    std::uint8_t gridFollowing = 0;
};

// Filter states, one per filtered quantity and axis.
struct Ac3PCtrlModelStates {
    model::ResonantState resonantFundamental[2];
    model::ResonantState resonantSecond[2];
    model::ResonantState resonantFifth[2];
    model::ResonantState resonantSeventh[2];
    float integrator[2] = {0.0f, 0.0f};

    model::SogiState voltageBandPass[3];
    model::Lp1State zeroSeqLowPass;
    model::SogiState modulatorBandPass;
    model::SogiState thirdHarmonicAmplitude;

    model::SogiState setpointNotch[4];
    model::Lp1State setpointLowPass[4];
    model::SogiState dcVoltageBandPass[2];
    model::SogiState dcVoltageNotch[2];

    model::SogiState rippleCurrentFundamental[2];
    model::SogiState rippleCurrent[2];
    model::SogiState rippleVoltage[2];
    model::ResonantState rippleResonant[2];
    float rippleFrequencyDesigned = 0.0f; // f_rc the ripple coefficients belong to [Hz]
};

// Designed coefficients: the first group by setup(), the rest by retune().
struct Ac3PCtrlModelCoefficients {
    float deadTimeAmplitude = 0.0f;  // A_dt, duty share
    float rippleBandScale = 0.0f;    // S_b [1/Ohm], link voltage to ripple current
    float thirdHarmonicMax = 0.0f;   // U3max [V]
    float gainProportional = 0.0f;   // kp [Ohm]
    float gainFundamental = 0.0f;    // G1
    float gainFifth = 0.0f;          // G5
    float gainSeventh = 0.0f;        // G7
    float gainIntegratorStep = 0.0f; // KDC/R0
    float chokeLambda0 = 0.0f;       // FIT_01/L - 1
    float chokeLambda1 = 0.0f;       // FIT_02/L [1/A]
    float chokeLambda2 = 0.0f;       // FIT_03/L [1/A^2]
    model::Lp1Coefficients setpointLowPassD;
    model::Lp1Coefficients setpointLowPassQ;
    model::Lp1Coefficients zeroSeqLowPass;

    model::ResonantCoefficients resonantFundamental;
    model::ResonantCoefficients resonantSecond;
    model::ResonantCoefficients resonantFifth;
    model::ResonantCoefficients resonantSeventh;
    model::SogiCoefficients fundamentalBandPass;
    model::SogiCoefficients setpointNotch;
    model::SogiCoefficients modulatorBandPass;
    model::SogiCoefficients dcVoltageBandPass;
    model::SogiCoefficients thirdHarmonicAmplitude;

    float rippleCosPhase = 0.0f;
    float rippleSinPhase = 0.0f;
    model::SogiCoefficients rippleSogi;
    float rippleAdmittance = 0.0f; // y_c = -C*w_rc [S]
    float rippleLoopGain = 0.0f;   // g_rc
    model::ResonantCoefficients rippleInPhase;
    model::ResonantCoefficients rippleQuadrature;
};

struct CtrlModelDuties {
    float a;
    float b;
    float c;
};

// Control law of the AC current controller: proportional-resonant current control in the
// stationary frame (P with choke-saturation correction, resonants at 1st, 2nd, 5th and 7th
// harmonic, a DC integrator, optional ripple-control compensation), zero-sequence damping, a
// modulator with grid feed-forward, limited third-harmonic injection and per-half
// normalisation of the split DC link, and the 1 ms set-point, headroom and balancing paths.
// It holds no references: the controller passes every input. The 100 us operations are
// straight-line arithmetic on coefficients designed by setup() and retune().
class Ac3PCtrlModelClass {
public:
    Ac3PCtrlModelClass() = default;

    // Zeroes signals, states and every coefficient; the parameter block stays. Until setup()
    // and retune() run again, every filter of the model is silent.
    void zeroSignalsAndStates();

    // Coefficients that do not follow the grid frequency (on apply and on reset).
    void setup();
    // Coefficients that follow the grid frequency omega [rad/s] (on apply and every 20 ms).
    void retune(float omega);

    // 100 us path, in this order. Currents offset-corrected [A], theta the grid angle [rad],
    // u the measured phase voltages [V], V1/V2 the upper/lower DC-link halves [V].
    void controlStep(float ia, float ib, float ic, float theta, float ua, float ub, float uc);
    void dampZeroSequence(float ia, float ib, float ic);
    void modulate(float v1, float v2, float ua, float ub, float uc);
    CtrlModelDuties computeDuties(float v1, float v2);

    // 1 ms path. peakMax is the largest phase voltage amplitude [V]; the controller stores
    // voltagePositivePeak and powerTotal before calling updateHeadroom.
    void updateHeadroom(float peakMax);
    void updateSetpoints(float x1, float x2, float x3, float x4);
    void updateBalancing(float v1, float v2);

    // Modulation peak since the last call [V]; restarts the peak detection.
    float takePeak();

    Ac3PCtrlModelParameters parameters;
    Ac3PCtrlModelSignals signals;
    Ac3PCtrlModelStates states;
    Ac3PCtrlModelCoefficients coefficients;

private:
    void designRippleControl();
    // c_alpha, c_beta from the non-fundamental voltage and current.
    void compensateRipple(float iAlpha, float iBeta, const float u[3]);
    // Control voltage of one axis from its error; also returns the proportional part.
    float axisVoltage(int axis, float error, float& proportional);
};
