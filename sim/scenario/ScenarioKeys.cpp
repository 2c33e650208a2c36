#include "sim/scenario/ScenarioKeys.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace {

using T = KeyType;

constexpr double maxDuration = 86400.0; // [s] of a run, an event's ramp, a fault
constexpr double int32Min = std::numeric_limits<std::int32_t>::min();
constexpr double int32Max = std::numeric_limits<std::int32_t>::max();

// --- Where the values go ---------------------------------------------------------------------

template <auto Member> std::span<double> gridValue(ScenarioValues& v, std::size_t) {
    return std::span<double>(&(v.grid.*Member), 1);
}

template <double PvConditions::*Member>
std::span<double> pvCondition(ScenarioValues& v, std::size_t input) {
    return std::span<double>(&(v.dc.pv[input].*Member), 1);
}

std::span<double> batteryInput(ScenarioValues& v, std::size_t index) {
    return std::span<double>(&v.battery[index], 1);
}

std::span<double> settingsElement(ScenarioValues& v, std::size_t index) {
    return std::span<double>(&v.settings[index], 1);
}

template <double PvModuleData::*Member> void moduleValue(Scenario& s, std::size_t input, double x) {
    s.dcPlant.pv[input]->module.*Member = x;
}

template <auto Member> void arrayValue(Scenario& s, std::size_t input, double x) {
    using Value = std::remove_reference_t<decltype(s.dcPlant.pv[input].value().*Member)>;
    s.dcPlant.pv[input].value().*Member = static_cast<Value>(x);
}

template <double BatteryConfig::*Member> void storageValue(Scenario& s, std::size_t, double x) {
    s.dcPlant.storage.value().*Member = x;
}

template <double ConverterConfig::*Member> void converterValue(Scenario& s, std::size_t, double x) {
    s.dcPlant.converter.*Member = x;
}

// --- The ranges ------------------------------------------------------------------------------

constexpr KeyRange seconds(double max, bool positive = false) {
    return KeyRange{0.0, max, positive, false, "s"};
}
constexpr KeyRange fraction{0.0, 1.0};
constexpr KeyRange degrees{-1e6, 1e6, false, false, "deg"};
constexpr KeyRange irradiance{0.0, 2000.0, false, false, "W/m²"};
constexpr KeyRange gridOhm{0.0, 1e3, false, false, "Ohm"};
// The plant's physical ranges: what parts of an inverter of this class can be. A value beyond
// them does not fail the arithmetic, it makes results that no hardware shows (a link of 10^150 V
// from a link capacitor of 10^-300 F).
constexpr KeyRange linkHalfVoltage{0.0, 1000.0, false, false, "V"};
constexpr KeyRange stringVoltage{0.0, maxDcInputVoltage, false, false, "V"};
constexpr KeyRange moduleAmps{0.0, 100.0, true, false, "A"};
constexpr KeyRange moduleVolts{0.0, maxDcInputVoltage, true, false, "V"};
constexpr KeyRange storageOhm{0.0, 100.0, false, false, "Ohm"};
constexpr KeyRange anyOrNan{-unboundedNumber, unboundedNumber, false, true};
constexpr KeyRange integers(double min, double max) {
    return KeyRange{min, max};
}

constexpr std::string_view formats[] = {"csv", "hdf5"};
constexpr std::string_view sequences[] = {"positive", "reverse"};
constexpr std::string_view dcModels[] = {"fixed", "physical"};
constexpr std::string_view faultKinds[] = {"nan",    "inf",  "-inf", "stuck",
                                           "offset", "gain", "noise"};

