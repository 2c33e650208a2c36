#include "host/PortSampleGuard.h"

#include "framework/EventRecord.h"
#include "framework/Module.h"

void PortSampleGuard::report(Group group, std::size_t replaced) {
    static_assert(offset(groupCount) == valueCount);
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
