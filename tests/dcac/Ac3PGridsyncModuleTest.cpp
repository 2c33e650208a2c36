#include "dcac/Ac3PGridsyncModule.h"

#include "config/ConfigOperatingMode.h"
#include "config/DataType.h"
#include "config/FileBinaryParameter.h"
#include "config/ParameterCatalogue.h"
#include "framework/ModelMath.h"
#include "framework/ObjectConfigurable.h"
#include "tests/framework/EventRecorder.h"
#include "tests/support/ParameterSetBuilder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <complex>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <vector>

namespace {

using testing_support::EventCall;
using RecordingModule = testing_support::RecordingEvents<Ac3PGridsyncModule>;

constexpr double kPi = 3.14159265358979323846;
constexpr double kSqrt2 = 1.4142135623730951;
constexpr double kSqrt3 = 1.7320508075688772;
constexpr double kSampleRate = 10000.0;
constexpr double kSamplePeriod = 1.0 / kSampleRate;
constexpr double kModelRate = 2500.0;
constexpr double kModelPeriod = 1.0 / kModelRate;
constexpr double kUnom = 230.0;
constexpr double kPeak = kSqrt2 * kUnom; // 325.27 V
constexpr double kOmega50 = 2.0 * kPi * 50.0;
constexpr double kFloatEps = std::numeric_limits<float>::epsilon();
constexpr float kDelayAngle = 0.00062831852f; // 2 pi * 100 us, as the device passes it

using Abc = std::array<double, 3>;
using Source = std::function<Abc(double)>;
using SampleHook = std::function<void(long)>;

double dbl(float x) {
    return x;
}

double wrap(double x) {
    return std::remainder(x, 2.0 * kPi);
}

// A balanced three-phase set of phase-a angle `phase`, plus a zero-sequence voltage in phase
// with phase a.
Abc balanced(double peak, double phase, int sequence, double zeroPeak = 0.0) {
    const double shift = 2.0 * kPi / 3.0 * sequence;
    const double zero = zeroPeak * std::cos(phase);
    return {peak * std::cos(phase) + zero, peak * std::cos(phase - shift) + zero,
            peak * std::cos(phase + shift) + zero};
}

Source grid(double peak, double omega = kOmega50, int sequence = 1) {
    return [=](double t) { return balanced(peak, omega * t, sequence); };
}

Abc noCurrent(double) {
    return {0.0, 0.0, 0.0};
}

// Gain of the average over four consecutive samples on a tone of `omega` [rad/s]: the Dirichlet
// kernel sin(4x/2)/(4 sin(x/2)) with x = omega*T. 0.99938 at 50 Hz: the averaged tone, and with
// it every amplitude the synchroniser reports, is 0.06 % below the sampled one.
double blockAverageGain(double omega) {
    const double x = omega * kSamplePeriod;
    return std::sin(2.0 * x) / (4.0 * std::sin(0.5 * x));
}

// Relative detuning of a SOGI designed for `omega` at the model rate, caused by the tangent
// polynomial of the prewarping (about 3.5e-5 at 50 Hz).
double sogiDetuning(double omega) {
    const double k = model::prewarp(static_cast<float>(omega), static_cast<float>(kModelRate));
    return std::fabs(2.0 * kModelRate * std::atan(k / 2.0) / omega - 1.0);
}

// Amplitude error of a detuned SOGI pair on a clean tone: a detuning d puts the quadrature gain
// off by d and the phase off by 2d/k (k >= 1), which leak at most peak*3d/2 between the
// sequences; the DC rejection driven by the residual adds as much again. The float recursion
// contributes below 1e-5 of the peak.
double amplitudeTolerance(double peak, double detuning = sogiDetuning(kOmega50)) {
    return peak * (3.0 * detuning + 1e-5);
}

// Angle error of the PLL on a clean tone: the SOGI's phase error 2d/k and the elliptic residue
// the sequence separation leaves (twice the relative amplitude error).
double angleTolerance(double detuning = sogiDetuning(kOmega50)) {
    return 2.0 * detuning + 2.0 * amplitudeTolerance(1.0, detuning);
}

// Runs the synchroniser as the device does: ten samples at 10 kHz, then the 1 ms task.
class Driver {
public:
    explicit Driver(Ac3PGridsyncModule& module) : m_(module) {}

    // `afterSample` gets the index of the sample just taken (0 for the first one).
    void runMs(const Source& voltage, const Source& current = noCurrent,
               const SampleHook& afterSample = {}) {
        for (int s = 0; s < 10; ++s) {
            const double t = static_cast<double>(samples_) * kSamplePeriod;
            const Abc u = voltage(t);
            const Abc i = current(t);
            m_.sample(static_cast<float>(u[0]), static_cast<float>(u[1]), static_cast<float>(u[2]),
                      static_cast<float>(i[0]), static_cast<float>(i[1]), static_cast<float>(i[2]));
            ++samples_;
            if (afterSample) {
                afterSample(samples_ - 1);
            }
        }
        m_.tick();
        ++ms_;
    }

    void run(int ms, const Source& voltage, const Source& current = noCurrent) {
        for (int n = 0; n < ms; ++n) {
            runMs(voltage, current);
        }
    }

    int ms() const { return ms_; }
    long samples() const { return samples_; }
    // Time of the sample with index n [s].
    static double time(long n) { return static_cast<double>(n) * kSamplePeriod; }

private:
    Ac3PGridsyncModule& m_;
    long samples_ = 0;
    int ms_ = 0;
};

// Without a reset of the sub-sample counter in between, the sample with index n (counted from
// startSync) closes a decimation block when n is a multiple of four.
bool closesBlock(long n) {
    return n % 4 == 0;
}

template <typename Getter> Abc read3(const Ac3PGridsyncModule& m, Getter getter) {
    float a = 0.0f, b = 0.0f, c = 0.0f;
    (m.*getter)(a, b, c);
    return {a, b, c};
}

// An off-grid operating mode with its mode number and frequency offset (NaN: no value).
class OffGridMode : public ConfigOperatingMode {
public:
    OffGridMode(int mode, float frequencyOffset) : mode_(mode), offset_(frequencyOffset) {}

    bool isOffGrid() const override { return true; }
    int modeNumber() const override { return mode_; }
    float parameter(std::uint64_t key) const override {
        const std::uint32_t chid = lookupParameterId("ACBRIDGEBACKUP_FREQUENCY_OFFSET_F32");
        return key == parameterKey(1, chid) ? offset_ : std::numeric_limits<float>::quiet_NaN();
    }

private:
    int mode_;
    float offset_;
};

class Ac3PGridsyncModuleTest : public ::testing::Test {
protected:
    void SetUp() override { ObjectConfigurable::clear(); }
    void TearDown() override { ObjectConfigurable::clear(); }

    RecordingModule& construct(const ConfigOperatingMode& mode) {
        module_.emplace(nullptr, capacityWork_, capacityOpenRelayWork_, &mode, 10000.0f, 2,
                        kDelayAngle);
        return *module_;
    }

    // The device's assembly: construction, one load sweep over `set` (if any), apply and reset
    // sweeps, the model's capacitor adjustment and a reset; then the start path's startSync(0).
    RecordingModule& assemble(const ParameterSetBuilder& set = {},
                              const ConfigOperatingMode* mode = nullptr) {
        RecordingModule& m = construct(mode != nullptr ? *mode : gridConnected_);
        const std::vector<std::uint8_t> bytes = set.entries();
        if (!bytes.empty()) {
            FileBinaryParameter file(bytes.data(), static_cast<std::int32_t>(bytes.size()), false);
            ObjectConfigurable::loadAll(file);
        }
        ObjectConfigurable::applyAll();
        ObjectConfigurable::resetAll();
        prepareAsDevice(m);
        m.startSync(Ac3PGridsyncModule::startSynchronise);
        return m;
    }

