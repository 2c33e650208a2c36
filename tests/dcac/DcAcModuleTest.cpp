/*
 * Drives a DC/AC module through its 1 ms and 1 s tasks and checks what arrives in its link voltage
 * reference and in the simulated DC-link measurement. The fixture empties the parameter registry,
 * constructs the objects the module depends on, and leaves the module itself to build(), which
 * each test calls before setting a controller's demand and counting ticks. The registry is static
 * state shared by all tests, so entries are addressed relative to the count read just before the
 * module is built. A demand has no effect until the start delay has run out, so tests of the later
 * behaviour call passStartDelay() first.
 */
#include "dcac/DcAcModule.h"

#include "config/ConfigOperatingMode.h"
#include "config/DummyInit.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcController.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "tests/dcac/RegistryExpectations.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

namespace {

using registry_test::ExpectedParameter;
using registry_test::Kind;

// A controller whose DC-link demand the test sets.
class DemandController final : public DcAcController {
public:
    using DcAcController::DcAcController;

    void step(float, float, float, float, float, float, float, float, float) override {}
    void controllerHook12() override {}
    void evaluateModulator(float, float, float) override {}
    float getRequiredLinkVoltage() const override { return demand; }
    void controllerHook18() override {}
    void controllerHook19() override {}

    // Read through getRequiredLinkVoltage(), so a new value takes effect with the module's next
    // tick.
    float demand = 0.0f; // [V]
};

// Differs from the plain ConfigOperatingMode only in its off-grid answer, so a different result
// comes from that answer alone.
class BackupMode final : public ConfigOperatingMode {
public:
    bool isOffGrid() const override { return true; }
};

class DcAcModuleTest : public ::testing::Test {
protected:
    // The registry is cleared before anything is constructed, because clearing later would drop
    // entries that constructors have made.
    void SetUp() override {
        ObjectConfigurable::clear();
        sync_.emplace(nullptr, capacityWork_, capacityOpenRelayWork_, &gridConnected_, 10000.0f, 2,
                      0.00062831852f);
        dcLink_.emplace(nullptr, nullptr, 10000.0f, gridConnected_);
        controller_.emplace(*sync_, *dcLink_, periphery_, capacityWork_, capacityOpenRelayWork_, 1);
        second_.emplace(*sync_, *dcLink_, periphery_, capacityWork_, capacityOpenRelayWork_, 2);
    }
    // Runs before the fixture's members are destroyed, so the registry is emptied while the
    // registered objects still exist.
    void TearDown() override { ObjectConfigurable::clear(); }

    DcAcModule& build(const ConfigOperatingMode& mode) {
        // Read before the module is constructed, so this is the index of the module's own entry;
        // its parameters follow from firstEntry_ + 1.
        firstEntry_ = ObjectConfigurable::count();
        module_.emplace(nullptr, &periphery_, *controller_, *second_, &*sync_, *dcLink_, nullptr,
                        nullptr, mode, nullptr, nullptr);
        return *module_;
    }

    // Sends one value through the same sweep as a full parameter set: every registered object is
    // offered a file holding this single entry.
    static void load(std::uint32_t chid, float value) {
        ParameterSetBuilder set;
        set.add(chid, value);
        // Held in a named vector because the reader receives only a pointer and a length, so the
        // bytes have to live through the sweep.
        const std::vector<std::uint8_t> bytes = set.entries();
        FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
        ObjectConfigurable::loadAll(file);
    }

    // Runs the 1 ms task until the start delay has run out.
    static void passStartDelay(DcAcModule& m) {
        // Watches the remaining delay instead of counting ticks, since float rounding decides
        // which tick ends it. That last tick still writes nothing; the next one is the first to
        // pass a demand on.
        while (m.startDelay > 0.0f) {
            m.tick();
        }
    }

