#include "sim/conformance/ConformanceRun.h"

#include "sim/conformance/DeviceParameters.h"
#include "sim/conformance/ExpectedResponse.h"
#include "sim/conformance/GridSequenceCurrents.h"
#include "sim/conformance/Sha256.h"
#include "sim/conformance/TraceTable.h"
#include "sim/loop/Runner.h"
#include "sim/outputs/PlotWriter.h"
#include "sim/outputs/TraceWriter.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <vector>

namespace {

// [%/s] of P_nom: the most the power may move over a procedure's reference window for its
// operating point to count as steady (a tenth of a typical 1 %/s gradient limit).
constexpr double steadyPowerRate = 0.1;

struct ConfigEntry {
    std::string name;
    std::string text;
};

// The entries of a configuration text, blanks removed as the block's parser removes them.
std::vector<ConfigEntry> entriesOf(const std::string& config) {
    std::string clean;
    for (char c : config) {
        if (c != ' ' && c != '\n' && c != '\r') {
            clean += c;
        }
    }
    std::vector<ConfigEntry> entries;
    std::size_t start = 0;
    while (start <= clean.size()) {
        const std::size_t end = std::min(clean.find(';', start), clean.size());
        const std::string entry = clean.substr(start, end - start);
        if (!entry.empty()) {
            entries.push_back({entry.substr(0, entry.find(',')), entry});
        }
        start = end + 1;
    }
    return entries;
}

// expected.csv: one segment per judged window (expected value and band), blank lines between.
bool writeBands(const std::filesystem::path& file, std::span<const ExpectedBand> bands) {
    std::ofstream out(file, std::ios::binary);
    out << "t,expected,low,high\n";
    char line[160];
    for (const ExpectedBand& band : bands) {
        for (double t : {band.window.from, band.window.to}) {
            std::snprintf(line, sizeof line, "%.9g,%.9g,%.9g,%.9g\n", t, band.expected,
                          band.expected - band.tolerance, band.expected + band.tolerance);
            out << line;
        }
        out << "\n\n";
    }
    return static_cast<bool>(out);
}

int columnOf(std::span<const TraceColumnInfo> columns, const std::string& signal) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
        if (columns[i].name == signal) {
            return static_cast<int>(i) + 2;
        }
    }
    return 0;
}

std::string plotScript(const Procedure& procedure, std::span<const TraceColumnInfo> columns,
                       const std::string& png, bool withBands) {
    const std::string& signal = procedure.expect.signal;
    std::string unit;
    for (const TraceColumnInfo& column : columns) {
        unit = column.name == signal ? column.unit : unit;
    }
    std::string text =
        "# The measured signal against the expected values and their tolerance bands.\n"
        "set terminal pngcairo size 1200,600 noenhanced font \"sans,10\"\n"
        "set datafile separator \",\"\n"
        "set grid\nset key outside right top\nset xlabel \"time [s]\"\n";
    text += "set output " + gnuplotOutputFile(png) + "\n";
    text += "set title " + gnuplotString(procedure.title) + "\n";
    text += "set ylabel " + gnuplotString(signal + (unit.empty() ? "" : " [" + unit + "]")) + "\n";
    text += "plot ";
    if (withBands) {
        text += "\"expected.csv\" skip 1 using 1:3:4 with filledcurves fillcolor \"#c8e6c9\" "
                "title \"tolerance band\", \\\n"
                "     \"expected.csv\" skip 1 using 1:2 with lines linewidth 2 "
                "linecolor \"#2e7d32\" title \"expected\", \\\n     ";
    }
    text += "\"trace.csv\" skip 1 using 1:" + std::to_string(columnOf(columns, signal)) +
            " with lines linecolor \"#1565c0\" title " + gnuplotString(signal) + "\n";
    text += "set output\n";
    return text;
}

