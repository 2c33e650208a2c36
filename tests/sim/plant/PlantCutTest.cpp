#include "sim/plant/Plant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace {

constexpr double pi = std::numbers::pi;

// A DC side that keeps what the AC side hands it each interval; its link lets the bridge drive.
class RecordingDcSide final : public DcSide {
public:
    RecordingDcSide() { measured_.dcLinkHalfVoltages = {400.0, 400.0}; }
    void setParameters(const DcParameters&) override {}
    void advance(double, const DcSideInputs& inputs) override {
        seen.push_back({inputs.acPower, inputs.midpointCurrent, inputs.bridgeCurrentSquares});
    }
    const DcMeasurements& measurements() const override { return measured_; }

    std::vector<std::array<double, 3>> seen;

private:
    DcMeasurements measured_{};
};

PlantValues weakGrid() {
    PlantValues values;
    values.grid.r = 0.05;
    values.grid.l = 0.5e-3;
    values.ac.c = 28.4e-6;
    values.ac.lag = 2e-4;
    return values;
}

// References that ramp up a 50 Hz current of 20 A peak over 40 ms.
BridgeDrive driveAt(std::size_t k) {
    BridgeDrive drive;
    const double t = static_cast<double>(k) * baseStep;
    const double peak = 20.0 * std::min(1.0, t / 0.04);
    for (std::size_t x = 0; x < 3; ++x) {
        drive.phaseCurrentReferences[x] =
            peak * std::sin(2 * pi * 50 * t - 2 * pi / 3 * static_cast<double>(x) + 0.3);
    }
    return drive;
}

struct Pair {
    Pair() : whole(std::make_unique<RecordingDcSide>()), cut(std::make_unique<RecordingDcSide>()) {
        whole.reset(weakGrid());
        cut.setPccVoltages(whole.ac().pccVoltages());
        cut.reset(weakGrid());
    }
    // One interval of both, the cut plant ending at the whole plant's PCC voltages.
    void step(std::size_t k) {
        whole.advance(driveAt(k));
        cut.setPccVoltages(whole.ac().pccVoltages());
        cut.advance(driveAt(k));
    }
    const RecordingDcSide& dc(const Plant& plant) const {
        return static_cast<const RecordingDcSide&>(plant.dc());
    }
    Plant whole;
    Plant cut;
};

TEST(PlantCut, GivenTheWholePlantsPccVoltagesTheBridgeAndDcSideSeeTheSame) {
    Pair pair;
    double worstGridCurrent = 0.0;
    for (std::size_t k = 0; k < 2000; ++k) {
        pair.step(k);
        PlantMeasurements whole;
        PlantMeasurements cut;
        pair.whole.measure(whole);
        pair.cut.measure(cut);
        ASSERT_EQ(cut.phaseVoltages, whole.phaseVoltages) << k;
        ASSERT_EQ(cut.phaseCurrents, whole.phaseCurrents) << k;
        ASSERT_EQ(pair.dc(pair.cut).seen.back(), pair.dc(pair.whole).seen.back()) << k;
        ASSERT_EQ(pair.cut.acPower(), pair.whole.acPower());
        if (k >= 2) {
            for (std::size_t x = 0; x < 3; ++x) {
                worstGridCurrent =
                    std::max(worstGridCurrent, std::fabs(pair.cut.ac().gridCurrents()[x] -
                                                         pair.whole.ac().gridCurrents()[x]));
            }
        }
    }
    // The capacitor's current from three samples per 100 us against the sub-stepped node: a
    // small part of the 2.9 A it carries at 50 Hz.
    EXPECT_LT(worstGridCurrent, 0.05);
    EXPECT_GT(std::fabs(pair.whole.ac().gridCurrents()[0]), 1.0);
}

TEST(PlantCut, ANonFiniteSampleReachesTheSensorsButNotTheCircuit) {
    Pair pair;
    for (std::size_t k = 0; k < 500; ++k) {
        pair.step(k);
    }
    for (double bad : {std::numeric_limits<double>::quiet_NaN(),
                       std::numeric_limits<double>::infinity()}) {
        std::array<double, 3> voltages = pair.whole.ac().pccVoltages();
        voltages[1] = bad;
        pair.cut.setPccVoltages(voltages);
        pair.cut.advance(driveAt(500));
        PlantMeasurements measured;
        pair.cut.measure(measured);
        EXPECT_EQ(std::isnan(measured.phaseVoltages[1]), std::isnan(bad));
        EXPECT_FALSE(std::isfinite(measured.phaseVoltages[1]));
        EXPECT_TRUE(std::isfinite(pair.cut.acPower()));
        EXPECT_TRUE(std::isfinite(pair.dc(pair.cut).seen.back()[0]));
        for (double current : pair.cut.ac().gridCurrents()) {
            EXPECT_TRUE(std::isfinite(current));
        }
    }
}

} // namespace
