#include "host/PortSampleGuard.h"

#include "framework/EventRecord.h"
#include "framework/Module.h"

#include <cstring>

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
    std::uint64_t beyond = 0;
    for (const double sample : incoming) {
        beyond |= beyondFloat(sample);
    }
    if ((beyond >> 63) != 0 || holdingAny_) {
        replaceUnusable(incoming.data(), buffers_[current_].data());
    }
    current_ = 1 - current_;
    return incoming.data();
}

void PortSampleGuard::replaceUnusable(double* incoming, const double* lastUsable) {
    static_assert(offset(groupCount) == valueCount);
    holdingAny_ = false;
    for (std::size_t g = 0; g < groupCount; ++g) {
        const std::size_t first = offset(static_cast<Group>(g));
        std::size_t replaced = 0;
        for (std::size_t i = first; i < first + widths[g]; ++i) {
            if ((beyondFloat(incoming[i]) >> 63) != 0) {
                incoming[i] = lastUsable[i];
                ++replaced;
            }
        }
        inputFaults_ += replaced;
        const bool wasHolding = holding_[g];
        holding_[g] = replaced != 0;
        holdingAny_ = holdingAny_ || holding_[g];
        Module* module = modules_[g];
        if (module == nullptr || (replaced == 0 && !wasHolding)) {
            continue;
        }
        const EventRecord event(eventInputHeld, eventSeverity, eventCategory,
                                firstPort + static_cast<std::int32_t>(g), 0);
        if (replaced != 0) {
            module->raiseEvent(event);
        } else {
            module->clearEvent(event);
        }
    }
}
