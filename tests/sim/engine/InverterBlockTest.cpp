#include "sim/engine/InverterBlock.h"
#include "sim/commands/RunCommand.h"

#include "host/UserSettings.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace {

constexpr std::size_t reactivePowerModeElement = 18;

std::optional<std::size_t> probeIndex(const SimulatedBlock& block, const std::string& name) {
    const std::span<const ProbeInfo> probes = block.probes();
    for (std::size_t i = 0; i < probes.size(); ++i) {
        if (probes[i].name == name) {
            return i;
        }
    }
    return std::nullopt;
}

TEST(InverterBlockTest, EveryProbeHasItsOwnName) {
    InverterBlock block(VELTRAX_BLOCK_PATH);
    std::set<std::string> names;
    for (const ProbeInfo& probe : block.probes()) {
        EXPECT_TRUE(names.insert(probe.name).second) << probe.name;
    }
    for (const char* name : {"u_dc_ref", "p_limit_upper", "p_limit_lower", "p_limit_upper_reason",
                             "p_limit_lower_reason", "pf_state", "pu_state", "startup_ramp",
                             "p_set", "q_set", "q_mode", "q_target", "frt_level",
                             "frt_current_mode", "p_blocked", "battery_mode", "pfm_state"}) {
        EXPECT_TRUE(probeIndex(block, name)) << name;
    }
}

TEST(InverterBlockTest, ReportsTheFilterItCompensatesAndTheLinkItsSetsGive) {
    // Variant 1: 13.4 uF + 15 uF of HardwareSet1 (28400 nF in the capacity work vector) and its
    // 2 mF link; variant 0 loads no sets: 1 nF, and no link capacitance from them.
    struct Case {
        std::uint8_t variant;
        double filter;
        std::optional<double> link;
    };
    for (const Case c :
         {Case{1, 28.4e-6, 2e-3}, Case{5, 9.6e-6, 0.6e-3}, Case{0, 1e-9, std::nullopt}}) {
        InverterBlock block(VELTRAX_BLOCK_PATH);
        ASSERT_TRUE(block.start(c.variant, 1, ""));
        const BlockHardware hardware = block.hardware();
        ASSERT_TRUE(hardware.filterCapacitance);
        EXPECT_NEAR(*hardware.filterCapacitance, c.filter, 1e-12) << int{c.variant};
        ASSERT_EQ(hardware.linkCapacitance.has_value(), c.link.has_value()) << int{c.variant};
        if (c.link) {
            EXPECT_NEAR(*hardware.linkCapacitance, *c.link, 1e-9) << int{c.variant};
        }
        block.terminate();
    }
}

// The reactive power mode in force after the grid locks, with the mode element set as given.
double reactiveModeWith(double element) {
    InverterBlock block(VELTRAX_BLOCK_PATH);
    EXPECT_TRUE(block.start(1, 1, ""));
    EXPECT_TRUE(block.setSetting(0, 1.0));
    EXPECT_TRUE(block.setSetting(reactivePowerModeElement, element));
    BlockInputs inputs;
    inputs.dcLinkHalfVoltages = {392.5, 392.5};
    const std::size_t mode = probeIndex(block, "q_mode").value();
    const std::size_t synchronised = probeIndex(block, "synchronised").value();
    for (int step = 0; step < 3000; ++step) {
        const double theta = 2.0 * std::numbers::pi * 50.0 * step * 1e-4;
        for (int phase = 0; phase < 3; ++phase) {
            inputs.phaseVoltages[phase] =
                325.27 * std::cos(theta - 2.0 * std::numbers::pi / 3.0 * phase);
        }
        block.setInputs(inputs);
        EXPECT_TRUE(block.step());
    }
    EXPECT_EQ(block.probe(synchronised), 1.0);
    const double result = block.probe(mode);
    block.terminate();
    return result;
}

// A library with other port widths than the inverter's runs through the engine's checked path:
// the commands it has room for arrive, nothing is written past them, and the probes, which need
// the inverter's record, read 0.
TEST(InverterBlockTest, ABlockWithWiderPortsFillsOnlyWhatTheInverterHas) {
    InverterBlock block(WIDE_ECHO_BLOCK_PATH);
    // The echo block's parameters: never fail, string commands twice the string voltages.
    ASSERT_TRUE(block.start(0, 2, ""));
    BlockInputs inputs;
    inputs.stringVoltages = {1.0, 2.0, 3.0, 4.0, 5.0};
    block.setInputs(inputs);
    ASSERT_TRUE(block.step());
    const BlockOutputs& outputs = block.outputs();
    for (std::size_t i = 0; i < outputs.stringCommands.size(); ++i) {
        EXPECT_EQ(outputs.stringCommands[i], 2.0 * inputs.stringVoltages[i]) << i;
    }
    EXPECT_EQ(block.probe(probeIndex(block, "synchronised").value()), 0.0);
    block.terminate();
}