const ScenarioSection sections[] = {
    {"block", "block"},
    {"simulation", "simulation"},
    {"settings", "settings", false,
     "`UserSettingsBus` elements by name (`startCommand = 1`), each a number or NaN (not given); "
     "int32 elements take integers. Not given: NaN, or −1 for int32. See the settings bus below",
     false},
    {"battery", "battery", false,
     "input port 7: `batteryEnable`, `batteryPowerLimit`, `scheduledPower`, "
     "`batteryCommandValue1`, `batteryCommandValue2`"},
    {"grid", "grid"},
    {"grid.harmonics", ""},
    {"ac", "ac"},
    {"dc", "dc"},
    {"pv.N", "pv", false,
     "physical: one array per solar input, `[pv.1]` … `[pv.4]` (an input without a table has "
     "none)"},
    {"storage", "storage", false,
     "physical: the battery on the battery input (input port 7 stays `[battery]`)"},
    {"converter", "converter", false, "physical: the five DC/DC converters"},
    {"event", "event", true,
     "a change of values during the run, by dotted keys: any value above except `[block]`, "
     "`[simulation]`, `dc.model`, `dc.capacitance`, `dc.bridge_resistance`, the module and "
     "array data of `[pv.N]`, `[storage]` and `[converter]`: `grid.voltage = 115`, "
     "`grid.phase = [30, 30, 30]`, `settings.startCommand = 0`, `pv.1.irradiance = 200`; "
     "`grid.sequence`, `grid.harmonics` and int32 settings cannot ramp; with the physical DC "
     "side `dc.link` is the link's own after the start"},
    {"fault", "fault", true, "a sensor fault on one measured input, between plant and block"},
    {"plot", "plot", true, "one figure instead of the default four"},
    {"plot.panel", "", true, "one panel of the figure above"},
    {"metric", "metric", true,
     "a response time: from `after` until `signal` first enters `band` and then stays in it to "
     "the end"},
};

