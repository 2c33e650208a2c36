#include "dcdc/MppTracker.h"

#include <algorithm>
#include <cmath>

void MppTracker::setup(const StringCtrlModelParameters& p) {
    voltageReference = p.initialVoltageReference;
    trackerState = stateAfterSetup;
    periodCounter = 2;
    scanCounter = 2;
    periodBase = 0.1f * p.trackingRate;
    scanInterval = p.trackingRate / p.scanFrequency;
}

// A running scan is stepped every millisecond; an enable change during a scan falls back to the
// normal period until the next step has run. Not enabled, everything runs slower.
float MppTracker::periodFor(const StringCtrlModelParameters& p, std::uint8_t enable) {
    float period = periodBase;
    if (scanActive != 0) {
        if (enable != previousEnable) {
            holdLatch = 1;
            period = periodBase;
        } else if (stepDone != 0) {
            holdLatch = 0;
            period = 1.0f;
        } else {
            period = holdLatch != 0 ? periodBase : 1.0f;
        }
    } else if (stepDone != 0) {
        holdLatch = 0;
    }
    if (enable == 0) {
        period *= p.disabledPeriodFactor;
    }
    return period;
}

float MppTracker::step1ms(const StringCtrlModelParameters& p, const MppTrackerInputs& in) {
    trackingPeriod = periodFor(p, in.enable);
    previousEnable = in.enable;
    // Compared as floats: a period of any size (or NaN) must not overflow an integer conversion.
    if (std::trunc(trackingPeriod) > static_cast<float>(periodCounter + 1u)) {
        periodCounter += 1u;
        stepDone = 0;
    } else {
        periodCounter = 0;
        stepDone = 1;
        trackingStep(p, in);
    }
    return voltageReference;
}

// Counts scan-branch steps up to the scan interval and delays the resulting trigger by
// triggerDelay further scan-branch steps, so that a string that has just entered the scan branch
// is not scanned at once.
bool MppTracker::advanceScanTrigger() {
    const float stepsPerInterval = std::trunc(scanInterval / trackingPeriod);
    const bool elapsed = static_cast<float>(scanCounter + 1u) >= stepsPerInterval;
    scanCounter = elapsed ? 0u : scanCounter + 1u;
    const bool trigger = triggerLine[triggerDelay - 1] != 0;
    for (int i = triggerDelay - 1; i > 0; --i) {
        triggerLine[i] = triggerLine[i - 1];
    }
    triggerLine[0] = elapsed ? 1 : 0;
    return trigger;
}

void MppTracker::trackingStep(const StringCtrlModelParameters& p, const MppTrackerInputs& in) {
    const float u = in.voltage;
    const float g = in.groupVoltageReference;
    const bool scanBranch =
        2.5f * g < u || (p.dynamicPeakEnabled != 0 && std::fabs(g - u) <= p.stepMax);
    const bool trigger = scanBranch && advanceScanTrigger();

    float target;
    if (p.fixedVoltage > 0.0f) {
        trackerState = stateFixedVoltage;
        // The reference rises no faster than the string voltage can follow.
        target = std::min(p.fixedVoltage, u + 2.0f * p.stepMax);
    } else if (trigger || scanActive != 0) {
        target = scan(p, in);
    } else {
        target = perturbAndObserve(p, in);
    }
    // A NaN target ends at voltageMin rather than in the reference.
    voltageReference = target > p.voltageMax ? p.voltageMax : std::max(p.voltageMin, target);
    previousVoltage = u;
}

void MppTracker::startScan(const MppTrackerInputs& in) {
    trackerState = stateScan;
    bestVoltage = in.voltage;
    bestPower = in.voltage * in.current;
    scanStartReference = voltageReference;
    scanPhase = 1.0f;
    scanTarget = voltageReference;
    scanTimer = 0.0f;
    scanActive = 1;
}

