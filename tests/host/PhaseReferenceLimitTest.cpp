#include "host/PhaseReferenceLimit.h"

#include "tests/framework/EventRecorder.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>

namespace {

using testing_support::EventCall;
using testing_support::EventRecorder;

constexpr double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();

TEST(PhaseReferenceLimitTest, ABoundedReferenceCarriesTheLimitWithItsSign) {
    PhaseReferenceLimit bound;
    bound.setLimit(109.0);
    std::array<double, 3> references = {109.0, -109.0, 3.5e5};
    bound.apply(references, nullptr);
    EXPECT_EQ(references, (std::array<double, 3>{109.0, -109.0, 109.0}));
    references = {-inf, nan, std::nextafter(-109.0, -inf)};
    bound.apply(references, nullptr);
    EXPECT_EQ(references, (std::array<double, 3>{-109.0, 0.0, -109.0}))
        << "no current for a reference that is not a number";
    EXPECT_EQ(bound.faults(), 4u);
}

TEST(PhaseReferenceLimitTest, TheModuleHearsOfTheFaultWhileItLasts) {
    PhaseReferenceLimit bound;
    bound.setLimit(100.0);
    EventRecorder bridge;
    std::array<double, 3> within = {1.0, 2.0, -3.0};
    bound.apply(within, &bridge);
    EXPECT_TRUE(bridge.journal.entries.empty());
    for (int output = 0; output < 2; ++output) {
        std::array<double, 3> beyond = {1.0, 200.0, -300.0};
        bound.apply(beyond, &bridge);
    }
    for (int output = 0; output < 2; ++output) {
        bound.apply(within, &bridge);
    }
    EXPECT_EQ(
        bridge.journal.count(EventCall::raise, PhaseReferenceLimit::eventReferenceBeyondLimit), 2u);
    EXPECT_EQ(
        bridge.journal.count(EventCall::clear, PhaseReferenceLimit::eventReferenceBeyondLimit), 1u);
    ASSERT_EQ(bridge.journal.entries.size(), 3u);
    EXPECT_EQ(bridge.journal.entries.front().record.argument(), PhaseReferenceLimit::outputPort);
    EXPECT_EQ(bound.faults(), 4u);
}

TEST(PhaseReferenceLimitTest, ALimitThatIsNoPositiveNumberBoundsNothingButNaN) {
    for (const double limit : {0.0, -1.0, nan}) {
        SCOPED_TRACE(limit);
        PhaseReferenceLimit bound;
        bound.setLimit(limit);
        std::array<double, 3> references = {1e30, -1e30, nan};
        bound.apply(references, nullptr);
        EXPECT_EQ(references[0], 1e30);
        EXPECT_EQ(references[1], -1e30);
        EXPECT_EQ(references[2], 0.0);
        EXPECT_EQ(bound.faults(), 1u);
    }
}

} // namespace
