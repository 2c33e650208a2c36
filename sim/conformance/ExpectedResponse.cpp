#include "sim/conformance/ExpectedResponse.h"

#include "sim/conformance/Characteristics.h"
#include "sim/scenario/EventSchedule.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdio>
#include <stdexcept>

namespace {

constexpr double sqrt3 = 1.7320508075688772;
constexpr double sqrt2 = 1.4142135623730951;
constexpr double pi = 3.14159265358979323846;
// Time constant of the firmware's 3 Hz low-pass on the highest phase voltage, which P(U) sees.
constexpr double voltageFilterTimeConstant = 1.0 / (2.0 * pi * 3.0);
// [s] of the low-pass on the positive-sequence voltage that the ride-through takes as pre-fault.
constexpr double preFaultVoltageTimeConstant = 25.0;
// The probes of the controller's positive-sequence current set-points [A] (per-phase peak).
constexpr const char* activeCurrentSignal = "i_d_pos_ref";
constexpr const char* reactiveCurrentSignal = "i_q_pos_ref";
constexpr const char* pccPositiveSequence = "u_pos_seq"; // [V] RMS phase to neutral

std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0,
                   double d = 0.0) {
    char text[256];
    std::snprintf(text, sizeof text, pattern, a, b, c, d);
    return text;
}

// The parameters in force over a step's window: the device's, with the settings of that time.
DeviceParameters parametersAt(const DeviceParameters& device, const ScenarioValues& values) {
    DeviceParameters p = device;
    p.applySettings(values.settings);
    return p;
}

double required(const std::optional<double>& value, const std::string& what) {
    if (!value) {
        throw std::runtime_error("no samples of " + what);
    }
    return *value;
}

// A linear ramp from v0 at time t0 at `rate` per second, stopping at `limit`: its value at t.
double rampValue(double v0, double t0, double rate, double limit, double t) {
    const double v = v0 + rate * std::max(0.0, t - t0);
    return rate >= 0.0 ? std::min(v, limit) : std::max(v, limit);
}

// The same ramp's mean over a window.
double rampMean(double v0, double t0, double rate, double limit, TimeWindow w) {
    constexpr int samples = 200;
    double sum = 0.0;
    for (int i = 0; i <= samples; ++i) {
        sum += rampValue(v0, t0, rate, limit, w.from + (w.to - w.from) * i / samples);
    }
    return sum / (samples + 1);
}

// The same ramp's mean slope over a window.
double rampSlope(double v0, double t0, double rate, double limit, TimeWindow w) {
    return (rampValue(v0, t0, rate, limit, w.to) - rampValue(v0, t0, rate, limit, w.from)) /
           (w.to - w.from);
}

// --- P(f) ----------------------------------------------------------------------------------

DroopParameters droopParameters(const DeviceParameters& d) {
    DroopParameters p;
    p.mode = static_cast<int>(d.get("POVERFREDUCTION_MODE_U16"));
    p.gridSupport = d.flag("POVERFREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16");
    const bool fromStop = d.get("POVERFREDUCTION_MODE_GRADCALCMODE_U16") == 1.0;
    p.over = {d.get("POVERFREDUCTION_FREQUENCY_ENABLE_F32"),
              d.get("POVERFREDUCTION_FREQUENCY_DISABLE_F32"),
              d.get("POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32"),
              static_cast<int>(d.get("POVERFREDUCTION_MODE_POWERREFERENCE_U16")),
              fromStop,
              d.get("POVERFREDUCTION_FREQUENCY_STOP_F32"),
              d.get("POVERFREDUCTION_PERCENT_STOP_POWER_F32")};
    p.under = {d.get("POVERFINCREASING_FREQUENCY_ENABLE_F32"),
               d.get("POVERFINCREASING_FREQUENCY_DISABLEMIN_F32"),
               d.get("POVERFINCREASING_PERCENTperHERTZ_GRADIENT_F32"),
               static_cast<int>(d.get("POVERFINCREASING_MODE_POWERREFERENCE_U16")),
               fromStop,
               d.get("POVERFINCREASING_FREQUENCY_STOP_F32"),
               d.get("POVERFINCREASING_PERCENT_STOP_POWER_F32")};
    p.activationDelay = d.get("POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32");
    p.timeConstant = d.get("POVERFREDUCTION_TIME_ACTIVATIONDEALYTIMECONSTANT_F32");
    p.releaseDelay = d.get("POVERFREDUCTION_TIME_RESETDELAY_OVER_F32");
    p.returnRate = d.get("POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32");
    return p;
}

bool droopReleased(const DeviceParameters& d, const DroopParameters& p, int direction, double f) {
    if (direction == 1) {
        const double lowest = d.get("POVERFREDUCTION_FREQUENCY_DISABLE_OVER_MIN_F32");
        return f < p.over.release && (lowest >= p.over.release || f > lowest);
    }
    const double highest = d.get("POVERFINCREASING_FREQUENCY_DISABLEMAX_F32");
    return f > p.under.release && (highest <= p.under.release || f < highest);
}

