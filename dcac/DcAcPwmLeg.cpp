#include "dcac/DcAcPwmLeg.h"

#include <cmath>
#include <limits>

int DcAcPwmLeg::resetLeg(int a, int b, int c) {
    const int result = configureLeg(a, b, c);
    stateWord1_ = 0;
    stateWord2_ = 0;
    return result;
}

int DcAcPwmLeg::toQ15(float duty) {
    const float scaled = duty * 32768.0f;
    if (std::isnan(scaled)) {
        return 0;
    }
    if (scaled >= 2147483648.0f) {
        return std::numeric_limits<int>::max();
    }
    if (scaled < -2147483648.0f) {
        return std::numeric_limits<int>::min();
    }
    return static_cast<int>(scaled);
}