    static void prepareAsDevice(Ac3PGridsyncModule& m) {
        m.parameters.capacitanceA = 1e-9f;
        m.parameters.capacitanceB = 1e-9f;
        m.parameters.capacitanceC = 1e-9f;
        m.parameters.starShare = 0.999f;
        m.resetState();
    }

    std::int32_t capacityWork_[3] = {4700, 4800, 4900};            // [nF]
    float capacityOpenRelayWork_[3] = {2.0e-6f, 2.5e-6f, 3.0e-6f}; // [F]
    ConfigOperatingMode gridConnected_;
    std::optional<RecordingModule> module_;
};

TEST_F(Ac3PGridsyncModuleTest, EntersTheRegistryAheadOfItsParameters) {
    const RecordingModule& m = construct(gridConnected_);
    ASSERT_EQ(ObjectConfigurable::count(), 6u);
    EXPECT_EQ(ObjectConfigurable::entry(0), static_cast<const ObjectConfigurable*>(&m));

    struct Case {
        const char* name;
        std::uint32_t catalogueIndex;
        std::uint16_t typeCode;
        float defaultValue;
    };
    const Case cases[] = {
        {"GRID_VOLTAGE_NOMINAL_F32", 9, typeCodeF32, 230.0f},
        {"DEVICE_FREQUENCY_NOMINAL_F32", 110, typeCodeF32, 50.0f},
        {"GRID_VALUE_PLL_KP_F32", 998, typeCodeF32, 94.2478f},
        {"GRID_VALUE_PLL_TIME_CONSTANT_F32", 999, typeCodeF32, 0.02f},
        {"GRIDLIMITUAC_MODE_01_U16", 291, typeCodeU16, 0.0f},
    };
    for (std::uint32_t i = 0; i < 5; ++i) {
        const Case& c = cases[i];
        const ObjectConfigurable* entry = ObjectConfigurable::entry(i + 1);
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->parameterId(), makeChid(c.catalogueIndex, c.typeCode)) << c.name;
        EXPECT_EQ(entry->parameterId(), lookupParameterId(c.name)) << c.name;
        EXPECT_EQ(entry->valueAsFloat(), c.defaultValue) << c.name;
        // Internal parameters in plain units.
        EXPECT_EQ(entry->settableParameterId(), 0u) << c.name;
        if (const auto* f = dynamic_cast<const DataType<float>*>(entry)) {
            EXPECT_EQ(f->defaultValue, c.defaultValue) << c.name;
            EXPECT_EQ(f->accessClass, accessInternal) << c.name;
            EXPECT_EQ(f->decimalExponent, 0) << c.name;
        } else {
            const auto* n = dynamic_cast<const DataType<int>*>(entry);
            ASSERT_NE(n, nullptr) << c.name;
            EXPECT_EQ(n->defaultValue, 0);
            EXPECT_EQ(n->accessClass, accessInternal);
            EXPECT_EQ(n->decimalExponent, 0);
        }
    }
}

TEST_F(Ac3PGridsyncModuleTest, ApplyWritesTheModelParameterBlockForEachOperatingMode) {
    const double nanofarad = 1e-9;
    struct Case {
        const char* label;
        bool offGrid;
        int modeNumber;
        float frequencyOffset;    // [Hz] the off-grid value; NaN: none
        double frequency;         // [Hz] expected set-up frequency
        bool openRelayCapacitors; // float triple instead of the nanofarad triple
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {"grid", false, 0, 0.0f, 50.0, false},
        {"off-grid mode 1", true, 1, 0.5f, 50.5, false},
        {"off-grid mode 2", true, 2, -1.0f, 49.0, true},
        {"off-grid mode 3 without offset", true, 3, nan, 50.0, true},
    };
    for (const Case& c : cases) {
        ObjectConfigurable::clear();
        const OffGridMode offGrid(c.modeNumber, c.frequencyOffset);
        RecordingModule& m = construct(c.offGrid ? static_cast<const ConfigOperatingMode&>(offGrid)
                                                 : gridConnected_);
        // Entry 8 belongs to the device.
        m.parameters.starShare = 0.25f;
        ObjectConfigurable::applyAll();

        const Ac3PGridsyncParameters& p = m.parameters;
        const double omega = 2.0 * kPi * c.frequency;
        SCOPED_TRACE(c.label);
        EXPECT_EQ(p.baseSampleRate, 10000.0f);
        EXPECT_EQ(p.modelRate, 2500.0f);
        EXPECT_EQ(p.decimation, 4.0f);
        EXPECT_NEAR(p.nominalPeakVoltage, kPeak, 2.0 * kFloatEps * kPeak);
        EXPECT_NEAR(p.nominalOmega, omega, 2.0 * kFloatEps * omega);
        const Abc farads = c.openRelayCapacitors
                               ? Abc{2.0e-6, 2.5e-6, 3.0e-6}
                               : Abc{4700 * nanofarad, 4800 * nanofarad, 4900 * nanofarad};
        EXPECT_NEAR(p.capacitanceA, farads[0], 2.0 * kFloatEps * farads[0]);
        EXPECT_NEAR(p.capacitanceB, farads[1], 2.0 * kFloatEps * farads[1]);
        EXPECT_NEAR(p.capacitanceC, farads[2], 2.0 * kFloatEps * farads[2]);
        EXPECT_EQ(p.starShare, 0.25f);
        EXPECT_EQ(p.voltageLayout, 2);
        EXPECT_EQ(p.wiring, c.offGrid ? 2 : 1);
        EXPECT_EQ(p.sequenceSign, 1);
        EXPECT_EQ(p.sogiGain, 1.4142135f);
        EXPECT_EQ(p.retuneThreshold, 0.31415927f);
        EXPECT_EQ(p.pllKp, 94.2478f);
        EXPECT_EQ(p.pllTimeConstant, 0.02f);
        EXPECT_EQ(p.leakWithoutVoltage, 0.9f);
        EXPECT_EQ(p.weightRampUp, 0.004f);
        EXPECT_EQ(p.weightRampDown, -0.15f);
        EXPECT_EQ(p.frequencyRateLimit, 238.76105f);
        EXPECT_EQ(p.frequencyFilterTimeConstant, 0.008f);
        EXPECT_EQ(p.frequencyFilterDamping, 0.70710677f);
        EXPECT_EQ(p.filteredFrequencyTimeConstant, 0.033f);
        EXPECT_EQ(p.slowFrequencyTimeConstant, 3.3f);
        EXPECT_EQ(p.lockDetectorTimeConstant, 0.05f);
        EXPECT_EQ(p.offsetFilterTimeConstant, 0.015f);
        EXPECT_EQ(p.offsetFilterDamping, 0.70710677f);
        EXPECT_EQ(p.meanSquareTimeConstant, 0.1f);
        EXPECT_EQ(p.meanSquareDamping, 1.0f);
        EXPECT_EQ(p.rmsSogiGain, 0.3f);
        EXPECT_EQ(p.synchronisationEnable, 1);

        // The model was initialised from the block just written.
        EXPECT_EQ(m.omegaSlow, p.nominalOmega);
        EXPECT_EQ(m.omegaTuned, p.nominalOmega);
        EXPECT_NEAR(m.getSogiTimeConstant(), 2.0 / (kSqrt2 * omega), 4.0 * kFloatEps * 0.005);
        EXPECT_NEAR(m.getOffsetFilterRiseTime(), 0.04998, 1e-5);

        // All four frequency read-outs start at the set-up frequency.
        EXPECT_NEAR(m.gridFrequency(), c.frequency, kFloatEps * c.frequency);
        EXPECT_NEAR(m.getFrequency(), c.frequency, kFloatEps * c.frequency);
        EXPECT_NEAR(m.getFrequencySlow(), c.frequency, kFloatEps * c.frequency);
        EXPECT_NEAR(m.getOmega(), omega, 2.0 * kFloatEps * omega);
        EXPECT_NEAR(m.getOmegaPll(), omega, 2.0 * kFloatEps * omega);
        EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateIdle);
        EXPECT_EQ(m.getPhaseSequence(), 188);
        EXPECT_FALSE(m.synchronisedFlag());

        // The voltage trends start at nominal: phase RMS at U_nom, line to line at
        // sqrt(2)*sqrt(3)*U_nom.
        for (double v : read3(m, &Ac3PGridsyncModule::getVoltageRmsFiltered)) {
            EXPECT_EQ(v, 230.0);
        }
        for (double v : read3(m, &Ac3PGridsyncModule::getVoltageRmsLineToLineFiltered)) {
            EXPECT_NEAR(v, kSqrt2 * kSqrt3 * kUnom, 4.0 * kFloatEps * 563.4);
        }
        // Off grid the backup RMS runs; on grid the true RMS read-out stays 0.
        Driver d(m);
        m.startSync(Ac3PGridsyncModule::startSynchronise);
        const Source current = [&](double t) { return balanced(8.0, omega * t - 0.2, 1); };
        d.run(3000, grid(kPeak, omega), current);
        // Three seconds are 30 time constants of the 10 rad/s mean-square filter of the residual:
        // what is left is the fundamental seen by the k2 SOGIs.
        const double detuning = sogiDetuning(omega) + std::fabs(dbl(m.omegaTuned) - omega) / omega;
        const double rmsTol = amplitudeTolerance(8.0, detuning) / kSqrt2;
        const Abc trueRms = read3(m, &Ac3PGridsyncModule::getCurrentTrueRms);
        for (double r : trueRms) {
            if (c.offGrid) {
                EXPECT_NEAR(r, 8.0 * blockAverageGain(omega) / kSqrt2, rmsTol);
            } else {
                EXPECT_EQ(r, 0.0);
            }
        }
        module_.reset(); // before its operating mode goes
    }
}

