#include "sim/commands/SweepCommand.h"
#include "sim/commands/RunCommand.h"
#include "sim/engine/InverterBlock.h"
#include "sim/study/CaseScenario.h"
#include "sim/study/ResultsTable.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <map>
#include <set>

namespace {

const char* const base = R"(
[block]
variant = 1
grid_set = 1
config = ""
[simulation]
duration = 0.3
[settings]
startCommand = 1
reactivePowerMode = 5
[grid]
voltage = 230
frequency = 50
r = 0.05
l = 0.0005
[[event]]
at = 0.2
grid.voltage = 240
)";

std::vector<std::string> fields(const std::string& line) {
    return ResultsTable::fields(line);
}

// results.csv by case id: column name to cell.
std::map<std::size_t, std::map<std::string, std::string>>
readTable(const std::filesystem::path& file) {
    std::ifstream stream(file);
    std::string line;
    std::getline(stream, line);
    const std::vector<std::string> header = fields(line);
    std::map<std::size_t, std::map<std::string, std::string>> rows;
    while (std::getline(stream, line)) {
        const std::vector<std::string> cells = fields(line);
        EXPECT_EQ(cells.size(), header.size()) << line;
        std::map<std::string, std::string> row;
        for (std::size_t c = 0; c < cells.size() && c < header.size(); ++c) {
            row[header[c]] = cells[c];
        }
        const std::size_t id = std::stoul(cells[0]);
        EXPECT_EQ(rows.count(id), 0u) << "case " << id << " twice";
        rows[id] = row;
    }
    return rows;
}

class SweepCommandTest : public testing::Test {
protected:
    void SetUp() override { directory.write("base.toml", base); }

    int sweep(const std::string& axes, SweepRequest request = {}) {
        request.sweep = directory.write("study.toml", "scenario = \"base.toml\"\n" + axes);
        if (!request.output) {
            request.output = directory.path() / "study";
        }
        request.progress = false;
        std::FILE* out = std::tmpfile();
        std::FILE* err = std::tmpfile();
        const int status = runSweep(request, block, out, err);
        errors = contents(err);
        printed = contents(out);
        return status;
    }

    static std::string contents(std::FILE* file) {
        std::rewind(file);
        std::string text;
        char buffer[4096];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file)) > 0) {
            text.append(buffer, got);
        }
        std::fclose(file);
        return text;
    }

    std::filesystem::path table() const { return directory.path() / "study" / "results.csv"; }

    BlockFactory block = [](std::string&) -> std::unique_ptr<SimulatedBlock> {
        return std::make_unique<InverterBlock>(VELTRAX_BLOCK_PATH);
    };
    TempDirectory directory;
    std::string errors;
    std::string printed;
};

const char* const fourCases = R"(
[[axis]]
key = "grid.r"
values = [0.02, 0.2]
[[axis]]
key = "event.1.at"
values = [0.1, 0.25]
)";

TEST_F(SweepCommandTest, EveryCaseHasTheFiguresOfAPlainRunOfItsScenario) {
    SweepRequest request;
    request.workers = 3;
    ASSERT_EQ(sweep(fourCases, request), 0) << errors;
    const auto rows = readTable(table());
    ASSERT_EQ(rows.size(), 4u);

    const SweepFile file = std::get<SweepFile>(SweepFile::load(directory.path() / "study.toml"));
    const CaseList::Result made = CaseList::make(file, false);
    const CaseList& cases = std::get<CaseList>(made);
    const CaseScenario::Result read = CaseScenario::load(file);
    const CaseScenario& scenarios = std::get<CaseScenario>(read);
    for (std::size_t id = 0; id < 4; ++id) {
        const std::map<std::string, std::string>& row = rows.at(id);
        EXPECT_EQ(row.at("status"), "0") << row.at("error");
        EXPECT_EQ(row.at("grid.r"), cases.values(id)[0].text());
        EXPECT_EQ(row.at("event.1.at"), cases.values(id)[1].text());
        // The case's scenario as a file of its own, through `veltrax run`.
        RunRequest run;
        run.scenario =
            directory.write("case.toml", std::get<std::string>(scenarios.text(cases.values(id))));
        run.output = directory.path() / ("run" + std::to_string(id));
        run.progress = false;
        run.plots = false;
        std::FILE* quiet = std::tmpfile();
        ASSERT_EQ(runScenario(run, block, quiet, quiet), 0);
        std::fclose(quiet);
        std::ifstream summaryFile(*run.output / "summary.json");
        const nlohmann::ordered_json summary = nlohmann::ordered_json::parse(summaryFile);
        std::size_t compared = 0;
        for (const auto& [name, value] : ResultsTable::flatten(summary)) {
            if (name == "wall_s" || row.count(name) == 0) {
                continue;
            }
            if (value.is_null()) {
                EXPECT_EQ(row.at(name), "") << name;
            } else {
                EXPECT_EQ(std::stod(row.at(name)), value.get<double>())
                    << "case " << id << " " << name;
            }
            ++compared;
        }
        EXPECT_GT(compared, 30u);
    }
    // Different cases, different figures: the axes reached the runs.
    EXPECT_NE(rows.at(0).at("current_rms_A.a"), rows.at(2).at("current_rms_A.a"));
    EXPECT_NE(rows.at(0).at("reactive_power_var.mean"), rows.at(1).at("reactive_power_var.mean"));
}

