#pragma once

#include "sim/plant/PvArray.h"

#include <array>
#include <limits>

// Values of the DC side that a scenario sets; a dynamic DC side reads what it needs from here.
struct DcParameters {
    std::array<double, 2> link{392.5, 392.5}; // [V] the two DC-link half voltages
    std::array<double, 5> stringVoltage{};    // [V] solar strings 1..4, battery string
    std::array<double, 5> stringCurrent{};    // [A] solar strings 1..4, battery string
    // A physical DC side's: what the arrays see, the link's capacitors (NaN: the block's, else
    // 1 mF), the bridge's loss resistance [Ohm] per phase and the wired inputs; read at the
    // start.
    std::array<PvConditions, 4> pv{};
    std::array<double, 2> capacitance{std::numeric_limits<double>::quiet_NaN(),
                                      std::numeric_limits<double>::quiet_NaN()}; // [F] per half
    double bridgeResistance = 0.0;
    // Solar inputs without a boost converter: the array feeds the link through a diode, so it
    // sits at the link voltage while it conducts; the block's current command does nothing.
    std::array<bool, 4> wired{};
};

// What the DC side sees of the rest of the system over one base interval.
struct DcSideInputs {
    const std::array<double, 5>& stringCommands; // [A] the block's string current commands
    double acPower;                              // [W] power the bridge feeds into the AC side
    double midpointCurrent = 0.0;     // [A] sum of the bridge phase currents
    double bridgeCurrentSquares = 0.0; // [A²] sum of the squared bridge phase currents
};

// The DC plant's own states besides what the block measures; NaN where the DC side has no such
// part (no battery, no capacitors).
struct DcPlantState {
    static constexpr double none = std::numeric_limits<double>::quiet_NaN();
    std::array<double, 4> maximumPower{}; // [W] each array's maximum power now; 0 without one
    std::array<double, 4> irradiance{};   // [W/m²]
    double soc = none;
    double openCircuitVoltage = none; // [V]
    double storageCurrent = none;     // [A] positive discharging
    double storagePower = none;       // [W] at the terminals, positive discharging
    double linkEnergy = none;         // [J]
    double linkClipped = 0.0;         // [J] the bridge took from an empty link, last interval
};

// What the block measures on the DC side.
struct DcMeasurements {
    std::array<double, 5> stringVoltages{};     // [V]
    std::array<double, 2> dcLinkHalfVoltages{}; // [V]
    std::array<double, 5> stringCurrents{};     // [A]
};

// The DC side of the plant: strings, battery and DC link. The plant holds one behind this
// interface, so a model with PV, battery and DC-link dynamics replaces the fixed values without
// touching the AC side.
class DcSide {
public:
    virtual ~DcSide() = default;
    // The scenario's values from now on (at the start and after each change).
    virtual void setParameters(const DcParameters& parameters) = 0;
    // The state at t = 0 for these values.
    virtual void reset(const DcParameters& parameters) { setParameters(parameters); }
    // One base interval.
    virtual void advance(double interval, const DcSideInputs& inputs) = 0;
    virtual const DcMeasurements& measurements() const = 0;
    virtual const DcPlantState& plantState() const {
        static const DcPlantState nothing;
        return nothing;
    }
};