// The configuration entries that no object of the block's device takes, joined; the block's own
// text is read apart when it holds more than the expectations' text.
std::string unusedEntries(const DeviceParameters& expectations, const Scenario& scenario,
                          const std::string& blockConfig) {
    std::vector<std::string> unused = expectations.unusedEntries();
    if (!blockConfig.empty()) {
        std::string error;
        if (const std::optional<DeviceParameters> block = DeviceParameters::assemble(
                scenario.variant, scenario.gridSet, scenario.config, error)) {
            for (const std::string& entry : block->unusedEntries()) {
                if (std::find(unused.begin(), unused.end(), entry) == unused.end()) {
                    unused.push_back(entry);
                }
            }
        }
    }
    std::string text;
    for (const std::string& entry : unused) {
        text += (text.empty() ? "" : "; ") + entry;
    }
    return text;
}

// One run of a procedure: the trace and the expectations computed on it.
struct Trial {
    TraceTable trace;
    std::vector<Expectation> expected;
    std::vector<TraceColumnInfo> columns;
    ScenarioValues valuesAtStart;
};

std::optional<Trial> runTrial(const Procedure& procedure, const DeviceParameters& parameters,
                              const BlockFactory& makeBlock,
                              const std::filesystem::path& directory, std::string& why) {
    std::string whyNot;
    std::unique_ptr<SimulatedBlock> block = makeBlock(whyNot);
    if (!block) {
        why = "no block to run: " + whyNot;
        return std::nullopt;
    }
    Runner runner(procedure.scenario, *block);
    if (!runner.start()) {
        why = "the block failed to start: " + runner.error();
        runner.terminate();
        return std::nullopt;
    }
    if (const std::optional<ScenarioError> traceFault = runner.resolveTrace()) {
        runner.terminate();
        why = traceFault->text();
        return std::nullopt;
    }
    TraceWriter writer;
    const std::filesystem::path traceFile = directory / "trace.csv";
    if (!writer.open(traceFile, runner.columns())) {
        runner.terminate();
        why = "cannot write " + traceFile.string();
        return std::nullopt;
    }
    const Summary summary = runner.run(&writer, nullptr);
    const std::vector<TraceColumnInfo> columns(runner.columns().begin(), runner.columns().end());
    runner.terminate();
    if (!writer.close()) {
        why = "cannot write " + traceFile.string();
        return std::nullopt;
    }
    if (summary.error) {
        why = "the block reported an error: " + *summary.error;
        return std::nullopt;
    }
    std::optional<TraceTable> trace = TraceTable::read(traceFile);
    if (!trace) {
        why = "cannot read back " + traceFile.string();
        return std::nullopt;
    }
    const ScenarioValues atStart = RunObservations(procedure.scenario, *trace).valuesAt(0.0);
    // Ride-through is judged on the current at the grid; a trace without the phase quantities
    // leaves those signals out, and the steps that ask for them say so.
    GridSequenceCurrents::addTo(*trace, atStart.grid.frequency);
    Trial trial{std::move(*trace), {}, columns, atStart};
    trial.expected = expectedValues(procedure.expect, parameters,
                                    RunObservations(procedure.scenario, trial.trace));
    return trial;
}

// Moves every time of the procedure at or after `from` later by `extra` seconds.
void pushBack(Procedure& procedure, double from, double extra) {
    const auto steps = static_cast<std::size_t>(std::llround(extra / baseStep));
    auto later = [from](double t) { return t >= from - 1e-9; };
    for (ScenarioEvent& event : procedure.scenario.events) {
        if (later(event.at)) {
            event.at += extra;
            event.step += steps;
        }
    }
    for (SensorFault& fault : procedure.scenario.faults) {
        if (later(fault.at)) {
            fault.at += extra;
            fault.step += steps;
        }
    }
    for (ProcedureStep& step : procedure.expect.steps) {
        step.at += later(step.at) ? extra : 0.0;
        step.window.from += later(step.window.from) ? extra : 0.0;
        step.window.to += later(step.window.to) ? extra : 0.0;
    }
    TimeWindow& reference = procedure.expect.reference;
    reference.from += later(reference.from) ? extra : 0.0;
    reference.to += later(reference.to) ? extra : 0.0;
    procedure.scenario.duration += extra;
    procedure.scenario.steps += steps;
}

