#pragma once

#include "config/DataType.h"
#include "framework/ObjectConfigurable.h"

#include <cstdint>

// A reactive power characteristic over four points: flat beyond the outer points, linear in
// between. On top of the plain curve it can shift the curve (offset factor), lock in and out on a
// second quantity with hysteresis, lock out below an active power, hold the last middle-segment
// value for an activation delay once the input leaves the middle segment, and give a fixed value
// while locked out. The reactive power manager evaluates it every millisecond and applies its
// filter time constant.
class AgfLinePowerReactive : public ObjectConfigurable {
public:
    // One typed parameter's identifier and default. Identifier 0: no catalogue entry, the member
    // keeps its default.
    struct Parameter {
        std::uint32_t chid;
        float initial;
    };

    // The identifiers, defaults and fixed settings that make one characteristic.
    struct Definition {
        Parameter x[4];
        Parameter y[4];
        Parameter offsetFactor;
        Parameter timeConstant; // [s]
        Parameter lockIn;
        Parameter lockOut;
        Parameter powerLockOut; // [% of S_max]
        std::uint32_t activationDelayChid;
        std::int32_t activationDelayInitial; // [ms]
        bool lockEnable;
        bool powerLockOutEnable;
        float inactiveValue; // output while locked out
    };

    static constexpr std::uint32_t pointCount = 4;

    explicit AgfLinePowerReactive(const Definition& definition);

    // Computes the working points from the parameters. Returns 0.
    int applyParameters() override;

    // The characteristic at x with lock and hold; lockQuantity decides lock-in and lock-out,
    // powerPercent [% of S_max] the power lock-out.
    float evaluate(float x, float lockQuantity, float powerPercent);
    // The plain piecewise-linear value at the working points; notes whether x lies on an outer
    // segment, as evaluate does.
    float valueAt(float x);
    // The 1 ms update of the hold-delay counter.
    void tickDelay();

    float timeConstant() const { return timeConstant_.value; } // [s]
    bool isActive() const { return active_ != 0; }
    float inactiveValue() const { return inactiveValue_; }

    // Working point i (0..3) after shift and encoding.
    float workingX(std::uint32_t i) const { return workingX_[i]; }
    float workingY(std::uint32_t i) const { return workingY_[i]; }

protected:
    // Where an input falls on the curve; `unordered` is an input that compares with no point
    // (NaN).
    enum class Segment : std::uint8_t {
        lowerFlat,
        upperFlat,
        lowerSlope,
        middle,
        upperSlope,
        unordered
    };
    struct Location {
        float value;
        Segment segment;
    };

    // The curve at x without touching any state.
    Location locate(float x) const;

    float parameterY(std::uint32_t i) const { return yParameters_[i]->value; }
    void setWorkingY(std::uint32_t i, float value) { workingY_[i] = value; }
    void setInactiveValue(float value) { inactiveValue_ = value; }

    // Walks a limit of the characteristic's apparent power from `previous` in whole-percent
    // steps, outward towards `end` (+100 or -100) while the apparent power stays below `target`,
    // inward towards 0 while it stays above, and interpolates between the last two positions.
    // apparentAt(a) gives the apparent power (or its square, with a squared target) at active
    // power a [% of S_max]. Keeps `previous` when no position reaches the target.
    template <typename ApparentAt>
    static float searchLimit(float previous, float target, std::int32_t end, ApparentAt apparentAt);

private:
    void updateLock(float lockQuantity, float powerPercent);
    static float interpolate(std::int32_t inner, float innerValue, std::int32_t outer,
                             float outerValue, float target);

    DataType<float> x1_;
    DataType<float> y1_;
    DataType<float> x2_;
    DataType<float> y2_;
    DataType<float> x3_;
    DataType<float> y3_;
    DataType<float> x4_;
    DataType<float> y4_;
    DataType<float> offsetFactor_;
    float workingX_[pointCount] = {};
    float workingY_[pointCount] = {};
    DataType<float> timeConstant_; // [s]
    std::uint8_t active_ = 0;      // the curve is locked in
    const std::uint8_t lockEnable_;
    const std::uint8_t powerLockOutEnable_;
    DataType<float> lockIn_;
    DataType<float> lockOut_;
    DataType<float> powerLockOut_;  // [% of S_max]
    DataType<int> activationDelay_; // [ms]
    std::int32_t delayCounter_ = 0; // [ms]
    float inactiveValue_;
    float heldValue_ = 0.0f;
    std::uint8_t outer_ = 0; // the input lies on an outer segment

    // The Y parameters by point, for the shift and the encodings of derived curves.
    const DataType<float>* const yParameters_[pointCount] = {&y1_, &y2_, &y3_, &y4_};
};

template <typename ApparentAt>
float AgfLinePowerReactive::searchLimit(float previous, float target, std::int32_t end,
                                        ApparentAt apparentAt) {
    const std::int32_t outward = end > 0 ? 1 : -1;
    std::int32_t position = static_cast<std::int32_t>(previous); // toward zero
    float apparent = apparentAt(static_cast<float>(position));
    if (target > apparent) {
        while (position != end) {
            const std::int32_t next = position + outward;
            const float nextApparent = apparentAt(static_cast<float>(next));
            if (nextApparent >= target) {
                return interpolate(position, apparent, next, nextApparent, target);
            }
            position = next;
            apparent = nextApparent;
        }
        return previous;
    }
    while (position != 0) {
        const std::int32_t next = position - outward;
        const float nextApparent = apparentAt(static_cast<float>(next));
        if (nextApparent <= target) {
            return interpolate(next, nextApparent, position, apparent, target);
        }
        position = next;
        apparent = nextApparent;
    }
    return previous;
}
