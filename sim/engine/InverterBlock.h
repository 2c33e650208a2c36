#pragma once

#include "sim/engine/HostEngine.h"
#include "sim/engine/SimulatedBlock.h"

#include <array>
#include <string>
#include <vector>

// The VeltraxInverter block loaded from its library by the host engine, as the runner drives it.
// Its probes read the firmware's state through the device record in the block's pointer work.
// This is the one place of the simulation side that reads device internals for the instrument:
// the probe table in InverterBlock.cpp names each internal it reads, so a change of the firmware's
// objects shows up here and nowhere else. The block and the host never see the probes; they are
// a test instrument, like a debugger's watch list on the target.
class InverterBlock final : public SimulatedBlock {
public:
    explicit InverterBlock(std::string libraryPath);

    bool start(std::uint8_t variant, std::uint8_t gridSet, const std::string& config) override;
    bool setSetting(std::size_t element, double value) override;
    void setInputs(const BlockInputs& inputs) override;
    bool writeOutputs() override;
    bool update() override { return engine_.stepUpdate(); }
    const BlockOutputs& outputs() const override { return outputs_; }
    std::optional<std::string> error() const override { return engine_.error(); }
    std::span<const ProbeInfo> probes() const override { return probeInfo_; }
    double probe(std::size_t index) const override;
    BlockHardware hardware() const override;
    void terminate() override { engine_.terminate(); }

    // Where the block library is: $VELTRAX_BLOCK, else beside the running tool's build tree
    // (bin/../lib/VeltraxInverter.so).
    static std::string defaultLibraryPath();

private:
    // The block's ports 2 to 7 and 1 to 2 in the engine's storage, taken once at start; null
    // where a port does not have the width of BlockInputs or BlockOutputs.
    struct PortStorage {
        std::array<double*, 6> inputs{};
        std::array<const double*, 2> outputs{};
        bool complete = false;
    };

    void takePortStorage();
    void setInputsThroughEngine(const BlockInputs& inputs);
    void copyOutputsThroughEngine();

    std::string libraryPath_;
    HostEngine engine_;
    BlockOutputs outputs_;
    PortStorage ports_;
    // Whether the started block's pointer work is the inverter's device record, which the probes
    // read; a block of another kind (a test double under $VELTRAX_BLOCK) has none.
    bool holdsDeviceRecord_ = false;
    std::vector<ProbeInfo> probeInfo_;
};
