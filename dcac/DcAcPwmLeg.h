#pragma once

#include <cstdint>

// One half-bridge of the AC bridge as the current controller sees it: every 100 µs it hands the
// leg a duty in [−1, 1]. A hardware leg takes the duty as a Q15 compare value.
class DcAcPwmLeg {
public:
    explicit DcAcPwmLeg(std::int32_t index) : legIndex_(index) {}
    virtual ~DcAcPwmLeg() = default;
    DcAcPwmLeg(const DcAcPwmLeg&) = delete;
    DcAcPwmLeg& operator=(const DcAcPwmLeg&) = delete;

    virtual int writeDuty(float duty) { return setDutyRaw(toQ15(duty)); }
    virtual void setDuty(float duty) { setDutyRaw(toQ15(duty)); }
    virtual int setDutyRaw(int q15) = 0;
    virtual void startSwitching() = 0;
    virtual void stopSwitching() = 0;
    virtual int resetLeg(int a, int b, int c);
    virtual void onPeriodStart() {}
    virtual void onPeriodMiddle() {}
    virtual void onPeriodEnd() {}
    virtual int configureLeg(int a, int b, int c) = 0;

    // Q15 compare value, truncated toward zero: 1.0 gives 32768. NaN gives 0 and values far
    // outside the duty range saturate, so a corrupt duty can never make the conversion undefined.
    static int toQ15(float duty);

    std::int32_t legIndex() const { return legIndex_; }

protected:
    std::int32_t legIndex_;
    std::uint32_t stateWord1_ = 0;
    std::uint32_t stateWord2_ = 0;
};
