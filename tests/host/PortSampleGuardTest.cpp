#include "host/PortSampleGuard.h"

#include "tests/framework/EventRecorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cfloat>
#include <cmath>
#include <limits>

namespace {

using testing_support::EventCall;
using testing_support::EventRecorder;
using G = PortSampleGuard;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

// One step's samples of the five measured ports.
struct Samples {
    std::array<double, 5> stringVoltages{1, 2, 3, 4, 5};
    std::array<double, 2> dcLinkHalves{392.5, 392.5};
    std::array<double, 3> phaseVoltages{};
    std::array<double, 5> stringCurrents{-1, -2, -3, -4, -5};
    std::array<double, 3> phaseCurrents{0.5, 0.25, -0.75};
};

class PortSampleGuardTest : public testing::Test {
protected:
    // Takes one step with these phase voltages; returns what the firmware gets.
    std::array<double, 3> phases(std::array<double, 3> u) {
        samples.phaseVoltages = u;
        const double* usable =
            guard.take({samples.stringVoltages.data(), samples.dcLinkHalves.data(),
                        samples.phaseVoltages.data(), samples.stringCurrents.data(),
                        samples.phaseCurrents.data()});
        for (std::size_t g = 0; g < G::groupCount; ++g) {
            taken[g] = usable + G::offset(static_cast<G::Group>(g));
        }
        const double* out = taken[G::phaseVoltages];
        return {out[0], out[1], out[2]};
    }

    // The other groups arrive as they are.
    void expectOtherGroupsUntouched() const {
        for (std::size_t k = 0; k < 5; ++k) {
            EXPECT_EQ(taken[G::stringVoltages][k], samples.stringVoltages[k]);
            EXPECT_EQ(taken[G::stringCurrents][k], samples.stringCurrents[k]);
        }
        for (std::size_t k = 0; k < 3; ++k) {
            EXPECT_EQ(taken[G::phaseCurrents][k], samples.phaseCurrents[k]);
        }
        EXPECT_EQ(taken[G::dcLinkHalfVoltages][1], 392.5);
    }

    PortSampleGuard guard;
    Samples samples;
    G::Ports taken{};
};

struct SampleCase {
    double sample;
    bool usable;
};

TEST_F(PortSampleGuardTest, ReplacesWhatNoFloatCanHoldByTheLastUsableValue) {
    const double justBeyondFloat = std::nextafter(double{FLT_MAX}, inf);
    for (const SampleCase c :
         {SampleCase{nan, false}, SampleCase{inf, false}, SampleCase{-inf, false},
          SampleCase{1e39, false}, SampleCase{-1e39, false}, SampleCase{justBeyondFloat, false},
          SampleCase{1e30, true}, SampleCase{-1e30, true}, SampleCase{double{FLT_MAX}, true},
          SampleCase{-0.0, true}, SampleCase{1e-320, true}}) {
        SCOPED_TRACE(c.sample);
        guard = PortSampleGuard();
        EXPECT_EQ(phases({c.sample, 7.0, -8.0}),
                  (std::array<double, 3>{c.usable ? c.sample : 0.0, 7.0, -8.0}))
            << "before any usable sample the element holds 0";
        phases({5.0, 6.0, 7.0});
        const std::array<double, 3> out = phases({1.0, c.sample, 3.0});
        EXPECT_EQ(out[0], 1.0);
        EXPECT_EQ(std::signbit(out[1]), std::signbit(c.usable ? c.sample : 6.0));
        EXPECT_EQ(out[1], c.usable ? c.sample : 6.0) << "the element's own last value";
        EXPECT_EQ(out[2], 3.0);
        EXPECT_EQ(guard.inputFaults(), c.usable ? 0u : 2u);
        expectOtherGroupsUntouched();
    }
}

TEST_F(PortSampleGuardTest, HoldsAcrossALongGlitchAndCountsEveryReplacedElement) {
    phases({1.0, 2.0, 3.0});
    for (int step = 0; step < 101; ++step) {
        EXPECT_EQ(phases({nan, 20.0 + step, inf}), (std::array<double, 3>{1.0, 20.0 + step, 3.0}))
            << step;
        expectOtherGroupsUntouched();
    }
    EXPECT_EQ(phases({4.0, 5.0, 6.0}), (std::array<double, 3>{4.0, 5.0, 6.0}));
    EXPECT_EQ(phases({7.0, 8.0, 9.0}), (std::array<double, 3>{7.0, 8.0, 9.0}));
    EXPECT_EQ(guard.inputFaults(), 202u);
}

TEST_F(PortSampleGuardTest, EveryGroupHoldsItsOwnElements) {
    phases({1.0, 2.0, 3.0});
    const Samples good = samples;
    samples.stringVoltages.fill(nan);
    samples.dcLinkHalves.fill(-inf);
    samples.stringCurrents.fill(1e39);
    samples.phaseCurrents.fill(inf);
    phases({nan, nan, nan});
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(taken[G::stringVoltages][k], good.stringVoltages[k]);
        EXPECT_EQ(taken[G::stringCurrents][k], good.stringCurrents[k]);
    }
    for (std::size_t k = 0; k < 3; ++k) {
        EXPECT_EQ(taken[G::phaseVoltages][k], 1.0 + static_cast<double>(k));
        EXPECT_EQ(taken[G::phaseCurrents][k], good.phaseCurrents[k]);
    }
    EXPECT_EQ(taken[G::dcLinkHalfVoltages][0], 392.5);
    EXPECT_EQ(guard.inputFaults(), 18u);
}

