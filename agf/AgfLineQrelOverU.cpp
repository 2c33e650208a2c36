/*
 * Supplies the voltage curve's parameters and, on each apply, replaces the locked-out output with
 * the curve's value midway between its two inner working points, which the base call must have
 * computed first.
 */
#include "agf/AgfLineQrelOverU.h"

#include "config/ParameterCatalogue.h"

namespace {

AgfLinePowerReactive::Definition qrelOverUDefinition() {
    const auto id = lookupParameterId;
    return {
        .x = {{id("QOVERU_VOLTAGEREL_X_01_F32"), 95.0f},
              {id("QOVERU_VOLTAGEREL_X_02_F32"), 100.0f},
              {id("QOVERU_VOLTAGEREL_X_03_F32"), 100.0f},
              {id("QOVERU_VOLTAGEREL_X_04_F32"), 110.0f}},
        .y = {{id("QOVERU_POWERREACTIVEREL_REACTIVE_Y_01_F32"), -50.0f},
              {id("QOVERU_POWERREACTIVEREL_REACTIVE_Y_02_F32"), 0.0f},
              {id("QOVERU_POWERREACTIVEREL_REACTIVE_Y_03_F32"), 0.0f},
              {id("QOVERU_POWERREACTIVEREL_REACTIVE_Y_04_F32"), 50.0f}},
        .offsetFactor = {id("QOVERU_FACTOR_REACTIVE_OFFSET_F32"), 0.0f},
        .timeConstant = {id("QOVERU_TIME_TIMECONSTANT_F32"), 5.0f},
        .lockIn = {id("QOVERU_POWERREL_ACTIVE_LOCKIN_F32"), 100.0f},
        .lockOut = {id("QOVERU_POWERREL_ACTIVE_LOCKOUT_F32"), 5.0f},
        .powerLockOut = {0, 0.0f},
        .activationDelayChid = id("QOVERU_TIME_ACTIVATIONDEALY_F32"),
        .activationDelayInitial = 0,
        .lockEnable = true,
        .powerLockOutEnable = false,
        .inactiveValue = 0.0f, // replaced by the dead-band value on apply
    };
}

} // namespace

AgfLineQrelOverU::AgfLineQrelOverU() : AgfLinePowerReactive(qrelOverUDefinition()) {}

int AgfLineQrelOverU::applyParameters() {
    AgfLinePowerReactive::applyParameters();
    // With the default points and an offset factor of 0.1 the shift is 50 * 0.1 = 5, so both inner
    // points rise from 0 to 5 and the locked-out output becomes 5 as well.
    setInactiveValue(valueAt((workingX(1) + workingX(2)) * 0.5f));
    return 0;
}
