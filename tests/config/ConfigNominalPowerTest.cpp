/*
 * Checks a group of three nominal power figures along its two paths: apply(), which holds the
 * nominal figures against the hardware maximum and reports to an optional module, and load(),
 * which takes values from a binary parameter set. The apply tests share one table of cases, run
 * once without a module and once with a recorder whose journal shows the order of the event calls.
 * The load tests build small sets in memory and check the return code, the changed counter and the
 * state of each item.
 */
#include "config/ConfigNominalPower.h"

#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "tests/framework/EventRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <utility>
#include <vector>

namespace {

using testing_support::EventCall;
using testing_support::EventRecorder;
using Item = ConfigNominalPower::Item;

std::uint32_t chidOf(const char* name) {
    return lookupParameterId(name);
}

// A parameter set without header, built from (CHID, value) pairs.
std::vector<std::uint8_t> makeSet(const std::vector<std::pair<std::uint32_t, float>>& entries) {
    // Each entry takes eight bytes, the identifier first and the float four bytes later, both in
    // the byte order of the host. The second entry thus has its identifier at offset 8 and its
    // value at 12.
    std::vector<std::uint8_t> bytes(entries.size() * 8);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        std::memcpy(bytes.data() + 8 * i, &entries[i].first, 4);
        std::memcpy(bytes.data() + 8 * i + 4, &entries[i].second, 4);
    }
    return bytes;
}

// Stores the figures unchecked, so values above the hardware maximum stay in place until apply()
// is called.
void setItems(ConfigNominalPower& power, float hardwareMax, float active, float apparent) {
    power.item(ConfigNominalPower::apparentPowerHardwareMax).value = hardwareMax;
    power.item(ConfigNominalPower::activePowerNominal).value = active;
    power.item(ConfigNominalPower::apparentPowerNominal).value = apparent;
}

TEST(ConfigNominalPowerTest, ItemsInTableOrderWithTheirAccessClassesAndDefaults) {
    const ConfigNominalPower power;
    ASSERT_EQ(power.itemCount(), 3u);
    const std::uint32_t hardwareMax = chidOf("DEVICE_POWERAPPARENT_HARDWARE_MAX_F32");
    const std::uint32_t active = chidOf("DEVICE_POWERACTIVE_NOMINAL_F32");
    const std::uint32_t apparent = chidOf("DEVICE_POWERAPPARENT_NOMINAL_F32");
    EXPECT_EQ(power.itemId(0), hardwareMax);
    EXPECT_EQ(power.itemId(1), active);
    EXPECT_EQ(power.itemId(2), apparent);
    // Only the two nominal figures are settable.
    EXPECT_EQ(power.settableItemId(0), 0u);
    EXPECT_EQ(power.settableItemId(1), active);
    EXPECT_EQ(power.settableItemId(2), apparent);
    EXPECT_EQ(power.defaultNominalPower, 500.0f);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(power.itemValue(i), 500.0f);
    }
    EXPECT_EQ(power.activePowerNominalValue(), 500.0f);
    EXPECT_EQ(power.apparentPowerNominalValue(), 500.0f);
    EXPECT_EQ(power.apparentPowerHardwareMaxValue(), 500.0f);
}

// One set of inputs with the figures expected after apply(). aboveHardware is true when either
// nominal figure exceeds hardwareMax, and one excess is enough to replace both: with a maximum of
// 10000, an active power of 9000 is within it but still becomes 500 because the apparent power is
// 12000.
struct ApplyCase {
    float hardwareMax, active, apparent;
    float expectedActive, expectedApparent;
    bool aboveHardware;
};

const ApplyCase applyCases[] = {
    {500.0f, 600.0f, 500.0f, 500.0f, 500.0f, true},
    {500.0f, 500.0f, 600.0f, 500.0f, 500.0f, true},
    // Both fall back to the default, not to the hardware maximum.
    {10000.0f, 9000.0f, 12000.0f, 500.0f, 500.0f, true},
    // Equal to the maximum is within it.
    {500.0f, 500.0f, 500.0f, 500.0f, 500.0f, false},
    {10000.0f, 6000.0f, 10000.0f, 6000.0f, 10000.0f, false},
};

TEST(ConfigNominalPowerTest, ApplyWithoutModuleBoundsTheNominalPower) {
    for (const ApplyCase& c : applyCases) {
        SCOPED_TRACE(c.apparent);
        ConfigNominalPower power;
        setItems(power, c.hardwareMax, c.active, c.apparent);
        EXPECT_EQ(power.apply(), 1);
        EXPECT_EQ(power.activePowerNominalValue(), c.expectedActive);
        EXPECT_EQ(power.apparentPowerNominalValue(), c.expectedApparent);
        // The maximum is only the yardstick: apply() leaves it as it was set, even when the
        // nominal figures are replaced.
        EXPECT_EQ(power.apparentPowerHardwareMaxValue(), c.hardwareMax);
    }
}