TEST(InverterBlockTest, NaNForAnInt32ElementIsNotGiven) {
    const double loaded = reactiveModeWith(-1.0);
    EXPECT_EQ(reactiveModeWith(std::numeric_limits<double>::quiet_NaN()), loaded);
    ASSERT_NE(loaded, 2.0);
    EXPECT_EQ(reactiveModeWith(2.0), 2.0);
}

// `veltrax run` of a bundled scenario with the real block into `output`; its exit status.
int runBundled(const std::string& name, const std::filesystem::path& output, bool plots) {
    RunRequest request;
    request.scenario = std::string(VELTRAX_SOURCE_DIR) + "/scenarios/" + name + ".toml";
    request.output = output;
    request.progress = false;
    request.plots = plots;
    std::FILE* out = std::tmpfile();
    std::FILE* err = std::tmpfile();
    const int status = runScenario(
        request,
        [](std::string&) -> std::unique_ptr<SimulatedBlock> {
            return std::make_unique<InverterBlock>(VELTRAX_BLOCK_PATH);
        },
        out, err);
    std::fclose(out);
    std::fclose(err);
    return status;
}

TEST(InverterBlockTest, TheBalancedStartUpLocksAt155MillisecondsAndCompensatesTheCapacitors) {
    TempDirectory directory;
    const std::filesystem::path output = directory.path() / "out";
    ASSERT_EQ(runBundled("balanced-startup", output, true), 0);
    const nlohmann::json summary =
        nlohmann::json::parse(TempDirectory::read(output / "summary.json"));
    EXPECT_DOUBLE_EQ(summary["synchronised_at_s"].get<double>(), 0.155);
    // The start-up ramp of the grid set (10 % of P_nom per minute) keeps the active current
    // negligible in the 0.6 s run: the references carry the capacitor current C·ω·Û of the
    // plant's 10 µF and the controller's compensation, as before the grid support was wired.
    for (double peak : summary["current_peak_A"]) {
        EXPECT_NEAR(peak, 2.89, 0.03 * 2.89);
    }
}

// On a grid with 3 % of 5th, 2 % of 7th and 1 % of 11th harmonic, the harmonic currents at the
// grid are the filter capacitors' (C·ω_h·U_h) and lie well inside IEEE 519's limits for the
// grid's short-circuit ratio; harmonics.csv holds them by order beside the summary's TDD.
TEST(InverterBlockTest, TheDistortedGridsHarmonicCurrentsAreTheFilterCapacitorsWithinTheLimits) {
    TempDirectory directory;
    const std::filesystem::path output = directory.path() / "out";
    ASSERT_EQ(runBundled("grid-harmonics", output, false), 0);
    const nlohmann::json summary =
        nlohmann::json::parse(TempDirectory::read(output / "summary.json"));
    const double ratedCurrent = 50000.0 / (3.0 * 230.94);
    EXPECT_NEAR(summary["short_circuit_ratio"].get<double>(), 19.33, 0.01);
    std::istringstream table(TempDirectory::read(output / "harmonics.csv"));
    std::string line;
    std::getline(table, line);
    EXPECT_EQ(line, "order,i_a[A],i_b[A],i_c[A],u_a[V],u_b[V],u_c[V],i_max[%],ieee519_limit[%]");
    double harmonicSquares = 0.0;
    std::size_t rows = 0;
    while (std::getline(table, line)) {
        std::vector<double> v;
        std::istringstream fields(line);
        for (std::string field; std::getline(fields, field, ',');) {
            v.push_back(std::stod(field));
        }
        ASSERT_EQ(v.size(), 9u) << line;
        const auto order = static_cast<std::size_t>(v[0]);
        ++rows;
        if (order == 1) {
            continue;
        }
        harmonicSquares += v[1] * v[1];
        EXPECT_LT(v[7], v[8]) << "order " << order;
        if (order == 5 || order == 7 || order == 11) {
            const double capacitor = 28.4e-6 * 2.0 * std::numbers::pi * 50.0 * v[0] * v[4];
            EXPECT_NEAR(v[1], capacitor, 0.1 * capacitor) << "order " << order;
        }
    }
    EXPECT_EQ(rows, 40u);
    EXPECT_NEAR(summary["tdd_percent"][0].get<double>(),
                100.0 * std::sqrt(harmonicSquares) / ratedCurrent, 1e-6);
}

} // namespace