TEST_F(PortSampleGuardTest, TheConsumingModuleHearsOfTheHoldUntilTheGroupIsCleanAgain) {
    EventRecorder acMeasurement;
    EventRecorder dcLink;
    guard.reportTo(G::phaseVoltages, &acMeasurement);
    guard.reportTo(G::dcLinkHalfVoltages, &dcLink);
    phases({1.0, 2.0, 3.0});
    EXPECT_TRUE(acMeasurement.journal.entries.empty()) << "nothing to report while clean";

    phases({nan, 2.0, 3.0});
    phases({1.0, 1e39, 3.0});
    ASSERT_EQ(acMeasurement.journal.count(EventCall::raise, G::eventInputHeld), 2u);
    const EventRecord& raised = acMeasurement.journal.entries.front().record;
    EXPECT_EQ(raised.argument(), 4) << "the block's input port of the phase voltages";
    EXPECT_EQ(raised.severity(), G::eventSeverity);

    phases({1.0, 2.0, 3.0});
    phases({1.0, 2.0, 3.0});
    EXPECT_EQ(acMeasurement.journal.count(EventCall::clear, G::eventInputHeld), 1u)
        << "cleared once, at the first clean sample";
    EXPECT_EQ(acMeasurement.journal.entries.size(), 3u);
    EXPECT_TRUE(dcLink.journal.entries.empty()) << "only the module of the held group";
}

// Phase voltages with a measurement range of 650 V.
class RangedPortSampleGuardTest : public PortSampleGuardTest {
protected:
    void SetUp() override { limitPhaseVoltages(); }
    void limitPhaseVoltages() {
        for (std::size_t phase = 0; phase < 3; ++phase) {
            guard.setRange(G::phaseVoltages, phase, 650.0);
        }
    }
};

TEST_F(RangedPortSampleGuardTest, ClampsAFiniteSampleBeyondTheRangeAndCountsIt) {
    for (const SampleCase c :
         {SampleCase{650.0, true}, SampleCase{-650.0, true},
          SampleCase{std::nextafter(650.0, inf), false}, SampleCase{1e10, false},
          SampleCase{-1e10, false}, SampleCase{double{FLT_MAX}, false}}) {
        SCOPED_TRACE(c.sample);
        const std::uint64_t before = guard.inputFaults();
        const std::array<double, 3> out = phases({c.sample, 7.0, -8.0});
        EXPECT_EQ(out[0], c.usable ? c.sample : std::copysign(650.0, c.sample));
        EXPECT_EQ(out[1], 7.0);
        EXPECT_EQ(guard.inputFaults() - before, c.usable ? 0u : 1u);
        expectOtherGroupsUntouched();
    }
}

