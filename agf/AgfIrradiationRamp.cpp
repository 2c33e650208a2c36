/*
 * Turns the leg current into moving upper and lower active power limits. update() drives it: on
 * the first call after a reset or a parameter change it recomputes the intervals and ampere steps,
 * then runs the up ramp and the down ramp. An enabled ramp counts its own elapsed time and moves
 * its ampere bound only when its interval is full; in between, the last limits stand. getLimits()
 * just reads what the latest update() left.
 */
#include "agf/AgfIrradiationRamp.h"

#include "config/ParameterCatalogue.h"

namespace {

// Slow rates ramp in coarse steps, fast ones in fine steps: the interval [ms] for a rate [%/s].
std::int32_t intervalFor(float rate) {
    // 2 %/s gives 500 ms, 10 %/s gives 100 ms and 50 %/s gives 20 ms, each a step of 1 %. The
    // intervals are multiples of the 10 ms update period, so the elapsed counters meet them
    // exactly.
    if (rate <= 2.0f) {
        return 500;
    }
    return rate <= 10.0f ? 100 : 20;
}

float stepPercentFor(std::int32_t interval, float rate) {
    return static_cast<float>(interval) / 1000.0f * rate;
}

} // namespace

AgfIrradiationRamp::AgfIrradiationRamp()
    : measurementRange(lookupParameterId("ACBRIDGE_CURRENT_MEASRANGE_01_F32"), 0.0f),
      rateUp(lookupParameterId("IRRRAMP_PERCENTperSecond_UP_F32"), 0.0f),
      rateDown(lookupParameterId("IRRRAMP_PERCENTperSecond_DOWN_F32"), 0.0f),
      modeUp(lookupParameterId("IRRRAMP_MODE_UP_U16"), false),
      modeDown(lookupParameterId("IRRRAMP_MODE_DOWN_U16"), false) {}

int AgfIrradiationRamp::applyParameters() {
    upInterval = intervalFor(rateUp.value);
    downInterval = intervalFor(rateDown.value);
    upStepPercent = stepPercentFor(upInterval, rateUp.value);
    downStepPercent = stepPercentFor(downInterval, rateDown.value);
    // Makes the next update() recompute the ampere steps, because the nominal leg current they
    // need is not known here.
    initialised = 0;
    upElapsed = 0;
    downElapsed = 0;
    startLevel = 0.5f * measurementRange.value;
    upperBound = startLevel;
    lowerBound = -startLevel;
    return 0;
}

void AgfIrradiationRamp::resetState() {
    upElapsed = 0;
    downElapsed = 0;
    initialised = 0;
    upStep = 0.0f;
    downStep = 0.0f;
    upperLimit = 0.0f;
    lowerLimit = 0.0f;
}

void AgfIrradiationRamp::update(float current, float voltage, float legPowerMax,
                                float legCurrentNominal, bool binding, float scheduledPerLeg) {
    if (initialised == 0) {
        applyParameters(); // through the virtual slot, as a registry sweep would
        upStep = upStepPercent * legCurrentNominal / 100.0f;
        downStep = downStepPercent * legCurrentNominal / 100.0f;
        // Set after applyParameters(), which clears the flag; otherwise every call would restart
        // the bounds and counters.
        initialised = 1;
    }
    rampUp(current, voltage, legPowerMax, binding);
    rampDown(current, voltage, legPowerMax, binding, scheduledPerLeg);
}

void AgfIrradiationRamp::rampUp(float current, float voltage, float legPowerMax, bool binding) {
    if (!modeUp.value) {
        upActive = 0;
        upperLimit = 100.0f;
        upperBound = startLevel;
        upElapsed = 0;
        return;
    }
    upElapsed += updateInterval;
    if (upElapsed < upInterval) {
        return;
    }
    float bound = upperBound + upStep;
    if (current > bound) {
        // The current is above the rising bound: it is being limited.
        upActive = 1;
    } else {
        // Even below the bound the ramp counts as active while its limit bound the set-points; the
        // bound then keeps rising by one step instead of following the current.
        upActive = binding ? 1 : 0;
        if (!binding) {
            bound = current + upStep; // re-base one step above the actual current
        }
    }
    upperBound = bound;
    const float k = 100.0f / legPowerMax;
    // A bound of 10.2 A at 230 V is 2346 W, or 50 % of a legPowerMax of 4692 W; a bound above
    // legPowerMax gives 100 %.
    upperLimit = legPowerMax < bound * voltage ? 100.0f : k * bound * voltage;
    upElapsed = 0;
}

void AgfIrradiationRamp::rampDown(float current, float voltage, float legPowerMax, bool binding,
                                  float scheduledPerLeg) {
    if (!modeDown.value) {
        downActive = 0;
        lowerLimit = -100.0f;
        lowerBound = -startLevel;
        downElapsed = 0;
        return;
    }
    downElapsed += updateInterval;
    if (downElapsed < downInterval) {
        return;
    }
    float floor = current;
    downActive = 0;
    // lastCurrent and lastLowerPower date from the previous full interval, not the previous call.
    // If one condition fails, the floor is re-based to one step below the actual current.
    if (current < lastCurrent && scheduledPerLeg < lastLowerPower && !binding) {
        // Hold the floor and let it sink one step per interval.
        floor = lowerBound;
        downActive = 1;
    }
    lowerBound = floor - downStep;
    lastLowerPower = voltage * (floor - downStep);
    const float k = 100.0f / legPowerMax;
    lowerLimit = -legPowerMax > lastLowerPower ? -100.0f : k * lastLowerPower;
    lastCurrent = current;
    downElapsed = 0;
}

bool AgfIrradiationRamp::getLimits(float& lower, float& upper) const {
    lower = lowerLimit;
    upper = upperLimit;
    return upActive != 0 || downActive != 0;
}
