#include "sim/engine/HostEngine.h"

#include "EchoBlockState.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <span>
#include <string>
#include <vector>

namespace {

constexpr int busPort = 0;
// Output 2 repeats the copied settings as doubles; output 3 starts with the failing update, the
// gain, the text length, the conversion status and the time.
constexpr int settingsOutput = 2;
constexpr int parameterOutput = 3;

class HostEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(engine.load(ECHO_BLOCK_PATH)) << engine.error().value_or("");
        // The defaults for each test: no update fails, a gain of 1 passes the string voltages
        // through unchanged, and the text is empty.
        setParameters(0, 1, "");
    }

    void setParameters(std::uint8_t failAtUpdate, std::uint8_t gain, std::string_view text) {
        // Without clearing, a parameter set earlier at a higher index would stay and change the
        // count the block is checked against.
        engine.clearParameters();
        engine.setUint8Parameter(0, {failAtUpdate});
        engine.setUint8Parameter(1, {gain});
        engine.setStringParameter(2, text);
    }

    ::testing::AssertionResult startBlock() {
        // The host's error text travels in the result, so ASSERT_TRUE(startBlock()) prints the
        // reason without further help.
        if (engine.initialize() && engine.start()) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << engine.error().value_or("no error text");
    }

    // Follows entry 0 without a check, so it may be used only between a successful start and
    // terminate.
    const EchoBlockState& state() const {
        return *static_cast<const EchoBlockState*>(engine.pwork()[0]);
    }

    HostEngine engine;
};

TEST_F(HostEngineTest, HandsTheBlockSetUpToTheHost) {
    // Initialisation alone is enough here, since sizes, types and rates are all declared before
    // start.
    ASSERT_TRUE(engine.initialize()) << engine.error().value_or("");
    EXPECT_EQ(engine.blockName(), "EchoBlock");
    // Only the optional callbacks have flags; outputs and terminate are required of each block and
    // do not appear.
    EXPECT_EQ(engine.definedMethods(), SFCN_DEFINES_START | SFCN_DEFINES_UPDATE);
    EXPECT_EQ(engine.expectedParameterCount(), 3);

    const DTypeId busId = engine.dataTypeId("UserSettingsBus");
    ASSERT_NE(busId, INVALID_DTYPE_ID);
    const std::vector<int> inputWidths = {1, 5, 2, 3, 5, 3, 5};
    ASSERT_EQ(engine.numInputPorts(), 7);
    for (int p = 0; p < 7; ++p) {
        EXPECT_EQ(engine.inputWidth(p), inputWidths[static_cast<std::size_t>(p)]) << p;
        EXPECT_EQ(engine.inputDataType(p), p == busPort ? busId : SS_DOUBLE) << p;
    }
    EXPECT_TRUE(engine.inputBusAsStruct(busPort));
    const std::vector<int> outputWidths = {5, 3, 32, 32};
    ASSERT_EQ(engine.numOutputPorts(), 4);
    for (int p = 0; p < 4; ++p) {
        EXPECT_EQ(engine.outputWidth(p), outputWidths[static_cast<std::size_t>(p)]) << p;
        EXPECT_EQ(engine.outputDataType(p), SS_DOUBLE) << p;
    }

    ASSERT_EQ(engine.numSampleTimes(), 3);
    const std::array<double, 3> periods = {1e-4, 1e-3, 1.0};
    for (int i = 0; i < 3; ++i) {
        // Exact comparison is right: both sides come from the same literals and nothing is
        // calculated in between.
        EXPECT_EQ(engine.sampleTime(i), periods[static_cast<std::size_t>(i)]);
        EXPECT_EQ(engine.offsetTime(i), 0.0);
    }

    ASSERT_EQ(engine.numDWork(), 3);
    EXPECT_EQ(engine.dworkIndex("UserSettingsBus"), 0);
    EXPECT_EQ(engine.dworkDataType(0), busId);
    EXPECT_EQ(engine.dworkWidth(0), 1);
    EXPECT_EQ(engine.dworkIndex("capacity"), 1);
    EXPECT_EQ(engine.dworkDataType(1), SS_INT32);
    EXPECT_EQ(engine.dworkWidth(1), 3);
    EXPECT_EQ(engine.dworkIndex("capacityOpenRelay"), 2);
    EXPECT_EQ(engine.dworkDataType(2), SS_SINGLE);
    EXPECT_EQ(engine.dworkWidth(2), 3);
    // An unknown name gives -1, which cannot be mistaken for index 0.
    EXPECT_EQ(engine.dworkIndex("missing"), -1);
    EXPECT_EQ(engine.pwork().size(), 39u);
    EXPECT_EQ(engine.iwork().size(), 1u);
}

