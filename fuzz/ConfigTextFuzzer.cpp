// libFuzzer target: the configuration-text parser against a plain second reading of the same
// grammar. Any difference in result, entries (bit for bit; any NaN matches a NaN of the same
// sign) or message aborts with both readings printed.
#include "config/ExternalConfiguration.h"
#include "fuzz/ConfigTextOracle.h"

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

bool sameValue(float a, float b) {
    if (std::isnan(a) || std::isnan(b)) {
        return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    }
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
}

bool sameEntries(const std::vector<ExternalConfigurationEntry>& a,
                 const std::vector<ExternalConfigurationEntry>& b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (a[i].chid != b[i].chid || !sameValue(a[i].value, b[i].value)) {
            return false;
        }
    }
    return true;
}

// The message with its control characters and bytes beyond ASCII as \xHH.
std::string escaped(const std::string& text) {
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte >= 0x7F) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}

void print(const char* who, std::int32_t result,
           const std::vector<ExternalConfigurationEntry>& entries, const std::string& message) {
    std::fprintf(stderr, "%s: %d, message \"%s\"\n", who, result, escaped(message).c_str());
    for (const ExternalConfigurationEntry& entry : entries) {
        std::fprintf(stderr, "  0x%08X %a\n", entry.chid, static_cast<double>(entry.value));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    std::vector<ExternalConfigurationEntry> entries;
    std::string message;
    const std::int32_t result = parseExternalConfiguration(text, entries, message);
    const ConfigTextReading plain = readConfigTextPlainly(text);
    if (result != plain.result || message != plain.message ||
        !sameEntries(entries, plain.entries)) {
        print("parser", result, entries, message);
        print("plain reading", plain.result, plain.entries, plain.message);
        std::abort();
    }
    return 0;
}