TEST_F(SweepCommandTest, ResumeRunsOnlyTheCasesTheTableLacks) {
    SweepRequest request;
    request.workers = 2;
    ASSERT_EQ(sweep(fourCases, request), 0) << errors;
    const auto whole = readTable(table());
    // As a study killed while writing its third row leaves it.
    std::ifstream stream(table());
    std::string header, first, second, third;
    std::getline(stream, header);
    std::getline(stream, first);
    std::getline(stream, second);
    std::getline(stream, third);
    stream.close();
    std::ofstream(table(), std::ios::trunc) << header << "\n"
                                            << first << "\n"
                                            << second << "\n"
                                            << third.substr(0, 10);
    ASSERT_NE(sweep(fourCases, request), 0) << "a table without --resume is kept";
    EXPECT_NE(errors.find("--resume"), std::string::npos) << errors;

    request.resume = true;
    ASSERT_EQ(sweep(fourCases, request), 0) << errors;
    EXPECT_NE(printed.find("2 cases run (0 failed, 2 already done)"), std::string::npos) << printed;
    auto resumed = readTable(table());
    ASSERT_EQ(resumed.size(), 4u);
    for (auto& [id, row] : resumed) {
        row.erase("wall_s");
        auto expected = whole.at(id);
        expected.erase("wall_s");
        EXPECT_EQ(row, expected) << "case " << id;
    }
}

TEST_F(SweepCommandTest, AFailedCaseIsARowAndTheStudyGoesOn) {
    // An event after the end: each axis alone is fine, the pair is not.
    const char* const axes = R"(
[[axis]]
key = "simulation.duration"
values = [0.3, 0.22]
[[axis]]
key = "event.1.at"
values = [0.25, 0.1]
)";
    ASSERT_EQ(sweep(axes), 1);
    const auto rows = readTable(table());
    ASSERT_EQ(rows.size(), 4u);
    EXPECT_EQ(rows.at(0).at("status"), "0");
    EXPECT_EQ(rows.at(1).at("status"), "0");
    EXPECT_EQ(rows.at(2).at("status"), "1");
    EXPECT_NE(rows.at(2).at("error").find("event"), std::string::npos) << rows.at(2).at("error");
    EXPECT_EQ(rows.at(2).at("duration_s"), "");
    EXPECT_EQ(rows.at(3).at("status"), "0");
    EXPECT_NE(printed.find("4 cases run (1 failed"), std::string::npos) << printed;
}

TEST_F(SweepCommandTest, AFolderThisToolDidNotMakeIsLeftAlone) {
    const std::filesystem::path folder = directory.path() / "study";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / "notes.txt") << "mine";
    EXPECT_EQ(sweep(fourCases), 1);
    EXPECT_NE(errors.find("no study folder of this tool's"), std::string::npos) << errors;
    EXPECT_EQ(TempDirectory::read(folder / "notes.txt"), "mine");
    EXPECT_FALSE(std::filesystem::exists(folder / "results.csv"));

    SweepRequest collect;
    collect.collect = folder;
    EXPECT_EQ(sweep(fourCases, collect), 1);
    EXPECT_NE(errors.find("cannot collect"), std::string::npos) << errors;
    EXPECT_FALSE(std::filesystem::exists(folder / "results.csv"));
}

TEST_F(SweepCommandTest, ABadAxisValueRunsNoCase) {
    EXPECT_EQ(sweep("[[axis]]\nkey = \"grid.r\"\nvalues = [0.1, 2000]\n"), 1);
    EXPECT_NE(
        errors.find(
            "study.toml:4:16: axis 'grid.r' = 2000: grid.r: expected a number from 0 to 1000"),
        std::string::npos)
        << errors;
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "study"));
}

TEST_F(SweepCommandTest, OneCaseRunsHereAndPrintsItsRow) {
    SweepRequest request;
    request.oneCase = 3;
    ASSERT_EQ(sweep(fourCases, request), 0) << errors;
    const std::size_t newline = printed.find('\n');
    ASSERT_NE(newline, std::string::npos);
    const std::vector<std::string> row =
        fields(printed.substr(newline + 1, printed.size() - newline - 2));
    EXPECT_EQ(row[0], "3");
    EXPECT_EQ(row[1], "0.2");
    EXPECT_EQ(row[2], "0.25");
    EXPECT_FALSE(std::filesystem::exists(directory.path() / "study"));
}

} // namespace

namespace {

TEST_F(SweepCommandTest, TheLongestCasesGoFirst) {
    SweepRequest request;
    request.workers = 1;
    ASSERT_EQ(
        sweep("[[axis]]\nkey = \"simulation.duration\"\nvalues = [0.22, 0.4, 0.3]\n", request), 0)
        << errors;
    std::ifstream stream(table());
    std::string line;
    std::vector<std::string> order;
    std::getline(stream, line);
    while (std::getline(stream, line)) {
        order.push_back(line.substr(0, line.find(',')));
    }
    EXPECT_EQ(order, (std::vector<std::string>{"1", "2", "0"}));
}

} // namespace