TEST_F(HostEngineTest, WorkVectorsHoldWhatTheBlockWroteAtStart) {
    ASSERT_TRUE(startBlock());
    const auto* capacity = static_cast<const std::int32_t*>(engine.dwork(1));
    const auto* capacityOpenRelay = static_cast<const float*>(engine.dwork(2));
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(capacity[i], 1);
        EXPECT_EQ(capacityOpenRelay[i], 1e-9f);
    }
    EXPECT_NE(engine.pwork()[0], nullptr);
    EXPECT_NE(engine.userData(), nullptr);

    engine.terminate();
    EXPECT_FALSE(engine.running());
    // The vector itself can still be read after terminate; the block has only cleared its entry.
    EXPECT_EQ(engine.pwork()[0], nullptr);
    EXPECT_EQ(engine.userData(), nullptr);
}

TEST_F(HostEngineTest, NumericParametersArriveByTheirFirstByte) {
    engine.clearParameters();
    // As a byte, -3 is 0xFD, that is 253, so the block would fail at update 253, far beyond the
    // single step run here. The second elements, 7 and 9, must have no effect.
    engine.setInt8Parameter(0, {-3, 7}); // read unsigned: 253
    engine.setUint8Parameter(1, {2, 9});
    engine.setStringParameter(2, "");
    ASSERT_TRUE(startBlock());
    ASSERT_TRUE(engine.setInputs(1, std::vector<double>{1.0, 2.0, 3.0, 4.0, -5.5}));
    ASSERT_TRUE(engine.step());

    // Gain 2 doubles each voltage, the last from -5.5 to -11; these values are exact in binary and
    // can be compared as they are.
    const std::vector<double> expected = {2.0, 4.0, 6.0, 8.0, -11.0};
    const auto stringCommands = engine.output(0);
    EXPECT_EQ(std::vector<double>(stringCommands.begin(), stringCommands.end()), expected);
    EXPECT_EQ(engine.output(parameterOutput)[0], 253.0);
    EXPECT_EQ(engine.output(parameterOutput)[1], 2.0);
}

// The block converts its text parameter into a buffer of two bytes per character plus one:
// enough for any text of one- and two-byte characters, not for three-byte ones.
TEST_F(HostEngineTest, TextParameterConvertsToUtf8WithinTheBlocksBuffer) {
    struct Case {
        const char* text;
        int bytes;
        int status;
    };
    // The buffer follows from the number of UTF-16 code units: five in the third text give 11
    // bytes for 7 and a terminator, and the surrogate pair gives 5, which its 4 bytes and the
    // terminator fill completely. The last text is split in the source because \xFFb would be read
    // as one hexadecimal escape.
    const Case cases[] = {
        {"", 0, 0},
        {"PV_MODE_MPP_01_U16 1", 20, 0},
        {"Grüße", 7, 0},
        {"\xF0\x9F\x98\x80", 4, 0}, // outside the BMP: a surrogate pair, two code units
        {"€€€€", 6, 1},             // needs 12 bytes, has 8: two whole characters survive
        {"a\xFF"
         "b",
         5, 0}, // a malformed byte becomes U+FFFD (3 bytes)
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        setParameters(0, 1, c.text);
        ASSERT_TRUE(startBlock());
        // Length and status reach the port only in the outputs callback, so one step has to run
        // first.
        ASSERT_TRUE(engine.step());
        EXPECT_EQ(engine.output(parameterOutput)[2], c.bytes);
        EXPECT_EQ(engine.output(parameterOutput)[3], c.status);
        engine.terminate();
    }
}