TEST_F(Ac3PGridsyncModuleTest, LoadedParametersReachTheModelAndTheLead) {
    struct Case {
        float voltage; // U_nom [V RMS]
        float frequency;
        float kp;
        float tau;
        double phaseLead; // [rad]
    };
    // (N - 1)/2 samples of averaging delay and one sample of actuation delay: 2.5 samples of the
    // grid angle, 2.5 * 2 pi f / 10 kHz. At 50 Hz 0.0471239 + 0.0314159.
    const Case cases[] = {{230.0f, 50.0f, 94.2478f, 0.02f, 0.0785398},
                          {240.0f, 60.0f, 120.0f, 0.03f, 0.0942478}};
    for (const Case& c : cases) {
        ObjectConfigurable::clear();
        ParameterSetBuilder set;
        set.add(lookupParameterId("GRID_VOLTAGE_NOMINAL_F32"), c.voltage)
            .add(lookupParameterId("DEVICE_FREQUENCY_NOMINAL_F32"), c.frequency)
            .add(lookupParameterId("GRID_VALUE_PLL_KP_F32"), c.kp)
            .add(lookupParameterId("GRID_VALUE_PLL_TIME_CONSTANT_F32"), c.tau);
        const RecordingModule& m = assemble(set);
        const Ac3PGridsyncParameters& p = m.parameters;
        EXPECT_NEAR(m.phaseLead(), c.phaseLead, 1e-7);
        EXPECT_NEAR(p.nominalPeakVoltage, kSqrt2 * dbl(c.voltage), 2.0 * kFloatEps * 340.0);
        EXPECT_NEAR(p.nominalOmega, 2.0 * kPi * dbl(c.frequency), 2.0 * kFloatEps * 377.0);
        EXPECT_EQ(p.pllKp, c.kp);
        EXPECT_EQ(p.pllTimeConstant, c.tau);
        // The device's preparation survived its reset.
        EXPECT_EQ(p.capacitanceA, 1e-9f);
        EXPECT_EQ(p.capacitanceC, 1e-9f);
        EXPECT_EQ(p.starShare, 0.999f);
        EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateWaiting);
    }
}

TEST_F(Ac3PGridsyncModuleTest, ResetKeepsTheParameterBlockAndTheVoltageTrends) {
    RecordingModule& m = assemble();
    Driver d(m);
    const Source current = [](double t) { return balanced(5.0, kOmega50 * t, 1); };
    d.run(300, grid(kPeak), current);
    const Abc voltageTrend = read3(m, &Ac3PGridsyncModule::getVoltageRmsFiltered);
    const Abc lineTrend = read3(m, &Ac3PGridsyncModule::getVoltageRmsLineToLineFiltered);
    ASSERT_GT(read3(m, &Ac3PGridsyncModule::getCurrentRmsFiltered)[0], 0.0);
    ASSERT_NE(m.auxiliaryPhase(), 0.0f);
    ASSERT_NE(m.syncState(), Ac3PGridsyncModule::stateIdle);

    m.resetState();
    EXPECT_EQ(m.parameters.capacitanceB, 1e-9f);
    EXPECT_EQ(m.parameters.starShare, 0.999f);
    EXPECT_EQ(m.parameters.nominalPeakVoltage, 1.4142135f * 230.0f);
    // Model signals start again from the initialisation.
    EXPECT_EQ(m.positiveSequenceAmplitude(), 0.0f);
    EXPECT_EQ(m.voltageWeight, 0.0f);
    EXPECT_EQ(m.omegaSlow, m.parameters.nominalOmega);
    EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateIdle);
    EXPECT_FALSE(m.synchronisedFlag());
    EXPECT_EQ(m.auxiliaryPhase(), 0.0f);
    EXPECT_EQ(read3(m, &Ac3PGridsyncModule::getVoltageRmsFiltered), voltageTrend);
    EXPECT_EQ(read3(m, &Ac3PGridsyncModule::getVoltageRmsLineToLineFiltered), lineTrend);
    for (const auto getter :
         {&Ac3PGridsyncModule::getCurrentRmsFiltered, &Ac3PGridsyncModule::getActivePowerFiltered,
          &Ac3PGridsyncModule::getReactivePowerFiltered,
          &Ac3PGridsyncModule::getApparentPowerFiltered}) {
        EXPECT_EQ(read3(m, getter), (Abc{0.0, 0.0, 0.0}));
    }
}

