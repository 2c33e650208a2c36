#include "host/PortSampleGuard.h"

#include "framework/EventRecord.h"
#include "framework/Module.h"

#include <cmath>
#include <cstring>

void PortSampleGuard::setRange(Group group, std::size_t element, double range) {
    if (group >= groupCount || element >= widths[group]) {
        return;
    }
    const std::size_t i = offset(group) + element;
    const bool usable = range > 0.0 && range <= maxFloat;
    ranges_[i] = usable ? range : maxFloat;
    rangeBits_[i] = std::bit_cast<std::uint64_t>(ranges_[i]);
}

template <std::size_t... group>
void PortSampleGuard::copyGroups(const Ports& ports, double* incoming,
                                 std::index_sequence<group...>) {
    (std::memcpy(incoming + offset(static_cast<Group>(group)), ports[group],
                 widths[group] * sizeof(double)),
     ...);
}

const double* PortSampleGuard::take(const Ports& ports) {
    // The samples go to the buffer that does not hold the last usable values; in nearly every
    // step all are usable and the two buffers just change roles.
    std::array<double, valueCount>& incoming = buffers_[1 - current_];
    copyGroups(ports, incoming.data(), std::make_index_sequence<groupCount>());
    // Integer operations without a branch per element, so that the check costs little beside
    // the rate paths.
    std::uint64_t outside = 0;
    for (std::size_t i = 0; i < valueCount; ++i) {
        outside |= beyond(rangeBits_[i], incoming[i]);
    }
    if ((outside >> 63) != 0 || reportingAny_) {
        replaceUnusable(incoming.data(), buffers_[current_].data());
    }
    current_ = 1 - current_;
    return incoming.data();
}

void PortSampleGuard::replaceUnusable(double* incoming, const double* lastUsable) {
    static_assert(offset(groupCount) == valueCount);
    reportingAny_ = false;
    for (std::size_t g = 0; g < groupCount; ++g) {
        const std::size_t first = offset(static_cast<Group>(g));
        std::size_t held = 0;
        std::size_t clamped = 0;
        for (std::size_t i = first; i < first + widths[g]; ++i) {
            if ((beyond(maxFloatBits, incoming[i]) >> 63) != 0) {
                incoming[i] = lastUsable[i];
                ++held;
            } else if ((beyond(rangeBits_[i], incoming[i]) >> 63) != 0) {
                incoming[i] = std::copysign(ranges_[i], incoming[i]);
                ++clamped;
            }
        }
        inputFaults_ += held + clamped;
        if (g == phaseVoltages) {
            countUnobserved(held + clamped == widths[g]);
        }
        report(g, eventInputHeld, held != 0, holding_[g]);
        report(g, eventInputClamped, clamped != 0, clamping_[g]);
        holding_[g] = held != 0;
        clamping_[g] = clamped != 0;
        reportingAny_ = reportingAny_ || holding_[g] || clamping_[g];
    }
}

void PortSampleGuard::countUnobserved(bool noPhaseVoltageUsable) {
    if (!noPhaseVoltageUsable) {
        unobservedRun_ = 0;
    } else if (unobservedRun_ <= unobservedSamplesMax) {
        ++unobservedRun_;
    }
}

// Raised in every sample that has the condition, cleared at the first without it.
void PortSampleGuard::report(std::size_t group, std::int32_t eventId, bool now, bool before) const {
    Module* module = modules_[group];
    if (module == nullptr || (!now && !before)) {
        return;
    }
    const EventRecord event(eventId, eventSeverity, eventCategory,
                            firstPort + static_cast<std::int32_t>(group), 0);
    if (now) {
        module->raiseEvent(event);
    } else {
        module->clearEvent(event);
    }
}
