#pragma once

#include "sim/plant/Battery.h"
#include "sim/plant/DcDcConverter.h"
#include "sim/plant/DcLink.h"
#include "sim/plant/DcSide.h"
#include "sim/plant/PvArray.h"

#include <array>
#include <optional>

// What a physical DC side is built of; fixed for a run.
struct PhysicalDcConfig {
    std::array<std::optional<PvArrayConfig>, 4> pv; // solar inputs 1..4; none: no array
    std::optional<BatteryConfig> storage;           // on the battery input; none: no battery
    ConverterConfig converter;
};

// Energies [J] summed since the start, each flow in its own direction (see PhysicalDcSide).
struct DcEnergyTotals {
    std::array<double, 4> pvProduced{};  // out of the modules
    std::array<double, 4> pvDelivered{}; // out of the input capacitors into the converters
    std::array<double, 5> converterToLink{};
    std::array<double, 5> converterLoss{};
    double storageChemical = 0.0; // released by the cells
    double storageLoss = 0.0;     // in R0 and R1
    double storageTerminal = 0.0; // at the terminals, into the converter
    double bridge = 0.0;          // out of the link into the AC side, loss included
    double bridgeLoss = 0.0;
    double linkClipped = 0.0; // what the bridge took from an empty link
};

// The DC side with PV arrays on the solar inputs, a battery on the battery input, five DC/DC
// converters and the split DC link. Per base interval: each converter's input current moves
// toward the block's command; the array's capacitor or the battery gives it (or less, when it
// cannot, or more where its diode conducts because the array stands above the link); the
// converters' output goes into the link, the bridge takes the AC power out of it. A wired input
// (no boost converter) has its array on the link through a diode: it gives the link what the
// array yields at the link voltage, and nothing while the link stands above the array.
// Inputs without a source measure 0 V and carry no current.
class PhysicalDcSide final : public DcSide {
public:
    explicit PhysicalDcSide(const PhysicalDcConfig& config);

    void setParameters(const DcParameters& parameters) override;
    void reset(const DcParameters& parameters) override;
    void advance(double interval, const DcSideInputs& inputs) override;
    const DcMeasurements& measurements() const override { return measurements_; }
    const DcPlantState& plantState() const override { return state_; }

    const DcEnergyTotals& totals() const { return totals_; }
    // [J] stored now: input capacitors, the battery's RC pair, the link.
    double storedEnergy() const;
    const std::optional<PvArray>& array(std::size_t input) const { return arrays_[input]; }
    const std::optional<Battery>& battery() const { return battery_; }
    const DcLink& link() const { return link_; }
    const DcDcConverter& converter(std::size_t input) const { return converters_[input]; }

private:
    void measure();

    PhysicalDcConfig config_;
    double bridgeResistance_ = 0.0; // [Ohm] per phase
    std::array<bool, 4> wired_{};
    std::array<std::optional<PvArray>, 4> arrays_;
    std::optional<Battery> battery_;
    std::array<DcDcConverter, 5> converters_;
    DcLink link_;
    DcMeasurements measurements_;
    DcPlantState state_;
    DcEnergyTotals totals_;
};
