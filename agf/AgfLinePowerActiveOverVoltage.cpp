/*
 * Binds the voltage response's parameters to their ids and defaults, and links the active power
 * limitation with a grid-code standard. update() stores the measurements and lets the standard
 * work on this object; the standard's outcome arrives in setResult() and is read with getLimits().
 * The one calculation done here is scaled(), which adapts voltage thresholds to the way the grid
 * voltage is measured.
 */
#include "agf/AgfLinePowerActiveOverVoltage.h"

#include "agf/AgfStandard.h"
#include "config/ParameterCatalogue.h"

namespace {

constexpr float sqrt3 = 1.7320508f;
constexpr int layoutLineToLineA = 2;
constexpr int layoutLineToLineB = 3;

std::uint32_t chid(const char* name) {
    return lookupParameterId(name);
}

} // namespace

// Activation and release thresholds use the same id and default per side, so a parameter set keeps
// them equal. returnRate has id 0 and stays at 900 %/s. underStopPower is kept as a positive
// magnitude, and its getter negates it: the default 20 is reported as -20.
AgfLinePowerActiveOverVoltage::Parameters::Parameters()
    : mode(chid("POVERUREDUCTION_MODE_U16"), 0, accessSettable),
      activationDelay(chid("POVERUREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32"), 0.0f, accessOptional),
      resetDelay(chid("POVERUREDUCTION_TIME_RESETDELAY_OVER_F32"), 0.0f, accessOptional),
      timeConstant(chid("POVERUREDUCTION_TIME_SLEWRATE_OVER01_F32"), 1.0f, accessSettable),
      activeGridSupport(chid("POVERUREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16"), true, accessSettable),
      voltageLayout(chid("GRIDLIMITUAC_MODE_01_U16"), 0, accessSettable),
      powerReferenceUnder(chid("POVERUINCREASING_MODE_POWERREFERENCE_U16"), 1, accessSettable),
      powerReferenceOver(chid("POVERUREDUCTION_MODE_POWERREFERENCE_U16"), 1, accessSettable),
      underEnable(chid("POVERUINCREASING_VOLTAGE_ENABLE_F32"), 0.0f, accessSettable),
      overEnable(chid("POVERUREDUCTION_VOLTAGE_ENABLE_OVER_F32"), 250.0f, accessSettable),
      overRelease(chid("POVERUREDUCTION_VOLTAGE_ENABLE_OVER_F32"), 250.0f, accessSettable),
      underRelease(chid("POVERUINCREASING_VOLTAGE_ENABLE_F32"), 0.0f, accessSettable),
      underGradient(chid("POVERUINCREASING_PERCENTperVOLTAGE_GRADIENT_F32"), 0.01f, accessSettable),
      overGradient(chid("POVERUREDUCTION_PERCENTperVOLTAGE_GRADIENT_OVER_F32"), 0.01f,
                   accessSettable),
      singlePhase(chid("DEVICE_MODE_ISSINGLEPHASE_U16"), false, accessInternal),
      selfConsumption(chid("DEVICE_POWERACTIVE_SELF_CONSUMED_F32"), 30.0f, accessInternal),
      returnRate(0, 900.0f),
      overStopVoltage(chid("POVERUREDUCTION_VOLTAGE_STOP_F32"), 253.0f, accessOptional),
      underStopVoltage(chid("POVERUINCREASING_VOLTAGE_STOP_F32"), 207.0f, accessOptional),
      overStopPower(chid("POVERUREDUCTION_PERCENT_STOP_POWER_F32"), 20.0f, accessOptional),
      underStopPower(chid("POVERUINCREASING_PERCENT_STOP_POWER_F32"), 20.0f, accessOptional) {}

void AgfLinePowerActiveOverVoltage::update(AgfStandard& standard, bool isEnabled, float power,
                                           float input) {
    // Inputs go in first because the standard reads them back from this object. The enabled state
    // is only passed on; the standard runs either way.
    enabled_ = isEnabled ? 1 : 0;
    voltage_ = input;
    activePower_ = power;
    standard.runPoverV(*this);
}

bool AgfLinePowerActiveOverVoltage::getLimits(float& upper, float& lower) const {
    upper = upper_;
    lower = lower_;
    return overActive_ != 0 || underActive_ != 0;
}

void AgfLinePowerActiveOverVoltage::setSampleTime(float samplePeriod) {
    // The comparison also rejects NaN, so the stored period stays positive.
    if (samplePeriod > 0.0f) {
        sampleTime_ = samplePeriod;
    }
}

// Overwrites the whole previous outcome, so a response ends as soon as the standard reports both
// flags false.
void AgfLinePowerActiveOverVoltage::setResult(float upper, float lower, bool overActive,
                                              bool underActive) {
    upper_ = upper;
    lower_ = lower;
    overActive_ = overActive ? 1 : 0;
    underActive_ = underActive ? 1 : 0;
}

// With layout 2 or 3 on a three-phase device, 250 V becomes about 433 V; a single-phase device
// keeps 250 V in any layout. The factor is applied at each read and the parameter itself stays
// unscaled, so a layout change takes effect at once and repeated calls do not multiply twice.
float AgfLinePowerActiveOverVoltage::scaled(float threshold) const {
    const int layout = parameters.voltageLayout.value;
    const bool lineToLine = layout == layoutLineToLineA || layout == layoutLineToLineB;
    return (lineToLine && !parameters.singlePhase.value) ? threshold * sqrt3 : threshold;
}
