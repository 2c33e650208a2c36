#pragma once

#include "sim/engine/SimulatedBlock.h"
#include "sim/engine/UserSettingsBus.h"

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

// A stand-in for the inverter block, for the runner's tests and for trying scenarios before the
// real block exists. It starts like the block (a malformed configuration text is the block's start
// error), goes from sync state 1 to 4 in `syncSteps` steps after the first rise of startCommand,
// and while synchronised and startCommand is not 0 asks for a current of fixed amplitude in phase
// with the measured voltages, and fixed string currents. Like the block, the outputs of a step are
// those computed in the previous step's update.
struct FakeBlockOptions {
    double currentAmplitude = 10.0;        // [A] peak of each phase current reference
    std::size_t syncSteps = 200;           // base steps from the start command to synchronised
    std::optional<std::size_t> failAtStep; // the step (from 0) that reports an error
    std::optional<std::string> startError; // start fails with this text
    std::array<double, 5> stringCommands{};  // [A] while running
    BlockHardware hardware;                  // what it says of the inverter's hardware
};

class FakeBlock final : public SimulatedBlock {
public:
    explicit FakeBlock(FakeBlockOptions options = {});

    bool start(std::uint8_t variant, std::uint8_t gridSet, const std::string& config) override;
    bool setSetting(std::size_t element, double value) override;
    void setInputs(const BlockInputs& inputs) override { inputs_ = inputs; }
    bool writeOutputs() override;
    bool update() override;
    const BlockOutputs& outputs() const override { return outputs_; }
    std::optional<std::string> error() const override { return error_; }
    std::span<const ProbeInfo> probes() const override { return probes_; }
    double probe(std::size_t index) const override;
    BlockHardware hardware() const override { return options_.hardware; }
    void terminate() override { ++terminateCalls; }

    // What the runner gave it, for the tests.
    std::uint8_t variant = 0;
    std::uint8_t gridSet = 0;
    std::string config;
    std::array<double, userSettingsCount> settings{};
    std::vector<std::size_t> settingCalls; // elements in the order they were set
    std::size_t steps = 0;
    int terminateCalls = 0;

private:
    void compute();

    FakeBlockOptions options_;
    std::vector<ProbeInfo> probes_;
    BlockInputs inputs_;
    BlockOutputs outputs_;
    BlockOutputs pending_;
    std::optional<std::string> error_;
    bool started_ = false;
    std::size_t startStep_ = 0;
    double syncState_ = 0.0;
    double frequency_ = 50.0; // [Hz] signed: negative in reverse sequence
    std::array<double, 2> previousAlphaBeta_{};
};
