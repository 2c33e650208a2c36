#include "sim/GridSource.h"

#include <cmath>
#include <numbers>

namespace {
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double degree = std::numbers::pi / 180.0;
} // namespace

GridSource::GridSource(double interval) : interval_(interval) {
    reset(GridParameters{});
}

void GridSource::reset(const GridParameters& parameters) {
    theta_ = 0.0;
    fStart_ = parameters.frequency;
    setParameters(parameters);
}

void GridSource::setParameters(const GridParameters& parameters) {
    parameters_ = parameters;
    // Phase b lags a by a third of a turn in positive sequence and leads it in reverse sequence.
    const double shift = parameters.reverse ? twoPi / 3.0 : -twoPi / 3.0;
    for (std::size_t x = 0; x < 3; ++x) {
        offset_[x] = shift * static_cast<double>(x) + parameters.phase[x] * degree;
        peak_[x] = std::numbers::sqrt2 * parameters.voltage * parameters.amplitude[x];
    }
    for (std::size_t h = 0; h < parameters.harmonicCount; ++h) {
        harmonicPhase_[h] = parameters.harmonics[h].phase * degree;
    }
}

double GridSource::angleAt(double s) const {
    const double fEnd = parameters_.frequency;
    return theta_ + twoPi * (fStart_ * s + (fEnd - fStart_) * s * s / (2.0 * interval_));
}

std::array<double, 3> GridSource::voltages(double s) const {
    const double theta = angleAt(s);
    std::array<double, 3> e{};
    for (std::size_t x = 0; x < 3; ++x) {
        // Harmonics turn with their phase's fundamental, so a 5th harmonic of a positive-sequence
        // grid comes out as negative sequence, as it does on a real grid.
        const double psi = theta + offset_[x];
        double wave = std::sin(psi);
        for (std::size_t h = 0; h < parameters_.harmonicCount; ++h) {
            const GridHarmonic& harmonic = parameters_.harmonics[h];
            wave += harmonic.amplitude *
                    std::sin(static_cast<double>(harmonic.order) * psi + harmonicPhase_[h]);
        }
        e[x] = peak_[x] * wave;
    }
    return e;
}

std::array<std::complex<double>, 3> GridSource::fundamentalPhasors() const {
    std::array<std::complex<double>, 3> phasors{};
    for (std::size_t x = 0; x < 3; ++x) {
        phasors[x] = std::polar(peak_[x], theta_ + offset_[x]);
    }
    return phasors;
}

void GridSource::advance() {
    theta_ = std::fmod(angleAt(interval_), twoPi);
    if (theta_ < 0.0) {
        theta_ += twoPi;
    }
    fStart_ = parameters_.frequency;
}
