/*
 * Supplies the points and settings of a cos phi curve over active power to the reactive power base
 * class and replaces its Y values with encoded ones. Encoding puts the capacitive and the
 * inductive side on one scale that meets at 1, so the curve can cross from one to the other.
 * applyParameters() builds the curve and then searches it for the active powers at which the
 * apparent power reaches 100 %. That search decodes the curve again through apparentPowerAt().
 */
#include "agf/AgfLineCosPhiOverP.h"

#include "config/ParameterCatalogue.h"

#include <cmath>
#include <limits>

namespace {

// By default points 2 and 3 share 10 %, and their Y values 1 and -1 both encode to 1, so the curve
// goes 0.85, 1, 1, 1.15 without a jump.
AgfLinePowerReactive::Definition cosPhiOverPDefinition() {
    const auto id = lookupParameterId;
    return {
        .x = {{id("COSPHIOVERP_POWERREL_ACTIVE_X_01_F32"), 5.0f},
              {id("COSPHIOVERP_POWERREL_ACTIVE_X_02_F32"), 10.0f},
              {id("COSPHIOVERP_POWERREL_ACTIVE_X_03_F32"), 10.0f},
              {id("COSPHIOVERP_POWERREL_ACTIVE_X_04_F32"), 15.0f}},
        .y = {{id("COSPHIOVERP_COSPHI_Y_01_F32"), 0.85f},
              {id("COSPHIOVERP_COSPHI_Y_02_F32"), 1.0f},
              {id("COSPHIOVERP_COSPHI_Y_03_F32"), -1.0f},
              {id("COSPHIOVERP_COSPHI_Y_04_F32"), -0.85f}},
        .offsetFactor = {0, 0.0f},
        .timeConstant = {id("COSPHIOVERP_TIME_TIMECONSTANT_F32"), 5.0f},
        .lockIn = {id("COSPHIOVERP_VOLTAGEREL_LOCKIN_F32"), 110.0f},
        .lockOut = {id("COSPHIOVERP_VOLTAGEREL_LOCKOUT_F32"), 90.0f},
        .powerLockOut = {id("COSPHIOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32"), 50.0f},
        .activationDelayChid = 0,
        .activationDelayInitial = 0,
        .lockEnable = true,
        .powerLockOutEnable = true,
        .inactiveValue = 1.0f, // cos phi = 1
    };
}

} // namespace

AgfLineCosPhiOverP::AgfLineCosPhiOverP()
    : AgfLinePowerReactive(cosPhiOverPDefinition()),
      inductive1_(lookupParameterId("COSPHIOVERP_MODE_INDUCTIVE_Y_01_U16"), false),
      inductive2_(lookupParameterId("COSPHIOVERP_MODE_INDUCTIVE_Y_02_U16"), false),
      inductive3_(lookupParameterId("COSPHIOVERP_MODE_INDUCTIVE_Y_03_U16"), false),
      inductive4_(lookupParameterId("COSPHIOVERP_MODE_INDUCTIVE_Y_04_U16"), false) {}

float AgfLineCosPhiOverP::encode(float cosPhi, bool inductive) {
    const float s = inductive ? -cosPhi : cosPhi;
    // Has to come before the wrap below, which would turn -1.5 into a plausible 0.5.
    if (s > 1.0f || s < -1.0f) {
        return 1.0f;
    }
    return s < 0.0f ? s + 2.0f : s;
}

// The offset factor shifts only the X positions here: the encoded Y values replace the shifted
// ones.
int AgfLineCosPhiOverP::applyParameters() {
    // Has to run before the loop, which replaces the Y values it leaves. The limit search comes
    // last because it evaluates the finished curve.
    AgfLinePowerReactive::applyParameters();
    const bool inductive[pointCount] = {inductive1_.value, inductive2_.value, inductive3_.value,
                                        inductive4_.value};
    for (std::uint32_t i = 0; i < pointCount; ++i) {
        setWorkingY(i, encode(parameterY(i), inductive[i]));
    }
    searchApparentLimit(100.0f);
    return 0;
}

// |P / cos phi|; a cos phi of 0 needs unbounded apparent power for any active power.
float AgfLineCosPhiOverP::apparentPowerAt(float activePercent) const {
    const float cosPhi = decode(locate(activePercent).value);
    if (cosPhi == 0.0f) {
        return activePercent == 0.0f ? 0.0f : std::numeric_limits<float>::infinity();
    }
    // An encoded 1.15 decodes to -0.85, so 15 % active power needs about 17.6 % apparent power.
    // fabs drops both the direction of the power and the sign that marks the inductive side.
    return std::fabs(activePercent / cosPhi);
}

void AgfLineCosPhiOverP::searchApparentLimit(float available) {
    const auto apparent = [this](float a) { return apparentPowerAt(a); };
    positiveLimit_ = searchLimit(positiveLimit_, available, 100, apparent);
    negativeLimit_ = searchLimit(negativeLimit_, available, -100, apparent);
}
