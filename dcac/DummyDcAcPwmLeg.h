#pragma once

#include "dcac/DcAcPwmLegNone.h"

// The simulation leg: keeps the last duty so the plant and the traces can read it.
class DummyDcAcPwmLeg final : public DcAcPwmLegNone {
public:
    explicit DummyDcAcPwmLeg(std::int32_t index) : DcAcPwmLegNone(index) {}

    void setDuty(float value) override { duty_ = value; }
    int setDutyRaw(int /*q15*/) override { return 0; }
    void startSwitching() override {}
    void stopSwitching() override {}
    int configureLeg(int /*a*/, int /*b*/, int /*c*/) override { return 0; }

    float duty() const { return duty_; }

private:
    float duty_ = 0.0f;
};
