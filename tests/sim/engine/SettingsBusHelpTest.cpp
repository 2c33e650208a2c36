#include "sim/engine/SettingsBusHelp.h"
#include "sim/engine/UserSettingsBus.h"
#include "sim/loop/Signals.h"

#include "tests/sim/support/TempDirectory.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The help is a table of its own: it must follow the bus element by element.
TEST(SettingsBusHelpTest, DescribesEveryBusElementInBusOrder) {
    ASSERT_EQ(settingsHelp().size(), userSettingsCount);
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        EXPECT_EQ(settingsHelp()[i].name, userSettingsElements[i].name) << i;
        EXPECT_FALSE(settingsHelp()[i].meaning.empty()) << i;
    }
}

// The README's settings table is what `veltrax signals --settings --markdown` prints: regenerate
// it with that command when a row changes.
TEST(SettingsBusHelpTest, TheReadmeHoldsTheTableTheCommandPrints) {
    const std::string readme = TempDirectory::read(std::string(VELTRAX_SOURCE_DIR) + "/README.md");
    EXPECT_NE(readme.find(settingsTableMarkdown()), std::string::npos)
        << "README.md: the settings table differs from `veltrax signals --settings --markdown`";
}

// Both forms come from the same rows, one line each after the header.
TEST(SettingsBusHelpTest, CsvAndMarkdownHaveARowPerElement) {
    for (const std::string& table : {settingsTableCsv(), settingsTableMarkdown()}) {
        std::size_t lines = 0;
        for (const char c : table) {
            lines += c == '\n' ? 1 : 0;
        }
        const std::size_t header = table.starts_with("|") ? 2 : 1;
        EXPECT_EQ(lines, userSettingsCount + header);
        for (const SettingHelp& row : settingsHelp()) {
            EXPECT_NE(table.find(row.meaning), std::string::npos) << row.name;
            // A bar would split a Markdown cell, a double quote a CSV field.
            for (const std::string_view text : {row.unit, row.range, row.meaning}) {
                EXPECT_EQ(text.find_first_of("|\""), std::string_view::npos) << row.name;
            }
        }
    }
}

TEST(SettingsBusHelpTest, EveryTraceableSignalHasAMeaning) {
    for (const SignalDefinition& signal : signalDefinitions()) {
        EXPECT_FALSE(signalMeaning(signal.name).empty()) << signal.name;
    }
}

} // namespace
