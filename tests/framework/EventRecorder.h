#pragma once

#include "framework/EventRecord.h"
#include "framework/Module.h"

#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

// Test support: observing the diagnostic events a block reports on its Module part.
//
// `RecordingEvents<Block>` derives from any Module-derived block and journals every raise,
// register and clear (and every notify) it receives; `EventRecorder` is a plain Module that does
// the same, for objects that are handed a Module reference.
//
//     RecordingEvents<DcLinkMeasurement> measurement(ctor args...);
//     ... run the block ...
//     EXPECT_EQ(measurement.journal.count(EventCall::raise, 1138), 1u);

namespace testing_support {

enum class EventCall { raise, registered, clear };

struct JournalEntry {
    EventCall call;
    EventRecord record;
};

struct NotifyEntry {
    int code;
    int a;
    int b;
};

struct EventJournal {
    std::vector<JournalEntry> entries;
    std::vector<NotifyEntry> notifications;
    bool enabled = true; // the answer to eventsEnabled()

    std::size_t count(EventCall call, std::int32_t eventId) const {
        std::size_t n = 0;
        for (const JournalEntry& entry : entries) {
            if (entry.call == call && entry.record.eventId() == eventId) {
                ++n;
            }
        }
        return n;
    }
    void clear() {
        entries.clear();
        notifications.clear();
    }
};

template <typename Block> class RecordingEvents : public Block {
public:
    template <typename... Args>
    explicit RecordingEvents(Args&&... args) : Block(std::forward<Args>(args)...) {}

    bool eventsEnabled() const override { return journal.enabled; }
    void raiseEvent(const EventRecord& event) override {
        journal.entries.push_back({EventCall::raise, event});
    }
    void registerEvent(const EventRecord& event) override {
        journal.entries.push_back({EventCall::registered, event});
    }
    void clearEvent(const EventRecord& event) override {
        journal.entries.push_back({EventCall::clear, event});
    }
    void notify(int code, int a, int b) override { journal.notifications.push_back({code, a, b}); }

    EventJournal journal;
};

// A Module with do-nothing hooks.
class PlainModule : public Module {
public:
    explicit PlainModule(Module* moduleOwner = nullptr) : Module(moduleOwner) {}

    int moduleHook1(int, int, int) override { return 0; }
    int moduleHook2(int, int, int) override { return 0; }
    void* moduleHook3() override { return nullptr; }
};

using EventRecorder = RecordingEvents<PlainModule>;

} // namespace testing_support