TEST_F(Ac3PGridsyncModuleTest, BalancedGridSynchronisesWithAveragedAmplitudes) {
    RecordingModule& m = assemble();
    Driver d(m);
    const Source g = grid(kPeak);
    int lockedAt = -1;
    for (int ms = 1; ms <= 400; ++ms) {
        d.runMs(g);
        const std::int32_t state = m.syncState();
        if (ms <= 100) {
            EXPECT_EQ(state, Ac3PGridsyncModule::stateWaiting) << ms;
        } else if (ms == 101) {
            EXPECT_EQ(state, Ac3PGridsyncModule::stateChecking);
        } else if (lockedAt < 0 && !m.locked) {
            EXPECT_EQ(state, Ac3PGridsyncModule::stateLocking) << ms;
        } else {
            if (lockedAt < 0) {
                lockedAt = ms;
            }
            EXPECT_EQ(state, Ac3PGridsyncModule::stateSynchronised) << ms;
            EXPECT_TRUE(m.isSynchronised());
            EXPECT_TRUE(m.synchronisedFlag());
        }
        // From the first millisecond the weight climbs by 0.004 per millisecond; the last step
        // lands on 1.
        if (ms == 249) {
            EXPECT_LT(m.voltageWeight, 1.0f);
        }
        if (ms == 250) {
            EXPECT_EQ(m.voltageWeight, 1.0f);
        }
    }
    // The lock filter starts at pi^2 and needs at least 0.05 s * ln(pi^2/0.62) = 138 ms.
    EXPECT_GE(lockedAt, 138);
    EXPECT_LE(lockedAt, 102 + 261);
    EXPECT_EQ(m.failedAttempts(), 0);

    d.run(1100, g);
    const double gain = blockAverageGain(kOmega50);
    const double peak = kPeak * gain; // 325.07 V
    const double tol = amplitudeTolerance(kPeak);
    const double rmsTol = tol / kSqrt2 + 4.0 * kFloatEps * kUnom;
    EXPECT_NEAR(m.positiveSequenceAmplitude(), peak, tol);
    EXPECT_NEAR(m.negativeSequenceAmplitude(), 0.0, tol);
    EXPECT_NEAR(m.getVoltageSequenceSum(), peak, 2.0 * tol);
    EXPECT_NEAR(m.getVoltageSequenceDifference(), peak, 2.0 * tol);
    // Difference over sum is 1 - 2|u-|/(|u+| + |u-|) here.
    EXPECT_NEAR(m.getVoltageUnbalance(), 1.0, 2.0 * tol / (peak - tol));
    float pos = 0.0f, neg = 0.0f;
    m.getVoltageRmsSequence(pos, neg);
    EXPECT_NEAR(pos, kUnom * gain, rmsTol);
    EXPECT_NEAR(neg, 0.0, rmsTol);
    float vd = 0.0f, vq = 0.0f;
    m.getVoltagePositiveDq(vd, vq);
    EXPECT_NEAR(vd, peak, tol);
    EXPECT_NEAR(vq, 0.0, tol);
    m.getVoltageNegativeDq(vd, vq);
    EXPECT_NEAR(std::hypot(vd, vq), 0.0, tol);
    for (const auto getter :
         {&Ac3PGridsyncModule::getVoltageAmplitude, &Ac3PGridsyncModule::getVoltagePeak}) {
        for (double a : read3(m, getter)) {
            EXPECT_NEAR(a, peak, tol);
        }
    }
    for (double rms : read3(m, &Ac3PGridsyncModule::getVoltageRms)) {
        EXPECT_NEAR(rms, kUnom * gain, rmsTol); // 229.86 V
    }
    // sqrt(3) * 230 V = 398.37 V, with the rounded constants 0.866 and 1.7321 of the line-to-line
    // combinations off sqrt(3)/2 and sqrt(3) by up to 2.9e-5.
    for (double rms : read3(m, &Ac3PGridsyncModule::getVoltageRmsLineToLine)) {
        EXPECT_NEAR(rms, kSqrt3 * kUnom * gain, kSqrt3 * rmsTol + kSqrt3 * kUnom * 2.9e-5);
    }
    // The integrator compensates the rounding of the PLL angle to 1e-3 rad/s.
    EXPECT_NEAR(m.getOmega(), kOmega50, 1e-3);
    EXPECT_NEAR(m.getOmegaPll(), kOmega50, 1e-3);
    EXPECT_NEAR(m.getFrequency(), 50.0, 1e-3 / (2.0 * kPi) + 4.0 * kFloatEps * 50.0);
    EXPECT_NEAR(m.getFrequencySlow(), 50.0, 1e-2 / (2.0 * kPi));
    EXPECT_EQ(m.getPhaseSequence(), 188);
    EXPECT_EQ(m.journal.entries.size(), 0u);

    // The block averages of the last decimation block: samples n-3..n, centred 1.5 samples
    // before the newest one.
    const long newest = (d.samples() - 1) / 4 * 4;
    const Abc expected = balanced(peak, kOmega50 * (Driver::time(newest) - 1.5 * kSamplePeriod), 1);
    const Abc samples = read3(m, &Ac3PGridsyncModule::getVoltageSamples);
    for (int x = 0; x < 3; ++x) {
        // Four float roundings of the sum of values up to 325 V, and the float inputs.
        EXPECT_NEAR(samples[x], expected[x], 8.0 * kFloatEps * 4.0 * kPeak);
    }
}

TEST_F(Ac3PGridsyncModuleTest, ReverseSequenceGridSwapsTheSequenceOnceThenLocks) {
    RecordingModule& m = assemble();
    Driver d(m);
    const Source g = grid(kPeak, kOmega50, -1);
    d.run(101, g);
    EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateChecking);
    EXPECT_EQ(m.getPhaseSequence(), 188);
    // The first check sees more negative than positive sequence.
    d.runMs(g);
    EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateWaiting);
    EXPECT_EQ(m.getPhaseSequence(), 203);
    EXPECT_EQ(m.parameters.sequenceSign, -1);
    EXPECT_EQ(m.sign, -1.0f);
    EXPECT_EQ(m.failedAttempts(), 1);
    // Now the grid looks like a positive-sequence one: the next check passes.
    d.run(101, g);
    EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateChecking);
    d.runMs(g);
    EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateLocking);
    // The lock detector has filtered the phase error all along and may report lock at once: the
    // state follows the lock flag at the first tick it is seen.
    while (d.ms() < 204 + 261 && !m.isSynchronised()) {
        d.runMs(g);
        EXPECT_EQ(m.isSynchronised(), m.locked) << d.ms();
    }
    EXPECT_TRUE(m.isSynchronised());
    d.run(1200, g);
    EXPECT_TRUE(m.isSynchronised());
    EXPECT_EQ(m.getPhaseSequence(), 203);
    EXPECT_EQ(m.failedAttempts(), 1);
    EXPECT_NEAR(m.positiveSequenceAmplitude(), kPeak * blockAverageGain(kOmega50),
                amplitudeTolerance(kPeak));
    EXPECT_NEAR(m.negativeSequenceAmplitude(), 0.0, amplitudeTolerance(kPeak));
    EXPECT_EQ(m.journal.entries.size(), 0u);

    // Applying parameters again starts from the positive sequence.
    m.applyParameters();
    EXPECT_EQ(m.getPhaseSequence(), 188);
    EXPECT_EQ(m.parameters.sequenceSign, 1);
    EXPECT_EQ(m.sign, 1.0f);
    EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateIdle);
}

TEST_F(Ac3PGridsyncModuleTest, SequenceReversalAfterAReverseGridTurnsBackToPositive) {
    // Without PLL gain a 60 Hz grid passes the check but never locks, so the synchroniser keeps
    // checking with the sequence it found last.
    ParameterSetBuilder set;
    set.add(lookupParameterId("GRID_VALUE_PLL_KP_F32"), 0.0f);
    RecordingModule& m = assemble(set);
    Driver d(m);
    const double omega = 2.0 * kPi * 60.0;
    d.run(102, grid(kPeak, omega, -1));
    ASSERT_EQ(m.getPhaseSequence(), 203);
    d.run(102, grid(kPeak, omega, -1));
    ASSERT_EQ(m.syncState(), Ac3PGridsyncModule::stateLocking);
    d.run(261, grid(kPeak, omega, -1));
    ASSERT_EQ(m.syncState(), Ac3PGridsyncModule::stateWaiting);
    ASSERT_EQ(m.getPhaseSequence(), 203);
    // The phases are now in positive order: the next check turns the sequence back to 188
    // (a second "reversal" to 203 could never succeed), the one after passes.
    const Source g = grid(kPeak, omega);
    while (m.syncState() != Ac3PGridsyncModule::stateChecking) {
        d.runMs(g);
    }
    d.runMs(g);
    EXPECT_EQ(m.getPhaseSequence(), 188);
    EXPECT_EQ(m.sign, 1.0f);
    EXPECT_EQ(m.parameters.sequenceSign, 1);
    EXPECT_EQ(m.failedAttempts(), 3);
    d.run(102, g);
    EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateLocking);
    EXPECT_EQ(m.getPhaseSequence(), 188);
}

