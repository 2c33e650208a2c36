#pragma once

#include "sim/loop/ExportWatch.h"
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
    bool windowIsFinite(std::size_t phase) const;

    std::vector<std::array<double, 3>> window_;
    std::vector<std::array<double, 2>> power_; // P, Q over the same window
    std::size_t powerNext_ = 0;
    std::size_t powerFilled_ = 0;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
};
