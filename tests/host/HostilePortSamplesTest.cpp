// The block through the host engine on a stiff balanced grid, with one input port carrying
// garbage for one sample or for a whole second: NaN, ±Inf, values beyond the float range and
// finite values far beyond any measurement range. The outputs stay finite throughout, and the
// firmware is back in step with the grid within a second of the grid being good again.
#include "sim/engine/HostEngine.h"

#include "agf/AgfHandle.h"
#include "config/DataType.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "host/BlockUserData.h"
#include "host/Device.h"

#include "tests/support/BalancedGrid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <limits>
#include <numbers>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int busPort = 0;
constexpr double notGiven = std::numeric_limits<double>::quiet_NaN(); // a bus element
constexpr int stepsPerSecond = 10000;
constexpr int stepsPerPeriod = 200; // 50 Hz
constexpr int warmUpSteps = 3000;   // the synchroniser locks after 0.155 s
constexpr int recoverySteps = 3 * stepsPerSecond;
constexpr int resynchronisedWithin = stepsPerSecond;
// The PLL angle moves once per block of four samples, so its offset from the grid angle swings
// by three steps of 50 Hz (0.094 rad) even when locked.
constexpr double angleTolerance = 0.125; // [rad]
// Without export the references carry only the filter capacitors' current, C·ω·Û [A peak].
constexpr double capacitorCurrent =
    28.4e-6 * 2.0 * std::numbers::pi * 50.0 * 230.0 * std::numbers::sqrt2;

struct PortGroup {
    const char* name;
    int port; // engine index: the block's input port number - 1
    int width;
    bool held; // a measurement the block holds or clamps, or a command it passes on
};

constexpr PortGroup stringVoltages{"StringVoltages", 1, 5, true};
constexpr PortGroup dcLinkHalves{"DcLinkHalves", 2, 2, true};
constexpr PortGroup phaseVoltages{"PhaseVoltages", 3, 3, true};
constexpr PortGroup stringCurrents{"StringCurrents", 4, 5, true};
constexpr PortGroup phaseCurrents{"PhaseCurrents", 5, 3, true};
constexpr PortGroup batteryInputs{"BatteryInputs", 6, 5, false};

struct Garbage {
    const char* name;
    double value;
};

struct HostileCase {
    PortGroup group;
    Garbage garbage;
    int steps; // how long the port carries it
};

// The good inputs of one grid period, ports 2 to 7 (index 1 to 6), repeated.
struct GoodInputs {
    std::vector<std::array<double, 3>> phaseVoltages;
    std::array<double, 2> dcLinkHalves = {392.5, 392.5};
    std::array<double, 5> zeros{};

    GoodInputs() {
        for (int k = 0; k < stepsPerPeriod; ++k) {
            phaseVoltages.push_back(balancedGridVoltages(static_cast<std::uint64_t>(k)));
        }
    }
};

const GoodInputs& goodInputs() {
    static const GoodInputs inputs;
    return inputs;
}

double gridAngle(std::uint64_t step) {
    return 2.0 * std::numbers::pi * 50.0 * static_cast<double>(step) / stepsPerSecond;
}

// The difference of two angles, wrapped to (-pi, pi].
double angleBetween(double a, double b) {
    return std::remainder(a - b, 2.0 * std::numbers::pi);
}

// The block on the stiff grid through the host engine: variant 1, grid set 1, started.
class BlockOnStiffGrid {
public:
    // exporting: the host gives no setting but the start-up ramp of 100 %/s, so that the block
    // exports what the DC side offers; otherwise every other setting is 0 (a power limit of 0 %).
    void start(bool exporting = false, std::string_view config = "") {
        ASSERT_TRUE(engine.load(VELTRAX_BLOCK_PATH)) << error();
        engine.setUint8Parameter(0, {1});
        engine.setUint8Parameter(1, {1});
        engine.setStringParameter(2, config);
        ASSERT_TRUE(engine.initialize() && engine.start()) << error();
        if (exporting) {
            for (const auto& element : HostEngine::userSettingsBusElements()) {
                ASSERT_TRUE(element.dataType == SS_DOUBLE
                                ? engine.setBusElement(busPort, element.name, notGiven)
                                : engine.setBusElement(busPort, element.name, std::int32_t{-1}));
            }
            ASSERT_TRUE(engine.setBusElement(busPort, "startupRampRate", 1.0));
        }
        ASSERT_TRUE(engine.setBusElement(busPort, "startCommand", 1.0));
    }
    ~BlockOnStiffGrid() { engine.terminate(); }

