#pragma once

#include "sim/scenario/Scenario.h"
#include "sim/study/CaseList.h"
#include "sim/study/SweepFile.h"

#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace toml {
inline namespace v3 {
class table;
}
} // namespace toml

// The scenario of a case: the base scenario's TOML with each axis's value written in at its key,
// then read by the scenario loader like any file, so that its checks and ranges hold for every
// case. Keys: a table's key by its path ("grid.r", "pv.1.irradiance", "settings.startCommand",
// "block.variant"), "config.NAME" (an entry of block.config's configuration text, replaced or
// added) and "event.N.at" (a key of the Nth [[event]] of the file, from 1).
class CaseScenario {
public:
    using Result = std::variant<CaseScenario, ScenarioError>;

    static Result load(const SweepFile& sweep);
    CaseScenario(CaseScenario&&) noexcept;
    CaseScenario& operator=(CaseScenario&&) noexcept;
    ~CaseScenario();

    // The case's scenario text; an error (with the axis's place in the sweep file) for a key that
    // cannot be written.
    std::variant<std::string, ScenarioError> text(const std::vector<SweepValue>& values) const;
    // The case's scenario, read by the scenario loader; its name is "<base>-<id>".
    std::variant<Scenario, ScenarioError> scenario(std::size_t id,
                                                   const std::vector<SweepValue>& values) const;

    // Every distinct value of every axis, each written into the base alone and read: the first
    // that the loader refuses, at the value's (or for an unknown key, the key's) place in the
    // sweep file with the loader's message.
    std::optional<ScenarioError> check(const CaseList& cases) const;

private:
    CaseScenario(const SweepFile& sweep, std::unique_ptr<toml::table> base);

    const SweepFile* sweep_;
    std::unique_ptr<toml::table> base_;
};