// Phase 1 walks the reference down until the voltage is well below where the scan began (or at
// the lower limit), phase 2 walks it up until the current collapses towards open circuit,
// remembering the best power seen, and phase 3 jumps to it. A reference held back by a limit
// (Uref no longer equal to the scan target) ends the phase as well.
float MppTracker::scan(const StringCtrlModelParameters& p, const MppTrackerInputs& in) {
    if (trackerState != stateScan) {
        scanCurrent1 = 0.0f;
        startScan(in);
        return scanTarget;
    }
    const float u = in.voltage;
    const float i = in.current;
    const float uref = voltageReference;
    const float powerMeasured = u * i;
    const float phaseNumber = std::trunc(scanPhase);
    float timer = scanTimer + 1.0f;
    float phase = scanPhase;
    float target = scanTarget;
    if (phaseNumber == 1.0f) {
        if (p.scanLowRatio * scanStartReference > u || p.voltageMin > u || uref > scanTarget) {
            scanCurrent1 = i;
            phase = 2.0f;
        } else {
            target = uref - p.scanStep;
            timer = 0.0f;
        }
    } else if (phaseNumber == 2.0f) {
        if (p.scanCurrentRatio * scanCurrent1 > i || p.scanCurrentMin > i || scanTarget > uref) {
            phase = 3.0f;
        } else {
            target = uref + p.scanStep;
            timer = 0.0f;
        }
        if (powerMeasured > bestPower) {
            bestVoltage = u;
            bestPower = powerMeasured;
        }
    } else if (phaseNumber == 3.0f) {
        target = bestVoltage;
        phase = -1.0f;
    } else if (phaseNumber == 0.0f) {
        startScan(in); // keeps scanCurrent1
        return scanTarget;
    } else {
        // A finished scan (or a corrupted phase) times out at once.
        timer += 100.0f;
    }
    if (timer > 100.0f) {
        phase = -1.0f;
        scanActive = 0;
    } else {
        scanActive = phase >= 0.0f ? 1 : 0;
    }
    scanPhase = phase;
    scanTarget = target;
    scanTimer = timer;
    return target;
}

// Three tracking steps make a cycle: perturb by stepSize, return, decide. The decision compares
// the power at the perturbed point with the mean of the two measurements at the unperturbed
// point, so a slow change of irradiance does not look like a gradient.
float MppTracker::perturbAndObserve(const StringCtrlModelParameters& p,
                                    const MppTrackerInputs& in) {
    trackerState = statePerturbAndObserve;
    const float u = in.voltage;
    const float i = in.current;
    const float uref = voltageReference;

    // At low current the power gradient is shallow: larger steps keep it measurable.
    float magnitude = 0.01f * uref;
    if (i > 0.0f && i < p.lowCurrentLimit) {
        magnitude = 0.01f * uref * p.lowCurrentLimit / i;
    }

    // A reference the voltage cannot reach at almost no power (above open circuit) is walked down.
    if (uref - u > p.followTolerance && u - previousVoltage <= p.followTolerance &&
        in.power <= p.recoveryPowerMax) {
        return uref + p.recoveryStep;
    }
    // Wait for the voltage to settle before the power means anything.
    if (std::fabs(uref - u) > p.stepMax) {
        return uref;
    }

    const float c = cycleIndex + 1.0f;
    float target;
    if (c < 3.0f) {
        target = c == 1.0f ? uref + stepSize : (c == 2.0f ? uref - stepSize : uref + appliedStep);
        cycleIndex = c;
    } else {
        const float average = (powerPrevious2 + in.power) / 2.0f;
        const std::uint8_t worse = average > powerPrevious ? 1 : 0;
        const float m = std::min(std::max(magnitude, p.stepMin), p.stepMax);
        stepSize = worse == direction ? -m : m;
        direction = static_cast<std::uint8_t>(direction ^ worse);
        appliedStep = powerPrevious >= average ? stepSize : 0.0f;
        target = uref + appliedStep;
        cycleIndex = 0.0f;
    }
    powerPrevious2 = powerPrevious;
    powerPrevious = in.power;
    return target;
}
