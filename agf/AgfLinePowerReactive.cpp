#include "agf/AgfLinePowerReactive.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr std::uint8_t floatAccess = accessSettable;
constexpr std::int8_t millisecondExponent = -3;

} // namespace

AgfLinePowerReactive::AgfLinePowerReactive(const Definition& definition)
    : x1_(definition.x[0].chid, definition.x[0].initial, floatAccess),
      y1_(definition.y[0].chid, definition.y[0].initial, floatAccess),
      x2_(definition.x[1].chid, definition.x[1].initial, floatAccess),
      y2_(definition.y[1].chid, definition.y[1].initial, floatAccess),
      x3_(definition.x[2].chid, definition.x[2].initial, floatAccess),
      y3_(definition.y[2].chid, definition.y[2].initial, floatAccess),
      x4_(definition.x[3].chid, definition.x[3].initial, floatAccess),
      y4_(definition.y[3].chid, definition.y[3].initial, floatAccess),
      offsetFactor_(definition.offsetFactor.chid, definition.offsetFactor.initial, floatAccess),
      timeConstant_(definition.timeConstant.chid, definition.timeConstant.initial, floatAccess),
      lockEnable_(definition.lockEnable ? 1 : 0),
      powerLockOutEnable_(definition.powerLockOutEnable ? 1 : 0),
      lockIn_(definition.lockIn.chid, definition.lockIn.initial, floatAccess),
      lockOut_(definition.lockOut.chid, definition.lockOut.initial, floatAccess),
      powerLockOut_(definition.powerLockOut.chid, definition.powerLockOut.initial, floatAccess),
      activationDelay_(definition.activationDelayChid, definition.activationDelayInitial,
                       accessInternal, millisecondExponent),
      inactiveValue_(definition.inactiveValue) {}

// A positive offset factor lifts the curve by g and moves the lower corner towards X2; a negative
// one lowers it and stretches the upper slope. g scales with the larger outer value.
int AgfLinePowerReactive::applyParameters() {
    const float factor = offsetFactor_.value;
    const float shift = std::max(std::fabs(y4_.value), std::fabs(y1_.value)) * factor;
    workingX_[1] = x2_.value;
    workingY_[1] = y2_.value + shift;
    workingX_[2] = x3_.value;
    workingY_[2] = y3_.value + shift;
    if (factor <= 0.0f) {
        workingX_[0] = x1_.value;
        workingY_[0] = y1_.value + shift;
        workingX_[3] = x4_.value + (x4_.value - x3_.value) * factor;
        workingY_[3] = y4_.value;
    } else {
        workingX_[0] = x1_.value + (x2_.value - x1_.value) * factor;
        workingY_[0] = y1_.value;
        workingX_[3] = x4_.value;
        workingY_[3] = y4_.value + shift;
    }
    ObjectConfigurable::applyParameters();
    return 0;
}

// Each slope is used only where its own comparisons hold, so its run is never zero there.
AgfLinePowerReactive::Location AgfLinePowerReactive::locate(float x) const {
    const float* const px = workingX_;
    const float* const py = workingY_;
    if (x <= px[0]) {
        return {py[0], Segment::lowerFlat};
    }
    if (x >= px[3]) {
        return {py[3], Segment::upperFlat};
    }
    if (x <= px[1]) {
        return {py[0] + (py[1] - py[0]) / (px[1] - px[0]) * (x - px[0]), Segment::lowerSlope};
    }
    if (x > px[1] && x < px[2]) {
        return {py[1] + (py[2] - py[1]) / (px[2] - px[1]) * (x - px[1]), Segment::middle};
    }
    if (x >= px[2]) {
        return {py[2] + (py[3] - py[2]) / (px[3] - px[2]) * (x - px[2]), Segment::upperSlope};
    }
    return {0.0f, Segment::unordered};
}

float AgfLinePowerReactive::valueAt(float x) {
    const Location at = locate(x);
    if (at.segment != Segment::unordered) {
        outer_ = at.segment == Segment::middle ? 0 : 1;
    }
    return at.value;
}

void AgfLinePowerReactive::updateLock(float lockQuantity, float powerPercent) {
    if (lockEnable_ == 0 || lockQuantity >= lockIn_.value) {
        active_ = 1;
    } else if (lockQuantity <= lockOut_.value) {
        active_ = 0;
    }
    if (lockEnable_ != 0 && powerLockOutEnable_ != 0 && powerPercent < powerLockOut_.value) {
        active_ = 0;
    }
}

// Off the middle segment the output keeps the held value while the delay runs; the held value
// tracks the curve otherwise, so it is the last middle-segment value when the input leaves it.
float AgfLinePowerReactive::evaluate(float x, float lockQuantity, float powerPercent) {
    updateLock(lockQuantity, powerPercent);
    const Location at = locate(x);
    float e = 0.0f;
    switch (at.segment) {
    case Segment::middle:
        e = at.value;
        heldValue_ = e;
        outer_ = 0;
        break;
    case Segment::unordered:
        if (outer_ == 0 || delayCounter_ == 0) {
            heldValue_ = 0.0f;
        } else {
            e = heldValue_;
        }
        break;
    default:
        outer_ = 1;
        if (delayCounter_ != 0) {
            e = heldValue_;
        } else {
            e = at.value;
            heldValue_ = e;
        }
        break;
    }
    return active_ != 0 ? e : inactiveValue_;
}

// The delay counts down only while the locked-in curve is off its middle segment and then stays
// expired, so the output follows the curve until the input returns to the middle segment.
void AgfLinePowerReactive::tickDelay() {
    if (outer_ != 0 && active_ != 0) {
        if (delayCounter_ > 0) {
            --delayCounter_;
        }
    } else {
        delayCounter_ = std::max(activationDelay_.value, 0);
    }
}

float AgfLinePowerReactive::interpolate(std::int32_t inner, float innerValue, std::int32_t outer,
                                        float outerValue, float target) {
    if (outerValue == innerValue) {
        return static_cast<float>(inner);
    }
    const float fraction = (target - innerValue) / (outerValue - innerValue);
    return static_cast<float>(inner) + static_cast<float>(outer - inner) * fraction;
}
