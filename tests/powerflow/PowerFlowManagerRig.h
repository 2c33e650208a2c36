#pragma once

#include "config/ConfigNominalPower.h"
#include "config/ConfigOperatingMode.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcdc/DcDcStringTarn8.h"
#include "dcdc/DummyDcDcMeasurement.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "framework/ObjectConfigurable.h"
#include "host/DeviceState.h"
#include "powerflow/PowerFlowManagerWrapper.h"
#include "tests/framework/EventRecorder.h"
#include "tests/powerflow/DcLinkModelRig.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>

namespace pfm_test {

// A string converter reduced to what the manager reads and writes: the test sets its measured
// signals, and the plant below delivers the power reference it was given.
class TestString final : public DcDcStringTarn8 {
public:
    explicit TestString(DcDcMeasurement& m) : DcDcStringTarn8(m) {}
    bool setVoltageLimit(float) override { return true; }
    bool isEnabled() const override { return enabled; }
    float filteredVoltage() const override { return signals.voltageNotched; }
    float filteredCurrent() const override { return signals.currentNotched; }
    void configure() override {}
    void initialize() override {}
    void preStep() override {}
    int mode() const override { return 0; }

    // A string at a fixed voltage that can give `available` [W].
    void setOperatingPoint(float voltage, float available) {
        measurement.voltage = voltage;
        signals.voltageNotched = voltage;
        signals.voltageReferenceOut = voltage;
        signals.switchingActive = 1;
        signals.powerUpper = available;
        signals.powerUpper2 = available;
    }

    bool enabled = true;
};

using Manager = testing_support::RecordingEvents<PowerFlowManagerWrapper>;

constexpr float nominalPower = 10000.0f; // [W]
constexpr float solarVoltage = 300.0f;   // [V]
constexpr float batteryVoltage = 200.0f; // [V]
constexpr float acSideVoltage = 380.0f;  // link voltage the AC side asks for [V]

// The manager as the device builds it, with four solar strings and optionally the battery, over
// a DC-link capacitor: each millisecond the link is sampled ten times, the manager runs, and the
// converters deliver their new references over the next millisecond.
class ManagerRig : public ::testing::Test {
protected:
    void SetUp() override {
        ObjectConfigurable::clear();
        savedDeviceState_ = deviceState;
        deviceState = 30;
    }
    void TearDown() override {
        manager.reset();
        strings = {};
        link.reset();
        gridSync.reset();
        nominal.reset();
        ObjectConfigurable::clear();
        deviceState = savedDeviceState_;
    }

    void build(bool withBattery = true) {
        nominal = std::make_unique<ConfigNominalPower>(nullptr);
        nominal->item(ConfigNominalPower::activePowerNominal).value = nominalPower;
        gridSync = std::make_unique<Ac3PGridsyncModule>(nullptr, nullptr, nullptr, &gridMode,
                                                        10000.0f, 2, 0.0f);
        link = std::make_unique<DummyDcLinkMeasurement>(nullptr, nullptr, 10000.0f, gridMode);
        manager = std::make_unique<Manager>(nullptr, *link, acBridgeSlot, *gridSync, nullptr,
                                            *operatingMode, auxiliarySlot, *nominal);
        for (int i = 0; i < 5; ++i) {
            strings[static_cast<std::size_t>(i)] =
                std::make_unique<TestString>(measurements[static_cast<std::size_t>(i)]);
        }
        for (int i = 0; i < 4; ++i) {
            manager->solarStringList.append(solar(i));
        }
        if (withBattery) {
            manager->batteryStringList.append(battery());
        }
        ObjectConfigurable::applyAll();
        ObjectConfigurable::resetAll();
        for (int i = 0; i < 4; ++i) {
            solar(i).setOperatingPoint(solarVoltage, 0.0f);
            solar(i).startEnable = 1;
        }
        battery().setOperatingPoint(batteryVoltage, 5000.0f);
        battery().parameters.bidirectional = 1;
        manager->setMinLinkVoltage(acSideVoltage);
    }

    TestString& solar(int i) { return *strings[static_cast<std::size_t>(i)]; }
    TestString& battery() { return *strings[4]; }

    // The link voltage as the measurement reports it, ripple-free. The measurement's own sample
    // path (200 Hz low-pass behind a 100 Hz SOGI) is left out: its lag of several milliseconds
    // inside this loop with an ideal bridge makes the loop ring, which says nothing about the
    // manager's hand-over.
    void sampleLink() { link->linkVoltageFilter.output = static_cast<float>(capacitor.voltage()); }

    // Bridge power into the link [W] handed to the synchroniser's phase powers (fed into the
    // grid, so with the opposite sign).
    void setAcPower(float intoLink) {
        gridSync->activePowerA = gridSync->activePowerB = gridSync->activePowerC = -intoLink / 3.0f;
    }

    // The link held at its start voltage with every converter idle, so that the measurement's
    // and the law's filters start settled.
    void precharge(int milliseconds) {
        for (int n = 0; n < milliseconds; ++n) {
            sampleLink();
            manager->tick();
        }
    }

    void step() {
        sampleLink();
        manager->tick();
        double net = 0.0;
        for (int i = 0; i < 4; ++i) {
            TestString& s = solar(i);
            const float delivered = std::min(pvAvailable[i], s.signals.powerReference);
            s.signals.powerNotched = delivered;
            s.setOperatingPoint(solarVoltage, pvAvailable[i]);
            net += static_cast<double>(delivered);
        }
        if (manager->batteryPresent != 0) {
            battery().signals.powerNotched = battery().signals.powerReference;
            net += static_cast<double>(battery().signals.powerNotched);
        }
        acPower = std::max(manager->outputs.acPowerDemand, -exportCapacity);
        setAcPower(acPower);
        net += static_cast<double>(acPower);
        lastNet = net;
        capacitor.integrate(net, 1e-3);
    }

    ConfigOperatingMode gridMode;
    const ConfigOperatingMode* operatingMode = &gridMode;
    std::unique_ptr<ConfigNominalPower> nominal;
    std::unique_ptr<Ac3PGridsyncModule> gridSync;
    std::unique_ptr<DummyDcLinkMeasurement> link;
    std::array<DummyDcDcMeasurement, 5> measurements;
    std::array<std::unique_ptr<TestString>, 5> strings;
    void* acBridgeSlot = nullptr;
    void* auxiliarySlot = nullptr;
    std::unique_ptr<Manager> manager;

    dclinktest::LinkCapacitor capacitor{0.02, acSideVoltage};
    float pvAvailable[4] = {};
    float acPower = 0.0f;        // into the link [W]
    float exportCapacity = 1e9f; // what the grid side lets the bridge export [W]
    double lastNet = 0.0;        // [W]

private:
    std::int32_t savedDeviceState_ = 0;
};

} // namespace pfm_test
