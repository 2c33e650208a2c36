#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <utility>

class Module;

// The measured quantities at the block's input boundary, before any of them reaches a filter.
// A broken sensor or a glitch of the plant model now and then delivers NaN, ±Inf or a value no
// single-precision float can hold; once such a value enters a SOGI, a low-pass or the PLL's
// integrator, their state stays non-finite for good. The guard hands on each element's last usable
// value instead (0 before the first) and counts every replaced sample, so that once the inputs are
// good again the firmware runs as if the glitch had been a held sample.
//
// A finite sample beyond the element's measurement range is no measurement either: a real
// measurement chain saturates at its range, so the guard clamps it to ±range and counts it too.
// Until a range is set an element's range is the float range, and only the hold applies.
//
// While a group has a held or a clamped element, the module that consumes the group is told with
// the event `eventInputHeld` or `eventInputClamped` (argument: the block's input port); each is
// cleared at the first sample of the group without it.
//
// When all three phase voltages have been held or clamped for longer than a few grid periods, the
// grid is no longer observed at all: gridVoltagesUnobserved() says so until a phase voltage is
// usable again.
class PortSampleGuard {
public:
    // The measured input ports 2 to 6 of the block, in port order.
    enum Group : std::size_t {
        stringVoltages,     // port 2, 5 elements [V]
        dcLinkHalfVoltages, // port 3, 2 elements [V]
        phaseVoltages,      // port 4, 3 elements [V]
        stringCurrents,     // port 5, 5 elements [A]
        phaseCurrents,      // port 6, 3 elements [A]
        groupCount,
    };
    static constexpr std::array<std::size_t, groupCount> widths = {5, 2, 3, 5, 3};
    static constexpr int firstPort = 2; // the block's port number of the first group

    static constexpr std::int32_t eventInputHeld = 1190;
    static constexpr std::int32_t eventInputClamped = 1191;
    static constexpr std::uint8_t eventSeverity = 2;
    static constexpr std::uint8_t eventCategory = 1;

    // Three periods of a 50 Hz grid [samples of 100 µs]: a glitch that short is bridged by the
    // held samples; a longer one leaves the PLL running on a still voltage.
    static constexpr std::uint32_t unobservedSamplesMax = 600;

    // The module that reports a held or clamped sample of `group`; none (null) reports nothing.
    void reportTo(Group group, Module* module) { modules_[group] = module; }

    // The measurement range of one element: its samples are clamped to ±range. A range that is
    // not a positive number within the float range leaves the element at the float range.
    void setRange(Group group, std::size_t element, double range);

    // The measured samples of one 100 µs step, one pointer per group, in group order.
    using Ports = std::array<const double*, groupCount>;

    // The samples of one step as the firmware may use them: the ports' values where they are
    // usable, clamped to the range where beyond it, the element's last usable value where not a
    // number within the float range, group after group (group g from offset(g) on). The result
    // stays valid until the next take.
    const double* take(const Ports& ports);

    // Where a group's samples begin in what take returns.
    static constexpr std::size_t offset(Group group) {
        std::size_t at = 0;
        for (std::size_t g = 0; g < group; ++g) {
            at += widths[g];
        }
        return at;
    }

    // Held and clamped samples since the block started, counted per element.
    std::uint64_t inputFaults() const { return inputFaults_; }

    // Whether no phase voltage has been usable as it came for more than unobservedSamplesMax
    // samples in a row.
    bool gridVoltagesUnobserved() const { return unobservedRun_ > unobservedSamplesMax; }

private:
    static constexpr double maxFloat = static_cast<double>(std::numeric_limits<float>::max());
    static constexpr std::uint64_t signBit = std::uint64_t{1} << 63;
    static constexpr std::uint64_t maxFloatBits = std::bit_cast<std::uint64_t>(maxFloat);
    static constexpr std::size_t valueCount = 18; // the sum of the widths

    // Bit 63 set when the magnitude of `sample` lies beyond the one whose bit pattern is
    // `limitBits` (a finite, non-negative double), and for NaN and ±Inf alike. For IEEE doubles
    // without the sign the order of the bit patterns is that of the magnitudes, with ±Inf and
    // every NaN above all finite values; so limitBits − the bits of |sample| wraps round exactly
    // for those.
    static std::uint64_t beyond(std::uint64_t limitBits, double sample) {
        return limitBits - (std::bit_cast<std::uint64_t>(sample) & ~signBit);
    }

    template <std::size_t... group>
    static void copyGroups(const Ports& ports, double* incoming, std::index_sequence<group...>);

    // Puts the last usable value where a sample is not a number within the float range, clamps
    // what lies beyond the range, counts both and tells each group's module.
    void replaceUnusable(double* incoming, const double* lastUsable);
    void countUnobserved(bool noPhaseVoltageUsable);
    void report(std::size_t group, std::int32_t eventId, bool now, bool before) const;

    std::array<std::array<double, valueCount>, 2> buffers_{};
    std::size_t current_ = 0; // the buffer with the last usable values
    std::array<double, valueCount> ranges_ = [] {
        std::array<double, valueCount> all{};
        all.fill(maxFloat);
        return all;
    }();
    std::array<std::uint64_t, valueCount> rangeBits_ = [] {
        std::array<std::uint64_t, valueCount> all{};
        all.fill(maxFloatBits);
        return all;
    }();
    std::array<bool, groupCount> holding_{};
    std::array<bool, groupCount> clamping_{};
    bool reportingAny_ = false; // some group holds or clamps: the next take looks again
    std::array<Module*, groupCount> modules_{};
    std::uint64_t inputFaults_ = 0;
    std::uint32_t unobservedRun_ = 0; // samples in a row without a usable phase voltage
};
