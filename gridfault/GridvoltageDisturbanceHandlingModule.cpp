/*
 * Connects the disturbance model to the device's parameters and signals. applyParameters() turns
 * volts, percentages and the nominal power into the per-unit record the inherited model works
 * with, and both it and resetState() end in initialize(), which restarts the model. At run time
 * three setters fill the inputs record, the model's step computes from it, and
 * getCurrentSetpoints() reads the outputs record, so set-points have to be stored before the step
 * and fetched after it. The parameter levels and the built-in levels share one array, and the last
 * apply decides which set is in force.
 */
#include "gridfault/GridvoltageDisturbanceHandlingModule.h"

#include "config/ConfigNominalPower.h"
#include "config/ParameterCatalogue.h"

#include <cstdint>

namespace {

constexpr float sqrt2 = 1.4142135f;
constexpr float sqrt3 = 1.7320508f;
constexpr float percent = 0.01f;

constexpr float defaultVoltageNominal = 230.0f;  // [V RMS]
constexpr float constructionCurrentBase = 20.5f; // [A] until the nominal power is known

// Voltage-monitoring modes in which the amplitudes are line-to-line values.
constexpr int monitoringLineToLineA = 2;
constexpr int monitoringLineToLineB = 3;

constexpr int notifyHook1 = 0;
constexpr int notifyHook2 = 32;

// The built-in fault-ride-through set: a swell level at 125 % and a dip level at 40 % that
// both switch the current off; level 3 never triggers.
constexpr float builtInMinActiveCurrentRatio = 0.005f;
constexpr float builtInReactiveLimit = 1.0f;
constexpr float builtInActiveHoldTime = 0.25f;   // [s]
constexpr float builtInReactiveHoldTime = 0.02f; // [s]
constexpr float builtInLimits[3] = {1.25f, 0.4f, 0.0f};
constexpr std::int32_t builtInMode = currentModeZero;
constexpr float builtInGain = 2.0f;

// A mode parameter counts by its low 16 bits; unknown modes pass the set-points through.
std::int32_t currentModeOf(int parameterValue) {
    // The cast drops the upper bits before the range test: 65538 counts as mode 2, while −1
    // becomes 65535, falls outside the range and passes the set-points through.
    const auto low = static_cast<std::uint16_t>(parameterValue);
    return (low >= currentModeHoldPreFault && low <= currentModeReactiveSequences)
               ? static_cast<std::int32_t>(low)
               : currentModePassThrough;
}

std::uint32_t chid(const char* name) {
    return lookupParameterId(name);
}

} // namespace

