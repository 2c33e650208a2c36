#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

// A Slurm job array for a study: task T runs cases T*chunk to T*chunk + chunk - 1 with
// `veltrax sweep SWEEP --cases A-B --table FOLDER/tasks/task-T.csv`, so that each task appends to
// a file of its own on the shared folder and a requeued task skips the cases it finished.
struct SlurmArray {
    std::filesystem::path tool;   // the veltrax the tasks run, absolute
    std::filesystem::path sweep;  // absolute
    std::filesystem::path folder; // the study folder, absolute, on a folder every node sees
    std::size_t cases = 0;
    std::size_t tasks = 0;       // the array's size; at most `cases`
    std::size_t concurrency = 0; // tasks at once; 0: as many as the cluster gives

    std::size_t chunk() const { return tasks == 0 ? cases : (cases + tasks - 1) / tasks; }
    std::size_t usedTasks() const { return chunk() == 0 ? 0 : (cases + chunk() - 1) / chunk(); }

    // The batch script for sbatch; every path in it single-quoted for the shell.
    std::string script() const;
    // "'text'" with each ' written as '\''.
    static std::string quoted(const std::string& text);
};
