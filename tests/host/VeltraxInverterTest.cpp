#include "sim/engine/HostEngine.h"

#include "config/DataType.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "host/BlockUserData.h"
#include "host/Device.h"
#include "host/UserSettings.h"

#include "tests/support/BalancedGrid.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <numbers>
#include <string>

namespace {

// Port indices count from 0, while the test names count from 1: output ports three and four are
// indices 2 and 3.
constexpr int busPort = 0;
constexpr int phaseVoltagePort = 3;
constexpr int dcLinkPort = 2;

// The inverter block under the project's host engine, on a stiff balanced 230 V / 50 Hz grid.
class VeltraxInverterTest : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(engine.load(VELTRAX_BLOCK_PATH)) << error(); }
    void TearDown() override { engine.terminate(); }

    // Clearing first drops the parameters of an earlier case, so the block sees just the three
    // given here.
    void setParameters(std::uint8_t variant, std::uint8_t gridSet, std::string_view config) {
        engine.clearParameters();
        engine.setUint8Parameter(0, {variant});
        engine.setUint8Parameter(1, {gridSet});
        engine.setStringParameter(2, config);
    }

    // Start is tried only after a successful initialisation; on false, error() holds the reason
    // for the stop.
    bool startBlock(std::uint8_t variant = 1, std::string_view config = "") {
        setParameters(variant, 1, config);
        return engine.initialize() && engine.start();
    }

    void setStartCommand(double value) {
        ASSERT_TRUE(engine.setBusElement(busPort, "startCommand", value));
    }

    // Sets the grid voltages of the coming step and runs it.
    bool stepOnGrid() {
        // Taking the phase from the step count keeps the voltages continuous across several
        // runOnGrid calls.
        const std::array<double, 3> u = balancedGridVoltages(engine.stepCount());
        engine.setInputs(phaseVoltagePort, u);
        // The halves add up to 785 V, above the 563 V peak between two phases of a 230 V grid.
        const std::array<double, 2> halves = {392.5, 392.5};
        engine.setInputs(dcLinkPort, halves);
        return engine.step();
    }

    bool runOnGrid(std::uint64_t steps) {
        for (std::uint64_t i = 0; i < steps; ++i) {
            if (!stepOnGrid()) {
                return false;
            }
        }
        return true;
    }

    // A view of the record the block keeps in its pointer work; the test only reads through it.
    Device device() const { return Device(const_cast<void**>(engine.pwork().data())); }
    // Needs a started block: after a failed start, pointer work entry 0 is null.
    std::int32_t syncState() const { return device().gridSync().syncState(); }
    std::string error() const { return engine.error().value_or("no error text"); }

    HostEngine engine;
};

// Takes the command through 0, 1, 1, 0 and 2. Only 0 to 1 and 0 to 2 are rises from zero, so the
// state may change after these two and must hold after the others.
TEST_F(VeltraxInverterTest, EveryRiseOfTheStartCommandFromZeroStartsSynchronisation) {
    ASSERT_TRUE(startBlock()) << error();
    setStartCommand(0.0);
    ASSERT_TRUE(runOnGrid(100));
    EXPECT_EQ(syncState(), Ac3PGridsyncModule::stateIdle);

    setStartCommand(1.0);
    ASSERT_TRUE(runOnGrid(6000));
    EXPECT_EQ(syncState(), Ac3PGridsyncModule::stateSynchronised);
    setStartCommand(1.0);
    ASSERT_TRUE(runOnGrid(100));
    EXPECT_EQ(syncState(), Ac3PGridsyncModule::stateSynchronised) << "no rise, no restart";
    setStartCommand(0.0);
    ASSERT_TRUE(runOnGrid(100));
    EXPECT_EQ(syncState(), Ac3PGridsyncModule::stateSynchronised) << "stopping is no start";
    setStartCommand(2.0);
    // One step has to be enough, because the restart belongs to the step that sees the rise. The
    // comparison relies on the synchronised state having a larger number than the state a restart
    // enters.
    ASSERT_TRUE(runOnGrid(1));
    EXPECT_LT(syncState(), Ac3PGridsyncModule::stateSynchronised) << "the second rise restarts";
}

struct StartCase {
    double command;
    bool starts;
};

