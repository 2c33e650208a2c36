/*
 * Checks how event records pack their fields, how a module starts out, and how event calls reach
 * test doubles that keep a journal. Calls made through a Module reference, or by a block on
 * itself, end up in the journal of the double, where the tests check their order and count.
 * Registrations, raises and clears share one list, notifications have their own, and the journal's
 * enabled flag decides what eventsEnabled() answers.
 */
#include "framework/Module.h"
#include "framework/EventRecord.h"
#include "tests/framework/EventRecorder.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

using testing_support::EventCall;
using testing_support::EventRecorder;
using testing_support::PlainModule;
using testing_support::RecordingEvents;

struct RecordCase {
    EventRecord record;
    std::int32_t eventId;
    std::uint8_t severity;
    std::uint8_t category;
    std::int32_t argument;
    std::uint8_t latched;
    // The id starts at bit 8, the category at bit 3 and the severity at bit 0. Id 1064 is 0x428,
    // category 1 adds 8 and severity 2 adds 2, which gives 0x4280A.
    std::uint32_t code;
    // The code with bit 6 (0x40) set, so 0x4280A becomes 0x4284A. For a latched record both codes
    // are equal.
    std::uint32_t codeActive;
};

TEST(EventRecordTest, PacksIdLatchedCategoryAndSeverityIntoTheCode) {
    // In the last case severity 0x0B is cut to 3, category 0x0F to 7 and latched 0x03 to 1, so the
    // code is 0x100 + 0x40 + 0x38 + 3 = 0x17B.
    const RecordCase cases[] = {
        // A warning takes argument 1 by default.
        {EventRecord(1064, 2, 1, 0), 1064, 2, 1, 1, 0, 0x4280Au, 0x4284Au},
        // An info takes argument 0 by default.
        {EventRecord(1139, 1, 1, 0), 1139, 1, 1, 0, 0, 0x47309u, 0x47349u},
        // An explicit argument replaces the default.
        {EventRecord(1024, 3, 3, 0, 0), 1024, 3, 3, 0, 0, 0x4001Bu, 0x4005Bu},
        {EventRecord(1175, 2, 1, 7, 0), 1175, 2, 1, 7, 0, 0x4970Au, 0x4974Au},
        // A latched event's code already carries the active bit.
        {EventRecord(1112, 2, 5, 1), 1112, 2, 5, 1, 1, 0x4586Au, 0x4586Au},
        // Out-of-range fields are cut to their bit widths and never spill into the event number.
        {EventRecord(1, 0x0B, 0x0F, 0x03), 1, 3, 7, 1, 1, 0x17Bu, 0x17Bu},
    };
    for (const RecordCase& c : cases) {
        SCOPED_TRACE(c.eventId);
        EXPECT_EQ(c.record.eventId(), c.eventId);
        EXPECT_EQ(c.record.severity(), c.severity);
        EXPECT_EQ(c.record.category(), c.category);
        EXPECT_EQ(c.record.argument(), c.argument);
        EXPECT_EQ(c.record.latched(), c.latched);
        EXPECT_EQ(c.record.code(), c.code);
        EXPECT_EQ(c.record.codeActive(), c.codeActive);
    }
}

TEST(ModuleTest, ConstructionStateAndOwner) {
    PlainModule root;
    PlainModule child(&root);
    EXPECT_EQ(root.moduleState, 254);
    EXPECT_EQ(child.moduleState, 254);
    EXPECT_EQ(root.owner, nullptr);
    EXPECT_EQ(child.owner, &root);
    EXPECT_TRUE(root.eventsEnabled());
}

TEST(ModuleTest, RecorderJournalsEventCallsMadeThroughTheModuleInterface) {
    EventRecorder recorder;
    // Calling through the base reference shows that the recorder's overrides are reached by
    // virtual dispatch.
    Module& module = recorder;
    module.registerEvent(EventRecord(1024, 3, 3, 0, 0));
    module.raiseEvent(EventRecord(1138, 1, 1, 0));
    module.clearEvent(EventRecord(1138, 1, 1, 0));
    module.notify(32, 4, 5);

    const auto& entries = recorder.journal.entries;
    // Stops the test here if the size is wrong, because the lines below index the entries. The
    // notify call is not among them.
    ASSERT_EQ(entries.size(), 3u);
    EXPECT_EQ(entries[0].call, EventCall::registered);
    EXPECT_EQ(entries[0].record.code(), 0x4001Bu);
    EXPECT_EQ(entries[1].call, EventCall::raise);
    EXPECT_EQ(entries[1].record.eventId(), 1138);
    EXPECT_EQ(entries[2].call, EventCall::clear);
    EXPECT_EQ(entries[2].record.eventId(), 1138);
    EXPECT_EQ(recorder.journal.count(EventCall::raise, 1138), 1u);
    // The count matches the kind of call as well as the id: 1024 was registered but never raised.
    EXPECT_EQ(recorder.journal.count(EventCall::raise, 1024), 0u);
    ASSERT_EQ(recorder.journal.notifications.size(), 1u);
    EXPECT_EQ(recorder.journal.notifications[0].code, 32);
    EXPECT_EQ(recorder.journal.notifications[0].a, 4);
    EXPECT_EQ(recorder.journal.notifications[0].b, 5);

    recorder.journal.enabled = false;
    EXPECT_FALSE(module.eventsEnabled());
}

// A block that reports a condition on its own Module part, the way the firmware's blocks do.
class LimitWatch : public PlainModule {
public:
    explicit LimitWatch(float limit) : limit_(limit) {}

    // Raises again for each value above the limit, but clears once, on the first value that is not
    // above it. A value equal to the limit, or NaN, counts as not above.
    void check(float value) {
        const EventRecord overLimit(1138, 1, 1, 0);
        if (value > limit_) {
            active_ = true;
            raiseEvent(overLimit);
        } else if (active_) {
            active_ = false;
            clearEvent(overLimit);
        }
    }

private:
    float limit_;
    // True from a raise until the next clear, so no clear goes out without a raise before it.
    bool active_ = false;
};

TEST(ModuleTest, RecordingWrapperSeesEventsABlockRaisesOnItself) {
    RecordingEvents<LimitWatch> watch(10.0f);
    watch.check(5.0f);
    watch.check(12.0f);
    watch.check(11.0f);
    watch.check(3.0f);
    watch.check(2.0f);
    // With limit 10, the values 12 and 11 both raise, 3 clears, and 5 and 2 report nothing.
    EXPECT_EQ(watch.journal.count(EventCall::raise, 1138), 2u);
    EXPECT_EQ(watch.journal.count(EventCall::clear, 1138), 1u);
    ASSERT_EQ(watch.journal.entries.size(), 3u);
    EXPECT_EQ(watch.journal.entries.back().call, EventCall::clear);
}

} // namespace
