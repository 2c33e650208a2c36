#include "sim/fmu/FmuInstance.h"

#include "sim/fmu/FileBytes.h"
#include "sim/scenario/ScenarioLoader.h"

#include <cmath>
#include <cstdio>

namespace {

constexpr double notComputed = std::numeric_limits<double>::quiet_NaN();

std::string trimmed(std::string text) {
    while (!text.empty() && std::isspace(static_cast<unsigned char>(text.back()))) {
        text.pop_back();
    }
    return text;
}

// A number as TOML writes it, exactly (17 significant digits round-trip a double).
std::string tomlNumber(double value, bool integer) {
    if (std::isnan(value)) {
        return "nan";
    }
    if (std::isinf(value)) {
        return value > 0.0 ? "inf" : "-inf";
    }
    char text[40];
    if (integer) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(value));
    } else {
        std::snprintf(text, sizeof text, "%.17g", value);
        if (std::string_view(text).find_first_of(".eE") == std::string_view::npos) {
            std::snprintf(text, sizeof text, "%.1f", value);
        }
    }
    return text;
}

std::string describe(double value) {
    char text[40];
    std::snprintf(text, sizeof text, "%.9g", value);
    return text;
}

constexpr std::size_t firstBatteryInput = 18; // input port 7 over the block's inputs

// Input ports 2 to 7 of the block, one position each in port order.
double& blockInput(BlockInputs& inputs, std::size_t position) {
    if (position < 5) {
        return inputs.stringVoltages[position];
    }
    if (position < 7) {
        return inputs.dcLinkHalfVoltages[position - 5];
    }
    if (position < 10) {
        return inputs.phaseVoltages[position - 7];
    }
    if (position < 15) {
        return inputs.stringCurrents[position - 10];
    }
    if (position < 18) {
        return inputs.phaseCurrents[position - 15];
    }
    return inputs.batteryInputs[position - firstBatteryInput];
}

constexpr std::array<const char*, 5> batteryKeys{"battery.enable", "battery.power_limit",
                                                 "battery.scheduled_power", "battery.command1",
                                                 "battery.command2"};

bool sameValue(double a, double b) {
    return a == b || (std::isnan(a) && std::isnan(b));
}

} // namespace

const char* const FmuInstance::secondInstanceRefused =
    "another instance of this FMU is alive in this process: the firmware's operating state, "
    "object registry and DC-link event flags are process-wide, so two instances would share "
    "them; free the other instance first, or run this one in a process of its own";

const char* FmuInstance::categoryOf(fmi2Status status) {
    return status == fmi2Error || status == fmi2Fatal ? "logStatusError" : "logStatusWarning";
}

std::unique_ptr<FmuInstance> FmuInstance::create(const std::filesystem::path& resources,
                                                 const std::string& guid, Logger logger,
                                                 std::string& why) {
    const std::optional<std::string> formText = fileBytes(resources / "form.txt");
    const std::optional<FmuForm> form = formText ? formNamed(trimmed(*formText)) : std::nullopt;
    if (!form) {
        why = "the FMU's resources have no valid form.txt (inverter or block) in '" +
              resources.string() + "'";
        return nullptr;
    }
    const std::filesystem::path scenarioFile = resources / "scenario.toml";
    const std::optional<std::string> scenarioText = fileBytes(scenarioFile);
    if (!scenarioText) {
        why = "the FMU's resources have no scenario.toml in '" + resources.string() + "'";
        return nullptr;
    }
    ScenarioLoader::Result loaded = ScenarioLoader::loadText(*scenarioText, scenarioFile);
    if (const ScenarioError* fault = std::get_if<ScenarioError>(&loaded)) {
        why = "the FMU's scenario does not load: " + fault->text();
        return nullptr;
    }
    Scenario scenario = fmuScenario(std::get<Scenario>(std::move(loaded)));
    const std::string expected = fmuGuid(*form, *scenarioText, fmuVariables(*form, scenario));
    if (guid != expected) {
        why = "the GUID " + guid + " is not this FMU's (" + expected +
              "): the model description and the binary's resources are of different builds";
        return nullptr;
    }
    const std::filesystem::path library = resources / "VeltraxInverter.so";
    std::error_code error;
    if (!std::filesystem::exists(library, error)) {
        why = "the FMU's resources have no block library '" + library.string() + "'";
        return nullptr;
    }
    return std::unique_ptr<FmuInstance>(
        new FmuInstance(*form, std::move(scenario), library, std::move(logger)));
}