TEST_F(Ac3PGridsyncModuleTest, WithoutVoltageRetriesEvery102MsAndReportsEverySixthFailure) {
    RecordingModule& m = assemble();
    Driver d(m);
    const Source zero = noCurrent;
    std::vector<int> failures;
    std::vector<int> events;
    std::int32_t previous = m.syncState();
    for (int ms = 1; ms <= 1300; ++ms) {
        d.runMs(zero);
        const std::int32_t state = m.syncState();
        // Two ticks of every 102: the step into checking and the failed check.
        const int phase = ms % 102;
        EXPECT_EQ(state, phase == 101 ? Ac3PGridsyncModule::stateChecking
                                      : Ac3PGridsyncModule::stateWaiting)
            << ms;
        if (previous == Ac3PGridsyncModule::stateChecking) {
            failures.push_back(ms);
        }
        if (m.journal.count(EventCall::registered, 1063) > events.size()) {
            events.push_back(ms);
        }
        previous = state;
        // No voltage: no weight, no PLL, the angle runs at the slow frequency 2 pi f_nom.
        EXPECT_EQ(m.voltageWeight, 0.0f);
        EXPECT_EQ(m.voltagePresent, 0.0f);
        EXPECT_NEAR(m.deltaTheta, kOmega50 * kModelPeriod, 2.0 * kFloatEps * 0.13);
    }
    ASSERT_EQ(failures.size(), 12u);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i], 102 * static_cast<int>(i + 1));
    }
    EXPECT_EQ(events, (std::vector<int>{612, 1224}));
    EXPECT_EQ(m.failedAttempts(), 0);
    ASSERT_EQ(m.journal.entries.size(), 2u);
    for (const auto& entry : m.journal.entries) {
        EXPECT_EQ(entry.record.severity(), 1);
        EXPECT_EQ(entry.record.category(), 1);
        EXPECT_EQ(entry.record.latched(), 0);
        EXPECT_EQ(entry.record.argument(), 0);
    }
}

TEST_F(Ac3PGridsyncModuleTest, SixthFailureIsReportedByItsCause) {
    struct Case {
        int reverseFromFailure; // the failures before this one see no voltage
        std::int32_t eventId;
    };
    const Case cases[] = {{6, 1134}, {7, 1063}};
    for (const Case& c : cases) {
        ObjectConfigurable::clear();
        RecordingModule& m = assemble();
        Driver d(m);
        const int reverseFrom = 102 * (c.reverseFromFailure - 1);
        const Source reverse = grid(kPeak, kOmega50, -1);
        while (d.ms() < 612) {
            d.runMs(d.ms() >= reverseFrom ? reverse : Source(noCurrent));
        }
        EXPECT_EQ(m.failedAttempts(), 0);
        ASSERT_EQ(m.journal.entries.size(), 1u) << c.eventId;
        EXPECT_EQ(m.journal.entries[0].call, EventCall::registered);
        EXPECT_EQ(m.journal.entries[0].record.eventId(), c.eventId);
        EXPECT_EQ(m.getPhaseSequence(), c.eventId == 1134 ? 203 : 188);
    }
}

TEST_F(Ac3PGridsyncModuleTest, GridCheckAcceptsAmplitudeAndFrequencyWithinFortyPercent) {
    struct Case {
        double voltageShare; // of the nominal peak
        bool passes;
    };
    // The check truncates the amplitude (325.07 V after averaging) to whole volts.
    const Case amplitudeCases[] = {{0.55, false}, {0.65, true}, {1.35, true}, {1.45, false}};
    for (const Case& c : amplitudeCases) {
        ObjectConfigurable::clear();
        RecordingModule& m = assemble();
        Driver d(m);
        d.run(102, grid(c.voltageShare * kPeak));
        EXPECT_EQ(m.syncState(),
                  c.passes ? Ac3PGridsyncModule::stateLocking : Ac3PGridsyncModule::stateWaiting)
            << c.voltageShare;
        EXPECT_EQ(m.failedAttempts(), c.passes ? 0 : 1) << c.voltageShare;
    }

    // Until the voltage weight is full the reported frequency is the slow one, so the frequency
    // test bites once a synchronised PLL has followed the grid away from 50 Hz and
    // synchronisation starts again.
    struct FrequencyCase {
        double gridHz;
        bool passes;
    };
    const FrequencyCase frequencyCases[] = {{68.0, true}, {72.0, false}};
    for (const FrequencyCase& c : frequencyCases) {
        ObjectConfigurable::clear();
        RecordingModule& m = assemble();
        Driver d(m);
        const double switchTime = 1.0; // [s]
        d.run(1000, grid(kPeak));
        ASSERT_TRUE(m.isSynchronised());
        // The frequency steps, the angle goes on without a jump.
        const Source away = [&](double t) {
            return balanced(kPeak, kOmega50 * switchTime + 2.0 * kPi * c.gridHz * (t - switchTime),
                            1);
        };
        d.run(2000, away);
        ASSERT_NEAR(m.getFrequency(), c.gridHz, 0.01);
        m.startSync(Ac3PGridsyncModule::startSynchronise);
        d.run(102, away);
        EXPECT_EQ(m.syncState(),
                  c.passes ? Ac3PGridsyncModule::stateLocking : Ac3PGridsyncModule::stateWaiting)
            << c.gridHz;
        EXPECT_EQ(m.failedAttempts(), c.passes ? 0 : 1) << c.gridHz;
    }
}

TEST_F(Ac3PGridsyncModuleTest, LockTimeoutCountsAsAFailedAttempt) {
    // Without PLL gain the angle stays at 50 Hz while the grid runs at 60 Hz: amplitude and
    // reported frequency pass the check, but the phase error keeps turning (10 Hz beat, filtered
    // square around pi^2/3), so the lock never comes.
    ParameterSetBuilder set;
    set.add(lookupParameterId("GRID_VALUE_PLL_KP_F32"), 0.0f);
    RecordingModule& m = assemble(set);
    EXPECT_EQ(m.parameters.pllKp, 0.0f);
    Driver d(m);
    const Source g = grid(kPeak, 2.0 * kPi * 60.0);
    std::vector<int> failures;
    std::vector<int> events;
    std::int32_t previous = m.syncState();
    while (d.ms() < 6 * 363 + 10) {
        d.runMs(g);
        EXPECT_FALSE(m.locked) << d.ms();
        if (previous == Ac3PGridsyncModule::stateLocking &&
            m.syncState() == Ac3PGridsyncModule::stateWaiting) {
            failures.push_back(d.ms());
        }
        if (m.journal.count(EventCall::registered, 1063) > events.size()) {
            events.push_back(d.ms());
        }
        previous = m.syncState();
    }
    // 101 ms waiting, one check, then 261 ms in vain: one attempt every 363 ms.
    ASSERT_EQ(failures.size(), 6u);
    for (std::size_t i = 0; i < failures.size(); ++i) {
        EXPECT_EQ(failures[i], 363 * static_cast<int>(i + 1));
    }
    EXPECT_EQ(events, (std::vector<int>{6 * 363}));
}