AsNzsDroopParameters asNzsDroopParameters(const DeviceParameters& d, bool storage) {
    AsNzsDroopParameters p;
    p.enabled = d.get("POVERFREDUCTION_MODE_U16") != 0.0;
    p.storage = storage;
    p.gridSupport = d.flag("POVERFREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16");
    p.overEnable = d.get("POVERFREDUCTION_FREQUENCY_ENABLE_F32");
    p.overTransition = d.get("POVERFREDUCTION_FREQUENCY_TRANSITION_F32");
    p.overStop = d.get("POVERFREDUCTION_FREQUENCY_STOP_F32");
    p.overRelease = d.get("POVERFREDUCTION_FREQUENCY_DISABLE_F32");
    p.underEnable = d.get("POVERFINCREASING_FREQUENCY_ENABLE_F32");
    p.underTransition = d.get("POVERFINCREASING_FREQUENCY_TRANSITION_F32");
    p.underStop = d.get("POVERFINCREASING_FREQUENCY_STOP_F32");
    p.underRelease = d.get("POVERFINCREASING_FREQUENCY_DISABLEMIN_F32");
    p.activationDelay = d.get("POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32");
    p.releaseDelay = d.get("POVERFREDUCTION_TIME_RESETDELAY_OVER_F32");
    p.returnRate = d.get("POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32");
    return p;
}

bool isAsNzs(const DeviceParameters& d) {
    return d.get("DEVICE_VALUE_GRIDCODE_STANDARD_U16") == 1.0;
}

// The state of a response carried from step to step: the limit only ever moves in the
// supporting direction while it lasts (or follows the characteristic, by mode).
struct ResponseState {
    bool active = false;
    int direction = 0; // 1 over, 2 under
    double limit = 0.0; // [%]
};

std::vector<Expectation> frequencyResponse(const ProcedureExpectation& e,
                                           const DeviceParameters& device,
                                           const RunObservations& run) {
    const double pNom = device.get("DEVICE_POWERACTIVE_NOMINAL_F32");
    const double pM = 100.0 * required(run.mean(e.powerSignal, e.reference), e.powerSignal) / pNom;
    std::vector<Expectation> out;
    ResponseState state;
    double previous = pM; // [%] the expected value of the step before
    for (const ProcedureStep& step : e.steps) {
        const ScenarioValues values = run.valuesAt(step.window.from);
        const DeviceParameters d = parametersAt(device, values);
        const double f = values.grid.frequency;
        Expectation x;
        x.quantity = step.measure == "slope" ? "dP/dt [W/s]" : "P [W]";
        double percent = pM;
        double slope = 0.0;
        if (isAsNzs(d)) {
            const bool storage = values.battery[0] != 0.0; // NaN counts as enabled
            const AsNzsDroopParameters p = asNzsDroopParameters(d, storage);
            const bool beyond = p.enabled && (f > p.overEnable || f < p.underEnable);
            if (beyond) {
                const int direction = f > p.overEnable ? 1 : 2;
                const double c = asNzsDroopValue(p, f, pM);
                const bool fresh = !state.active || state.direction != direction;
                state.limit = fresh ? c
                              : direction == 1 ? std::min(state.limit, c)
                                               : std::max(state.limit, c);
                state.active = true;
                state.direction = direction;
                percent = state.limit;
                // The line has no dynamics of its own to time against: no response time.
                x.basis = format("AS/NZS line from P_M %.1f %% at %.2f Hz, f = %.3f Hz: %.1f %%", pM,
                                 direction == 1 ? p.overEnable : p.underEnable, f, percent);
            } else if (state.active) {
                const bool released =
                    state.direction == 1 ? f <= p.overRelease : f >= p.underRelease;
                if (released) {
                    const double rate = state.limit < pM ? p.returnRate : -p.returnRate;
                    percent = rampMean(state.limit, step.at + p.releaseDelay, rate, pM, step.window);
                    slope = rampSlope(state.limit, step.at + p.releaseDelay, rate, pM, step.window);
                    x.basis = format("released: return to P_M %.1f %% at %.3f %%/s", pM, rate);
                    state.active = false;
                } else {
                    percent = state.limit;
                    x.basis = format("held at %.1f %% until the release frequency", percent);
                }
            } else {
                x.basis = format("no response at %.3f Hz: P_M %.1f %%", f, pM);
            }
        } else {
            const DroopParameters p = droopParameters(d);
            // The synchroniser's frequency estimate lags the grid by its PLL's time constant.
            const double lags[] = {d.get("GRID_VALUE_PLL_TIME_CONSTANT_F32")};
            const bool beyond = p.mode != 0 && (f > p.over.enable || f < p.under.enable);
            if (beyond) {
                const int direction = f > p.over.enable ? 1 : 2;
                const double h = droopValue(p, f, pM);
                const bool fresh = !state.active || state.direction != direction;
                // The limit lags from where the response starts (the power) or from where it
                // stood; the power follows it up to what the arrays give before the step.
                const double lagFrom = fresh ? previous : state.limit;
                if (fresh || p.mode == 2) {
                    state.limit = h;
                } else {
                    state.limit = direction == 1 ? std::min(state.limit, h)
                                                 : std::max(state.limit, h);
                }
                state.active = true;
                state.direction = direction;
                const std::optional<double> bound = pM * pNom / 100.0;
                // An upper limit cuts the power, a lower limit only lifts it.
                percent = direction == 1 ? std::min(state.limit, pM) : std::max(state.limit, pM);
                const Settling settling{lagFrom * pNom / 100.0, fresh ? p.activationDelay : 0.0,
                                        p.timeConstant, state.limit * pNom / 100.0,
                                        direction == 2 ? bound : std::nullopt,
                                        direction == 1 ? bound : std::nullopt};
                x.settling = settling;
                x.responseTime = settlingTime90(settling, percent * pNom / 100.0, lags);
                const DroopSide& side = direction == 1 ? p.over : p.under;
                x.basis = format("droop from %.2f Hz at %.2f %%/Hz, P_M %.1f %%: %.2f %%",
                                 side.enable, side.gradient, pM, state.limit);
                if (percent != state.limit) {
                    x.basis += format("; the power stays at %.1f %%", percent);
                }
            } else if (state.active) {
                if (droopReleased(d, p, state.direction, f)) {
                    if (p.mode == 2) {
                        percent = pM;
                        const Settling settling{previous * pNom / 100.0, p.releaseDelay,
                                                p.timeConstant, std::nullopt, std::nullopt,
                                                std::nullopt};
                        x.responseTime = settlingTime90(settling, pM * pNom / 100.0, lags);
                        x.settling = settling;
                        x.basis = format("released: lag back to P_M %.1f %%", pM);
                        if (step.measure == "slope") {
                            x.notApplicable = "mode 2 returns through its lag, not at a gradient: "
                                              "no release gradient to judge";
                        }
                    } else {
                        const double rate = state.limit < pM ? p.returnRate : -p.returnRate;
                        const double from =
                            state.direction == 1 ? std::min(state.limit, pM) : state.limit;
                        percent = rampMean(from, step.at + p.releaseDelay, rate, pM, step.window);
                        slope = rampSlope(from, step.at + p.releaseDelay, rate, pM, step.window);
                        x.basis = format("released: return to P_M %.1f %% at %.4f %%/s", pM, rate);
                    }
                    state.active = false;
                } else {
                    percent = state.direction == 1 ? std::min(state.limit, pM)
                                                   : std::max(state.limit, pM);
                    x.basis = format("held at %.2f %%: inside the enable band, not released",
                                     percent);
                }
            } else {
                x.basis = p.mode == 0 ? std::string("P(f) off: P_M")
                                      : format("no response at %.3f Hz: P_M %.1f %%", f, pM);
            }
        }
        x.value = step.measure == "slope" ? slope * pNom / 100.0 : percent * pNom / 100.0;
        previous = percent;
        out.push_back(std::move(x));
    }
    return out;
}

