#include "sim/scenario/Scenario.h"

#include <algorithm>

void ScenarioChange::applyTo(ScenarioValues& values) const {
    switch (kind) {
    case Kind::Numbers: {
        const std::span<double> numbers = slot(values, index);
        std::copy_n(target.begin(), count, numbers.begin());
        break;
    }
    case Kind::Sequence:
        values.grid.reverse = reverse;
        break;
    case Kind::Harmonics:
        values.grid.harmonicCount = harmonics.size();
        std::copy(harmonics.begin(), harmonics.end(), values.grid.harmonics.begin());
        break;
    }
}

std::string ScenarioError::text() const {
    if (line <= 0) {
        return file + ": " + message;
    }
    return file + ":" + std::to_string(line) + ":" + std::to_string(column) + ": " + message;
}
