#include "sim/plant/LcNode.h"

#include <algorithm>

void LcNode::setParameters(double r, double l, double c, double h,
                           std::span<const double> remaining) {
    branch_.setParameters(r, l, h);
    capacitorFactor_ = 2.0 * c / h;
    denominator_ = capacitorFactor_ + branch_.conductance();
    subSteps_ = static_cast<int>(remaining.size());

    // Every start state, one at a time, with no input.
    const std::array<double, maxSubSteps> none{};
    const std::span<const double> noBridge(none.data(), remaining.size());
    for (std::size_t j = 0; j < 4; ++j) {
        Vector unit{};
        unit[j] = 1.0;
        const Vector end = asVector(run({unit[0], unit[1], unit[2], unit[3]}, noBridge));
        for (std::size_t i = 0; i < 4; ++i) {
            fromState_[i][j] = end[i];
        }
    }
    // The bridge current is i0 remaining + r (1 - remaining).
    std::array<double, maxSubSteps> reached{};
    std::transform(remaining.begin(), remaining.end(), reached.begin(),
                   [](double left) { return 1.0 - left; });
    fromStart_ = asVector(run({}, remaining));
    fromReference_ = asVector(run({}, std::span<const double>(reached.data(), remaining.size())));
    sinusoids_ = 0;
}

LcNode::State<double> LcNode::run(State<double> s, std::span<const double> weights) const {
    for (const double weight : weights) {
        s = subStep(s, weight, 0.0);
    }
    return s;
}

void LcNode::setSinusoids(std::span<const double> stepAngles) {
    sinusoids_ = stepAngles.size();
    for (std::size_t c = 0; c < sinusoids_; ++c) {
        // The response to the complex source e^(j n angle): its imaginary part is the response to
        // the sine, its real part that to the cosine, so a phasor U gives Im(U gain).
        State<std::complex<double>> s;
        for (int n = 1; n <= subSteps_; ++n) {
            const std::complex<double> source = std::polar(1.0, n * stepAngles[c]);
            s = subStep(s, std::complex<double>{}, source);
        }
        gains_[c] = s;
    }
}

LcNode::State<double> LcNode::interval(const State<double>& start, double i0, double reference,
                                       std::span<const std::complex<double>> phasors) const {
    const Vector s = asVector(start);
    Vector end{};
    for (std::size_t i = 0; i < 4; ++i) {
        end[i] = fromState_[i][0] * s[0] + fromState_[i][1] * s[1] + fromState_[i][2] * s[2] +
                 fromState_[i][3] * s[3] + fromStart_[i] * i0 + fromReference_[i] * reference;
    }
    // Im(U gain) = Re U Im gain + Im U Re gain.
    for (std::size_t c = 0; c < sinusoids_; ++c) {
        const std::complex<double> u = phasors[c];
        const State<std::complex<double>>& gain = gains_[c];
        end[0] += u.real() * gain.v.imag() + u.imag() * gain.v.real();
        end[1] += u.real() * gain.ic.imag() + u.imag() * gain.ic.real();
        end[2] += u.real() * gain.ig.imag() + u.imag() * gain.ig.real();
        end[3] += u.real() * gain.ug.imag() + u.imag() * gain.ug.real();
    }
    return {end[0], end[1], end[2], end[3]};
}
