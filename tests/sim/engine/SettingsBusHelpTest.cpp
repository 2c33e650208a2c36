#include "sim/engine/SettingsBusHelp.h"
#include "sim/engine/UserSettingsBus.h"
#include "sim/loop/Signals.h"

#include <gtest/gtest.h>

namespace {

// The help is a table of its own: it must follow the bus element by element.
TEST(SettingsBusHelpTest, DescribesEveryBusElementInBusOrder) {
    ASSERT_EQ(settingsHelp().size(), userSettingsCount);
    for (std::size_t i = 0; i < userSettingsCount; ++i) {
        EXPECT_EQ(settingsHelp()[i].name, userSettingsElements[i].name) << i;
        EXPECT_FALSE(settingsHelp()[i].meaning.empty()) << i;
    }
}

TEST(SettingsBusHelpTest, EveryTraceableSignalHasAMeaning) {
    for (const SignalDefinition& signal : signalDefinitions()) {
        EXPECT_FALSE(signalMeaning(signal.name).empty()) << signal.name;
    }
}

} // namespace
