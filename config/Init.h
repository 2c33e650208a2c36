#pragma once

#include "framework/ObjectConfigurable.h"

namespace device::periphery {

// The firmware's access to the inverter's hardware set-up: timer rates, dead time and hardware
// switches. The current controller reads the rates and the dead time once at construction.
// Operations this firmware does not use carry neutral names after their position.
class Init : public ObjectConfigurable {
public:
    ~Init() override;

    virtual void hardwareSetup7() = 0;
    virtual void hardwareSetup8() = 0;
    virtual void hardwareSetup9() = 0;
    virtual void hardwareSetup10() = 0;
    virtual void hardwareSetup11() = 0;
    virtual void hardwareSetup12() = 0;
    virtual void hardwareSetup13() = 0;
    virtual float hardwareValue14() const = 0;
    virtual float getSwitchingFrequency() const = 0; // [Hz] PWM carrier
    virtual float getSecondRate() const = 0;         // [Hz]
    virtual float getThirdRate() const = 0;          // [Hz]
    virtual float getFourthRate() const = 0;         // [Hz]
    virtual int hardwareQuery19() const = 0;
    virtual float getDeadTime() const = 0; // [s] bridge leg interlock
    virtual int hardwareQuery21() const = 0;
    virtual int hardwareQuery22() const = 0;
    virtual int hardwareQuery23() const = 0;
    virtual int hardwareQuery24() const = 0;
    virtual int hardwareQuery25() const = 0;
    virtual int hardwareQuery26() const = 0;
    virtual int hardwareQuery27() const = 0;
    virtual int hardwareQuery28() const = 0;
    virtual int hardwareQuery29() const = 0;
    virtual int hardwareQuery30() const = 0;
    virtual int hardwareQuery31() const = 0;
    virtual int hardwareQuery32() const = 0;
    virtual bool hardwareSwitch33() const = 0;
    virtual bool hardwareSwitch34() const = 0;
    virtual bool hardwareSwitch35() const = 0;
    virtual int hardwareQuery36() const = 0;
    virtual float hardwareValue37() const = 0;
    virtual float hardwareValue38() const = 0;
    virtual float hardwareValue39() const = 0;
    virtual void hardwareAction40();
    virtual void hardwareAction41();
    virtual void hardwareAction42() = 0;
    virtual void hardwareAction43() = 0;

protected:
    Init() = default;
};

} // namespace device::periphery
