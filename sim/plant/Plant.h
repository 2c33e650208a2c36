#pragma once

#include "sim/plant/AcBranch.h"
#include "sim/plant/AcPowerMeter.h"
#include "sim/plant/DcSide.h"
#include "sim/plant/GridSource.h"

#include <array>
#include <memory>

// The physics of the inverter's surroundings: PV arrays, battery, converters, DC link, LC filter,
// grid impedance and grid source, and the meter at the point of common coupling. This room owns
// the plant models and nothing else: it knows neither the block nor the scenario format, and
// takes plain values in SI units. Each model conserves what it should and stays finite at the
// edges of its range.

inline constexpr double baseStep = 1e-4; // [s] the plant advances in the block's 100 us base rate

// Everything of the plant that may change during a run.
struct PlantValues {
    GridParameters grid;
    AcParameters ac;
    DcParameters dc;
};

// What the inverter's sensors see: the block's input ports 2 to 6, in SI units.
struct PlantMeasurements {
    std::array<double, 5> stringVoltages{};     // [V] solar strings 1..4, battery string
    std::array<double, 2> dcLinkHalfVoltages{}; // [V] upper and lower DC-link half
    std::array<double, 3> phaseVoltages{};      // [V] phase voltages a, b, c at the PCC
    std::array<double, 5> stringCurrents{};     // [A] solar strings 1..4, battery string
    std::array<double, 3> phaseCurrents{};      // [A] bridge phase currents a, b, c
};

// What drives the plant over one base interval: the converters' commands.
struct BridgeDrive {
    std::array<double, 5> stringCommands{};         // [A] string current commands 1..4, battery
    std::array<double, 3> phaseCurrentReferences{}; // [A] the bridge's phase current references
};

// The block's surroundings: the grid source, the AC branch between bridge and grid, and the DC
// side. The bridge is a current source that follows the block's phase current references as
// far as the DC link's halves let its legs drive (see AcBranch).
class Plant {
public:
    explicit Plant(std::unique_ptr<DcSide> dcSide);

    // The state at t = 0 for these values.
    void reset(const PlantValues& values);
    // Values for the base interval now beginning.
    void setParameters(const PlantValues& values);
    // What the inverter's sensors see now.
    void measure(PlantMeasurements& measured) const;
    // One base interval driven by the converters' commands.
    void advance(const BridgeDrive& drive);

    // Cuts the plant at the PCC for a simulator that has the grid: the PCC voltages [V] at the
    // end of the interval now beginning (before the first interval, at the start); the grid
    // source and impedance drop out (see AcBranch::setPccVoltages). The sensors see the voltages
    // as given; the circuit holds each phase's last finite voltage, so that a NaN or infinite
    // sample reaches the block, as a faulty sensor's would, and never the DC side's balance.
    void setPccVoltages(const std::array<double, 3>& voltages);

    const GridSource& grid() const { return grid_; }
    const AcBranch& ac() const { return ac_; }
    const DcSide& dc() const { return *dc_; }
    const AcPowerMeter& meter() const { return meter_; } // at the grid side of the PCC
    double acPower() const; // [W] bridge power into the PCC, positive into the grid

private:
    GridSource grid_;
    AcBranch ac_;
    AcPowerMeter meter_;
    std::unique_ptr<DcSide> dc_;
    std::array<double, 3> pccMeasured_{}; // [V] as given, when cut at the PCC
    std::array<double, 3> pccHeld_{};     // [V] the last finite ones
};