// Covers too few and too many parameters. The values are all bytes, although the third should be a
// text; the count must be reported before any class is looked at.
TEST_F(HostEngineTest, ParameterCountOtherThanExpectedStopsAtInitialisation) {
    for (std::size_t count : {0u, 2u, 4u}) {
        SCOPED_TRACE(count);
        engine.clearParameters();
        for (std::size_t i = 0; i < count; ++i) {
            engine.setUint8Parameter(i, {0});
        }
        EXPECT_FALSE(engine.initialize());
        EXPECT_EQ(engine.error(), "The block 'EchoBlock' expects 3 parameters, but " +
                                      std::to_string(count) + " were given");
        // A failed initialisation must also block the start.
        EXPECT_FALSE(engine.start());
    }
}

// Every element in the block's record must equal what was written at the host's offsets,
// whatever the layout.
class HostEngineBusTest : public HostEngineTest,
                          public ::testing::WithParamInterface<HostEngine::BusLayout> {};

TEST_P(HostEngineBusTest, BlockCopiesEveryElementThroughTheHostsOffsets) {
    // Replaces the bus type before initialisation, because the block asks for the offsets once, at
    // start, and uses them from then on.
    engine.registerBusType("UserSettingsBus", HostEngine::userSettingsBusElements(), GetParam());
    ASSERT_TRUE(startBlock());
    const auto& elements = HostEngine::userSettingsBusElements();
    std::vector<double> written;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        if (elements[i].dataType == SS_INT32) {
            // Each element gets its own value, so a swapped or shifted copy is noticed: index 3,
            // an int32, gets -4000, and a double at index 1 gets 1.25. Element 0 gets 0.25, whose
            // integer part is 0, so no start is counted.
            const auto value = static_cast<std::int32_t>(-1000 * static_cast<int>(i + 1));
            ASSERT_TRUE(engine.setBusElement(busPort, elements[i].name, value));
            written.push_back(value);
        } else {
            const double value = static_cast<double>(i) + 0.25;
            ASSERT_TRUE(engine.setBusElement(busPort, elements[i].name, value));
            written.push_back(value);
        }
    }
    ASSERT_TRUE(engine.step());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE(elements[i].name);
        if (elements[i].dataType == SS_INT32) {
            EXPECT_EQ(state().settingsInt[i], written[i]);
        } else {
            EXPECT_EQ(state().settingsDouble[i], written[i]);
        }
    }
    // Outputs run before the update, so the copy shows on the port one step later.
    ASSERT_TRUE(engine.step());
    const auto settings = engine.output(settingsOutput);
    // The integers were collected as doubles too, matching the block, which shows all settings on
    // this port as doubles.
    EXPECT_EQ(std::vector<double>(settings.begin(), settings.end()), written);

    // The block's table must agree with what the host answers when asked by type name and index.
    const auto* table = static_cast<const EchoBusEntry*>(engine.userData());
    for (std::size_t i = 0; i < elements.size(); ++i) {
        EXPECT_EQ(table[i].offset, engine.busElementOffset("UserSettingsBus", static_cast<int>(i)));
        EXPECT_EQ(table[i].size, elements[i].dataType == SS_INT32 ? 4 : 8);
    }
}

// The Natural layout is tested beside Spread, so the copy has to work with both sets of offsets.
INSTANTIATE_TEST_SUITE_P(Layouts, HostEngineBusTest,
                         ::testing::Values(HostEngine::BusLayout::Spread,
                                           HostEngine::BusLayout::Natural));

