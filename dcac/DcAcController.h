#pragma once

#include "config/DataType.h"
#include "framework/ObjectConfigurable.h"
#include "framework/SogiFilter.h"
#include "framework/TimerMilliSecondTick.h"

#include <array>
#include <cstddef>
#include <cstdint>

class Ac3PGridsyncModule;
class DcLinkMeasurement;
namespace device::periphery {
class Init;
}

// The AC current controller as the device and the AC bridge module see it: the bridge's control
// parameters, the sequence set-points and current offsets, the sequence sign, the history of the
// modulation peak behind the DC-link voltage demand, and the 1 ms bookkeeping. The control law
// itself lives in the concrete controller.
//
// Set-points are peak currents per leg in the frame of the synchroniser's grid angle: d in phase
// with the grid voltage, q positive for capacitive (over-excited) current.
class DcAcController : public ObjectConfigurable, public TimerMilliSecondTick {
public:
    static constexpr std::int32_t sequencePositive = 188;
    static constexpr std::int32_t sequenceReverse = 203;

    // The grid frequency the set-point path and the filter retune follow [rad/s]: 30 Hz to 80 Hz.
    static constexpr float omegaMin = 188.5f;
    static constexpr float omegaMax = 502.6f;
    // What the bridge may ask of the DC link beyond the measured link voltage while it
    // modulates [V].
    static constexpr float linkVoltageMargin = 20.0f;
    // Modulation peak assumed before the first measurement: sqrt(2) x 230 V [V].
    static constexpr float initialPeak = 325.2691f;
    // The filters follow the grid frequency every 20 ms; the peak history covers three such
    // windows.
    static constexpr std::int32_t retuneStartCount = 20;
    static constexpr std::int32_t retuneRestartCount = 19;
    static constexpr std::size_t peakHistoryLength = 3;

    // gridSync supplies the grid angle, frequency and sequence voltages, dcLink the capacitor
    // voltages and the link ripple. capacityWork: AC filter capacitance per phase [nF];
    // capacityOpenRelayWork: capacitance per phase left with the AC relay open [F]; both are read
    // when parameters are applied, so the device may fill them after construction. The
    // periphery's rates and dead time are read once, here. `identifier` is kept, not used.
    DcAcController(const Ac3PGridsyncModule& gridSync, const DcLinkMeasurement& dcLink,
                   device::periphery::Init& periphery, const std::int32_t* capacityWork,
                   const float* capacityOpenRelayWork, std::int32_t identifier);

    // Takes the filter capacitances from capacityWork. Returns 0.
    int applyParameters() override;
    // Positive sequence, set-points, offsets and angle offset cleared, peak history at the
    // nominal peak, retune in 20 ms, not running.
    void resetState() override;

    // The 100 us step: phase currents i [A], phase voltages u [V]; w repeats the voltages for
    // the filter-test mode, which this firmware never enters.
    virtual void step(float ia, float ib, float ic, float ua, float ub, float uc, float wa,
                      float wb, float wc) = 0;
    // Positive- and negative-sequence set-points [A, peak].
    virtual void setPositiveSetpoint(float d, float q);
    virtual void setNegativeSetpoint(float d, float q);
    // Offsets subtracted from the sampled currents [A]. A non-zero triple takes effect at the
    // next 1 ms task and the call returns true; an all-zero triple clears the offsets at once
    // and returns false.
    virtual bool setCurrentOffsets(float a, float b, float c);
    // 188: a-b-c; any other code runs the controller on the mirrored angle.
    virtual void setPhaseSequence(std::int32_t code);
    virtual void controllerHook12() = 0;
    // Runs the modulator and the duty computation on u as phase voltage references with the
    // present DC-link halves and discards the duties; leaves the running state.
    virtual void evaluateModulator(float ua, float ub, float uc) = 0;
    // Added to the synchroniser's angle in every step [rad].
    virtual void setAngleOffset(float radians);
    // Amplitude of the 7 Hz test injection as a share of the positive d set-point.
    virtual void setInjectionFactor(float factor);
    // The DC-link voltage the bridge needs [V].
    virtual float getRequiredLinkVoltage() const = 0;
    virtual int controllerQuery17() const { return 0; }
    virtual void controllerHook18() = 0;
    virtual void controllerHook19() = 0;

    // Base part of the 1 ms task: a requested offset triple becomes effective.
    void tick() override;

    device::periphery::Init& periphery() const { return periphery_; }