// The nominal power is kept by reference, so it has to outlive this object. The body fills the
// model's record by hand so that the model can start before any parameter is loaded;
// applyParameters() later replaces the bases and the levels.
GridvoltageDisturbanceHandlingModule::GridvoltageDisturbanceHandlingModule(
    Module* moduleOwner, const ConfigOperatingMode& operatingMode,
    const ConfigNominalPower& nominalPower)
    : Module(moduleOwner),
      voltageNominal(chid("GRID_VOLTAGE_NOMINAL_F32"), defaultVoltageNominal, 1),
      frequencyNominal(chid("DEVICE_FREQUENCY_NOMINAL_F32"), 50.0f, 1),
      voltageMonitoringMode(chid("GRIDLIMITUAC_MODE_01_U16"), 0, 1),
      singlePhase(chid("DEVICE_MODE_ISSINGLEPHASE_U16"), false, 0),
      frtMode(chid("FRT_MODE_U16"), false, 1),
      detectionMode(chid("FRT_MODE_DETECTION_01_U16"), 0, 1),
      reactiveLimitOverexcited(chid("GVDH_PERCENT_IACREACT_LIMIT_OVEREXCITED_F32"), 100.0f, 2),
      reactiveLimitUnderexcited(chid("GVDH_PERCENT_IACREACT_LIMIT_UNDEREXCITED_F32"), 100.0f, 2),
      staticLimit{{chid("FRT_VOLTAGEREL_STATICLIMIT_01_F32"), 125.0f, 1},
                  {chid("FRT_VOLTAGEREL_STATICLIMIT_02_F32"), 40.0f, 1},
                  {chid("FRT_VOLTAGEREL_STATICLIMIT_03_F32"), 0.0f, 1}},
      currentCalculationMode{{chid("FRT_MODE_CURRENTCALCMODE_01_U16"), 2, 1},
                             {chid("FRT_MODE_CURRENTCALCMODE_02_U16"), 2, 1},
                             {chid("FRT_MODE_CURRENTCALCMODE_03_U16"), 2, 1}},
      factorPositive{{chid("FRT_FACTOR_POSSEQ_K_01_F32"), 2.0f, 1},
                     {chid("FRT_FACTOR_POSSEQ_K_02_F32"), 2.0f, 1},
                     {chid("FRT_FACTOR_POSSEQ_K_03_F32"), 2.0f, 1}},
      factorNegative{{chid("FRT_FACTOR_NEGSEQ_K_01_F32"), 2.0f, 1},
                     {chid("FRT_FACTOR_NEGSEQ_K_02_F32"), 2.0f, 1},
                     {chid("FRT_FACTOR_NEGSEQ_K_03_F32"), 2.0f, 1}},
      operatingMode_(operatingMode), nominalPower_(nominalPower) {
    GridvoltageDisturbanceHandlingParameters& p = parameters;
    // 1 kHz matches the millisecond step. Neither applyBases() nor the two level methods write the
    // sample rate or the voltage time constant, so a different step rate has to be entered here.
    p.sampleRate = 1000.0f;
    p.voltageBase = sqrt2 * defaultVoltageNominal;
    p.currentBase = constructionCurrentBase;
    p.minActiveCurrentRatio = builtInMinActiveCurrentRatio;
    p.reactiveLimitOverexcited = builtInReactiveLimit;
    p.reactiveLimitUnderexcited = builtInReactiveLimit;
    p.activeHoldTime = builtInActiveHoldTime;
    p.reactiveHoldTime = builtInReactiveHoldTime;
    p.voltageTimeConstant = 25.0f;
    applyBuiltInLevels();
    initialize();
}

// The level source is chosen anew on each call, so clearing the mode brings the whole built-in set
// back. initialize() comes last because the model has to start from a finished record; a call
// during a disturbance therefore restarts the handling.
int GridvoltageDisturbanceHandlingModule::applyParameters() {
    applyBases();
    if (frtMode.value) {
        applyLevelParameters();
    } else {
        applyBuiltInLevels();
    }
    initialize();
    return 0;
}

void GridvoltageDisturbanceHandlingModule::resetState() {
    initialize();
}

// Peak phase voltage and peak phase current at nominal operation. With line-to-line
// monitoring the amplitudes compared with the limits are line-to-line values, so the voltage
// base is too (a single-phase unit has no line-to-line voltage and keeps its base).
void GridvoltageDisturbanceHandlingModule::applyBases() {
    GridvoltageDisturbanceHandlingParameters& p = parameters;
    const float uNom = voltageNominal.value;
    const float sNom = nominalPower_.apparentPowerNominalValue();
    const int monitoring = voltageMonitoringMode.value;
    const bool lineToLine =
        monitoring == monitoringLineToLineA || monitoring == monitoringLineToLineB;
    const bool single = singlePhase.value;

    // 230 V RMS gives a base of 325.3 V peak, or 563.4 V with line-to-line monitoring. A
    // single-phase unit with line-to-line monitoring enters neither branch, so the value from the
    // constructor or an earlier apply stays.
    if (!lineToLine) {
        p.voltageBase = uNom * sqrt2;
    } else if (!single) {
        p.voltageBase = uNom * sqrt2 * sqrt3;
    }
    // Power per phase over voltage is the RMS current, and √2 makes it a peak: 10000 VA at 230 V
    // gives 14.49 A RMS and 20.5 A peak on three phases, but 61.5 A peak when one phase carries it
    // all. The nominal voltage is the divisor and must not be zero.
    p.currentBase = single ? sNom / uNom * sqrt2 : sNom / 3.0f / uNom * sqrt2;
    currentBaseCopy_ = p.currentBase;
    p.unused = 0.0f;
}

