#include "sim/scenario/ScenarioTextCheck.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace {

constexpr char32_t byteOrderMark = 0xFEFF;

// One decoded character: its code point and how many bytes it took; 0 bytes when the bytes at
// that place are no UTF-8 (a stray continuation byte, a truncated or overlong sequence, a
// surrogate or a code point beyond U+10FFFF).
struct Decoded {
    char32_t codePoint = 0;
    std::size_t length = 0;
};

Decoded decode(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(text[at + i]); };
    const std::uint8_t lead = byte(0);
    if (lead < 0x80) {
        return {lead, 1};
    }
    std::size_t length = 0;
    char32_t codePoint = 0;
    char32_t smallest = 0; // below it the sequence is overlong
    if ((lead & 0xE0) == 0xC0) {
        length = 2, codePoint = lead & 0x1Fu, smallest = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, codePoint = lead & 0x0Fu, smallest = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, codePoint = lead & 0x07u, smallest = 0x10000;
    } else {
        return {};
    }
    if (text.size() - at < length) {
        return {};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) {
            return {};
        }
        codePoint = (codePoint << 6) | (byte(i) & 0x3Fu);
    }
    const bool surrogate = codePoint >= 0xD800 && codePoint <= 0xDFFF;
    if (codePoint < smallest || surrogate || codePoint > 0x10FFFF) {
        return {};
    }
    return {codePoint, length};
}

std::string codePointName(char32_t codePoint) {
    char name[16];
    std::snprintf(name, sizeof name, "U+%04X", static_cast<unsigned>(codePoint));
    return name;
}

std::string byteName(char byte) {
    char name[8];
    std::snprintf(name, sizeof name, "0x%02X",
                  static_cast<unsigned>(static_cast<std::uint8_t>(byte)));
    return name;
}

