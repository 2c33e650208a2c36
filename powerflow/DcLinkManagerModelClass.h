#pragma once

#include "framework/ModelFilters.h"

#include <cstdint>
#include <type_traits>

// String numbering of the DC-link law: the four solar strings first, in the order of the power
// flow manager's list, then the battery string.
namespace dclink {
inline constexpr int solarStringCount = 4;
inline constexpr int stringCount = 5;
inline constexpr int batteryString = 4;
// Balance channels: 1 the AC export within its target and the import beyond it, 2 the battery
// outside its commands, 3 the AC import within its target and the export beyond it.
inline constexpr int channelCount = 3;
} // namespace dclink

// Parameter block of the DC-link law: 37 entries of 4 bytes in a fixed order. The power flow
// manager overwrites some at construction, some when its parameters are applied and the last
// three (the power target and the battery commands) every millisecond.
struct DcLinkManagerParameters {
    float linkVoltageOffset = 30.0f;        // 0  reference to upper reference [V]
    float boostMargin = 20.0f;              // 1  margin of the boost decision [V]
    float linkRatio1 = 1.1f;                // 2  link-to-string voltage ratio, solar string 1
    float linkRatio2 = 1.1f;                // 3  solar string 2
    float linkRatio3 = 1.1f;                // 4  solar string 3
    float linkRatio4 = 1.1f;                // 5  solar string 4
    float linkRatio5 = 1.1f;                // 6  battery string
    float dutyLimit1 = 0.12f;               // 7  duty limit, used where the ratio is not positive
    float dutyLimit2 = 0.12f;               // 8
    float dutyLimit3 = 0.12f;               // 9
    float dutyLimit4 = 0.12f;               // 10
    float dutyLimit5 = 0.12f;               // 11
    float energyTimeConstant = 0.04f;       // 12 time to reach a voltage target [s]
    float linkCapacitance = 0.002f;         // 13 [F]
    float channelMargin1 = 100.0f;          // 14 [W]
    float channelMargin2 = 200.0f;          // 15 [W]
    float channelMargin3 = 300.0f;          // 16 [W], also the integrator's bound
    float linkVoltageMax = 1000.0f;         // 17 [V]
    float reserved1 = 0.03f;                // 18 not read by the steps
    float reserved2 = 1.0f;                 // 19 not read by the steps
    float energyGain = 1.0f;                // 20 gain of every energy-derived power
    float pvBoostOffVoltage = 1000.0f;      // 21 solar strings stop boosting here [V]
    float batteryBoostOffVoltage = 1000.0f; // 22 the battery string stops boosting here [V]
    float boostOffHysteresis = 15.0f;       // 23 above the boost-off voltages [V]
    float sampleRate = 1000.0f;             // 24 rate of the steps [Hz]
    float channelFilterFrequency = 1.0f;    // 25 corner of the channel filters [Hz]
    float channelOffThreshold = -200.0f;    // 26 a channel stays active above this [W]
    float channelOnThreshold = -100.0f;     // 27 a channel becomes active above this [W]
    float derivativeFrequency = 50.0f;      // 28 corner of the energy differentiator [Hz]
    float integratorTime = 0.2f;            // 29 reference-power integrator [s]
    float stringVoltageMargin = 10.0f;      // 30 [V]
    float boostHoldTime = 0.1f;             // 31 a changed boost decision holds this long [s]
    float boostEnergyThreshold = -50.0f;    // 32 [W]
    float demandTimeConstant = 0.1f;        // 33 boost-demand filter [s]
    float gridPowerTarget = 0.0f;           // 34 input: minus the active power set-point [W]
    float batteryCommand2 = 0.0f;           // 35 input: second battery command value [W]
    float batteryCommand1 = 0.0f;           // 36 input: first battery command value [W]

    // Ratio and duty-limit entry of string 0..4 (dclink numbering); other indices are not valid.
    float& linkRatio(int string);
    float linkRatio(int string) const;
    float& dutyLimit(int string);
    float dutyLimit(int string) const;
};

static_assert(sizeof(DcLinkManagerParameters) == 37 * 4,
              "the parameter block is 37 entries of 4 bytes");
static_assert(std::is_standard_layout_v<DcLinkManagerParameters>);

