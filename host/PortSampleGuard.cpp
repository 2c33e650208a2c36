#include "host/PortSampleGuard.h"

#include "framework/EventRecord.h"
#include "framework/Module.h"

void PortSampleGuard::takeReplacing(Group group, const double* samples, double* held,
                                    std::size_t width) {
    static_assert(offset(groupCount) == valueCount);
    std::size_t replaced = 0;
    for (std::size_t i = 0; i < width; ++i) {
        if (isUsable(samples[i])) {
            held[i] = samples[i];
        } else {
            ++replaced;
        }
    }
    inputFaults_ += replaced;
    holding_[group] = replaced != 0;
    Module* module = modules_[group];
    if (module == nullptr) {
        return;
    }
    const EventRecord event(eventInputHeld, eventSeverity, eventCategory,
                            firstPort + static_cast<std::int32_t>(group), 0);
    if (replaced != 0) {
        module->raiseEvent(event);
    } else {
        module->clearEvent(event);
    }
}
