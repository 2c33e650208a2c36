#include "config/ExternalConfiguration.h"

#include "config/ParameterCatalogue.h"

#include <charconv>
#include <optional>
#include <system_error>

namespace {

constexpr char entrySeparator = ';';
constexpr char fieldSeparator = ',';

constexpr const char* conditionValueNotNumeric = "value is not numeric";
constexpr const char* conditionThirdField = "wrong format, ; expected";
constexpr const char* conditionValueMissing = "wrong format, value for chid expected";
constexpr const char* conditionChidNotFound = "CHID not found: ";

// Users paste the text from wherever they keep it, line breaks and alignment blanks included.
constexpr bool isRemovedByCleanUp(char c) {
    return c == ' ' || c == '\n' || c == '\r';
}

void cleanUp(std::string_view raw, std::string& cleaned) {
    cleaned.clear();
    cleaned.reserve(raw.size());
    for (const char c : raw) {
        if (!isRemovedByCleanUp(c)) {
            cleaned.push_back(c);
        }
    }
}

// Character classes of the "C" locale, spelt out so that the process's locale cannot change them.
constexpr bool isCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}
constexpr bool isDecimalDigit(char c) {
    return c >= '0' && c <= '9';
}
constexpr bool isHexDigit(char c) {
    return isDecimalDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
constexpr char toLowerAscii(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c;
}

bool startsWithNoCase(const char* p, const char* end, std::string_view word) {
    if (static_cast<std::size_t>(end - p) < word.size()) {
        return false;
    }
    for (const char w : word) {
        if (toLowerAscii(*p++) != w) {
            return false;
        }
    }
    return true;
}

template <typename IsDigit>
const char* skipDigits(const char* p, const char* end, IsDigit isDigit) {
    while (p != end && isDigit(*p)) {
        ++p;
    }
    return p;
}

// Digits with at most one point; the caller has checked that at least one digit is there.
template <typename IsDigit>
const char* skipMantissa(const char* p, const char* end, IsDigit isDigit) {
    p = skipDigits(p, end, isDigit);
    if (p != end && *p == '.') {
        p = skipDigits(p + 1, end, isDigit);
    }
    return p;
}

// An exponent counts only when at least one decimal digit follows the letter and optional sign;
// otherwise the number ends before the letter ("1e+" reads as 1).
const char* skipExponent(const char* p, const char* end, char letter) {
    if (p == end || toLowerAscii(*p) != letter) {
        return p;
    }
    const char* q = p + 1;
    if (q != end && (*q == '+' || *q == '-')) {
        ++q;
    }
    if (q == end || !isDecimalDigit(*q)) {
        return p;
    }
    return skipDigits(q, end, isDecimalDigit);
}

bool startsHexConstant(const char* p, const char* end) {
    if (end - p < 3 || p[0] != '0' || toLowerAscii(p[1]) != 'x') {
        return false;
    }
    return isHexDigit(p[2]) || (p[2] == '.' && end - p >= 4 && isHexDigit(p[3]));
}

bool startsDecimalConstant(const char* p, const char* end) {
    if (p == end) {
        return false;
    }
    return isDecimalDigit(*p) || (*p == '.' && end - p >= 2 && isDecimalDigit(p[1]));
}

// Rounds the constant in [first, last) to the nearest float; nothing when it overflows or when a
// non-zero constant rounds to zero.
std::optional<float> roundToFloat(const char* first, const char* last, std::chars_format format) {
    float value = 0.0f;
    const std::from_chars_result result = std::from_chars(first, last, value, format);
    if (result.ec != std::errc{} || result.ptr != last) {
        return std::nullopt;
    }
    return value;
}

// The longest leading number of `field`, read with the syntax of the C library's strtof in the
// "C" locale: leading white space, an optional sign, then a decimal constant with optional
// exponent, a "0x" hexadecimal constant with optional binary exponent, "inf"/"infinity" or
// "nan"/"nan(...)" in any case. Whatever follows the number is ignored; a NUL byte ends it like
// any other character that cannot continue it. std::from_chars does the rounding: it is
// locale-independent, so the decimal point stays "." whatever locale the host process has set.
std::optional<float> readLeadingFloat(std::string_view field) noexcept {
    const char* p = field.data();
    const char* const end = p + field.size();
    while (p != end && isCSpace(*p)) {
        ++p;
    }
    bool negative = false;
    if (p != end && (*p == '+' || *p == '-')) {
        negative = *p == '-';
        ++p;
    }
    std::optional<float> magnitude;
    if (startsWithNoCase(p, end, "inf")) {
        magnitude = std::numeric_limits<float>::infinity();
    } else if (startsWithNoCase(p, end, "nan")) {
        // A payload in "nan(...)" is not kept: every NaN parameter is the default quiet NaN.
        magnitude = std::numeric_limits<float>::quiet_NaN();
    } else if (startsHexConstant(p, end)) {
        const char* const digits = p + 2;
        const char* const last = skipExponent(skipMantissa(digits, end, isHexDigit), end, 'p');
        magnitude = roundToFloat(digits, last, std::chars_format::hex);
    } else if (startsDecimalConstant(p, end)) {
        const char* const last = skipExponent(skipMantissa(p, end, isDecimalDigit), end, 'e');
        magnitude = roundToFloat(p, last, std::chars_format::general);
    }
    // Rounding to nearest is symmetric, so negating the rounded magnitude is exact.
    if (magnitude && negative) {
        *magnitude = -*magnitude;
    }
    return magnitude;
}

enum class EntryOutcome { delivered, skipped, failed };

class EntryParser {
public:
    EntryParser(std::vector<ExternalConfigurationEntry>& entries, std::string& message)
        : entries_(entries), message_(message) {}

    EntryOutcome parse(std::string_view raw, std::size_t number) {
        cleanUp(raw, cleaned_);
        if (cleaned_.empty()) {
            return EntryOutcome::skipped;
        }
        const std::string_view entry = cleaned_;
        const std::size_t firstComma = entry.find(fieldSeparator);
        const std::string_view name = entry.substr(0, firstComma);
        const std::uint32_t chid = lookupParameterId(name);
        if (chid == chidNotFound) {
            return fail(number, std::string(conditionChidNotFound).append(name));
        }
        if (firstComma == std::string_view::npos || firstComma + 1 == entry.size()) {
            return fail(number, conditionValueMissing);
        }
        const std::string_view rest = entry.substr(firstComma + 1);
        const std::size_t secondComma = rest.find(fieldSeparator);
        const std::optional<float> value = readLeadingFloat(rest.substr(0, secondComma));
        if (!value) {
            return fail(number, conditionValueNotNumeric);
        }
        // A trailing "," after the value leaves an empty remainder, which is no third field.
        if (secondComma != std::string_view::npos && secondComma + 1 < rest.size()) {
            return fail(number, conditionThirdField);
        }
        if (entries_.size() >= maxExternalConfigurationEntries) {
            return fail(number, conditionValueNotNumeric);
        }
        entries_.push_back({chid, *value});
        return EntryOutcome::delivered;
    }

    EntryOutcome fail(std::size_t number, std::string_view condition) {
        message_ = "Entry ";
        message_.append(std::to_string(number)).append(": ").append(condition);
        return EntryOutcome::failed;
    }

private:
    std::vector<ExternalConfigurationEntry>& entries_;
    std::string& message_;
    std::string cleaned_;
};

// Reports a failure that is no malformed entry (memory exhausted on a huge text) the way a failed
// value conversion is reported; if even that message cannot be built, the message stays empty.
void reportUnexpectedFailure(EntryParser& parser, std::size_t number, std::string& message) {
    try {
        parser.fail(number, conditionValueNotNumeric);
    } catch (...) {
        message.clear();
    }
}

} // namespace

std::int32_t parseExternalConfiguration(std::string_view text,
                                        std::vector<ExternalConfigurationEntry>& entries,
                                        std::string& message) noexcept {
    entries.clear();
    message.clear();
    EntryParser parser(entries, message);
    std::size_t number = 1;
    try {
        // The separators sit at the same places before and after the clean-up, so each entry can
        // be cleaned on its own.
        std::size_t begin = 0;
        while (begin < text.size()) {
            const std::size_t separator = text.find(entrySeparator, begin);
            const std::size_t length =
                separator == std::string_view::npos ? std::string_view::npos : separator - begin;
            if (parser.parse(text.substr(begin, length), number) == EntryOutcome::failed) {
                entries.clear();
                return -1;
            }
            if (separator == std::string_view::npos) {
                break;
            }
            begin = separator + 1;
            ++number;
        }
    } catch (...) {
        entries.clear();
        reportUnexpectedFailure(parser, number, message);
        return -1;
    }
    return static_cast<std::int32_t>(entries.size());
}
