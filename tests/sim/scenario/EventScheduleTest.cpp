#include "sim/scenario/EventSchedule.h"
#include "sim/scenario/ScenarioLoader.h"

#include <gtest/gtest.h>

#include <variant>

namespace {

Scenario withEvents(const std::string& events) {
    const std::string text =
        "[block]\nvariant = 1\ngrid_set = 1\n[simulation]\nduration = 2\n" + events;
    ScenarioLoader::Result result = ScenarioLoader::loadText(text, "events.toml");
    if (const ScenarioError* error = std::get_if<ScenarioError>(&result)) {
        ADD_FAILURE() << error->text();
        return {};
    }
    return std::get<Scenario>(std::move(result));
}

// Plays the schedule to each step in turn and records one value.
class Player {
public:
    explicit Player(const Scenario& scenario)
        : values(scenario.initial), schedule_(scenario.events) {}

    bool to(std::size_t step) {
        bool changed = false;
        for (; next_ <= step; ++next_) {
            changed = schedule_.apply(next_, values) || changed;
        }
        return changed;
    }

    ScenarioValues values;

private:
    EventSchedule schedule_;
    std::size_t next_ = 0;
};

TEST(EventScheduleTest, AStepSetsTheValueAtItsStep) {
    const Scenario scenario = withEvents("[[event]]\nat = 0.1\ngrid.voltage = 115\n"
                                         "settings.startCommand = 1\n");
    Player player(scenario);
    EXPECT_FALSE(player.to(999));
    EXPECT_EQ(player.values.grid.voltage, 230.0);
    EXPECT_TRUE(player.to(1000));
    EXPECT_EQ(player.values.grid.voltage, 115.0);
    EXPECT_EQ(player.values.settings[0], 1.0);
    EXPECT_FALSE(player.to(1001));
}

TEST(EventScheduleTest, ARampMovesLinearlyFromTheValueAtItsStartToItsTarget) {
    const Scenario scenario = withEvents("[grid]\nphase = [0, 10, -10]\n"
                                         "[[event]]\nat = 0.2\nramp = 0.1\n"
                                         "grid.frequency = 51.5\ngrid.phase = [30, 30, 30]\n");
    Player player(scenario);
    player.to(2000); // the ramp's first step: still the old values
    EXPECT_EQ(player.values.grid.frequency, 50.0);
    EXPECT_EQ(player.values.grid.phase[1], 10.0);
    player.to(2250);
    EXPECT_NEAR(player.values.grid.frequency, 50.375, 1e-12);
    EXPECT_NEAR(player.values.grid.phase[0], 7.5, 1e-12);
    EXPECT_NEAR(player.values.grid.phase[1], 15.0, 1e-12);
    EXPECT_NEAR(player.values.grid.phase[2], 0.0, 1e-12);
    EXPECT_TRUE(player.to(3000));
    EXPECT_EQ(player.values.grid.frequency, 51.5);
    EXPECT_EQ(player.values.grid.phase, (std::array<double, 3>{30, 30, 30}));
    EXPECT_FALSE(player.to(3001)); // the ramp is over
    EXPECT_EQ(player.values.grid.frequency, 51.5);
}

TEST(EventScheduleTest, ALaterChangeOfTheSameValueEndsARunningRamp) {
    const Scenario scenario = withEvents("[[event]]\nat = 0.1\nramp = 0.2\ngrid.voltage = 30\n"
                                         "grid.frequency = 52\n"
                                         "[[event]]\nat = 0.2\ngrid.voltage = 200\n");
    Player player(scenario);
    player.to(2000);
    EXPECT_EQ(player.values.grid.voltage, 200.0);
    EXPECT_NEAR(player.values.grid.frequency, 51.0, 1e-12); // the other value ramps on
    player.to(2500);
    EXPECT_EQ(player.values.grid.voltage, 200.0);
    player.to(3000);
    EXPECT_EQ(player.values.grid.frequency, 52.0);
}

TEST(EventScheduleTest, ARampStartsFromWhereAnEarlierRampLeftTheValue) {
    const Scenario scenario = withEvents("[[event]]\nat = 0.1\nramp = 0.2\ngrid.voltage = 30\n"
                                         "[[event]]\nat = 0.2\nramp = 0.1\ngrid.voltage = 230\n");
    Player player(scenario);
    player.to(2000);
    EXPECT_NEAR(player.values.grid.voltage, 130.0, 1e-9);
    player.to(2500);
    EXPECT_NEAR(player.values.grid.voltage, 180.0, 1e-9);
    player.to(2999);
    EXPECT_NEAR(player.values.grid.voltage, 229.9, 1e-9); // 130 + 100 x 999 / 1000
    player.to(4000);
    EXPECT_EQ(player.values.grid.voltage, 230.0);
}

TEST(EventScheduleTest, SequenceHarmonicsAndEventsAtTheStart) {
    const Scenario scenario = withEvents(
        "[[event]]\nat = 0\nbattery.enable = 1\n"
        "[[event]]\nat = 0.5\ngrid.sequence = \"reverse\"\n"
        "grid.harmonics = [{order = 5, amplitude = 0.05}, {order = 7, amplitude = 0.03}]\n"
        "[[event]]\nat = 1\ngrid.harmonics = []\n");
    Player player(scenario);
    EXPECT_TRUE(player.to(0));
    EXPECT_EQ(player.values.battery[0], 1.0);
    player.to(5000);
    EXPECT_TRUE(player.values.grid.reverse);
    ASSERT_EQ(player.values.grid.harmonicCount, 2u);
    EXPECT_EQ(player.values.grid.harmonics[1].order, 7);
    player.to(10000);
    EXPECT_EQ(player.values.grid.harmonicCount, 0u);
}

} // namespace
