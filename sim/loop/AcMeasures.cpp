#include "sim/loop/AcMeasures.h"

#include <algorithm>
#include <cmath>
#include <numbers>

AcMeasures::AcMeasures(double interval, double minFrequency)
    : interval_(interval),
      capacity_(static_cast<std::size_t>(std::ceil(1.0 / (minFrequency * interval))) + 1),
      squares_(capacity_), phasors_(capacity_) {}

void AcMeasures::update(const std::array<double, 3>& voltages,
                        const std::array<double, 3>& currents, double angle, double frequency) {
    const double period = frequency > 0.0 ? 1.0 / (frequency * interval_) : 0.0;
    const std::size_t window =
        std::clamp<std::size_t>(static_cast<std::size_t>(std::llround(period)), 2, capacity_ - 1);
    const std::complex<double> rotation = std::polar(1.0, -angle);
    std::array<double, realChannels>& square = squares_[next_];
    std::array<std::complex<double>, phasorChannels>& phasor = phasors_[next_];
    for (std::size_t x = 0; x < 3; ++x) {
        square[x] = currents[x] * currents[x];
        phasor[x] = voltages[x] * rotation;
    }
    next_ = (next_ + 1) % capacity_;
    filled_ = std::min(filled_ + 1, capacity_);
    // Sums kept by adding the newest sample and dropping the one a window back; recomputed
    // whenever the window changes and once a window, so that rounding cannot pile up.
    if (window != window_ || ++sinceResum_ >= window_) {
        window_ = window;
        resum();
        return;
    }
    if (filled_ > window_) {
        const std::size_t oldest = (next_ + capacity_ - window_ - 1) % capacity_;
        for (std::size_t c = 0; c < realChannels; ++c) {
            squareSum_[c] += square[c] - squares_[oldest][c];
        }
        for (std::size_t c = 0; c < phasorChannels; ++c) {
            phasorSum_[c] += phasor[c] - phasors_[oldest][c];
        }
    } else {
        for (std::size_t c = 0; c < realChannels; ++c) {
            squareSum_[c] += square[c];
        }
        for (std::size_t c = 0; c < phasorChannels; ++c) {
            phasorSum_[c] += phasor[c];
        }
    }
}

void AcMeasures::resum() {
    sinceResum_ = 0;
    squareSum_ = {};
    phasorSum_ = {};
    const std::size_t count = std::min(filled_, window_);
    for (std::size_t k = 1; k <= count; ++k) {
        const std::size_t at = (next_ + capacity_ - k) % capacity_;
        for (std::size_t c = 0; c < realChannels; ++c) {
            squareSum_[c] += squares_[at][c];
        }
        for (std::size_t c = 0; c < phasorChannels; ++c) {
            phasorSum_[c] += phasors_[at][c];
        }
    }
}

namespace {
double samplesIn(std::size_t filled, std::size_t window) {
    return static_cast<double>(std::max<std::size_t>(1, std::min(filled, window)));
}
} // namespace

double AcMeasures::currentRms(std::size_t phase) const {
    return std::sqrt(std::max(0.0, squareSum_[phase]) / samplesIn(filled_, window_));
}

double AcMeasures::positiveSequenceVoltage() const {
    // Fundamental phasors over one period (peak values), then the symmetrical component
    // (Ua + a Ub + a^2 Uc) / 3 with a = e^(j 120 deg).
    const double scale = 2.0 / samplesIn(filled_, window_);
    const std::complex<double> a = std::polar(1.0, 2.0 * std::numbers::pi / 3.0);
    const std::complex<double> positive =
        (phasorSum_[0] + a * phasorSum_[1] + a * a * phasorSum_[2]) * (scale / 3.0);
    return std::abs(positive) / std::numbers::sqrt2;
}