    // Used by the grid synchronisation and both controllers, and declared ahead of them so that it
    // is destroyed after them.
    std::int32_t capacityWork_[3] = {1, 1, 1};
    float capacityOpenRelayWork_[3] = {1e-9f, 1e-9f, 1e-9f};
    ConfigOperatingMode gridConnected_;
    DummyInit periphery_;
    // Optional members put construction off until SetUp() has cleared the registry.
    std::optional<Ac3PGridsyncModule> sync_;
    std::optional<DummyDcLinkMeasurement> dcLink_;
    std::optional<DemandController> controller_;
    std::optional<DemandController> second_;
    // Declared after the objects it is given, so it is destroyed before them.
    std::optional<DcAcModule> module_;
    std::uint32_t firstEntry_ = 0;
};

TEST_F(DcAcModuleTest, EntersTheRegistryAheadOfItsParameters) {
    DcAcModule& m = build(gridConnected_);
    // One entry for the module plus 19 for its parameters.
    ASSERT_EQ(ObjectConfigurable::count(), firstEntry_ + 20);
    // The cast selects the module's ObjectConfigurable base, whose address may differ from that of
    // the whole object.
    EXPECT_EQ(ObjectConfigurable::entry(firstEntry_), static_cast<ObjectConfigurable*>(&m));
    // The rows stand in registration order, so moving a parameter in the module means moving its
    // row. The last two numbers are access class and decimal exponent, both 0 when left out: 2300
    // with exponent -1 stands for 230 V.
    const ExpectedParameter expected[] = {
        {"DEVICE_VALUE_IS_BOOSTERLESS_U16", 0x70020002, Kind::flag, 0.0f},
        {"DEVICE_VALUE_NROFACLEGS_F32", 0xE50000C4, Kind::integer, 3.0f},
        {"ACBRIDGEBACKUP_TIME_SACMAXTIMECONSTANT_F32", 0xED0000C4, Kind::real, 5.0f},
        {"DEVICE_POWERAPPARENT_BACKUPLIMIT_F32", 0x080000C4, Kind::real, 5000.0f},
        {"ACBRIDGEBACKUP_CURRENT_THERMAL_MAX_F32", 0x730200C4, Kind::real, 28.0f},
        {"ACBRIDGEBACKUP_CURRENT_PVPOINT_THERMAL_MAX_F32", 0x740200C4, Kind::real, 16.0f},
        {"ACBRIDGEBACKUP_POWERACTIVE_ASYMMETRIC_MAX_F32", 0x710200C4, Kind::real, 1000.0f},
        {"ACBRIDGE_CURRENT_MEASRANGE_01_F32", 0xBC0000C4, Kind::integer, 0.0f, 0, -3},
        {"unnamed switch", 0, Kind::flag, 0.0f},
        {"DEVICE_MODE_ISSINGLEPHASE_U16", 0xDA000002, Kind::flag, 0.0f},
        {"ACBRIDGE_VALUE_OVERCURRENTCONCEALMENT_F32", 0x090100C4, Kind::integer, 7.0f},
        {"ISTEMPDERATER_TEMPERATURE_XMIN_F32", 0xB60000C4, Kind::real, -19.97f},
        {"ISTEMPDERATER_CURRENT_APPARENT_YMIN_F32", 0xB70000C4, Kind::real, 0.0f},
        {"ISTEMPDERATER_TEMPERATURE_XMAX_F32", 0xB80000C4, Kind::real, 0.0f},
        {"ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32", 0xB90000C4, Kind::real, 0.0f},
        {"GRIDLIMITUAC_MODE_01_U16", 0x23010002, Kind::integer, 0.0f, 1, 0},
        {"VACPEAKDETECTOR_TIME_LIMIT_F32", 0x0F0100C4, Kind::integer, 500.0f, 0, -6},
        {"GRID_VOLTAGE_NOMINAL_F32", 0x090000C4, Kind::integer, 2300.0f, 0, -1},
        {"ACBRIDGE_VOLTAGE_MEASRANGE_01_F32", 0xBB0000C4, Kind::integer, 2300.0f, 0, -1},
    };
    for (std::uint32_t i = 0; i < 19; ++i) {
        const ExpectedParameter& e = expected[i];
        // The unnamed switch has no catalogue label to look up; that its identifier is 0 is still
        // checked below.
        if (e.chid != 0) {
            EXPECT_EQ(lookupParameterId(e.label), e.chid) << e.label;
        }
        registry_test::expectParameter(ObjectConfigurable::entry(firstEntry_ + 1 + i), e);
    }

    // Loaded values arrive scaled by the exponent: 0.0005 s is 500 us, 240 V is 2400 dV.
    load(lookupParameterId("VACPEAKDETECTOR_TIME_LIMIT_F32"), 0.00075f);
    load(lookupParameterId("GRID_VOLTAGE_NOMINAL_F32"), 240.0f);
    // Entry 17 after the module is row 16 of the table, the peak detector time; the grid voltage
    // is the entry after it.
    const auto* limit =
        dynamic_cast<const DataType<int>*>(ObjectConfigurable::entry(firstEntry_ + 17));
    const auto* nominal =
        dynamic_cast<const DataType<int>*>(ObjectConfigurable::entry(firstEntry_ + 18));
    ASSERT_NE(limit, nullptr);
    ASSERT_NE(nominal, nullptr);
    EXPECT_EQ(limit->value, 750);
    EXPECT_EQ(nominal->value, 2400);
}

// For about a second nothing is written; the DC-link measurement keeps its 0.
TEST_F(DcAcModuleTest, StartDelayHoldsBackTheFirstSecond) {
    DcAcModule& m = build(gridConnected_);
    controller_->demand = 650.0f;
    int ticks = 0;
    while (m.startDelay > 0.0f) {
        m.tick();
        ++ticks;
        // Checked after every tick, including the one that ends the delay.
        ASSERT_EQ(m.linkVoltageReference, 0.0f) << ticks;
        ASSERT_EQ(dcLink_->requiredLinkVoltage, 0.0f) << ticks;
    }
    // 1.0 - n*0.001 in float: the delay ends on the 1000th or the 1001st tick.
    EXPECT_GE(ticks, 1000);
    EXPECT_LE(ticks, 1001);
    m.tick();
    EXPECT_EQ(m.linkVoltageReference, 650.0f);
    EXPECT_EQ(dcLink_->requiredLinkVoltage, 650.0f);
}

// A demand falling from 650 V to 600 V: the reference holds 650 V for 160 ms, then falls by
// 0.5 V per millisecond and meets 600 V 100 ms later; the link measurement gets the demand
// itself at once. A rise is followed at once, also in the middle of the decay.
TEST_F(DcAcModuleTest, PeakHoldKeepsAFallingDemandFor160MsThenDecays) {
    DcAcModule& m = build(gridConnected_);
    passStartDelay(m);
    // A rise from 0 is taken over in one tick and gives the peak to be held.
    controller_->demand = 650.0f;
    m.tick();
    ASSERT_EQ(m.linkVoltageReference, 650.0f);

    controller_->demand = 600.0f;
    // 260 ms are 160 ms of holding plus 50 V / 0.5 V per ms = 100 ms of decay.
    for (int ms = 1; ms <= 260; ++ms) {
        m.tick();
        ASSERT_EQ(dcLink_->requiredLinkVoltage, 600.0f);
        // The first decay step, at 161 ms, gives 649.5 V. Multiples of 0.5 are exact in float, so
        // the comparison needs no tolerance.
        const float expected = ms <= 160 ? 650.0f : 650.0f - 0.5f * static_cast<float>(ms - 160);
        ASSERT_EQ(m.linkVoltageReference, expected) << ms;
    }
    EXPECT_EQ(m.linkVoltageReference, 600.0f);
    // One tick more shows that the decay stops at the demand instead of running below it.
    m.tick();
    EXPECT_EQ(m.linkVoltageReference, 600.0f);
    EXPECT_EQ(m.holdTimer, 0.0f);

    // Into a new decay, then a rise above the decaying value.
    controller_->demand = 550.0f;
    // 160 ticks of holding and 10 of decay bring the reference to 595 V, between the 550 V demand
    // and the coming 620 V.
    for (int ms = 0; ms < 170; ++ms) {
        m.tick();
    }
    ASSERT_LT(m.linkVoltageReference, 600.0f);
    controller_->demand = 620.0f;
    m.tick();
    EXPECT_EQ(m.linkVoltageReference, 620.0f);
    // With the timer back at 0, the next fall starts a full hold again.
    EXPECT_EQ(m.holdTimer, 0.0f);
}

struct DemandCase {
    const char* label;
    bool backup;
    bool boosterless;
    float expected; // [V]
};

// A boosterless unit adds 20 V to every demand outside backup operation; in backup the second
// controller's demand is taken as it is.
TEST_F(DcAcModuleTest, BoosterlessAddsTwentyVoltsOutsideBackup) {
    // The different demands, 650 V and 610 V, show which controller was asked; 670 V is the first
    // one's demand plus 20 V.
    const DemandCase cases[] = {
        {"with booster", false, false, 650.0f},
        {"boosterless", false, true, 670.0f},
        {"backup, boosterless", true, true, 610.0f},
        {"backup", true, false, 610.0f},
    };
    const BackupMode backup;
    for (const DemandCase& c : cases) {
        SCOPED_TRACE(c.label);
        // A new module starts with reference 0, so the 670 V peak of one case cannot be held over
        // the 610 V of the next. Resetting here also destroys the old module before build() reads
        // the registry count.
        module_.reset();
        // The cast gives both arms of the conditional a common base type, so the mode is bound by
        // reference and not copied.
        DcAcModule& m =
            build(c.backup ? static_cast<const ConfigOperatingMode&>(backup) : gridConnected_);
        load(lookupParameterId("DEVICE_VALUE_IS_BOOSTERLESS_U16"), c.boosterless ? 1.0f : 0.0f);
        controller_->demand = 650.0f;
        second_->demand = 610.0f;
        passStartDelay(m);
        m.tick();
        EXPECT_EQ(dcLink_->requiredLinkVoltage, c.expected);
        EXPECT_EQ(m.linkVoltageReference, c.expected);
    }
}

// The 1 s task, the sweeps' apply and reset, the two bridge operations, the module hooks and
// the handler table leave the 1 ms state alone.
TEST_F(DcAcModuleTest, OtherOperationsLeaveTheOneMillisecondTaskAlone) {
    DcAcModule& m = build(gridConnected_);
    controller_->demand = 650.0f;
    // Stops halfway through the start delay, so that a change by the 1 s task would show in what
    // remains.
    for (int n = 0; n < 500; ++n) {
        m.tick();
    }
    const float delay = m.startDelay;
    // The module has a tick() for each timer interface; this reference reaches the 1 s one, while
    // m.tick() is the 1 ms task.
    TimerSecondTick& second = m;
    for (int n = 0; n < 1000; ++n) {
        second.tick();
    }
    EXPECT_EQ(m.startDelay, delay);

    passStartDelay(m);
    m.tick();
    controller_->demand = 600.0f;
    // One tick with a lower demand leaves the hold running, with timer and peak both nonzero, so a
    // reset by any call below would be noticed.
    m.tick();
    const float timer = m.holdTimer;
    ASSERT_EQ(timer, 0.5f);

    const std::uint32_t state = m.configState;
    EXPECT_EQ(ObjectConfigurable::applyAll(), 0);
    ObjectConfigurable::resetAll();
    EXPECT_EQ(m.applyParameters(), 0);
    m.resetState();
    EXPECT_EQ(m.configState, state);
    m.bridgeOperation7();
    m.bridgeOperation8();
    EXPECT_EQ(m.moduleHook1(1, 2, 3), 0);
    EXPECT_EQ(m.moduleHook2(1, 2, 3), 0);
    EXPECT_EQ(m.moduleHook3(), nullptr);
    // The last pass uses index handlerCount, one past the table, which has to leave the state
    // alone as well.
    for (std::size_t h = 0; h < DcAcModule::handlerCount + 1; ++h) {
        m.runHandler(h);
    }
    EXPECT_LE(m.startDelay, 0.0f); // not restarted
    EXPECT_EQ(m.holdTimer, timer);
    EXPECT_EQ(m.holdValue, 650.0f);
    EXPECT_EQ(m.linkVoltageReference, 650.0f);
    EXPECT_EQ(dcLink_->requiredLinkVoltage, 600.0f);

    // The 1 ms task through its interface is the same task.
    TimerMilliSecondTick& milli = m;
    // A second tick with the lower demand moves the timer on by another 0.5.
    milli.tick();
    EXPECT_EQ(m.holdTimer, 1.0f);
}

} // namespace