// --- P(U) ----------------------------------------------------------------------------------

double highestPhaseVoltage(const ScenarioValues& v) {
    return v.grid.voltage * *std::max_element(v.grid.amplitude.begin(), v.grid.amplitude.end());
}

bool lineToLine(const DeviceParameters& d) {
    const double layout = d.get("GRIDLIMITUAC_MODE_01_U16");
    return (layout == 2.0 || layout == 3.0) && !d.flag("DEVICE_MODE_ISSINGLEPHASE_U16");
}

std::vector<Expectation> voltageResponse(const ProcedureExpectation& e,
                                         const DeviceParameters& device,
                                         const RunObservations& run) {
    const double pNom = device.get("DEVICE_POWERACTIVE_NOMINAL_F32");
    const double pM = 100.0 * required(run.mean(e.powerSignal, e.reference), e.powerSignal) / pNom;
    std::vector<Expectation> out;
    bool wasActive = false;
    double previous = pM;         // [%] the power
    double previousLimit = 100.0; // [%] where the limit's lag stood
    for (const ProcedureStep& step : e.steps) {
        const ScenarioValues values = run.valuesAt(step.window.from);
        const DeviceParameters d = parametersAt(device, values);
        const double scale = lineToLine(d) ? sqrt3 : 1.0;
        // The highest phase voltage at the PCC over the window, where the trace has it: the
        // grid impedance carries the device's own current, reactive power included.
        const double u = run.highestPccVoltage(step.window).value_or(highestPhaseVoltage(values)) *
                         scale;
        const double enable = d.get("POVERUREDUCTION_VOLTAGE_ENABLE_OVER_F32") * scale;
        const double delay = d.get("POVERUREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32");
        Expectation x;
        x.quantity = "P [W]";
        double limit = 100.0;
        double tau = 0.0;
        if (isAsNzs(d)) {
            AsNzsVoltWattParameters p;
            p.enabled = d.get("POVERUREDUCTION_MODE_U16") != 0.0;
            p.highBand = enable;
            p.overStopVoltage = d.get("POVERUREDUCTION_VOLTAGE_STOP_F32");
            p.overStopPower = d.get("POVERUREDUCTION_PERCENT_STOP_POWER_F32");
            limit = asNzsVoltWattUpper(p, u);
            x.basis = format("AS/NZS volt-watt: 100 %% at %.1f V to %.0f %% at %.1f V; U = %.1f V",
                             p.highBand, p.overStopPower, p.overStopVoltage, u);
        } else {
            VoltWattParameters p;
            p.enabled = d.get("POVERUREDUCTION_MODE_U16") != 0.0;
            p.gridSupport = d.flag("POVERUREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16");
            p.referenceMode = static_cast<int>(d.get("POVERUREDUCTION_MODE_POWERREFERENCE_U16"));
            p.enable = enable;
            p.gradient = d.get("POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32");
            limit = voltWattLimit(p, u, pM);
            tau = d.get("POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32");
            x.basis = p.enabled ? format("volt-watt from %.2f V at %.3f %%/V; U = %.2f V: limit "
                                         "%.2f %%",
                                         enable, p.gradient, u, limit)
                                : std::string("P(U) off");
        }
        const bool relativeToNominal =
            !isAsNzs(d) && d.get("POVERUREDUCTION_MODE_POWERREFERENCE_U16") == 1.0;
        // The power follows the limit up to what the arrays give, and a device without storage
        // cannot take power from the grid, whatever the limit asks.
        const double floor = run.canImport() ? -100.0 : 0.0;
        const double percent = std::max(std::min(pM, limit), floor);
        const bool active = limit < 100.0;
        // The limit's lag starts from the power where the response starts, else from where the
        // limit stood (which may lie above the power the arrays give).
        const double lagFrom = wasActive ? previousLimit : std::min(previousLimit, previous);
        // Released, the limit lags back to P_M, or to 100 % with the reference at P_nom.
        const double lagTarget = active ? limit : relativeToNominal ? 100.0 : pM;
        if ((active || wasActive) && tau > 0.0) {
            const double stepDelay = active && !wasActive ? delay : 0.0;
            Settling settling{lagFrom * pNom / 100.0, stepDelay, tau, lagTarget * pNom / 100.0,
                              floor * pNom / 100.0, pM * pNom / 100.0};
            // Timed only against a configured time constant (the AS/NZS line has none).
            const double lags[] = {voltageFilterTimeConstant};
            x.responseTime = settlingTime90(settling, percent * pNom / 100.0, lags);
            x.settling = settling;
            if (!active) {
                x.basis += format("; released: the limit lags to %.1f %% (%.2f s), P stops at P_M "
                                  "%.1f %%",
                                  lagTarget, tau, pM);
            }
        }
        wasActive = active;
        previousLimit = lagTarget;
        previous = percent;
        x.value = percent * pNom / 100.0;
        out.push_back(std::move(x));
    }
    return out;
}