FmuInstance::FmuInstance(FmuForm form, Scenario scenario, std::filesystem::path library,
                         Logger logger)
    : form_(form), scenario_(std::move(scenario)), library_(std::move(library)),
      logger_(std::move(logger)), variables_(fmuVariables(form_, scenario_)) {
    values_.resize(variables_.size());
    texts_.resize(variables_.size());
    nonFinite_.assign(variables_.size(), false);
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        values_[i] = variables_[i].start;
        texts_[i] = variables_[i].startText;
        if (variables_[i].role == FmuRole::PccVoltage) {
            pcc_[variables_[i].index] = i;
        }
    }
}

FmuInstance::~FmuInstance() {
    endRun();
}

double FmuInstance::time() const {
    return startTime_ + static_cast<double>(steps_) * fmuBaseStep;
}

fmi2Status FmuInstance::refuse(const std::string& text) {
    logger_(fmi2Error, text);
    return fmi2Error;
}

fmi2Status FmuInstance::warn(const std::string& text) {
    logger_(fmi2Warning, text);
    return fmi2Warning;
}

fmi2Status FmuInstance::setupExperiment(double startTime, std::optional<double>) {
    if (mode_ != Mode::Instantiated) {
        return refuse("setupExperiment: only after instantiation or reset");
    }
    if (!std::isfinite(startTime)) {
        return refuse("setupExperiment: the start time is not finite");
    }
    startTime_ = startTime;
    return fmi2OK;
}

fmi2Status FmuInstance::enterInitialization() {
    if (mode_ != Mode::Instantiated) {
        return refuse("enterInitializationMode: only after instantiation or reset");
    }
    mode_ = Mode::Initialization;
    return fmi2OK;
}

fmi2Status FmuInstance::exitInitialization() {
    if (mode_ != Mode::Initialization) {
        return refuse("exitInitializationMode: not in initialization mode");
    }
    const fmi2Status status = startRun();
    mode_ = status == fmi2Error ? Mode::Failed : Mode::Stepping;
    return status;
}

// The run with the parameters as set: the block started, every input applied.
fmi2Status FmuInstance::startRun() {
    run_ = scenario_;
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        const FmuVariable& v = variables_[i];
        switch (v.role) {
        case FmuRole::Variant:
            run_.variant = static_cast<std::uint8_t>(values_[i]);
            break;
        case FmuRole::GridSet:
            run_.gridSet = static_cast<std::uint8_t>(values_[i]);
            break;
        case FmuRole::Config:
            run_.config = texts_[i];
            break;
        case FmuRole::ScenarioValue:
            if (v.causality == Causality::parameter) {
                // The plant's values read at the start: checked when set.
                const auto reference = ScenarioLoader::findValue(v.key);
                reference->slot(run_.initial, reference->index)[v.index] = values_[i];
            }
            break;
        default:
            break;
        }
    }
    block_ = std::make_unique<InverterBlock>(library_.string());
    if (form_ == FmuForm::Block) {
        if (!block_->start(run_.variant, run_.gridSet, run_.config)) {
            return refuse("the block failed to start: " +
                          block_->error().value_or("no text given"));
        }
    } else {
        runner_ = std::make_unique<Runner>(run_, *block_);
        if (!runner_->start()) {
            return refuse("the block failed to start: " + runner_->error());
        }
        if (const std::optional<ScenarioError> fault = runner_->resolveTrace()) {
            return refuse(fault->text());
        }
        runner_->begin();
    }
    running_ = true;
    fmi2Status status = fmi2OK;
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        if (variables_[i].causality == Causality::input) {
            status = std::max(status, apply(variables_[i], values_[i]));
        }
    }
    return status;
}

void FmuInstance::endRun() {
    if (runner_) {
        runner_->terminate();
    } else if (block_) {
        block_->terminate();
    }
    runner_.reset();
    block_.reset();
    running_ = false;
}

fmi2Status FmuInstance::doStep(double time, double stepSize) {
    if (mode_ != Mode::Stepping) {
        return refuse(mode_ == Mode::Failed ? "doStep: the run failed before"
                                            : "doStep: not after the end of initialization");
    }
    if (std::fabs(time - this->time()) > 1e-9) {
        return refuse("doStep: the communication point " + describe(time) +
                      " s is not where the FMU is (" + describe(this->time()) + " s)");
    }
    const double count = std::round(stepSize / fmuBaseStep);
    if (!(count >= 1.0) || std::fabs(stepSize - count * fmuBaseStep) > 1e-6 * fmuBaseStep ||
        count > 1e9) {
        return refuse("doStep: the communication step " + describe(stepSize) +
                      " s is not a whole multiple of the block's 100 us base step");
    }
    const auto steps = static_cast<std::uint64_t>(count);
    for (std::uint64_t n = 0; n < steps; ++n) {
        bool stepped = false;
        if (runner_) {
            runner_->setPccVoltages({values_[pcc_[0]], values_[pcc_[1]], values_[pcc_[2]]});
            stepped = runner_->step();
        } else {
            block_->setInputs(inputs_);
            stepped = block_->step();
        }
        if (!stepped) {
            mode_ = Mode::Failed;
            const std::optional<std::string> text = block_->error();
            return refuse("the block reported an error at t = " + describe(this->time()) +
                          " s: " + text.value_or("no text given"));
        }
        ++steps_;
    }
    return fmi2OK;
}

