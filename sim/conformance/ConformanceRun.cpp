#include "sim/conformance/ConformanceRun.h"

#include "sim/conformance/DeviceParameters.h"
#include "sim/conformance/ExpectedResponse.h"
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
    text += "set output " + gnuplotString(png) + "\n";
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
    std::string whyNot;
    std::unique_ptr<SimulatedBlock> block = makeBlock(whyNot);
    if (!block) {
        return failed(std::move(result), "no block to run: " + whyNot);
    }
    Runner runner(scenario, *block);
    if (!runner.start()) {
        const std::string text = runner.error();
        runner.terminate();
        return failed(std::move(result), "the block failed to start: " + text);
    }
    if (const std::optional<ScenarioError> traceFault = runner.resolveTrace()) {
        runner.terminate();
        return failed(std::move(result), traceFault->text());
    }
    TraceWriter writer;
    const std::filesystem::path traceFile = directory / "trace.csv";
    if (!writer.open(traceFile, runner.columns())) {
        runner.terminate();
        return failed(std::move(result), "cannot write " + traceFile.string());
    }
    const Summary summary = runner.run(&writer, nullptr);
    runner.terminate();
    if (!writer.close()) {
        return failed(std::move(result), "cannot write " + traceFile.string());
    }
    if (summary.error) {
        return failed(std::move(result), "the block reported an error: " + *summary.error);
    }
    const std::optional<TraceTable> trace = TraceTable::read(traceFile);
    if (!trace) {
        return failed(std::move(result), "cannot read back " + traceFile.string());
    }
    const RunObservations run(scenario, *trace);
    const std::vector<Expectation> expected = expectedValues(procedure.expect, *parameters, run);
    InputBands bands;
    if (const double shift = procedure.expect.tolerance.input / 100.0; shift > 0.0) {
        const std::vector<Expectation> shifted[] = {
            expectedValues(procedure.expect, *parameters, RunObservations(scenario, *trace, shift)),
            expectedValues(procedure.expect, *parameters,
                           RunObservations(scenario, *trace, -shift))};
        bands = inputBands(procedure.expect, expected, shifted);
    }
    const ToleranceBases bases = toleranceBases(*parameters);
    result.verdicts = judge(procedure.expect, expected, *trace, bases, bands);
    requireSteadyReference(procedure.expect, *trace, steadyPowerRate * bases.pNom / 100.0,
                           result.verdicts);

    if (writeBands(directory / "expected.csv", result.verdicts.bands) && trace->time().size() > 1) {
        const std::string png = procedure.name + ".png";
        const PlotWriter::Result plot =
            PlotWriter().run(directory,
                             plotScript(procedure, runner.columns(), png,
                                        !result.verdicts.bands.empty()),
                             {png});
        if (!plot.files.empty()) {
            result.plot = (directory.filename() / png).string();
        }
    }
    return result;
}
