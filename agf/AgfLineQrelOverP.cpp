/*
 * Supplies the curve's parameters and finds how far active power can go in each direction before
 * active and reactive power combined reach a given limit. Applying parameters builds the working
 * points and then searches them at 100 %; a later search with another limit starts from the stored
 * results. The searches read the curve without changing its lock or hold state.
 */
#include "agf/AgfLineQrelOverP.h"

#include "config/ParameterCatalogue.h"

namespace {

AgfLinePowerReactive::Definition qrelOverPDefinition() {
    const auto id = lookupParameterId;
    return {
        .x = {{id("QOVERP_POWERREL_ACTIVE_X_01_F32"), 0.0f},
              {id("QOVERP_POWERREL_ACTIVE_X_02_F32"), 0.0f},
              {id("QOVERP_POWERREL_ACTIVE_X_03_F32"), 0.0f},
              {id("QOVERP_POWERREL_ACTIVE_X_04_F32"), 0.0f}},
        .y = {{id("QOVERP_POWERREACTIVEREL_REACTIVE_Y_01_F32"), 0.0f},
              {id("QOVERP_POWERREACTIVEREL_REACTIVE_Y_02_F32"), 0.0f},
              {id("QOVERP_POWERREACTIVEREL_REACTIVE_Y_03_F32"), 0.0f},
              {id("QOVERP_POWERREACTIVEREL_REACTIVE_Y_04_F32"), 0.0f}},
        .offsetFactor = {0, 0.0f},
        .timeConstant = {id("QOVERP_TIME_TIMECONSTANT_F32"), 5.0f},
        .lockIn = {id("QOVERP_VOLTAGEREL_LOCKIN_01_F32"), 100.0f},
        .lockOut = {id("QOVERP_VOLTAGEREL_LOCKOUT_01_F32"), 5.0f},
        .powerLockOut = {id("QOVERP_POWERREL_ACTIVE_LOCKOUT_02_F32"), 50.0f},
        .activationDelayChid = 0,
        .activationDelayInitial = 0,
        .lockEnable = true,
        .powerLockOutEnable = true,
        .inactiveValue = 0.0f,
    };
}

} // namespace

AgfLineQrelOverP::AgfLineQrelOverP() : AgfLinePowerReactive(qrelOverPDefinition()) {}

int AgfLineQrelOverP::applyParameters() {
    AgfLinePowerReactive::applyParameters();
    // Must follow the base call, because the search reads the working points computed there.
    searchApparentLimit(100.0f);
    return 0;
}

float AgfLineQrelOverP::apparentPowerSquaredAt(float activePercent) const {
    const float reactivePercent = locate(activePercent).value;
    return activePercent * activePercent + reactivePercent * reactivePercent;
}

// Compared as squares: no square root per step.
void AgfLineQrelOverP::searchApparentLimit(float available) {
    const auto apparentSquared = [this](float a) { return apparentPowerSquaredAt(a); };
    const float target = available * available;
    // With a constant 60 % reactive power and 100 % available, the walk from 0 passes 79 (sum
    // 9841) and ends at 80, where 6400 + 3600 meets 10000.
    positiveLimit_ = searchLimit(positiveLimit_, target, 100, apparentSquared);
    negativeLimit_ = searchLimit(negativeLimit_, target, -100, apparentSquared);
}