    // One step on the good grid, with `garbage` on the ports of `group` if given.
    void step(const PortGroup* group = nullptr, double garbage = 0.0) {
        const GoodInputs& good = goodInputs();
        const std::uint64_t k = engine.stepCount();
        engine.setInputs(1, stringVoltages);
        engine.setInputs(2, good.dcLinkHalves);
        engine.setInputs(3, good.phaseVoltages[k % stepsPerPeriod]);
        engine.setInputs(4, good.zeros);
        engine.setInputs(5, std::span(good.zeros).first(3));
        engine.setInputs(6, good.zeros);
        if (group != nullptr) {
            for (int e = 0; e < group->width; ++e) {
                engine.setInput(group->port, e, garbage);
            }
        }
        ASSERT_TRUE(engine.step()) << error();
        for (int port : {0, 1}) {
            for (const double value : engine.output(port)) {
                ASSERT_TRUE(std::isfinite(value))
                    << "output port " << port + 1 << " at step " << k << ": " << value;
            }
        }
    }

    Device device() const { return Device(const_cast<void**>(engine.pwork().data())); }
    bool synchronised() const { return device().gridSync().isSynchronised(); }
    double pllOffset() const {
        return angleBetween(device().gridSync().pllAngle(), gridAngle(engine.stepCount() - 1));
    }
    const BlockUserData& userData() const {
        return *static_cast<const BlockUserData*>(engine.userData());
    }
    std::uint64_t inputFaults() const { return userData().inputs.inputFaults(); }
    std::array<double, 3> phaseCurrentReferences() const {
        const std::span<const double> out = engine.output(1);
        return {out[0], out[1], out[2]};
    }
    float startupRamp() const { return device().gridSupport().activePower.startupRamp.output(); }
    std::string error() const { return engine.error().value_or("no error text"); }

    HostEngine engine;
    std::array<double, 5> stringVoltages{}; // [V] solar 1 to 4, battery
};

class HostilePortSamplesTest : public testing::TestWithParam<HostileCase> {
protected:
    void SetUp() override { ASSERT_NO_FATAL_FAILURE(block.start()); }
    void step(const PortGroup* group = nullptr, double garbage = 0.0) {
        block.step(group, garbage);
    }
    Device device() const { return block.device(); }
    bool synchronised() const { return block.synchronised(); }
    double pllOffset() const { return block.pllOffset(); }
    std::uint64_t inputFaults() const { return block.inputFaults(); }

    BlockOnStiffGrid block;
};

TEST_P(HostilePortSamplesTest, OutputsStayFiniteAndTheBlockIsBackInStepWithinASecond) {
    const HostileCase& c = GetParam();
    for (int k = 0; k < warmUpSteps; ++k) {
        ASSERT_NO_FATAL_FAILURE(step());
    }
    ASSERT_TRUE(synchronised());
    const double lockedOffset = pllOffset();

    for (int k = 0; k < c.steps; ++k) {
        ASSERT_NO_FATAL_FAILURE(step(&c.group, c.garbage.value));
    }
    EXPECT_EQ(inputFaults(),
              c.group.held ? static_cast<std::uint64_t>(c.group.width * c.steps) : 0u);

    int lastOutOfStep = -1;
    double referencePeak = 0.0;
    for (int k = 0; k < recoverySteps; ++k) {
        ASSERT_NO_FATAL_FAILURE(step());
        if (!synchronised() ||
            std::fabs(angleBetween(pllOffset(), lockedOffset)) > angleTolerance) {
            lastOutOfStep = k;
        }
        if (k >= recoverySteps - stepsPerPeriod) {
            for (const double reference : block.engine.output(1)) {
                referencePeak = std::max(referencePeak, std::fabs(reference));
            }
        }
    }
    EXPECT_LT(lastOutOfStep, resynchronisedWithin)
        << "out of step with the grid " << lastOutOfStep << " steps after it was good again";
    EXPECT_NEAR(referencePeak, capacitorCurrent, 0.03 * capacitorCurrent);
    EXPECT_NEAR(device().dcLinkMeasurement().linkVoltage(), 785.0, 1.0);
}