// Where a timed step's window starts before its response has settled (four time constants after
// its delay, and well after the expected 90 % time), pushes the window and everything after it
// back, latest first. Whether anything moved.
bool settleLongEnough(Procedure& procedure, std::span<const Expectation> expected) {
    std::vector<std::pair<double, double>> moves; // (window start, extra time)
    for (std::size_t i = 0; i < procedure.expect.steps.size() && i < expected.size(); ++i) {
        const ProcedureStep& step = procedure.expect.steps[i];
        const Expectation& x = expected[i];
        if (!step.response || !x.settling || !x.responseTime || step.measure != "mean") {
            continue;
        }
        const double needed = std::max(x.settling->delay + 4.0 * x.settling->timeConstant,
                                       1.25 * *x.responseTime);
        const double have = step.window.from - step.at;
        if (needed > have + 1e-9) {
            // Whole tenths of a second keep the events on round times.
            moves.emplace_back(step.window.from, std::ceil((needed - have) * 10.0) / 10.0);
        }
    }
    std::sort(moves.begin(), moves.end(),
              [](const auto& a, const auto& b) { return a.first > b.first; });
    for (const auto& [from, extra] : moves) {
        pushBack(procedure, from, extra);
    }
    return !moves.empty();
}

// When the power still rises where the procedure's operating point should stand (a grid set
// whose irradiation ramp bounds every rise of power, the start included), pushes the operating
// point and everything after it back by the time the slowest ramp needs to the rest of P_nom.
// Whether anything moved.
bool startLongEnough(Procedure& procedure, const Trial& trial, const DeviceParameters& device) {
    const ProcedureExpectation& e = procedure.expect;
    double pivot = e.reference.to > e.reference.from ? e.reference.from : 1e30;
    for (const ScenarioEvent& event : procedure.scenario.events) {
        pivot = e.reference.to > e.reference.from ? pivot : std::min(pivot, event.at);
    }
    for (const ProcedureStep& step : e.steps) {
        // The start-up gradient is measured on the start itself.
        if (step.quantity != "startup") {
            pivot = std::min(pivot, step.window.from);
        }
    }
    const double pNom = device.find("DEVICE_POWERACTIVE_NOMINAL_F32").value_or(0.0);
    const std::optional<double> slope =
        trial.trace.slope(e.powerSignal, std::max(0.0, pivot - 1.0), pivot);
    const std::optional<double> power =
        trial.trace.mean(e.powerSignal, std::max(0.0, pivot - 0.1), pivot);
    if (pNom <= 0.0 || !slope || !power || pivot >= 1e30 ||
        std::fabs(*slope) <= steadyPowerRate * pNom / 100.0) {
        return false;
    }
    DeviceParameters d = device;
    d.applySettings(trial.valuesAtStart.settings);
    double rate = d.flag("STARTUPRAMP_MODE_U16") ? d.get("STARTUPRAMP_PERCENTperSecond_SLEWRATE_F32")
                                                : 1e9;
    if (d.flag("IRRRAMP_MODE_UP_U16") && d.get("IRRRAMP_PERCENTperSecond_UP_F32") > 0.0) {
        rate = std::min(rate, d.get("IRRRAMP_PERCENTperSecond_UP_F32"));
    }
    if (rate <= 0.0 || rate >= 1e9) {
        return false;
    }
    const double remaining = std::max(0.0, 100.0 - 100.0 * *power / pNom);
    pushBack(procedure, pivot, std::ceil(remaining / rate));
    return true;
}

// The fingerprint of an effective parameter set: every name and value, in name order.
std::string parameterSetHash(const DeviceParameters& parameters) {
    Sha256 hash;
    char value[48];
    for (const auto& [name, v] : parameters.values()) {
        std::snprintf(value, sizeof value, "=%.9g\n", v);
        hash.add(name);
        hash.add(value);
    }
    return hash.hex();
}

ProcedureResult failed(ProcedureResult result, std::string why) {
    result.error = std::move(why);
    return result;
}

} // namespace

std::string joinConfigurations(const std::string& first, const std::string& second) {
    std::vector<ConfigEntry> entries = entriesOf(first);
    for (ConfigEntry& later : entriesOf(second)) {
        std::erase_if(entries, [&](const ConfigEntry& e) { return e.name == later.name; });
        entries.push_back(std::move(later));
    }
    std::string text;
    for (const ConfigEntry& entry : entries) {
        text += entry.text + ";";
    }
    return text;
}

