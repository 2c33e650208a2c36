#pragma once

#include <array>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <vector>

// The harmonic content of the grid currents and PCC voltages as IEC 61000-4-7 measures it: a DFT
// over a window of ten fundamental cycles (twelve in a 60 Hz system), 5 Hz apart, and for each
// order the harmonic subgroup (its line and the two beside it, so that a slightly drifting
// frequency stays in its order). The windows of the last second are aggregated as the RMS of
// their values, as the standard's longer intervals are. The last second's samples are kept in a
// ring, and the DFT's tables and scratch are sized with it at construction: recording and
// evaluating allocate nothing.
class HarmonicAnalysis {
public:
    static constexpr std::size_t highestOrder = 40;
    // [A] or [V] RMS of each harmonic subgroup by order; index 0 (DC) is left 0.
    using Spectrum = std::array<double, highestOrder + 1>;

    struct Result {
        std::array<Spectrum, 3> current; // grid currents a, b, c [A]
        std::array<Spectrum, 3> voltage; // PCC phase voltages a, b, c [V]
        std::size_t windows = 0;         // windows aggregated
    };

    HarmonicAnalysis(double interval, double window = 1.0); // [s], [s]

    void record(const std::array<double, 3>& voltages, const std::array<double, 3>& currents);

    // Over the complete measurement windows that the kept samples hold at this fundamental
    // frequency; nothing without one whole window, or with a non-finite sample in it.
    std::optional<Result> evaluate(double frequency); // [Hz]

private:
    double interval_;
    std::vector<std::array<double, 6>> ring_; // u_a, u_b, u_c, i_a, i_b, i_c
    // One window's samples and the DFT's cosines and sines, the first `length` entries in use.
    std::vector<double> samples_;
    std::vector<double> cosines_;
    std::vector<double> sines_;
    std::size_t next_ = 0;
    std::size_t filled_ = 0;
};

// Total harmonic distortion of the subgroups 2 to 40 against the fundamental's [%]; NaN without
// a fundamental.
double totalHarmonicDistortion(const HarmonicAnalysis::Spectrum& spectrum);

// The grid's short-circuit current at the PCC against the rated current, I_sc / I_L, from the
// grid's phase voltage [V], resistance [Ohm], inductance [H] and frequency [Hz]; infinite for a
// grid without impedance.
double shortCircuitRatio(double voltage, double resistance, double inductance, double frequency,
                         double ratedCurrent);

// IEEE 519's limit of one harmonic current [% of the rated current] for a short-circuit ratio:
// the odd orders' limits by band of order, the even orders' a quarter of them.
double ieee519CurrentLimit(std::size_t order, double shortCircuitRatio);
// IEEE 519's limit of the total demand distortion [%] for a short-circuit ratio.
double ieee519DemandDistortionLimit(double shortCircuitRatio);

// harmonics.csv: per order 1 to 40 the grid currents [A] and PCC voltages [V] of each phase, the
// largest current against the rated current [%] and IEEE 519's limit for it [%]; false when the
// file cannot be written.
bool writeHarmonicsTable(const std::filesystem::path& file, const HarmonicAnalysis::Result& result,
                         double ratedCurrent, double shortCircuitRatio);

// Total demand distortion as IEEE 519 defines it: the harmonic current of orders 2 to 40 against
// the rated current [%].
double totalDemandDistortion(const HarmonicAnalysis::Spectrum& current, double ratedCurrent);