std::vector<HostileCase> hostileCases() {
    const Garbage garbage[] = {{"NaN", std::numeric_limits<double>::quiet_NaN()},
                               {"PlusInf", std::numeric_limits<double>::infinity()},
                               {"MinusInf", -std::numeric_limits<double>::infinity()},
                               {"BeyondFloat", 1e39},
                               {"TenGiga", 1e10},
                               {"MinusTenGiga", -1e10},
                               {"Mega", 1e6},
                               {"NearFloatMax", 3e38}};
    std::vector<HostileCase> cases;
    for (const PortGroup& group : {stringVoltages, dcLinkHalves, phaseVoltages, stringCurrents,
                                   phaseCurrents, batteryInputs}) {
        for (const Garbage& g : garbage) {
            for (const int steps : {1, stepsPerSecond}) {
                cases.push_back({group, g, steps});
            }
        }
    }
    return cases;
}

INSTANTIATE_TEST_SUITE_P(EveryPortAndKind, HostilePortSamplesTest,
                         testing::ValuesIn(hostileCases()),
                         [](const testing::TestParamInfo<HostileCase>& param) {
                             const HostileCase& c = param.param;
                             return std::string(c.group.name) + c.garbage.name +
                                    (c.steps == 1 ? "OneSample" : "OneSecond");
                         });

// A frozen grid voltage measurement: NaN on all three phase voltages for a minute. The block
// holds the last samples, so the synchroniser sees a still voltage instead of the grid; within a
// few periods it drops synchronisation and the bridge feeds nothing, and once the voltages are good
// again it synchronises anew and feeds what it fed before.
TEST(FrozenGridVoltagesTest, DropSynchronisationAndRestartWhenTheVoltagesReturn) {
    BlockOnStiffGrid block;
    ASSERT_NO_FATAL_FAILURE(block.start());
    for (int k = 0; k < warmUpSteps; ++k) {
        ASSERT_NO_FATAL_FAILURE(block.step());
    }
    ASSERT_TRUE(block.synchronised());
    const double lockedOffset = block.pllOffset();

    constexpr int frozenSteps = 60 * stepsPerSecond;
    constexpr int droppedWithin = 4 * stepsPerPeriod;
    const double nan = std::numeric_limits<double>::quiet_NaN();
    int lastSynchronised = -1;
    double referencePeak = 0.0; // once synchronisation is dropped
    for (int k = 0; k < frozenSteps; ++k) {
        ASSERT_NO_FATAL_FAILURE(block.step(&phaseVoltages, nan));
        if (block.synchronised()) {
            lastSynchronised = k;
        }
        if (k >= droppedWithin) {
            for (const double reference : block.phaseCurrentReferences()) {
                referencePeak = std::max(referencePeak, std::fabs(reference));
            }
        }
    }
    EXPECT_GE(lastSynchronised + 1, 3 * stepsPerPeriod) << "three periods are held through";
    EXPECT_LT(lastSynchronised, droppedWithin) << "synchronised on a frozen voltage";
    EXPECT_LT(referencePeak, 0.5) << "the bridge feeds current at an angle it does not know";
    EXPECT_EQ(block.inputFaults(), 3u * frozenSteps);

    int lastOutOfStep = -1;
    referencePeak = 0.0;
    for (int k = 0; k < recoverySteps; ++k) {
        ASSERT_NO_FATAL_FAILURE(block.step());
        if (!block.synchronised() ||
            std::fabs(angleBetween(block.pllOffset(), lockedOffset)) > angleTolerance) {
            lastOutOfStep = k;
        }
        if (k >= recoverySteps - stepsPerPeriod) {
            for (const double reference : block.phaseCurrentReferences()) {
                referencePeak = std::max(referencePeak, std::fabs(reference));
            }
        }
    }
    EXPECT_LT(lastOutOfStep, resynchronisedWithin)
        << "out of step with the grid " << lastOutOfStep << " steps after it was good again";
    EXPECT_NEAR(referencePeak, capacitorCurrent, 0.03 * capacitorCurrent);
}

