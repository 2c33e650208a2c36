#include "host/MeasurementRanges.h"

#include "config/ExternalConfiguration.h"
#include "framework/ObjectConfigurable.h"
#include "host/Device.h"
#include "host/PortSampleGuard.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace {

using G = PortSampleGuard;

// The ranges of one variant as the guard clamps to them, element by element [V], [A].
struct Ranges {
    std::array<double, 5> stringVoltages;
    double dcLinkHalf;
    double phaseVoltage;
    std::array<double, 5> stringCurrents;
    double phaseCurrent;
};

struct VariantCase {
    std::uint8_t variant;
    const char* config;
    Ranges ranges;
};

constexpr double sqrt2 = 1.4142135623730951;

// The ranges built before the device, the device assembled from its sets, then the ranges handed
// to a guard: what the guard makes of samples far beyond every range.
class MeasurementRangesTest : public testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override {
        if (device.assembled()) {
            device.teardown();
        }
        ObjectConfigurable::clear();
    }

    void assemble(std::uint8_t variant, const std::string& config) {
        std::string message;
        ASSERT_GE(parseExternalConfiguration(config, entries, message), 0) << message;
        ranges.emplace();
        device.assemble(capacity.data(), capacityOpenRelay.data(), variant, 1,
                        externalConfigurationData(entries), externalConfigurationLength(entries));
        ranges->applyTo(guard, device);
    }

    // What the guard hands on for samples of ±`sample` on every element.
    std::array<double, 18> clamped(double sample) {
        std::array<double, 5> fives{};
        std::array<double, 3> threes{};
        std::array<double, 2> twos{};
        fives.fill(sample);
        threes.fill(sample);
        twos.fill(-sample);
        const double* out =
            guard.take({fives.data(), twos.data(), threes.data(), fives.data(), threes.data()});
        std::array<double, 18> all{};
        std::copy(out, out + all.size(), all.begin());
        return all;
    }

    std::array<void*, Device::slotCount> slots{};
    Device device{slots.data()};
    std::array<std::int32_t, 3> capacity{};
    std::array<float, 3> capacityOpenRelay{};
    std::vector<ExternalConfigurationEntry> entries;
    std::optional<MeasurementRanges> ranges;
    PortSampleGuard guard;
};

TEST_F(MeasurementRangesTest, EachMeasuredElementSaturatesAtItsVariantsRange) {
    const VariantCase cases[] = {
        // Variant 1: its hardware set's DC/DC ranges, 1.5 times its string current limits.
        {1,
         "",
         {{1200, 1200, 1200, 1200, 1200}, 1300, 460 * sqrt2, {90, 60, 120, 60, 120}, 150 * sqrt2}},
        // Variant 10 takes the base set's 15 A DC/DC ranges: below its current limits of 26 A and
        // 50 A, so 1.5 times those.
        {10,
         "",
         {{1100, 1100, 1100, 1100, 1100}, 1200, 460 * sqrt2, {39, 39, 75, 39, 75}, 85 * sqrt2}},
        // Variant 5 doubles the limits of strings 1, 3 and the battery (26 A).
        {5,
         "",
         {{1100, 1100, 1100, 1100, 1100}, 1200, 460 * sqrt2, {39, 20, 39, 20, 39}, 35 * sqrt2}},
        // The external configuration sets a range like any other parameter.
        {1,
         "DCDC_VOLTAGE_MEASRANGE_03_F32,900;ACBRIDGE_CURRENT_MEASRANGE_01_F32,100",
         {{1200, 1200, 900, 1200, 900}, 1300, 460 * sqrt2, {90, 60, 120, 60, 120}, 100 * sqrt2}},
    };
    for (const VariantCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "variant " << int{c.variant} << " " << c.config);
        ASSERT_NO_FATAL_FAILURE(assemble(c.variant, c.config));
        const std::array<double, 18> out = clamped(1e10);
        const Ranges& r = c.ranges;
        for (std::size_t s = 0; s < 5; ++s) {
            EXPECT_NEAR(out[G::offset(G::stringVoltages) + s], r.stringVoltages[s], 1e-3) << s;
            EXPECT_NEAR(out[G::offset(G::stringCurrents) + s], r.stringCurrents[s], 1e-3) << s;
        }
        for (std::size_t h = 0; h < 2; ++h) {
            EXPECT_NEAR(out[G::offset(G::dcLinkHalfVoltages) + h], -r.dcLinkHalf, 1e-3);
        }
        for (std::size_t p = 0; p < 3; ++p) {
            EXPECT_NEAR(out[G::offset(G::phaseVoltages) + p], r.phaseVoltage, 1e-3);
            EXPECT_NEAR(out[G::offset(G::phaseCurrents) + p], r.phaseCurrent, 1e-3);
        }
        device.teardown();
        ObjectConfigurable::clear();
        guard = PortSampleGuard();
    }
}

TEST_F(MeasurementRangesTest, AVariantWithoutParameterSetsHasNoRangesButTheFloatRange) {
    ASSERT_NO_FATAL_FAILURE(assemble(0, ""));
    for (const double value : clamped(1e30)) {
        EXPECT_EQ(std::fabs(value), 1e30);
    }
    EXPECT_EQ(guard.inputFaults(), 0u);
}

} // namespace