bool isAsciiWhiteSpace(char32_t c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

// Follows the text through TOML's lexical contexts, one character at a time.
class Scanner {
public:
    Scanner(std::string_view text, const std::filesystem::path& file) : text_(text), file_(file) {}

    std::optional<ScenarioError> run() {
        std::size_t at = 0;
        if (!text_.empty() && decode(text_, 0).codePoint == byteOrderMark) {
            at = decode(text_, 0).length; // the library skips a leading byte order mark
        }
        while (at < text_.size()) {
            const Decoded c = decode(text_, at);
            if (c.length == 0) {
                return fault("expected UTF-8 text, got a byte sequence that is no character, "
                             "starting with the byte " +
                             byteName(text_[at]));
            }
            if (std::optional<ScenarioError> error = step(c.codePoint, at)) {
                return error;
            }
            at += skip_ > 0 ? skip_ : c.length;
            skip_ = 0;
            advancePosition(c.codePoint);
        }
        return std::nullopt;
    }

private:
    enum class Context { outside, comment, basic, literal, multiBasic, multiLiteral };
    // Outside strings and comments: what the library expects next.
    enum class Position { key, value, afterValue };
    enum class Nesting { header, array, inlineTable };

    // Handles the character at `at`; may set skip_ to step over a whole delimiter.
    std::optional<ScenarioError> step(char32_t c, std::size_t at) {
        switch (context_) {
        case Context::outside:
            return outside(c, at);
        case Context::comment:
            if (c == '\n') {
                context_ = Context::outside;
                newLine();
            }
            return std::nullopt;
        case Context::basic:
            if (escaped_) {
                escaped_ = false;
            } else if (c == '\\') {
                escaped_ = true;
            } else if (c == '"' || c == '\n') {
                closeString();
            }
            return std::nullopt;
        case Context::literal:
            if (c == '\'' || c == '\n') {
                closeString();
            }
            return std::nullopt;
        case Context::multiBasic:
            return multiBasic(c, at);
        case Context::multiLiteral:
            if (c == '\'') {
                closeMultiLine('\'', at);
            }
            return std::nullopt;
        }
        return std::nullopt;
    }

    std::optional<ScenarioError> outside(char32_t c, std::size_t at) {
        if (c >= 0x80) {
            return fault("expected ASCII outside strings and comments (keys, numbers, booleans "
                         "and the signs between them), got the character " +
                         codePointName(c));
        }
        // A bare value (number, boolean, date) runs to the next terminator; the library reads it
        // whole, quotes and brackets included, so nothing in it opens a string.
        if (inBareValue_) {
            if (!isValueTerminator(static_cast<char>(c))) {
                return std::nullopt;
            }
            inBareValue_ = false;
            position_ = Position::afterValue;
        }
        switch (c) {
        case '#':
            context_ = Context::comment;
            break;
        case '\n':
            newLine();
            break;
        case ' ':
        case '\t':
        case '\r':
            break;
        case '"':
        case '\'':
            openString(static_cast<char>(c), at);
            break;
        case '=':
            if (position_ == Position::key) {
                position_ = Position::value;
            }
            break;
        case '[':
            openBracket();
            break;
        case ']':
        case '}':
            if (!nesting_.empty()) {
                nesting_.pop_back();
            }
            position_ = Position::afterValue;
            break;
        case '{':
            if (position_ == Position::value) {
                nesting_.push_back(Nesting::inlineTable);
                position_ = Position::key;
            }
            break;
        case ',':
            if (!nesting_.empty() && nesting_.back() == Nesting::array) {
                position_ = Position::value;
            } else if (!nesting_.empty() && nesting_.back() == Nesting::inlineTable) {
                position_ = Position::key;
            }
            break;
        default:
            if (position_ == Position::value) {
                inBareValue_ = true;
            }
            break;
        }
        return std::nullopt;
    }

    static bool isValueTerminator(char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ']' || c == '}' ||
               c == ',' || c == '#';
    }

    // A new line starts a key, unless it continues an array.
    void newLine() {
        if (nesting_.empty()) {
            position_ = Position::key;
        }
    }

    // A quote opens a string only where the library expects a key or a value to begin; after a
    // value (or inside a bare one) it is a stray character the library stops at.
    void openString(char delimiter, std::size_t at) {
        if (position_ == Position::afterValue) {
            return;
        }
        const bool multiLine = runOf(at, delimiter) >= 3;
        context_ = delimiter == '"' ? (multiLine ? Context::multiBasic : Context::basic)
                                    : (multiLine ? Context::multiLiteral : Context::literal);
        escaped_ = false;
        lineEnding_ = false;
        stringIsKey_ = position_ == Position::key;
        skip_ = multiLine ? 3 : 1;
        column_ += multiLine ? 2 : 0; // the rest of the delimiter
    }

    // After the string: a key goes on (a dotted part or "="), a value is done.
    void closeString() {
        context_ = Context::outside;
        position_ = stringIsKey_ ? Position::key : Position::afterValue;
    }

    // "[" at the start of a statement opens a table header (the second "[" of an array of
    // tables' header changes nothing), in a value an array.
    void openBracket() {
        if (position_ == Position::key && nesting_.empty()) {
            nesting_.push_back(Nesting::header);
        } else if (position_ == Position::value) {
            nesting_.push_back(Nesting::array);
        }
    }

    std::optional<ScenarioError> multiBasic(char32_t c, std::size_t at) {
        if (escaped_) {
            escaped_ = false;
            if (c >= 0x80) {
                return afterBackslash(c);
            }
            lineEnding_ = isAsciiWhiteSpace(c);
            return std::nullopt;
        }
        if (lineEnding_) {
            if (isAsciiWhiteSpace(c)) {
                return std::nullopt;
            }
            lineEnding_ = false;
            if (c >= 0x80) {
                return afterBackslash(c);
            }
        }
        if (c == '\\') {
            escaped_ = true;
        } else if (c == '"') {
            closeMultiLine('"', at);
        }
        return std::nullopt;
    }

    std::optional<ScenarioError> afterBackslash(char32_t c) {
        return fault("the character " + codePointName(c) +
                     " right after a backslash (or after a line-ending backslash and the white "
                     "space it removes) in a multi-line string is not supported; write it as "
                     "\\u" +
                     codePointName(c).substr(2));
    }

    // A run of three or more delimiters ends a multi-line string; up to two more before them
    // belong to its text, as in """a""""" (the text a"").
    void closeMultiLine(char delimiter, std::size_t at) {
        const std::size_t run = runOf(at, delimiter);
        if (run >= 3) {
            const std::size_t taken = run < 5 ? run : 5;
            skip_ = taken;
            column_ += static_cast<int>(taken) - 1;
            closeString();
        } else {
            skip_ = run;
            column_ += static_cast<int>(run) - 1;
        }
    }

    std::size_t runOf(std::size_t at, char delimiter) const {
        std::size_t run = 0;
        while (at + run < text_.size() && text_[at + run] == delimiter) {
            ++run;
        }
        return run;
    }

    void advancePosition(char32_t c) {
        if (c == '\n') {
            ++line_;
            column_ = 1;
        } else {
            ++column_;
        }
    }

    std::optional<ScenarioError> fault(std::string message) const {
        return ScenarioError{file_.string(), line_, column_, std::move(message)};
    }

    std::string_view text_;
    const std::filesystem::path& file_;
    Context context_ = Context::outside;
    Position position_ = Position::key;
    std::vector<Nesting> nesting_;
    bool inBareValue_ = false;
    bool stringIsKey_ = false;
    bool escaped_ = false;    // the last character was an escaping backslash
    bool lineEnding_ = false; // in the white space after a line-ending backslash
    std::size_t skip_ = 0;    // bytes the current step took (delimiter runs)
    int line_ = 1;
    int column_ = 1;
};

} // namespace

std::optional<ScenarioError> ScenarioTextCheck::check(std::string_view text,
                                                      const std::filesystem::path& file) {
    return Scanner(text, file).run();
}