TEST_F(Ac3PGridsyncModuleTest, FastAngleLeadsTheGridByTheSamplingAndActuationDelay) {
    struct Case {
        double gridHz;
    };
    // At nominal frequency the lead fits exactly; 2 Hz below nominal the lead, designed for
    // 50 Hz, is 2.5 samples of 2 Hz too large.
    const Case cases[] = {{50.0}, {48.0}};
    for (const Case& c : cases) {
        ObjectConfigurable::clear();
        RecordingModule& m = assemble();
        Driver d(m);
        const double omega = 2.0 * kPi * c.gridHz;
        const Source g = grid(kPeak, omega);
        d.run(2500, g);
        ASSERT_TRUE(m.isSynchronised());
        const double excessLead = 2.5 * (kOmega50 - omega) * kSamplePeriod;
        // The SOGIs are tuned to the frequency of their last retune, which may lag the grid by
        // up to the retune threshold.
        const double detuning = sogiDetuning(omega) + std::fabs(dbl(m.omegaTuned) - omega) / omega;
        const double tol = angleTolerance(detuning) + 4.0 * kFloatEps * kPi;
        double worst = 0.0;
        for (int ms = 0; ms < 40; ++ms) {
            // After sample n the controller's angle is that of the grid at sample n + 1.
            d.runMs(g, noCurrent, [&](long n) {
                const double error = wrap(dbl(m.thetaFast()) - omega * Driver::time(n + 1));
                worst = std::max(worst, std::fabs(error - excessLead));
            });
        }
        EXPECT_LE(worst, tol) << c.gridHz;
    }
}

TEST_F(Ac3PGridsyncModuleTest, FastAngleIsReanchoredEveryBlockAndInterpolatedInBetween) {
    RecordingModule& m = assemble();
    Driver d(m);
    const Source g = grid(kPeak);
    d.run(1500, g);
    ASSERT_TRUE(m.isSynchronised());
    // theta_fast after sample n: re-anchored at the model angle when n closes a block, else the
    // previous angle plus a quarter of the model step's increment. Float roundings of angles up
    // to a little beyond pi.
    const double ulps = 4.0 * kFloatEps * 4.0;
    double previous = m.thetaFast();
    double previousIncrement = 0.25 * dbl(m.deltaTheta);
    double worstJoin = 0.0;
    for (int ms = 0; ms < 20; ++ms) {
        d.runMs(g, noCurrent, [&](long n) {
            const double theta = m.thetaFast();
            if (closesBlock(n)) {
                const double anchor =
                    wrap(dbl(m.pllAngle()) + dbl(m.phaseLead()) + dbl(m.thetaCorr));
                EXPECT_NEAR(wrap(theta - anchor), 0.0, ulps) << n;
                EXPECT_EQ(m.thetaFast(), m.modelAngle());
                // The interpolation arrives where the next anchor lies.
                worstJoin =
                    std::max(worstJoin, std::fabs(wrap(theta - (previous + previousIncrement))));
            } else {
                EXPECT_NEAR(theta - previous, 0.25 * dbl(m.deltaTheta), ulps) << n;
            }
            previous = theta;
            previousIncrement = 0.25 * dbl(m.deltaTheta);
        });
    }
    // The PLL angle advances by exactly the increment the interpolation used, so only the
    // change of the correction angle and roundings remain.
    EXPECT_LE(worstJoin, ulps);
}

TEST_F(Ac3PGridsyncModuleTest, AuxiliaryOscillatorRunsAtSevenHertz) {
    RecordingModule& m = assemble();
    Driver d(m);
    const double increment = 2.0 * kPi * 7.0 * kSamplePeriod;
    double previous = m.auxiliaryPhase();
    EXPECT_EQ(previous, 0.0);
    int turns = 0;
    for (int ms = 0; ms < 2000; ++ms) {
        d.runMs(noCurrent, noCurrent, [&](long) {
            const double phase = m.auxiliaryPhase();
            EXPECT_LE(std::fabs(phase), kPi);
            if (phase < previous) {
                ++turns;
            }
            EXPECT_NEAR(wrap(phase - previous), increment, 2.0 * kFloatEps * kPi);
            previous = phase;
        });
    }
    // Seven turns per second; the phase started at 0, so the 14th wrap is at 1.93 s.
    EXPECT_EQ(turns, 14);
}

TEST_F(Ac3PGridsyncModuleTest, PhaseJumpIsCorrectedFastWhileThePllFrequencyIsRateLimited) {
    RecordingModule& m = assemble();
    Driver d(m);
    const double jump = kPi / 6.0;
    double jumpTime = 1e9;
    const Source g = [&](double t) {
        return balanced(kPeak, kOmega50 * t + (t >= jumpTime ? jump : 0.0), 1);
    };
    d.run(1500, g);
    ASSERT_TRUE(m.isSynchronised());
    ASSERT_EQ(m.largeError, 0.0f);
    ASSERT_NEAR(m.thetaCorr, 0.0, 1e-9);

    jumpTime = Driver::time(d.samples());
    // The limit of omega_pll per model step, and one ulp of 314 rad/s on each side for the sum
    // with the feed-forward.
    const double stepLimit = 238.76105 * kModelPeriod;
    const double rounding = 2.0 * kFloatEps * 512.0;
    double previousPll = m.omegaPll;
    double largestStep = 0.0;
    std::vector<double> latched; // getOmegaPll() after each millisecond
    int flaggedAt = -1;
    int clearedAt = -1;
    for (int ms = 1; ms <= 400; ++ms) {
        d.runMs(g, noCurrent, [&](long) {
            const double step = std::fabs(dbl(m.omegaPll) - previousPll);
            EXPECT_LE(step, stepLimit + rounding);
            largestStep = std::max(largestStep, step);
            previousPll = m.omegaPll;
        });
        latched.push_back(m.getOmegaPll());
        EXPECT_EQ(m.getOmegaPll(), m.omegaPll);
        if (m.largeError == 1.0f && flaggedAt < 0) {
            flaggedAt = ms;
        }
        if (flaggedAt > 0 && clearedAt < 0 && m.largeError == 0.0f) {
            clearedAt = ms;
        }
        // Five time constants of the 1000 rad/s correction filter after the flag, the correction
        // carries the error the PLL still sees, short of the lag behind that error.
        if (flaggedAt > 0 && clearedAt < 0 && ms >= flaggedAt + 5) {
            EXPECT_NEAR(m.thetaCorr, m.phaseError, 0.2 * std::fabs(dbl(m.phaseError))) << ms;
            // The controller's angle includes the correction.
            EXPECT_NEAR(m.modelAngle(),
                        wrap(dbl(m.pllAngle()) + dbl(m.phaseLead()) + dbl(m.thetaCorr)),
                        16.0 * kFloatEps);
        }
    }
    // The SOGIs take a few milliseconds (2/(k1*omega) = 4.5 ms) to show more than 0.15 rad.
    ASSERT_GT(flaggedAt, 0);
    EXPECT_LE(flaggedAt, 5);
    EXPECT_GT(clearedAt, flaggedAt + 5);
    // Rate limited: the largest step is the limit itself, and over 20 ms (50 model steps)
    // omega_pll rises by no more than 76 pi rad/s^2 * 20 ms.
    EXPECT_GE(largestStep, stepLimit - rounding);
    double largestRise = 0.0;
    for (std::size_t i = 20; i < latched.size(); ++i) {
        largestRise = std::max(largestRise, latched[i] - latched[i - 20]);
    }
    EXPECT_LE(largestRise, 50.0 * (stepLimit + rounding));
    EXPECT_GE(largestRise, 50.0 * (stepLimit - rounding));
    // Afterwards the synchroniser is locked on the new angle.
    EXPECT_TRUE(m.isSynchronised());
    EXPECT_TRUE(m.locked);
    EXPECT_NEAR(m.thetaCorr, 0.0, 1e-6);
    EXPECT_NEAR(m.getOmegaPll(), kOmega50, 0.05);
}