// The minimum active current ratio and the two hold times have no parameter here, so they keep the
// built-in values written by the constructor.
void GridvoltageDisturbanceHandlingModule::applyLevelParameters() {
    GridvoltageDisturbanceHandlingParameters& p = parameters;
    p.reactiveLimitOverexcited = reactiveLimitOverexcited.value * percent;
    p.reactiveLimitUnderexcited = reactiveLimitUnderexcited.value * percent;
    for (int k = 0; k < GridvoltageDisturbanceHandlingParameters::levelCount; ++k) {
        GridvoltageDisturbanceLevel& level = p.levels[k];
        level.limit = staticLimit[k].value * percent;
        level.kPositive = factorPositive[k].value;
        level.kNegative = factorNegative[k].value;
        // The filter keeps unknown numbers out of the record, so the model is handed either a
        // known mode or pass-through.
        level.mode = currentModeOf(currentCalculationMode[k].value);
    }
}

// Writes every field that applyLevelParameters() writes, so nothing of an earlier parameter set
// survives the switch back.
void GridvoltageDisturbanceHandlingModule::applyBuiltInLevels() {
    GridvoltageDisturbanceHandlingParameters& p = parameters;
    p.minActiveCurrentRatio = builtInMinActiveCurrentRatio;
    p.reactiveLimitOverexcited = builtInReactiveLimit;
    p.reactiveLimitUnderexcited = builtInReactiveLimit;
    p.activeHoldTime = builtInActiveHoldTime;
    p.reactiveHoldTime = builtInReactiveHoldTime;
    for (int k = 0; k < GridvoltageDisturbanceHandlingParameters::levelCount; ++k) {
        GridvoltageDisturbanceLevel& level = p.levels[k];
        level.limit = builtInLimits[k];
        level.mode = builtInMode;
        level.kPositive = builtInGain;
        level.kNegative = builtInGain;
    }
}

void GridvoltageDisturbanceHandlingModule::setVoltageAmplitudes(float highestAmplitude,
                                                                float lowestAmplitude) {
    inputs.highestAmplitude = highestAmplitude;
    inputs.lowestAmplitude = lowestAmplitude;
}

void GridvoltageDisturbanceHandlingModule::setSequenceVoltages(float positiveD, float positiveQ,
                                                               float negativeD, float negativeQ) {
    inputs.positiveD = positiveD;
    inputs.positiveQ = positiveQ;
    inputs.negativeD = negativeD;
    inputs.negativeQ = negativeQ;
}

// Takes the values in the order in which getCurrentSetpoints() returns them, so a caller can send
// the same four variables through both calls.
void GridvoltageDisturbanceHandlingModule::setCurrentSetpoints(float active, float reactive,
                                                               float negativeD, float negativeQ) {
    inputs.activeCurrentIn = active;
    inputs.reactiveCurrentIn = reactive;
    inputs.negativeDCurrentIn = negativeD;
    inputs.negativeQCurrentIn = negativeQ;
}

void GridvoltageDisturbanceHandlingModule::getCurrentSetpoints(float& active, float& reactive,
                                                               float& negativeD,
                                                               float& negativeQ) const {
    active = outputs.activeCurrentOut;
    reactive = outputs.reactiveCurrentOut;
    negativeD = outputs.negativeDCurrentOut;
    negativeQ = outputs.negativeQCurrentOut;
}

// Forwards a and b under a hook number that differs from that of moduleHook2(); the first argument
// is ignored and the result is 1 in either case.
int GridvoltageDisturbanceHandlingModule::moduleHook1(int /*argument*/, int a, int b) {
    notify(notifyHook1, a, b);
    return 1;
}

int GridvoltageDisturbanceHandlingModule::moduleHook2(int /*argument*/, int a, int b) {
    notify(notifyHook2, a, b);
    return 1;
}
