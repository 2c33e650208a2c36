#pragma once

#include "sim/scenario/Scenario.h"

#include <filesystem>
#include <optional>
#include <string_view>

// Checks a scenario file's bytes before the TOML library reads them: the text must be UTF-8, and
// characters beyond ASCII may stand only in comments and strings, as TOML has it. The library's
// test for non-ASCII white space (toml++ 3.3.0) is undefined for most code points, among them the
// whole range U+00A1 to U+0499, and it asks that question of every character outside strings and
// comments and, inside a multi-line basic string, of the character after a backslash and of the
// first character after a line-ending backslash. Such a character is refused here with its line
// and column (in characters, as the library counts them), so no input reaches that test. The
// check follows the text as the library reads it: a quote opens a string only where a key or a
// value begins, not inside a bare value such as 1e30-"x" nor after a value.
class ScenarioTextCheck {
public:
    static std::optional<ScenarioError> check(std::string_view text,
                                              const std::filesystem::path& file);
};