TEST_F(Ac3PGridsyncModuleTest, SogisAreRetunedAfterAThresholdAndAPauseOrEvery1001Ms) {
    struct Case {
        double rampHzPerS;
        bool expectMinimumPause; // the 12 ms pause limits the retune rate
    };
    const Case cases[] = {{0.0, false}, {1.0, false}, {5.0, true}};
    for (const Case& c : cases) {
        ObjectConfigurable::clear();
        RecordingModule& m = assemble();
        Driver d(m);
        const double rampStart = 1.5;
        const double ramp = 2.0 * kPi * c.rampHzPerS; // [rad/s^2]
        const Source g = [&](double t) {
            const double late = std::max(t - rampStart, 0.0);
            return balanced(kPeak, kOmega50 * t + 0.5 * ramp * late * late, 1);
        };
        float tuned = m.omegaTuned;
        int lastRetune = 0; // the reset before the start designed the SOGIs
        int retunes = 0;
        bool pauseSeen = false;
        std::vector<int> gaps;
        for (int ms = 1; ms <= 3600; ++ms) {
            d.runMs(g);
            const int since = ms - lastRetune;
            // The frequency the 1 ms step compared is the one latched for getOmega().
            const float omega = m.getOmega();
            const bool due =
                (since >= 12 && std::fabs(omega - tuned) >= 0.31415927f) || since >= 1001;
            const bool visible = m.omegaTuned != tuned;
            // A retune to the unchanged frequency cannot be seen.
            if (visible || (due && omega == tuned)) {
                EXPECT_TRUE(due) << "ms " << ms << " since " << since;
                EXPECT_EQ(m.omegaTuned, omega);
                pauseSeen = pauseSeen || since == 12;
                gaps.push_back(since);
                lastRetune = ms;
                tuned = m.omegaTuned;
                ++retunes;
            } else {
                EXPECT_FALSE(due) << "ms " << ms << " since " << since;
            }
        }
        EXPECT_GE(retunes, 3) << c.rampHzPerS;
        EXPECT_EQ(pauseSeen, c.expectMinimumPause) << c.rampHzPerS;
        if (c.rampHzPerS == 0.0) {
            // A steady grid: once the weight is full, only the periodic retune.
            EXPECT_EQ(gaps.back(), 1001);
        }
    }
}

TEST_F(Ac3PGridsyncModuleTest,
       VoltageMonitoringModeSelectsWhetherPhaseAmplitudesIncludeZeroSequence) {
    struct Case {
        float monitoringMode;
        std::int32_t layout;
        bool withZeroSequence;
    };
    const Case cases[] = {{0.0f, 2, true}, {1.0f, 2, true}, {2.0f, 3, false}, {3.0f, 4, false}};
    const double zeroPeak = 40.0;
    for (const Case& c : cases) {
        ObjectConfigurable::clear();
        ParameterSetBuilder set;
        set.add(lookupParameterId("GRIDLIMITUAC_MODE_01_U16"), c.monitoringMode);
        RecordingModule& m = assemble(set);
        EXPECT_EQ(m.parameters.voltageLayout, c.layout);
        Driver d(m);
        d.run(1500, [&](double t) { return balanced(kPeak, kOmega50 * t, 1, zeroPeak); });
        ASSERT_TRUE(m.isSynchronised());
        const double gain = blockAverageGain(kOmega50);
        const Abc amplitude = read3(m, &Ac3PGridsyncModule::getVoltageAmplitude);
        const double tol = amplitudeTolerance(kPeak + zeroPeak);
        for (int x = 0; x < 3; ++x) {
            const std::complex<double> phase =
                std::polar(kPeak, -2.0 * kPi / 3.0 * x) + (c.withZeroSequence ? zeroPeak : 0.0);
            EXPECT_NEAR(amplitude[x], std::abs(phase) * gain, tol) << c.monitoringMode << x;
        }
        // The sequences and the line-to-line values never see the zero-sequence voltage.
        EXPECT_NEAR(m.positiveSequenceAmplitude(), kPeak * gain, amplitudeTolerance(kPeak));
        for (double ll : read3(m, &Ac3PGridsyncModule::getVoltageRmsLineToLine)) {
            EXPECT_NEAR(ll, kSqrt3 * kUnom * gain,
                        kSqrt3 * amplitudeTolerance(kUnom) + kSqrt3 * kUnom * 2.9e-5);
        }
    }
}

TEST_F(Ac3PGridsyncModuleTest, PowersCurrentsOffsetsAndTheirSlowTrends) {
    RecordingModule& m = assemble();
    Driver d(m);
    const double lag = 0.5;      // current behind the voltage [rad]
    const double current = 10.0; // [A peak]
    const Abc offset = {0.3, -0.1, -0.2};
    const Source i = [&](double t) {
        const Abc ac = balanced(current, kOmega50 * t - lag, 1);
        return Abc{ac[0] + offset[0], ac[1] + offset[1], ac[2] + offset[2]};
    };
    d.run(6000, grid(kPeak), i);
    ASSERT_TRUE(m.isSynchronised());

    const double gain = blockAverageGain(kOmega50);
    const double s = 0.5 * kPeak * current * gain * gain; // [VA] per phase
    // Amplitude errors of the voltage and the current SOGIs; the 1 nF capacitor compensation
    // (omega*C*U = 0.1 mA) is below 1e-5 of the current.
    const double tolPower = s * (2.0 * (3.0 * sogiDetuning(kOmega50) + 1e-5) + 1e-5);
    for (double p : read3(m, &Ac3PGridsyncModule::getActivePower)) {
        EXPECT_NEAR(p, s * std::cos(lag), tolPower);
    }
    for (double q : read3(m, &Ac3PGridsyncModule::getReactivePower)) {
        EXPECT_NEAR(q, s * std::sin(lag), tolPower);
    }
    for (double a : read3(m, &Ac3PGridsyncModule::getApparentPower)) {
        EXPECT_NEAR(a, s, tolPower);
    }
    const double currentRms = current * gain / kSqrt2;
    const double tolCurrent = amplitudeTolerance(current) / kSqrt2 + 1e-5 * current;
    for (double r : read3(m, &Ac3PGridsyncModule::getCurrentRms)) {
        EXPECT_NEAR(r, currentRms, tolCurrent);
    }
    float pos = 0.0f, neg = 0.0f;
    m.getCurrentRmsSequence(pos, neg);
    EXPECT_NEAR(pos, currentRms, tolCurrent);
    EXPECT_NEAR(neg, 0.0, tolCurrent);
    // DC offsets: the float DC gain of the 66.7 rad/s low-pass is uncertain by 7e-4, and the
    // 50 Hz residual it passes is below 3e-5 A.
    const Abc dc = read3(m, &Ac3PGridsyncModule::getCurrentDcOffset);
    for (int x = 0; x < 3; ++x) {
        EXPECT_NEAR(dc[x], offset[x], 7e-4 * 0.3 + 3e-5);
    }

    // Six seconds are 19 time constants of each 0.5 Hz section: the start values (230 V,
    // 563 V line to line, 0 for the rest) have gone to below 1e-6 of themselves. What is left is
    // the float DC gain of the sections (1 - a1 = 0.0031 carries the rounding of a1) and the
    // rounding noise accumulated in their states, below 2e-4 of the value, on top of the error of
    // the values they filter.
    const auto expectTrend = [](const Abc& trend, double value, double tolerance,
                                const char* what) {
        for (int x = 0; x < 3; ++x) {
            EXPECT_NEAR(trend[x], value, tolerance + 2e-4 * std::fabs(value)) << what << x;
        }
    };
    const double voltageRms = kUnom * gain;
    const double rmsTol = amplitudeTolerance(kUnom);
    expectTrend(read3(m, &Ac3PGridsyncModule::getVoltageRmsFiltered), voltageRms, rmsTol,
                "voltage");
    expectTrend(read3(m, &Ac3PGridsyncModule::getVoltageRmsLineToLineFiltered), kSqrt3 * voltageRms,
                kSqrt3 * rmsTol + kSqrt3 * voltageRms * 2.9e-5, "line to line");
    expectTrend(read3(m, &Ac3PGridsyncModule::getCurrentRmsFiltered), currentRms, tolCurrent,
                "current");
    expectTrend(read3(m, &Ac3PGridsyncModule::getActivePowerFiltered), s * std::cos(lag), tolPower,
                "active");
    expectTrend(read3(m, &Ac3PGridsyncModule::getReactivePowerFiltered), s * std::sin(lag),
                tolPower, "reactive");
    expectTrend(read3(m, &Ac3PGridsyncModule::getApparentPowerFiltered), s, tolPower, "apparent");
}

