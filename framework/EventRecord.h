#pragma once

#include <cstdint>

// Names one diagnostic event. Built on the stack by the reporting code and handed by reference to
// the block's Module part. The packed code carries the event number in bits 31..8, the latched
// flag in bit 6, the category in bits 5..3 and the severity in bits 2..0; the active variant has
// bit 6 set as well.
class EventRecord {
public:
    // The argument defaults to 1 for warnings and errors (severity other than 1), 0 for infos.
    EventRecord(std::int32_t eventId, std::uint8_t severity, std::uint8_t category,
                std::uint8_t latched);
    EventRecord(std::int32_t eventId, std::uint8_t severity, std::uint8_t category,
                std::int32_t argument, std::uint8_t latched);

    std::int32_t eventId() const { return eventId_; }
    std::uint8_t category() const { return category_; }
    std::uint8_t severity() const { return severity_; }
    std::int32_t argument() const { return argument_; }
    std::uint8_t latched() const { return latched_; }
    std::uint32_t code() const { return code_; }
    std::uint32_t codeActive() const { return codeActive_; }

private:
    static constexpr std::uint8_t severityInfo = 1;
    static constexpr std::uint32_t activeBit = 0x40u;

    std::int32_t eventId_;
    std::uint8_t category_; // 3 bits
    std::uint8_t severity_; // 3 bits, 1 to 3
    std::int32_t argument_;
    std::uint8_t latched_; // 1 bit
    std::uint32_t code_;
    std::uint32_t codeActive_;
};
