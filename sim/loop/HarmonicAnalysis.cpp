#include "sim/loop/HarmonicAnalysis.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <numbers>
#include <span>

namespace {
constexpr std::size_t channels = 6;

// Cycles in one measurement window: ten at 50 Hz, twelve at 60 Hz (about 200 ms either way).
std::size_t cyclesPerWindow(double frequency) {
    return frequency > 55.0 ? 12 : 10;
}

// One DFT line's complex amplitude, as peak values: (2/N) sum x[n] e^(-j 2 pi k n / N), with the
// window's cosines and sines tabulated once.
double linePeak(std::span<const double> samples, std::size_t line,
                std::span<const double> cosines, std::span<const double> sines) {
    const std::size_t n = samples.size();
    double re = 0.0;
    double im = 0.0;
    std::size_t index = 0;
    for (std::size_t k = 0; k < n; ++k) {
        re += samples[k] * cosines[index];
        im -= samples[k] * sines[index];
        index += line;
        if (index >= n) {
            index -= n;
        }
    }
    const double scale = 2.0 / static_cast<double>(n);
    return scale * std::hypot(re, im);
}

// RMS of each order's subgroup: the order's line and its two neighbours, combined as a sum of
// squares.
HarmonicAnalysis::Spectrum subgroups(std::span<const double> samples, std::size_t cycles,
                                     std::span<const double> cosines,
                                     std::span<const double> sines) {
    HarmonicAnalysis::Spectrum spectrum{};
    const std::size_t lines = samples.size() / 2;
    for (std::size_t order = 1; order <= HarmonicAnalysis::highestOrder; ++order) {
        double squares = 0.0;
        for (std::size_t line = order * cycles - 1; line <= order * cycles + 1; ++line) {
            if (line < lines) {
                const double peak = linePeak(samples, line, cosines, sines);
                squares += 0.5 * peak * peak;
            }
        }
        spectrum[order] = std::sqrt(squares);
    }
    return spectrum;
}
} // namespace

HarmonicAnalysis::HarmonicAnalysis(double interval, double window)
    : interval_(interval),
      ring_(static_cast<std::size_t>(std::max(1.0, std::round(window / interval)))),
      samples_(ring_.size()), cosines_(ring_.size()), sines_(ring_.size()) {}

void HarmonicAnalysis::record(const std::array<double, 3>& voltages,
                              const std::array<double, 3>& currents) {
    ring_[next_] = {voltages[0], voltages[1], voltages[2], currents[0], currents[1], currents[2]};
    next_ = (next_ + 1) % ring_.size();
    filled_ = std::min(filled_ + 1, ring_.size());
}

std::optional<HarmonicAnalysis::Result> HarmonicAnalysis::evaluate(double frequency) {
    if (!(frequency > 0.0) || !std::isfinite(frequency)) {
        return std::nullopt;
    }
    const std::size_t cycles = cyclesPerWindow(frequency);
    const auto length =
        static_cast<std::size_t>(std::round(static_cast<double>(cycles) / (frequency * interval_)));
    if (length < 2 || length > filled_) {
        return std::nullopt;
    }
    const std::span<double> samples(samples_.data(), length);
    const std::span<double> cosines(cosines_.data(), length);
    const std::span<double> sines(sines_.data(), length);
    for (std::size_t k = 0; k < length; ++k) {
        const double angle = 2.0 * std::numbers::pi * static_cast<double>(k) /
                             static_cast<double>(length);
        cosines[k] = std::cos(angle);
        sines[k] = std::sin(angle);
    }
    Result result;
    result.windows = filled_ / length;
    std::array<std::array<Spectrum, 3>*, 2> targets{&result.voltage, &result.current};
    // The newest windows, back to back, ending with the last sample.
    const std::size_t oldest = (next_ + ring_.size() - result.windows * length) % ring_.size();
    for (std::size_t c = 0; c < channels; ++c) {
        Spectrum& sum = (*targets[c / 3])[c % 3];
        sum.fill(0.0);
        for (std::size_t w = 0; w < result.windows; ++w) {
            for (std::size_t k = 0; k < length; ++k) {
                samples[k] = ring_[(oldest + w * length + k) % ring_.size()][c];
                if (!std::isfinite(samples[k])) {
                    return std::nullopt;
                }
            }
            const Spectrum window = subgroups(samples, cycles, cosines, sines);
            for (std::size_t order = 1; order <= highestOrder; ++order) {
                sum[order] += window[order] * window[order];
            }
        }
        for (std::size_t order = 1; order <= highestOrder; ++order) {
            sum[order] = std::sqrt(sum[order] / static_cast<double>(result.windows));
        }
    }
    return result;
}