fmi2Status FmuInstance::terminate() {
    if (mode_ != Mode::Stepping && mode_ != Mode::Failed) {
        return refuse("terminate: not after the end of initialization");
    }
    endRun();
    mode_ = Mode::Terminated;
    return fmi2OK;
}

fmi2Status FmuInstance::reset() {
    endRun();
    for (std::size_t i = 0; i < variables_.size(); ++i) {
        values_[i] = variables_[i].start;
        texts_[i] = variables_[i].startText;
    }
    nonFinite_.assign(variables_.size(), false);
    inputs_ = {};
    steps_ = 0;
    startTime_ = 0.0;
    mode_ = Mode::Instantiated;
    return fmi2OK;
}

const FmuVariable* FmuInstance::variable(fmi2ValueReference vr, FmiType type,
                                         std::string& why) const {
    if (vr < 1 || vr > variables_.size()) {
        why = "no variable has the value reference " + std::to_string(vr);
        return nullptr;
    }
    const FmuVariable& v = variables_[vr - 1];
    if (v.type != type) {
        why = "the variable " + v.name + " (value reference " + std::to_string(vr) +
              ") is not of this type";
        return nullptr;
    }
    return &v;
}

double FmuInstance::output(const FmuVariable& v) const {
    if (!running_) {
        return notComputed; // nothing is computed before the run starts
    }
    if (v.role == FmuRole::BlockOutput) {
        const BlockOutputs& out = block_->outputs();
        return v.index < 5 ? out.stringCommands[v.index] : out.phaseCurrentReferences[v.index - 5];
    }
    return v.signal->get(runner_->sources(), v.signal->index);
}

fmi2Status FmuInstance::getReal(const fmi2ValueReference vr[], size_t n, fmi2Real values[]) {
    for (size_t i = 0; i < n; ++i) {
        if (vr[i] == timeValueReference) {
            values[i] = time();
            continue;
        }
        std::string why;
        const FmuVariable* v = variable(vr[i], FmiType::Real, why);
        if (v == nullptr) {
            return refuse("getReal: " + why);
        }
        values[i] = v->causality == Causality::output ? output(*v) : values_[vr[i] - 1];
    }
    return fmi2OK;
}

fmi2Status FmuInstance::getInteger(const fmi2ValueReference vr[], size_t n,
                                   fmi2Integer values[]) {
    for (size_t i = 0; i < n; ++i) {
        std::string why;
        if (variable(vr[i], FmiType::Integer, why) == nullptr) {
            return refuse("getInteger: " + why);
        }
        values[i] = static_cast<fmi2Integer>(values_[vr[i] - 1]);
    }
    return fmi2OK;
}

fmi2Status FmuInstance::getString(const fmi2ValueReference vr[], size_t n, fmi2String values[]) {
    for (size_t i = 0; i < n; ++i) {
        std::string why;
        if (variable(vr[i], FmiType::String, why) == nullptr) {
            return refuse("getString: " + why);
        }
        values[i] = texts_[vr[i] - 1].c_str();
    }
    return fmi2OK;
}

fmi2Status FmuInstance::setReal(const fmi2ValueReference vr[], size_t n,
                                const fmi2Real values[]) {
    fmi2Status status = fmi2OK;
    for (size_t i = 0; i < n; ++i) {
        std::string why;
        const FmuVariable* v = variable(vr[i], FmiType::Real, why);
        if (v == nullptr) {
            return refuse("setReal: " + why);
        }
        status = std::max(status, set(*v, values[i]));
    }
    return status;
}

fmi2Status FmuInstance::setInteger(const fmi2ValueReference vr[], size_t n,
                                   const fmi2Integer values[]) {
    fmi2Status status = fmi2OK;
    for (size_t i = 0; i < n; ++i) {
        std::string why;
        const FmuVariable* v = variable(vr[i], FmiType::Integer, why);
        if (v == nullptr) {
            return refuse("setInteger: " + why);
        }
        status = std::max(status, set(*v, static_cast<double>(values[i])));
    }
    return status;
}

fmi2Status FmuInstance::setString(const fmi2ValueReference vr[], size_t n,
                                  const fmi2String values[]) {
    for (size_t i = 0; i < n; ++i) {
        std::string why;
        const FmuVariable* v = variable(vr[i], FmiType::String, why);
        if (v == nullptr) {
            return refuse("setString: " + why);
        }
        if (mode_ != Mode::Instantiated && mode_ != Mode::Initialization) {
            return refuse("setString: the parameter " + v->name +
                          " is fixed once initialization ends");
        }
        texts_[vr[i] - 1] = values[i] != nullptr ? values[i] : "";
    }
    return fmi2OK;
}