// --- Reactive power ------------------------------------------------------------------------

CurvePoints curve(const DeviceParameters& d, const std::string& x, const std::string& y) {
    CurvePoints c;
    for (std::size_t i = 0; i < 4; ++i) {
        const std::string n = "_0" + std::to_string(i + 1) + "_F32";
        c.x[i] = d.get(x + n);
        c.y[i] = d.get(y + n);
    }
    return c;
}

struct ReactiveDemand {
    double q = 0.0;     // [var]
    double tau = 0.0;   // [s]
    double delay = 0.0; // [s] before the demand moves
    bool onCurve = false; // Q(U): the input lies outside the middle segment
    std::string basis;
};

struct LockState {
    bool cosPhiOverP = false;
    bool qOverU = false;
    bool qOverP = false;
    bool qOverUOnCurve = false; // the Q(U) input was outside the dead band
    std::size_t sample = 0; // the trace sample the Q(U) lock has been followed to
};

// Q(U) locks in and out on the active power: its state depends on every power the run passed
// through (a start that draws power for the DC link counts, by magnitude), so it is followed
// sample by sample up to `until`.
void followVoltVarLock(const DeviceParameters& d, const TraceTable& trace, const std::string& power,
                       double sMax, double until, LockState& lock) {
    const std::vector<double>* p = trace.column(power);
    if (p == nullptr) {
        return;
    }
    const double lockIn = d.get("QOVERU_POWERREL_ACTIVE_LOCKIN_F32");
    const double lockOut = d.get("QOVERU_POWERREL_ACTIVE_LOCKOUT_F32");
    for (; lock.sample < p->size() && trace.time()[lock.sample] < until; ++lock.sample) {
        const double percent = std::fabs((*p)[lock.sample] / sMax * 100.0);
        lock.qOverU = curveLocked(true, percent, lockIn, lockOut, lock.qOverU);
    }
}

