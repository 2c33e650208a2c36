#pragma once

#include <cstdint>

// Current modes of a detection level while it is in force.
enum GridvoltageCurrentMode : std::int32_t {
    currentModePassThrough = 0,       // the set-points pass (active current rule only)
    currentModeHoldPreFault = 1,      // the filtered currents from before the fault
    currentModeZero = 2,              // no current
    currentModeReactive = 3,          // reactive current k * dU on top of the pre-fault reactive
    currentModeReactiveOffset = 4,    // as 3, dU counted from the level's limit
    currentModeReactiveSequences = 5, // positive and negative sequence, scaled to the limit
};

// One detection level: its voltage limit, current mode and the two gains of the reactive
// current injection.
struct GridvoltageDisturbanceLevel {
    float limit = 0.0f;     // [p.u. of voltageBase]; above 1: swell level, else dip level
    std::int32_t mode = 2;  // GridvoltageCurrentMode; anything else passes through
    float kPositive = 2.0f; // [p.u. current per p.u. voltage]
    float kNegative = 2.0f; // [p.u. current per p.u. voltage]
};

// Parameter block of the disturbance model: 24 entries of 4 bytes in a fixed order.
struct GridvoltageDisturbanceHandlingParameters {
    static constexpr int levelCount = 3;

    float sampleRate = 1000.0f;             // 0  [Hz], rate of step()
    float voltageBase = 325.2691f;          // 1  [V] peak phase voltage at U_nom
    float currentBase = 20.5f;              // 2  [A] peak phase current at S_nom
    float minActiveCurrentRatio = 0.005f;   // 3  share of currentBase kept as active current
    float reactiveLimitOverexcited = 1.0f;  // 4  share of currentBase, dip levels
    float reactiveLimitUnderexcited = 1.0f; // 5  share of currentBase, swell levels
    float activeHoldTime = 0.25f;           // 6  [s] active power block after a fault
    float reactiveHoldTime = 0.02f;         // 7  [s] extra ride-through of sequence mode
    float voltageTimeConstant = 25.0f;      // 8  [s] pre-fault voltage average
    float currentTimeConstant = 0.05f;      // 9  [s] pre-fault current filter
    float currentFilterDamping = 1.4142f;   // 10 damping of the pre-fault current filter
    float unused = 0.0f;                    // 11 not read
    GridvoltageDisturbanceLevel levels[levelCount] = {
        {1.25f, 2, 2.0f, 2.0f}, // 12..15 level 1
        {0.4f, 2, 2.0f, 2.0f},  // 16..19 level 2
        {0.0f, 2, 2.0f, 2.0f},  // 20..23 level 3: a limit of 0 never triggers
    };
};

static_assert(sizeof(GridvoltageDisturbanceHandlingParameters) == 24 * 4,
              "the parameter block is 24 entries of 4 bytes");

struct GridvoltageDisturbanceHandlingInputs {
    float lowestAmplitude = 0.0f;    // [V] lowest of the three phase voltage amplitudes
    float highestAmplitude = 0.0f;   // [V] highest of them
    float positiveD = 0.0f;          // [V] positive-sequence voltage, synchronous frame
    float positiveQ = 0.0f;          // [V]
    float negativeD = 0.0f;          // [V] negative-sequence voltage, frame of -theta
    float negativeQ = 0.0f;          // [V]
    float activeCurrentIn = 0.0f;    // [A] peak per phase, positive-sequence d
    float reactiveCurrentIn = 0.0f;  // [A] positive-sequence q
    float negativeDCurrentIn = 0.0f; // [A]
    float negativeQCurrentIn = 0.0f; // [A]
};

struct GridvoltageDisturbanceHandlingOutputs {
    float activeCurrentOut = 0.0f;    // [A]
    float reactiveCurrentOut = 0.0f;  // [A]
    float negativeDCurrentOut = 0.0f; // [A]
    float negativeQCurrentOut = 0.0f; // [A]
    std::uint8_t disturbanceDetected = 0;
    std::uint8_t activePowerBlock = 0;   // P functions hold their state
    std::uint8_t reactivePowerBlock = 0; // Q functions freeze their delays
    std::int32_t detectionLevel = 0;     // 0 none, 1 to 3
    std::int32_t appliedMode = 0;        // current mode in force, 0 when passing through
    float filteredVoltage = 0.0f;        // [V] slow average of positiveD
};

// Second-order low pass of one pre-fault current.
struct GridvoltageCurrentFilterState {
    float s1 = 0.0f;
    float s2 = 0.0f;
};

// Internal signals, designed coefficients and states. Currents in the order active, reactive,
// negative d, negative q.
struct GridvoltageDisturbanceHandlingStates {
    static constexpr int currentCount = 4;
    static constexpr int levelCount = GridvoltageDisturbanceHandlingParameters::levelCount;

    float computedCurrents[currentCount] = {};
    float preFaultCurrents[currentCount] = {};
    float currentB0 = 0.0f; // current filter coefficients
    float currentA1 = 0.0f;
    float currentA2 = 0.0f;
    float voltageB = 0.0f; // voltage filter coefficients
    float voltageA = 0.0f;
    float reactiveHoldCounter = 0.0f; // [steps] T of the last step
    float activeHoldCounter = 0.0f;   // [steps]
    float voltageFilterState = 0.0f;
    GridvoltageCurrentFilterState currentFilters[currentCount];
    float preFaultVoltage = 0.0f;                // [V]
    float limitSign[levelCount] = {};            // +1 swell level, -1 dip level
    float voltageBaseInverse = 0.0f;             // [1/V]
    float reactiveCurrentLimit[levelCount] = {}; // [A]
    float holdSteps = 0.0f;                      // T handed to the next detected step
    float minActiveCurrent = 0.0f;               // [A]
    float activeHoldSteps = 0.0f;
    float reactiveHoldSteps = 0.0f;
    std::int32_t lastLevel = 0; // level of the last detected step
};

// Fault-ride-through law: compares the lowest and highest phase voltage amplitudes with three
// static limits, and while a level is in force (and for the hold time of the sequence mode after
// it) replaces the current set-points by the level's ride-through currents. Every detected step
// restarts a hold of the active power block. The pre-fault voltage and currents are slow
// averages that freeze while a current mode is in force, so the reactive injection is measured
// against the grid before the fault. step() is straight-line arithmetic on coefficients designed
// by setup().
class GridvoltageDisturbanceHandlingModelClass {
public:
    GridvoltageDisturbanceHandlingModelClass() { initialize(); }

    // Clears inputs, outputs, filters and holds, then designs from the parameter block.
    void initialize();
    // Derived limits, hold lengths and filter coefficients from the parameter block; starts the
    // pre-fault voltage at voltageBase.
    void setup();
    // One period of 1 / sampleRate.
    void step();

    GridvoltageDisturbanceHandlingParameters parameters;
    GridvoltageDisturbanceHandlingInputs inputs;
    GridvoltageDisturbanceHandlingOutputs outputs;
    GridvoltageDisturbanceHandlingStates states;

private:
    std::int32_t detect() const;
    float updateHolds(std::int32_t level);
    void trackPreFault(bool frozen);
    void computeRideThroughCurrents(std::int32_t mode, std::int32_t levelIndex);
    void computeSequenceCurrents(std::int32_t levelIndex);
    float limitActiveCurrent(float computed) const;
};
