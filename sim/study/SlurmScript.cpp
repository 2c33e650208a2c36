#include "sim/study/SlurmScript.h"

#include <sstream>

std::string SlurmArray::quoted(const std::string& text) {
    std::string quoted = "'";
    for (const char c : text) {
        if (c == '\'') {
            quoted += "'\\''";
        } else {
            quoted += c;
        }
    }
    quoted += '\'';
    return quoted;
}

std::string SlurmArray::script() const {
    const std::size_t last = usedTasks() == 0 ? 0 : usedTasks() - 1;
    std::ostringstream text;
    // sbatch reads the #SBATCH lines without a shell: they hold numbers only; the log path goes
    // on sbatch's command line (--output) and the paths below are quoted for the shell.
    text << "#!/bin/sh\n"
         << "# A veltrax study as a job array: each task runs its chunk of cases one at a time.\n"
         << "#SBATCH --job-name=veltrax-sweep\n"
         << "#SBATCH --array=0-" << last;
    if (concurrency > 0) {
        text << "%" << concurrency;
    }
    text << "\n#SBATCH --ntasks=1\n"
         << "#SBATCH --cpus-per-task=1\n"
         << "set -eu\n"
         << "chunk=" << chunk() << "\n"
         << "first=$((SLURM_ARRAY_TASK_ID * chunk))\n"
         << "last=$((first + chunk - 1))\n"
         << "exec " << quoted(tool.string()) << " sweep " << quoted(sweep.string())
         << " --cases \"$first-$last\" --table " << quoted((folder / "tasks").string())
         << "/task-\"$SLURM_ARRAY_TASK_ID\".csv\n";
    return text.str();
}
