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
// good again the firmware runs as if the glitch had been a held sample. Finite values pass as they
// are, however large: judging them is the firmware's job.
//
// While a group has a replaced element, the module that consumes the group is told with the
// event `eventInputHeld` (argument: the block's input port); it is cleared at the first clean
// sample of the group.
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
    static constexpr std::uint8_t eventSeverity = 2;
    static constexpr std::uint8_t eventCategory = 1;

    // The module that reports a held sample of `group`; none (null) reports nothing.
    void reportTo(Group group, Module* module) { modules_[group] = module; }

    // The measured samples of one 100 µs step, one pointer per group, in group order.
    using Ports = std::array<const double*, groupCount>;

    // The samples of one step as the firmware may use them: the ports' values where they are
    // usable, the element's last usable value where not, group after group (group g from
    // offset(g) on). The result stays valid until the next take.
    const double* take(const Ports& ports);

    // Where a group's samples begin in what take returns.
    static constexpr std::size_t offset(Group group) {
        std::size_t at = 0;
        for (std::size_t g = 0; g < group; ++g) {
            at += widths[g];
        }
        return at;
    }

    // Replaced samples since the block started, counted per element.
    std::uint64_t inputFaults() const { return inputFaults_; }

private:
    static constexpr double maxFloat = static_cast<double>(std::numeric_limits<float>::max());

    // Bit 63 set for NaN, ±Inf and a magnitude beyond the float range alike. For IEEE doubles
    // without the sign the order of the bit patterns is that of the magnitudes, with ±Inf and
    // every NaN above all finite values; so maxFloatBits − the bits of |sample| wraps round
    // exactly for those.
    static std::uint64_t beyondFloat(double sample) {
        return maxFloatBits - (std::bit_cast<std::uint64_t>(sample) & ~signBit);
    }
    static constexpr std::uint64_t signBit = std::uint64_t{1} << 63;
    static constexpr std::uint64_t maxFloatBits = std::bit_cast<std::uint64_t>(maxFloat);

    static constexpr std::size_t valueCount = 18; // the sum of the widths

    template <std::size_t... group>
    static void copyGroups(const Ports& ports, double* incoming, std::index_sequence<group...>);

    // Puts the last usable value where a sample is not usable, counts the replaced samples and
    // tells each group's module whether it holds.
    void replaceUnusable(double* incoming, const double* lastUsable);

    std::array<std::array<double, valueCount>, 2> buffers_{};
    std::size_t current_ = 0; // the buffer with the last usable values
    std::array<bool, groupCount> holding_{};
    bool holdingAny_ = false;
    std::array<Module*, groupCount> modules_{};
    std::uint64_t inputFaults_ = 0;
};
