#include "fuzz/ConfigTextOracle.h"

#include "config/ParameterCatalogue.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>

namespace {

std::string withoutBlanksAndLineBreaks(std::string_view text) {
    std::string cleaned;
    for (const char c : text) {
        if (c != ' ' && c != '\n' && c != '\r') {
            cleaned += c;
        }
    }
    return cleaned;
}

// Every piece between ";", and the piece after the last one when it is not empty.
std::vector<std::string> entriesOf(const std::string& cleaned) {
    std::vector<std::string> entries;
    std::string current;
    for (const char c : cleaned) {
        if (c == ';') {
            entries.push_back(current);
            current.clear();
        } else {
            current += c;
        }
    }
    if (!current.empty()) {
        entries.push_back(current);
    }
    return entries;
}

std::optional<std::uint32_t> chidOf(const std::string& name) {
    for (std::size_t i = 0; i < parameterCatalogueSize; ++i) {
        if (name == parameterCatalogue[i].name) {
            return parameterCatalogue[i].chid;
        }
    }
    return std::nullopt;
}

// strtof stops at the first NUL, as it stops at any character that cannot continue a number.
// Out of the float range: an overflow to infinity or a non-zero number that rounds to zero;
// glibc also flags the subnormal results, which are in range.
std::optional<float> numberOf(const std::string& field) {
    const char* begin = field.c_str();
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(begin, &end);
    if (end == begin) {
        return std::nullopt;
    }
    if (errno == ERANGE && (std::isinf(value) || value == 0.0f)) {
        return std::nullopt;
    }
    return value;
}

} // namespace

ConfigTextReading readConfigTextPlainly(std::string_view text) {
    ConfigTextReading reading;
    int number = 0;
    auto fail = [&](const std::string& condition) {
        reading.result = -1;
        reading.entries.clear();
        reading.message = "Entry " + std::to_string(number) + ": " + condition;
        return reading;
    };
    for (const std::string& entry : entriesOf(withoutBlanksAndLineBreaks(text))) {
        ++number;
        if (entry.empty()) {
            continue;
        }
        const std::size_t comma = entry.find(',');
        const std::string name = entry.substr(0, comma);
        const std::optional<std::uint32_t> chid = chidOf(name);
        if (!chid) {
            return fail("CHID not found: " + name);
        }
        const std::string afterName = comma == std::string::npos ? "" : entry.substr(comma + 1);
        if (afterName.empty()) {
            return fail("wrong format, value for chid expected");
        }
        const std::size_t secondComma = afterName.find(',');
        const std::optional<float> value = numberOf(afterName.substr(0, secondComma));
        if (!value) {
            return fail("value is not numeric");
        }
        if (secondComma != std::string::npos && secondComma + 1 < afterName.size()) {
            return fail("wrong format, ; expected");
        }
        reading.entries.push_back({*chid, *value});
    }
    reading.result = static_cast<std::int32_t>(reading.entries.size());
    return reading;
}
