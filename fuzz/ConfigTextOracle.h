#pragma once

#include "config/ExternalConfiguration.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// A second, deliberately plain reading of the configuration text's grammar, for the fuzzer to
// hold the parser against: clean the whole text, split it into entries and fields, find names by
// scanning the catalogue table, read numbers with the C library's strtof. It shares no code with
// the parser and is not written for speed.
struct ConfigTextReading {
    std::int32_t result = 0; // number of entries, or -1
    std::vector<ExternalConfigurationEntry> entries;
    std::string message;
};

ConfigTextReading readConfigTextPlainly(std::string_view text);
