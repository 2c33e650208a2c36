// libFuzzer target: the scenario loader. Any text either fails with a located message, or loads
// into a scenario whose every value lies in the documented ranges; its events then play, ramps
// included, without leaving those ranges, and the plant fed with them measures finite values.
// The file's figures make a plot script in which its texts are string literals only.
#include "sim/loop/PlantPorts.h"
#include "sim/outputs/PlotWriter.h"
#include "sim/plant/FixedDcSide.h"
#include "sim/plant/PhysicalDcSide.h"
#include "sim/plant/Plant.h"
#include "sim/scenario/EventSchedule.h"
#include "sim/scenario/ScenarioLoader.h"
#include "sim/scenario/SensorFaults.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <variant>

namespace {

// Printing with 17 significant digits lets the double be reproduced exactly from the log; checks
// that have no number to report leave the default 0. The abort is what makes libFuzzer record the
// input as a crash.
[[noreturn]] void broken(const char* what, double value = 0.0) {
    std::fprintf(stderr, "scenario invariant broken: %s (%.17g)\n", what, value);
    std::abort();
}

void within(const char* what, double value, double min, double max) {
    // The range test is negated on purpose: comparisons with NaN are false, so NaN fails here,
    // whereas "value < min || value > max" would let it through.
    if (!(value >= min && value <= max)) {
        broken(what, value);
    }
}

// NaN stands for "not given": the runner fills in the block's value.
void withinOrNotGiven(const char* what, double value, double min, double max) {
    if (!std::isnan(value)) {
        within(what, value, min, max);
    }
}

void givenOrFinite(const char* what, double value) {
    // NaN passes because isinf is false for it, so just the two infinities are rejected.
    if (std::isinf(value)) {
        broken(what, value);
    }
}

// Runs on the initial values and again after each application of events in play(), so ramped
// values are held to the same limits as loaded ones.
void checkValues(const ScenarioValues& v) {
    within("grid.voltage", v.grid.voltage, 0.0, 1e5);
    // Bounds are inclusive, so the tiny minimum 1e-300 is how a quantity is required to be greater
    // than zero.
    within("grid.frequency", v.grid.frequency, 1e-300, 1000.0);
    for (std::size_t x = 0; x < 3; ++x) {
        within("grid.amplitude", v.grid.amplitude[x], 0.0, 10.0);
        within("grid.phase", v.grid.phase[x], -1e6, 1e6);
    }
    // The count is checked before the loop below uses it as its index bound.
    within("grid.harmonics count", static_cast<double>(v.grid.harmonicCount), 0.0,
           static_cast<double>(maxGridHarmonics));
    for (std::size_t h = 0; h < v.grid.harmonicCount; ++h) {
        within("harmonic order", v.grid.harmonics[h].order, 2.0, 100.0);
        within("harmonic amplitude", v.grid.harmonics[h].amplitude, 0.0, 1.0);
        within("harmonic phase", v.grid.harmonics[h].phase, -1e6, 1e6);
    }
    within("grid.r", v.grid.r, 0.0, 1e3);
    within("grid.l", v.grid.l, 0.0, 10.0);
    withinOrNotGiven("ac.c", v.ac.c, 0.0, 1.0);
    within("ac.lag", v.ac.lag, 0.0, 10.0);
    for (const double link : v.dc.link) {
        within("dc.link", link, 0.0, 1e4);
    }
    for (std::size_t s = 0; s < 5; ++s) {
        within("dc.string_voltage", v.dc.stringVoltage[s], 0.0, 1e4);
        within("dc.string_current", v.dc.stringCurrent[s], -1e4, 1e4);
    }
    for (const double half : v.dc.capacitance) {
        withinOrNotGiven("dc.capacitance", half, 1e-300, 10.0);
    }
    within("dc.bridge_resistance", v.dc.bridgeResistance, 0.0, 1e3);
    for (const PvConditions& pv : v.dc.pv) {
        within("pv.irradiance", pv.irradiance, 0.0, 2000.0);
        within("pv.temperature", pv.temperature, -50.0, 120.0);
        within("pv.shading", pv.shading, 0.0, 1.0);
        within("pv.shaded_irradiance", pv.shadedIrradiance, 0.0, 2000.0);
    }
    // Battery inputs and settings: any number, or NaN for "not given".
    for (const double b : v.battery) {
        givenOrFinite("battery", b);
    }
    for (const double s : v.settings) {
        givenOrFinite("settings", s);
    }
}

void checkScenario(const Scenario& s) {
    within("simulation.duration", s.duration, 1e-300, 86400.0);
    // The extra 1 leaves room for rounding up and for the minimum of one step: with a duration of
    // 1e-300 the quotient is practically 0, so exactly 1 step is accepted.
    within("steps", static_cast<double>(s.steps), 1.0, s.duration / baseStep + 1.0);
    within("simulation.trace_interval", s.traceInterval, baseStep, 86400.0);
    if (s.traceEvery < 1) {
        broken("trace every", static_cast<double>(s.traceEvery));
    }
    if (s.name.empty() || s.name == "." || s.name == ".." ||
        s.name.find_first_of("/\\") != std::string::npos) {
        broken("simulation.name is no folder name");
    }
    checkValues(s.initial);
    for (std::size_t e = 0; e < s.events.size(); ++e) {
        const ScenarioEvent& event = s.events[e];
        within("event.at", event.at, 0.0, s.duration);
        within("event.ramp", event.ramp, 0.0, 86400.0);
        // A ramp of zero length may have zero ramp steps; a positive one needs at least one,
        // however short it is.
        if (event.changes.empty() || (event.ramp > 0.0 && event.rampSteps == 0)) {
            broken("event without changes or ramp steps");
        }
        // Events sharing a step are accepted; just a decrease breaks the order.
        if (e > 0 && event.step < s.events[e - 1].step) {
            broken("events out of order");
        }
    }
    for (const SensorFault& fault : s.faults) {
        if (fault.input >= measuredInputs().size() || fault.steps < 1) {
            broken("fault input or steps");
        }
        within("fault.at", fault.at, 0.0, s.duration);
        // The value is optional. When present, the limits of the double range reject both
        // infinities, and within() rejects NaN.
        if (fault.value) {
            within("fault.value", *fault.value, -std::numeric_limits<double>::max(),
                   std::numeric_limits<double>::max());
        }
    }
}

void checkMeasurements(const Plant& plant) {
    PlantMeasurements measured;
    plant.measure(measured);
    BlockInputs inputs;
    copyToInputPorts(measured, inputs);
    for (const MeasuredInput& input : measuredInputs()) {
        if (!std::isfinite(input.port(inputs)[input.index])) {
            broken("plant measurement not finite", input.port(inputs)[input.index]);
        }
    }
}

// Plays the events at the steps where something happens (each event's start, the middle and the
// end of its ramp), checking the values after each, and runs the plant a few steps there.
void play(const Scenario& s) {
    std::vector<std::size_t> steps{0};
    for (const ScenarioEvent& event : s.events) {
        for (const std::size_t step :
             {event.step, event.step + event.rampSteps / 2, event.step + event.rampSteps}) {
            steps.push_back(std::min(step, s.steps));
        }
    }
    std::sort(steps.begin(), steps.end());
    steps.erase(std::unique(steps.begin(), steps.end()), steps.end());

    ScenarioValues values = s.initial;
    // As the runner does with a block that compensates 28.4 uF and reports no link capacitance.
    if (std::isnan(values.ac.c)) {
        values.ac.c = 28.4e-6;
    }
    EventSchedule schedule(s.events);
    Plant plant(s.dcModel == DcModel::Physical
                    ? std::unique_ptr<DcSide>(std::make_unique<PhysicalDcSide>(s.dcPlant))
                    : std::make_unique<FixedDcSide>());
    const BridgeDrive noCurrent;
    for (const std::size_t step : steps) {
        schedule.apply(step, values);
        checkValues(values);
        if (std::isnan(values.ac.c)) {
            values.ac.c = 28.4e-6;
        }
        if (step == 0) {
            plant.reset(values);
        } else {
            plant.setParameters(values);
        }
        for (int k = 0; k < 3; ++k) {
            checkMeasurements(plant);
            plant.advance(noCurrent);
        }
        checkMeasurements(plant);
    }
}

// The plot script of the file's figures, with a column for each signal they draw: besides
// comments, only the writer's own commands start a line, and no byte that gnuplot expands or
// runs (a backquote, a macro, a shell line, a second command) is anywhere in them.
void checkPlotScript(const Scenario& s) {
    std::vector<TraceColumnInfo> columns;
    for (const PlotFigure& figure : s.plots) {
        for (const PlotPanel& panel : figure.panels) {
            for (const auto* names : {&panel.solid, &panel.dashed}) {
                for (const std::string& name : *names) {
                    columns.push_back({name, ""});
                }
            }
        }
    }
    std::vector<std::string> files;
    const std::string script = PlotWriter::script(columns, s.name, s.plots, true, files);
    constexpr std::string_view commands[] = {"set ", "unset ", "plot ", "     \"envelope.csv\""};
    std::size_t begin = 0;
    while (begin < script.size()) {
        const std::size_t end = std::min(script.find('\n', begin), script.size());
        const std::string_view line(script.data() + begin, end - begin);
        begin = end + 1;
        if (line.empty() || line.front() == '#') {
            continue;
        }
        if (std::none_of(std::begin(commands), std::end(commands),
                         [&](std::string_view command) { return line.rfind(command, 0) == 0; })) {
            broken("a plot script line that is no command of the writer's");
        }
        if (line.find_first_of("`@$!;'") != std::string_view::npos) {
            broken("a plot script line with a byte gnuplot expands or runs");
        }
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const ScenarioLoader::Result result = ScenarioLoader::loadText(text, "fuzz.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&result)) {
        if (error->message.empty() || error->line < 1 || error->column < 1) {
            broken("an error without message or place", error->line);
        }
        return 0;
    }
    const Scenario& scenario = std::get<Scenario>(result);
    checkScenario(scenario);
    checkPlotScript(scenario);
    play(scenario);
    return 0;
}