TEST_F(HostEngineTest, PortStorageStaysPutAndCarriesWhatTheCallerWrote) {
    setParameters(0, 3, "");
    ASSERT_TRUE(startBlock());
    // The spans are fetched once and written in each step; the test holds the host to keeping its
    // port memory in place for the whole run.
    const std::span<double> strings = engine.inputStorage(1);
    const std::span<double> phases = engine.inputStorage(3);
    ASSERT_EQ(strings.size(), 5u);
    ASSERT_EQ(phases.size(), 3u);
    EXPECT_TRUE(engine.inputStorage(busPort).empty()) << "a bus is no array of doubles";
    // Inputs have indices 0 to 6, so 7 is the first that does not exist; it gives an empty span
    // rather than an error.
    EXPECT_TRUE(engine.inputStorage(7).empty());
    const double* stringOutput = engine.output(0).data();
    for (int step = 0; step < 3; ++step) {
        for (std::size_t i = 0; i < strings.size(); ++i) {
            strings[i] = 10.0 * step + static_cast<double>(i);
        }
        phases[2] = -1.0 - step;
        ASSERT_TRUE(engine.step());
        EXPECT_EQ(engine.inputStorage(1).data(), strings.data());
        EXPECT_EQ(engine.output(0).data(), stringOutput);
        // In step 2 the fifth voltage is 24, so with gain 3 the output must be 72 in the same
        // step.
        EXPECT_EQ(engine.output(0)[4], 3.0 * (10.0 * step + 4.0)) << "the echo of string 5";
        EXPECT_EQ(engine.output(1)[2], -1.0 - step);
    }
}

// A block that assumed packed elements would read wrong values under this layout and be noticed.
// Even element 0 must not lie at offset 0.
TEST_F(HostEngineTest, DefaultBusLayoutPutsNoElementAtItsPackedOffset) {
    ASSERT_TRUE(engine.initialize());
    const auto& elements = HostEngine::userSettingsBusElements();
    int packed = 0;
    for (std::size_t i = 0; i < elements.size(); ++i) {
        SCOPED_TRACE(elements[i].name);
        const int offset = engine.busElementOffset("UserSettingsBus", static_cast<int>(i));
        EXPECT_NE(offset, packed);
        EXPECT_EQ(offset % 8, 0);
        // Added after the check, so packed is the sum of the sizes of the elements before this
        // one.
        packed += engine.dataTypeSize(elements[i].dataType);
    }
    // The gaps must also show in the size of the whole bus type.
    EXPECT_GT(engine.dataTypeSize(engine.dataTypeId("UserSettingsBus")), packed);
}

TEST_F(HostEngineTest, BusTypesHoldBuiltInElementsOnly) {
    const DTypeId busId = engine.dataTypeId("UserSettingsBus");
    // A bus as an element and a bus without elements are both refused, and a refused name must not
    // stay registered.
    EXPECT_FALSE(engine.registerBusType("Nested", {{"inner", busId}}));
    EXPECT_FALSE(engine.registerBusType("Empty", {}));
    EXPECT_EQ(engine.dataTypeId("Nested"), INVALID_DTYPE_ID);
    EXPECT_EQ(engine.dataTypeId("Empty"), INVALID_DTYPE_ID);
}

// Values are converted only when nothing is lost: 1.5 and 3.0e9, which is above the int32 limit of
// 2147483647, are refused, while 2.0 goes into an int32 and an integer into a double.
TEST_F(HostEngineTest, BusWritesCheckTheElementAndItsType) {
    ASSERT_TRUE(startBlock());
    EXPECT_FALSE(engine.setBusElement(busPort, "noSuchElement", 1.0));
    EXPECT_FALSE(engine.setBusElement(busPort, "pvTrackingMode1", 1.5));   // int32 element
    EXPECT_FALSE(engine.setBusElement(busPort, "pvTrackingMode1", 3.0e9)); // out of range
    // The bus has 32 elements, so index 32 is the first one past the end.
    EXPECT_FALSE(engine.setBusElementAt(busPort, 32, 1.0));
    EXPECT_FALSE(engine.setBusElement(1, "startCommand", 1.0)); // not a bus port
    EXPECT_TRUE(engine.setBusElement(busPort, "pvTrackingMode1", 2.0));
    EXPECT_TRUE(engine.setBusElement(busPort, "startCommand", std::int32_t{3}));
    EXPECT_TRUE(engine.setBusElementAt(busPort, 1, std::nan("")));
    // The block copies the bus in its update, so the record shows the accepted writes only after a
    // step. The refused ones must have left no trace in it.
    ASSERT_TRUE(engine.step());
    EXPECT_EQ(state().settingsInt[3], 2);
    EXPECT_EQ(state().settingsDouble[0], 3.0);
    EXPECT_TRUE(std::isnan(state().settingsDouble[1]));
}