// Written by the power flow manager before the steps, every millisecond.
struct DcLinkManagerInputs {
    float linkVoltage = 0.0f;                        // [V]
    float linkVoltageFloor = 0.0f;                   // lowest link voltage needed [V]
    float stringVoltage[dclink::stringCount] = {};   // [V]
    float stringReference[dclink::stringCount] = {}; // tracking reference; battery: its voltage [V]
    float stringPower[dclink::stringCount] = {};     // into the link; battery: discharge [W]
    float acPower = 0.0f;                            // minus the sum of the phase powers [W]
    float stringPowerAvailable[dclink::stringCount] = {}; // [W]
    float linkPowerLimit = 0.0f;                          // minus the largest link power [W]
    float rippleAmplitude = 0.0f;                         // link voltage ripple [V]
    float stringVoltageRequest[dclink::stringCount] = {}; // link voltage a string asks for [V]
};

struct DcLinkManagerOutputs {
    float pvPowerReference[dclink::solarStringCount] = {}; // [W]
    float batteryPowerReference = 0.0f;                    // positive: discharge [W]
    float acPowerDemand = 0.0f;                            // negative: export to the grid [W]
    std::uint8_t boosting[dclink::stringCount] = {};
    float linkVoltageReference = 0.0f; // [V]
};

// Intermediate results, kept for the next step and for inspection.
struct DcLinkManagerInternals {
    float linkEnergyRate = 0.0f;        // dE/dt of the link capacitor [W]
    float referencePower = 0.0f;        // power that moves the link to its reference [W]
    float referencePowerMax = 0.0f;     // the same, at least the saturation excess [W]
    float upperReferencePower = 0.0f;   // power that moves the link to its upper reference [W]
    float batteryBoostOffPower = 0.0f;  // ... to the battery boost-off voltage [W]
    float pvBoostOffPower = 0.0f;       // ... to the solar boost-off voltage [W]
    float batteryBoostOffPower3 = 0.0f; // ... to 3 V above the battery boost-off voltage [W]
    float linkVoltageUpper = 0.0f;      // reference plus offset [V]
    float saturationExcess = 0.0f;      // power minus available power of the saturated string [W]
    float saturatedMark[dclink::stringCount] = {}; // 1: the string sits at the link voltage
};

// Differentiator (bilinear, prewarped): s at low frequencies, rolled off above its corner.
struct DcLinkDifferentiatorCoefficients {
    float b = 0.0f;
    float a = 0.0f;
};

struct DcLinkManagerStates {
    model::Lp1Coefficients channelFilter;
    model::Lp1Coefficients demandFilter;
    DcLinkDifferentiatorCoefficients differentiator;
    float differentiatorState = 0.0f;
    float filteredDemand = 0.0f;                 // filtered boost demand [V]
    float holdCounter[dclink::stringCount] = {}; // steps left in which a boost decision holds
    model::Lp1State demandFilterState;
    float integratorState = 0.0f; // [W], in [-channelMargin3, 0]
    model::Lp1State channelFilterState[dclink::channelCount];
    float integratorGain = 0.0f; // per step
    float energyFactor = 0.0f;   // C/(2 tau) [F/s]
    std::uint8_t boostingPrevious[dclink::stringCount] = {};
    std::uint8_t saturationLatch = 0;
    std::uint8_t channelActive[dclink::channelCount] = {};
};

// Control law of the DC link. From the link voltage, the strings, the AC power and the power
// target it decides the link voltage reference and which strings boost, then shares the power
// between the solar strings, the battery and the AC bridge. The balance is worked out on the
// capacitor's energy: a voltage target becomes the power that reaches it within
// energyTimeConstant, less the measured rate of change of the stored energy. Powers count
// positive into the link. The steps run every millisecond in the order referenceStep,
// saturationStep, energyStep, distributionStep; they are straight-line arithmetic on
// coefficients designed by setup().
class DcLinkManagerModelClass {
public:
    DcLinkManagerModelClass() { reset(); }

    // Default parameter block, every signal and state zero.
    void reset();
    // Every signal and state zero; the parameter block stays. Filters are silent until setup().
    void clearSignalsAndStates();
    // Designs the filters and gains from the parameter block.
    void setup();

    void referenceStep();
    void saturationStep();
    void energyStep();
    void distributionStep();

    DcLinkManagerParameters parameters;
    DcLinkManagerInputs inputs;
    DcLinkManagerOutputs outputs;
    DcLinkManagerInternals internals;
    DcLinkManagerStates states;

private:
    // Link-to-string voltage ratio of string i, with the duty-limit fallback.
    float effectiveRatio(int string) const;
};
