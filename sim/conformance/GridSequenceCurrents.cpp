#include "sim/conformance/GridSequenceCurrents.h"

#include <array>
#include <cmath>
#include <complex>
#include <numbers>

namespace {

using Phasor = std::complex<double>;

// The fundamental of samples [begin, end) as a phasor x(t) = Re(X e^{j omega t}), by least
// squares on cos, sin and an offset (the window need not hold a whole number of samples a cycle).
Phasor fundamental(const std::vector<double>& time, const std::vector<double>& x, std::size_t begin,
                   std::size_t end, double omega) {
    std::array<std::array<double, 4>, 3> m{}; // normal equations, augmented
    for (std::size_t k = begin; k < end; ++k) {
        const std::array<double, 3> basis{std::cos(omega * time[k]), std::sin(omega * time[k]),
                                          1.0};
        for (std::size_t r = 0; r < 3; ++r) {
            for (std::size_t c = 0; c < 3; ++c) {
                m[r][c] += basis[r] * basis[c];
            }
            m[r][3] += basis[r] * x[k];
        }
    }
    for (std::size_t p = 0; p < 3; ++p) {
        if (std::fabs(m[p][p]) < 1e-12) {
            return {};
        }
        for (std::size_t r = 0; r < 3; ++r) {
            if (r == p) {
                continue;
            }
            const double f = m[r][p] / m[p][p];
            for (std::size_t c = p; c < 4; ++c) {
                m[r][c] -= f * m[p][c];
            }
        }
    }
    const double a = m[0][3] / m[0][0];
    const double b = m[1][3] / m[1][1];
    return {a, -b};
}

Phasor positiveSequence(const std::array<Phasor, 3>& phase) {
    const Phasor a = std::polar(1.0, 2.0 * std::numbers::pi / 3.0);
    return (phase[0] + a * phase[1] + a * a * phase[2]) / 3.0;
}

} // namespace

std::vector<std::string> GridSequenceCurrents::requiredSignals() {
    return {"u_a", "u_b", "u_c", "i_grid_a", "i_grid_b", "i_grid_c"};
}

std::optional<std::string> GridSequenceCurrents::addTo(TraceTable& trace, double frequency) {
    const std::vector<std::string> names = requiredSignals();
    std::array<const std::vector<double>*, 6> columns{};
    for (std::size_t i = 0; i < names.size(); ++i) {
        columns[i] = trace.column(names[i]);
        if (columns[i] == nullptr) {
            return "the trace has no " + names[i];
        }
    }
    const std::vector<double>& time = trace.time();
    if (!(frequency > 0.0) || time.size() < 2) {
        return std::string("no grid frequency or too short a trace");
    }
    const double cycle = 1.0 / frequency;
    const double step = (time.back() - time.front()) / static_cast<double>(time.size() - 1);
    if (!(step > 0.0) || cycle / step < 8.0) {
        return std::string("the trace has fewer than 8 samples a grid cycle");
    }
    const double omega = 2.0 * std::numbers::pi * frequency;
    std::vector<double> active(time.size(), 0.0);
    std::vector<double> reactive(time.size(), 0.0);
    std::size_t begin = 0;
    for (std::size_t k = 0; k < time.size(); ++k) {
        while (time[begin] <= time[k] - cycle + 0.5 * step) {
            ++begin;
        }
        const std::size_t end = k + 1;
        if (time[k] - time.front() < cycle - 0.5 * step) {
            continue; // not a whole cycle yet
        }
        std::array<Phasor, 3> u;
        std::array<Phasor, 3> i;
        for (std::size_t p = 0; p < 3; ++p) {
            u[p] = fundamental(time, *columns[p], begin, end, omega);
            i[p] = fundamental(time, *columns[3 + p], begin, end, omega);
        }
        const Phasor uPositive = positiveSequence(u);
        if (std::abs(uPositive) <= 0.0) {
            continue;
        }
        const Phasor inVoltageFrame =
            positiveSequence(i) * std::conj(uPositive) / std::abs(uPositive);
        active[k] = inVoltageFrame.real();
        reactive[k] = -inVoltageFrame.imag();
    }
    trace.add(activeSignal, std::move(active));
    trace.add(reactiveSignal, std::move(reactive));
    return std::nullopt;
}
