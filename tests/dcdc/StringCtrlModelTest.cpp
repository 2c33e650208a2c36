#include "dcdc/StringCtrlModelClass.h"

#include "framework/ModelMath.h"
#include "tests/dcdc/StringRig.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>

namespace {

using string_test::configureBattery;
using string_test::configureSolar;
using string_test::limitRecord;
using string_test::runMillisecond;
using Limits = StringCtrlModelClass::LimitRecord;

constexpr float linkVoltage = 750.0f; // [V], below every switch-off threshold used here
constexpr double pi = 3.14159265358979323846;
constexpr double floatEps = std::numeric_limits<float>::epsilon();

// Relative error of the input low-pass's DC gain with its coefficients rounded to float: its
// denominator 1 + a1 + a2 is about 4e-3 at 100 Hz / 10 kHz, so one rounding of a1 or a2 moves
// the gain by about 1.2e-7 / 4e-3 = 3e-5.
constexpr double lowPassGainError = 1e-4;

// A solar model at a steady operating point (filters started there), enabled, after a few
// milliseconds so that references, gains and limits are in place.
struct SolarAtPoint {
    SolarAtPoint(float voltage, float current, float reference,
                 Limits records = limitRecord(50.0f, 1e5f, false))
        : u(voltage), i(current), limits(records) {
        configureSolar(model, u, i);
        model.parameters.initialVoltageReference = reference;
        model.setup();
        model.signals.enable = 1;
        run(5);
    }
    void run(int milliseconds) {
        for (int k = 0; k < milliseconds; ++k) {
            runMillisecond(model, u, linkVoltage, i, limits);
        }
    }
    StringCtrlModelClass model;
    float u;
    float i;
    Limits limits;
};

TEST(StringCtrlModelTest, SwitchingWaitsForAUsefulCommandAndStopsAfterTheStarvationTime) {
    struct Case {
        const char* name;
        float starvingPowerReference; // [W]
    };
    const Case cases[] = {{"zero command", 0.0f}, {"command against the current", -500.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolarAtPoint rig(400.0f, 8.0f, 390.0f);
        StringCtrlModelClass& m = rig.model;
        // Set up with no command: nothing switches although the converter is enabled.
        m.signals.powerReference = 0.0f;
        for (int n = 0; n < 3000; ++n) {
            m.step100us(rig.u, linkVoltage, rig.i);
            ASSERT_EQ(m.signals.switchingActive, 0) << n;
        }
        m.signals.powerReference = 2000.0f;
        m.step100us(rig.u, linkVoltage, rig.i);
        EXPECT_EQ(m.signals.switchingActive, 1);
        EXPECT_GT(m.signals.currentReference, 0.0f);

        // 0.2 s at 10 kHz: the 2000th starving sample stops the converter.
        m.signals.powerReference = c.starvingPowerReference;
        int stoppedAt = 0;
        for (int n = 1; n <= 2100 && stoppedAt == 0; ++n) {
            m.step100us(rig.u, linkVoltage, rig.i);
            EXPECT_EQ(m.signals.currentReference, 0.0f);
            stoppedAt = m.signals.switchingActive == 0 ? n : 0;
        }
        EXPECT_EQ(stoppedAt, 2000);
    }
}

TEST(StringCtrlModelTest, WithoutStarvationTimeTheConverterSwitchesOnlyWhileFed) {
    SolarAtPoint rig(400.0f, 8.0f, 390.0f);
    rig.model.parameters.starvationTime = 0.0f;
    rig.model.setup();
    for (float command : {2000.0f, 0.0f, 2000.0f, -500.0f, 2000.0f}) {
        rig.model.signals.powerReference = command;
        rig.model.step100us(400.0f, linkVoltage, 8.0f);
        EXPECT_EQ(rig.model.signals.switchingActive, command > 0.0f ? 1 : 0) << command;
    }
}

TEST(StringCtrlModelTest, LinkVoltageAtTheSwitchOffThresholdStopsSwitchingAtOnce) {
    struct Case {
        float link;    // [V]
        bool switches; // expected
    };
    const Case cases[] = {{549.99f, true}, {550.0f, false}, {600.0f, false}, {0.0f, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link);
        SolarAtPoint rig(400.0f, 8.0f, 390.0f);
        rig.model.parameters.switchOffLinkVoltage = 550.0f;
        rig.model.signals.powerReference = 2000.0f;
        rig.model.step100us(400.0f, 500.0f, 8.0f);
        ASSERT_EQ(rig.model.signals.switchingActive, 1);
        rig.model.step100us(400.0f, c.link, 8.0f);
        EXPECT_EQ(rig.model.signals.switchingActive, c.switches ? 1 : 0);
    }
}

TEST(StringCtrlModelTest, CommandIsTheVoltageControllerOrThePowerCommandWithinTheUpperDroop) {
    // Operating point 400 V, tracking reference 390 V: the voltage controller asks for
    // max(I, 0.1) + (400 - 390) / 10, 9 A at 8 A.
    struct Case {
        const char* name;
        float current;        // [A]
        float powerReference; // [W]
        float voltageMax;     // [V]
        float expected;       // [A]
    };
    const Case cases[] = {
        {"ample power command: voltage controller", 8.0f, 1e5f, 800.0f, 9.0f},
        {"feed-forward at its floor", 0.02f, 1e5f, 800.0f, 1.1f},
        {"small power command: P / U", 8.0f, 2000.0f, 800.0f, 5.0f},
        {"power command above the upper droop", 8.0f, 2000.0f, 380.0f, 5.0f},
        {"upper droop above the power command", 8.0f, 400.0f, 380.0f, 2.0f}, // (400 - 380) / 10
        {"negative command: not below the lower limit 0", 8.0f, -1000.0f, 800.0f, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolarAtPoint rig(400.0f, c.current, 390.0f);
        rig.model.parameters.voltageMax = c.voltageMax;
        rig.model.signals.powerReference = c.powerReference;
        rig.run(2);
        EXPECT_NEAR(rig.model.signals.currentReference, c.expected, 1e-4);
    }
}

TEST(StringCtrlModelTest, CurrentReferenceNeverLeavesItsLimits) {
    // A deterministic sweep over operating points, commands and limit records of both kinds.
    std::uint32_t seed = 12345u;
    const auto uniform = [&seed](float lo, float hi) {
        seed = seed * 1664525u + 1013904223u;
        return lo + (hi - lo) * static_cast<float>(seed >> 8) / 16777216.0f;
    };
    for (int k = 0; k < 300; ++k) {
        const bool battery = k % 2 == 1;
        StringCtrlModelClass m;
        const float u = uniform(0.0f, 900.0f);
        const float i = uniform(-20.0f, 20.0f);
        if (battery) {
            configureBattery(m, u);
            m.parameters.gainRiseFrequency = 50.0f;
        } else {
            configureSolar(m, u, i);
        }
        m.setup();
        m.signals.enable = 1;
        const Limits limits = limitRecord(uniform(0.0f, 30.0f), uniform(0.0f, 8000.0f), battery);
        for (int ms = 0; ms < 30; ++ms) {
            m.signals.powerReference = uniform(-8000.0f, 8000.0f);
            const float uk = u + uniform(-20.0f, 20.0f);
            for (int n = 0; n < 10; ++n) {
                m.step100us(uk, linkVoltage, i);
                ASSERT_LE(m.signals.currentReference, m.signals.currentUpper) << k;
                ASSERT_GE(m.signals.currentReference, m.signals.currentLower) << k;
            }
            m.notchStep();
            m.step1ms();
            m.setLimits(limits, limits);
        }
    }
}

TEST(StringCtrlModelTest, StringSwitchedOffByZeroLimitsCommandsNothing) {
    for (bool battery : {false, true}) {
        SCOPED_TRACE(battery ? "battery" : "solar");
        StringCtrlModelClass m;
        if (battery) {
            configureBattery(m, 500.0f);
        } else {
            configureSolar(m, 400.0f, 8.0f);
        }
        m.setup();
        m.signals.enable = 1;
        for (float command : {1e5f, 2000.0f, -2000.0f, -1e5f}) {
            m.signals.powerReference = command;
            for (int ms = 0; ms < 5; ++ms) {
                runMillisecond(m, battery ? 250.0f : 400.0f, linkVoltage, 8.0f, Limits{});
            }
            EXPECT_EQ(m.signals.currentReference, 0.0f) << command;
            EXPECT_EQ(m.signals.currentUpper, 0.0f);
            EXPECT_EQ(m.signals.currentLower, 0.0f);
        }
    }
}

TEST(StringCtrlModelTest, VanishingStringVoltageIsReplacedByEpsilon) {
    for (float u : {0.0f, -3.0f, 1e-20f, std::numeric_limits<float>::quiet_NaN()}) {
        SCOPED_TRACE(u);
        StringCtrlModelClass m;
        configureSolar(m, 0.0f, 0.0f);
        m.setup();
        m.signals.enable = 1;
        m.signals.powerReference = 2000.0f;
        const Limits limits = limitRecord(12.0f, 4000.0f, false);
        for (int ms = 0; ms < 20; ++ms) {
            runMillisecond(m, u, linkVoltage, 0.0f, limits);
            ASSERT_TRUE(std::isfinite(m.signals.currentReference));
            ASSERT_TRUE(std::isfinite(m.signals.voltageFiltered));
            ASSERT_TRUE(std::isfinite(m.signals.voltageNotched));
        }
        // 2000 W at no voltage is an unbounded current: the power limit gives way to 12 A.
        EXPECT_EQ(m.signals.limitedCurrent, 12.0f);
        EXPECT_EQ(m.signals.currentUpper, 12.0f);
        EXPECT_GE(m.signals.currentReference, 0.0f);
        EXPECT_LE(m.signals.currentReference, 12.0f);
        EXPECT_LT(std::fabs(m.signals.powerUpper), 1e-9f);
    }
}

// D = (Udc - U) / Udc of the last step, with U at least eps as the step took it.
TEST(StringCtrlModelTest, BoostSignalsFollowTheLastStepsVoltages) {
    struct Case {
        float u;
        float link;
        float uTaken;
    };
    const Case cases[] = {{300.0f, 700.0f, 300.0f},
                          {650.0f, 640.0f, 650.0f},
                          {0.0f, 750.0f, model::eps},
                          {-5.0f, 750.0f, model::eps}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        StringCtrlModelClass m;
        configureSolar(m, 300.0f, 5.0f);
        m.parameters.boostVoltageMargin = 5.0f;
        m.setup();
        m.step100us(c.u, c.link, 5.0f);
        const float duty = (c.link - c.uTaken) / c.link;
        EXPECT_EQ(m.boostMode(), c.link - c.uTaken > 5.0f ? 1 : 0);
        EXPECT_EQ(m.voltageDutyProduct(), c.uTaken * duty);
        EXPECT_EQ(m.dutyPerVoltage(), duty / c.uTaken);
    }
}

TEST(StringCtrlModelTest, LimitsCombineTheRecordWithTheModelsOwnLimits) {
    struct Case {
        const char* name;
        float u; // [V]
        Limits record;
        float modelCurrentMax, modelCurrentMin, modelPowerMax, modelPowerMin;
        float currentUpper, currentLower, powerUpper, powerLower;
    };
    const float big = 1e6f;
    const Case cases[] = {
        {"power limit below current limit",
         400.0f,
         {12.0f, 0.0f, 4000.0f, 0.0f},
         big,
         -big,
         big,
         -big,
         10.0f,
         0.0f,
         4000.0f,
         0.0f},
        {"current limit below power limit",
         400.0f,
         {8.0f, 0.0f, 4000.0f, 0.0f},
         big,
         -big,
         big,
         -big,
         8.0f,
         0.0f,
         3200.0f,
         0.0f},
        {"model current limit",
         400.0f,
         {20.0f, 0.0f, 1e5f, 0.0f},
         6.0f,
         -big,
         big,
         -big,
         6.0f,
         0.0f,
         2400.0f,
         0.0f},
        {"model power limit",
         400.0f,
         {20.0f, 0.0f, 1e5f, 0.0f},
         big,
         -big,
         2000.0f,
         -big,
         5.0f,
         0.0f,
         2000.0f,
         0.0f},
        {"symmetric record",
         500.0f,
         {10.0f, -10.0f, 3000.0f, -2000.0f},
         big,
         -big,
         big,
         -big,
         6.0f,
         -4.0f,
         3000.0f,
         -2000.0f},
        {"model charge current limit",
         500.0f,
         {10.0f, -10.0f, big, -big},
         big,
         -2.0f,
         big,
         -big,
         10.0f,
         -2.0f,
         5000.0f,
         -1000.0f},
        {"model charge power limit",
         500.0f,
         {10.0f, -10.0f, big, -big},
         big,
         -big,
         big,
         -1500.0f,
         10.0f,
         -3.0f,
         5000.0f,
         -1500.0f},
        {"string switched off",
         500.0f,
         {0.0f, 0.0f, 0.0f, 0.0f},
         big,
         -big,
         big,
         -big,
         0.0f,
         0.0f,
         0.0f,
         0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringCtrlModelClass m;
        m.parameters.currentMaxLimit = c.modelCurrentMax;
        m.parameters.currentMinLimit = c.modelCurrentMin;
        m.parameters.powerMaxLimit = c.modelPowerMax;
        m.parameters.powerMinLimit = c.modelPowerMin;
        m.signals.voltageNotched = c.u;
        const Limits other{1.0f, -1.0f, 100.0f, -100.0f};
        m.setLimits(c.record, other);
        EXPECT_FLOAT_EQ(m.signals.currentUpper, c.currentUpper);
        EXPECT_FLOAT_EQ(m.signals.currentLower, c.currentLower);
        EXPECT_FLOAT_EQ(m.signals.powerUpper, c.powerUpper);
        EXPECT_FLOAT_EQ(m.signals.powerLower, c.powerLower);
        // The second record only reaches the second set; at 400 V or 500 V 100 W is less than
        // its 1 A.
        EXPECT_FLOAT_EQ(m.signals.currentUpper2, 100.0f / c.u);
        EXPECT_FLOAT_EQ(m.signals.currentLower2, -100.0f / c.u);
        EXPECT_FLOAT_EQ(m.signals.powerUpper2, 100.0f);
        EXPECT_FLOAT_EQ(m.signals.powerLower2, -100.0f);
    }
}

TEST(StringCtrlModelTest, InputFiltersStartInSteadyStateAtTheInitialValues) {
    struct Case {
        float u; // [V]
        float i; // [A]
    };
    const Case cases[] = {{400.0f, 8.0f}, {785.0f, 12.5f}, {150.0f, 0.3f}, {0.0f, 0.0f}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.u);
        StringCtrlModelClass m;
        configureSolar(m, c.u, c.i);
        m.setup();
        m.step100us(c.u, linkVoltage, c.i);
        const float firstVoltage = m.signals.voltageFiltered;
        const float firstCurrent = m.signals.currentFiltered;
        m.notchStep();
        const double u = c.u;
        const double i = c.i;
        // Without the steady start the first output would be b0 * x, about 1e-3 of x; with it
        // the outputs sit on the input from the first sample to within the low-pass's DC gain,
        // and the notch, started on the same input, passes them.
        EXPECT_NEAR(firstVoltage, u, lowPassGainError * u + 1e-6);
        EXPECT_NEAR(firstCurrent, i, lowPassGainError * i + 1e-6);
        EXPECT_NEAR(m.signals.voltageNotched, u, lowPassGainError * u + 1e-6);
        EXPECT_NEAR(m.signals.currentNotched, i, lowPassGainError * i + 1e-6);
        // ... and stay there.
        for (int ms = 0; ms < 500; ++ms) {
            runMillisecond(m, c.u, linkVoltage, c.i, Limits{});
            ASSERT_NEAR(m.signals.voltageFiltered, u, lowPassGainError * u + 1e-6) << ms;
            ASSERT_NEAR(m.signals.voltageNotched, u, lowPassGainError * u + 1e-6) << ms;
            ASSERT_NEAR(m.signals.currentNotched, i, lowPassGainError * i + 1e-6) << ms;
        }
    }
}

// Prewarped bilinear constant of the string filters: the library's single-precision tangent.
// The AC models' tangent polynomial has a linear coefficient of 0.9999569, so for the small
// normalised corners used here it sits about 4e-5 (hundreds of float ulps) below this value.
float libraryConstant(float omega, float rate) {
    return 2.0f * std::tan(omega / rate / 2.0f);
}

TEST(StringCtrlModelTest, FiltersAreDesignedWithTheSinglePrecisionLibraryTangent) {
    StringCtrlModelClass m;
    configureSolar(m, 400.0f, 8.0f);
    m.parameters.gainRiseFrequency = 0.1f;    // [rad/s]
    m.parameters.requestTimeConstant = 0.01f; // [s]
    m.setup();
    const StringCtrlModelCoefficients& c = m.coefficients;

    // Input low-pass, second-order Butterworth: 100 Hz at 10 kHz.
    const float kIn = libraryConstant(6.28318531f * 100.0f, 10000.0f);
    const float nIn = kIn * kIn + 2.828427f * kIn + 4.0f;
    EXPECT_EQ(c.inputLowPass.b0, kIn * kIn / nIn);
    EXPECT_EQ(c.inputLowPass.a1, 2.0f * (kIn * kIn - 4.0f) / nIn);
    EXPECT_EQ(c.inputLowPass.a2, (kIn * kIn - 2.828427f * kIn + 4.0f) / nIn);

    // First-order filters: the voltage request (1/0.01 s at the 1 kHz tracking rate) and the
    // adaptive gains' rise (0.1 rad/s at 10 kHz).
    const struct {
        const char* name;
        const model::Lp1Coefficients& filter;
        float omega; // [rad/s]
        float rate;  // [Hz]
    } firstOrder[] = {{"request", c.requestFilter, 1.0f / 0.01f, 1000.0f},
                      {"gain rise", c.gainRise, 0.1f, 10000.0f}};
    for (const auto& f : firstOrder) {
        SCOPED_TRACE(f.name);
        const float k = libraryConstant(f.omega, f.rate);
        EXPECT_EQ(f.filter.b0, k / (k + 2.0f));
        EXPECT_EQ(f.filter.a1, (k - 2.0f) / (k + 2.0f));
    }

    // Ripple band-pass of gain 5 at the 1 kHz step rate: 100 Hz from set-up, then retuned to
    // the ripple of a 60 Hz grid.
    const auto expectBandPass = [&m](float omega) {
        const float k = libraryConstant(omega, 1000.0f);
        const float e = 2.0f * 5.0f * k;
        const float n = k * k + 4.0f + e;
        const model::SogiCoefficients& b = m.coefficients.rippleBandPass;
        EXPECT_EQ(b.b0, e / n);
        EXPECT_EQ(b.c1, 2.0f * (4.0f - k * k) / n);
        EXPECT_EQ(b.c2, (e - k * k - 4.0f) / n);
    };
    expectBandPass(628.31854f);
    m.setNotchFrequency(753.98224f);
    expectBandPass(753.98224f);
}

TEST(StringCtrlModelTest, NotchRemovesTheLinkRippleAtItsTuning) {
    constexpr double u0 = 400.0;     // [V]
    constexpr double i0 = 8.0;       // [A]
    constexpr double uRipple = 20.0; // [V]
    constexpr double iRipple = 1.0;  // [A]
    struct Case {
        const char* name;
        double rippleHz;
        double retuneHz; // 0: keep the 100 Hz set-up
        bool removed;
    };
    const Case cases[] = {
        {"100 Hz ripple, set-up tuning", 100.0, 0.0, true},
        {"120 Hz ripple, retuned", 120.0, 120.0, true},
        {"120 Hz ripple, not retuned", 120.0, 0.0, false},
        {"400 Hz ripple, retuned", 400.0, 400.0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StringCtrlModelClass m;
        configureSolar(m, static_cast<float>(u0), static_cast<float>(i0));
        m.setup();
        if (c.retuneHz > 0.0) {
            m.setNotchFrequency(static_cast<float>(2.0 * pi * c.retuneHz));
        }
        double voltageError = 0.0;
        double currentError = 0.0;
        double powerError = 0.0;
        long n = 0;
        for (int ms = 0; ms < 500; ++ms) {
            for (int k = 0; k < string_test::samplesPerMillisecond; ++k, ++n) {
                const double phase = 2.0 * pi * c.rippleHz * static_cast<double>(n) * 1e-4;
                m.step100us(static_cast<float>(u0 + uRipple * std::sin(phase)), linkVoltage,
                            static_cast<float>(i0 + iRipple * std::sin(phase + 0.3)));
            }
            m.notchStep();
            if (ms >= 300) { // the band-pass settles within a few milliseconds
                voltageError = std::max(
                    voltageError, std::fabs(static_cast<double>(m.signals.voltageNotched) - u0));
                currentError = std::max(
                    currentError, std::fabs(static_cast<double>(m.signals.currentNotched) - i0));
                powerError = std::max(
                    powerError, std::fabs(static_cast<double>(m.signals.powerNotched) - u0 * i0));
            }
        }
        if (c.removed) {
            // At its tuning the notch has an exact zero; what remains is the DC gain of the
            // rounded low-pass and the single-precision arithmetic, well below 1e-3 of the ripple.
            EXPECT_LT(voltageError, lowPassGainError * u0 + 1e-3 * uRipple);
            EXPECT_LT(currentError, lowPassGainError * i0 + 1e-3 * iRipple);
            EXPECT_LT(powerError,
                      2.0 * lowPassGainError * u0 * i0 + 1e-3 * (uRipple * i0 + u0 * iRipple));
        } else {
            // 20 % off its tuning a notch of gain 5 passes about 7 % of the low-passed ripple
            // (the 100 Hz low-pass itself passes about 57 % at 120 Hz).
            EXPECT_GT(voltageError, 0.02 * uRipple);
        }
    }
}

TEST(StringCtrlModelTest, VoltageRequestAsksForMoreVoltageWhileTheCurrentExceedsTheCommand) {
    // At 400 V and 8 A the request is U + gain * (I - min(P / U, currentUpper)).
    struct Case {
        const char* name;
        float powerReference; // [W]
        float currentLimit;   // [A]
        float gain;           // [V/A]
        float expected;       // [V]
    };
    const Case cases[] = {
        {"current 3 A above the command: gain 10 V/A", 2000.0f, 12.0f, 10.0f, 430.0f},
        {"current 2 A below the command: gain 200 V/A", 4000.0f, 12.0f, 200.0f, 0.0f},
        {"current as commanded", 3200.0f, 12.0f, 10.0f, 400.0f},
        {"command above the current limit of 9 A", 1e5f, 9.0f, 200.0f, 200.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SolarAtPoint rig(400.0f, 8.0f, 390.0f, limitRecord(c.currentLimit, 1e5f, false));
        rig.model.signals.powerReference = 3200.0f; // current as commanded: request = U
        rig.run(200);
        const double before = rig.model.signals.voltageRequest;
        // The notched current carries the low-pass's DC gain error, amplified by the gain.
        const double tolerance =
            static_cast<double>(c.gain) * lowPassGainError * 8.0 + lowPassGainError * 400.0;
        ASSERT_NEAR(before, 400.0, tolerance);
        rig.model.signals.powerReference = c.powerReference;
        rig.run(1);
        // A 10 ms first-order filter at 1 ms steps moves K / (K + 2) = 1/21 of a step at once.
        const double first = rig.model.signals.voltageRequest;
        const double distance = static_cast<double>(c.expected) - before;
        EXPECT_NEAR(first - before, distance / 21.0, 0.01 * std::fabs(distance) + tolerance);
        rig.run(200); // 20 time constants
        EXPECT_NEAR(rig.model.signals.voltageRequest, c.expected, tolerance);
    }
}

TEST(StringCtrlModelTest, BidirectionalStringRequestsItsOwnVoltageAndDoesNotTrack) {
    StringCtrlModelClass m;
    configureBattery(m, 500.0f);
    m.setup();
    m.signals.enable = 1;
    m.signals.groupVoltageReference = 100.0f; // would select the scan branch of a solar string
    m.parameters.dynamicPeakEnabled = 1;
    for (int ms = 0; ms < 1000; ++ms) {
        runMillisecond(m, 500.0f, linkVoltage, 0.0f, limitRecord(10.0f, 5000.0f, true));
    }
    EXPECT_NEAR(m.signals.voltageRequest, 500.0f, lowPassGainError * 500.0);
    EXPECT_EQ(m.signals.voltageReferenceOut, m.signals.voltageNotched);
    EXPECT_EQ(m.signals.voltageRequest, m.signals.voltageNotched);
    EXPECT_EQ(m.signals.lowerReference, 300.0f);
    EXPECT_EQ(m.signals.upperReference, 1000.0f);
    EXPECT_FLOAT_EQ(m.signals.controllerGain, 10.0f); // 1 / 0.1 V/A
    EXPECT_EQ(m.signals.scanActiveOut, 0);
    EXPECT_EQ(m.tracker.stepDone, 0); // the tracker never ran
    EXPECT_EQ(m.tracker.trackerState, MppTracker::stateAfterSetup);
}

TEST(StringCtrlModelTest, ResistanceSelectionAndAdaptiveGains) {
    struct Case {
        std::uint8_t bidirectional;
        std::uint8_t primary;
        std::uint8_t alternate;
        float gain;    // [A/V]
        bool adaptive; // the droop gains rise slowly instead of taking 1/R
    };
    // droopResistance 0.1 V/A, alternateResistance 10 V/A; the adaptive gains belong to a
    // bidirectional string only.
    const Case cases[] = {
        {1, 0, 1, 0.1f, false}, {1, 0, 0, 10.0f, true},  {1, 1, 1, 10.0f, false},
        {1, 1, 0, 10.0f, true}, {0, 0, 0, 10.0f, false}, {0, 0, 1, 10.0f, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << int(c.bidirectional) << int(c.primary) << int(c.alternate));
        StringCtrlModelClass m;
        configureBattery(m, 500.0f);
        m.parameters.bidirectional = c.bidirectional;
        m.parameters.primaryResistanceSelect = c.primary;
        m.parameters.alternateResistanceSelect = c.alternate;
        m.setup();
        m.step1ms();
        EXPECT_FLOAT_EQ(m.signals.controllerGain, c.gain);
        m.step100us(500.0f, linkVoltage, 0.0f); // far from both limits: target 1/R
        if (c.adaptive) {
            EXPECT_LT(m.signals.gainLow, 1e-3f * c.gain);
            EXPECT_GT(m.signals.gainLow, 0.0f);
        } else {
            EXPECT_EQ(m.signals.gainLow, m.signals.controllerGain);
            EXPECT_EQ(m.signals.gainHigh, m.signals.controllerGain);
        }
    }
}

// Battery with the adaptive droop gains. The rise filter is a first-order low-pass at
// gainRiseFrequency; at 0.1 rad/s and 10 kHz the bilinear form is the continuous one to within
// 1e-10, and its float recursion (memory of 1 / (1 - |a|) = 5e4 samples, each rounding about
// 6e-8 of the state) stays within 0.5 % of it.
struct BatteryRig {
    explicit BatteryRig(float riseFrequency = 0.1f) {
        configureBattery(model, 500.0f);
        model.parameters.gainRiseFrequency = riseFrequency;
        model.setup();
        model.signals.enable = 1;
    }
    void run(float u, double seconds) {
        const int ms = static_cast<int>(std::lround(seconds * 1000.0));
        for (int k = 0; k < ms; ++k) {
            runMillisecond(model, u, linkVoltage, 0.0f, limits);
        }
    }
    StringCtrlModelClass model;
    Limits limits = limitRecord(20.0f, 1e5f, true);
};

TEST(StringCtrlModelTest, BatteryDischargeDroopNearTheLowerLimitSettlesOnItsRampedGain) {
    BatteryRig rig;
    rig.model.signals.powerReference = 5000.0f; // asks for more than the droop allows
    const float u = 300.5f;                     // voltageMin + 0.5 V
    const double target = 0.5 * 10.0 / 7.0;     // gain: 0.5 V of the 7 V ramp to 10 A/V
    rig.run(u, 10.0);
    EXPECT_NEAR(rig.model.signals.gainLow, target * (1.0 - std::exp(-1.0)), 5e-3 * target);
    rig.run(u, 70.0);
    EXPECT_NEAR(rig.model.signals.gainLow, target, 5e-3 * target);
    // The command is the discharge droop: 0.5 V * 0.714 A/V, about 0.36 A.
    EXPECT_NEAR(rig.model.signals.currentReference, 0.5 * target, 5e-3 * 0.5 * target);
    EXPECT_EQ(rig.model.signals.switchingActive, 1);
}

TEST(StringCtrlModelTest, AdaptiveGainDropsAtOnceAndRisesSlowly) {
    BatteryRig rig(10.0f); // a fast rise so that the test need not wait for minutes
    rig.model.signals.powerReference = 5000.0f;
    rig.run(300.5f, 1.0); // ten time constants: settled on 0.714 A/V
    const double settled = rig.model.signals.gainLow;
    ASSERT_NEAR(settled, 0.5f * 10.0f / 7.0f, 1e-3f);
    // Closer to the limit the gain takes its new, lower target in the same sample.
    rig.model.step100us(300.2f, linkVoltage, 0.0f);
    const double lower = (static_cast<double>(300.2f) - 300.0) * 10.0 / 7.0;
    EXPECT_NEAR(rig.model.signals.gainLow, lower, 1e-6f);
    rig.model.step100us(300.2f, linkVoltage, 0.0f);
    EXPECT_NEAR(rig.model.signals.gainLow, lower, 1e-6f); // and holds it
    // Back at 0.5 V the gain rises by the filter: after one time constant (0.1 s) 63 % of the way.
    rig.run(300.5f, 0.1);
    EXPECT_NEAR(rig.model.signals.gainLow, lower + (settled - lower) * (1.0 - std::exp(-1.0)),
                0.01 * (settled - lower));
}

TEST(StringCtrlModelTest, BatteryCurrentFollowsItsCommandWithinTheDroopsAndTheLimits) {
    struct Case {
        const char* name;
        float u;              // [V]
        float powerReference; // [W]
        float chargeLimit;    // model's currentMinLimit [A]
        float expected;       // [A]
    };
    // After 2 s at a rise of 10 rad/s the gains sit on their targets: 10 A/V at least 7 V away
    // from a limit, the floor 0.1 A/V beyond it, in between proportionally.
    const float noLimit = -1e6f;
    const Case cases[] = {
        {"discharge command in the window", 600.0f, 3000.0f, noLimit, 5.0f},
        {"charge command in the window", 600.0f, -3000.0f, noLimit, -5.0f},
        {"charge near the upper limit: charge droop", 999.0f, -5000.0f, noLimit, -10.0f / 7.0f},
        {"above the upper limit: floor gain", 1002.0f, 0.0f, noLimit, 0.2f},      // 2 V * 0.1 A/V
        {"below the lower limit: forced charging", 295.0f, 0.0f, noLimit, -0.5f}, // -5 V * 0.1 A/V
        {"far below the lower limit: charge limit", 200.0f, 0.0f, -3.0f, -3.0f},
        {"discharge beyond the power limit", 600.0f, 9000.0f, noLimit, 4000.0f / 600.0f},
        {"charge beyond the power limit", 600.0f, -9000.0f, noLimit, -4000.0f / 600.0f},
        {"charge beyond the charge current limit", 600.0f, -3000.0f, -3.0f, -3.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        BatteryRig rig(10.0f);
        rig.model.parameters.currentMinLimit = c.chargeLimit;
        rig.limits = limitRecord(20.0f, 4000.0f, true);
        rig.model.signals.powerReference = c.powerReference;
        rig.run(c.u, 2.0);
        // Gains settled within e^-20; float rounding of 1000 V-sized droop errors aside.
        EXPECT_NEAR(rig.model.signals.currentReference, c.expected, 1e-3);
    }
}

} // namespace