TEST_F(RangedPortSampleGuardTest, AClampedSampleIsTheLastUsableOneForAHold) {
    phases({1e10, 1.0, 2.0});
    EXPECT_EQ(phases({nan, 3.0, 4.0}), (std::array<double, 3>{650.0, 3.0, 4.0}));
    EXPECT_EQ(guard.inputFaults(), 2u);
}

TEST_F(RangedPortSampleGuardTest, ARangeThatIsNoPositiveFloatLeavesTheFloatRange) {
    for (const double range : {0.0, -5.0, nan, inf, 1e39}) {
        SCOPED_TRACE(range);
        guard = PortSampleGuard();
        guard.setRange(G::phaseVoltages, 0, range);
        EXPECT_EQ(phases({1e30, 0.0, 0.0})[0], 1e30);
        EXPECT_EQ(phases({1e39, 0.0, 0.0})[0], 1e30) << "still held beyond the float range";
    }
    guard.setRange(G::phaseVoltages, 3, 1.0); // no such element: ignored
    guard.setRange(G::groupCount, 0, 1.0);
    EXPECT_EQ(phases({1e30, 2.0, 3.0}), (std::array<double, 3>{1e30, 2.0, 3.0}));
}

TEST_F(RangedPortSampleGuardTest, TheModuleHearsOfClampsApartFromHolds) {
    EventRecorder acMeasurement;
    guard.reportTo(G::phaseVoltages, &acMeasurement);
    phases({1e10, 2.0, 3.0});
    phases({-1e10, nan, 3.0});
    phases({1.0, 2.0, 3.0});
    phases({1.0, 2.0, 3.0});
    EXPECT_EQ(acMeasurement.journal.count(EventCall::raise, G::eventInputClamped), 2u);
    EXPECT_EQ(acMeasurement.journal.count(EventCall::clear, G::eventInputClamped), 1u);
    EXPECT_EQ(acMeasurement.journal.count(EventCall::raise, G::eventInputHeld), 1u);
    EXPECT_EQ(acMeasurement.journal.count(EventCall::clear, G::eventInputHeld), 1u);
    EXPECT_EQ(acMeasurement.journal.entries.size(), 5u);
}

struct UnobservedCase {
    const char* name;
    std::array<double, 3> sample; // what the phase voltages carry, sample after sample
    bool counts;                  // a sample without any usable phase voltage
};

TEST_F(RangedPortSampleGuardTest,
       NoUsablePhaseVoltageForMoreThanThreePeriodsLeavesTheGridUnobserved) {
    for (const UnobservedCase c : {UnobservedCase{"all held", {nan, inf, -inf}, true},
                                   UnobservedCase{"all clamped", {1e6, 1e6, -1e6}, true},
                                   UnobservedCase{"held and clamped", {nan, 1e6, nan}, true},
                                   UnobservedCase{"one phase usable", {nan, 230.0, nan}, false}}) {
        SCOPED_TRACE(c.name);
        guard = PortSampleGuard();
        limitPhaseVoltages();
        phases({1.0, 2.0, 3.0});
        for (std::uint32_t k = 0; k < G::unobservedSamplesMax; ++k) {
            phases(c.sample);
        }
        EXPECT_FALSE(guard.gridVoltagesUnobserved()) << "a hold of three periods bridges";
        phases(c.sample);
        EXPECT_EQ(guard.gridVoltagesUnobserved(), c.counts);
        for (int k = 0; k < 1000; ++k) {
            phases(c.sample);
        }
        EXPECT_EQ(guard.gridVoltagesUnobserved(), c.counts);
        phases({nan, nan, 300.0});
        EXPECT_FALSE(guard.gridVoltagesUnobserved()) << "one usable phase voltage ends it";
    }
}

} // namespace
