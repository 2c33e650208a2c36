#include "sim/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

struct MalformedCase {
    const char* text;
    const char* error; // the whole error text
};

// The shortest files that fail one of the TOML parser's internal checks on its way to the error
// (each stands for many a fuzzer found): a debug or sanitizer build must give the same clean
// error as a release build, not abort in the parser.
const MalformedCase malformedCases[] = {
    {"[ #", "s.toml:1:3: Error while parsing key: expected bare key starting character or string "
            "delimiter, saw '#'"},
    {"[{", "s.toml:1:2: Error while parsing key: expected bare key starting character or string "
           "delimiter, saw '{'"},
    {"a=[}", "s.toml:1:4: Error while parsing value: could not determine value type"},
    {"a=1979-05-27T:", "s.toml:1:14: Error while parsing time: expected 2-digit hour, saw ':'"},
    {"a=1979-05-27 1]", "s.toml:1:3: Error while parsing value: could not determine value type"},
};

TEST(TomlParserTest, MalformedFilesGiveTheParsersErrorInEveryBuild) {
    for (const MalformedCase& c : malformedCases) {
        const ScenarioLoader::Result result = ScenarioLoader::loadText(c.text, "s.toml");
        ASSERT_TRUE(std::holds_alternative<ScenarioError>(result)) << c.text;
        EXPECT_EQ(std::get<ScenarioError>(result).text(), c.error) << c.text;
    }
}

} // namespace