// The fraction is cut towards zero: 0.7 and -0.99 both give 0 and start nothing, while -1.5 gives
// -1, which is not zero and does start. NaN has no integer part and counts as 0.
TEST_F(VeltraxInverterTest, TheStartCommandCountsByItsIntegerPart) {
    ASSERT_TRUE(startBlock()) << error();
    const double nan = std::nan("");
    for (const StartCase c : {StartCase{0.7, false}, StartCase{-0.99, false}, StartCase{nan, false},
                              StartCase{-1.5, true}}) {
        // Each command meets a newly started block, so neither the state nor the last command of
        // the case before can decide the result.
        engine.terminate();
        ASSERT_TRUE(startBlock()) << error();
        setStartCommand(c.command);
        ASSERT_TRUE(runOnGrid(10));
        EXPECT_EQ(syncState() != Ac3PGridsyncModule::stateIdle, c.starts) << c.command;
    }
}

// Compares bit patterns, since a NaN is unequal even to itself and isnan would not show the sign.
// In 0xFFF8000000000000 the sign bit, all exponent bits and the top fraction bit are set, which
// makes it negative and quiet.
TEST_F(VeltraxInverterTest, PortsThreeAndFourCarryTheNegativeQuietNan) {
    ASSERT_TRUE(startBlock()) << error();
    for (int step = 0; step < 3; ++step) {
        ASSERT_TRUE(stepOnGrid());
        for (int port : {2, 3}) {
            ASSERT_EQ(engine.output(port).size(), 32u);
            for (double value : engine.output(port)) {
                std::uint64_t bits = 0;
                std::memcpy(&bits, &value, sizeof bits);
                EXPECT_EQ(bits, 0xFFF8000000000000ull);
            }
        }
    }
}

// Starts the same loaded library twice, so anything the first run leaves behind would show in the
// second. The first pass calls terminate before any start.
TEST_F(VeltraxInverterTest, PortsThreeAndFourCarryTheNanAgainInTheNextRun) {
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        engine.terminate();
        ASSERT_TRUE(startBlock()) << error();
        for (int step = 0; step < 2; ++step) {
            ASSERT_TRUE(stepOnGrid());
            for (int port : {2, 3}) {
                for (double value : engine.output(port)) {
                    std::uint64_t bits = 0;
                    std::memcpy(&bits, &value, sizeof bits);
                    ASSERT_EQ(bits, 0xFFF8000000000000ull);
                }
            }
        }
    }
}

// The record the start path and the 1 ms path read, element by element, as the host wrote it.
class VeltraxInverterBusTest : public VeltraxInverterTest,
                               public ::testing::WithParamInterface<HostEngine::BusLayout> {
protected:
    // Writes a value of its own into every element; `round` makes them differ between calls.
    void writeEveryElement(int round) {
        // With round 1 an int32 at index 3 becomes 1003 and a double at index 1 becomes 1.125;
        // round 2 gives 2003 and 1.25. Multiples of an eighth are exact in binary, so the check
        // can compare for equality.
        for (std::size_t e = 0; e < userSettingsElementCount; ++e) {
            const int index = static_cast<int>(e);
            if (userSettingsElements[e].type == SettingType::int32) {
                ASSERT_TRUE(
                    engine.setBusElementAt(busPort, index, std::int32_t{1000 * round + index}));
            } else {
                // The start command stays below 1: no start path.
                const double value = e == 0 ? 0.25 * round : index + 0.125 * round;
                ASSERT_TRUE(engine.setBusElementAt(busPort, index, value));
            }
        }
    }

    void expectRecordHoldsRound(int round) const {
        const auto* data = static_cast<const BlockUserData*>(engine.userData());
        ASSERT_NE(data, nullptr);
        // Fields are read as bytes at the offsets of the settings table, which describe the
        // block's record and not the bus, whose layout the test parameter changes.
        const auto* record = reinterpret_cast<const unsigned char*>(&data->settings);
        for (std::size_t e = 0; e < userSettingsElementCount; ++e) {
            SCOPED_TRACE(userSettingsElements[e].name);
            const int index = static_cast<int>(e);
            if (userSettingsElements[e].type == SettingType::int32) {
                std::int32_t value = 0;
                std::memcpy(&value, record + userSettingsElements[e].offset, sizeof value);
                EXPECT_EQ(value, 1000 * round + index);
            } else {
                double value = 0.0;
                std::memcpy(&value, record + userSettingsElements[e].offset, sizeof value);
                EXPECT_EQ(value, e == 0 ? 0.25 * round : index + 0.125 * round);
            }
        }
    }
};

