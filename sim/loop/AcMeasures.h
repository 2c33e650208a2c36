#pragma once

#include <array>
#include <complex>
#include <cstddef>
#include <vector>

// One-cycle measures of the AC side that a control engineer reads off a scope: the RMS phase
// currents into the grid and the positive-sequence voltage at the PCC (the plant's power meter
// has the powers and the RMS voltages). Each is a moving window over the last period of the grid
// source (its length follows the source's frequency), updated once per base step. Until a whole
// period has been seen the window holds what there is.
class AcMeasures {
public:
    explicit AcMeasures(double interval, double minFrequency = 1.0); // [s], [Hz]

    // One base step: the PCC voltages and the currents from the PCC into the grid [V], [A], the
    // source's fundamental angle [rad] and frequency [Hz].
    void update(const std::array<double, 3>& voltages, const std::array<double, 3>& currents,
                double angle, double frequency);

    double currentRms(std::size_t phase) const; // [A]
    // RMS phase-to-neutral value of the voltages' positive-sequence fundamental [V].
    double positiveSequenceVoltage() const;

private:
    // Channels kept per sample: i^2 of each phase, then u e^(-j angle) of each phase.
    static constexpr std::size_t realChannels = 3;
    static constexpr std::size_t phasorChannels = 3;

    void resum();

    double interval_;
    std::size_t capacity_;
    std::size_t window_ = 1; // samples per period
    std::size_t filled_ = 0;
    std::size_t next_ = 0;
    std::size_t sinceResum_ = 0;
    std::vector<std::array<double, realChannels>> squares_;
    std::vector<std::array<std::complex<double>, phasorChannels>> phasors_;
    std::array<double, realChannels> squareSum_{};
    std::array<std::complex<double>, phasorChannels> phasorSum_{};
};
