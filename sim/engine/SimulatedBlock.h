#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

// The engine room: the host's side of the S-function API (HostEngine), the VeltraxInverter block
// adapter with its probe table (InverterBlock), the settings bus as the host builds it
// (UserSettingsBus, SettingsBusHelp) and the reading of the assembled device's effective
// parameters (DeviceAnalysis). It is the only room of the simulation side that looks into the
// firmware; the others see the block through this interface.

// What the simulation runner needs from the inverter block under test. The runner never knows how
// the block is hosted: a host engine that loads the block library implements this for real runs, a
// fake implements it in the tests.
//
// Call order: start() once; setSetting() for every bus element; then per 100 us base step
// writeOutputs(), setInputs(), update(), and outputs() and probe() whenever wanted (or step() in
// place of writeOutputs() and update() when nothing runs between them); setSetting() again
// whenever an element changes (it takes effect at the next update); terminate() once at the end
// (also after a failed start).

// Input ports 2 to 7 of the block, all in SI units (V, A; port 7 as the host gives it).
struct BlockInputs {
    std::array<double, 5> stringVoltages{};     // port 2: solar strings 1..4, battery string [V]
    std::array<double, 2> dcLinkHalfVoltages{}; // port 3: upper and lower DC-link half [V]
    std::array<double, 3> phaseVoltages{};      // port 4: phase voltages a, b, c at the PCC [V]
    std::array<double, 5> stringCurrents{};     // port 5: solar strings 1..4, battery string [A]
    std::array<double, 3> phaseCurrents{};      // port 6: bridge phase currents a, b, c [A]
    // port 7: batteryEnable, batteryPowerLimit, scheduledPower, batteryCommandValue1,
    // batteryCommandValue2
    std::array<double, 5> batteryInputs{};
};

// Output ports 1 and 2 of the block (ports 3 and 4 carry nothing the runner uses).
struct BlockOutputs {
    std::array<double, 5> stringCommands{};         // port 1: string current commands [A]
    std::array<double, 3> phaseCurrentReferences{}; // port 2: I_a*, I_b*, I_c* [A]
};

// One named probe of the firmware's internal state.
struct ProbeInfo {
    std::string name; // e.g. "sync_state"
    std::string unit; // e.g. "Hz"; empty for a dimensionless value
};

// Probe names the runner gives a meaning to (summary.json and the plots). A block offers any
// probes it likes; these are the ones worth offering under exactly these names.
namespace probe_names {
inline constexpr std::string_view synchronised = "synchronised";     // 1 while synchronised
inline constexpr std::string_view syncState = "sync_state";          // synchroniser state 0..4
inline constexpr std::string_view phaseSequence = "phase_sequence";  // 188 positive, 203 reverse
inline constexpr std::string_view gridFrequency = "f_grid";          // measured frequency [Hz]
inline constexpr std::string_view linkVoltageDemand = "u_dc_demand"; // bridge's demand [V]
} // namespace probe_names

// What the started block says of the inverter's hardware, for the plant values a scenario leaves
// open; nothing where the block does not say.
struct BlockHardware {
    std::optional<double> filterCapacitance; // [F] per phase, as the block compensates it
    std::optional<double> linkCapacitance;   // [F] of the whole DC link, from the variant's sets
    // [A] RMS per phase at the device's nominal apparent power and nominal voltage.
    std::optional<double> ratedCurrent;
    // The first solar input feeds the link directly (no boost converter), as the device says.
    bool boosterless = false;
};

class SimulatedBlock {
public:
    virtual ~SimulatedBlock() = default;

    // Loads and starts the block with its three block parameters; false with error() set when
    // the block reports an error (e.g. a malformed configuration text).
    virtual bool start(std::uint8_t variant, std::uint8_t gridSet, const std::string& config) = 0;

    // One element of the UserSettingsBus, by its position in the bus (see UserSettingsBus.h for
    // names and types). int32 elements are given as their integer value; an element not given is
    // NaN (double elements) or -1 (int32 elements). False when the block has no such element.
    virtual bool setSetting(std::size_t element, double value) = 0;

    virtual void setInputs(const BlockInputs& inputs) = 0;

    // One 100 us base step in the host's two calls. writeOutputs(): the block writes its output
    // ports from its state, that is the references its last update computed from the samples of
    // the step before; the block reads none of this step's inputs for them. update(): the block
    // takes this step's inputs and runs its rate paths with the sample hits of this step (100 us
    // always, 1 ms every 10th step, 1 s every 10000th, counted from the first step); it ends the
    // step. A loop whose plant needs the outputs to produce the samples runs the plant between
    // the two. False when the block reports an error; error() then says why.
    virtual bool writeOutputs() = 0;
    virtual bool update() = 0;
    bool step() { return writeOutputs() && update(); }

    // The outputs written last; the runner keeps the reference for the whole run.
    virtual const BlockOutputs& outputs() const = 0;

    virtual std::optional<std::string> error() const = 0;

    // The firmware state the block lets the runner watch: names and units (fixed after start),
    // and the current value of each, by position in that list.
    virtual std::span<const ProbeInfo> probes() const = 0;
    virtual double probe(std::size_t index) const = 0;

    // After a successful start.
    virtual BlockHardware hardware() const { return {}; }

    // Releases the block; the runner calls it once, whether start succeeded or not.
    virtual void terminate() = 0;
};

// Makes the block under test; null with `whyNot` set when there is none.
using BlockFactory = std::function<std::unique_ptr<SimulatedBlock>(std::string& whyNot)>;