    float positiveSetpointD() const { return setpointPosD_; }
    float positiveSetpointQ() const { return setpointPosQ_; }
    float negativeSetpointD() const { return setpointNegD_; }
    float negativeSetpointQ() const { return setpointNegQ_; }
    float currentOffset(std::size_t phase) const { return currentOffset_.at(phase); }
    std::int32_t phaseSequence() const { return sequenceCode_; }
    float sequenceSign() const { return sequenceSign_; }
    float angleOffset() const { return angleOffset_; }
    float injectionFactor() const { return injectionFactor_; }
    float minimumPeak() const { return minimumPeak_; }
    bool isRunning() const { return running_; }
    float filterCapacity(std::size_t phase) const { return capacity_.at(phase); } // [F]
    std::int32_t identifier() const { return identifier_; }

    // Written by the device every millisecond; only a grid-forming bridge would use them.
    float activePowerSetpoint = 0.0f;   // [W]
    float reactivePowerSetpoint = 0.0f; // [var]

    // [V RMS] the nominal phase voltage the controller's per-unit quantities are based on.
    float nominalVoltage() const { return voltageNominal_.value; }

protected:
    // One 20 ms window's modulation peak into the history [V].
    void recordPeak(float peak);

    const Ac3PGridsyncModule& gridSync_;
    const DcLinkMeasurement& dcLink_;
    device::periphery::Init& periphery_;
    const std::int32_t* const capacityWork_;   // [nF] x 3
    const float* const capacityOpenRelayWork_; // [F] x 3
    const std::int32_t identifier_;

    // The periphery's values, in the order they are read.
    const float rateAuxiliary_;      // R4 [Hz]
    const float switchingFrequency_; // f_sw [Hz]
    const float rateControl_;        // R0, half the third rate: the 100 us filters' rate [Hz]
    const float rateModulator_;      // R12 [Hz]
    const float deadTime_;           // [s]

    DataType<float> voltageNominal_;      // U_nom [V RMS]
    DataType<float> frequencyNominal_;    // f_nom [Hz]
    DataType<float> inductanceChoke_;     // L [H]
    DataType<float> capacityLink_;        // C_link [F]
    DataType<float> capacityFilterMax_;   // [F]
    DataType<float> capacityFilterMin_;   // [F]
    DataType<float> controlTimeConstant_; // tau_c [s]
    DataType<float> factorKi_;            // resonant gain factor
    DataType<float> factorKdc_;           // integrator gain [Ohm/s]
    DataType<float> harmonicOrders_[3];   // kept, not read
    DataType<unsigned short> rippleMode_; // non-zero: ripple-control compensation
    DataType<float> rippleFrequency_;     // f_rc [Hz]
    DataType<float> inductanceGrid_;      // L_g [H]
    DataType<float> chokeFit1_;           // L(i) at zero current [H]
    DataType<float> chokeFit2_;           // [H/A]
    DataType<float> chokeFit3_;           // [H/A^2]
    DataType<unsigned short> deadTimeCompensation_;
    DataType<bool> boosterless_;
    DataType<bool> singlePhase_;     // kept, not read
    DataType<float> linkPercentMin_; // filter-test mode only

    std::array<float, 3> capacity_{}; // C_a, C_b, C_c [F]
    std::int32_t sequenceCode_ = sequencePositive;
    float sequenceSign_ = 1.0f;
    float setpointPosD_ = 0.0f;            // [A]
    float setpointPosQ_ = 0.0f;            // [A]
    float setpointNegD_ = 0.0f;            // [A]
    float setpointNegQ_ = 0.0f;            // [A]
    std::array<float, 3> currentOffset_{}; // [A]
    std::array<float, 3> offsetRequest_{}; // [A]
    float angleOffset_ = 0.0f;             // [rad]
    float injectionFactor_ = 0.0f;
    std::array<float, peakHistoryLength> peakHistory_{initialPeak, initialPeak, initialPeak};
    std::size_t historyIndex_ = 1;    // 1..3, the entry written last
    float minimumPeak_ = initialPeak; // [V]
    std::int32_t retuneCounter_ = retuneStartCount;
    bool running_ = false;
    std::uint32_t offsetState_ = offsetsOff;

    // The filter-test mode (band-passes on the third voltage triple) has no entry point in this
    // firmware; its state exists so that a reset leaves it off.
    bool filterTestActive_ = false;
    std::int32_t filterTestCounter_ = 0;
    std::array<SogiFilter, 3> filterTestFilters_;

private:
    static constexpr std::uint32_t offsetsOff = 0;
    static constexpr std::uint32_t offsetsRequested = 1;
};
