#pragma once

#include <cstddef>
#include <limits>
#include <span>
#include <string>
#include <string_view>

// When the firmware reads a settings-bus element.
enum class SettingRead {
    atStart,          // only in the start path, when startCommand rises from 0
    whileSynchronised, // every millisecond while the grid is synchronised
    both,             // at start and every millisecond while synchronised
};

// What a user needs to know about one UserSettingsBus element.
struct SettingHelp {
    std::string_view name;
    std::string_view unit; // empty for a dimensionless value
    std::string_view range;
    std::string_view meaning;
    SettingRead read;
    // The numeric range where the text gives one; a value outside it goes to the block all the
    // same (its own handling is the behaviour), but a tool that sends it is told.
    double low = -std::numeric_limits<double>::infinity();
    double high = std::numeric_limits<double>::infinity();
};

// One entry per bus element, in bus order.
std::span<const SettingHelp> settingsHelp();

// "at start", "every ms" or "at start and every ms".
std::string_view settingReadText(SettingRead read);

// The settings table from these rows, the one source of both forms: CSV as `veltrax signals
// --settings` prints it (element,type,unit,range,read,meaning), and the Markdown table the
// README holds (`--markdown`).
std::string settingsTableCsv();
std::string settingsTableMarkdown();

// What the traceable signal of this name means, with its sign convention; empty if unknown.
std::string_view signalMeaning(std::string_view name);
