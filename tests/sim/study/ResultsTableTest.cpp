#include "sim/study/ResultsTable.h"

#include "sim/engine/InverterBlock.h"
#include "sim/study/CaseRunner.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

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
[grid]
voltage = 230
frequency = 50
r = 0.05
l = 0.0005
[[metric]]
signal = "p_ac"
band = [-1e9, 1e9]
)";

std::vector<std::string> fields(const std::string& line) {
    return ResultsTable::fields(line);
}

// A case of the real block: its summary is what the table must hold.
class ResultsTableTest : public testing::Test {
protected:
    void SetUp() override {
        const std::filesystem::path scenario = directory.write("base.toml", base);
        SweepFile::Result read =
            SweepFile::loadText("scenario = \"" + scenario.string() +
                                    "\"\n[[axis]]\nkey = \"grid.r\"\nvalues = [0.1]\n",
                                directory.path() / "study.toml");
        sweep = std::get<SweepFile>(std::move(read));
        cases.emplace(std::get<CaseList>(CaseList::make(sweep, false)));
        scenarios.emplace(std::get<CaseScenario>(CaseScenario::load(sweep)));
    }

    CaseResult runCase() const {
        const CaseRunner runner(*cases, *scenarios, [](std::string&) {
            return std::make_unique<InverterBlock>(VELTRAX_BLOCK_PATH);
        });
        return runner.run(0);
    }

    TempDirectory directory;
    SweepFile sweep;
    std::optional<CaseList> cases;
    std::optional<CaseScenario> scenarios;
};

TEST_F(ResultsTableTest, HoldsEverySummaryFigureOfARun) {
    const CaseResult result = runCase();
    ASSERT_EQ(result.status, 0) << result.error;
    const std::vector<std::string> names = ResultsTable::figureNames(1);
    const std::set<std::string> columns(names.begin(), names.end());
    // Wall times differ from run to run; the scenario's name, its metric's own inputs, plots
    // and warnings are no figures.
    const std::set<std::string> notFigures{"scenario",        "wall_s", "total_s",
                                           "realtime_factor", "error",  "metrics.1.signal"};
    for (const auto& [name, value] : ResultsTable::flatten(result.summary)) {
        if (notFigures.count(name) > 0 || name.rfind("metrics.1.band", 0) == 0 ||
            name.rfind("plots", 0) == 0 || name.rfind("warnings", 0) == 0) {
            continue;
        }
        EXPECT_EQ(columns.count(name), 1u) << "summary figure '" << name << "' has no column";
    }

    const ResultsTable table({"grid.r"}, 1);
    const std::vector<std::string> header = fields(table.header());
    const std::vector<std::string> row = fields(table.row(result));
    ASSERT_EQ(row.size(), header.size());
    EXPECT_EQ(row[0], "0");
    EXPECT_EQ(row[1], "0.1");
    EXPECT_EQ(row[2], "0");
    std::size_t numbers = 0;
    for (const auto& [name, value] : ResultsTable::flatten(result.summary)) {
        for (std::size_t c = 0; c < header.size(); ++c) {
            if (header[c] == name && value.is_number() && notFigures.count(name) == 0) {
                // Exactly the summary's double, read back.
                EXPECT_EQ(std::stod(row[c]), value.get<double>()) << name;
                ++numbers;
            }
        }
    }
    EXPECT_GT(numbers, 20u);
}

TEST_F(ResultsTableTest, KeepsAnErrorTextOnOneLineAndInOneField) {
    CaseResult result;
    result.id = 7;
    result.values = {"a,\"b\""};
    result.status = 1;
    result.error = "line one\nline, \"two\"\r";
    const ResultsTable table({"settings.x"}, 0);
    const std::string row = table.row(result);
    EXPECT_EQ(row.find('\n'), row.size() - 1);
    const std::vector<std::string> parsed = fields(row);
    ASSERT_EQ(parsed.size(), table.columns().size());
    EXPECT_EQ(parsed[1], "a,\"b\"");
    EXPECT_EQ(parsed[3], "line one line, \"two\" ");
    EXPECT_EQ(parsed[4], "0.000000");
    EXPECT_EQ(parsed[5], "") << "a case without a summary has no figures";
}

TEST_F(ResultsTableTest, ResumeCutsAHalfWrittenRowAndRefusesAnotherStudysTable) {
    const ResultsTable table({"grid.r"}, 0);
    CaseResult first;
    first.id = 4;
    CaseResult second;
    second.id = 9;
    const std::string secondRow = table.row(second);
    const std::filesystem::path file =
        directory.write("results.csv", table.header() + table.row(first) + secondRow.substr(0, 5));
    std::set<std::size_t> finished;
    std::string failure;
    ASSERT_TRUE(table.readFinished(file, finished, failure)) << failure;
    EXPECT_EQ(finished, (std::set<std::size_t>{4}));
    EXPECT_EQ(TempDirectory::read(file), table.header() + table.row(first));

    const ResultsTable other({"grid.l"}, 0);
    finished.clear();
    EXPECT_FALSE(other.readFinished(file, finished, failure));
    EXPECT_NE(failure.find("header"), std::string::npos);
}

} // namespace
