#pragma once

#include <array>

// Values of the DC side that a scenario sets; a dynamic DC side reads what it needs from here.
struct DcParameters {
    std::array<double, 2> link{392.5, 392.5}; // [V] the two DC-link half voltages
    std::array<double, 5> stringVoltage{};    // [V] solar strings 1..4, battery string
    std::array<double, 5> stringCurrent{};    // [A] solar strings 1..4, battery string
};

// What the DC side sees of the rest of the system over one base interval.
struct DcSideInputs {
    const std::array<double, 5>& stringCommands; // [A] the block's string current commands
    double acPower;                              // [W] power the bridge feeds into the AC side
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
    // One base interval.
    virtual void advance(double interval, const DcSideInputs& inputs) = 0;
    virtual const DcMeasurements& measurements() const = 0;
};
