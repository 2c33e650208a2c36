/*
 * Binds the frequency response's parameters to their ids and defaults, and passes measurements to
 * a grid-code standard. update() stores the inputs and hands this object to the standard, which
 * reads them back through the getters and delivers its outcome through setResult(). getLimits()
 * then reports the stored outcome. No limit is computed here: the class is the shared state
 * between the active power limitation and the standard.
 */
#include "agf/AgfLinePowerActiveOverFrequency.h"

#include "agf/AgfStandard.h"
#include "config/ParameterCatalogue.h"

namespace {

std::uint32_t chid(const char* name) {
    return lookupParameterId(name);
}

} // namespace

// C++ initialises members in the order the struct declares them, so a new parameter belongs at the
// same place in both lists. smoothTransition and symmetricLimits take id 0 and keep their fixed
// values 1 and true. The strings are lookup keys and must stay letter for letter as the catalogue
// has them. The default release at 50.05 Hz lies 0.15 Hz below the activation at 50.2 Hz.
AgfLinePowerActiveOverFrequency::Parameters::Parameters()
    : mode(chid("POVERFREDUCTION_MODE_U16"), 0, accessSettable),
      gradientMode02(chid("POVERFREDUCTION_MODE_GRADIENT_02_U16"), 0, accessSettable),
      smoothTransition(0, 1),
      activationDelay(chid("POVERFREDUCTION_TIME_ACTIVATIONDEALY_OVER_F32"), 0.1f, accessSettable),
      resetDelay(chid("POVERFREDUCTION_TIME_RESETDELAY_OVER_F32"), 0.0f, accessSettable),
      deltaPower(chid("POVERFREDUCTION_POWERREL_ACTIVE_DELTAP_OVER_F32"), 100.0f, accessSettable),
      slewRate01(chid("POVERFREDUCTION_PERCENTperSecond_SLEWRATE_01_F32"), 0.167f, accessSettable),
      slewRate02(chid("POVERFREDUCTION_PERCENTperSecond_SLEWRATE_OVER02_F32"), 0.333f,
                 accessSettable),
      slewRate03(chid("POVERFREDUCTION_PERCENTperSecond_SLEWRATE_OVER03_F32"), 0.167f,
                 accessSettable),
      timeConstant1(chid("POVERFREDUCTION_TIME_ACTIVATIONDEALYTIMECONSTANT_F32"), 0.1f,
                    accessSettable),
      timeConstant2(chid("POVERFREDUCTION_TIME_ACTIVATIONDEALYTIMECONSTANT_F32"), 0.1f,
                    accessSettable),
      activeGridSupport(chid("POVERFREDUCTION_MODE_ACTIVEGRIDSUPPORT_U16"), true, accessSettable),
      symmetricLimits(0, true), voltageLayout(chid("GRIDLIMITUAC_MODE_01_U16"), 0, accessSettable),
      gradientCalcModeUnder(chid("POVERFREDUCTION_MODE_GRADCALCMODE_U16"), 0, accessSettable),
      gradientCalcModeOver(chid("POVERFREDUCTION_MODE_GRADCALCMODE_U16"), 0, accessSettable),
      powerReferenceUnder(chid("POVERFINCREASING_MODE_POWERREFERENCE_U16"), 0, accessSettable),
      powerReferenceOver(chid("POVERFREDUCTION_MODE_POWERREFERENCE_U16"), 0, accessSettable),
      underEnable(chid("POVERFINCREASING_FREQUENCY_ENABLE_F32"), 38.0f, accessSettable),
      overEnable(chid("POVERFREDUCTION_FREQUENCY_ENABLE_F32"), 50.2f, accessSettable),
      underDisableMax(chid("POVERFINCREASING_FREQUENCY_DISABLEMAX_F32"), 65.0f, accessSettable),
      overDisable(chid("POVERFREDUCTION_FREQUENCY_DISABLE_F32"), 50.05f, accessSettable),
      underDisableMin(chid("POVERFINCREASING_FREQUENCY_DISABLEMIN_F32"), 38.5f, accessSettable),
      overDisableMin(chid("POVERFREDUCTION_FREQUENCY_DISABLE_OVER_MIN_F32"), 0.0f, accessSettable),
      underGradient(chid("POVERFINCREASING_PERCENTperHERTZ_GRADIENT_F32"), 40.0f, accessSettable),
      overGradient(chid("POVERFREDUCTION_PERCENTperHERTZ_GRADIENT_F32"), 40.0f, accessSettable),
      underStopFrequency(chid("POVERFINCREASING_FREQUENCY_STOP_F32"), 0.0f, accessSettable),
      overStopFrequency(chid("POVERFREDUCTION_FREQUENCY_STOP_F32"), 0.0f, accessSettable),
      underStopPower(chid("POVERFINCREASING_PERCENT_STOP_POWER_F32"), 100.0f, accessSettable),
      overStopPower(chid("POVERFREDUCTION_PERCENT_STOP_POWER_F32"), -100.0f, accessSettable),
      selfConsumption(chid("DEVICE_POWERACTIVE_SELF_CONSUMED_F32"), 30.0f, accessInternal),
      overTransition(chid("POVERFREDUCTION_FREQUENCY_TRANSITION_F32"), 50.75f, accessOptional),
      underTransition(chid("POVERFINCREASING_FREQUENCY_TRANSITION_F32"), 49.25f, accessOptional) {}

void AgfLinePowerActiveOverFrequency::update(AgfStandard& standard, bool isEnabled, float power,
                                             float input) {
    // The inputs are stored before the standard runs, because it reads them from this object and
    // would otherwise work on the previous cycle's values. A disabled line still runs the
    // standard, which sees the state through enabled().
    enabled_ = isEnabled ? 1 : 0;
    frequency_ = input;
    activePower_ = power;
    standard.runPoverF(*this);
}

// Both limits are written even when the result is false, so a caller has to look at the return
// value to know whether a response is active. Before the first setResult() they are 100 % and 0 %.
bool AgfLinePowerActiveOverFrequency::getLimits(float& upper, float& lower) const {
    upper = upper_;
    lower = lower_;
    return overActive_ != 0 || underActive_ != 0;
}

void AgfLinePowerActiveOverFrequency::setSampleTime(float samplePeriod) {
    // Zero, negative and NaN periods fail this test and leave the last valid period in place,
    // initially 1 ms.
    if (samplePeriod > 0.0f) {
        sampleTime_ = samplePeriod;
    }
}

// Limits and flags are replaced together, so they come from the same run of the standard. The
// values are stored as given, without clamping or a check that upper is not below lower.
void AgfLinePowerActiveOverFrequency::setResult(float upper, float lower, bool overActive,
                                                bool underActive) {
    upper_ = upper;
    lower_ = lower;
    overActive_ = overActive ? 1 : 0;
    underActive_ = underActive ? 1 : 0;
}