TEST_F(HostEngineTest, RatesHitEveryOneTenAndTenThousandStepsInOrder) {
    using E = EchoBlockState::Event;
    const std::vector<int> all = {E::startCheck, E::rate100us, E::rate1ms, E::rate1s};
    const std::vector<int> fast = {E::startCheck, E::rate100us};
    const std::vector<int> fastAndMs = {E::startCheck, E::rate100us, E::rate1ms};
    // Picks steps at and next to the limits: 9 and 10 for the 1 ms rate, 9999 to 10001 for the 1 s
    // rate.
    const std::map<std::uint64_t, std::vector<int>> expected = {
        {0, all},     {1, fast},    {9, fast},     {10, fastAndMs},    {9990, fastAndMs},
        {9999, fast}, {10000, all}, {10001, fast}, {19990, fastAndMs}, {20000, all}};
    ASSERT_TRUE(startBlock());
    for (std::uint64_t k = 0; k <= 20000; ++k) {
        ASSERT_TRUE(engine.step()) << k;
        if (auto it = expected.find(k); it != expected.end()) {
            SCOPED_TRACE(k);
            // The block resets its event count in each update, so the list holds this step alone.
            EXPECT_EQ(std::vector<int>(state().events, state().events + state().eventCount),
                      it->second);
            EXPECT_DOUBLE_EQ(state().updateTime, static_cast<double>(k) * 1e-4);
        }
    }
    // Step 0 counts as well: 20000 / 1 + 1, 20000 / 10 + 1 and 20000 / 10000 + 1 give 20001, 2001
    // and 3.
    EXPECT_EQ(state().hits[0], 20001u);
    EXPECT_EQ(state().hits[1], 2001u);
    EXPECT_EQ(state().hits[2], 3u);
    EXPECT_EQ(engine.stepCount(), 20001u);
    // After 20001 steps of 0.1 ms the time already stands at the step to come, one beyond the 2.0
    // s of the last update.
    EXPECT_DOUBLE_EQ(engine.time(), 2.0001);
}

// A loop that runs its plant between the block's outputs and its update calls them one at a
// time: the outputs repeated within a step, or left to the update, move no rate's hits.
TEST_F(HostEngineTest, AStepInTwoCallsHitsTheRatesOfOneCall) {
    ASSERT_TRUE(startBlock());
    for (std::uint64_t k = 0; k <= 20000; ++k) {
        if (k % 5 != 0) {
            ASSERT_TRUE(engine.stepOutputs()) << k;
        }
        if (k % 3 == 0) {
            ASSERT_TRUE(engine.stepOutputs()) << k;
        }
        EXPECT_EQ(engine.stepCount(), k);
        ASSERT_TRUE(engine.stepUpdate()) << k;
        EXPECT_DOUBLE_EQ(state().updateTime, static_cast<double>(k) * 1e-4);
    }
    EXPECT_EQ(state().hits[0], 20001u);
    EXPECT_EQ(state().hits[1], 2001u);
    EXPECT_EQ(state().hits[2], 3u);
    EXPECT_EQ(engine.stepCount(), 20001u);
}

