#include "host/PhaseReferenceLimit.h"

#include "framework/EventRecord.h"
#include "framework/Module.h"

#include <cmath>

void PhaseReferenceLimit::setLimit(double limit) {
    limit_ = limit > 0.0 ? limit : std::numeric_limits<double>::infinity();
}

void PhaseReferenceLimit::bound(std::array<double, 3>& references, Module* reporter) {
    bool limited = false;
    for (double& reference : references) {
        if (!(std::fabs(reference) <= limit_)) {
            reference = std::isnan(reference) ? 0.0 : std::copysign(limit_, reference);
            ++faults_;
            limited = true;
        }
    }
    if (reporter != nullptr && (limited || limited_)) {
        const EventRecord event(eventReferenceBeyondLimit, eventSeverity, eventCategory, outputPort,
                                0);
        if (limited) {
            reporter->raiseEvent(event);
        } else {
            reporter->clearEvent(event);
        }
    }
    limited_ = limited;
}
