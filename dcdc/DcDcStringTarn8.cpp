/*
 * Turns the device's current and power maxima into the string model's limits and reads the
 * terminal voltage straight from the measurement.
 */
#include "dcdc/DcDcStringTarn8.h"

#include "dcdc/DcDcMeasurement.h"

float DcDcStringTarn8::terminalVoltage() const {
    return measurement.voltage;
}

void DcDcStringTarn8::applyDeviceLimits(float currentMax, float powerMax) {
    const bool symmetric = parameters.bidirectional != 0;
    LimitRecord record;
    record.currentMax = currentMax;
    record.powerMax = powerMax;
    record.currentMin = symmetric ? -currentMax : 0.0f;
    record.powerMin = symmetric ? -powerMax : 0.0f;
    // A maximum of 20 A gives 0.05; zero or less gives 0 instead of a division by zero.
    currentMaxInverse = currentMax > 0.0f ? 1.0f / currentMax : 0.0f;
    currentMinInverse = record.currentMin < 0.0f ? 1.0f / record.currentMin : 0.0f;
    setLimits(record, record);
    boostDutyLimit = 0.0f;
}
