#pragma once

#include "sim/study/SweepFile.h"

#include <cstddef>
#include <optional>
#include <variant>
#include <vector>

// The cases of a study: the cartesian product of its axis groups, the last group varying
// fastest. A group is one axis, the axes zipped under one name (equal lengths, taken together),
// or all random axes (`samples` draws, taken together). Case K's values depend on the file alone,
// never on the machine or the order the cases run in: ids are stable.
class CaseList {
public:
    using Result = std::variant<CaseList, ScenarioError>;

    // Fails, with where in the file, for zipped axes of different lengths and for more cases than
    // the file's max_cases unless `allowMany`.
    static Result make(const SweepFile& sweep, bool allowMany);

    std::size_t size() const { return size_; }
    // Every axis's value in case `id` (< size()), in the file's axis order.
    std::vector<SweepValue> values(std::size_t id) const;
    // Every distinct value an axis takes in some case.
    std::vector<SweepValue> axisValues(std::size_t axis) const;

private:
    struct Group {
        std::vector<std::size_t> axes;
        std::size_t length = 0;
    };

    SweepValue value(std::size_t axis, std::size_t index) const;

    const SweepFile* sweep_ = nullptr;
    std::vector<Group> groups_;
    std::vector<std::size_t> groupOf_; // per axis
    std::size_t size_ = 0;
};