namespace {
double harmonicRms(const HarmonicAnalysis::Spectrum& spectrum) {
    double squares = 0.0;
    for (std::size_t order = 2; order <= HarmonicAnalysis::highestOrder; ++order) {
        squares += spectrum[order] * spectrum[order];
    }
    return std::sqrt(squares);
}
} // namespace

double totalHarmonicDistortion(const HarmonicAnalysis::Spectrum& spectrum) {
    if (!(spectrum[1] > 0.0)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return 100.0 * harmonicRms(spectrum) / spectrum[1];
}

double totalDemandDistortion(const HarmonicAnalysis::Spectrum& current, double ratedCurrent) {
    if (!(ratedCurrent > 0.0)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return 100.0 * harmonicRms(current) / ratedCurrent;
}

double shortCircuitRatio(double voltage, double resistance, double inductance, double frequency,
                         double ratedCurrent) {
    const double impedance =
        std::hypot(resistance, 2.0 * std::numbers::pi * frequency * inductance);
    if (!(ratedCurrent > 0.0)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    return impedance > 0.0 ? voltage / impedance / ratedCurrent
                           : std::numeric_limits<double>::infinity();
}

namespace {
// IEEE 519-2014, Table 2 (120 V to 69 kV): rows by short-circuit ratio, columns by band of odd
// order (3-10, 11-16, 17-22, 23-34, 35-50), then the TDD limit.
struct Ieee519Row {
    double ratioBelow;
    std::array<double, 5> odd;
    double demandDistortion;
};
constexpr std::array<Ieee519Row, 5> ieee519Rows{{
    {20.0, {4.0, 2.0, 1.5, 0.6, 0.3}, 5.0},
    {50.0, {7.0, 3.5, 2.5, 1.0, 0.5}, 8.0},
    {100.0, {10.0, 4.5, 4.0, 1.5, 0.7}, 12.0},
    {1000.0, {12.0, 5.5, 5.0, 2.0, 1.0}, 15.0},
    {std::numeric_limits<double>::infinity(), {15.0, 7.0, 6.0, 2.5, 1.4}, 20.0},
}};

const Ieee519Row& ieee519Row(double ratio) {
    for (const Ieee519Row& row : ieee519Rows) {
        if (ratio < row.ratioBelow) {
            return row;
        }
    }
    return ieee519Rows.back();
}
} // namespace

double ieee519CurrentLimit(std::size_t order, double ratio) {
    if (order < 2 || std::isnan(ratio)) {
        return std::numeric_limits<double>::quiet_NaN();
    }
    const std::size_t band = order < 11 ? 0 : order < 17 ? 1 : order < 23 ? 2 : order < 35 ? 3 : 4;
    const double odd = ieee519Row(ratio).odd[band];
    return order % 2 == 0 ? 0.25 * odd : odd;
}

double ieee519DemandDistortionLimit(double ratio) {
    return std::isnan(ratio) ? ratio : ieee519Row(ratio).demandDistortion;
}

bool writeHarmonicsTable(const std::filesystem::path& file, const HarmonicAnalysis::Result& result,
                         double ratedCurrent, double ratio) {
    std::FILE* out = std::fopen(file.c_str(), "w");
    if (out == nullptr) {
        return false;
    }
    std::fprintf(out, "order,i_a[A],i_b[A],i_c[A],u_a[V],u_b[V],u_c[V],i_max[%%],ieee519_limit[%%]\n");
    for (std::size_t order = 1; order <= HarmonicAnalysis::highestOrder; ++order) {
        double largest = 0.0;
        std::fprintf(out, "%zu", order);
        for (const HarmonicAnalysis::Spectrum& phase : result.current) {
            std::fprintf(out, ",%.9g", phase[order]);
            largest = std::max(largest, phase[order]);
        }
        for (const HarmonicAnalysis::Spectrum& phase : result.voltage) {
            std::fprintf(out, ",%.9g", phase[order]);
        }
        std::fprintf(out, ",%.9g,%.9g\n", 100.0 * largest / ratedCurrent,
                     ieee519CurrentLimit(order, ratio));
    }
    const bool written = std::ferror(out) == 0;
    return std::fclose(out) == 0 && written;
}