std::vector<ScenarioKey> buildKeys() {
    std::vector<ScenarioKey> keys{
        // [block]
        {.section = "block",
         .name = "variant",
         .type = T::Integer,
         .range = integers(0, 255),
         .defaultText = "required",
         .meaning = "block parameter 1: the device variant",
         .set = [](Scenario& s, std::size_t,
                   double x) { s.variant = static_cast<std::uint8_t>(x); },
         .required = true},
        {.section = "block",
         .name = "grid_set",
         .type = T::Integer,
         .range = integers(0, 255),
         .defaultText = "required",
         .meaning = "block parameter 2: the grid-code parameter set",
         .set = [](Scenario& s, std::size_t,
                   double x) { s.gridSet = static_cast<std::uint8_t>(x); },
         .required = true},
        {.section = "block",
         .name = "config",
         .type = T::Text,
         .expected = "the configuration text (a string)",
         .defaultText = "`\"\"`",
         .meaning = "the configuration text (block parameter 3), checked as the block reads it; "
                    "a NUL (`\\u0000`) in it is an error"},
        // [simulation]
        {.section = "simulation",
         .name = "duration",
         .type = T::Number,
         .range = seconds(maxDuration, true),
         .defaultText = "required",
         .meaning = "simulated time",
         .required = true},
        {.section = "simulation",
         .name = "trace_interval",
         .type = T::Number,
         .range = KeyRange{baseStep, maxDuration, false, false, "s"},
         .defaultText = "0.001",
         .meaning = "time between trace rows, a multiple of the 100 µs base step"},
        {.section = "simulation",
         .name = "trace",
         .type = T::Names,
         .defaultText = "a useful set and every probe",
         .meaning = "the traced signals: see `veltrax signals`, plus the block's probes; a name "
                    "may carry its unit as the trace's header writes it (`\"u_a[V]\"`)"},
        {.section = "simulation",
         .name = "trace_format",
         .type = T::Choice,
         .choices = formats,
         .defaultText = "`\"csv\"`",
         .meaning = "the trace's file: `trace.csv` or `trace.h5`"},
        {.section = "simulation",
         .name = "summary_window",
         .type = T::Number,
         .range = seconds(unboundedNumber, true),
         .defaultText = "half the duration",
         .meaning = "time at the end of the run over which `summary.json` takes means and the "
                    "MPPT efficiency",
         .withinRun = true},
        {.section = "simulation",
         .name = "name",
         .type = T::Text,
         .expected = "a folder name of letters, digits, '-', '_' and '.'",
         .defaultText = "the file's stem",
         .meaning = "name of the output folder"},
        {.section = "simulation",
         .name = "trace_add",
         .type = T::Names,
         .defaultText = "none",
         .meaning = "signals traced besides the default set (`[\"u_pos_seq\"]`); not with "
                    "`trace`, which replaces the set"},
        {.section = "simulation",
         .name = "max_trace_gb",
         .type = T::Number,
         .range = KeyRange{0.0, 1e6, true, false, "GB"},
         .defaultText = "10",
         .meaning = "the largest trace the run writes: a run whose trace is estimated larger is "
                    "refused before it starts"},
        // [battery]
        {.section = "battery",
         .name = "enable",
         .type = T::Number,
         .range = anyOrNan,
         .defaultText = "0",
         .meaning = "`batteryEnable`: not 0 (NaN included): the battery is commanded",
         .slot = batteryInput,
         .index = 0},
        {.section = "battery",
         .name = "power_limit",
         .type = T::Number,
         .range = anyOrNan,
         .defaultText = "1",
         .meaning = "`batteryPowerLimit`: share of nominal power",
         .slot = batteryInput,
         .index = 1},
        {.section = "battery",
         .name = "scheduled_power",
         .type = T::Number,
         .range = anyOrNan,
         .defaultText = "0",
         .meaning = "`scheduledPower`: W, AC target, positive into the grid",
         .slot = batteryInput,
         .index = 2},
        {.section = "battery",
         .name = "command1",
         .type = T::Number,
         .range = anyOrNan,
         .defaultText = "0",
         .meaning =
             "`batteryCommandValue1`: W, the discharge bound, positive: the most the battery may "
             "discharge",
         .slot = batteryInput,
         .index = 3},
        {.section = "battery",
         .name = "command2",
         .type = T::Number,
         .range = anyOrNan,
         .defaultText = "0",
         .meaning =
             "`batteryCommandValue2`: W, the charge bound, negative: the most it may charge; "
             "bounds of the other sign leave the battery idle",
         .slot = batteryInput,
         .index = 4},
        // [grid]
        {.section = "grid",
         .name = "voltage",
         .type = T::Number,
         .range = KeyRange{0.0, 1e5, false, false, "V RMS"},
         .defaultText = "230",
         .meaning = "phase to neutral",
         .slot = gridValue<&GridParameters::voltage>},
        {.section = "grid",
         .name = "frequency",
         .type = T::Number,
         .range = KeyRange{0.0, 1000.0, true, false, "Hz"},
         .defaultText = "50",
         .meaning = "of the grid source",
         .slot = gridValue<&GridParameters::frequency>},
        {.section = "grid",
         .name = "sequence",
         .type = T::Sequence,
         .choices = sequences,
         .defaultText = "`\"positive\"`",
         .meaning = "phase sequence",
         .rampable = false},
        {.section = "grid",
         .name = "amplitude",
         .type = T::Numbers,
         .range = KeyRange{0.0, 10.0},
         .count = 3,
         .defaultText = "1, 1, 1",
         .meaning = "per-phase factors of the voltage",
         .slot = [](ScenarioValues& v,
                    std::size_t) { return std::span<double>(v.grid.amplitude); }},
        {.section = "grid",
         .name = "phase",
         .type = T::Numbers,
         .range = degrees,
         .count = 3,
         .defaultText = "0, 0, 0",
         .meaning = "per-phase offsets of the angle",
         .slot = [](ScenarioValues& v, std::size_t) { return std::span<double>(v.grid.phase); }},
        {.section = "grid",
         .name = "harmonics",
         .type = T::Harmonics,
         .defaultText = "none",
         .meaning = "voltage harmonics, `[{order = 5, amplitude = 0.03, phase = 0}]`",
         .rampable = false},
        {.section = "grid",
         .name = "r",
         .type = T::Number,
         .range = gridOhm,
         .defaultText = "0 (stiff grid)",
         .meaning = "grid resistance per phase",
         .slot = gridValue<&GridParameters::r>},
        {.section = "grid",
         .name = "l",
         .type = T::Number,
         .range = KeyRange{0.0, 10.0, false, false, "H"},
         .defaultText = "0 (stiff grid)",
         .meaning = "grid inductance per phase",
         .slot = gridValue<&GridParameters::l>},
        // grid.harmonics[N]
        {.section = "grid.harmonics",
         .name = "order",
         .type = T::Integer,
         .range = integers(2, 100),
         .defaultText = "required",
         .meaning = "of the harmonic",
         .required = true},
        {.section = "grid.harmonics",
         .name = "amplitude",
         .type = T::Number,
         .range = fraction,
         .defaultText = "required",
         .meaning = "a fraction of the fundamental",
         .required = true},
        {.section = "grid.harmonics",
         .name = "phase",
         .type = T::Number,
         .range = degrees,
         .defaultText = "0",
         .meaning = "against the fundamental's angle"},
        // [ac]
        {.section = "ac",
         .name = "c",
         .type = T::Number,
         .range = KeyRange{0.0, 1.0, false, false, "F"},
         .defaultText = "the capacitance the block compensates (its `capacity` work vector, "
                        "`veltrax device` shows it: 28.4 µF for variant 1)",
         .meaning = "filter capacitance per phase; 0 takes the capacitor out of the plant (the "
                    "run warns: the block still compensates its own)",
         .slot = [](ScenarioValues& v, std::size_t) { return std::span<double>(&v.ac.c, 1); }},
        // A time constant below the base step is not resolved by the plant's step: the bridge
        // current would settle sooner than with 0.
        {.section = "ac",
         .name = "lag",
         .type = T::Number,
         .range = KeyRange{baseStep, 10.0, false, false, "s", true},
         .defaultText = "0",
         .meaning = "time constant of the bridge current (0: reaches the reference at the next "
                    "step); at least the 100 µs base step",
         .slot = [](ScenarioValues& v, std::size_t) { return std::span<double>(&v.ac.lag, 1); }},
        // [dc]
        {.section = "dc",
         .name = "link",
         .type = T::Numbers,
         .range = linkHalfVoltage,
         .count = 2,
         .defaultText = "392.5, 392.5",
         .meaning = "the two DC-link half voltages: fixed, or the physical link's start",
         .slot = [](ScenarioValues& v, std::size_t) { return std::span<double>(v.dc.link); }},
        {.section = "dc",
         .name = "string_voltage",
         .type = T::Numbers,
         .range = stringVoltage,
         .count = 5,
         .defaultText = "0",
         .meaning = "fixed DC side only: the string voltages of PV 1–4 and the battery",
         .slot = [](ScenarioValues& v,
                    std::size_t) { return std::span<double>(v.dc.stringVoltage); }},
        {.section = "dc",
         .name = "string_current",
         .type = T::Numbers,
         .range = KeyRange{-1000.0, 1000.0, false, false, "A"},
         .count = 5,
         .defaultText = "0",
         .meaning = "fixed DC side only: the string currents of PV 1–4 and the battery",
         .slot = [](ScenarioValues& v,
                    std::size_t) { return std::span<double>(v.dc.stringCurrent); }},
        {.section = "dc",
         .name = "capacitance",
         .type = T::Numbers,
         .range = KeyRange{1e-4, 1.0, false, false, "F"},
         .count = 2,
         .defaultText = "twice the variant's `POWERMANAGER_CAPACITY_LINK_F32` where its sets "
                        "carry it (two equal halves in series are the link the firmware "
                        "balances), else 1 mF",
         .meaning = "physical: capacitance per link half",
         .slot = [](ScenarioValues& v, std::size_t) { return std::span<double>(v.dc.capacitance); },
         .rampable = false,
         .changeable = false},
        {.section = "dc",
         .name = "bridge_resistance",
         .type = T::Number,
         .range = gridOhm,
         .defaultText = "0 (lossless)",
         .meaning = "physical: loss resistance per phase of the bridge, its loss drawn from the "
                    "link",
         .slot = [](ScenarioValues& v,
                    std::size_t) { return std::span<double>(&v.dc.bridgeResistance, 1); },
         .rampable = false,
         .changeable = false},
        {.section = "dc",
         .name = "model",
         .type = T::Choice,
         .choices = dcModels,
         .defaultText = "`\"fixed\"`",
         .meaning = "`\"fixed\"`: the DC side is the values of `[dc]`; `\"physical\"`: PV "
                    "arrays, battery, DC/DC converters and the split DC link"},
        // [pv.N]: what the array sees, then its data
        {.section = "pv.N",
         .name = "irradiance",
         .type = T::Number,
         .range = irradiance,
         .defaultText = "1000",
         .meaning = "on the array",
         .slot = pvCondition<&PvConditions::irradiance>},
        {.section = "pv.N",
         .name = "temperature",
         .type = T::Number,
         .range = KeyRange{-50.0, 120.0, false, false, "°C"},
         .defaultText = "25",
         .meaning = "cell temperature",
         .slot = pvCondition<&PvConditions::temperature>},
        {.section = "pv.N",
         .name = "shading",
         .type = T::Number,
         .range = fraction,
         .defaultText = "0",
         .meaning = "fraction of the series modules that are shaded, taken as it is: one that "
                    "is not a whole number of modules (0.33 of 20: 6.6) shades a part of a "
                    "module as if its cells were spread evenly",
         .slot = pvCondition<&PvConditions::shading>},
        {.section = "pv.N",
         .name = "shaded_irradiance",
         .type = T::Number,
         .range = irradiance,
         .defaultText = "200",
         .meaning = "on the shaded modules",
         .slot = pvCondition<&PvConditions::shadedIrradiance>},
        {.section = "pv.N",
         .name = "isc",
         .type = T::Number,
         .range = moduleAmps,
         .defaultText = "required",
         .meaning = "the module's short-circuit current at 1000 W/m², 25 °C",
         .set = moduleValue<&PvModuleData::isc>,
         .required = true},
        {.section = "pv.N",
         .name = "voc",
         .type = T::Number,
         .range = moduleVolts,
         .defaultText = "required",
         .meaning = "the module's open-circuit voltage at 1000 W/m², 25 °C",
         .set = moduleValue<&PvModuleData::voc>,
         .required = true},
        {.section = "pv.N",
         .name = "impp",
         .type = T::Number,
         .range = moduleAmps,
         .defaultText = "required",
         .meaning = "the module's current at the maximum power point",
         .set = moduleValue<&PvModuleData::impp>,
         .required = true},
        {.section = "pv.N",
         .name = "vmpp",
         .type = T::Number,
         .range = moduleVolts,
         .defaultText = "required",
         .meaning = "the module's voltage at the maximum power point",
         .set = moduleValue<&PvModuleData::vmpp>,
         .required = true},
        {.section = "pv.N",
         .name = "cells",
         .type = T::Integer,
         .range = integers(1, 1000),
         .defaultText = "required",
         .meaning = "the module's cells in series",
         .set = [](Scenario& s, std::size_t input,
                   double x) { s.dcPlant.pv[input]->module.cells = static_cast<int>(x); },
         .required = true},
        {.section = "pv.N",
         .name = "series",
         .type = T::Integer,
         .range = integers(1, 10000),
         .defaultText = "1",
         .meaning = "modules per string; their open-circuit voltage at the run's coldest "
                    "temperature at most 1500 V (the low-voltage limit for DC)",
         .set = arrayValue<&PvArrayConfig::series>},
        {.section = "pv.N",
         .name = "parallel",
         .type = T::Integer,
         .range = integers(1, 10000),
         .defaultText = "1",
         .meaning = "strings in parallel",
         .set = arrayValue<&PvArrayConfig::parallel>},
        {.section = "pv.N",
         .name = "capacitance",
         .type = T::Number,
         .range = KeyRange{1e-6, 1.0, false, false, "F"},
         .defaultText = "47 µF",
         .meaning = "the input capacitor",
         .set = arrayValue<&PvArrayConfig::capacitance>},
        {.section = "pv.N",
         .name = "alpha_isc",
         .type = T::Number,
         .range = KeyRange{-1.0, 1.0, false, false, "%/K"},
         .defaultText = "0.05",
         .meaning = "temperature coefficient of Isc",
         .set = moduleValue<&PvModuleData::alphaIsc>},
        {.section = "pv.N",
         .name = "beta_voc",
         .type = T::Number,
         .range = KeyRange{-2.0, 1.0, false, false, "%/K"},
         .defaultText = "−0.30",
         .meaning = "temperature coefficient of Voc; it must keep Voc above 0 V at every "
                    "temperature of the run",
         .set = moduleValue<&PvModuleData::betaVoc>},
        {.section = "pv.N",
         .name = "ideality",
         .type = T::Number,
         .range = KeyRange{0.3, 3.0},
         .defaultText = "chosen so that the shunt resistance is 50 Voc/Isc",
         .meaning = "diode ideality factor",
         .set = moduleValue<&PvModuleData::ideality>},
        {.section = "pv.N",
         .name = "bypass_drop",
         .type = T::Number,
         .range = KeyRange{0.0, 10.0, false, false, "V"},
         .defaultText = "0.7",
         .meaning = "forward voltage of a module's bypass diode",
         .set = arrayValue<&PvArrayConfig::bypassDrop>},
        // [storage]
        {.section = "storage",
         .name = "capacity",
         .type = T::Number,
         .range = KeyRange{0.0, 1e6, true, false, "Ah"},
         .defaultText = "required",
         .meaning = "charge the battery holds",
         .set = storageValue<&BatteryConfig::capacity>,
         .required = true},
        {.section = "storage",
         .name = "soc",
         .type = T::Number,
         .range = fraction,
         .defaultText = "0.5",
         .meaning = "initial state of charge",
         .set = storageValue<&BatteryConfig::soc>},
        {.section = "storage",
         .name = "ocv",
         .type = T::Pairs,
         .range = KeyRange{0.0, maxDcInputVoltage, true, false, "V"},
         .firstRange = fraction,
         .defaultText = "required",
         .meaning = "open-circuit voltage as `[[soc, V], ...]`, soc rising, interpolated "
                    "linearly and flat beyond its ends",
         .required = true},
        {.section = "storage",
         .name = "r0",
         .type = T::Number,
         .range = storageOhm,
         .defaultText = "0.05",
         .meaning = "series resistance",
         .set = storageValue<&BatteryConfig::r0>},
        {.section = "storage",
         .name = "r1",
         .type = T::Number,
         .range = storageOhm,
         .defaultText = "0.02",
         .meaning = "resistance of the RC pair",
         .set = storageValue<&BatteryConfig::r1>},
        {.section = "storage",
         .name = "c1",
         .type = T::Number,
         .range = KeyRange{0.0, 1e7, false, false, "F"},
         .defaultText = "1000",
         .meaning = "capacitance of the RC pair",
         .set = storageValue<&BatteryConfig::c1>},
        {.section = "storage",
         .name = "soc_min",
         .type = T::Number,
         .range = fraction,
         .defaultText = "0",
         .meaning = "below it the battery gives no charge",
         .set = storageValue<&BatteryConfig::socMin>},
        {.section = "storage",
         .name = "soc_max",
         .type = T::Number,
         .range = fraction,
         .defaultText = "1",
         .meaning = "above it the battery takes no charge",
         .set = storageValue<&BatteryConfig::socMax>},
        // [converter]
        {.section = "converter",
         .name = "lag",
         .type = T::Number,
         .range = seconds(1.0),
         .defaultText = "0.0005",
         .meaning = "time constant of the converters' input current",
         .set = converterValue<&ConverterConfig::lag>},
        {.section = "converter",
         .name = "efficiency",
         .type = T::Number,
         .range = KeyRange{0.0, 1.0, true},
         .defaultText = "1",
         .meaning = "of the power moved, in either direction",
         .set = converterValue<&ConverterConfig::efficiency>},
        // [[event]]
        {.section = "event",
         .name = "at",
         .type = T::Number,
         .range = seconds(unboundedNumber),
         .defaultText = "required",
         .meaning = "the event's time",
         .withinRun = true,
         .required = true},
        {.section = "event",
         .name = "ramp",
         .type = T::Number,
         .range = seconds(maxDuration, true),
         .defaultText = "none (a step)",
         .meaning = "a linear ramp from the values before to the event's"},
        // [[fault]]
        {.section = "fault",
         .name = "signal",
         .type = T::Text,
         .expected = "a measured input",
         .defaultText = "required",
         .meaning = "the measured input: `u_pv1` … `u_pv4`, `u_bat`, `u_dc1`, `u_dc2`, `u_a`, "
                    "`u_b`, `u_c`, `i_pv1` … `i_pv4`, `i_bat`, `i_a`, `i_b`, `i_c`",
         .required = true},
        {.section = "fault",
         .name = "kind",
         .type = T::Choice,
         .choices = faultKinds,
         .defaultText = "required",
         .meaning = "`\"nan\"`, `\"inf\"`, `\"-inf\"`: the block reads that instead; `\"stuck\"`: "
                    "the reading at `at` held, or `value`; `\"offset\"`: reading + `value`; "
                    "`\"gain\"`: reading × `value`; `\"noise\"`: reading + uniform noise in "
                    "±`value`, the same sequence every run for a `seed`",
         .required = true},
        {.section = "fault",
         .name = "at",
         .type = T::Number,
         .range = seconds(unboundedNumber),
         .defaultText = "required",
         .meaning = "the fault's start",
         .withinRun = true,
         .required = true},
        {.section = "fault",
         .name = "duration",
         .type = T::Number,
         .range = seconds(maxDuration, true),
         .defaultText = "required",
         .meaning = "how long it lasts: at least one step; may run past the end",
         .required = true},
        {.section = "fault",
         .name = "value",
         .type = T::Number,
         .defaultText = "none",
         .meaning = "stuck: the value held; offset: added; gain: the factor; noise: the "
                    "amplitude (at least 0)"},
        {.section = "fault",
         .name = "seed",
         .type = T::Integer,
         .range = integers(0, 9223372036854775807.0),
         .defaultText = "1",
         .meaning = "noise only: the noise sequence"},
        // [[plot]]
        {.section = "plot",
         .name = "file",
         .type = T::Text,
         .expected = "a PNG file name (letters, digits, '-', '_', '.', ending in .png)",
         .defaultText = "`plotN.png`",
         .meaning = "the figure's file"},
        {.section = "plot",
         .name = "title",
         .type = T::Text,
         .expected = "a title (a string)",
         .defaultText = "none",
         .meaning = "the figure's title"},
        {.section = "plot",
         .name = "panel",
         .type = T::Tables,
         .defaultText = "required",
         .meaning = "the figure's panels, `[[plot.panel]]`",
         .required = true},
        {.section = "plot.panel",
         .name = "signals",
         .type = T::Names,
         .defaultText = "required",
         .meaning = "traced signals drawn solid",
         .required = true},
        {.section = "plot.panel",
         .name = "dashed",
         .type = T::Names,
         .defaultText = "none",
         .meaning = "traced signals drawn dashed (references)"},
        {.section = "plot.panel",
         .name = "title",
         .type = T::Text,
         .expected = "a title (a string)",
         .defaultText = "none",
         .meaning = "the panel's title"},
        {.section = "plot.panel",
         .name = "axis",
         .type = T::Text,
         .expected = "the y-axis label (a string)",
         .defaultText = "none",
         .meaning = "the panel's y-axis label"},
        // [[metric]]
        {.section = "metric",
         .name = "signal",
         .type = T::Text,
         .expected = "a signal name",
         .defaultText = "required",
         .meaning = "any traced signal or probe",
         .required = true},
        {.section = "metric",
         .name = "band",
         .type = T::Numbers,
         .count = 2,
         .defaultText = "required",
         .meaning = "`[low, high]`, low <= high",
         .required = true},
        {.section = "metric",
         .name = "after",
         .type = T::Number,
         .range = seconds(unboundedNumber),
         .defaultText = "the last event's time (0 without "
                        "events)",
         .meaning = "where the response time starts",
         .withinRun = true},
    };
    // [settings]: every element of the settings bus by name; int32 elements take integers.
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        const SettingElement& element = userSettingsElements[i];
        const bool isInt = element.type == SettingType::int32;
        keys.push_back({.section = "settings",
                        .name = element.name,
                        .type = isInt ? T::Integer : T::Number,
                        .range = isInt ? integers(int32Min, int32Max) : anyOrNan,
                        .slot = settingsElement,
                        .index = i,
                        .rampable = !isInt});
    }
    return keys;
}

