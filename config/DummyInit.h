/*
 * Declares a hardware set-up whose whole state is five public numbers. The getters hand these out
 * unchanged and no method writes them, so whoever owns the object assigns them before the code
 * that depends on them asks.
 */
#pragma once

#include "config/Init.h"

// The simulated hardware set-up: answers the rates and the dead time from five stored numbers
// (set by the device assembly), reports every hardware switch as present and otherwise does
// nothing.
class DummyInit final : public device::periphery::Init {
public:
    DummyInit() = default;

    // Every method here overrides one of the base interface, so a signature changed there stops
    // this class from compiling instead of leaving a call unanswered.
    void hardwareSetup7() override;
    void hardwareSetup8() override;
    void hardwareSetup9() override;
    void hardwareSetup10() override;
    void hardwareSetup11() override;
    void hardwareSetup12() override;
    void hardwareSetup13() override;
    float hardwareValue14() const override;
    float getSwitchingFrequency() const override;
    float getSecondRate() const override;
    float getThirdRate() const override;
    float getFourthRate() const override;
    int hardwareQuery19() const override;
    float getDeadTime() const override;
    int hardwareQuery21() const override;
    int hardwareQuery22() const override;
    int hardwareQuery23() const override;
    int hardwareQuery24() const override;
    int hardwareQuery25() const override;
    int hardwareQuery26() const override;
    int hardwareQuery27() const override;
    int hardwareQuery28() const override;
    int hardwareQuery29() const override;
    int hardwareQuery30() const override;
    int hardwareQuery31() const override;
    int hardwareQuery32() const override;
    bool hardwareSwitch33() const override;
    bool hardwareSwitch34() const override;
    bool hardwareSwitch35() const override;
    int hardwareQuery36() const override;
    float hardwareValue37() const override;
    float hardwareValue38() const override;
    float hardwareValue39() const override;
    void hardwareAction40() override;
    void hardwareAction41() override;
    void hardwareAction42() override;
    void hardwareAction43() override;

    // Not range-checked: a zero or negative rate would reach the caller as it stands, and a caller
    // that divides by it has to allow for that. The default of 10000 Hz is a period of 100 µs.
    float switchingFrequency = 10000.0f; // [Hz]
    float secondRate = 10000.0f;         // [Hz]
    float thirdRate = 10000.0f;          // [Hz]
    float fourthRate = 10000.0f;         // [Hz]
    // Zero by default, so no dead time is reported until a number is assigned.
    float deadTime = 0.0f;               // [s]
};
