#pragma once

#include <array>
#include <complex>
#include <cstddef>

// One harmonic of the grid voltage, relative to the phase's fundamental.
struct GridHarmonic {
    int order = 0;
    double amplitude = 0.0; // fraction of the fundamental amplitude
    double phase = 0.0;     // [deg] offset of the harmonic against its phase's fundamental
};

inline constexpr std::size_t maxGridHarmonics = 16;

struct GridParameters {
    double voltage = 230.0;                         // [V] RMS, phase to neutral
    double frequency = 50.0;                        // [Hz]
    bool reverse = false;                           // phase sequence a-c-b instead of a-b-c
    std::array<double, 3> amplitude{1.0, 1.0, 1.0}; // per-phase factors on the voltage
    std::array<double, 3> phase{0.0, 0.0, 0.0};     // [deg] per-phase offsets
    std::array<GridHarmonic, maxGridHarmonics> harmonics{};
    std::size_t harmonicCount = 0;
    double r = 0.0; // [Ohm] grid resistance per phase
    double l = 0.0; // [H] grid inductance per phase
};

// The grid's source voltages (the EMF behind the grid impedance). The fundamental angle is
// integrated, never computed as 2*pi*f*t, so that it stays continuous when the frequency steps or
// ramps. Time advances in base intervals; over one interval the frequency moves linearly from its
// value at the interval's start to the value set for its end, which makes the angle exact for
// frequency ramps. The other parameters take their new values right after the interval's start.
//
// Phase a is sqrt(2)*U*sin(theta + phase_a); in positive sequence phase b lags a by 120 deg.
class GridSource {
public:
    explicit GridSource(double interval); // [s] the base interval

    // Parameters from the start (angle 0).
    void reset(const GridParameters& parameters);
    // Parameters for the interval now beginning; the frequency is reached at its end.
    void setParameters(const GridParameters& parameters);

    // Source voltages at `s` seconds into the current interval (0 <= s <= interval) [V].
    std::array<double, 3> voltages(double s) const;
    // Fundamental of each phase at the current instant as a phasor E with e(t) = Im(E e^(jwt)).
    std::array<std::complex<double>, 3> fundamentalPhasors() const;
    // Ends the interval: the angle moves to the interval's end.
    void advance();

    double angle() const { return theta_; }      // [rad] fundamental angle, in [0, 2*pi)
    double frequency() const { return fStart_; } // [Hz] at the current instant
    const GridParameters& parameters() const { return parameters_; }

private:
    double angleAt(double s) const;

    double interval_;
    GridParameters parameters_;
    std::array<double, 3> offset_{}; // [rad] sequence shift plus the phase's offset
    std::array<double, 3> peak_{};   // [V] fundamental amplitude per phase
    std::array<double, maxGridHarmonics> harmonicPhase_{}; // [rad]
    double theta_ = 0.0;                                   // [rad] at the interval's start
    double fStart_ = 0.0;                                  // [Hz] at the interval's start
};
