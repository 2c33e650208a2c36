#include "sim/study/CaseRunner.h"

#include "sim/loop/Runner.h"

#include <chrono>

CaseResult CaseRunner::run(std::size_t id) const {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point begin = Clock::now();
    CaseResult result;
    result.id = id;
    const std::vector<SweepValue> values = cases_.values(id);
    for (const SweepValue& value : values) {
        result.values.push_back(value.text());
    }
    const auto finish = [&](int status, std::string error) {
        result.status = status;
        result.error = std::move(error);
        result.wall = std::chrono::duration<double>(Clock::now() - begin).count();
        return result;
    };

    std::variant<Scenario, ScenarioError> loaded = scenarios_.scenario(id, values);
    if (const ScenarioError* error = std::get_if<ScenarioError>(&loaded)) {
        return finish(1, error->text());
    }
    const Scenario& scenario = std::get<Scenario>(loaded);
    std::string whyNot;
    std::unique_ptr<SimulatedBlock> block = makeBlock_(whyNot);
    if (!block) {
        return finish(1, "no block to run: " + whyNot);
    }
    Runner runner(scenario, *block);
    if (!runner.start()) {
        const std::string text = runner.error();
        runner.terminate();
        return finish(1, "the block failed to start: " + text);
    }
    if (std::optional<ScenarioError> fault = runner.resolveTrace()) {
        runner.terminate();
        return finish(1, fault->text());
    }
    const Summary summary = runner.run(nullptr, nullptr);
    runner.terminate();
    result.summary = summary.json();
    if (summary.error) {
        return finish(1, "the block reported an error: " + *summary.error);
    }
    return finish(0, "");
}