const std::vector<ScenarioKey>& keyTable() {
    static const std::vector<ScenarioKey> keys = buildKeys();
    return keys;
}

std::string joinedChoices(std::span<const std::string_view> choices) {
    std::string text;
    for (std::size_t i = 0; i < choices.size(); ++i) {
        text.append(i == 0 ? "" : i + 1 == choices.size() ? " or " : ", ");
        text.push_back('"');
        text.append(choices[i]);
        text.push_back('"');
    }
    return text;
}

} // namespace

std::string numberText(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.10g", value);
    return text;
}

std::int64_t integerBound(double bound) {
    constexpr double int64End = 9223372036854775808.0; // 2^63, one past the largest int64
    if (bound >= int64End) {
        return std::numeric_limits<std::int64_t>::max();
    }
    if (bound <= -int64End) {
        return std::numeric_limits<std::int64_t>::min();
    }
    return static_cast<std::int64_t>(bound);
}

bool KeyRange::contains(double value) const {
    if (std::isnan(value)) {
        return allowNan;
    }
    if (!std::isfinite(value)) {
        return false;
    }
    if (orZero && value == 0.0) {
        return true;
    }
    return (minExclusive ? value > min : value >= min) && value <= max;
}

std::string KeyRange::text() const {
    std::string bounds;
    if (min == -unboundedNumber && max == unboundedNumber) {
        bounds = "a finite number";
    } else if (max == unboundedNumber) {
        bounds = std::string("a number ") + (minExclusive ? "greater than " : "of at least ") +
                 numberText(min);
    } else if (minExclusive) {
        bounds = "a number greater than " + numberText(min) + " and at most " + numberText(max);
    } else {
        bounds = "a number from " + numberText(min) + " to " + numberText(max);
    }
    if (unit[0] != '\0') {
        bounds += std::string(" [") + unit + "]";
    }
    if (allowNan) {
        bounds += " or nan (not given)";
    }
    return orZero ? "0 or " + bounds : bounds;
}

