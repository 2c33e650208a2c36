/*
 * Runs the 1 ms side of the DC-link supervision: configured parameters become thresholds and
 * delays, and the filtered values left by the sample step are checked against them. Control enters
 * through tick(), which updates the slow trend in every state and lets the device state decide
 * which watches run. applyParameters() has to run before the protection does, because
 * overVoltageLimit and underVoltageDelay start at 0. Results leave as events and as a ripple
 * filter retuned for the following samples.
 */
#include "dcdc/DcLinkMeasurement.h"

#include "framework/TruncateToInt32.h"

#include "config/ConfigOperatingMode.h"
#include "config/ParameterCatalogue.h"
#include "framework/EventRecord.h"
#include "framework/LowPassCoefficients.h"
#include "host/DeviceState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// Catalogue indices of the parameters the measurement reads.
constexpr std::uint32_t indexPvVoltageHardwareMax = 157;
constexpr std::uint32_t indexVoltageDifferenceMax = 180;
constexpr std::uint32_t indexTimeDifferenceMax = 181;
constexpr std::uint32_t indexMeasurementRange = 186;
constexpr std::uint32_t indexSinglePhase = 218;
constexpr std::uint32_t indexPercentMin = 290;
constexpr std::uint32_t indexOffGridVoltageRelMin = 601;
constexpr std::uint32_t indexOffGridTimeMin = 603;

constexpr std::uint32_t chidPvVoltageHardwareMax = makeChid(indexPvVoltageHardwareMax, typeCodeF32);
constexpr std::uint32_t chidVoltageDifferenceMax = makeChid(indexVoltageDifferenceMax, typeCodeF32);
constexpr std::uint32_t chidTimeDifferenceMax = makeChid(indexTimeDifferenceMax, typeCodeF32);
constexpr std::uint32_t chidMeasurementRange = makeChid(indexMeasurementRange, typeCodeF32);
constexpr std::uint32_t chidSinglePhase = makeChid(indexSinglePhase, typeCodeU16);
constexpr std::uint32_t chidPercentMin = makeChid(indexPercentMin, typeCodeF32);
constexpr std::uint32_t chidOffGridVoltageRelMin = makeChid(indexOffGridVoltageRelMin, typeCodeF32);
constexpr std::uint32_t chidOffGridTimeMin = makeChid(indexOffGridTimeMin, typeCodeF32);

// The off-grid values come from the first instance of the operating mode's parameters.
constexpr std::uint32_t offGridInstance = 1;

// Delays are held in milliseconds; the catalogue gives them in seconds.
constexpr std::int8_t millisecondsExponent = -3;

constexpr float twoPi = 6.2831855f;
constexpr float adcCounts = 4096.0f;        // 12-bit converter
constexpr float differenceCorner = 1000.0f; // [Hz]
constexpr float linkVoltageCorner = 200.0f; // [Hz]
constexpr float rippleGain = 0.7f;
constexpr float trendOmega = 2.6179938f; // [rad/s]
constexpr float trendGain = 1.0f;
constexpr float tickRate = 1000.0f;  // [Hz]
constexpr float tickPeriod = 0.001f; // [s]
constexpr float slowCorner = 0.5f;   // [Hz]

// All four events are reported as severity and category as listed, not latched, argument 0.
EventRecord linkEvent(std::int32_t eventId, std::uint8_t severity) {
    return EventRecord(eventId, severity, 1, 0, 0);
}

// Seconds to whole milliseconds, truncated. A missing off-grid value arrives as NaN; it gives 0
// (report without delay) and values beyond the 32-bit range saturate, so the conversion is
// always defined.
std::int32_t secondsToMilliseconds(float seconds) {
    return truncateToInt32(seconds * 1000.0f);
}

// A delay counter that stops at the top of its range instead of overflowing; a delay that large
// never expires.
void countUp(std::int32_t& counter) {
    if (counter < std::numeric_limits<std::int32_t>::max()) {
        ++counter;
    }
}

} // namespace

// The filters stepped in takeSample() get sampleRate, while trendFilter and slowFilter get the 1
// kHz rate of tick(). Stepping one from the other path would shift its corner frequency.
DcLinkMeasurement::DcLinkMeasurement(Module* moduleOwner, void* hardware, float sampleRate,
                                     const ConfigOperatingMode& mode)
    : ObjectConfigurable(), Module(moduleOwner), TimerMilliSecondTick(),
      differenceFilter(sampleRate, differenceCorner),
      linkVoltageFilter(sampleRate, linkVoltageCorner),
      rippleFilter(rippleOmegaNominal, rippleGain, 1.0f / sampleRate),
      trendFilter(trendOmega, trendGain, tickPeriod),
      slowFilter(tickRate, slowCorner, halfHertzAtOneKilohertz),
      percentMin(chidPercentMin, 0.7f, accessInternal, 0),
      measurementRange(chidMeasurementRange, 600.0f, accessInternal, 0), hardwareContext(hardware),
      singlePhase(chidSinglePhase, false, accessInternal, 0),
      underVoltageDelaySetting(chidTimeDifferenceMax, 0, accessInternal, millisecondsExponent),
      pvVoltageHardwareMax(chidPvVoltageHardwareMax, 1000.0f, accessInternal, 0),
      voltageDifferenceMax(chidVoltageDifferenceMax, 50.0f, accessInternal, 0),
      imbalanceDelay(chidTimeDifferenceMax, 50, accessInternal, millisecondsExponent),
      operatingMode(mode) {}