TEST_F(HostEngineTest, ConstantTaskUpdateRunsTheStartCheckButNoRate) {
    ASSERT_TRUE(startBlock());
    ASSERT_TRUE(engine.setBusElement(busPort, "startCommand", 1.0));
    // Comes before any base step, so all that the block has counted so far stems from this call.
    ASSERT_TRUE(engine.updateConstantTask());
    EXPECT_EQ(state().constantUpdates, 1u);
    EXPECT_EQ(state().updates, 0u);
    EXPECT_EQ(std::vector<int>(state().events, state().events + state().eventCount),
              std::vector<int>{EchoBlockState::startCheck});
    EXPECT_EQ(state().hits[0] + state().hits[1] + state().hits[2], 0u);
    EXPECT_EQ(state().starts, 1u);
    // The stored command is what keeps the following base step from counting a second rise.
    EXPECT_EQ(engine.iwork()[0], 1);
    // The constant task must not move the clock; otherwise the first base step would miss time 0.
    EXPECT_EQ(engine.stepCount(), 0u);

    // The next base step still starts at time 0 with every rate hit, and sees no new rise.
    ASSERT_TRUE(engine.step());
    EXPECT_EQ(state().hits[0] + state().hits[1] + state().hits[2], 3u);
    EXPECT_EQ(state().starts, 1u);
}

// The call in which a case is expected to fail; the calls before it must succeed.
enum class Phase { Initialize, Start, Step };

// Each case changes one thing in an otherwise working setup. A std::function is needed because one
// of the lambdas captures the shortened bus.
struct FailureCase {
    const char* name;
    std::function<void(HostEngine&)> arrange;
    Phase phase;
    std::string text;
};

TEST_F(HostEngineTest, ErrorTextReachesTheCallerAndStopsTheRun) {
    auto shortBus = HostEngine::userSettingsBusElements();
    // Removing the last element leaves 31, which the block notices only at start, when it counts
    // them.
    shortBus.pop_back();
    const FailureCase cases[] = {
        {"parameter class", [](HostEngine& e) { e.setDoubleParameter(0, {1.0}); },
         Phase::Initialize,
         "EchoBlock: parameters 1 and 2 must be 8-bit integer arrays, parameter 3 a text"},
        {"bus type missing", [](HostEngine& e) { e.removeBusType("UserSettingsBus"); },
         Phase::Initialize, "Data type 'UserSettingsBus' used by block 'EchoBlock' is not defined"},
        {"environment query fails",
         [](HostEngine& e) {
             e.setCodeGeneration(true);
             e.setEnvironmentAnswer(HostEngine::EnvironmentAnswer::Fails);
         },
         Phase::Initialize, "Unknown error during call to 'rtwenvironmentmode'."},
        {"environment query without value",
         [](HostEngine& e) {
             e.setCodeGeneration(true);
             e.setEnvironmentAnswer(HostEngine::EnvironmentAnswer::NoValue);
         },
         Phase::Initialize, " Unable to determine a valid code generation environment mode"},
        {"configuration text", [](HostEngine& e) { e.setStringParameter(2, "!line 3: no value"); },
         Phase::Start, "Echo config error\nline 3: no value"},
        {"bus with an element missing",
         [&](HostEngine& e) { e.registerBusType("UserSettingsBus", shortBus); }, Phase::Start,
         "EchoBlock: UserSettingsBus has 31 elements, expected 32"},
        {"update", [](HostEngine& e) { e.setUint8Parameter(0, {3}); }, Phase::Step,
         "Echo failure at update 3"},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A host of its own for each case keeps changed bus types and environment settings out of
        // the next one.
        HostEngine fresh;
        ASSERT_TRUE(fresh.load(ECHO_BLOCK_PATH));
        fresh.setUint8Parameter(0, {0});
        fresh.setUint8Parameter(1, {1});
        fresh.setStringParameter(2, "");
        c.arrange(fresh);

        // The flag must be false exactly for the cases that fail here; later failures still have
        // to pass this call.
        EXPECT_EQ(fresh.initialize(), c.phase != Phase::Initialize);
        if (c.phase != Phase::Initialize) {
            EXPECT_EQ(fresh.start(), c.phase != Phase::Start);
        }
        if (c.phase == Phase::Step) {
            // Ten steps are asked for, but the third update fails; the step that failed is not
            // counted, so the count stays at 2.
            EXPECT_FALSE(fresh.run(10));
            EXPECT_EQ(fresh.stepCount(), 2u);
            // The host ended the run through the block's terminate.
            EXPECT_EQ(fresh.pwork()[0], nullptr);
        }
        EXPECT_EQ(fresh.error(), c.text);
        EXPECT_FALSE(fresh.running());
        // Calls after a failure are refused and must not replace the first error text, which is
        // compared again at the end.
        EXPECT_FALSE(fresh.step());
        EXPECT_FALSE(fresh.updateConstantTask());
        EXPECT_EQ(fresh.error(), c.text);
    }
}