// The layout is registered before the block initialises, so the whole run uses it. After step 0
// the ten further steps are 1 to 10, and step 10 is the next one in which the 1 ms rate hits.
TEST_P(VeltraxInverterBusTest, TheSettingsRecordHoldsTheBusWhenTheMillisecondPathReadsIt) {
    engine.registerBusType("UserSettingsBus", HostEngine::userSettingsBusElements(), GetParam());
    ASSERT_TRUE(startBlock()) << error();
    writeEveryElement(1);
    ASSERT_TRUE(stepOnGrid()); // step 0: every rate hits
    expectRecordHoldsRound(1);
    writeEveryElement(2);
    ASSERT_TRUE(runOnGrid(10)); // up to and with the next 1 ms step
    expectRecordHoldsRound(2);
}

// Running both layouts shows that the copy does not depend on one particular placement of the
// elements in the bus.
INSTANTIATE_TEST_SUITE_P(Layouts, VeltraxInverterBusTest,
                         ::testing::Values(HostEngine::BusLayout::Spread,
                                           HostEngine::BusLayout::Natural));

// A wrong element type does not stop the start; the block runs on without the bus. Its record
// keeps the values for settings not given: NaN for doubles and settingNotGivenInt32 for integers.
TEST_F(VeltraxInverterTest, ABusOfAnotherLayoutIsNotCopied) {
    auto elements = HostEngine::userSettingsBusElements();
    elements[3].dataType = SS_DOUBLE; // pvTrackingMode1 should be int32
    engine.registerBusType("UserSettingsBus", elements);
    ASSERT_TRUE(startBlock()) << error();
    setStartCommand(1.0);
    // Steps 0 to 19 include two hits of the 1 ms rate, at 0 and 10, so a copy made there would
    // show as well.
    ASSERT_TRUE(runOnGrid(20));
    EXPECT_EQ(syncState(), Ac3PGridsyncModule::stateIdle) << "no start without the start command";
    const auto* data = static_cast<const BlockUserData*>(engine.userData());
    EXPECT_TRUE(std::isnan(data->settings.startCommand));
    EXPECT_EQ(data->settings.pvTrackingMode1, settingNotGivenInt32);
}

// With a start command but no string input, the only current left to ask for is the one the filter
// capacitor draws from the grid.
TEST_F(VeltraxInverterTest, SynchronisesAndReferencesOnlyTheCapacitorCurrent) {
    ASSERT_TRUE(startBlock(1, "")) << error();
    setStartCommand(1.0);
    ASSERT_TRUE(runOnGrid(8000));
    EXPECT_TRUE(device().gridSync().isSynchronised());
    double peak = 0.0;
    // At ten steps per millisecond, 200 steps are one full 50 Hz period, so each phase passes both
    // its peaks. The sampled maximum misses the true peak by about 0.01 % at worst.
    for (int step = 0; step < 200; ++step) {
        ASSERT_TRUE(stepOnGrid());
        for (double reference : engine.output(1)) {
            peak = std::max(peak, std::fabs(reference));
        }
    }
    // Peak capacitor current is C times angular frequency times peak voltage: 28.4e-6 * 314.16 *
    // 325.27 is about 2.90, so readings from roughly 2.82 to 2.99 pass.
    const double expected = 28.4e-6 * 2.0 * std::numbers::pi * 50.0 * 230.0 * std::numbers::sqrt2;
    EXPECT_NEAR(peak, expected, 0.03 * expected);
    for (double command : engine.output(0)) {
        EXPECT_EQ(command, 0.0) << "strings without input voltage do not switch";
    }
}

// Entries are separated by semicolons and counted from 1. The second has no comma and so no value,
// which ends the start before a device is left in the pointer work.
TEST_F(VeltraxInverterTest, AMalformedConfigurationStopsTheStartWithTheParsersMessage) {
    EXPECT_FALSE(startBlock(1, "GRID_VOLTAGE_NOMINAL_F32,230;FRT_MODE_U16"));
    EXPECT_EQ(error(), "External config error\nEntry 2: wrong format, value for chid expected");
    EXPECT_EQ(engine.pwork()[0], nullptr) << "no device after a failed start";
}

