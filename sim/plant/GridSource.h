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
//
// Besides the angle the source keeps its unit phasor e^(j theta), turned by one fixed rotation per
// interval at a steady frequency, so that the plant needs no fresh sines. Rounding makes a turned
// phasor drift from the angle by about 1e-16 rad per turn, which over hours would add up; taking
// the phasor afresh from the integrated angle every `turnsPerAnchor` intervals (and whenever the
// frequency moves) keeps both its angle and its length exact to that bound however long the run.
class GridSource {
public:
    // The voltages at the ends of equal sub-steps of the current interval, by phasor rotation
    // from the source's unit phasor at the interval's start. Over a frequency ramp the angle
    // grows quadratically within the interval, so the rotation itself turns by a constant chirp
    // each sub-step; both stay exact. A harmonic of order k turns k times as fast. The rotations
    // are kept between intervals while the frequencies and harmonic orders stay the same.
    class Sweep {
    public:
        // Starts the source's current interval in `subSteps` equal sub-steps.
        void begin(const GridSource& source, int subSteps);
        // The source voltages at the end of the next sub-step [V].
        std::array<double, 3> next();

    private:
        struct Turning {
            std::complex<double> unit;  // e^(j k theta) at the end of the last sub-step
            std::complex<double> step;  // its rotation over the next sub-step
            std::complex<double> chirp; // the change of that rotation per sub-step
        };
        void computeRotations(const GridSource& source, int subSteps);
        bool rotationsCurrent(const GridSource& source, int subSteps) const;

        const GridSource* source_ = nullptr;
        Turning fundamental_{};
        std::array<Turning, maxGridHarmonics> harmonics_{};
        std::array<std::complex<double>, maxGridHarmonics> firstStep_{};
        std::complex<double> firstStepFundamental_{};
        // What the rotations were computed for.
        int subSteps_ = 0;
        double fStart_ = 0.0;
        double fEnd_ = 0.0;
        std::array<int, maxGridHarmonics> orders_{};
        std::size_t harmonicCount_ = 0;
    };

    explicit GridSource(double interval); // [s] the base interval

    // Parameters from the start (angle 0).
    void reset(const GridParameters& parameters);
    // Parameters for the interval now beginning; the frequency is reached at its end.
    void setParameters(const GridParameters& parameters);

    // Source voltages at `s` seconds into the current interval (0 <= s <= interval) [V].
    std::array<double, 3> voltages(double s) const;
    // Fundamental of each phase at the current instant as a phasor E with e(t) = Im(E e^(jwt)).
    std::array<std::complex<double>, 3> fundamentalPhasors() const;

    // Each phase is a sum of sinusoids: the fundamental (order 1) and the harmonics.
    static constexpr std::size_t maxSinusoids = 1 + maxGridHarmonics;
    using SinusoidPhasors = std::array<std::array<std::complex<double>, maxSinusoids>, 3>;
    std::size_t sinusoids() const { return 1 + parameters_.harmonicCount; }
    int sinusoidOrder(std::size_t sinusoid) const {
        return sinusoid == 0 ? 1 : parameters_.harmonics[sinusoid - 1].order;
    }
    // Whether the frequency stays the same over the current interval.
    bool frequencySteady() const { return fStart_ == parameters_.frequency; }
    // At a steady frequency w, per phase x the phasor U of each sinusoid c at the interval's start,
    // so that e_x(s) = sum over c of Im(U[x][c] e^(j k_c w s)) for 0 <= s <= interval.
    void sinusoidPhasors(SinusoidPhasors& phasors) const;
    // Ends the interval: the angle moves to the interval's end.
    void advance();

    // Intervals between phasors taken afresh from the angle at a steady frequency.
    static constexpr int turnsPerAnchor = 200;

    double angle() const { return theta_; } // [rad] fundamental angle, in [0, 2*pi)
    const std::complex<double>& unit() const { return unit_; } // e^(j angle)
    double frequency() const { return fStart_; }               // [Hz] at the current instant
    const GridParameters& parameters() const { return parameters_; }

private:
    double angleAt(double s) const;
    // The parameters; the offsets' unit phasors afresh only when the angles moved.
    void apply(const GridParameters& parameters, bool anglesMoved);
    void computeOffsetPhasors();

    double interval_;
    GridParameters parameters_;
    std::array<double, 3> offset_{}; // [rad] sequence shift plus the phase's offset
    std::array<double, 3> peak_{};   // [V] fundamental amplitude per phase
    std::array<double, maxGridHarmonics> harmonicPhase_{}; // [rad]
    // Unit phasors of the offsets: e^(j offset) per phase, and per harmonic and phase
    // e^(j (k offset + harmonic phase)); recomputed only when the offsets or harmonics change.
    std::array<std::complex<double>, 3> offsetUnit_{};
    std::array<std::array<std::complex<double>, 3>, maxGridHarmonics> harmonicOffsetUnit_{};
    // The same scaled by the amplitudes, so that e = Im(e^(j k theta) * phasor) summed [V].
    std::array<std::complex<double>, 3> phasePhasor_{};
    std::array<std::array<std::complex<double>, 3>, maxGridHarmonics> harmonicPhasor_{};
    double theta_ = 0.0;                  // [rad] at the interval's start
    double fStart_ = 0.0;                 // [Hz] at the interval's start
    std::complex<double> unit_{1.0, 0.0}; // e^(j theta)
    std::complex<double> turn_{1.0, 0.0}; // the rotation over one interval
    double turnFrequency_ = 0.0;          // [Hz] the steady frequency `turn_` is for; NaN: none
    int turnsSinceAnchor_ = 0;
};
