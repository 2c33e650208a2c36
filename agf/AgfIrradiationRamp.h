#pragma once

#include "config/DataType.h"
#include "framework/ObjectConfigurable.h"

#include <cstdint>

// Limits how fast the fed-in active power may rise (and optionally fall) when the primary source
// changes quickly, e.g. when irradiance jumps. It ramps current bounds per AC leg on the filtered
// active current and turns them into upper and lower active power limits in % of P_nom. Updated
// every 10 ms.
class AgfIrradiationRamp : public ObjectConfigurable {
public:
    static constexpr std::int32_t updateInterval = 10; // [ms] between update() calls

    AgfIrradiationRamp();

    int applyParameters() override;
    void resetState() override;

    // current: filtered active current per leg [A]; voltage: positive-sequence RMS voltage [V];
    // legPowerMax: P_nom·1.01/n [W]; legCurrentNominal: S_nom/(n·U_nom) [A]; binding: the ramp's
    // upper limit bound the last set-points; scheduledPerLeg: scheduled active power / n [W].
    void update(float current, float voltage, float legPowerMax, float legCurrentNominal,
                bool binding, float scheduledPerLeg);

    // The lower and upper limits [% of P_nom]; true while either ramp is limiting.
    bool getLimits(float& lower, float& upper) const;

    DataType<float> measurementRange; // [A]; half of it is the start level
    DataType<float> rateUp;           // [% of the nominal leg current per s]
    DataType<float> rateDown;         // [% of the nominal leg current per s]
    DataType<bool> modeUp;
    DataType<bool> modeDown;

    float startLevel = 0.0f;       // [A]
    float upStepPercent = 0.0f;    // [% per interval]
    float downStepPercent = 0.0f;  // [% per interval]
    float upperLimit = 100.0f;     // [% of P_nom]
    float lowerLimit = -100.0f;    // [% of P_nom]
    float upperBound = 0.0f;       // [A per leg]
    float lowerBound = 0.0f;       // [A per leg]
    float upStep = 100.0f;         // [A per interval]
    float downStep = 100.0f;       // [A per interval]
    float lastCurrent = 0.0f;      // [A]
    float lastLowerPower = 0.0f;   // [W per leg]
    std::int32_t upInterval = 0;   // [ms]
    std::int32_t downInterval = 0; // [ms]
    std::int32_t upElapsed = 0;    // [ms]
    std::int32_t downElapsed = 0;  // [ms]
    std::uint8_t initialised = 0;
    std::uint8_t upActive = 0;
    std::uint8_t downActive = 0;

private:
    void rampUp(float current, float voltage, float legPowerMax, bool binding);
    void rampDown(float current, float voltage, float legPowerMax, bool binding,
                  float scheduledPerLeg);
};
