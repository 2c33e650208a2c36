#pragma once

#include "sim/loop/ExportWatch.h"
#include "sim/loop/HarmonicAnalysis.h"
#include "sim/loop/PowerSummary.h"
#include "sim/loop/ResponseMetric.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

// What summary.json says about a run. The bridge currents are kept for the last second (or the
// whole run when it is shorter) in a ring sized at construction, so recording allocates nothing.
class Summary {
public:
    Summary(std::string scenario, double interval, double window = 1.0); // [s], [s]

    // The bridge currents at one base step [A].
    void recordCurrents(const std::array<double, 3>& currents);
    // Active and reactive power at one base step [W], [var]; NaN for a figure not available.
    void recordPower(double active, double reactive);

    std::string scenario;
    double duration = 0.0;                // [s] simulated
    double wall = 0.0;                    // [s] wall time of the simulation loop alone
    std::optional<double> total;          // [s] wall time of everything: load, run, files, plots
    std::optional<double> synchronisedAt; // [s]
    std::optional<double> phaseSequence;  // 188 or 203
    std::optional<std::string> error;
    std::vector<std::string> plots; // PNG files written
    std::vector<std::string> warnings;     // inputs that had no effect
    std::vector<ResponseMetric> metrics;   // the scenario's [[metric]] tables, in order
    std::optional<PowerSummary> power; // energies and powers, once a run has recorded them
    std::optional<ExportWatch> exports; // with a block that reports its active power limit
    // The harmonics at the PCC over the last second, once a run held a whole measurement window.
    std::optional<HarmonicAnalysis::Result> harmonics;
    // [A] RMS per phase at the device's nominal apparent power and voltage: the base of the
    // total demand distortion; nothing where the device's rating is not known.
    std::optional<double> ratedCurrent;
    // The grid's short-circuit current at the PCC against the rated current (infinite: a grid
    // without impedance), which sets IEEE 519's limits.
    std::optional<double> shortCircuitRatio;

    // [A] per phase; NaN (null in the JSON) where the window holds a non-finite sample.
    std::array<double, 3> currentPeak() const; // largest magnitude in the window
    std::array<double, 3> currentRms() const;
    std::optional<double> realtimeFactor() const;

    // Mean, minimum and maximum over the window [W] or [var]; nothing without samples.
    struct Statistics {
        double mean;
        double min;
        double max;
    };
    std::optional<Statistics> activePower() const;
    std::optional<Statistics> reactivePower() const;

    nlohmann::ordered_json json() const;
    bool write(const std::filesystem::path& file) const;

private:
    std::optional<Statistics> statistics(std::size_t channel) const;
    // A per-phase figure of the harmonics; null where there are none or it is not finite.
    template <typename Figure>
    nlohmann::ordered_json harmonicFigure(Figure figure) const;
    bool windowIsFinite(std::size_t phase) const;

    std::vector<std::array<double, 3>> window_;
    std::vector<std::array<double, 2>> power_; // P, Q over the same window
    std::size_t powerNext_ = 0;
    std::size_t powerFilled_ = 0;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
};
