/*
 * Lets a test set what the limitation reads and inspect what it hands over. The power flow double
 * keeps the last limits and the last scheduled power, and its other overrides do nothing or return
 * zero or false. The owner double mixes settable measurements with ratings derived from the
 * constants below, so that per-leg and whole-device figures agree.
 */
#pragma once

#include "agf/AgfActivePowerOwner.h"
#include "config/ConfigOperatingMode.h"
#include "powerflow/PowerFlowManager.h"

#include <cstdint>

// Stand-ins for what surrounds the active power limitation in the device, for the tests of the
// limitation and of its configuration group: a 10 kW three-leg device at 230 V.
namespace active_power_test {

constexpr float kNominal = 10000.0f;      // [W]
constexpr float kNominalVoltage = 230.0f; // [V]
constexpr float kLegs = 3.0f;

class SwitchableOperatingMode final : public ConfigOperatingMode {
public:
    bool isOffGrid() const override { return offGrid; }
    bool offGrid = false;
};

class RecordingPowerFlow final : public PowerFlowManager {
public:
    int setScheduledPower(float power) override {
        scheduledSet = power;
        return 1;
    }
    // Stores the values unchecked and unclamped, so a test compares exactly what was handed over.
    // Only the last call is kept, while `calls` counts on.
    int setActivePowerLimits(float l, float u, float e) override {
        lower = l;
        upper = u;
        extra = e;
        ++calls;
        return 1;
    }
    int setMinLinkVoltage(float) override { return 0; }
    int setMaxLinkPower(float) override { return 0; }
    bool auxiliaryAboveBatteryMin() const override { return false; }
    float auxiliaryVoltage() const override { return 0.0f; }
    bool isInState2() const override { return false; }
    float holdLinkVoltage() const override { return 0.0f; }
    void setManagerState(std::int32_t) override {}
    bool anyStringScanning() const override { return false; }
    void setExternalBatteryCommand(std::uint8_t, float, float, std::int32_t) override {}
    float linkVoltageReference() const override { return 0.0f; }
    float activePowerDemand() const override { return 0.0f; }
    // Returns what the test put in `scheduled`; setScheduledPower() writes `scheduledSet` instead,
    // so a command does not feed back into this reading.
    float scheduledActivePower() const override { return scheduled; }
    void setAuxiliaryFlags(std::uint8_t, std::uint8_t) override {}

    float lower = 0.0f;
    float upper = 0.0f;
    float extra = 0.0f;
    float scheduled = 0.0f;
    float scheduledSet = 0.0f; // the last setScheduledPower [W]
    int calls = 0;
};

class Owner final : public AgfActivePowerOwner {
public:
    float measuredActivePower() const override { return measuredPower; }
    // 10000 W x 1.01 / 3 legs, about 3367 W.
    float legPowerMaximum() const override { return kNominal * 1.01f / kLegs; }
    // 10000 W / (3 x 230 V), about 14.49 A.
    float legCurrentNominalValue() const override { return kNominal / (kLegs * kNominalVoltage); }
    float acLegCount() const override { return kLegs; }
    std::int32_t upperLimitReason() const override { return upperReason; }

    float measuredPower = 0.0f; // [W]
    std::int32_t upperReason = 0;
};

} // namespace active_power_test
