/*
 * Packs an event's fields into one code word, masking each narrow field first so that an oversized
 * value cannot spill into its neighbours.
 */
#include "framework/EventRecord.h"

namespace {

constexpr std::uint8_t maskCategory = 0x7u;
constexpr std::uint8_t maskSeverity = 0x7u;
constexpr std::uint8_t maskLatched = 0x1u;

} // namespace

// Severity is masked before the comparison, so 9 counts as 1 and gives argument 0.
EventRecord::EventRecord(std::int32_t eventId, std::uint8_t severity, std::uint8_t category,
                         std::uint8_t latched)
    : EventRecord(eventId, severity, category, (severity & maskSeverity) == severityInfo ? 0 : 1,
                  latched) {}

EventRecord::EventRecord(std::int32_t eventId, std::uint8_t severity, std::uint8_t category,
                         std::int32_t argument, std::uint8_t latched)
    : eventId_(eventId), category_(category & maskCategory), severity_(severity & maskSeverity),
      argument_(argument), latched_(latched & maskLatched) {
    // Event 5, category 3, severity 2, unlatched: 0x500 | 0x18 | 0x2 = 0x51A, and 0x55A when
    // active.
    code_ = (static_cast<std::uint32_t>(eventId_) << 8) |
            (static_cast<std::uint32_t>(latched_) << 6) |
            (static_cast<std::uint32_t>(category_) << 3) | static_cast<std::uint32_t>(severity_);
    codeActive_ = code_ | activeBit;
}
