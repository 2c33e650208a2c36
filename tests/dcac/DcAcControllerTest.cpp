#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "framework/ModelMath.h"
#include "tests/dcac/DcAcControllerRig.h"
#include "tests/dcac/RegistryExpectations.h"
#include "tests/support/ParameterSetBuilder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <vector>

namespace controller_test {
namespace {

using registry_test::ExpectedParameter;
using registry_test::Kind;

constexpr double kFloatEps = std::numeric_limits<float>::epsilon();

void load(const ParameterSetBuilder& set) {
    const std::vector<std::uint8_t> bytes = set.entries();
    FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
    ObjectConfigurable::loadAll(file);
}

std::uint32_t chid(const char* name) {
    return lookupParameterId(name);
}

class DcAcControllerTest : public RegistryTest {};

// ---------------------------------------------------------------------------------------------
// Construction and parameters

TEST_F(DcAcControllerTest, EntersTheRegistryAheadOfItsParametersInTheirOrder) {
    Rig rig;
    rig.construct();
    // Periphery 1, synchroniser 6, link measurement 8 entries before the controller.
    const std::uint32_t first = 1 + 6 + 8;
    ASSERT_EQ(ObjectConfigurable::count(), first + 27);
    EXPECT_EQ(ObjectConfigurable::entry(first),
              static_cast<const ObjectConfigurable*>(&*rig.controller));

    // The CHIDs as the catalogue lists them; the base class's parameters first, then the four
    // of the concrete controller.
    const ExpectedParameter expected[] = {
        {"GRID_VOLTAGE_NOMINAL_F32", 0x090000C4, Kind::real, 230.0f},
        {"DEVICE_FREQUENCY_NOMINAL_F32", 0x6E0000C4, Kind::real, 50.0f},
        {"ACBRIDGE_INDUCTANCE_CHOKE_F32", 0x110100C4, Kind::real, 4.8e-4f},
        {"POWERMANAGER_CAPACITY_LINK_F32", 0x210100C4, Kind::real, 0.02f},
        {"ACBRIDGE_CAPACITY_ACFILTER_MAX_F32", 0xF50300C4, Kind::real, 1.0f},
        {"ACBRIDGE_CAPACITY_ACFILTER_MIN_F32", 0xF60300C4, Kind::real, 0.0f},
        {"ACBRIDGE_FACTOR_CONTROL_TIMECONSTANT_F32", 0x290100C4, Kind::real, 1e-4f},
        {"ACBRIDGE_FACTOR_KI_F32", 0xC10000C4, Kind::real, 0.0f},
        {"integrator gain", 0, Kind::real, 188.49556f},
        {"order 3", 0, Kind::real, 3.0f},
        {"order 5", 0, Kind::real, 5.0f},
        {"order 7", 0, Kind::real, 7.0f},
        {"RIPPLECONTROL_MODE_U16", 0x9D030002, Kind::u16, 0.0f},
        {"RIPPLECONTROL_FREQUENCY_F32", 0x9C0300C4, Kind::real, 1900.0f},
        {"GRID_INDUCTANCE_F32", 0x9B0300C4, Kind::real, 4e-4f},
        {"ACBRIDGEBACKUP_FACTOR_CHOKE_FIT_01_F32", 0xAD0200C4, Kind::real, 0.0f},
        {"ACBRIDGEBACKUP_FACTOR_CHOKE_FIT_02_F32", 0xAE0200C4, Kind::real, 0.0f},
        {"ACBRIDGEBACKUP_FACTOR_CHOKE_FIT_03_F32", 0xAF0200C4, Kind::real, 0.0f},
        {"ACBRIDGE_MODE_PWM_DEADTIME_COMPENSATION_ENABLE_U16", 0xD8030002, Kind::u16, 0.0f},
        {"DEVICE_VALUE_IS_BOOSTERLESS_U16", 0x70020002, Kind::flag, 0.0f},
        {"DEVICE_MODE_ISSINGLEPHASE_U16", 0xDA000002, Kind::flag, 0.0f},
        {"DCLINK_PERCENT_MIN_F32", 0x220100C4, Kind::real, 0.7f},
        {"ACBRIDGE_FACTOR_THIRD_HARMONICS_SCALING_F32", 0xC20200C4, Kind::real, 0.16666667f},
        {"POWERMANAGER_VOLTAGE_LINKMIN_F32", 0xA90100C4, Kind::real, 590.0f},
        {"ACBRIDGE_CAPACITY_ACFILTER_RELATION_F32", 0xF70300C4, Kind::real, 0.0f},
        {"ACBRIDGE_RESISTANCE_ZEROSEQ_ACTIVE_DAMPING_F32", 0x390400C4, Kind::real, 1.0f},
    };
    for (std::uint32_t i = 0; i < 26; ++i) {
        const ExpectedParameter& e = expected[i];
        if (e.chid != 0) {
            EXPECT_EQ(lookupParameterId(e.label), e.chid) << e.label;
        }
        registry_test::expectParameter(ObjectConfigurable::entry(first + 1 + i), e);
    }
    EXPECT_EQ(rig.controller->identifier(), kIdentifier);
    EXPECT_EQ(&rig.controller->periphery(), &rig.periphery);
}

// The five periphery values are read once, at construction: changing the periphery afterwards
// does not reach the parameter block.
TEST_F(DcAcControllerTest, PeripheryValuesAreTakenAtConstruction) {
    Rig rig;
    rig.periphery.switchingFrequency = 16000.0f;
    rig.periphery.secondRate = 12000.0f;
    rig.periphery.thirdRate = 9000.0f;
    rig.periphery.fourthRate = 8000.0f;
    rig.periphery.deadTime = 2e-6f;
    DcAcControllerDDSRF& c = rig.construct();
    rig.periphery.switchingFrequency = 1.0f;
    rig.periphery.secondRate = 2.0f;
    rig.periphery.thirdRate = 3.0f;
    rig.periphery.fourthRate = 4.0f;
    rig.periphery.deadTime = 5.0f;
    EXPECT_EQ(c.applyParameters(), 0);

    const Ac3PCtrlModelParameters& p = c.parameters;
    EXPECT_EQ(p.real(0), 4500.0f); // half the third rate
    EXPECT_EQ(p.real(1), 12000.0f);
    EXPECT_EQ(p.real(2), 16000.0f);
    EXPECT_EQ(p.real(3), 8000.0f);
    EXPECT_EQ(p.real(4), 8000.0f);
    EXPECT_EQ(p.real(19), 2e-6f);
}

struct CapacityCase {
    const char* label;
    std::int32_t nanofarad[3];
    float min;
    float max;
    double expected[3]; // [F]
};

// Apply writes the whole parameter block from the loaded parameters; the entries the
// controller does not own keep what they held.
TEST_F(DcAcControllerTest, ApplyWritesTheParameterBlockFromTheParameters) {
    const CapacityCase cases[] = {
        {"within", {28400, 28400, 28400}, 0.0f, 1.0f, {28.4e-6, 28.4e-6, 28.4e-6}},
        {"clamped", {500, 20000, 90000}, 1e-6f, 5e-5f, {1e-6, 20e-6, 50e-6}},
        // A minimum above the maximum: above the maximum gives the maximum, else the minimum.
        {"crossed", {10000, 25000, 40000}, 3e-5f, 2e-5f, {30e-6, 20e-6, 20e-6}},
    };
    for (const CapacityCase& cc : cases) {
        SCOPED_TRACE(cc.label);
        ObjectConfigurable::clear();
        Rig rig({cc.nanofarad[0], cc.nanofarad[1], cc.nanofarad[2]}, {3.3e-6f, 1.0f, 1.0f});
        DcAcControllerDDSRF& c = rig.construct();
        rig.nominalPower.item(ConfigNominalPower::activePowerNominal).value = 9000.0f;

        // Construction sets the balancing entries; apply keeps whatever they hold then.
        EXPECT_EQ(c.parameters.real(33), 0.0f);
        EXPECT_EQ(c.parameters.real(34), 0.1f);
        EXPECT_EQ(c.parameters.real(35), 2.0f);
        c.parameters.setReal(34, 0.25f);

        ParameterSetBuilder set;
        set.add(chid("GRID_VOLTAGE_NOMINAL_F32"), 220.0f)
            .add(chid("DEVICE_FREQUENCY_NOMINAL_F32"), 60.0f)
            .add(chid("ACBRIDGE_INDUCTANCE_CHOKE_F32"), 6e-4f)
            .add(chid("POWERMANAGER_CAPACITY_LINK_F32"), 0.004f)
            .add(chid("ACBRIDGE_CAPACITY_ACFILTER_MAX_F32"), cc.max)
            .add(chid("ACBRIDGE_CAPACITY_ACFILTER_MIN_F32"), cc.min)
            .add(chid("ACBRIDGE_FACTOR_CONTROL_TIMECONSTANT_F32"), 3e-4f)
            .add(chid("ACBRIDGE_FACTOR_KI_F32"), 2e-6f)
            .add(chid("RIPPLECONTROL_MODE_U16"), 1.0f)
            .add(chid("RIPPLECONTROL_FREQUENCY_F32"), 300.0f)
            .add(chid("GRID_INDUCTANCE_F32"), 5e-4f)
            .add(chid("ACBRIDGEBACKUP_FACTOR_CHOKE_FIT_01_F32"), 6.5e-4f)
            .add(chid("ACBRIDGEBACKUP_FACTOR_CHOKE_FIT_02_F32"), -2e-5f)
            .add(chid("ACBRIDGEBACKUP_FACTOR_CHOKE_FIT_03_F32"), 1.5e-7f)
            .add(chid("ACBRIDGE_MODE_PWM_DEADTIME_COMPENSATION_ENABLE_U16"), 2.0f)
            .add(chid("DEVICE_VALUE_IS_BOOSTERLESS_U16"), 1.0f)
            .add(chid("ACBRIDGE_FACTOR_THIRD_HARMONICS_SCALING_F32"), 0.1f)
            .add(chid("POWERMANAGER_VOLTAGE_LINKMIN_F32"), 560.0f)
            .add(chid("ACBRIDGE_CAPACITY_ACFILTER_RELATION_F32"), 0.25f)
            .add(chid("ACBRIDGE_RESISTANCE_ZEROSEQ_ACTIVE_DAMPING_F32"), 2.5f);
        load(set);
        c.setPeakCurrentLimit(17.5f);
        EXPECT_EQ(c.applyParameters(), 0);
        c.setPeakCurrentLimit(30.0f); // taken at the next apply only

        const Ac3PCtrlModelParameters& p = c.parameters;
        const double omegaNominal = 2.0 * kPi * 60.0;
        const auto near = [](double expected) { return 4.0 * kFloatEps * std::fabs(expected); };
        EXPECT_EQ(p.real(0), 5000.0f);
        EXPECT_EQ(p.real(1), 10000.0f);
        EXPECT_EQ(p.real(2), 10000.0f);
        EXPECT_EQ(p.real(3), 10000.0f);
        EXPECT_EQ(p.real(4), 10000.0f);
        EXPECT_NEAR(p.real(5), omegaNominal, near(omegaNominal));
        EXPECT_NEAR(p.real(6), kSqrt2 * 220.0, near(311.0));
        EXPECT_EQ(p.real(7), 0.004f);
        EXPECT_EQ(p.real(8), 6e-4f);
        EXPECT_EQ(p.real(9), 1.5e-7f);
        EXPECT_EQ(p.real(10), -2e-5f);
        EXPECT_EQ(p.real(11), 6.5e-4f);
        double mean = 0.0;
        for (int x = 0; x < 3; ++x) {
            EXPECT_NEAR(p.real(12 + x), cc.expected[x], near(cc.expected[x])) << x;
            EXPECT_NEAR(c.filterCapacity(static_cast<std::size_t>(x)), cc.nanofarad[x] * 1e-9,
                        near(cc.nanofarad[x] * 1e-9));
            mean += cc.expected[x] / 3.0;
            EXPECT_EQ(p.real(15 + x), 1.6e-5f); // not the controller's
        }
        EXPECT_NEAR(c.meanFilterCapacity(), mean, near(mean));
        EXPECT_EQ(p.real(18), 0.25f);
        EXPECT_EQ(p.real(19), 0.0f);
        EXPECT_EQ(p.real(20), 2e-6f);
        EXPECT_EQ(p.real(21), 5.0f);
        EXPECT_EQ(p.real(22), 7.0f);
        EXPECT_EQ(p.real(23), 3e-4f);
        EXPECT_EQ(p.real(24), 188.49556f);
        EXPECT_EQ(p.real(25), 100.0f);
        EXPECT_EQ(p.real(26), 2.5f);
        EXPECT_EQ(p.real(27), 400.0f);
        EXPECT_EQ(p.zeroSeqFilterSelect.value, 1);
        const double resonance = 1.0 / std::sqrt(mean * 0.75 * 6e-4);
        EXPECT_NEAR(p.real(29), resonance, near(resonance));
        EXPECT_EQ(p.deadTimeCompensation.value, 1);
        EXPECT_EQ(p.real(31), 1000.0f);
        EXPECT_EQ(p.real(32), 0.5f);
        EXPECT_EQ(p.real(33), 0.0f);
        EXPECT_EQ(p.real(34), 0.25f);
        EXPECT_EQ(p.real(35), 2.0f);
        EXPECT_EQ(p.real(36), 2.0f);
        EXPECT_EQ(p.integer(37), 1);
        EXPECT_EQ(p.real(38), 0.0f);
        EXPECT_EQ(p.real(39), 0.0f); // boosterless
        EXPECT_EQ(p.real(40), 560.0f);
        EXPECT_EQ(p.real(41), 0.1f);
        EXPECT_EQ(p.real(42), 1.4142135f);
        EXPECT_EQ(p.real(43), 1.4142135f);
        EXPECT_EQ(p.real(44), 0.004f);
        EXPECT_EQ(p.real(45), 0.016f);
        EXPECT_EQ(p.real(46), 300.0f);
        EXPECT_EQ(p.real(47), 2000.0f);
        EXPECT_EQ(p.rippleFlags.resonantInPhase, 1); // below 500 Hz
        EXPECT_EQ(p.rippleFlags.enable, 1);
        const double ripplePhase = (0.00371774 - 0.00432719 * 300.0) * kPi / 180.0;
        EXPECT_NEAR(p.real(49), ripplePhase, near(ripplePhase));
        EXPECT_EQ(p.real(50), 1.0f);
        EXPECT_EQ(p.real(51), 0.3f);
        EXPECT_EQ(p.real(52), 5e-4f);
        for (int entry : {53, 54, 55}) {
            EXPECT_NEAR(p.real(entry), 1.01 * 9000.0 / 3.0, near(3030.0)) << entry;
        }
        for (int entry : {56, 57, 58}) {
            EXPECT_EQ(p.real(entry), 17.5f) << entry;
        }
        EXPECT_EQ(p.real(59), 1.4142135f);
        const double capacitorCurrent = 1.3 * 3.3e-6 * omegaNominal * kSqrt2 * 220.0;
        EXPECT_NEAR(p.real(60), 2.0 * capacitorCurrent, near(2.0 * capacitorCurrent));
        EXPECT_EQ(p.real(61), 0.06f);
        EXPECT_EQ(c.configState, 3u);
    }
}

// The defaults leave the ripple-control flags off above 500 Hz and a unit with booster keeps
// the value 50 of entry 39; a vanishing filter capacitance puts the choke resonance at a huge
// finite value instead of an infinity.
TEST_F(DcAcControllerTest, DefaultsLeaveRippleControlOffAndTheResonanceFinite) {
    Rig rig({0, 0, 0});
    DcAcControllerDDSRF& c = rig.construct();
    c.applyParameters();
    const Ac3PCtrlModelParameters& p = c.parameters;
    EXPECT_EQ(p.word(48), 0u);
    EXPECT_EQ(p.real(39), 50.0f);
    EXPECT_EQ(p.deadTimeCompensation.value, 0);
    EXPECT_TRUE(std::isfinite(p.real(29)));
    EXPECT_GT(p.real(29), 1e6f);
    EXPECT_EQ(c.meanFilterCapacity(), 0.0f);
}

// After apply every filter is designed at once; after a reset the frequency-dependent ones are
// silent until the first retune, on the 21st millisecond, and then every 20 ms.
TEST_F(DcAcControllerTest, ResetSilencesTheResonantsUntilTheFirstRetune) {
    Rig rig;
    DcAcControllerDDSRF& c = rig.construct();
    c.applyParameters();
    EXPECT_NE(c.coefficients.resonantFundamental.b, 0.0f);
    EXPECT_NE(c.coefficients.fundamentalBandPass.b0, 0.0f);
    EXPECT_NE(c.coefficients.gainProportional, 0.0f);

    c.resetState();
    EXPECT_EQ(c.coefficients.resonantFundamental.b, 0.0f);
    EXPECT_EQ(c.coefficients.setpointNotch.b0, 0.0f);
    EXPECT_EQ(c.coefficients.modulatorBandPass.b0, 0.0f);
    EXPECT_NE(c.coefficients.gainProportional, 0.0f); // set-up kept
    for (int ms = 1; ms <= 20; ++ms) {
        c.tick();
        ASSERT_EQ(c.coefficients.resonantFundamental.b, 0.0f) << ms;
    }
    c.tick();
    EXPECT_NE(c.coefficients.resonantFundamental.b, 0.0f);

    // The modulation peak is read at every retune: feed one step, then count to the next read.
    std::vector<int> reads;
    for (int ms = 22; ms <= 80; ++ms) {
        rig.dcLink->sample();
        c.step(0.0f, 0.0f, 0.0f, 100.0f, -50.0f, -50.0f, 0.0f, 0.0f, 0.0f);
        c.tick();
        if (c.signals.modulationPeak == 0.0f) {
            reads.push_back(ms);
        }
    }
    EXPECT_EQ(reads, (std::vector<int>{41, 61}));
}

// Reset puts the sequence, set-points, offsets, angle offset, peak history and power set-points
// back; the nominal peak follows the loaded nominal voltage. The injection factor stays.
TEST_F(DcAcControllerTest, ResetRestoresTheStartState) {
    Rig rig;
    DcAcControllerDDSRF& c = rig.construct();
    EXPECT_EQ(c.phaseSequence(), 188);
    EXPECT_EQ(c.minimumPeak(), 325.2691f);
    ParameterSetBuilder set;
    set.add(chid("GRID_VOLTAGE_NOMINAL_F32"), 220.0f);
    load(set);
    c.applyParameters();

    c.setPhaseSequence(203);
    c.setPositiveSetpoint(1.0f, 2.0f);
    c.setNegativeSetpoint(3.0f, 4.0f);
    c.setCurrentOffsets(0.1f, 0.2f, 0.3f);
    c.tick();
    c.setAngleOffset(0.5f);
    c.setInjectionFactor(0.25f);
    c.activePowerSetpoint = 100.0f;
    c.reactivePowerSetpoint = 50.0f;
    rig.dcLink->sample();
    c.step(0.0f, 0.0f, 0.0f, 10.0f, 0.0f, -10.0f, 0.0f, 0.0f, 0.0f);
    ASSERT_TRUE(c.isRunning());
    ASSERT_EQ(c.currentOffset(2), 0.3f);

    c.resetState();
    EXPECT_EQ(c.phaseSequence(), 188);
    EXPECT_EQ(c.sequenceSign(), 1.0f);
    EXPECT_EQ(c.positiveSetpointD(), 0.0f);
    EXPECT_EQ(c.positiveSetpointQ(), 0.0f);
    EXPECT_EQ(c.negativeSetpointD(), 0.0f);
    EXPECT_EQ(c.negativeSetpointQ(), 0.0f);
    for (std::size_t x = 0; x < 3; ++x) {
        EXPECT_EQ(c.currentOffset(x), 0.0f);
    }
    c.tick(); // the request went with the reset
    EXPECT_EQ(c.currentOffset(0), 0.0f);
    EXPECT_EQ(c.angleOffset(), 0.0f);
    EXPECT_EQ(c.injectionFactor(), 0.25f);
    EXPECT_FALSE(c.isRunning());
    EXPECT_EQ(c.activePowerSetpoint, 0.0f);
    EXPECT_EQ(c.reactivePowerSetpoint, 0.0f);
    EXPECT_NEAR(c.minimumPeak(), kSqrt2 * 220.0, 2.0 * kFloatEps * 311.0);
    EXPECT_EQ(c.configState, 0u);
}

// ---------------------------------------------------------------------------------------------
// Offsets, sequence and set-point frames

// With no filter capacitance and equal link halves the current reference is exactly 0, so the
// alpha error of the model is minus the alpha component of the offset-corrected currents.
TEST_F(DcAcControllerTest, OffsetsTakeEffectAtTheNextMillisecondAndClearAtOnce) {
    Rig rig({0, 0, 0});
    DcAcControllerDDSRF& c = rig.construct();
    c.applyParameters();
    c.resetState();
    const auto alphaErrorAfterStep = [&]() {
        rig.dcLink->sample();
        c.step(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        return c.signals.currentErrorAlpha;
    };
    // i_a = -0.1 A after the offset: i_alpha = -0.2/3 A, error +0.0667 A.
    const float withOffset = 2.0f * 0.1f / 3.0f;

    EXPECT_TRUE(c.setCurrentOffsets(0.1f, 0.0f, 0.0f));
    EXPECT_EQ(c.currentOffset(0), 0.0f);
    EXPECT_EQ(alphaErrorAfterStep(), 0.0f);
    c.tick();
    EXPECT_EQ(c.currentOffset(0), 0.1f);
    EXPECT_NEAR(alphaErrorAfterStep(), withOffset, 4.0f * 1.2e-7f * withOffset);

    // A later request waits for the next task; the one in force stays until then.
    EXPECT_TRUE(c.setCurrentOffsets(0.0f, 0.0f, 0.3f));
    EXPECT_EQ(c.currentOffset(0), 0.1f);
    c.tick();
    EXPECT_EQ(c.currentOffset(0), 0.0f);
    EXPECT_EQ(c.currentOffset(2), 0.3f);

    EXPECT_FALSE(c.setCurrentOffsets(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(c.currentOffset(2), 0.0f);
    EXPECT_EQ(alphaErrorAfterStep(), 0.0f);
    c.tick();
    EXPECT_EQ(c.currentOffset(2), 0.0f);
}

struct SequenceCase {
    std::int32_t code;
    float sign;
    float angleOffset; // [rad]
};

// The 100 us step runs on sigma*(theta_fast + angle offset); the set-point path turns both q
// set-points with sigma. Without filter capacitance and injection the filtered set-points
// settle on x1..x4 exactly.
TEST_F(DcAcControllerTest, SequenceSignMirrorsTheAngleAndBothQSetpoints) {
    const SequenceCase cases[] = {{188, 1.0f, 0.0f},
                                  {203, -1.0f, 0.0f},
                                  {0, -1.0f, 0.0f},
                                  {188, 1.0f, 0.4f},
                                  {203, -1.0f, -1.1f}};
    for (const SequenceCase& sc : cases) {
        SCOPED_TRACE(sc.code);
        ObjectConfigurable::clear();
        Rig rig({0, 0, 0});
        DcAcControllerDDSRF& c = rig.construct();
        rig.applyResetAndStart();
        c.setPhaseSequence(sc.code);
        EXPECT_EQ(c.phaseSequence(), sc.code);
        EXPECT_EQ(c.sequenceSign(), sc.sign);
        c.setAngleOffset(sc.angleOffset);

        c.setPositiveSetpoint(1.0f, 2.0f);
        c.setNegativeSetpoint(3.0f, 4.0f);
        double worstAngle = 0.0;
        for (int ms = 0; ms < 300; ++ms) {
            for (int s = 0; s < 10; ++s) {
                rig.step100us();
                const double theta =
                    dbl(sc.sign) * (dbl(rig.sync->thetaFast()) + dbl(sc.angleOffset));
                worstAngle =
                    std::max(worstAngle, std::fabs(dbl(c.signals.sinTheta) - std::sin(theta)));
                worstAngle =
                    std::max(worstAngle, std::fabs(dbl(c.signals.cosTheta) - std::cos(theta)));
            }
            rig.sync->tick();
            c.tick();
        }
        // The sine and cosine polynomials are good to 1.2e-4.
        EXPECT_LT(worstAngle, 1.5e-4);
        // 300 ms are nearly 19 time constants of the slower (q) low-pass.
        EXPECT_NEAR(c.signals.dPos, 1.0f, 1e-6f);
        EXPECT_NEAR(c.signals.qPos, -sc.sign * 2.0f, 1e-5f);
        EXPECT_NEAR(c.signals.dNeg, 3.0f, 1e-6f);
        EXPECT_NEAR(c.signals.qNeg, -sc.sign * 4.0f, 1e-5f);
    }
}

// ---------------------------------------------------------------------------------------------
// DC-link voltage demand and peak history

// Twice the minimum peak plus the link ripple; while the bridge modulates, at most 20 V above
// the measured link voltage.
TEST_F(DcAcControllerTest, LinkVoltageDemandIsTwiceTheMinimumPeakLimitedWhileRunning) {
    struct Case {
        double halfVoltage; // each link half [V]
    };
    for (const Case lc : {Case{300.0}, Case{392.5}}) {
        SCOPED_TRACE(lc.halfVoltage);
        ObjectConfigurable::clear();
        Rig rig;
        DcAcControllerDDSRF& c = rig.construct();
        rig.applyResetAndStart();
        rig.dcLink->inputVoltage1 = static_cast<float>(lc.halfVoltage);
        rig.dcLink->inputVoltage2 = static_cast<float>(lc.halfVoltage);
        // The ripple filter's response to the switch-on decays within a second; its DC
        // rejection, in float on the link sum, leaves about 1e-5 of the link as ripple.
        for (int n = 0; n < 30000; ++n) {
            rig.dcLink->sample();
        }
        const double unlimited = 2.0 * 325.2691;
        const double tol = 0.02;
        EXPECT_NEAR(c.getRequiredLinkVoltage(), unlimited, tol);

        c.step(0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f, 0.0f);
        ASSERT_TRUE(c.isRunning());
        const double link = dbl(rig.dcLink->linkVoltage());
        EXPECT_NEAR(link, 2.0 * lc.halfVoltage, 1e-3);
        EXPECT_NEAR(c.getRequiredLinkVoltage(), std::min(link + 20.0, unlimited), tol);

        // The modulator evaluated on its own computes duties but hands none to the legs.
        const float stepDuty = rig.legs[0].duty();
        c.evaluateModulator(100.0f, -50.0f, -50.0f);
        EXPECT_FALSE(c.isRunning());
        EXPECT_NEAR(c.getRequiredLinkVoltage(), unlimited, tol);
        EXPECT_GT(c.duty(0), 0.2f);
        EXPECT_EQ(rig.legs[0].duty(), stepDuty);
    }
}

// A 100 Hz ripple of 12 V on the link adds its amplitude to the demand: the link measurement's
// ripple SOGI passes its tuned frequency in full on both outputs (the bilinear map shifts its
// tuning by (wT)^2/12 = 3e-4, which costs far less than the 1 % allowed).
TEST_F(DcAcControllerTest, LinkRippleAmplitudeAddsToTheDemand) {
    Rig rig;
    DcAcControllerDDSRF& c = rig.construct();
    rig.applyResetAndStart();
    const double ripple = 12.0;
    double worst = 0.0;
    for (long n = 0; n < 40000; ++n) {
        const double half =
            kHalfLink + 0.5 * ripple * std::sin(2.0 * kPi * 100.0 * static_cast<double>(n) * kStep);
        rig.dcLink->inputVoltage1 = static_cast<float>(half);
        rig.dcLink->inputVoltage2 = static_cast<float>(half);
        rig.dcLink->sample();
        if (n >= 30000) {
            worst = std::max(
                worst, std::fabs(dbl(c.getRequiredLinkVoltage()) - (2.0 * 325.2691 + ripple)));
        }
    }
    EXPECT_LT(worst, 0.01 * ripple);
}

// The feedback-free controller of the device modulates the grid voltage itself: a grid below
// the headroom gives a peak equal to the grid peak (sampled 200 times per period, so within
// 1.3e-4 of it). The minimum over the last three 20 ms windows drops within 40 ms of a lower
// grid and rises only when all three windows saw the higher one.
TEST_F(DcAcControllerTest, MinimumPeakCoversTheLastThreeRetuneWindows) {
    Rig rig;
    DcAcControllerDDSRF& c = rig.construct();
    rig.applyResetAndStart();
    rig.prepareAsDevice();
    rig.grid.peak = 200.0;
    rig.runMs(200);
    const double tol = 200.0 * 1.3e-4 + 1e-3;
    EXPECT_NEAR(c.minimumPeak(), 200.0, tol);
    // The link's apparent ripple as above.
    EXPECT_NEAR(c.getRequiredLinkVoltage(), 2.0 * dbl(c.minimumPeak()), 0.02);

    rig.grid.peak = 180.0;
    rig.runMs(40);
    EXPECT_NEAR(c.minimumPeak(), 180.0, tol);

    rig.runMs(40);
    rig.grid.peak = 200.0;
    for (int ms = 1; ms <= 60; ++ms) {
        rig.runMs();
        if (ms <= 40) {
            ASSERT_NEAR(c.minimumPeak(), 180.0, tol) << ms;
        }
    }
    EXPECT_NEAR(c.minimumPeak(), 200.0, tol);
}

// ---------------------------------------------------------------------------------------------
// The device's feedback-free preparation

// The device zeroes the feedback gains; the duties then carry the feed-forward alone: the phase
// voltage less the limited third-harmonic band-pass part, shifted to the DC midpoint and taken
// per half of the uneven link. The leftover proportional term (kp = 1e-12 Ohm) and one duty's
// float arithmetic stay far below the 2e-6 allowed.
TEST_F(DcAcControllerTest, DevicePreparationLeavesTheFeedForwardInTheDuties) {
    Rig rig;
    DcAcControllerDDSRF& c = rig.construct();
    rig.dcLink->inputVoltage1 = 400.0f;
    rig.dcLink->inputVoltage2 = 380.0f;
    rig.applyResetAndStart();
    rig.prepareAsDevice();
    double worst = 0.0;
    double thirdHarmonicMax = 0.0;
    for (int ms = 0; ms < 400; ++ms) {
        for (int s = 0; s < 10; ++s) {
            rig.step100us();
            const double injected = dbl(c.signals.thirdHarmonicGain) * dbl(c.signals.thirdHarmonic);
            thirdHarmonicMax = std::max(thirdHarmonicMax, std::fabs(injected));
            for (int x = 0; x < 3; ++x) {
                const double u = rig.grid.voltage(rig.time() - kStep, x);
                const double r = dbl(static_cast<float>(u)) - injected + 10.0;
                const double expected = r > 0.0 ? r / 400.0 : r / 380.0;
                worst = std::max(worst, std::fabs(dbl(rig.legs[x].duty()) - expected));
            }
        }
        rig.step1ms();
    }
    EXPECT_LT(worst, 2e-6);
    // The grid peak exceeds the headroom, so the third harmonic really was injected.
    EXPECT_GT(thirdHarmonicMax, 5.0);
}

} // namespace
} // namespace controller_test
