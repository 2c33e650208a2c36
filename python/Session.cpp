#include "python/Session.h"

#include "sim/loop/PlantWarnings.h"
#include "sim/loop/RunWarnings.h"
#include "sim/loop/Signals.h"
#include "sim/scenario/ScenarioLoader.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

std::string BlockFailure::message() const {
    if (atStart) {
        return "the block failed to start: " + text;
    }
    char when[64];
    std::snprintf(when, sizeof when, "the block reported an error at t = %.4f s: ", time);
    return when + text;
}

namespace {

const char* const busyText =
    "another veltrax Simulation or run holds the firmware in this process: the firmware's "
    "operating state (deviceState), its object registry and its DC-link event flags are "
    "process-wide, so two blocks would share them; close the other Simulation first "
    "(sim.close(), or open it in a with block)";

// Runs look at the clock for their deadline every few steps only: a step takes microseconds.
constexpr std::uint64_t stepsPerLook = 16;

} // namespace

Session::Session(std::shared_ptr<const Scenario> scenario, const std::string& libraryPath)
    : scenario_(std::move(scenario)) {
    if (!std::filesystem::exists(libraryPath)) {
        throw std::runtime_error("no block to run: the inverter block library '" + libraryPath +
                                 "' does not exist (build the project, or set VELTRAX_BLOCK)");
    }
    if (!lease_.acquire()) {
        throw SessionBusy{busyText};
    }
    // The analysis assembles a device of its own: with the firmware held, as a block's start.
    device_ = scenarioDevice(*scenario_);
    warnings_ = runStartWarnings(*scenario_, device_);
    block_ = std::make_unique<InverterBlock>(libraryPath);
    runner_ = std::make_unique<Runner>(*scenario_, *block_);
    if (!runner_->start()) {
        BlockFailure failure{runner_->error(), true, 0.0};
        runner_->terminate();
        throw failure;
    }
    if (const std::optional<ScenarioError> fault = runner_->resolveTrace()) {
        runner_->terminate();
        throw ScenarioFault{fault->text()};
    }
    // As `veltrax run` adds them once the block has started.
    const std::vector<std::string> started = filterCapacitorWarnings(*scenario_, block_->hardware());
    warnings_.insert(warnings_.end(), started.begin(), started.end());
}

void Session::begin() {
    runner_->begin();
}

Session::~Session() {
    close();
}

void Session::close() {
    if (closed_) {
        return;
    }
    closed_ = true;
    if (runner_) {
        runner_->terminate();
    }
    runner_.reset();
    block_.reset();
    lease_.release();
}

Session::Claim::Claim(Session& session) : session_(session) {
    if (session.closed_) {
        throw SessionBusy{"the Simulation is closed"};
    }
    if (session.busy_.exchange(true)) {
        throw SessionBusy{"the Simulation is busy in another thread"};
    }
}

Session::Claim::~Claim() {
    session_.busy_.store(false);
}

void Session::throwIfFailed() const {
    if (const std::optional<std::string>& error = runner_->stepError()) {
        throw BlockFailure{*error, false, time()};
    }
}

void Session::step(std::uint64_t n) {
    stepUntil(n, Clock::time_point::max());
}

std::uint64_t Session::stepUntil(std::uint64_t n, Clock::time_point deadline) {
    throwIfFailed();
    std::uint64_t done = 0;
    while (done < n) {
        if (!runner_->step()) {
            throwIfFailed();
        }
        ++done;
        if (done % stepsPerLook == 0 && Clock::now() >= deadline) {
            break;
        }
    }
    return done;
}

std::size_t Session::traceRows(const Scenario& scenario) {
    return (scenario.steps + scenario.traceEvery - 1) / scenario.traceEvery;
}

void Session::beginTrace() {
    runner_->begin();
    traced_ = 0;
}

bool Session::traceUntil(double* rows, std::size_t rowCapacity, Clock::time_point deadline) {
    for (std::uint64_t done = 1; runner_->stepsDone() < scenario_->steps; ++done) {
        if (!runner_->step()) {
            break;
        }
        if (runner_->traceDue() && traced_ < rowCapacity) {
            rows[traced_] = static_cast<double>(runner_->stepsDone() - 1) * baseStep;
            const std::span<const double> values = runner_->sampleColumns();
            for (std::size_t c = 0; c < values.size(); ++c) {
                rows[(c + 1) * rowCapacity + traced_] = values[c];
            }
            ++traced_;
        }
        if (done % stepsPerLook == 0 && Clock::now() >= deadline) {
            return false;
        }
    }
    final_ = runner_->finish();
    return true;
}

void Session::set(const std::string& text) {
    ScenarioLoader::ChangesResult loaded = ScenarioLoader::loadChanges(text, "<set>");
    if (const ScenarioError* fault = std::get_if<ScenarioError>(&loaded)) {
        throw ScenarioFault{fault->message};
    }
    for (const ScenarioChange& change : std::get<std::vector<ScenarioChange>>(loaded)) {
        runner_->change(change);
    }
}

Session::Value Session::get(const std::string& name) const {
    if (const SignalDefinition* signal = findSignal(name)) {
        return signal->get(runner_->sources(), signal->index);
    }
    if (const std::optional<std::size_t> probe = runner_->probeIndex(name)) {
        return block_->probe(*probe);
    }
    if (const std::optional<ScenarioLoader::ValueReference> value = ScenarioLoader::findValue(name)) {
        // The slot functions serve reading as well as writing.
        auto& values = const_cast<ScenarioValues&>(runner_->values());
        switch (value->kind) {
        case ScenarioChange::Kind::Sequence:
            return std::string(values.grid.reverse ? "reverse" : "positive");
        case ScenarioChange::Kind::Harmonics:
            return std::vector<GridHarmonic>(values.grid.harmonics.begin(),
                                             values.grid.harmonics.begin() +
                                                 static_cast<std::ptrdiff_t>(values.grid.harmonicCount));
        case ScenarioChange::Kind::Numbers:
            break;
        }
        const std::span<double> numbers = value->slot(values, value->index);
        if (value->count == 1) {
            return numbers[0];
        }
        return std::vector<double>(numbers.begin(), numbers.begin() +
                                                        static_cast<std::ptrdiff_t>(value->count));
    }
    throw ScenarioFault{"unknown signal '" + name +
                        "'; expected a block input or output, a plant state or one of the "
                        "block's probes (see `veltrax signals`), or a scenario value such as "
                        "grid.voltage or settings.startCommand"};
}

double Session::time() const {
    return static_cast<double>(runner_->stepsDone()) * baseStep;
}

std::string Session::summaryJson() const {
    Summary summary = final_ ? *final_ : runner_->summary();
    summary.warnings = warnings_;
    if (final_) {
        const std::vector<std::string> atEnd =
            runEndWarnings(*final_, *scenario_, device_, block_->probes());
        summary.warnings.insert(summary.warnings.end(), atEnd.begin(), atEnd.end());
    }
    return summary.json().dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::optional<std::string> Session::error() const {
    return final_ ? final_->error : runner_->stepError();
}