ReactiveDemand reactiveDemand(const DeviceParameters& d, int mode, double p, double uPercent,
                              double sMax, LockState& lock) {
    const double pPercent = std::fabs(p / sMax * 100.0);
    ReactiveDemand r;
    switch (mode) {
    case 0:
        r.basis = "mode 0: no reactive power";
        break;
    case 1: {
        const CosPhi c{std::fabs(d.get("COSPHICONST_COSPHI_SETPOINT_F32")),
                       d.flag("COSPHICONST_MODE_INDUCTIVE_U16")};
        r.q = reactiveForCosPhi(p, c);
        r.tau = d.get("COSPHICONST_TIME_TIMECONST_F32");
        r.basis = std::string("constant cos phi ") + format("%.3f", c.value) +
                  (c.inductive ? " inductive" : " capacitive") + format(" at P = %.0f W", p);
        break;
    }
    case 2:
        r.q = d.get("QRELCONST_POWERREACTIVEREL_REACTIVE_SETPOINT_F32") * 0.01 * sMax;
        r.tau = d.get("QRELCONST_TIME_TIMECONST_F32");
        r.basis = format("constant Q %.2f %% of S_max %.0f VA",
                         d.get("QRELCONST_POWERREACTIVEREL_REACTIVE_SETPOINT_F32"), sMax);
        break;
    case 3:
        r.q = d.get("QABSCONST_POWERREACTIVE_SETPOINT_F32");
        r.tau = d.get("QABSCONST_TIME_TIMECONST_F32");
        r.basis = format("constant Q %.0f var", r.q);
        break;
    case 4: {
        CurvePoints c = curve(d, "COSPHIOVERP_POWERREL_ACTIVE_X", "COSPHIOVERP_COSPHI_Y");
        for (std::size_t i = 0; i < 4; ++i) {
            const bool inductive = d.flag("COSPHIOVERP_MODE_INDUCTIVE_Y_0" + std::to_string(i + 1) +
                                          "_U16");
            c.y[i] = encodeCosPhi(c.y[i], inductive);
        }
        lock.cosPhiOverP = curveLocked(true, uPercent, d.get("COSPHIOVERP_VOLTAGEREL_LOCKIN_F32"),
                                       d.get("COSPHIOVERP_VOLTAGEREL_LOCKOUT_F32"),
                                       lock.cosPhiOverP);
        const bool powerLockedOut =
            pPercent < d.get("COSPHIOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32");
        const bool active = lock.cosPhiOverP && !powerLockedOut;
        const CosPhi cosPhi = decodeCosPhi(active ? curveValue(c, pPercent) : 1.0);
        r.q = reactiveForCosPhi(p, cosPhi);
        r.tau = d.get("COSPHIOVERP_TIME_TIMECONSTANT_F32");
        r.basis = active ? std::string("cos phi(P) at ") + format("%.1f %% of S_max: ", pPercent) +
                               format("%.3f", cosPhi.value) +
                               (cosPhi.inductive ? " inductive" : " capacitive")
                         : format("cos phi(P) locked out at U = %.1f %%", uPercent);
        break;
    }
    case 5: {
        CurvePoints points = curve(d, "QOVERU_VOLTAGEREL_X", "QOVERU_POWERREACTIVEREL_REACTIVE_Y");
        points.offsetFactor = d.get("QOVERU_FACTOR_REACTIVE_OFFSET_F32");
        const CurvePoints c = shiftedCurve(points);
        r.onCurve = uPercent <= c.x[1] || uPercent >= c.x[2];
        lock.qOverU = curveLocked(true, pPercent, d.get("QOVERU_POWERREL_ACTIVE_LOCKIN_F32"),
                                  d.get("QOVERU_POWERREL_ACTIVE_LOCKOUT_F32"), lock.qOverU);
        const double inactive = curveValue(c, (c.x[1] + c.x[2]) / 2.0);
        const double y = lock.qOverU ? curveValue(c, uPercent) : inactive;
        r.q = y * 0.01 * sMax;
        r.tau = d.get("QOVERU_TIME_TIMECONSTANT_F32");
        // Leaving the dead band, the output holds its last value for the activation delay.
        r.delay = r.onCurve && !lock.qOverUOnCurve ? d.get("QOVERU_TIME_ACTIVATIONDEALY_F32") : 0.0;
        lock.qOverUOnCurve = r.onCurve;
        r.basis = lock.qOverU ? format("Q(U) at U = %.2f %% of U_nom: %.2f %% of S_max", uPercent, y)
                              : format("Q(U) locked out at P = %.1f %% of S_max", pPercent);
        break;
    }
    case 6: {
        const CurvePoints c =
            curve(d, "QOVERP_POWERREL_ACTIVE_X", "QOVERP_POWERREACTIVEREL_REACTIVE_Y");
        lock.qOverP = curveLocked(true, uPercent, d.get("QOVERP_VOLTAGEREL_LOCKIN_01_F32"),
                                  d.get("QOVERP_VOLTAGEREL_LOCKOUT_01_F32"), lock.qOverP);
        const bool active =
            lock.qOverP && pPercent >= d.get("QOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32");
        const double y = active ? curveValue(c, pPercent) : 0.0;
        r.q = y * 0.01 * sMax;
        r.tau = d.get("QOVERP_TIME_TIMECONSTANT_F32");
        r.basis = format("Q(P) at P = %.1f %% of S_max: %.2f %% of S_max", pPercent, y);
        break;
    }
    default:
        throw std::runtime_error("reactive power mode " + std::to_string(mode) +
                                 " has no expected-value function");
    }
    return r;
}

std::vector<Expectation> reactiveResponse(const ProcedureExpectation& e,
                                          const DeviceParameters& device,
                                          const RunObservations& run) {
    std::vector<Expectation> out;
    LockState lock;
    double previousQ = 0.0;
    double previousDemand = 0.0;
    for (const ProcedureStep& step : e.steps) {
        const ScenarioValues values = run.valuesAt(step.window.from);
        const DeviceParameters d = parametersAt(device, values);
        const double sMax = 1.01 * d.get("DEVICE_POWERAPPARENT_NOMINAL_F32");
        const double uNom = d.get("GRID_VOLTAGE_NOMINAL_F32");
        const double amplitude =
            (values.grid.amplitude[0] + values.grid.amplitude[1] + values.grid.amplitude[2]) / 3.0;
        const double uPercent = 100.0 * values.grid.voltage * amplitude / uNom;
        const double p = required(run.mean(e.powerSignal, step.window), e.powerSignal);
        const int mode = static_cast<int>(d.get("REACTIVEPOWER_MODE_U16"));
        if (mode == 5) {
            followVoltVarLock(d, run.trace(), e.powerSignal, sMax, step.window.from, lock);
        }
        const ReactiveDemand demand = reactiveDemand(d, mode, p, uPercent, sMax, lock);

        // The hardware cos phi bound cuts the demand before the manager's filter; Q_max and the
        // apparent power cut the filter's output.
        const double hardwareCosPhi = d.get("REACTIVEPOWER_COSPHI_HARDWARE_MIN_F32");
        ReactiveLimits hardware;
        hardware.sMax = 1e30;
        hardware.qMax = 1e30;
        hardware.hardwareCosPhi = hardwareCosPhi;
        const double filtered = limitReactive(hardware, p, demand.q).q;
        ReactiveLimits limits;
        limits.sMax = sMax;
        const double cosMin = d.get("REACTIVEPOWER_COSPHI_MIN_F32");
        limits.qMax = sMax * std::sqrt(std::max(0.0, 1.0 - cosMin * cosMin));
        limits.hardwareCosPhi = 0.0;
        limits.priority = d.flag("REACTIVEPOWER_MODE_POWERPRIORITY_U16") ? 0 : mode == 1 ? 2 : 1;
        const PowerPair limited = limitReactive(limits, p, filtered);
        Expectation x;
        x.quantity = "Q [var]";
        x.value = limited.q;
        x.basis = demand.basis;
        if (std::fabs(limited.q - demand.q) > 1e-6 * sMax) {
            x.basis += format("; limited from %.0f var (Q_max %.0f var)", demand.q, limits.qMax);
        }
        // The manager filters the demand and clamps the filtered value: the lag runs from the
        // demand before towards this one, the limits cut it.
        if (std::fabs(limited.q - previousQ) > 1e-9) {
            const double tau = std::max(demand.tau, 0.02);
            Settling settling{previousDemand, demand.delay, tau, filtered, std::nullopt,
                              std::nullopt};
            if (limited.q < filtered) {
                settling.highest = limited.q;
            } else if (limited.q > filtered) {
                settling.lowest = limited.q;
            }
            x.responseTime = settlingTime90(settling, limited.q);
            x.settling = settling;
        }
        previousDemand = filtered;
        if (step.onSlope && mode == 5 && !demand.onCurve) {
            x.notApplicable = format("U = %.2f %% of U_nom lies in this device's dead band: the "
                                     "step cannot test the slope",
                                     uPercent);
        }
        previousQ = limited.q;
        out.push_back(std::move(x));
    }
    return out;
}

