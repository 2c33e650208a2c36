/*
 * Answers the hardware set-up interface without touching a device. Set-up and action calls have
 * empty bodies, so they may come in any order or be repeated without effect. Queries return
 * constants, while the four rates and the dead time are read from the object's public fields.
 */
#include "config/DummyInit.h"

void DummyInit::hardwareSetup7() {}

void DummyInit::hardwareSetup8() {}

void DummyInit::hardwareSetup9() {}

void DummyInit::hardwareSetup10() {}

void DummyInit::hardwareSetup11() {}

void DummyInit::hardwareSetup12() {}

void DummyInit::hardwareSetup13() {}

float DummyInit::hardwareValue14() const {
    return 0.0f;
}

// Reads the field at the time of the call, so a number assigned later shows up only when the
// caller asks again.
float DummyInit::getSwitchingFrequency() const {
    return switchingFrequency;
}

float DummyInit::getSecondRate() const {
    return secondRate;
}

float DummyInit::getThirdRate() const {
    return thirdRate;
}

float DummyInit::getFourthRate() const {
    return fourthRate;
}

// A constant 0, whatever the fields hold; no call on this object changes it.
int DummyInit::hardwareQuery19() const {
    return 0;
}

float DummyInit::getDeadTime() const {
    return deadTime;
}

int DummyInit::hardwareQuery21() const {
    return 0;
}

int DummyInit::hardwareQuery22() const {
    return 0;
}

int DummyInit::hardwareQuery23() const {
    return 0;
}

int DummyInit::hardwareQuery24() const {
    return 0;
}

int DummyInit::hardwareQuery25() const {
    return 0;
}

int DummyInit::hardwareQuery26() const {
    return 0;
}

int DummyInit::hardwareQuery27() const {
    return 0;
}

int DummyInit::hardwareQuery28() const {
    return 0;
}

int DummyInit::hardwareQuery29() const {
    return 0;
}

int DummyInit::hardwareQuery30() const {
    return 0;
}

int DummyInit::hardwareQuery31() const {
    return 0;
}

int DummyInit::hardwareQuery32() const {
    return 0;
}

// The switches answer true where the integer queries answer 0, so code that branches on them takes
// its "present" path.
bool DummyInit::hardwareSwitch33() const {
    return true;
}

bool DummyInit::hardwareSwitch34() const {
    return true;
}

bool DummyInit::hardwareSwitch35() const {
    return true;
}

int DummyInit::hardwareQuery36() const {
    return 0;
}

float DummyInit::hardwareValue37() const {
    return 0.0f;
}

float DummyInit::hardwareValue38() const {
    return 0.0f;
}

float DummyInit::hardwareValue39() const {
    return 0.0f;
}

void DummyInit::hardwareAction40() {}

void DummyInit::hardwareAction41() {}

void DummyInit::hardwareAction42() {}

void DummyInit::hardwareAction43() {}