TEST_F(Ac3PGridsyncModuleTest, StartKindsSetGainEnableSequenceAndState) {
    struct Case {
        int kind;
        float kp;
        std::int32_t enable;
        std::int32_t state;
        bool flag;
        std::int32_t sequence;
    };
    // Each start begins after a sequence reversal (code 203, one failed attempt) with the PLL
    // gain and enable taken away as a hold would.
    const Case cases[] = {
        {0, 94.2478f, 1, Ac3PGridsyncModule::stateWaiting, false, 188},
        {1, 0.0f, 0, Ac3PGridsyncModule::stateSynchronised, true, 188},
        {2, 0.0f, 0, Ac3PGridsyncModule::stateSynchronised, true, 188},
        {3, 0.0f, 0, Ac3PGridsyncModule::stateSynchronised, true, 203},
        {7, 0.0f, 0, Ac3PGridsyncModule::stateIdle, false, 188}, // only the common part
    };
    for (const Case& c : cases) {
        ObjectConfigurable::clear();
        RecordingModule& m = assemble();
        Driver d(m);
        d.run(102, grid(kPeak, kOmega50, -1));
        ASSERT_EQ(m.failedAttempts(), 1);
        ASSERT_EQ(m.getPhaseSequence(), 203);
        m.parameters.pllKp = 0.0f;
        m.parameters.synchronisationEnable = 0;

        EXPECT_EQ(m.startSync(c.kind), 1);
        EXPECT_EQ(m.parameters.pllKp, c.kp) << c.kind;
        EXPECT_EQ(m.parameters.synchronisationEnable, c.enable) << c.kind;
        EXPECT_EQ(m.syncState(), c.state) << c.kind;
        EXPECT_EQ(m.isSynchronised(), c.state == Ac3PGridsyncModule::stateSynchronised);
        EXPECT_EQ(m.synchronisedFlag(), c.flag) << c.kind;
        EXPECT_EQ(m.getPhaseSequence(), c.sequence) << c.kind;
        const std::int32_t sign = c.sequence == 188 ? 1 : -1;
        EXPECT_EQ(m.parameters.sequenceSign, sign) << c.kind;
        EXPECT_EQ(m.sign, static_cast<float>(sign)) << c.kind;
        EXPECT_EQ(m.failedAttempts(), 0) << c.kind;
    }
}

TEST_F(Ac3PGridsyncModuleTest, FreeRunHoldsThePllFrequency) {
    RecordingModule& m = assemble();
    Driver d(m);
    d.run(1500, grid(kPeak));
    ASSERT_TRUE(m.isSynchronised());
    const float heldPll = m.getOmegaPll();
    const float heldWeight = m.voltageWeight;
    const float heldIncrement = m.deltaTheta;
    m.startSync(Ac3PGridsyncModule::startFreeRun);
    // The grid moves to 51 Hz; without gain the PLL does not follow.
    const Source faster = grid(kPeak, 2.0 * kPi * 51.0);
    for (int ms = 0; ms < 300; ++ms) {
        d.runMs(faster);
        EXPECT_TRUE(m.isSynchronised());
        EXPECT_FALSE(m.locked); // the lock detector needs synchronisation enabled
        EXPECT_EQ(m.voltageWeight, heldWeight);
        // The integral no longer moves; what is left of the frequency filter's response has
        // settled within 1e-3 rad/s before the hold. The increment before the hold also carried
        // the proportional path, kp times the residual phase error.
        EXPECT_NEAR(m.getOmegaPll(), heldPll, 1e-3);
        EXPECT_NEAR(m.deltaTheta, heldIncrement,
                    (1e-3 + 94.2478 * angleTolerance()) * kModelPeriod);
    }
}

TEST_F(Ac3PGridsyncModuleTest, StopSyncNotifiesAndIdlesWithoutClearingTheFlag) {
    RecordingModule& m = assemble();
    Driver d(m);
    d.run(1000, grid(kPeak));
    ASSERT_TRUE(m.isSynchronised());

    EXPECT_EQ(m.stopSync(5, 7, 9), 1);
    EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateIdle);
    EXPECT_FALSE(m.isSynchronised());
    EXPECT_TRUE(m.synchronisedFlag());
    EXPECT_EQ(m.moduleHook1(1, 2, 3), 1);
    ASSERT_EQ(m.journal.notifications.size(), 2u);
    EXPECT_EQ(m.journal.notifications[0].code, 0);
    EXPECT_EQ(m.journal.notifications[0].a, 7);
    EXPECT_EQ(m.journal.notifications[0].b, 9);
    EXPECT_EQ(m.journal.notifications[1].a, 2);
    EXPECT_EQ(m.journal.notifications[1].b, 3);
    EXPECT_EQ(m.moduleHook2(1, 2, 3), 0);
    EXPECT_EQ(m.moduleHook3(), nullptr);

    // Idle stays idle.
    d.run(300, grid(kPeak));
    EXPECT_EQ(m.syncState(), Ac3PGridsyncModule::stateIdle);
    m.resetSync();
    EXPECT_FALSE(m.synchronisedFlag());
}

TEST_F(Ac3PGridsyncModuleTest, ZeroCrossingSubscriberIsCalledOncePerPeriodWhileSynchronised) {
    struct Counter {
        int calls = 0;
        float lastAngle = -1.0f;
        void onCrossing(float angle) {
            ++calls;
            lastAngle = angle;
        }
    };
    RecordingModule& m = assemble();
    Counter counter;
    m.attachZeroCrossing(ZeroCrossingSubscriber::of<Counter, &Counter::onCrossing>(counter));
    Driver d(m);
    const Source g = grid(kPeak);
    while (!m.synchronisedFlag()) {
        d.runMs(g);
    }
    EXPECT_EQ(counter.calls, 0);
    d.run(500, g);
    const int before = counter.calls;
    d.run(1000, g);
    // Fifty periods in one second; a crossing next to either end of the window may fall on
    // either side.
    EXPECT_NEAR(counter.calls - before, 50, 1);
    // The first model angle past zero is within one model step of it.
    EXPECT_GE(counter.lastAngle, 0.0f);
    EXPECT_LE(counter.lastAngle, kOmega50 * kModelPeriod * 1.01);
}

} // namespace
