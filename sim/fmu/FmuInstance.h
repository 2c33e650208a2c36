#pragma once

#include "sim/engine/InverterBlock.h"
#include "sim/fmu/Fmi2.h"
#include "sim/fmu/FmuVariables.h"
#include "sim/loop/Runner.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// One instance of the FMU: the scenario and the block library from its resources, the
// variables of its form, and the run over them. The inverter form steps the scenario runner with
// its plant cut at the PCC (Runner::setPccVoltages), so that block, DC plant and filter behave
// as in `veltrax run`; the block form steps the bare block with the ports as the importer gives
// them.
//
// Timing: each base step of a communication step is the runner's step, with the plant's interval
// ending at the PCC voltages given for the communication step. The outputs after doStep(t, h) are
// those of the last base step, at t + h - 100 us, where the block sampled.
class FmuInstance {
public:
    using Logger = std::function<void(fmi2Status status, const std::string& text)>;

    // Reads resources/form.txt, resources/scenario.toml and the block library beside them; null
    // with `why` when they are missing, malformed or not those of `guid`.
    static std::unique_ptr<FmuInstance> create(const std::filesystem::path& resources,
                                               const std::string& guid, Logger logger,
                                               std::string& why);
    ~FmuInstance();
    FmuInstance(const FmuInstance&) = delete;
    FmuInstance& operator=(const FmuInstance&) = delete;

    fmi2Status setupExperiment(double startTime, std::optional<double> stopTime);
    fmi2Status enterInitialization();
    fmi2Status exitInitialization();
    fmi2Status doStep(double time, double stepSize);
    fmi2Status terminate();
    fmi2Status reset();

    fmi2Status getReal(const fmi2ValueReference vr[], size_t n, fmi2Real values[]);
    fmi2Status getInteger(const fmi2ValueReference vr[], size_t n, fmi2Integer values[]);
    fmi2Status getString(const fmi2ValueReference vr[], size_t n, fmi2String values[]);
    fmi2Status setReal(const fmi2ValueReference vr[], size_t n, const fmi2Real values[]);
    fmi2Status setInteger(const fmi2ValueReference vr[], size_t n, const fmi2Integer values[]);
    fmi2Status setString(const fmi2ValueReference vr[], size_t n, const fmi2String values[]);

    // Why a second instance in this process is refused.
    static const char* const secondInstanceRefused;
    // The log category of a status.
    static const char* categoryOf(fmi2Status status);

    // [s] the time the next doStep starts at.
    double time() const;
    // Refuses a call with an error in the log.
    fmi2Status refuse(const std::string& text);

private:
    enum class Mode { Instantiated, Initialization, Stepping, Terminated, Failed };

    FmuInstance(FmuForm form, Scenario scenario, std::filesystem::path library, Logger logger);

    const FmuVariable* variable(fmi2ValueReference vr, FmiType type, std::string& why) const;
    fmi2Status set(const FmuVariable& v, double value);
    fmi2Status apply(const FmuVariable& v, double value);
    bool applyScenarioValue(const std::string& key, const FmuVariable& v, double value);
    fmi2Status warnNonFinite(const FmuVariable& v, double value);
    double output(const FmuVariable& v) const;
    fmi2Status startRun();
    void endRun();
    fmi2Status warn(const std::string& text);

    FmuForm form_;
    Scenario scenario_; // as in the resources
    Scenario run_;      // with the parameters set
    std::filesystem::path library_;
    Logger logger_;
    std::vector<FmuVariable> variables_;
    std::vector<double> values_;      // inputs and parameters
    std::vector<std::string> texts_;  // String parameters
    std::vector<bool> nonFinite_;     // inputs last given as NaN or infinite
    std::array<std::size_t, 3> pcc_{}; // the PCC voltages' positions in variables_
    Mode mode_ = Mode::Instantiated;
    double startTime_ = 0.0;
    std::uint64_t steps_ = 0;
    bool running_ = false; // the block started, the outputs computed
    std::unique_ptr<InverterBlock> block_;
    std::unique_ptr<Runner> runner_;
    BlockInputs inputs_; // the block form's
};