// --- Ride-through ----------------------------------------------------------------------------

RideThroughParameters rideThroughParameters(const DeviceParameters& d) {
    RideThroughParameters p;
    const double uNom = d.get("GRID_VOLTAGE_NOMINAL_F32");
    const double s = d.get("DEVICE_POWERAPPARENT_NOMINAL_F32");
    const bool single = d.flag("DEVICE_MODE_ISSINGLEPHASE_U16");
    p.currentBase = (single ? s / uNom : s / 3.0 / uNom) * sqrt2;
    if (d.flag("FRT_MODE_U16")) {
        p.reactiveLimitOverexcited = d.get("GVDH_PERCENT_IACREACT_LIMIT_OVEREXCITED_F32") * 0.01;
        p.reactiveLimitUnderexcited = d.get("GVDH_PERCENT_IACREACT_LIMIT_UNDEREXCITED_F32") * 0.01;
        for (std::size_t k = 0; k < 3; ++k) {
            const std::string n = "_0" + std::to_string(k + 1);
            const int mode = static_cast<int>(d.get("FRT_MODE_CURRENTCALCMODE" + n + "_U16"));
            p.levels[k] = {d.get("FRT_VOLTAGEREL_STATICLIMIT" + n + "_F32") * 0.01,
                           mode >= 1 && mode <= 5 ? mode : 0,
                           d.get("FRT_FACTOR_POSSEQ_K" + n + "_F32"),
                           d.get("FRT_FACTOR_NEGSEQ_K" + n + "_F32")};
        }
    } else {
        p.levels = {RideThroughLevel{1.25, 2, 2.0, 2.0}, RideThroughLevel{0.4, 2, 2.0, 2.0},
                    RideThroughLevel{0.0, 2, 2.0, 2.0}};
    }
    return p;
}

// Positive- and negative-sequence magnitudes (pu of U_nom) of the scenario's phase voltages.
std::pair<double, double> sequenceVoltages(const ScenarioValues& v, double uNom) {
    using C = std::complex<double>;
    const C a = std::polar(1.0, 2.0 * pi / 3.0);
    std::array<C, 3> phase;
    for (std::size_t i = 0; i < 3; ++i) {
        const double angle = (v.grid.phase[i] - 120.0 * static_cast<double>(i)) * pi / 180.0;
        phase[i] = std::polar(v.grid.voltage * v.grid.amplitude[i] / uNom, angle);
    }
    const C positive = (phase[0] + a * phase[1] + a * a * phase[2]) / 3.0;
    const C negative = (phase[0] + a * a * phase[1] + a * phase[2]) / 3.0;
    return {std::abs(positive), std::abs(negative)};
}

