#pragma once

#include "sim/engine/SimulatedBlock.h"
#include "sim/study/CaseList.h"
#include "sim/study/CaseScenario.h"
#include "sim/study/ResultsTable.h"

#include <cstddef>

// Runs one case of a study in this process as `veltrax run` runs a scenario, without a trace:
// the same figures, none of the files. The block's state lives in the process, so a process runs
// one case at a time.
class CaseRunner {
public:
    CaseRunner(const CaseList& cases, const CaseScenario& scenarios, BlockFactory makeBlock)
        : cases_(cases), scenarios_(scenarios), makeBlock_(std::move(makeBlock)) {}

    CaseResult run(std::size_t id) const;

private:
    const CaseList& cases_;
    const CaseScenario& scenarios_;
    BlockFactory makeBlock_;
};