TEST(ConfigNominalPowerTest, ApplyRegistersClearsAndRaisesOnItsModule) {
    for (const ApplyCase& c : applyCases) {
        SCOPED_TRACE(c.apparent);
        EventRecorder recorder;
        ConfigNominalPower power(&recorder);
        setItems(power, c.hardwareMax, c.active, c.apparent);
        EXPECT_EQ(power.apply(), 1);
        EXPECT_EQ(power.activePowerNominalValue(), c.expectedActive);
        EXPECT_EQ(power.apparentPowerNominalValue(), c.expectedApparent);

        const auto& entries = recorder.journal.entries;
        // Asserted rather than expected, because the indexed reads below would run past the end of
        // a shorter journal.
        ASSERT_EQ(entries.size(), c.aboveHardware ? 3u : 2u);
        EXPECT_EQ(entries[0].call, EventCall::registered);
        EXPECT_EQ(entries[0].record.eventId(), 1024);
        EXPECT_EQ(entries[0].record.severity(), 3);
        EXPECT_EQ(entries[0].record.category(), 3);
        EXPECT_EQ(entries[0].record.argument(), 0);
        EXPECT_EQ(entries[0].record.latched(), 0);
        // The clear comes on every apply(), before any raise, so an event from earlier bad values
        // goes away once the figures fit. In the opposite order a fresh raise would be wiped out
        // at once.
        EXPECT_EQ(entries[1].call, EventCall::clear);
        // The code holds the event number above its low byte: 0x4280A shifted right by eight bits
        // is 0x428, or 1064, the number counted in the next test.
        EXPECT_EQ(entries[1].record.code(), 0x4280Au);
        EXPECT_EQ(entries[1].record.argument(), 1);
        if (c.aboveHardware) {
            EXPECT_EQ(entries[2].call, EventCall::raise);
            EXPECT_EQ(entries[2].record.code(), 0x4280Au);
            EXPECT_EQ(entries[2].record.argument(), 1);
        }
    }
}

// Disabling events suppresses only the registration of 1024. An active power of 600 against a
// maximum of 500 still leads to one clear and one raise of 1064.
TEST(ConfigNominalPowerTest, ApplySkipsRegistrationWhileEventsAreDisabled) {
    EventRecorder recorder;
    recorder.journal.enabled = false;
    ConfigNominalPower power(&recorder);
    setItems(power, 500.0f, 600.0f, 500.0f);
    power.apply();
    EXPECT_EQ(recorder.journal.count(EventCall::registered, 1024), 0u);
    EXPECT_EQ(recorder.journal.count(EventCall::clear, 1064), 1u);
    EXPECT_EQ(recorder.journal.count(EventCall::raise, 1064), 1u);
}

class ConfigNominalPowerLoadTest : public ::testing::Test {
protected:
    const std::uint32_t hardwareMax = chidOf("DEVICE_POWERAPPARENT_HARDWARE_MAX_F32");
    const std::uint32_t active = chidOf("DEVICE_POWERACTIVE_NOMINAL_F32");
    const std::uint32_t apparent = chidOf("DEVICE_POWERAPPARENT_NOMINAL_F32");
    const std::uint32_t unrelated = chidOf("GRID_VOLTAGE_NOMINAL_F32");
    ConfigNominalPower power;
};

TEST_F(ConfigNominalPowerLoadTest, TakenValuesAreCommitted) {
    // The entries are in a different order from the items and include a foreign identifier, so
    // values must be matched by identifier and not by position.
    const auto set = makeSet({{unrelated, 230.0f}, {apparent, 6500.0f}, {hardwareMax, 7000.0f}});
    FileBinaryParameter file(set.data(), static_cast<std::int32_t>(set.size()), false);
    EXPECT_EQ(power.load(file), 1);
    // Counts the load as one change, although two values were taken.
    EXPECT_EQ(power.changed, 1u);
    EXPECT_EQ(power.apparentPowerHardwareMaxValue(), 7000.0f);
    EXPECT_EQ(power.apparentPowerNominalValue(), 6500.0f);
    EXPECT_EQ(power.item(ConfigNominalPower::apparentPowerHardwareMax).itemState,
              ValueItem::committed);
    EXPECT_EQ(power.item(ConfigNominalPower::apparentPowerNominal).itemState, ValueItem::committed);
    // Absent from the set: keeps its default and stays unloaded.
    EXPECT_EQ(power.activePowerNominalValue(), 500.0f);
    EXPECT_EQ(power.item(ConfigNominalPower::activePowerNominal).itemState, ValueItem::notLoaded);
}

// A single refusal decides the result of the whole load: it returns 3 instead of 1, and the
// accepted items are left uncommitted.
TEST_F(ConfigNominalPowerLoadTest, ARefusedValueYieldsThreeAndNothingIsCommitted) {
    const auto set = makeSet({{hardwareMax, 7000.0f}, {active, 6000.0f}});
    FileBinaryParameter file(set.data(), static_cast<std::int32_t>(set.size()), false);
    file.setProtectedMode(true); // the internal hardware maximum is refused
    EXPECT_EQ(power.load(file), 3);
    EXPECT_EQ(power.changed, 0u);
    EXPECT_EQ(power.apparentPowerHardwareMaxValue(), 500.0f);
    // The accepted value is already readable although the load failed. Only its state, itemLoaded
    // instead of committed, and the unchanged counter tell it from a completed load.
    EXPECT_EQ(power.activePowerNominalValue(), 6000.0f);
    EXPECT_EQ(power.item(ConfigNominalPower::activePowerNominal).itemState, ValueItem::itemLoaded);
}

TEST_F(ConfigNominalPowerLoadTest, ASetWithoutItsIdentifiersChangesNothing) {
    const auto set = makeSet({{unrelated, 230.0f}});
    FileBinaryParameter file(set.data(), static_cast<std::int32_t>(set.size()), false);
    // The container's own load and the group's load both return 0 when no identifier matches,
    // which keeps this case distinct from success (1) and refusal (3).
    EXPECT_EQ(power.container().load(file), 0);
    EXPECT_EQ(power.load(file), 0);
    EXPECT_EQ(power.changed, 0u);
    for (std::uint32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(power.itemValue(i), 500.0f);
        EXPECT_EQ(power.item(static_cast<Item>(i)).itemState, ValueItem::notLoaded);
    }
}

} // namespace
