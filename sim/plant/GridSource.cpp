#include "sim/plant/GridSource.h"

#include <cmath>
#include <limits>
#include <numbers>

namespace {
constexpr double twoPi = 2.0 * std::numbers::pi;
constexpr double degree = std::numbers::pi / 180.0;

// The plain complex product: the operands are unit phasors and amplitudes, never infinite, so
// the library's recovery of infinities is not needed.
std::complex<double> times(std::complex<double> a, std::complex<double> b) {
    return {a.real() * b.real() - a.imag() * b.imag(), a.real() * b.imag() + a.imag() * b.real()};
}

// u^k of a unit phasor by repeated squaring: a harmonic's phasor from the fundamental's without a
// sine, to within a few roundings per doubling of k.
std::complex<double> power(std::complex<double> u, int k) {
    if (k < 0) {
        return std::conj(power(u, -k));
    }
    std::complex<double> result{1.0, 0.0};
    for (unsigned bits = static_cast<unsigned>(k); bits != 0; bits >>= 1U) {
        if ((bits & 1U) != 0) {
            result = times(result, u);
        }
        u = times(u, u);
    }
    return result;
}
} // namespace

GridSource::GridSource(double interval) : interval_(interval) {
    reset(GridParameters{});
}

void GridSource::reset(const GridParameters& parameters) {
    theta_ = 0.0;
    fStart_ = parameters.frequency;
    unit_ = {1.0, 0.0};
    turnFrequency_ = std::numeric_limits<double>::quiet_NaN();
    turnsSinceAnchor_ = 0;
    apply(parameters, true);
}

namespace {
// Whether the angles differ: sequence, phase offsets, harmonic orders or phases.
bool anglesDiffer(const GridParameters& a, const GridParameters& b) {
    if (a.reverse != b.reverse || a.phase != b.phase || a.harmonicCount != b.harmonicCount) {
        return true;
    }
    for (std::size_t h = 0; h < a.harmonicCount; ++h) {
        if (a.harmonics[h].order != b.harmonics[h].order ||
            a.harmonics[h].phase != b.harmonics[h].phase) {
            return true;
        }
    }
    return false;
}
} // namespace

void GridSource::setParameters(const GridParameters& parameters) {
    // A ramp sets the parameters every interval; the offsets' sines only when they move.
    apply(parameters, anglesDiffer(parameters, parameters_));
}

void GridSource::apply(const GridParameters& parameters, bool anglesMoved) {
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
    if (anglesMoved) {
        computeOffsetPhasors();
    }
    for (std::size_t x = 0; x < 3; ++x) {
        phasePhasor_[x] = peak_[x] * offsetUnit_[x];
        for (std::size_t h = 0; h < parameters.harmonicCount; ++h) {
            harmonicPhasor_[h][x] =
                peak_[x] * parameters.harmonics[h].amplitude * harmonicOffsetUnit_[h][x];
        }
    }
}

