#include "sim/outputs/OutputFolder.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

namespace {

using Replace = OutputFolder::Replace;

// Every entry below a folder with its contents (a link as "-> target"), to show what was touched.
std::map<std::string, std::string> listing(const std::filesystem::path& folder) {
    std::map<std::string, std::string> entries;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        const std::string name = std::filesystem::relative(entry.path(), folder).string();
        if (entry.is_symlink()) {
            entries[name] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        } else if (entry.is_regular_file()) {
            entries[name] = TempDirectory::read(entry.path());
        } else {
            entries[name] = "/";
        }
    }
    return entries;
}

// Writes one result into `target` as a run does; the reason when it is refused.
std::optional<std::string> writeResult(const std::filesystem::path& target, Replace replace) {
    std::string failure;
    std::optional<OutputFolder> folder = OutputFolder::create(target, failure, replace);
    if (!folder) {
        return failure;
    }
    std::ofstream(folder->staging() / "summary.json") << "{}";
    if (!folder->commit(failure)) {
        return failure;
    }
    return std::nullopt;
}

struct TargetCase {
    const char* what;
    std::function<void(const TempDirectory&)> prepare; // puts something at "out"
    Replace replace;
    const char* refusal; // empty: replaced
};

const TargetCase targetCases[] = {
    {"nothing there", [](const TempDirectory&) {}, Replace::ownOutput, ""},
    {"an empty folder",
     [](const TempDirectory& d) { std::filesystem::create_directory(d.path() / "out"); },
     Replace::ownOutput, ""},
    {"an earlier result",
     [](const TempDirectory& d) { writeResult(d.path() / "out", Replace::ownOutput); },
     Replace::ownOutput, ""},
    {"a regular file", [](const TempDirectory& d) { d.write("out", "a thesis"); },
     Replace::ownOutput, "is a file, not an output folder; give another output folder, or --force"},
    {"a folder of other files",
     [](const TempDirectory& d) {
         std::filesystem::create_directory(d.path() / "out");
         d.write("out/thesis.tex", "chapter 1");
     },
     Replace::ownOutput, "is a folder this tool did not write (it has no .veltrax-output)"},
    {"a folder whose marker is a folder",
     [](const TempDirectory& d) {
         std::filesystem::create_directories(d.path() / "out" / ".veltrax-output");
         d.write("out/thesis.tex", "chapter 1");
     },
     Replace::ownOutput, "is a folder this tool did not write"},
    {"a link to an earlier result",
     [](const TempDirectory& d) {
         writeResult(d.path() / "result", Replace::ownOutput);
         std::filesystem::create_directory_symlink("result", d.path() / "out");
     },
     Replace::ownOutput, "is a symbolic link; give the folder it points to"},
    {"a regular file, forced", [](const TempDirectory& d) { d.write("out", "scratch"); },
     Replace::anything, ""},
    {"a folder of other files, forced",
     [](const TempDirectory& d) {
         std::filesystem::create_directory(d.path() / "out");
         d.write("out/scratch.txt", "scratch");
     },
     Replace::anything, ""},
    {"a link, forced",
     [](const TempDirectory& d) {
         d.write("precious.txt", "kept");
         std::filesystem::create_symlink("precious.txt", d.path() / "out");
     },
     Replace::anything, "is a symbolic link"},
};

// A run replaces only what it may; anything it refuses is left exactly as it was, and nothing is
// left beside it.
TEST(OutputFolderTest, ReplacesOnlyWhatItMay) {
    for (const TargetCase& c : targetCases) {
        SCOPED_TRACE(c.what);
        TempDirectory directory;
        c.prepare(directory);
        const std::map<std::string, std::string> before = listing(directory.path());
        const std::optional<std::string> refused = writeResult(directory.path() / "out", c.replace);
        if (*c.refusal == '\0') {
            ASSERT_FALSE(refused.has_value()) << *refused;
            ASSERT_TRUE(std::filesystem::is_directory(directory.path() / "out"));
            std::map<std::string, std::string> result = listing(directory.path() / "out");
            EXPECT_FALSE(result[".veltrax-output"].empty());
            result.erase(".veltrax-output");
            EXPECT_EQ(result, (std::map<std::string, std::string>{{"summary.json", "{}"}}));
            for (const auto& entry : std::filesystem::directory_iterator(directory.path())) {
                EXPECT_EQ(entry.path().filename().string().find(".partial-"), std::string::npos)
                    << entry.path();
            }
        } else {
            ASSERT_TRUE(refused.has_value());
            EXPECT_NE(refused->find(c.refusal), std::string::npos) << *refused;
            EXPECT_NE(refused->find("'" + (directory.path() / "out").string() + "'"),
                      std::string::npos)
                << *refused;
            EXPECT_EQ(listing(directory.path()), before);
        }
    }
}

// The target is looked at again before the exchange: what appeared there during the run stays.
TEST(OutputFolderTest, AFileThatAppearedDuringTheRunIsNotReplaced) {
    TempDirectory directory;
    std::string failure;
    std::optional<OutputFolder> folder = OutputFolder::create(directory.path() / "out", failure);
    ASSERT_TRUE(folder.has_value()) << failure;
    directory.write("out", "written meanwhile");
    EXPECT_FALSE(folder->commit(failure));
    EXPECT_NE(failure.find("is a file, not an output folder"), std::string::npos) << failure;
    EXPECT_EQ(TempDirectory::read(directory.path() / "out"), "written meanwhile");
}

// A killed run's staging folder goes with the next run; a folder that only looks like one stays.
TEST(OutputFolderTest, OnlyAbandonedStagingFoldersOfThisToolAreRemoved) {
    TempDirectory directory;
    const std::string gone = ".out.partial-999999999-"; // no process has this number
    std::filesystem::create_directory(directory.path() / (gone + "abc123"));
    directory.write(gone + "abc123/.veltrax-output", "");
    std::filesystem::create_directory(directory.path() / (gone + "def456"));
    directory.write(gone + "def456/notes.txt", "mine");
    ASSERT_FALSE(writeResult(directory.path() / "out", Replace::ownOutput).has_value());
    EXPECT_FALSE(std::filesystem::exists(directory.path() / (gone + "abc123")));
    EXPECT_EQ(TempDirectory::read(directory.path() / (gone + "def456/notes.txt")), "mine");
}

TEST(OutputFolderTest, TheCurrentFolderIsNoTarget) {
    std::string failure;
    for (const char* target : {".", "..", "/", "out/.."}) {
        EXPECT_FALSE(OutputFolder::create(target, failure, Replace::anything).has_value())
            << target;
        EXPECT_NE(failure.find("names no folder of its own"), std::string::npos) << failure;
    }
}

} // namespace