ProcedureResult runProcedure(const Procedure& procedure, const DeviceChoice& device,
                             const BlockFactory& makeBlock,
                             const std::filesystem::path& directory) {
    ProcedureResult result;
    result.name = procedure.name;
    result.title = procedure.title;
    result.fileHash = procedure.fileHash;
    Scenario scenario = procedure.scenario;
    scenario.variant =
        static_cast<std::uint8_t>(device.variant.value_or(procedure.variant.value_or(1u)));
    scenario.gridSet =
        static_cast<std::uint8_t>(device.gridSet.value_or(procedure.gridSet.value_or(1u)));
    const std::string expectationConfig = joinConfigurations(scenario.config, device.config);
    scenario.config = joinConfigurations(expectationConfig, device.blockConfig);

    std::string error;
    const std::optional<DeviceParameters> parameters =
        DeviceParameters::assemble(scenario.variant, scenario.gridSet, expectationConfig, error);
    if (!parameters) {
        return failed(std::move(result), error);
    }
    result.variant = scenario.variant;
    result.gridSet = scenario.gridSet;
    result.parametersHash = parameterSetHash(*parameters);
    // A verdict on a device that silently ignored part of its configuration would certify a
    // device nobody asked for: an entry that nothing takes stops the procedure.
    if (const std::string unused = unusedEntries(*parameters, scenario, device.blockConfig);
        !unused.empty()) {
        return failed(std::move(result), unused);
    }
    std::error_code fault;
    std::filesystem::create_directories(directory, fault);
    if (fault) {
        return failed(std::move(result), "cannot create " + directory.string() + ": " +
                                             fault.message());
    }
    // Durations follow the device's time constants: a run whose steps end before their
    // responses settle is run again with the timeline after each such step pushed back.
    Procedure timed = procedure;
    timed.scenario = scenario;
    std::optional<Trial> trial;
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::string why;
        trial = runTrial(timed, *parameters, makeBlock, directory, why);
        if (!trial) {
            return failed(std::move(result), why);
        }
        const bool startMoved = attempt == 0 && startLongEnough(timed, *trial, *parameters);
        if (!startMoved && !settleLongEnough(timed, trial->expected)) {
            break;
        }
    }
    const Scenario& ran = timed.scenario;
    const ProcedureExpectation& expect = timed.expect;
    const TraceTable* trace = &trial->trace;
    const std::vector<Expectation>& expected = trial->expected;
    InputBands bands;
    if (const double shift = expect.tolerance.input / 100.0; shift > 0.0) {
        const std::vector<Expectation> shifted[] = {
            expectedValues(expect, *parameters, RunObservations(ran, *trace, shift)),
            expectedValues(expect, *parameters,
                           RunObservations(ran, *trace, -shift))};
        bands = inputBands(expect, expected, shifted);
    }
    // IEEE 1547-2018 Table 3: voltage within 1 % of nominal, frequency within 10 mHz; the clause
    // 4.2 band takes 1.5 times each.
    const double voltageShift = 1.5 * 0.01;
    const double frequencyShift = 1.5 * 0.01 / 50.0;
    const std::vector<Expectation> ieeeShifted[] = {
        expectedValues(expect, *parameters, RunObservations(ran, *trace, voltageShift, frequencyShift)),
        expectedValues(expect, *parameters,
                       RunObservations(ran, *trace, -voltageShift, -frequencyShift))};
    const InputBands ieeeBands = inputBands(expect, expected, ieeeShifted);
    const ToleranceBases bases = toleranceBases(*parameters);
    result.verdicts = judge(expect, expected, *trace, bases, bands, ieeeBands);
    requireSteadyReference(expect, *trace, steadyPowerRate * bases.pNom / 100.0,
                           result.verdicts);

    if (writeBands(directory / "expected.csv", result.verdicts.bands) && trace->time().size() > 1) {
        const std::string png = procedure.name + ".png";
        const PlotWriter::Result plot =
            PlotWriter().run(directory,
                             plotScript(timed, trial->columns, png,
                                        !result.verdicts.bands.empty()),
                             {png});
        if (!plot.files.empty()) {
            result.plot = (directory.filename() / png).string();
        }
    }
    return result;
}
