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

std::array<double, 3> taken(PortSampleGuard& guard, std::array<double, 3> samples) {
    const double* out = guard.take<G::phaseVoltages>(samples.data());
    return {out[0], out[1], out[2]};
}

struct SampleCase {
    double sample;
    bool usable;
};

TEST(PortSampleGuardTest, ReplacesWhatNoFloatCanHoldByTheLastUsableValue) {
    const double justBeyondFloat = std::nextafter(double{FLT_MAX}, inf);
    for (const SampleCase c :
         {SampleCase{nan, false}, SampleCase{inf, false}, SampleCase{-inf, false},
          SampleCase{1e39, false}, SampleCase{-1e39, false}, SampleCase{justBeyondFloat, false},
          SampleCase{1e30, true}, SampleCase{-1e30, true}, SampleCase{double{FLT_MAX}, true},
          SampleCase{-0.0, true}, SampleCase{1e-320, true}}) {
        SCOPED_TRACE(c.sample);
        PortSampleGuard guard;
        EXPECT_EQ(taken(guard, {c.sample, 7.0, -8.0}),
                  (std::array<double, 3>{c.usable ? c.sample : 0.0, 7.0, -8.0}))
            << "before any usable sample the element holds 0";
        taken(guard, {5.0, 6.0, 7.0});
        const std::array<double, 3> out = taken(guard, {1.0, c.sample, 3.0});
        EXPECT_EQ(out[0], 1.0);
        EXPECT_EQ(std::signbit(out[1]), std::signbit(c.usable ? c.sample : 6.0));
        EXPECT_EQ(out[1], c.usable ? c.sample : 6.0) << "the element's own last value";
        EXPECT_EQ(out[2], 3.0);
        EXPECT_EQ(guard.inputFaults(), c.usable ? 0u : 2u);
    }
}

TEST(PortSampleGuardTest, HoldsAcrossALongGlitchAndCountsEveryReplacedElement) {
    PortSampleGuard guard;
    taken(guard, {1.0, 2.0, 3.0});
    for (int step = 0; step < 100; ++step) {
        EXPECT_EQ(taken(guard, {nan, 20.0, inf}), (std::array<double, 3>{1.0, 20.0, 3.0}));
    }
    EXPECT_EQ(taken(guard, {4.0, 5.0, 6.0}), (std::array<double, 3>{4.0, 5.0, 6.0}));
    EXPECT_EQ(guard.inputFaults(), 200u);
}

TEST(PortSampleGuardTest, GroupsHoldTheirOwnElements) {
    PortSampleGuard guard;
    const std::array<double, 5> strings = {1, 2, 3, 4, 5};
    const std::array<double, 5> currents = {-1, -2, -3, -4, -5};
    guard.take<G::stringVoltages>(strings.data());
    guard.take<G::stringCurrents>(currents.data());
    const std::array<double, 5> bad = {nan, nan, nan, nan, nan};
    const double* v = guard.take<G::stringVoltages>(bad.data());
    const double* i = guard.take<G::stringCurrents>(bad.data());
    for (std::size_t k = 0; k < 5; ++k) {
        EXPECT_EQ(v[k], strings[k]);
        EXPECT_EQ(i[k], currents[k]);
    }
}

TEST(PortSampleGuardTest, TheConsumingModuleHearsOfTheHoldUntilTheGroupIsCleanAgain) {
    PortSampleGuard guard;
    EventRecorder acMeasurement;
    EventRecorder dcLink;
    guard.reportTo(G::phaseVoltages, &acMeasurement);
    guard.reportTo(G::dcLinkHalfVoltages, &dcLink);
    taken(guard, {1.0, 2.0, 3.0});
    EXPECT_TRUE(acMeasurement.journal.entries.empty()) << "nothing to report while clean";

    taken(guard, {nan, 2.0, 3.0});
    taken(guard, {1.0, 1e39, 3.0});
    ASSERT_EQ(acMeasurement.journal.count(EventCall::raise, G::eventInputHeld), 2u);
    const EventRecord& raised = acMeasurement.journal.entries.front().record;
    EXPECT_EQ(raised.argument(), 4) << "the block's input port of the phase voltages";
    EXPECT_EQ(raised.severity(), G::eventSeverity);

    taken(guard, {1.0, 2.0, 3.0});
    taken(guard, {1.0, 2.0, 3.0});
    EXPECT_EQ(acMeasurement.journal.count(EventCall::clear, G::eventInputHeld), 1u)
        << "cleared once, at the first clean sample";
    EXPECT_TRUE(dcLink.journal.entries.empty()) << "only the module of the held group";
}

} // namespace
