#pragma once

#include "sim/plant/Plant.h"

#include <nlohmann/json.hpp>

#include <cstddef>

// The run's energies and powers for summary.json, from the plant after each base interval.
// Energies cover the whole run; the means and the MPPT efficiency cover its last `window`
// seconds (the steady state a scenario is after). Recording allocates nothing.
class PowerSummary {
public:
    PowerSummary(double interval, std::size_t steps, double window); // [s], base steps, [s]

    // The plant at the end of base interval k (from 0).
    void record(std::size_t k, const Plant& plant);

    // energy_grid_kWh, energy_pv_available_kWh, energy_pv_harvested_kWh, mppt_efficiency,
    // energy_storage_in_kWh, energy_storage_out_kWh, soc_final, u_dc_min_V, u_dc_max_V,
    // p_ac_mean_W, q_ac_mean_var, energy_link_clipped_kWh, overmodulation_s.
    void writeTo(nlohmann::ordered_json& json) const;
    // The same keys, each null: a run that never stepped (a failed start) knows none of them.
    static void writeUnknownTo(nlohmann::ordered_json& json);

    double mpptEfficiency() const; // NaN without available power in the window
    double linkMinimum() const { return linkMin_; } // [V] sum of the halves; NaN before a record
    double linkMaximum() const { return linkMax_; } // [V]
    double linkClipped() const { return clipped_; } // [J] taken from an empty link half

private:
    double interval_;
    std::size_t windowStart_;
    double grid_ = 0.0;             // [J] into the grid
    double available_ = 0.0;        // [J] the arrays' maximum power
    double harvested_ = 0.0;        // [J] into the solar converters
    double windowAvailable_ = 0.0;  // [J]
    double windowHarvested_ = 0.0;  // [J]
    double storageIn_ = 0.0;        // [J] charging
    double storageOut_ = 0.0;       // [J] discharging
    double clipped_ = 0.0;          // [J] taken from an empty link (not physical)
    double overmodulated_ = 0.0;    // [s] with a bridge leg saturated
    double soc_;
    double linkMin_;                // [V]
    double linkMax_;                // [V]
    double activeSum_ = 0.0;        // [W] over the window's steps
    double reactiveSum_ = 0.0;      // [var]
    std::size_t windowSteps_ = 0;
};
