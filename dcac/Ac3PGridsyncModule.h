#pragma once

#include "dcac/Ac3PGridsyncModelClass.h"
#include "dcac/DcAcMeasurement.h"

#include <cstdint>

// Three-phase grid synchroniser. Samples the phase voltages and bridge currents at the base rate,
// averages them over blocks of N samples and runs the synchronisation model on the averages,
// its three model-rate steps staggered over the block so that one sample runs at most one of
// them. Between model steps the grid angle handed to the current controller is interpolated.
// Every millisecond it runs the model's supervision and a state machine that waits for the
// grid, checks amplitude, frequency and phase sequence, and waits for the PLL to lock.
//
// The model part is public: the device adjusts the filter capacitances and the star share in
// the model's parameter block after the registry sweeps and then calls resetState().
class Ac3PGridsyncModule : public DcAcMeasurement, public Ac3PGridsyncModelClass {
public:
    static constexpr std::int32_t sequencePositive = 188; // a-b-c
    static constexpr std::int32_t sequenceReverse = 203;  // a-c-b

    enum SyncState : std::int32_t {
        stateIdle = 0,
        stateWaiting = 1,
        stateChecking = 2,
        stateLocking = 3,
        stateSynchronised = 4,
    };

    enum StartKind : int {
        startSynchronise = 0,
        startFreeRun = 1,
        startHoldPositive = 2,
        startHoldReverse = 3,
    };

    // Raised every sixth failed attempt, by the cause of that sixth failure.
    static constexpr std::int32_t eventSynchronisationFailed = 1063;
    static constexpr std::int32_t eventSequenceReversed = 1134;
    static constexpr std::int32_t attemptsPerEvent = 6;

    // capacityWork: three AC filter capacitances [nF]; capacityOpenRelayWork: three capacitances
    // that remain with the AC relay open [F]. Both are read when parameters are applied, so the
    // device may fill them after construction. delayAngle: extra phase lead per Hz of grid
    // frequency [rad/Hz], the delay from sampling to the effect of the next PWM period.
    Ac3PGridsyncModule(Module* moduleOwner, const std::int32_t* capacityWork,
                       const float* capacityOpenRelayWork, const ConfigOperatingMode* operatingMode,
                       float sampleRate, std::int32_t decimationExponent, float delayAngle);

    int applyParameters() override;
    void resetState() override;

    int stopSync(int unused, int a, int b) override;
    int startSync(int kind) override;
    void resetSync() override;
    bool isSynchronised() const override { return state_ == stateSynchronised; }

    float getVoltageSequenceSum() const override;
    float getVoltageSequenceDifference() const override;
    float getVoltageUnbalance() const override;
    float getOmega() const override { return omega_; }
    float getOmegaPll() const override { return omegaPll_; }
    float getFrequency() const override { return frequency_; }
    float getFrequencySlow() const override { return frequencySlow_; }
    void getActivePower(float& a, float& b, float& c) const override;
    void getReactivePower(float& a, float& b, float& c) const override;
    void getApparentPower(float& a, float& b, float& c) const override;
    void getVoltageSamples(float& a, float& b, float& c) const override;
    void getVoltageAmplitude(float& a, float& b, float& c) const override;
    void getVoltageRms(float& a, float& b, float& c) const override;
    void getVoltagePeak(float& a, float& b, float& c) const override;
    void getVoltageRmsLineToLine(float& ab, float& bc, float& ca) const override;
    void getCurrentRms(float& a, float& b, float& c) const override;
    void getCurrentTrueRms(float& a, float& b, float& c) const override;
    void getCurrentDcOffset(float& a, float& b, float& c) const override;
    std::int32_t getPhaseSequence() const override { return sequence_; }
    void getVoltageRmsSequence(float& positive, float& negative) const override;
    void getVoltagePositiveDq(float& d, float& q) const override;
    void getVoltageNegativeDq(float& d, float& q) const override;
    void getCurrentRmsSequence(float& positive, float& negative) const override;
    void sample(float ua, float ub, float uc, float ia, float ib, float ic) final;
    float getSogiTimeConstant() const override { return sogiTimeConstant; }
    float getOffsetFilterRiseTime() const override { return offsetFilterRiseTime; }

    // Module hooks: the first stops synchronisation, the others have nothing to do.
    int moduleHook1(int argument, int a, int b) override { return stopSync(argument, a, b); }
    int moduleHook2(int, int, int) override { return 0; }
    void* moduleHook3() override { return nullptr; }

    void tick() final;

    // For the simulator and diagnostics.
    std::int32_t syncState() const { return state_; }
    bool synchronisedFlag() const { return synchronised_; }
    std::int32_t failedAttempts() const { return attempts_; }
    float positiveSequenceAmplitude() const { return uPosAmplitude; } // [V peak]
    float negativeSequenceAmplitude() const { return uNegAmplitude; } // [V peak]
    float pllAngle() const { return thetaPll; }                       // [rad]
    float modelAngle() const { return thetaModel_; } // PLL angle + lead + correction [rad]
    float phaseLead() const { return phaseLead_; }   // [rad]

private:
    void closeBlock();
    void stepVoltageBlock();
    void checkZeroCrossing();
    void writeModelParameters();
    void setSequence(std::int32_t code);
    void holdPll();
    void runStateMachine();
    void checkGrid();
    void waitForLock();
    void failAttempt(std::int32_t eventId);

    DataType<float> pllKp_;               // [rad/s per rad]
    DataType<float> pllTimeConstant_;     // [s]
    DataType<int> voltageMonitoringMode_; // 2, 3: voltages monitored line to line

    // Block averages of the last completed decimation block and the running sums.
    float ia_ = 0.0f, ib_ = 0.0f, ic_ = 0.0f; // [A]
    float ua_ = 0.0f, ub_ = 0.0f, uc_ = 0.0f; // [V]
    float sumIa_ = 0.0f, sumIb_ = 0.0f, sumIc_ = 0.0f;
    float sumUa_ = 0.0f, sumUb_ = 0.0f, sumUc_ = 0.0f;

    float thetaModel_ = 0.0f;         // [rad] at the last voltage step
    float thetaModelPrevious_ = 0.0f; // [rad]
    float phaseLead_ = 0.0f;          // [rad]
    float deltaThetaFast_ = 0.0f;     // [rad] per sample, kept wrapped

    // Latched every millisecond.
    float omega_ = 0.0f;         // [rad/s]
    float omegaPll_ = 0.0f;      // [rad/s]
    float frequency_ = 0.0f;     // [Hz]
    float frequencySlow_ = 0.0f; // [Hz]

    std::int32_t subSample_ = 0; // k, 0..N-1
    std::int32_t state_ = stateIdle;
    std::int32_t stepCounter_ = 0;
    std::int32_t attempts_ = 0;
    bool synchronised_ = false;
    std::int32_t sequence_ = sequencePositive;

    float nominalPeak_ = 0.0f;                 // [V] sqrt(2) * U_nom
    float nominalOmega_ = 0.0f;                // [rad/s] 2 pi f
    const std::int32_t* const capacityWork_;   // [nF] x 3
    const float* const capacityOpenRelayWork_; // [F] x 3
    const float delayAngle_;                   // [rad/Hz]
};
