#pragma once

#include <array>
#include <span>

// The grid-code characteristics as a test engineer computes them from the configured parameters,
// in double precision and independent of the firmware's own code: the reference a measured
// response is judged against. Powers are in percent of the nominal active power unless a
// function says otherwise; positive power is fed in, positive reactive power is over-excited.

// --- Frequency droop P(f) ------------------------------------------------------------------

// One side of the droop (over-frequency reduces, under-frequency increases).
struct DroopSide {
    double enable = 50.2;   // [Hz] the response starts beyond this frequency
    double release = 50.05; // [Hz] it is released once back inside this frequency
    double gradient = 40.0; // [%/Hz]
    int referenceMode = 0;  // 0 relative to P_M, 1 from +-100 %, 2 absolute from P_M, 3 to stop
    bool gradientFromStop = false; // the gradient is the line from enable to the stop point
    double stopFrequency = 0.0;    // [Hz]
    double stopPower = -100.0;     // [%]
};

struct DroopParameters {
    int mode = 0;            // 0 off, 1 limits move only in the supporting direction, 2 both ways
    bool gridSupport = true; // the response may reverse the power flow
    DroopSide over;
    DroopSide under;
    double activationDelay = 0.1; // [s]
    double timeConstant = 0.1;    // [s] lag of the limit towards the characteristic
    double releaseDelay = 0.0;    // [s]
    double returnRate = 0.167;    // [%/s] return towards P_M after the release
};

// The droop's value at frequency f for a response that started at reference power pM (%):
// over-frequency when f lies above the over-frequency enable threshold, under-frequency below
// the under-frequency one; pM elsewhere.
double droopValue(const DroopParameters& p, double f, double pM);

// The over-frequency response of the AS/NZS standard (without storage: the straight line from
// P_M at f_enable to 0 at f_stop; with storage down to -100 % at f_stop through f_transition).
struct AsNzsDroopParameters {
    bool enabled = false;
    bool storage = false;
    bool gridSupport = true;
    double overEnable = 50.25, overTransition = 50.75, overStop = 52.0, overRelease = 50.15;
    double underEnable = 49.85, underTransition = 49.25, underStop = 47.0, underRelease = 49.85;
    double activationDelay = 0.0; // [s]
    double releaseDelay = 0.0;    // [s]
    double returnRate = 0.167;    // [%/s]
};
double asNzsDroopValue(const AsNzsDroopParameters& p, double f, double pM);

// --- Volt-watt P(U) -------------------------------------------------------------------------

struct VoltWattParameters {
    bool enabled = false;
    bool gridSupport = true;
    int referenceMode = 1;     // as the droop's reference modes 0 to 2
    double enable = 250.0;     // [V] phase to neutral (line to line when the layout says so)
    double gradient = 0.01;    // [%/V]
    double timeConstant = 1.0; // [s]
    double activationDelay = 0.0;
};
// Upper limit (%) at voltage u for a response that started at reference power pM.
double voltWattLimit(const VoltWattParameters& p, double u, double pM);

// AS/NZS volt-watt: 100 % at the band edge falling linearly to the stop power at the stop voltage.
struct AsNzsVoltWattParameters {
    bool enabled = false;
    double highBand = 250.0, overStopVoltage = 253.0, overStopPower = 20.0;
    double lowBand = 0.0, underStopVoltage = 207.0, underStopPower = -20.0;
};
double asNzsVoltWattUpper(const AsNzsVoltWattParameters& p, double u);

// --- Reactive power characteristics ----------------------------------------------------------

// Four points with flat ends, shifted by an offset factor.
struct CurvePoints {
    std::array<double, 4> x{};
    std::array<double, 4> y{};
    double offsetFactor = 0.0;
};
// The working points after the offset shift.
CurvePoints shiftedCurve(const CurvePoints& curve);
// The piecewise-linear value at x, flat beyond the outer points.
double curveValue(const CurvePoints& workingPoints, double x);

// cos phi as the curves hold it: capacitive c in (0, 1] as c, inductive as 2 - c; a negative
// set value counts as inductive.
double encodeCosPhi(double cosPhi, bool inductive);
struct CosPhi {
    double value = 1.0; // magnitude (0, 1]
    bool inductive = false;
};
CosPhi decodeCosPhi(double encoded);
// Reactive power (var) that gives cos phi at active power p (W); negative when inductive.
double reactiveForCosPhi(double p, CosPhi cosPhi);

// Lock-in and lock-out of a characteristic on a second quantity: active at or above lock-in,
// inactive at or below lock-out, unchanged between; always active without the lock.
bool curveLocked(bool lockEnabled, double quantity, double lockIn, double lockOut,
                 bool previouslyActive);

// The reactive power the manager hands out for a demand, inside its limits: the hardware cos phi
// limit, Q_max from the minimum cos phi and the apparent power (priority: 0 active power first,
// 1 reactive first, 2 proportional).
struct ReactiveLimits {
    double sMax = 0.0;           // [VA]
    double qMax = 0.0;           // [var]
    double hardwareCosPhi = 0.3; // 0: no hardware limit
    int priority = 0;
};
struct PowerPair {
    double p = 0.0; // [W]
    double q = 0.0; // [var]
};
PowerPair limitReactive(const ReactiveLimits& limits, double p, double qDemand);

// --- Responses in time ----------------------------------------------------------------------

// The time a cascade of first-order lags (time constants in s, zero ones ignored) takes to
// reach 90 % of a step.
double timeTo90Percent(std::span<const double> timeConstants);

// --- Fault ride-through ---------------------------------------------------------------------

struct RideThroughLevel {
    double limit = 0.0; // [pu] above 1: an over-voltage level on the highest amplitude
    int mode = 2;       // 0 pass, 1 hold pre-fault, 2 zero current, 3 and 4 K-factor, 5 with
                        // negative sequence
    double kPositive = 2.0;
    double kNegative = 2.0;
};
struct RideThroughParameters {
    std::array<RideThroughLevel, 3> levels;
    double currentBase = 0.0;               // [A] per-phase peak of nominal apparent power
    double reactiveLimitOverexcited = 1.0;  // share of the current base, under-voltage levels
    double reactiveLimitUnderexcited = 1.0; // over-voltage levels
    double minActiveCurrentRatio = 0.005;
};
// The level (1 to 3) the amplitudes (pu) trigger, 0 for none.
int rideThroughLevel(const RideThroughParameters& p, double lowestPu, double highestPu);

struct RideThroughCurrents {
    double active = 0.0;   // [A] positive-sequence d, per-phase peak
    double reactive = 0.0; // [A] positive-sequence q
    double negativeMagnitude = 0.0;
};
// Currents during the fault at level `level`: voltage drop dU (pu of the voltage base, pre-fault
// minus positive-sequence d), negative-sequence voltage magnitude (pu), pre-fault active and
// reactive currents (A), and the active current the controller asks for in the fault (A), which
// bounds the result: at the same power it rises as the voltage falls.
RideThroughCurrents rideThroughCurrents(const RideThroughParameters& p, int level, double dU,
                                        double negativePu, double activeBefore,
                                        double reactiveBefore, double activeInput);