// With a phase voltage range configured far beyond any grid, 1e10 V for 0.2 s reaches the
// firmware and drives its references far beyond any current: the block hands the bridge no
// more than the current limit (109 A in variant 1) and counts every reference it stopped.
TEST(PhaseCurrentReferenceLimitTest, NoReferenceBeyondTheCurrentLimitLeavesTheBlock) {
    BlockOnStiffGrid block;
    ASSERT_NO_FATAL_FAILURE(block.start(false, "ACBRIDGE_VOLTAGE_MEASRANGE_01_F32,1e30"));
    for (int k = 0; k < warmUpSteps; ++k) {
        ASSERT_NO_FATAL_FAILURE(block.step());
    }
    EXPECT_EQ(block.userData().references.faults(), 0u);
    const double limit = double{block.device().apparentCurrentMax().value};
    ASSERT_EQ(limit, 109.0);

    double firmwarePeak = 0.0;
    double portPeak = 0.0;
    for (int k = 0; k < 10 * stepsPerPeriod; ++k) {
        ASSERT_NO_FATAL_FAILURE(block.step(&phaseVoltages, 1e10));
        for (std::size_t phase = 0; phase < 3; ++phase) {
            const double firmware =
                double{block.device().currentController().phaseCurrentReference(phase)};
            firmwarePeak = std::max(firmwarePeak, std::fabs(firmware));
            portPeak = std::max(portPeak, std::fabs(block.phaseCurrentReferences()[phase]));
        }
    }
    EXPECT_EQ(block.inputFaults(), 0u) << "within the configured range";
    EXPECT_GT(firmwarePeak, 1e5) << "the firmware's own references run away";
    EXPECT_EQ(portPeak, limit);
    EXPECT_GT(block.userData().references.faults(), 0u);
}

// One finite sample that no measurement chain delivers, on a block exporting at the host's
// start-up ramp of 100 %/s: no phase current reference rises above those of the run without the
// sample and the start-up ramp does not run ahead, the block stays in step with the grid, and
// three seconds on it feeds what the same run without the sample feeds. (The DC side of this
// fixture does not answer the block: after a long excursion the power-flow manager settles wherever
// its history leads, so the long excursions are judged in the table above, where the block exports
// nothing.)
namespace large_finite {

struct Sample {
    const char* name;
    double value;
};

struct Case {
    PortGroup group;
    Sample sample;
};

// Open-circuit arrays and a battery: the power-flow manager asks the bridge to export.
constexpr std::array<double, 5> exportingStrings = {600.0, 600.0, 600.0, 600.0, 400.0};

// The block's phase current references and start-up ramp, step by step, in a run without any
// disturbance.
struct UndisturbedRun {
    std::vector<std::array<double, 3>> references;
    std::vector<float> startupRamp; // [%]
};

constexpr int runSteps = warmUpSteps + 1 + recoverySteps;

const UndisturbedRun& undisturbedRun() {
    static const UndisturbedRun run = [] {
        UndisturbedRun steps;
        BlockOnStiffGrid block;
        block.stringVoltages = exportingStrings;
        block.start(true);
        for (int k = 0; k < runSteps; ++k) {
            block.step();
            steps.references.push_back(block.phaseCurrentReferences());
            steps.startupRamp.push_back(block.startupRamp());
        }
        return steps;
    }();
    return run;
}

class LargeFiniteSampleTest : public testing::TestWithParam<Case> {
protected:
    // One step; follows how far the references and the start-up ramp get.
    void step(const UndisturbedRun& undisturbed, const PortGroup* group = nullptr,
              double value = 0.0) {
        const std::size_t k = block.engine.stepCount();
        ASSERT_NO_FATAL_FAILURE(block.step(group, value));
        for (const double reference : block.phaseCurrentReferences()) {
            referenceMax = std::max(referenceMax, std::fabs(reference));
        }
        rampAhead = std::max(rampAhead, block.startupRamp() - undisturbed.startupRamp[k]);
    }