KeyRange ScenarioKey::rangeFor(double duration) const {
    KeyRange bounded = range;
    if (withinRun) {
        bounded.max = duration;
    }
    return bounded;
}

std::string ScenarioKey::valueText() const {
    switch (type) {
    case KeyType::Number:
        return range.text();
    case KeyType::Integer:
        return "an integer from " + std::to_string(integerBound(range.min)) + " to " +
               std::to_string(integerBound(range.max));
    case KeyType::Numbers:
        return "an array of " + std::to_string(count) + " numbers, each " + range.text();
    case KeyType::Choice:
    case KeyType::Sequence:
        return joinedChoices(choices);
    case KeyType::Harmonics:
        return "an array of tables {order, amplitude, phase}";
    case KeyType::Text:
        return std::string(expected);
    case KeyType::Names:
        return "an array of signal names (strings)";
    case KeyType::Pairs:
        return "an array of pairs, each [" + firstRange.text() + ", " + range.text() + "]";
    case KeyType::Tables:
        return "an array of tables";
    }
    return {};
}

std::span<const ScenarioKey> scenarioKeys() {
    return keyTable();
}

std::span<const ScenarioSection> scenarioSections() {
    return sections;
}

std::vector<std::string_view> rootKeyNames() {
    std::vector<std::string_view> names;
    for (const ScenarioSection& section : sections) {
        if (!section.root.empty()) {
            names.push_back(section.root);
        }
    }
    return names;
}

