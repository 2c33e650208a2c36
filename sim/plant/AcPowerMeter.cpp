#include "sim/plant/AcPowerMeter.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr double lowestFrequency = 5.0; // [Hz] longest cycle the ring holds
constexpr double inverseSqrt3 = 0.57735026918962576;
} // namespace

AcPowerMeter::AcPowerMeter(double interval)
    : interval_(interval),
      ring_(static_cast<std::size_t>(std::ceil(1.0 / (lowestFrequency * interval))) + 1) {}

void AcPowerMeter::reset() {
    next_ = 0;
    filled_ = 0;
    window_ = 1;
    sum_ = {};
    last_ = {};
}

void AcPowerMeter::sample(const std::array<double, 3>& u, const std::array<double, 3>& i,
                          double frequency, bool reverse) {
    Sample s{};
    s[p] = u[0] * i[0] + u[1] * i[1] + u[2] * i[2];
    const double lagging = reverse ? -inverseSqrt3 : inverseSqrt3;
    s[q] = ((u[1] - u[2]) * i[0] + (u[2] - u[0]) * i[1] + (u[0] - u[1]) * i[2]) * lagging;
    s[a2] = u[0] * u[0];
    s[b2] = u[1] * u[1];
    s[c2] = u[2] * u[2];
    last_ = s;

    const double cycle = std::fabs(frequency) > lowestFrequency ? 1.0 / std::fabs(frequency)
                                                                : 1.0 / lowestFrequency;
    const std::size_t window = std::clamp<std::size_t>(
        static_cast<std::size_t>(std::llround(cycle / interval_)), 1, ring_.size() - 1);
    const std::size_t size = ring_.size();
    if (filled_ >= window_) {
        // The sample that leaves the window.
        const Sample& leaving = ring_[(next_ + size - window_) % size];
        for (std::size_t c = 0; c < channels; ++c) {
            sum_[c] -= leaving[c];
        }
    }
    ring_[next_] = s;
    next_ = (next_ + 1) % size;
    filled_ = std::min(filled_ + 1, size);
    for (std::size_t c = 0; c < channels; ++c) {
        sum_[c] += s[c];
    }
    // A new window length, or a full turn of the ring: sum afresh (no drift of the running sum).
    if (window != window_ || next_ == 0) {
        window_ = window;
        resum();
    }
}

void AcPowerMeter::resum() {
    const std::size_t size = ring_.size();
    const std::size_t count = std::min(filled_, window_);
    sum_ = {};
    for (std::size_t k = 1; k <= count; ++k) {
        const Sample& s = ring_[(next_ + size - k) % size];
        for (std::size_t c = 0; c < channels; ++c) {
            sum_[c] += s[c];
        }
    }
}

double AcPowerMeter::mean(std::size_t channel) const {
    const std::size_t count = std::min(filled_, window_);
    return count > 0 ? sum_[channel] / static_cast<double>(count) : 0.0;
}

double AcPowerMeter::cosPhi() const {
    const double active = mean(p);
    const double apparent = std::hypot(active, mean(q));
    return apparent < 1.0 ? 1.0 : active / apparent;
}

double AcPowerMeter::rms(std::size_t phase) const {
    return std::sqrt(std::fmax(mean(a2 + phase), 0.0));
}
