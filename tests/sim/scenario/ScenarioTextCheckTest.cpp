#include "sim/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

#include <string>
#include <variant>

// Non-ASCII text and malformed UTF-8 in scenario files. Built with UndefinedBehaviorSanitizer,
// these also show that no such input reaches undefined behaviour in the TOML library (its test
// for non-ASCII white space has none for U+032A, the character in most cases below).

namespace {

// Ends in [block], so that a text can go on with its config key.
const std::string header = "[simulation]\nduration = 0.5\n[block]\nvariant = 1\ngrid_set = 1\n";

ScenarioLoader::Result load(const std::string& text) {
    return ScenarioLoader::loadText(text, "nonascii.toml");
}

struct Refused {
    const char* what;
    std::string text;
    int line;
    int column;
    const char* message; // a part of the message
};

class ScenarioTextCheckRefusedTest : public testing::TestWithParam<Refused> {};

const std::string combining = "\xcc\xaa"; // U+032A

} // namespace

TEST_P(ScenarioTextCheckRefusedTest, SaysWhereAndWhy) {
    const Refused& c = GetParam();
    const ScenarioLoader::Result result = load(c.text);
    ASSERT_TRUE(std::holds_alternative<ScenarioError>(result)) << c.what;
    const ScenarioError& error = std::get<ScenarioError>(result);
    EXPECT_EQ(error.file, "nonascii.toml");
    EXPECT_EQ(error.line, c.line) << error.text();
    EXPECT_EQ(error.column, c.column) << error.text();
    EXPECT_NE(error.message.find(c.message), std::string::npos) << error.text();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ScenarioTextCheckRefusedTest,
    testing::Values(
        Refused{"the two bytes alone", combining, 1, 1, "got the character U+032A"},
        Refused{"after a key", header + "[grid]\nvoltage" + combining + " = 1\n", 7, 8,
                "expected ASCII outside strings and comments"},
        Refused{"before a value", header + "[grid]\nvoltage =" + combining + " 230\n", 7, 10,
                "U+032A"},
        Refused{"after a value", header + "[grid]\nvoltage = 230" + combining + "\n", 7, 14,
                "U+032A"},
        Refused{"after a string", header + "config = \"\xc3\xa9\"" + combining, 6, 13, "U+032A"},
        Refused{"no-break space between tokens",
                header + "x =\xc2\xa0"
                         "1\n",
                6, 4, "U+00A0"},
        Refused{"after a backslash in a multi-line string",
                header + "config = \"\"\"a\\" + combining + "\"\"\"\n", 6, 15,
                "write it as \\u032A"},
        Refused{"after a line-ending backslash",
                header + "config = \"\"\"a\\  \n   \n  " + combining + "\"\"\"\n", 8, 3,
                "line-ending backslash"},
        // Inside a bare value the library reads quotes and brackets as part of it.
        Refused{"quotes inside a number", header + "x = 1e30-\"\"\"" + combining + "\"\"\"\n", 6,
                13, "U+032A"},
        Refused{"a bracket and a quote inside a number", header + "x = 1=[\"" + combining + "\"]\n",
                6, 9, "U+032A"},
        Refused{"a quote after a number's point", header + "x = 1.'" + combining + "'\n", 6, 8,
                "U+032A"},
        Refused{"a quote after a value", header + "x = 'a' '" + combining + "'\n", 6, 10, "U+032A"},
        Refused{"a stray continuation byte", "# \xaa\n", 1, 3, "byte 0xAA"},
        Refused{"a truncated sequence", header + "name = \"\xc3", 6, 9, "byte 0xC3"},
        Refused{"an overlong slash", "a = \"\xc0\xaf\"", 1, 6, "byte 0xC0"},
        Refused{"a surrogate", "# \xed\xa0\x80", 1, 3, "byte 0xED"},
        Refused{"beyond U+10FFFF", "# \xf4\x90\x80\x80", 1, 3, "byte 0xF4"},
        Refused{"columns count characters", "# \xc3\xa9\xe2\x82\xac\xf0\x9f\x98\x80\n\xc3\xa9", 2,
                1, "U+00E9"}),
    [](const testing::TestParamInfo<Refused>& param) {
        return "Case" + std::to_string(param.index);
    });

