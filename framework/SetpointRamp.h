#pragma once

#include <cstdint>

// Slew or lag limiter for set-points, advanced once per sample. In linear mode the output moves
// towards the target by rate x sample time per call; in lag mode it follows the target as a
// first-order lag with time constant rate and, after about six time constants, jumps onto it.
class SetpointRamp {
public:
    enum Mode : std::int32_t { modeLag = 0, modeLinear = 1 };

    // Largest accepted rate or time constant: keeps the lag countdown, six time constants in
    // milliseconds, well inside a 32-bit count.
    static constexpr float rateLimit = 16777.217f;

    // rate: units per second in linear mode, time constant [s] in lag mode; its sign is ignored.
    void configure(std::int32_t mode, float target, float rate);
    void force(float value) { output_ = value; }
    // Ignored unless samplePeriod > 0.
    void setSampleTime(float samplePeriod);
    void advance();

    bool isActive() const { return active_ != 0; }
    float output() const { return output_; }

private:
    void moveTowardsTarget();

    std::int32_t mode_ = modeLag;
    std::uint8_t active_ = 0;
    float rate_ = 0.0f;
    float target_ = 0.0f;
    float output_ = 0.0f;
    float step_ = 0.0f;             // sample time x rate
    float sampleTime_ = 0.001f;     // [s]
    std::int32_t restart_ = 1;      // the first configure always arms the lag countdown
    std::int32_t lagCountdown_ = 0; // calls left before the lag jumps onto the target
};

inline void SetpointRamp::advance() {
    if (output_ == target_) {
        active_ = 0;
        return;
    }
    active_ = 1;
    moveTowardsTarget();
}

inline void SetpointRamp::moveTowardsTarget() {
    if (mode_ == modeLag && rate_ != 0.0f && rate_ > sampleTime_) {
        const bool easing = lagCountdown_ >= 2;
        // Held at 0 once run down, so repeated forcing without a new target cannot wrap it.
        if (lagCountdown_ > 0) {
            --lagCountdown_;
        }
        if (easing) {
            output_ += (target_ - output_) * sampleTime_ / rate_;
            return;
        }
    } else if (mode_ == modeLinear) {
        if (output_ < target_) {
            output_ += step_;
            if (target_ > output_) {
                return;
            }
        } else {
            output_ -= step_;
            if (target_ < output_) {
                return;
            }
        }
    }
    output_ = target_;
    active_ = 0;
}
