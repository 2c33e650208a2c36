#include "sim/study/SlurmScript.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

TEST(SlurmArray, ChunksTheCasesOverTheTasks) {
    SlurmArray array;
    array.cases = 10;
    array.tasks = 4;
    EXPECT_EQ(array.chunk(), 3u);
    EXPECT_EQ(array.usedTasks(), 4u);
    array.tasks = 6; // 2 cases a task fill 5 tasks: the sixth would have none
    EXPECT_EQ(array.chunk(), 2u);
    EXPECT_EQ(array.usedTasks(), 5u);
    array.concurrency = 3;
    EXPECT_NE(array.script().find("\n#SBATCH --array=0-4%3\n"), std::string::npos)
        << array.script();
}

// The script as a task runs it, with a stand-in for veltrax that writes out its arguments: paths
// with quotes, blanks and command substitutions arrive as they are and run nothing.
TEST(SlurmArray, PassesEveryPathToTheToolAsItStands) {
    TempDirectory directory;
    const std::filesystem::path tool = directory.write(
        "tool's $(touch ran) `touch ran`.sh", "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' "
                                              "\"$a\"; done > \"$(dirname \"$0\")/args\"\n");
    std::filesystem::permissions(tool, std::filesystem::perms::owner_all);
    SlurmArray array;
    array.tool = tool;
    array.sweep = directory.path() / "a 'study'; $(touch ran).toml";
    array.folder = directory.path() / "out \"x\"";
    array.cases = 10;
    array.tasks = 4;
    const std::filesystem::path script = directory.write("sweep.sbatch", array.script());
    const std::string command =
        "cd '" + directory.path().string() + "' && SLURM_ARRAY_TASK_ID=2 sh sweep.sbatch";
    ASSERT_EQ(std::system(command.c_str()), 0);
    EXPECT_EQ(TempDirectory::read(directory.path() / "args"),
              "sweep\n" + array.sweep.string() + "\n--cases\n6-8\n--table\n" +
                  (array.folder / "tasks" / "task-2.csv").string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "ran"));
}

} // namespace
