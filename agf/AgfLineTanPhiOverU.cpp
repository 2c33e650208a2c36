/*
 * Supplies constant points and settings to the shared curve; with the lock disabled, each
 * evaluation marks the curve active, so the inactive value is not output, and the zero offset
 * leaves the points unshifted.
 */
#include "agf/AgfLineTanPhiOverU.h"

namespace {

constexpr AgfLinePowerReactive::Definition tanPhiOverUDefinition{
    .x = {{0, 95.0f}, {0, 10.0f}, {0, 10.0f}, {0, 105.0f}},
    .y = {{0, 0.4f}, {0, 0.0f}, {0, 0.0f}, {0, -0.2f}},
    .offsetFactor = {0, 0.0f},
    .timeConstant = {0, 5.0f},
    .lockIn = {0, 110.0f},
    .lockOut = {0, 90.0f},
    .powerLockOut = {0, 0.0f},
    .activationDelayChid = 0,
    .activationDelayInitial = 0,
    .lockEnable = false,
    .powerLockOutEnable = false,
    .inactiveValue = 0.0f,
};

} // namespace

AgfLineTanPhiOverU::AgfLineTanPhiOverU() : AgfLinePowerReactive(tanPhiOverUDefinition) {}