int DcLinkMeasurement::applyParameters() {
    // A range of 600 V over 4096 counts gives about 0.146 V per count.
    adcScale = measurementRange.value / adcCounts;
    overVoltageLimit = pvVoltageHardwareMax.value + overVoltageMargin;
    rippleFilter.setBandFrequency(rippleOmegaNominal);
    rippleFilter.setOffsetFrequency(rippleOmegaNominal);
    // The delay is chosen here for the present mode, whereas watchUnderVoltage() asks for the mode
    // on every tick. After a mode change the delay follows only when this method runs again.
    if (operatingMode.isOffGrid()) {
        underVoltageDelay = secondsToMilliseconds(operatingMode.parameter(
            ConfigOperatingMode::parameterKey(offGridInstance, chidOffGridTimeMin)));
    } else {
        underVoltageDelay = underVoltageDelaySetting.value;
    }
    return 0;
}

// Only the delays start over. The active flags stay, so an event still raised is cleared by its
// own watch once the value is back within its limit.
void DcLinkMeasurement::resetState() {
    underVoltageCounter = 0;
    imbalanceCounter = 0;
}

int DcLinkMeasurement::moduleHook1(int /*argument*/, int /*a*/, int /*b*/) {
    return 0;
}

int DcLinkMeasurement::moduleHook2(int /*argument*/, int /*a*/, int /*b*/) {
    return 0;
}

void* DcLinkMeasurement::moduleHook3() {
    return nullptr;
}

// 50 Hz gives about 628.3 rad/s and a frequency still at 0 gives 0; trackRipple() does the
// clamping.
float DcLinkMeasurement::rippleAngularFrequency() const {
    return 2.0f * twoPi * gridFrequency;
}

void DcLinkMeasurement::tick() {
    const float voltage = linkVoltage();
    trendFilter.stepBandPass(voltage);
    // The band-pass must be stepped first, so that the swing subtracted here belongs to the same
    // tick as the voltage.
    slowFilter.step(voltage - trendFilter.inPhase);

    // Read once so that both comparisons use the same state. At exactly stateProtectionActive
    // everything but the under-voltage watch runs.
    const std::int32_t state = deviceState;
    if (state < stateProtectionActive) {
        return;
    }
    watchOverVoltage();
    watchImbalance();
    if (state > stateProtectionActive) {
        watchUnderVoltage();
    }
    trackRipple();
}

void DcLinkMeasurement::watchOverVoltage() {
    // There is no delay and no hysteresis: with a hardware maximum of 1000 V the limit is 1010 V,
    // and the first tick above it raises the event. Further ticks above raise it again, while the
    // flag keeps the clearing to a single call.
    if (linkVoltage() > overVoltageLimit) {
        raiseEvent(linkEvent(eventOverVoltage, 1));
        overVoltageActive = true;
    } else if (overVoltageActive) {
        clearEvent(linkEvent(eventOverVoltage, 1));
        overVoltageActive = false;
    }
}

void DcLinkMeasurement::watchImbalance() {
    // The magnitude is compared, so it does not matter which half is the higher one.
    if (std::fabs(differenceFilter.output) > voltageDifferenceMax.value) {
        countUp(imbalanceCounter);
        // With a delay of 50 the 51st consecutive tick raises the event. The counter then
        // restarts, so a lasting imbalance raises it again every 51 ticks.
        if (imbalanceCounter > imbalanceDelay.value) {
            raiseEvent(linkEvent(eventImbalance, 1));
            imbalanceActive = true;
            imbalanceCounter = 0;
        }
        return;
    }
    if (imbalanceActive) {
        clearEvent(linkEvent(eventImbalance, 1));
        imbalanceActive = false;
    }
    // A single tick within the limit discards the count, so short excursions do not add up.
    imbalanceCounter = 0;
}

void DcLinkMeasurement::watchUnderVoltage() {
    const bool offGrid = operatingMode.isOffGrid();
    const float factor = offGrid ? operatingMode.parameter(ConfigOperatingMode::parameterKey(
                                       offGridInstance, chidOffGridVoltageRelMin))
                                 : percentMin.value;
    // With 700 V required and a factor of 0.7, counting starts below 490 V. The negated comparison
    // also sends a NaN factor down this path, so it resets the counter instead of reporting.
    if (!(requiredLinkVoltage * factor > linkVoltage())) {
        underVoltageCounter = 0;
        return;
    }
    countUp(underVoltageCounter);
    if (underVoltageCounter > underVoltageDelay) {
        // No active flag is kept here: a lasting under-voltage is registered again after every
        // underVoltageDelay + 1 ticks, which with a delay of 0 means on each tick.
        registerEvent(linkEvent(eventUnderVoltage, 1));
        if (offGrid) {
            registerEvent(linkEvent(eventUnderVoltageOffGrid, 2));
        }
        underVoltageCounter = 0;
    }
}

// The argument order matters: std::max returns its first argument when the comparison with NaN is
// false, so swapping the two would let NaN reach the filter. A frequency of 0 is likewise held at
// the 25 Hz end.
void DcLinkMeasurement::trackRipple() {
    // Written so that a grid frequency that is not a number falls to the lower end.
    const float omega =
        std::min(rippleOmegaMax, std::max(rippleOmegaMin, rippleAngularFrequency()));
    rippleFilter.setBandFrequency(omega);
    rippleFilter.setOffsetFrequency(omega);
}