    BlockOnStiffGrid block;
    double referenceMax = 0.0; // [A]
    float rampAhead = 0.0f;    // [%]
};

TEST_P(LargeFiniteSampleTest, TheBlockRidesThroughAndFeedsAsWithoutTheDisturbance) {
    const Case& c = GetParam();
    const UndisturbedRun& undisturbed = undisturbedRun();
    ASSERT_EQ(undisturbed.references.size(), std::size_t{runSteps});
    block.stringVoltages = exportingStrings;
    ASSERT_NO_FATAL_FAILURE(block.start(true));
    for (int k = 0; k < warmUpSteps; ++k) {
        ASSERT_NO_FATAL_FAILURE(step(undisturbed));
    }
    ASSERT_TRUE(block.synchronised());
    const double lockedOffset = block.pllOffset();

    ASSERT_NO_FATAL_FAILURE(step(undisturbed, &c.group, c.sample.value));
    EXPECT_EQ(block.inputFaults(), static_cast<std::uint64_t>(c.group.width))
        << "every sample beyond the measurement range counts";

    int lastOutOfStep = -1;
    double deviation = 0.0; // from the undisturbed run over the last period [A]
    double undisturbedPeak = 0.0;
    for (int k = 0; k < recoverySteps; ++k) {
        ASSERT_NO_FATAL_FAILURE(step(undisturbed));
        if (!block.synchronised() ||
            std::fabs(angleBetween(block.pllOffset(), lockedOffset)) > angleTolerance) {
            lastOutOfStep = k;
        }
        if (k >= recoverySteps - stepsPerPeriod) {
            const std::array<double, 3> now = block.phaseCurrentReferences();
            const std::array<double, 3>& then =
                undisturbed.references[block.engine.stepCount() - 1];
            for (std::size_t phase = 0; phase < 3; ++phase) {
                deviation = std::max(deviation, std::fabs(now[phase] - then[phase]));
                undisturbedPeak = std::max(undisturbedPeak, std::fabs(then[phase]));
            }
        }
    }
    EXPECT_LT(lastOutOfStep, resynchronisedWithin)
        << "out of step with the grid " << lastOutOfStep << " steps after it was good again";
    EXPECT_GT(undisturbedPeak, 20.0) << "the undisturbed block exports about 10 kW";
    EXPECT_LE(deviation, 0.1 * undisturbedPeak)
        << "three seconds on the references differ from the undisturbed run's by " << deviation
        << " A (peak " << undisturbedPeak << " A)";
    EXPECT_LE(rampAhead, 0.5f) << "the start-up ramp ran ahead of the undisturbed run";
    double undisturbedMax = 0.0;
    for (const std::array<double, 3>& references : undisturbed.references) {
        for (const double reference : references) {
            undisturbedMax = std::max(undisturbedMax, std::fabs(reference));
        }
    }
    EXPECT_LE(referenceMax, 1.1 * undisturbedMax)
        << "the sample drove a phase current reference to " << referenceMax << " A";
    EXPECT_NEAR(block.device().dcLinkMeasurement().linkVoltage(), 785.0, 1.0);
}

std::vector<Case> cases() {
    const Sample samples[] = {
        {"TenGiga", 1e10}, {"MinusTenGiga", -1e10}, {"Mega", 1e6}, {"NearFloatMax", 3e38}};
    std::vector<Case> all;
    for (const PortGroup& group :
         {stringVoltages, dcLinkHalves, phaseVoltages, stringCurrents, phaseCurrents}) {
        for (const Sample& sample : samples) {
            all.push_back({group, sample});
        }
    }
    return all;
}

INSTANTIATE_TEST_SUITE_P(EveryMeasuredPort, LargeFiniteSampleTest, testing::ValuesIn(cases()),
                         [](const testing::TestParamInfo<Case>& param) {
                             const Case& c = param.param;
                             return std::string(c.group.name) + c.sample.name;
                         });

} // namespace large_finite

} // namespace
