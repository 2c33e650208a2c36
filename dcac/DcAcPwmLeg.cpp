/*
 * Scales duties to Q15 and resets a leg, clearing its state words after configureLeg() has run.
 */
#include "dcac/DcAcPwmLeg.h"

#include "framework/TruncateToInt32.h"


int DcAcPwmLeg::resetLeg(int a, int b, int c) {
    const int result = configureLeg(a, b, c);
    stateWord1_ = 0;
    stateWord2_ = 0;
    return result;
}

int DcAcPwmLeg::toQ15(float duty) {
    return truncateToInt32(duty * 32768.0f);
}
