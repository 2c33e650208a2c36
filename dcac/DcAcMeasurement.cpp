#include "dcac/DcAcMeasurement.h"

#include "config/ParameterCatalogue.h"

#include <algorithm>
#include <cmath>

namespace {

// Keeps the decimation a power of two at which every staggered model step of the block runs
// (voltages, currents and power need N >= 4) and the shift stays defined.
constexpr std::int32_t exponentMin = 2;
constexpr std::int32_t exponentMax = 16;

constexpr float sqrt2 = 1.4142135f;
constexpr float sqrt3 = 1.7320508f;

// Instance index under which the operating mode keeps its off-grid values.
constexpr std::uint32_t offGridInstance = 1;

std::int32_t limitedExponent(std::int32_t exponent) {
    return std::clamp(exponent, exponentMin, exponentMax);
}

} // namespace

DcAcMeasurement::DcAcMeasurement(Module* moduleOwner, const ConfigOperatingMode* operatingMode,
                                 float sampleRate, std::int32_t decimationExponent)
    : Module(moduleOwner), sampleRate_(sampleRate), exponent_(limitedExponent(decimationExponent)),
      decimation_(1 << exponent_), inverseDecimation_(1.0f / static_cast<float>(decimation_)),
      subSampleMask_(decimation_ - 1), modelRate_(sampleRate / static_cast<float>(decimation_)),
      voltageNominal_(lookupParameterId("GRID_VOLTAGE_NOMINAL_F32"), 230.0f),
      frequencyNominal_(lookupParameterId("DEVICE_FREQUENCY_NOMINAL_F32"), 50.0f),
      operatingMode_(operatingMode) {}

int DcAcMeasurement::applyParameters() {
    resetState();

    const float nominal = voltageNominal_.value;
    startTriple(voltageRms_, nominal);
    startTriple(voltageRmsLineToLine_, sqrt2 * sqrt3 * nominal);

    backup_ = operatingMode_ != nullptr && operatingMode_->isOffGrid();
    gridFrequency_ = frequencyNominal_.value;
    if (backup_) {
        const float offset = operatingMode_->parameter(ConfigOperatingMode::parameterKey(
            offGridInstance, lookupParameterId("ACBRIDGEBACKUP_FREQUENCY_OFFSET_F32")));
        // An operating mode without an off-grid value answers NaN: run at nominal then.
        if (std::isfinite(offset)) {
            gridFrequency_ += offset;
        }
    }
    return ObjectConfigurable::applyParameters();
}

void DcAcMeasurement::resetState() {
    ObjectConfigurable::resetState();
    clearTriple(currentRms_);
    clearTriple(activePower_);
    clearTriple(reactivePower_);
    clearTriple(apparentPower_);
    clearFilter(frequencyTrend_);
    auxiliaryPhase_ = 0.0f;
}

void DcAcMeasurement::updateSlowFilters() {
    float a = 0.0f, b = 0.0f, c = 0.0f;
    getVoltageRms(a, b, c);
    stepTriple(voltageRms_, a, b, c);
    getVoltageRmsLineToLine(a, b, c);
    stepTriple(voltageRmsLineToLine_, a, b, c);
    getCurrentRms(a, b, c);
    stepTriple(currentRms_, a, b, c);
    getActivePower(a, b, c);
    stepTriple(activePower_, a, b, c);
    getReactivePower(a, b, c);
    stepTriple(reactivePower_, a, b, c);
    getApparentPower(a, b, c);
    stepTriple(apparentPower_, a, b, c);
    frequencyTrend_.step(getFrequency());
}

void DcAcMeasurement::getActivePowerFiltered(float& a, float& b, float& c) const {
    readTriple(activePower_, a, b, c);
}

void DcAcMeasurement::getReactivePowerFiltered(float& a, float& b, float& c) const {
    readTriple(reactivePower_, a, b, c);
}

void DcAcMeasurement::getApparentPowerFiltered(float& a, float& b, float& c) const {
    readTriple(apparentPower_, a, b, c);
}

void DcAcMeasurement::getVoltageRmsFiltered(float& a, float& b, float& c) const {
    readTriple(voltageRms_, a, b, c);
}

void DcAcMeasurement::getVoltageRmsLineToLineFiltered(float& ab, float& bc, float& ca) const {
    readTriple(voltageRmsLineToLine_, ab, bc, ca);
}

void DcAcMeasurement::getCurrentRmsFiltered(float& a, float& b, float& c) const {
    readTriple(currentRms_, a, b, c);
}

void DcAcMeasurement::stepTriple(SlowTriple& filters, float a, float b, float c) {
    filters[0].step(a);
    filters[1].step(b);
    filters[2].step(c);
}

void DcAcMeasurement::readTriple(const SlowTriple& filters, float& a, float& b, float& c) {
    a = filters[0].output;
    b = filters[1].output;
    c = filters[2].output;
}

// The trend starts settled at `value`: input memory and both sections.
void DcAcMeasurement::startTriple(SlowTriple& filters, float value) {
    for (CascadedLowPass& filter : filters) {
        filter.recomputeCoefficients();
        filter.previousInput = value;
        filter.stage1 = value;
        filter.output = value;
    }
}

void DcAcMeasurement::clearTriple(SlowTriple& filters) {
    for (CascadedLowPass& filter : filters) {
        clearFilter(filter);
    }
}

void DcAcMeasurement::clearFilter(CascadedLowPass& filter) {
    filter.recomputeCoefficients();
    filter.previousInput = 0.0f;
    filter.stage1 = 0.0f;
    filter.output = 0.0f;
}
