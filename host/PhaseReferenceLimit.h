#pragma once

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>

class Module;

// The bound of the phase current references the block hands the bridge (output port 2). A
// reference beyond the device's current limit is a fault of the firmware, not a value for the
// bridge: the port gets the limit with the reference's sign (0 for a reference that is not a
// number), the module told at construction reports `eventReferenceBeyondLimit` in every output
// with such a reference and clears it at the first without, and the references stopped are
// counted.
class PhaseReferenceLimit {
public:
    static constexpr std::int32_t eventReferenceBeyondLimit = 1192;
    static constexpr std::uint8_t eventSeverity = 2;
    static constexpr std::uint8_t eventCategory = 1;
    static constexpr std::int32_t outputPort = 2; // the event's argument

    // limit [A], instantaneous; one that is not a positive number bounds nothing.
    void setLimit(double limit);
    double limit() const { return limit_; }

    // Bounds the references of one output in place; `reporter` (may be null) hears of the fault.
    // Inline, so that the usual output, within the limit, costs the block three comparisons.
    void apply(std::array<double, 3>& references, Module* reporter) {
        if (std::fabs(references[0]) <= limit_ && std::fabs(references[1]) <= limit_ &&
            std::fabs(references[2]) <= limit_ && !limited_) {
            return;
        }
        bound(references, reporter);
    }

    // References stopped since the block started, counted per phase.
    std::uint64_t faults() const { return faults_; }

private:
    void bound(std::array<double, 3>& references, Module* reporter);

    double limit_ = std::numeric_limits<double>::infinity();
    std::uint64_t faults_ = 0;
    bool limited_ = false; // in the last output
};
