#include "framework/SetpointRamp.h"

#include <cmath>

void SetpointRamp::configure(std::int32_t mode, float target, float rate) {
    // Written so that a rate that is not a number also ends at the limit.
    const float magnitude = std::fabs(rate);
    const float r = magnitude < rateLimit ? magnitude : rateLimit;
    if (target != target_ || restart_ != 0) {
        restart_ = 0;
        lagCountdown_ = static_cast<std::int32_t>(6.0f * r * 1000.0f);
    }
    target_ = target;
    rate_ = r;
    mode_ = mode;
    step_ = sampleTime_ * r;
}

void SetpointRamp::setSampleTime(float samplePeriod) {
    if (samplePeriod > 0.0f) {
        sampleTime_ = samplePeriod;
        step_ = samplePeriod * rate_;
    }
}
