#include "host/PortSampleGuard.h"

#include "framework/EventRecord.h"
#include "framework/Module.h"

#include <cmath>

namespace {

// False for NaN, ±Inf and beyond the float range alike.
bool isUsable(double sample) {
    return std::fabs(sample) <= double{std::numeric_limits<float>::max()};
}

} // namespace

void PortSampleGuard::replaceUnusable(double* incoming, const double* lastUsable) {
    static_assert(offset(groupCount) == valueCount);
    holdingAny_ = false;
    for (std::size_t g = 0; g < groupCount; ++g) {
        const std::size_t first = offset(static_cast<Group>(g));
        std::size_t replaced = 0;
        for (std::size_t i = first; i < first + widths[g]; ++i) {
            if (!isUsable(incoming[i])) {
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
