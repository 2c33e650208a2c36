#include "dcac/DcAcController.h"

#include "config/Init.h"
#include "config/ParameterCatalogue.h"

#include <algorithm>

namespace {

constexpr float sqrt2 = 1.4142135f;
constexpr float nanofarad = 1e-9f; // [F]

// Band-passes of the filter-test mode: 10000 rad/s, k = sqrt(2), at 40 kHz.
constexpr float filterTestOmega = 10000.0f; // [rad/s]
constexpr float filterTestPeriod = 2.5e-5f; // [s]

SogiFilter filterTestBandPass() {
    return SogiFilter(filterTestOmega, sqrt2, filterTestPeriod);
}

} // namespace

DcAcController::DcAcController(const Ac3PGridsyncModule& gridSync, const DcLinkMeasurement& dcLink,
                               device::periphery::Init& periphery, const std::int32_t* capacityWork,
                               const float* capacityOpenRelayWork, std::int32_t identifier)
    : ObjectConfigurable(), TimerMilliSecondTick(), gridSync_(gridSync), dcLink_(dcLink),
      periphery_(periphery), capacityWork_(capacityWork),
      capacityOpenRelayWork_(capacityOpenRelayWork), identifier_(identifier),
      rateAuxiliary_(periphery.getSecondRate()),
      switchingFrequency_(periphery.getSwitchingFrequency()),
      rateControl_(0.5f * periphery.getThirdRate()), rateModulator_(periphery.getFourthRate()),
      deadTime_(periphery.getDeadTime()),
      voltageNominal_(lookupParameterId("GRID_VOLTAGE_NOMINAL_F32"), 230.0f),
      frequencyNominal_(lookupParameterId("DEVICE_FREQUENCY_NOMINAL_F32"), 50.0f),
      inductanceChoke_(lookupParameterId("ACBRIDGE_INDUCTANCE_CHOKE_F32"), 4.8e-4f),
      capacityLink_(lookupParameterId("POWERMANAGER_CAPACITY_LINK_F32"), 0.02f),
      capacityFilterMax_(lookupParameterId("ACBRIDGE_CAPACITY_ACFILTER_MAX_F32"), 1.0f),
      capacityFilterMin_(lookupParameterId("ACBRIDGE_CAPACITY_ACFILTER_MIN_F32"), 0.0f),
      controlTimeConstant_(lookupParameterId("ACBRIDGE_FACTOR_CONTROL_TIMECONSTANT_F32"), 1e-4f),
      factorKi_(lookupParameterId("ACBRIDGE_FACTOR_KI_F32"), 0.0f),
      factorKdc_(0, 188.49556f), harmonicOrders_{{0, 3.0f}, {0, 5.0f}, {0, 7.0f}},
      rippleMode_(lookupParameterId("RIPPLECONTROL_MODE_U16"), 0),
      rippleFrequency_(lookupParameterId("RIPPLECONTROL_FREQUENCY_F32"), 1900.0f),
      inductanceGrid_(lookupParameterId("GRID_INDUCTANCE_F32"), 4e-4f),
      chokeFit1_(lookupParameterId("ACBRIDGEBACKUP_FACTOR_CHOKE_FIT_01_F32"), 0.0f),
      chokeFit2_(lookupParameterId("ACBRIDGEBACKUP_FACTOR_CHOKE_FIT_02_F32"), 0.0f),
      chokeFit3_(lookupParameterId("ACBRIDGEBACKUP_FACTOR_CHOKE_FIT_03_F32"), 0.0f),
      deadTimeCompensation_(lookupParameterId("ACBRIDGE_MODE_PWM_DEADTIME_COMPENSATION_ENABLE_U16"),
                            0),
      boosterless_(lookupParameterId("DEVICE_VALUE_IS_BOOSTERLESS_U16"), false),
      singlePhase_(lookupParameterId("DEVICE_MODE_ISSINGLEPHASE_U16"), false),
      linkPercentMin_(lookupParameterId("DCLINK_PERCENT_MIN_F32"), 0.7f),
      filterTestFilters_{filterTestBandPass(), filterTestBandPass(), filterTestBandPass()} {}

int DcAcController::applyParameters() {
    for (std::size_t x = 0; x < capacity_.size(); ++x) {
        const std::int32_t nanofarads = capacityWork_ != nullptr ? capacityWork_[x] : 0;
        capacity_[x] = static_cast<float>(nanofarads) * nanofarad;
    }
    ObjectConfigurable::applyParameters();
    return 0;
}

void DcAcController::resetState() {
    ObjectConfigurable::resetState();
    sequenceCode_ = sequencePositive;
    sequenceSign_ = 1.0f;
    setpointPosD_ = 0.0f;
    setpointPosQ_ = 0.0f;
    setpointNegD_ = 0.0f;
    setpointNegQ_ = 0.0f;
    currentOffset_ = {};
    offsetRequest_ = {};
    offsetState_ = offsetsOff;
    angleOffset_ = 0.0f;
    const float nominalPeak = sqrt2 * voltageNominal_.value;
    peakHistory_.fill(nominalPeak);
    minimumPeak_ = nominalPeak;
    retuneCounter_ = retuneStartCount;
    running_ = false;
    activePowerSetpoint = 0.0f;
    reactivePowerSetpoint = 0.0f;
    filterTestActive_ = false;
    filterTestCounter_ = 0;
}

void DcAcController::setPositiveSetpoint(float d, float q) {
    setpointPosD_ = d;
    setpointPosQ_ = q;
}

void DcAcController::setNegativeSetpoint(float d, float q) {
    setpointNegD_ = d;
    setpointNegQ_ = q;
}

bool DcAcController::setCurrentOffsets(float a, float b, float c) {
    offsetRequest_ = {a, b, c};
    if (a == 0.0f && b == 0.0f && c == 0.0f) {
        currentOffset_ = {};
        offsetState_ = offsetsOff;
        return false;
    }
    offsetState_ = offsetsRequested;
    return true;
}

void DcAcController::setPhaseSequence(std::int32_t code) {
    sequenceCode_ = code;
    sequenceSign_ = code == sequencePositive ? 1.0f : -1.0f;
}

void DcAcController::setAngleOffset(float radians) {
    angleOffset_ = radians;
}

void DcAcController::setInjectionFactor(float factor) {
    injectionFactor_ = factor;
}

void DcAcController::tick() {
    if (offsetState_ == offsetsRequested) {
        currentOffset_ = offsetRequest_;
    } else {
        currentOffset_ = {};
    }
}

void DcAcController::recordPeak(float peak) {
    historyIndex_ = historyIndex_ >= peakHistoryLength ? 1 : historyIndex_ + 1;
    peakHistory_[historyIndex_ - 1] = peak;
    minimumPeak_ = *std::min_element(peakHistory_.begin(), peakHistory_.end());
}
