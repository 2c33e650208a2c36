#pragma once

#include "dcdc/DcDcString.h"
#include "dcdc/StringCtrlModelClass.h"

#include <cstdint>

class DcDcMeasurement;

// A DC/DC string controller: the string control model behind the string interface, with the
// string's voltage measurement and the fields the device and the power-flow manager share with
// it. Solar and battery strings derive from it and set the model up for their kind of input.
class DcDcStringTarn8 : public DcDcString, public StringCtrlModelClass {
public:
    explicit DcDcStringTarn8(DcDcMeasurement& stringMeasurement) : measurement(stringMeasurement) {}

    float powerReference() const override { return signals.powerReference; }
    // What the string could deliver: the first limit set while the converter switches.
    float powerAvailable() const override {
        return signals.switchingActive != 0 ? signals.powerUpper : signals.powerUpper2;
    }
    float terminalVoltage() const override;
    void idle() override {}

    // Start-up, in this order.
    virtual void configure() = 0;
    virtual void initialize() = 0;
    // Every millisecond, before the model's step1ms().
    virtual void preStep() = 0;
    virtual int mode() const = 0;

    // The device's limit update of one millisecond, after step1ms(): the string's current and
    // power maxima as both limit records (symmetric for a bidirectional string, down to zero
    // otherwise), their inverses, and the boost duty limit cleared.
    void applyDeviceLimits(float currentMax, float powerMax);

    DcDcMeasurement& measurement;
    float currentMaxInverse = 0.0f; // [1/A], 0 without a positive limit
    float currentMinInverse = 0.0f; // [1/A], 0 without a negative limit
    float boostDutyLimit = 0.0f;
    std::uint8_t started = 0; // latched by the power-flow manager at voltageMin
    std::uint8_t startEnable = 0;
};