// A start that fails on its configuration text leaves nothing behind: the next start assembles
// and runs a device whose parameter sweeps meet only its own objects.
TEST_F(VeltraxInverterTest, AStartAfterAFailedStartAssemblesAndRuns) {
    EXPECT_FALSE(startBlock(1, "GRID_VOLTAGE_NOMINAL_F32,230;FRT_MODE_U16"));
    engine.terminate();
    ASSERT_TRUE(startBlock(1, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32,20")) << error();
    EXPECT_EQ(device().apparentCurrentMax().value, 20.0f);
    setStartCommand(1.0);
    EXPECT_TRUE(runOnGrid(2000)) << error();
}

TEST_F(VeltraxInverterTest, EveryEntryAfterANulInTheConfigurationTextArrives) {
    using namespace std::string_literals;
    // The s suffix covers both joined literals and keeps the length, so the text goes on after the
    // NUL; a plain C string would end there.
    ASSERT_TRUE(startBlock(1, "ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32,20\0;"
                              "PV_POWERACTIVE_HARDWARE_MAX_02_F32,1234.5"s))
        << error();
    EXPECT_EQ(device().stringPowerMax(1).value, 1234.5f) << "the entry after the NUL";
    EXPECT_EQ(device().apparentCurrentMax().value, 20.0f) << "a NUL after a number ends it";
}

// The text is a std::string so that it can hold a NUL; the message needs none, because the parser
// writes it out as a backslash and a zero.
struct NulCase {
    std::string text;
    const char* message; // after "External config error\n"
};

TEST_F(VeltraxInverterTest, TheParserReportsANulItCannotUse) {
    using namespace std::string_literals;
    // In the first text the NUL ends a usable number, so the error comes from entry 2. In the
    // second it is part of the name, and in the third it leaves no digits to read. That last
    // literal is split because "\0230" would be read as the octal escape \023 followed by a 0.
    for (const NulCase& c : {NulCase{"GRID_VOLTAGE_NOMINAL_F32,230\0;NOT_A_PARAMETER_F32,1"s,
                                     "Entry 2: CHID not found: NOT_A_PARAMETER_F32"},
                             NulCase{"GRID_VOLTAGE\0_NOMINAL_F32,230"s,
                                     "Entry 1: CHID not found: GRID_VOLTAGE\\0_NOMINAL_F32"},
                             NulCase{"GRID_VOLTAGE_NOMINAL_F32,\0"
                                     "230"s,
                                     "Entry 1: value is not numeric"}}) {
        engine.terminate();
        EXPECT_FALSE(startBlock(1, c.text));
        EXPECT_EQ(error(), std::string("External config error\n") + c.message);
    }
}

TEST_F(VeltraxInverterTest, ReportsTheCodeGenerationEnvironmentFailures) {
    struct Case {
        HostEngine::EnvironmentAnswer answer;
        const char* text;
    };
    for (const Case c : {Case{HostEngine::EnvironmentAnswer::Fails,
                              "Unknown error during call to 'rtwenvironmentmode'."},
                         Case{HostEngine::EnvironmentAnswer::NoValue,
                              " Unable to determine a valid code generation environment mode"}}) {
        // A separate host keeps the code generation setting away from the fixture's engine. The
        // failure must come from initialisation, and the leading blank of the second text is part
        // of the exact comparison.
        HostEngine generating;
        ASSERT_TRUE(generating.load(VELTRAX_BLOCK_PATH));
        generating.setUint8Parameter(0, {1});
        generating.setUint8Parameter(1, {1});
        generating.setStringParameter(2, "");
        generating.setCodeGeneration(true);
        generating.setEnvironmentAnswer(c.answer);
        EXPECT_FALSE(generating.initialize());
        EXPECT_EQ(generating.error().value_or(""), c.text);
    }
}

TEST_F(VeltraxInverterTest, AnEmptyConfigurationAndAnyVariantStartNormally) {
    for (std::uint8_t variant : {0, 1, 5, 16, 200}) {
        engine.terminate();
        // The braces turn the variant into an int, since a uint8_t would be printed as a
        // character.
        ASSERT_TRUE(startBlock(variant, "")) << int{variant} << ": " << error();
        setStartCommand(1.0);
        ASSERT_TRUE(runOnGrid(20)) << error();
    }
}

} // namespace