// GCC 12 drops the call to this function from apply() when its callers bind to it locally (a
// store of the loop below taken for a null-pointer access, see -fno-delete-null-pointer-checks in
// the top-level CMakeLists.txt): the phasors then stay 0.
void GridSource::computeOffsetPhasors() {
    for (std::size_t x = 0; x < 3; ++x) {
        offsetUnit_[x] = std::polar(1.0, offset_[x]);
        for (std::size_t h = 0; h < parameters_.harmonicCount; ++h) {
            const double order = static_cast<double>(parameters_.harmonics[h].order);
            harmonicOffsetUnit_[h][x] = std::polar(1.0, order * offset_[x] + harmonicPhase_[h]);
        }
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

void GridSource::sinusoidPhasors(SinusoidPhasors& phasors) const {
    for (std::size_t x = 0; x < 3; ++x) {
        phasors[x][0] = times(unit_, phasePhasor_[x]);
    }
    for (std::size_t h = 0; h < parameters_.harmonicCount; ++h) {
        const std::complex<double> harmonicUnit = power(unit_, parameters_.harmonics[h].order);
        for (std::size_t x = 0; x < 3; ++x) {
            phasors[x][h + 1] = times(harmonicUnit, harmonicPhasor_[h][x]);
        }
    }
}

void GridSource::advance() {
    const bool steady = frequencySteady();
    theta_ = std::fmod(angleAt(interval_), twoPi);
    if (theta_ < 0.0) {
        theta_ += twoPi;
    }
    fStart_ = parameters_.frequency;
    if (steady && turnFrequency_ != fStart_) {
        turn_ = std::polar(1.0, twoPi * fStart_ * interval_);
        turnFrequency_ = fStart_;
    }
    if (steady && ++turnsSinceAnchor_ < turnsPerAnchor) {
        unit_ = times(unit_, turn_);
    } else {
        unit_ = std::polar(1.0, theta_);
        turnsSinceAnchor_ = 0;
    }
}

bool GridSource::Sweep::rotationsCurrent(const GridSource& source, int subSteps) const {
    const GridParameters& p = source.parameters_;
    if (subSteps != subSteps_ || source.fStart_ != fStart_ || p.frequency != fEnd_ ||
        p.harmonicCount != harmonicCount_) {
        return false;
    }
    for (std::size_t h = 0; h < harmonicCount_; ++h) {
        if (p.harmonics[h].order != orders_[h]) {
            return false;
        }
    }
    return true;
}

void GridSource::Sweep::computeRotations(const GridSource& source, int subSteps) {
    const GridParameters& p = source.parameters_;
    subSteps_ = subSteps;
    fStart_ = source.fStart_;
    fEnd_ = p.frequency;
    harmonicCount_ = p.harmonicCount;
    // Over sub-step n (1..N) of h = T/N the angle grows by
    // 2 pi h (f0 + (f1 - f0) (2n - 1) / (2N)): the first growth, then the same increase each time.
    const double n = static_cast<double>(subSteps);
    const double h = source.interval_ / n;
    const double first = twoPi * h * (fStart_ + (fEnd_ - fStart_) / (2.0 * n)); // [rad]
    const double increase = twoPi * h * (fEnd_ - fStart_) / n;                  // [rad]
    firstStepFundamental_ = std::polar(1.0, first);
    fundamental_.chirp = std::polar(1.0, increase);
    for (std::size_t k = 0; k < harmonicCount_; ++k) {
        orders_[k] = p.harmonics[k].order;
        const double order = static_cast<double>(orders_[k]);
        firstStep_[k] = std::polar(1.0, order * first);
        harmonics_[k].chirp = std::polar(1.0, order * increase);
    }
}

void GridSource::Sweep::begin(const GridSource& source, int subSteps) {
    if (!rotationsCurrent(source, subSteps)) {
        computeRotations(source, subSteps);
    }
    source_ = &source;
    fundamental_.unit = source.unit_;
    fundamental_.step = firstStepFundamental_;
    for (std::size_t k = 0; k < harmonicCount_; ++k) {
        harmonics_[k].unit = power(source.unit_, orders_[k]);
        harmonics_[k].step = firstStep_[k];
    }
}

std::array<double, 3> GridSource::Sweep::next() {
    const bool ramp = fStart_ != fEnd_;
    auto turn = [ramp](Turning& t) {
        t.unit = times(t.unit, t.step);
        if (ramp) {
            t.step = times(t.step, t.chirp);
        }
    };
    // Im(a b) without the real part's products.
    auto imagOfProduct = [](std::complex<double> a, std::complex<double> b) {
        return a.real() * b.imag() + a.imag() * b.real();
    };
    turn(fundamental_);
    std::array<double, 3> e{};
    for (std::size_t x = 0; x < 3; ++x) {
        e[x] = imagOfProduct(fundamental_.unit, source_->phasePhasor_[x]);
    }
    for (std::size_t k = 0; k < harmonicCount_; ++k) {
        turn(harmonics_[k]);
        for (std::size_t x = 0; x < 3; ++x) {
            e[x] += imagOfProduct(harmonics_[k].unit, source_->harmonicPhasor_[k][x]);
        }
    }
    return e;
}