TEST(ScenarioTextCheckTest, NonAsciiInCommentsAndStringsReachesTheLoader) {
    // Each text is valid TOML with U+032A inside a comment or a string; the check lets it through
    // to the loader, which refuses at most the keys it does not know.
    const std::string texts[] = {
        header + "# a comment " + combining + "\n",
        header +
            "config = 'x' # \xc2\xb5"
            "F " +
            combining + "\n[grid] # " + combining + "\n",
        header + "config = \"" + combining + "\"\n",
        header + "config = '" + combining + "'\n",
        header + "config = '''\n" + combining + "\n'''\n",
        header + "config = \"\"\"\n" + combining + " \\\n  x" + combining + "\"\"\"\n",
        header + "config = \"\"\"a\"\"" + combining + "\"\"\"\"\"\n",
        "\xef\xbb\xbf" + header,
        // Strings as keys, in arrays, inline tables and table headers.
        header + "\"" + combining + "\".'" + combining + "' = 1\n",
        header + "x = [\"" + combining + "\", ['" + combining + "', 2], ]\n",
        header + "x = { \"" + combining + "\" = \"" + combining + "\", y = [1,\n\"" + combining +
            "\"] }\n",
        header + "[\"" + combining + "\".x]\n[[x.\"" + combining + "\"]]\n",
    };
    for (const std::string& text : texts) {
        const ScenarioLoader::Result result = load(text);
        const ScenarioError* error = std::get_if<ScenarioError>(&result);
        // The configuration text is parsed as the block would: a text of no parameter names is
        // refused there, which shows the library delivered the string.
        EXPECT_TRUE(error == nullptr || error->message.rfind("unknown key", 0) == 0 ||
                    error->message.rfind("block.config: the block would refuse", 0) == 0)
            << text << "\n-> " << error->text();
    }
    const ScenarioLoader::Result result =
        load(header + "config = \"\"\"a\"\"" + combining + "\"\"\"\"\"\n");
    ASSERT_TRUE(std::holds_alternative<ScenarioError>(result));
    const std::string message = std::get<ScenarioError>(result).message;
    const std::string delivered = "a\"\"" + combining + "\"\"";
    EXPECT_EQ(message.substr(message.size() - delivered.size()), delivered) << message;
}

TEST(ScenarioTextCheckTest, EveryCharacterOfTheAffectedRangesInAStringOrCommentIsSafe) {
    // The library's white-space test is undefined for most of U+00A1..U+0499, U+2CAE..U+30A7 and
    // U+FB06..U+FEFE; where the check lets them through, the library must not ask.
    for (char32_t c = 0x80; c <= 0xFFFF; ++c) {
        const bool affected = (c <= 0x499) || (c >= 0x2CAE && c <= 0x30A7) || (c >= 0xFB06);
        if (!affected || (c >= 0xD800 && c <= 0xDFFF)) {
            continue;
        }
        std::string utf8;
        if (c < 0x800) {
            utf8 = {static_cast<char>(0xC0 | (c >> 6)), static_cast<char>(0x80 | (c & 0x3F))};
        } else {
            utf8 = {static_cast<char>(0xE0 | (c >> 12)),
                    static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
                    static_cast<char>(0x80 | (c & 0x3F))};
        }
        // A comment, a multi-line string continued by a line-ending backslash and a literal
        // string, all read by the library.
        const std::string text = header + "# " + utf8 + "\nconfig = \"\"\"\\\n a" + utf8 + "\\n" +
                                 utf8 + "\"\"\"\n" + "x = '" + utf8 + "'\n";
        const ScenarioLoader::Result result = load(text);
        ASSERT_TRUE(std::holds_alternative<ScenarioError>(result));
        const ScenarioError& error = std::get<ScenarioError>(result);
        // The configuration text (no parameter name in it) is refused as the block would, with
        // the string the library delivered: the continuation joined, the line feed kept.
        ASSERT_EQ(error.line, 7) << std::hex << static_cast<unsigned>(c) << " " << error.text();
        ASSERT_EQ(error.message.rfind("block.config: the block would refuse this configuration "
                                      "text: Entry 1: CHID not found: a" +
                                          utf8 + utf8,
                                      0),
                  0u)
            << error.text();
    }
}