std::optional<SectionName> tableSectionOf(std::string_view section) {
    for (std::size_t n = 0; n < pvSectionNames.size(); ++n) {
        if (section == pvSectionNames[n]) {
            return SectionName{"pv.N", n};
        }
    }
    if (section == "pv.N") {
        return std::nullopt;
    }
    return SectionName{section, 0};
}

const ScenarioKey* findScenarioKey(std::string_view section, std::string_view name) {
    const std::optional<SectionName> table = tableSectionOf(section);
    if (!table) {
        return nullptr;
    }
    for (const ScenarioKey& key : keyTable()) {
        if (key.section == table->table && key.name == name) {
            return &key;
        }
    }
    return nullptr;
}

std::size_t slotIndexOf(const ScenarioKey& key, std::string_view section) {
    if (key.section == "pv.N") {
        return tableSectionOf(section)->input;
    }
    return key.index;
}

std::vector<std::string_view> keyNamesOf(std::string_view section, bool valuesOnly) {
    std::vector<std::string_view> names;
    const std::optional<SectionName> table = tableSectionOf(section);
    for (const ScenarioKey& key : keyTable()) {
        if (table && key.section == table->table && (!valuesOnly || key.keptForRun())) {
            names.push_back(key.name);
        }
    }
    return names;
}