std::vector<Expectation> rideThroughResponse(const ProcedureExpectation& e,
                                             const DeviceParameters& device,
                                             const RunObservations& run) {
    std::vector<Expectation> out;
    const ScenarioValues before = run.valuesAt(e.reference.from);
    for (const ProcedureStep& step : e.steps) {
        const ScenarioValues values = run.valuesAt(step.window.from);
        const DeviceParameters d = parametersAt(device, values);
        const RideThroughParameters p = rideThroughParameters(d);
        const double uNom = d.get("GRID_VOLTAGE_NOMINAL_F32");
        Expectation x;
        const std::string quantity = step.quantity.empty() ? "reactive_current" : step.quantity;
        if (quantity == "connected") {
            x.quantity = "synchronised";
            x.value = 1.0;
            x.basis = "stays synchronised through the fault";
            out.push_back(std::move(x));
            continue;
        }
        if (quantity == "recovery") {
            x.quantity = "P [W]";
            x.value = required(run.mean(e.powerSignal, e.reference), e.powerSignal);
            x.basis = "back to the power before the fault";
            out.push_back(std::move(x));
            continue;
        }
        if (quantity != "reactive_current" && quantity != "active_current") {
            throw std::runtime_error("ride_through has no quantity '" + quantity +
                                     "'; expected reactive_current, active_current, connected "
                                     "or recovery");
        }
        const double activeBefore =
            required(run.mean(activeCurrentSignal, e.reference), activeCurrentSignal);
        const double reactiveBefore =
            required(run.mean(reactiveCurrentSignal, e.reference), reactiveCurrentSignal);
        // The device sees the voltages at its terminals, which its own current through the grid
        // impedance lifts in a dip: the PCC's positive sequence where the trace has it.
        const auto [sourceBefore, negativeBefore] = sequenceVoltages(before, uNom);
        const auto [source, negative] = sequenceVoltages(values, uNom);
        const double positiveBefore =
            run.mean(pccPositiveSequence, e.reference).value_or(sourceBefore * uNom) / uNom;
        const double positive = run.mean(pccPositiveSequence, step.window).value_or(source * uNom) / uNom;
        double lowest = 10.0;
        double highest = 0.0;
        for (double a : values.grid.amplitude) {
            lowest = std::min(lowest, values.grid.voltage * a / uNom);
            highest = std::max(highest, values.grid.voltage * a / uNom);
        }
        const int level = rideThroughLevel(p, lowest, highest);
        // The pre-fault voltage is the positive sequence through a 25 s low-pass that starts at
        // the voltage base when the block starts.
        const double preFault =
            1.0 + (positiveBefore - 1.0) * (1.0 - std::exp(-step.at / preFaultVoltageTimeConstant));
        // Without a fault level the set-points keep their powers: the currents scale with the
        // drop of the positive-sequence voltage.
        const double scale = positive > 0.0 ? positiveBefore / positive : 1.0;
        RideThroughCurrents currents{activeBefore * scale, reactiveBefore * scale, 0.0};
        if (level > 0) {
            currents = rideThroughCurrents(p, level, preFault - positive, negative,
                                           activeBefore, reactiveBefore, activeBefore * scale);
        }
        // The bridge's apparent current limit bounds whatever the set-points ask; the reactive
        // current keeps its share first.
        const double iMax = d.get("ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32");
        if (std::hypot(currents.active, currents.reactive) > iMax) {
            currents.reactive = std::clamp(currents.reactive, -iMax, iMax);
            const double room = std::sqrt(std::max(0.0, iMax * iMax - currents.reactive * currents.reactive));
            currents.active = std::clamp(currents.active, -room, room);
        }
        const bool reactive = quantity == "reactive_current";
        x.quantity = reactive ? "i_q+ [A]" : "i_d+ [A]";
        x.value = reactive ? currents.reactive : currents.active;
        x.basis = level == 0
                      ? std::string("no level triggered: the powers as before")
                      : format("level %.0f, mode %.0f, K %.2f, dU %.3f pu", level,
                               p.levels[static_cast<std::size_t>(level - 1)].mode,
                               p.levels[static_cast<std::size_t>(level - 1)].kPositive,
                               preFault - positive);
        out.push_back(std::move(x));
    }
    return out;
}

// --- Start-up ramp and power reduction --------------------------------------------------------

std::vector<Expectation> rampResponse(const ProcedureExpectation& e, const DeviceParameters& device,
                                      const RunObservations& run) {
    std::vector<Expectation> out;
    for (const ProcedureStep& step : e.steps) {
        const ScenarioValues values = run.valuesAt(step.window.from);
        const DeviceParameters d = parametersAt(device, values);
        const double pNom = d.get("DEVICE_POWERACTIVE_NOMINAL_F32");
        Expectation x;
        const std::string quantity = step.quantity.empty() ? "startup" : step.quantity;
        if (quantity == "startup") {
            double rate = d.flag("STARTUPRAMP_MODE_U16")
                              ? d.get("STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32")
                              : 10.0;
            x.basis = format("start-up ramp %.4f %%/s of P_nom", rate);
            // The irradiation ramp bounds any rise of the active current, the start included.
            const double irradiation = d.get("IRRRAMP_PERCENTperSecond_UP_F32");
            if (d.flag("IRRRAMP_MODE_UP_U16") && irradiation > 0.0 && irradiation < rate) {
                rate = irradiation;
                x.basis += format("; the irradiation ramp's %.4f %%/s binds", rate);
            }
            x.quantity = "dP/dt [W/s]";
            x.value = rate * pNom / 100.0;
        } else if (quantity == "reduction") {
            const double target = d.get("POWERREDUCTION_PERCENT_F32");
            double rate = d.get("POWERREDUCTION_PERCENTperSecond_F32");
            if (rate <= 0.0 || rate > 200000.0) {
                rate = 200000.0;
            }
            const double before =
                100.0 * required(run.mean(e.powerSignal, e.reference), e.powerSignal) / pNom;
            if (target >= before) {
                throw std::runtime_error(format("the reduction to %.1f %% does not bind below the "
                                                "power before, %.1f %%: nothing to judge",
                                                target, before));
            }
            const bool down = target < before;
            const char* mode = down ? "WGRA_MODE_DOWN_U16" : "WGRA_MODE_UP_U16";
            const char* gradient =
                down ? "WGRA_PERCENTperSecond_DOWN_F32" : "WGRA_PERCENTperSecond_UP_F32";
            if (d.flag(mode) && d.get(gradient) > 0.0 && d.get(gradient) <= 200000.0) {
                rate = std::min(rate, d.get(gradient));
            }
            if (step.measure == "slope") {
                x.quantity = "dP/dt [W/s]";
                x.value = (down ? -rate : rate) * pNom / 100.0;
                x.basis = format("power reduction to %.1f %% at %.4f %%/s", target, rate);
            } else {
                x.quantity = "P [W]";
                const double final = std::min(target, before);
                x.value = rampMean(before, step.at, down ? -rate : rate, final, step.window) *
                          pNom / 100.0;
                x.basis = format("power reduction to %.1f %% of P_nom at %.4f %%/s from %.1f %%",
                                 target, rate, before);
            }
        } else {
            throw std::runtime_error("ramp has no quantity '" + quantity +
                                     "'; expected startup or reduction");
        }
        out.push_back(std::move(x));
    }
    return out;
}

} // namespace

