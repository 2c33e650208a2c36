#include "sim/study/CaseList.h"

#include <gtest/gtest.h>

#include <set>

namespace {

SweepFile sweep(const std::string& text) {
    SweepFile::Result read = SweepFile::loadText(text, "study.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&read)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    return std::get<SweepFile>(read);
}

std::vector<std::string> texts(const std::vector<SweepValue>& values) {
    std::vector<std::string> shown;
    for (const SweepValue& value : values) {
        shown.push_back(value.text());
    }
    return shown;
}

TEST(CaseList, ProductVariesTheLastAxisFastestAndZippedAxesTogether) {
    const SweepFile file = sweep(R"(
scenario = "base.toml"
[[axis]]
key = "grid.r"
values = [0.1, 0.2]
[[axis]]
key = "grid.voltage"
values = [220, 230]
zip = "level"
[[axis]]
key = "grid.frequency"
values = [49.5, 50.5]
zip = "level"
[[axis]]
key = "settings.reactivePowerMode"
values = [1, 5, 6]
)");
    const CaseList::Result made = CaseList::make(file, false);
    ASSERT_TRUE(std::holds_alternative<CaseList>(made));
    const CaseList& cases = std::get<CaseList>(made);
    ASSERT_EQ(cases.size(), 2u * 2u * 3u);
    EXPECT_EQ(texts(cases.values(0)), (std::vector<std::string>{"0.1", "220", "49.5", "1"}));
    EXPECT_EQ(texts(cases.values(1)), (std::vector<std::string>{"0.1", "220", "49.5", "5"}));
    EXPECT_EQ(texts(cases.values(3)), (std::vector<std::string>{"0.1", "230", "50.5", "1"}));
    EXPECT_EQ(texts(cases.values(11)), (std::vector<std::string>{"0.2", "230", "50.5", "6"}));
    // Every combination once.
    std::set<std::vector<std::string>> seen;
    for (std::size_t id = 0; id < cases.size(); ++id) {
        seen.insert(texts(cases.values(id)));
    }
    EXPECT_EQ(seen.size(), cases.size());
}

TEST(CaseList, RangesEndOnTheirBoundsAndKeepIntegersWhole) {
    const SweepFile file = sweep(R"(
scenario = "base.toml"
[[axis]]
key = "grid.r"
log = [0.01, 1, 3]
[[axis]]
key = "settings.reactivePowerMode"
linear = [0, 6, 4]
[[axis]]
key = "grid.l"
linear = [0.1, 0.3, 3]
)");
    const CaseList::Result made = CaseList::make(file, false);
    const CaseList& cases = std::get<CaseList>(made);
    EXPECT_EQ(texts(cases.axisValues(0)), (std::vector<std::string>{"0.01", "0.1", "1"}));
    EXPECT_EQ(texts(cases.axisValues(1)), (std::vector<std::string>{"0", "2", "4", "6"}));
    EXPECT_TRUE(std::holds_alternative<std::int64_t>(cases.axisValues(1)[1].value));
    EXPECT_EQ(std::get<double>(cases.axisValues(2).back().value), 0.3);
}

TEST(CaseList, RandomDrawsDependOnTheSeedAloneAndStayInTheirBounds) {
    const std::string text = R"(
scenario = "base.toml"
samples = 50
seed = 7
[[axis]]
key = "grid.r"
uniform = [0.01, 0.5]
[[axis]]
key = "grid.l"
log_uniform = [0.0001, 0.01]
[[axis]]
key = "grid.voltage"
values = [220, 240]
)";
    const SweepFile file = sweep(text);
    const CaseList::Result made = CaseList::make(file, false);
    const CaseList& cases = std::get<CaseList>(made);
    ASSERT_EQ(cases.size(), 100u);
    // Asked in reverse, the same values: a case is its id, not its turn.
    std::vector<std::vector<std::string>> forward;
    for (std::size_t id = 0; id < cases.size(); ++id) {
        forward.push_back(texts(cases.values(id)));
        const std::vector<SweepValue> values = cases.values(id);
        EXPECT_GE(std::get<double>(values[0].value), 0.01);
        EXPECT_LT(std::get<double>(values[0].value), 0.5);
        EXPECT_GE(std::get<double>(values[1].value), 0.0001);
        EXPECT_LE(std::get<double>(values[1].value), 0.01);
    }
    for (std::size_t id = cases.size(); id-- > 0;) {
        EXPECT_EQ(texts(cases.values(id)), forward[id]);
    }
    // The draws are those of this file on any machine: SplitMix64 of seed, axis and sample,
    // worked out apart from this code (in Python's integers), gives case 0's grid.r.
    EXPECT_EQ(forward[0][0], "0.30860331703840577");
    const SweepFile reseeded =
        sweep(text.substr(0, text.find("seed")) + "seed = 8" + text.substr(text.find("seed") + 8));
    const CaseList::Result other = CaseList::make(reseeded, false);
    EXPECT_NE(texts(std::get<CaseList>(other).values(0))[0], forward[0][0]);
    std::set<std::string> distinct;
    for (std::size_t id = 0; id < cases.size(); id += 2) {
        distinct.insert(forward[id][0]);
    }
    EXPECT_EQ(distinct.size(), 50u);
}

struct BadStudy {
    const char* axes;
    int line;
    int column;
    const char* message;
};

class CaseListFaults : public testing::TestWithParam<BadStudy> {};

TEST_P(CaseListFaults, AreSaidWithTheirPlaceBeforeAnyCaseRuns) {
    const BadStudy& bad = GetParam();
    const SweepFile::Result read =
        SweepFile::loadText(std::string("scenario = \"base.toml\"\n") + bad.axes, "study.toml");
    std::optional<ScenarioError> error;
    if (const ScenarioError* fault = std::get_if<ScenarioError>(&read)) {
        error = *fault;
    } else {
        const CaseList::Result made = CaseList::make(std::get<SweepFile>(read), false);
        ASSERT_TRUE(std::holds_alternative<ScenarioError>(made)) << bad.axes;
        error = std::get<ScenarioError>(made);
    }
    EXPECT_EQ(error->line, bad.line) << error->text();
    EXPECT_EQ(error->column, bad.column) << error->text();
    EXPECT_NE(error->message.find(bad.message), std::string::npos) << error->text();
}

INSTANTIATE_TEST_SUITE_P(
    SweepFiles, CaseListFaults,
    testing::Values(
        BadStudy{"[[axis]]\nkey = \"grid.r\"\nvalues = []\n", 4, 10, "the axis has no values"},
        BadStudy{"[[axis]]\nkey = \"grid.r\"\nlinear = [1, 2]\n", 4, 10, "[from, to, count]"},
        BadStudy{"[[axis]]\nkey = \"grid.r\"\nlog = [0, 2, 3]\n", 4, 7, "greater than 0"},
        BadStudy{"[[axis]]\nkey = \"grid.r\"\nvalue = [1]\n", 4, 1, "unknown key 'axis[0].value'"},
        BadStudy{"[[axis]]\nvalues = [1]\n", 2, 1, "missing key 'key'"},
        BadStudy{"[[axis]]\nkey = \"grid.r\"\nuniform = [0, 1]\n", 4, 11, "needs samples"},
        BadStudy{"[[axis]]\nkey = \"grid.r\"\nvalues = [1, 2]\nzip = \"z\"\n[[axis]]\n"
                 "key = \"grid.l\"\nvalues = [1, 2, 3]\nzip = \"z\"\n",
                 8, 10, "has 3 values but the axes zipped with it ('z') have 2"},
        BadStudy{"max_cases = 1000\n[[axis]]\nkey = \"grid.r\"\nlinear = [0, 1, 100]\n"
                 "[[axis]]\nkey = \"grid.l\"\nlinear = [0, 1, 11]\n",
                 2, 13, "1100 cases, more than max_cases = 1000; give --yes"},
        BadStudy{"[[axis]]\nkey = \"grid.r\"\nlinear = [0, 1, 1001]\n[[axis]]\nkey = \"grid.l\"\n"
                 "linear = [0, 1, 1000]\n",
                 7, 10, "1001000 cases, more than max_cases = 1000000"},
        BadStudy{"", 1, 1, "a study needs at least one axis"},
        BadStudy{"scenarios = 1\n", 2, 1, "unknown key 'scenarios'"}));

TEST(CaseList, ManyCasesRunWhenAskedFor) {
    const SweepFile file = sweep(R"(
scenario = "base.toml"
max_cases = 10
[[axis]]
key = "grid.r"
linear = [0, 1, 11]
)");
    const CaseList::Result made = CaseList::make(file, true);
    ASSERT_TRUE(std::holds_alternative<CaseList>(made));
    EXPECT_EQ(std::get<CaseList>(made).size(), 11u);
}

} // namespace
