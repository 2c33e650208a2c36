#pragma once

#include "sim/study/ResultsTable.h"

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

// Runs cases in `workers` child processes at once, each case in a fresh fork of this process
// (the block's state is per process, and a case that crashes takes only its own process). The
// cases are handed out in the order given (the caller puts the long ones first); each finished
// case's table row goes to `finished` in the parent as soon as its process ends.
class LocalExecutor {
public:
    // In the child: the case's table row.
    using RunCase = std::function<std::string(std::size_t id)>;
    // In the parent: a case's row, or (for a process that died without one) an empty row and its
    // exit status.
    using Finished = std::function<void(std::size_t id, const std::string& row, int status)>;

    explicit LocalExecutor(std::size_t workers) : workers_(workers == 0 ? 1 : workers) {}

    // False with the system's reason when no process can be started.
    bool run(const std::vector<std::size_t>& ids, const RunCase& runCase, const Finished& finished,
             std::string& failure) const;

private:
    std::size_t workers_;
};
