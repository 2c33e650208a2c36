#pragma once

#include "config/DataType.h"
#include "dcdc/DcDcStringTarn8.h"
#include "framework/ObjectConfigurable.h"

#include <cstdint>

// The string controller of the bidirectional battery input. No tracking: the current follows the
// power-flow manager's power command within a charge and a discharge window, and two voltage
// droops take it back as the battery voltage approaches its lower or its upper limit. Positive
// current and power discharge the battery into the DC link.
class DcDcStringBatteryTarn8 : public ObjectConfigurable, public DcDcStringTarn8 {
public:
    static constexpr int batteryOff = 0;
    static constexpr int batteryOn = 1;
    static constexpr int batteryWideCharge = 4; // charge voltage limit widened by 1.3888 %

    DcDcStringBatteryTarn8(float sampleRate, DcDcMeasurement& stringMeasurement);

    // Charge voltage limit, at most the hardware maximum; a value below the lower limit pins the
    // upper limit to it and is refused.
    bool setVoltageLimit(float voltage) override;
    bool isEnabled() const override { return batteryMode != batteryOff; }
    float filteredVoltage() const override { return signals.voltageNotched; }
    float filteredCurrent() const override { return signals.currentNotched; }
    void configure() override;
    void initialize() override;
    void preStep() override { notchStep(); }
    int mode() const override { return batteryMode; }

    void setBatteryMode(int mode) { batteryMode = mode; }
    // Both as positive numbers [A].
    void setCurrentLimits(float chargeMax, float dischargeMax);
    // Both as positive numbers [W].
    void setPowerLimits(float chargeMax, float dischargeMax);
    void setDischargeCurrentCap(float cap);
    // Discharge voltage limit, at least the hardware minimum; a value above the upper limit pins
    // the lower limit to it and is refused.
    bool setLowerVoltageLimit(float voltage);

    DataType<float> boostTurnOffVoltage; // [V]
    DataType<float> boostTurnOffOffset;  // [V]
    DataType<float> hardwareVoltageMax;  // [V]
    DataType<float> hardwareVoltageMin;  // [V]
    DataType<float> nominalCurrent;      // [A], kept, not read
    float dischargeCurrentMax = 0.0f;    // last discharge current limit given [A]
    float chargeCurrentMax = 0.0f;       // last charge current limit given [A]
    float dischargePowerMax = 0.0f;      // [W]
    float chargePowerMax = 0.0f;         // [W]
    float dischargeCurrentCap = 1e6f;    // caps dischargeCurrentMax [A]
    std::int32_t batteryMode = batteryOff;
};
