#include "agf/AgfStandardAsNzs4777v2r2020.h"
#include "agf/AgfStandardDefault.h"
#include "agf/DefaultPoverFLogic.h"
#include "agf/DefaultPoverVLogic.h"

#include "tests/agf/LineRig.h"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>

// The two grid-code standards behind the P(f) and P(U) lines: the default standard is the
// default logics and nothing else, and each standard keeps its own state, so switching the
// selection mid-run continues each from where it stopped.
namespace line_test {
namespace {

// Runs the default logics directly, the way the line objects would run them without a standard.
class BareLogics final : public AgfStandard {
public:
    void runPoverF(AgfStandardPoverFInterface& line) override { frequency.step(line); }
    void runPoverV(AgfStandardPoverVInterface& line) override { voltage.step(line); }

    DefaultPoverFLogic frequency;
    DefaultPoverVLogic voltage;
};

// An over-frequency event and its recovery, then an under-frequency dip [Hz] per 100 ms block.
constexpr std::array<float, 24> kFrequencyProfile = {
    50.0f, 50.4f, 50.7f, 51.1f, 51.3f, 50.9f, 50.6f, 50.1f, 50.0f, 49.99f, 50.0f, 50.0f,
    50.0f, 49.7f, 49.3f, 48.9f, 49.2f, 49.6f, 49.9f, 50.0f, 50.0f, 50.02f, 50.0f, 50.0f};
// An over-voltage event and an under-voltage dip [V] per 100 ms block.
constexpr std::array<float, 24> kVoltageProfile = {
    230.0f, 245.0f, 251.0f, 252.0f, 254.0f, 258.0f, 252.0f, 251.0f, 249.0f, 240.0f, 230.0f, 230.0f,
    225.0f, 214.0f, 211.0f, 205.0f, 200.0f, 209.0f, 214.0f, 217.0f, 230.0f, 230.0f, 230.0f, 230.0f};
constexpr int kBlock = 100; // steps per profile entry

void configure(AgfLinePowerActiveOverFrequency& line) {
    line.parameters.mode.value = 1;
    line.parameters.underEnable.value = 49.8f;
    line.parameters.underDisableMin.value = 49.95f;
    line.parameters.overStopFrequency.value = 52.0f;
    line.parameters.underStopFrequency.value = 48.0f;
    line.parameters.resetDelay.value = 0.1f;
    line.parameters.slewRate01.value = 40.0f;
    line.parameters.slewRate03.value = 40.0f;
    line.setNominalPower(kNominal);
    line.setStorageAvailable(true);
}

void configure(AgfLinePowerActiveOverVoltage& line) {
    line.parameters.mode.value = 1;
    line.parameters.underEnable.value = 216.0f;
    line.parameters.underRelease.value = 216.0f;
    line.parameters.activationDelay.value = 0.05f;
    line.parameters.timeConstant.value = 0.2f;
    line.parameters.powerReferenceOver.value = 0;
    line.parameters.overGradient.value = 2.0f;
    line.parameters.underGradient.value = 2.0f;
    line.setNominalPower(kNominal);
}

// The power follows the lower of its demand and the limit of the step before, as the device's
// power would, so the logics see a power that reacts to them.
template <typename Line> struct Plant {
    Plant() { configure(line); }
    float power = 8000.0f; // [W]
    Line line;

    void step(AgfStandard& standard, float input) {
        line.setReferencePower(power);
        line.update(standard, true, power, input);
        float upper = 0.0f;
        float lower = 0.0f;
        line.getLimits(upper, lower);
        const float demand = 8000.0f;
        const float limitHigh = upper * kNominal / 100.0f;
        const float limitLow = lower * kNominal / 100.0f;
        power = demand > limitHigh ? limitHigh : (demand < limitLow ? limitLow : demand);
    }
};

class AgfStandardTest : public RegistryTest {};

TEST_F(AgfStandardTest, DefaultStandardReproducesTheDefaultLogicsThroughTheLines) {
    AgfStandardDefault standard;
    BareLogics bare;
    Plant<AgfLinePowerActiveOverFrequency> viaStandardF;
    Plant<AgfLinePowerActiveOverFrequency> viaBareF;
    Plant<AgfLinePowerActiveOverVoltage> viaStandardV;
    Plant<AgfLinePowerActiveOverVoltage> viaBareV;
    int differing = 0;
    int limited = 0;
    for (std::size_t b = 0; b < kFrequencyProfile.size(); ++b) {
        for (int n = 0; n < kBlock; ++n) {
            // P(f) and P(U) interleaved on the one standard, as the active power limitation runs
            // them: the two logics must not disturb each other.
            viaStandardF.step(standard, kFrequencyProfile[b]);
            viaStandardV.step(standard, kVoltageProfile[b]);
            viaBareF.step(bare, kFrequencyProfile[b]);
            viaBareV.step(bare, kVoltageProfile[b]);
            differing += viaStandardF.power != viaBareF.power ? 1 : 0;
            differing += viaStandardV.power != viaBareV.power ? 1 : 0;
            differing += viaStandardF.line.isOverActive() != viaBareF.line.isOverActive() ? 1 : 0;
            differing += viaStandardV.line.isUnderActive() != viaBareV.line.isUnderActive() ? 1 : 0;
            limited += viaStandardF.power != 8000.0f || viaStandardV.power != 8000.0f ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0);
    EXPECT_GT(limited, 500) << "the profiles must exercise the responses";
    EXPECT_EQ(standard.frequencyLogic().state(), bare.frequency.state());
    EXPECT_EQ(standard.voltageLogic().state(), bare.voltage.state());
}

// One line switched between the standards in blocks; a reference line per standard runs that
// standard alone on the same inputs of its blocks. Each standard must continue exactly where it
// stopped, so the switched line's results in a standard's blocks equal that standard's reference.
template <typename Line> void checkSwitching(const std::array<float, 24>& profile) {
    AgfStandardDefault defaultSwitched;
    AgfStandardAsNzs4777v2r2020 asNzsSwitched;
    AgfStandardDefault defaultAlone;
    AgfStandardAsNzs4777v2r2020 asNzsAlone;
    Line switched;
    Line defaultReference;
    Line asNzsReference;
    configure(switched);
    configure(defaultReference);
    configure(asNzsReference);
    int compared = 0;
    int differing = 0;
    int apart = 0;
    for (std::size_t b = 0; b < profile.size(); ++b) {
        // Blocks of 100 ms alternating AS/NZS, default, default, AS/NZS, ...: runs of different
        // lengths in both standards.
        const bool asNzs = (b % 3) != 1;
        for (int n = 0; n < kBlock; ++n) {
            const float power = 7000.0f + static_cast<float>(n) * 10.0f; // [W]
            const float input = profile[b];
            Line& reference = asNzs ? asNzsReference : defaultReference;
            AgfStandard& alone = asNzs ? static_cast<AgfStandard&>(asNzsAlone) : defaultAlone;
            AgfStandard& selected =
                asNzs ? static_cast<AgfStandard&>(asNzsSwitched) : defaultSwitched;
            for (Line* line : {&switched, &reference}) {
                line->setReferencePower(8000.0f);
            }
            switched.update(selected, true, power, input);
            reference.update(alone, true, power, input);
            float su = 0.0f, sl = 0.0f, ru = 0.0f, rl = 0.0f;
            const bool sa = switched.getLimits(su, sl);
            const bool ra = reference.getLimits(ru, rl);
            differing += (su != ru || sl != rl || sa != ra) ? 1 : 0;
            ++compared;
            // The other standard's reference gives a different answer somewhere, so the
            // comparison tells the standards apart.
            Line& other = asNzs ? defaultReference : asNzsReference;
            float ou = 0.0f, ol = 0.0f;
            other.getLimits(ou, ol);
            apart += (ou != ru || ol != rl) ? 1 : 0;
        }
    }
    EXPECT_EQ(differing, 0) << "of " << compared;
    EXPECT_GT(apart, 100);
}

TEST_F(AgfStandardTest, SwitchingStandardsMidRunContinuesEachFrequencyResponse) {
    checkSwitching<AgfLinePowerActiveOverFrequency>(kFrequencyProfile);
}

TEST_F(AgfStandardTest, SwitchingStandardsMidRunContinuesEachVoltageResponse) {
    checkSwitching<AgfLinePowerActiveOverVoltage>(kVoltageProfile);
}

// The AS/NZS response picked up again after a spell of the default standard: still holding
// the limit it had, from the P_M it captured, although the reference power has changed since.
TEST_F(AgfStandardTest, AsNzsResponseHeldAcrossASpellOfTheDefaultStandard) {
    AgfStandardDefault defaultStandard;
    AgfStandardAsNzs4777v2r2020 asNzs;
    AgfLinePowerActiveOverFrequency line;
    configure(line);
    line.parameters.activationDelay.value = 0.0f;
    line.setStorageAvailable(false);
    line.setReferencePower(8000.0f);
    for (int n = 0; n < 5; ++n) {
        line.update(asNzs, true, 8000.0f, 51.1f);
    }
    float upper = 0.0f, lower = 0.0f;
    line.getLimits(upper, lower);
    ASSERT_NEAR(upper, 40.0f, 1e-3f); // (1 - 0.9 / 1.8) x 80 %
    line.setReferencePower(3000.0f);
    for (int n = 0; n < 500; ++n) {
        line.update(defaultStandard, true, 3000.0f, 50.8f);
    }
    line.update(asNzs, true, 4000.0f, 50.8f);
    line.getLimits(upper, lower);
    EXPECT_NEAR(upper, 40.0f, 1e-3f);
    EXPECT_EQ(lower, upper);
    EXPECT_TRUE(line.isOverActive());
    EXPECT_EQ(asNzs.frequencyLogic().referencePercent(), 80.0f);
    EXPECT_EQ(asNzs.frequencyLogic().state(), AsNzsPoverFLogic::stateOverResponse);
}

} // namespace
} // namespace line_test
