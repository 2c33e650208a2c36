#pragma once

#include <array>
#include <cstddef>
#include <vector>

// Active and reactive power and the phase voltages' RMS at the point of common coupling, at each
// base step and as the mean over the last cycle of the grid source's frequency. Generator
// convention: current into the grid, positive P fed in, positive Q over-excited (the current lags
// the voltage). The instantaneous reactive power is
//   q = ((u_b - u_c) i_a + (u_c - u_a) i_b + (u_a - u_b) i_c) / sqrt(3)
// in positive sequence, where (u_b - u_c) / sqrt(3) is phase a's voltage a quarter cycle earlier;
// in reverse sequence that line voltage leads instead, and q changes its sign. Either way its cycle
// mean is 3 U I sin(phi) for balanced phases. The ring of samples is sized once for
// cycles down to 5 Hz, so sampling allocates nothing.
class AcPowerMeter {
public:
    explicit AcPowerMeter(double interval); // [s] the base step

    void reset();
    // One sample: PCC voltages [V], currents from the PCC into the grid [A], frequency [Hz], and
    // whether the grid's phase sequence is a-c-b.
    void sample(const std::array<double, 3>& voltages, const std::array<double, 3>& currents,
                double frequency, bool reverse);

    double activePower() const { return last_[p]; }   // [W]
    double reactivePower() const { return last_[q]; } // [var]
    double activePowerMean() const { return mean(p); }
    double reactivePowerMean() const { return mean(q); }
    // P / S of the cycle means; 1 while less than 1 VA flows.
    double cosPhi() const;
    double rms(std::size_t phase) const; // [V] over the last cycle

private:
    enum Channel : std::size_t { p, q, a2, b2, c2, channels };
    using Sample = std::array<double, channels>;

    double mean(std::size_t channel) const;
    void resum();

    double interval_;
    std::vector<Sample> ring_;
    std::size_t next_ = 0;   // where the next sample goes
    std::size_t filled_ = 0; // samples held
    std::size_t window_ = 1; // samples per cycle
    Sample sum_{};           // over the last `window_` samples (or all held)
    Sample last_{};
};
