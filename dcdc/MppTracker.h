#pragma once

#include "dcdc/StringCtrlModelParameters.h"

#include <cstdint>

// What the tracking sees of its string in one millisecond: the ripple-free string voltage,
// current and power, the voltage reference of the string's group, and the enable of the
// power-flow manager.
struct MppTrackerInputs {
    float voltage = 0.0f;               // U [V]
    float current = 0.0f;               // I [A]
    float power = 0.0f;                 // P [W]
    float groupVoltageReference = 0.0f; // g [V]
    std::uint8_t enable = 0;
};

// Maximum power point tracking of a solar string: sets the voltage reference that the string's
// voltage controller follows. One state machine serves fixed-voltage operation, a three-point
// perturb-and-observe climb and a periodic scan over the voltage range that finds the global
// maximum of a partly shaded string. A scheduler runs one tracking step per tracking period
// (every millisecond during a scan). Straight arithmetic on fields; nothing is allocated.
class MppTracker {
public:
    static constexpr std::uint8_t stateFixedVoltage = 0;
    static constexpr std::uint8_t stateScan = 1;
    static constexpr std::uint8_t statePerturbAndObserve = 2;
    static constexpr std::uint8_t stateAfterSetup = 255;
    static constexpr int triggerDelay = 10; // scan-branch steps between interval and scan

    // Start values: reference, state and counters, and the timing bases from the rates.
    void setup(const StringCtrlModelParameters& p);

    // The millisecond scheduler: runs a tracking step when the tracking period has passed.
    // Returns the voltage reference [V].
    float step1ms(const StringCtrlModelParameters& p, const MppTrackerInputs& in);

    // One tracking step, whatever the scheduler says.
    void trackingStep(const StringCtrlModelParameters& p, const MppTrackerInputs& in);

    float voltageReference = 0.0f; // Uref [V]
    std::uint8_t trackerState = 0;
    float trackingPeriod = 0.0f; // milliseconds per tracking step, as last computed
    float periodBase = 0.0f;     // [ms]
    float scanInterval = 0.0f;   // [ms of tracking period]
    std::uint32_t periodCounter = 0;
    std::uint32_t scanCounter = 0;
    std::uint8_t triggerLine[triggerDelay] = {}; // [0] newest, [9] oldest
    std::uint8_t stepDone = 0;
    std::uint8_t previousEnable = 0;
    std::uint8_t holdLatch = 0;
    float previousVoltage = 0.0f; // U at the last tracking step [V]
    float stepSize = 0.0f;        // signed perturbation [V]
    float appliedStep = 0.0f;     // move of the last decision [V]
    float cycleIndex = 0.0f;      // 0, 1, 2 within a perturb-and-observe cycle
    float powerPrevious = 0.0f;   // [W]
    float powerPrevious2 = 0.0f;  // [W]
    std::uint8_t direction = 0;   // 1: perturbations go up
    std::uint8_t scanActive = 0;
    float scanPhase = 0.0f;          // 1 down, 2 up, 3 jump to the best point, -1 finished
    float scanTarget = 0.0f;         // [V]
    float scanTimer = 0.0f;          // steps since the last scan progress
    float scanStartReference = 0.0f; // [V]
    float scanCurrent1 = 0.0f;       // current at the end of phase 1 [A]
    float bestVoltage = 0.0f;        // [V]
    float bestPower = 0.0f;          // [W]

private:
    float periodFor(const StringCtrlModelParameters& p, std::uint8_t enable);
    bool advanceScanTrigger();
    void startScan(const MppTrackerInputs& in);
    float scan(const StringCtrlModelParameters& p, const MppTrackerInputs& in);
    float perturbAndObserve(const StringCtrlModelParameters& p, const MppTrackerInputs& in);
};