TEST_F(HostEngineTest, RunsAgainAfterAFailedRun) {
    // A leading exclamation mark makes the block refuse to start and return the rest as its
    // message.
    setParameters(0, 1, "!broken");
    ASSERT_TRUE(engine.initialize());
    ASSERT_FALSE(engine.start());
    setParameters(0, 1, "");
    // Neither terminate nor a new load comes in between: initialising again has to be enough and
    // must remove the old error.
    ASSERT_TRUE(startBlock());
    EXPECT_FALSE(engine.error().has_value());
    EXPECT_TRUE(engine.run(3));
}

TEST_F(HostEngineTest, EnvironmentIsQueriedOnlyWhenTheHostGeneratesCode) {
    ASSERT_TRUE(engine.initialize());
    EXPECT_EQ(engine.environmentQueries(), 0);
    // Both answers let the initialisation pass, since the block refuses only a missing value. The
    // counter is read anew each time because it runs on over several initialisations.
    for (auto answer : {HostEngine::EnvironmentAnswer::NotSimulationTarget,
                        HostEngine::EnvironmentAnswer::SimulationTarget}) {
        engine.setCodeGeneration(true);
        engine.setEnvironmentAnswer(answer);
        const int before = engine.environmentQueries();
        EXPECT_TRUE(engine.initialize()) << engine.error().value_or("");
        EXPECT_EQ(engine.environmentQueries(), before + 1);
    }
}

TEST(HostEngineLoadTest, LibraryThatIsNoBlockGivesAClearError) {
    struct Case {
        std::string path;
        std::string expected;
    };
    // Three stages of failure: a path that does not exist, a file that is no shared library, and a
    // library that loads but lacks the entry point.
    const Case cases[] = {
        {"/nonexistent/NoSuchBlock.so", "Cannot load block library '/nonexistent/NoSuchBlock.so'"},
        {__FILE__, "Cannot load block library"}, // not a shared library at all
        {NOT_A_BLOCK_PATH, "is not a MEX file: it does not export mexFunction"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        HostEngine engine;
        EXPECT_FALSE(engine.load(c.path));
        EXPECT_FALSE(engine.loaded());
        ASSERT_TRUE(engine.error().has_value());
        // Searches for a part of the text only, as the remainder may hold the system loader's own
        // wording.
        EXPECT_NE(engine.error()->find(c.expected), std::string::npos) << *engine.error();
        EXPECT_FALSE(engine.initialize());
        // After a failed load the host holds no library, and the next call says so instead of
        // repeating the load error.
        EXPECT_EQ(engine.error(), "No block library is loaded");
    }
}

TEST(SFunctionLibraryTest, ExportsTheMexEntryPointsAndNothingOfTheBlock) {
    // Opened without the host, so the lookups show the exports of the library itself; RTLD_LOCAL
    // keeps its symbols out of the test program's global scope.
    void* library = dlopen(ECHO_BLOCK_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    // These two names must be found from outside, as the host enters the library through
    // mexFunction.
    EXPECT_NE(dlsym(library, "mexFunction"), nullptr);
    EXPECT_NE(dlsym(library, "mexfilerequiredapiversion"), nullptr);
    // Asks for default visibility inside the block, still stays local.
    EXPECT_EQ(dlsym(library, "echoBlockInternalProbe"), nullptr);
    // The layer's own functions compiled into the block stay local too.
    EXPECT_EQ(dlsym(library, "mexCallMATLAB"), nullptr);
    dlclose(library);
}

} // namespace