fmi2Status FmuInstance::set(const FmuVariable& v, double value) {
    if (v.causality == Causality::output) {
        return refuse("the output " + v.name + " cannot be set");
    }
    const bool beforeRun = mode_ == Mode::Instantiated || mode_ == Mode::Initialization;
    if (v.causality == Causality::parameter) {
        if (!beforeRun) {
            return refuse("the parameter " + v.name + " is fixed once initialization ends");
        }
        const bool byte = v.role == FmuRole::Variant || v.role == FmuRole::GridSet;
        if ((byte && (value < 0.0 || value > 255.0)) ||
            (!std::isnan(value) && (value < v.low || value > v.high)) ||
            (std::isnan(value) && v.key != "ac.c" && v.key != "dc.capacitance")) {
            return refuse("the parameter " + v.name + " = " + describe(value) +
                          " is out of its range");
        }
        values_[v.valueReference - 1] = value;
        return fmi2OK;
    }
    if (mode_ == Mode::Terminated || mode_ == Mode::Failed) {
        return refuse("the input " + v.name + " is set after the run ended");
    }
    if (beforeRun) {
        values_[v.valueReference - 1] = value;
        return fmi2OK;
    }
    return apply(v, value);
}

// A NaN or infinite input is passed on with a warning: logged once until it is finite again.
fmi2Status FmuInstance::warnNonFinite(const FmuVariable& v, double value) {
    const std::size_t i = v.valueReference - 1;
    const bool bad = !std::isfinite(value);
    if (bad && !nonFinite_[i]) {
        const char* what = form_ == FmuForm::Inverter && v.role == FmuRole::PccVoltage
                               ? ": the block gets it as its sensor would, the filter holds the "
                                 "last finite voltage"
                               : ": the block gets it as given";
        logger_(fmi2Warning, v.name + " = " + describe(value) + " at t = " +
                                 describe(time()) + " s" + what);
    }
    nonFinite_[i] = bad;
    return bad ? fmi2Warning : fmi2OK;
}

// An input's value during the run: to the runner or the block now, taking effect at the next
// base step.
fmi2Status FmuInstance::apply(const FmuVariable& v, double value) {
    const std::size_t i = v.valueReference - 1;
    fmi2Status status = fmi2OK;
    if (value < v.low || value > v.high) {
        if (v.role == FmuRole::ScenarioValue) {
            return warn(v.name + " = " + describe(value) + " is out of its range " +
                        describe(v.low) + " to " + describe(v.high) + "; the plant keeps " +
                        describe(values_[i]));
        }
        status = warn(v.name + " = " + describe(value) + " is out of its range " +
                      describe(v.low) + " to " + describe(v.high) +
                      "; the block gets it as given");
    }
    // The measured inputs; port 7's NaN has a meaning of its own (battery_enable: commanded).
    if (v.role == FmuRole::PccVoltage ||
        (v.role == FmuRole::BlockInput && v.index < firstBatteryInput)) {
        status = std::max(status, warnNonFinite(v, value));
    }
    if (v.role == FmuRole::BlockInput) {
        blockInput(inputs_, v.index) = value;
    } else if (v.role == FmuRole::Setting && form_ == FmuForm::Block) {
        if (!block_->setSetting(v.index, value)) {
            return refuse("the block has no settings element " + v.name);
        }
    } else if (v.role != FmuRole::PccVoltage) { // those go to the runner at every base step
        const std::string key = v.role == FmuRole::Setting   ? "settings." + v.name
                                : v.role == FmuRole::Battery ? batteryKeys[v.index]
                                                             : v.key;
        if (!applyScenarioValue(key, v, value)) {
            return fmi2Warning; // the input keeps its value, as the plant does
        }
    }
    values_[i] = value;
    return status;
}

// A scenario value through the scenario's own checks, as an event at the next step would set it;
// false, with a warning, when the checks refuse it.
bool FmuInstance::applyScenarioValue(const std::string& key, const FmuVariable& v, double value) {
    if (mode_ == Mode::Stepping && sameValue(values_[v.valueReference - 1], value)) {
        return true;
    }
    const std::string text = key + " = " + tomlNumber(value, v.type == FmiType::Integer);
    ScenarioLoader::ChangesResult changes = ScenarioLoader::loadChanges(text, v.name);
    if (const ScenarioError* fault = std::get_if<ScenarioError>(&changes)) {
        warn(fault->message + "; the plant keeps " + describe(values_[v.valueReference - 1]));
        return false;
    }
    for (const ScenarioChange& change : std::get<std::vector<ScenarioChange>>(changes)) {
        runner_->change(change);
    }
    return true;
}