double settlingValue(const Settling& s, double final, double elapsed) {
    const double target = s.target.value_or(final);
    const double since = elapsed - s.delay;
    double v = since <= 0.0 || s.timeConstant <= 0.0
                   ? (since <= 0.0 ? s.from : target)
                   : target + (s.from - target) * std::exp(-since / s.timeConstant);
    if (s.lowest) {
        v = std::max(v, *s.lowest);
    }
    if (s.highest) {
        v = std::min(v, *s.highest);
    }
    return v;
}

double settlingTime90(const Settling& s, double final, std::span<const double> measurementLags) {
    const double start = settlingValue(s, final, s.delay);
    const double change = settlingValue(s, final, s.delay + 50.0 * (s.timeConstant + 1.0)) - start;
    if (std::fabs(change) <= 1e-12 * std::max(1.0, std::fabs(start))) {
        return 0.0;
    }
    // The measurement lags see the input's step; the response's own lag and bounds follow.
    std::vector<double> taus(measurementLags.begin(), measurementLags.end());
    double total = s.timeConstant;
    for (double tau : taus) {
        total += std::max(tau, 0.0);
    }
    if (total <= 0.0) {
        return s.delay;
    }
    const double dt = total / 20000.0;
    const double target = s.target.value_or(final);
    std::vector<double> stages(taus.size(), s.from);
    double lag = s.from;
    for (int k = 1; k < 4000000; ++k) {
        double input = target;
        for (std::size_t i = 0; i < taus.size(); ++i) {
            stages[i] += taus[i] > 0.0 ? (input - stages[i]) * (1.0 - std::exp(-dt / taus[i]))
                                       : input - stages[i];
            input = stages[i];
        }
        lag += s.timeConstant > 0.0 ? (input - lag) * (1.0 - std::exp(-dt / s.timeConstant))
                                    : input - lag;
        double out = lag;
        out = s.lowest ? std::max(out, *s.lowest) : out;
        out = s.highest ? std::min(out, *s.highest) : out;
        if ((out - start) / change >= 0.9) {
            return s.delay + k * dt;
        }
    }
    return s.delay + 2.302585093 * total;
}

ScenarioValues RunObservations::valuesAt(double t) const {
    ScenarioValues values = scenario_.initial;
    EventSchedule schedule(scenario_.events);
    const auto last = static_cast<std::size_t>(std::ceil(t / baseStep - 1e-6));
    // Only the steps where something happens matter, but ramps move every step.
    for (std::size_t k = 0; k <= last; ++k) {
        schedule.apply(k, values);
    }
    values.grid.voltage *= 1.0 + inputShift_;
    values.grid.frequency *= 1.0 + frequencyShift_;
    return values;
}

std::optional<double> RunObservations::highestPccVoltage(TimeWindow window) const {
    std::optional<double> highest;
    for (const char* phase : {"u_rms_a", "u_rms_b", "u_rms_c"}) {
        if (const std::optional<double> u = trace_.mean(phase, window.from, window.to)) {
            highest = std::max(highest.value_or(0.0), *u * (1.0 + inputShift_));
        }
    }
    return highest;
}

bool RunObservations::canImport() const {
    return scenario_.dcModel != DcModel::Physical || scenario_.dcPlant.storage.has_value();
}

ToleranceBases toleranceBases(const DeviceParameters& parameters) {
    ToleranceBases bases;
    bases.pNom = parameters.find("DEVICE_POWERACTIVE_NOMINAL_F32").value_or(0.0);
    bases.sNom = parameters.find("DEVICE_POWERAPPARENT_NOMINAL_F32").value_or(0.0);
    const double uNom = parameters.find("GRID_VOLTAGE_NOMINAL_F32").value_or(0.0);
    bases.iBase = uNom > 0.0 ? bases.sNom / 3.0 / uNom * sqrt2 : 0.0;
    return bases;
}

std::vector<Expectation> expectedValues(const ProcedureExpectation& expect,
                                        const DeviceParameters& parameters,
                                        const RunObservations& run) {
    try {
        if (expect.function == "p_of_f") {
            return frequencyResponse(expect, parameters, run);
        }
        if (expect.function == "p_of_u") {
            return voltageResponse(expect, parameters, run);
        }
        if (expect.function == "reactive") {
            return reactiveResponse(expect, parameters, run);
        }
        if (expect.function == "ride_through") {
            return rideThroughResponse(expect, parameters, run);
        }
        if (expect.function == "ramp") {
            return rampResponse(expect, parameters, run);
        }
        throw std::runtime_error("no expected-value function '" + expect.function + "'");
    } catch (const std::exception& failure) {
        std::vector<Expectation> failed(expect.steps.size());
        for (Expectation& x : failed) {
            x.error = failure.what();
        }
        return failed;
    }
}
