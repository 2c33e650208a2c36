#pragma once

#include "config/ConfigOperatingMode.h"
#include "config/DataType.h"
#include "framework/CascadedLowPass.h"
#include "framework/Module.h"
#include "framework/ObjectConfigurable.h"
#include "framework/TimerMilliSecondTick.h"

#include <array>
#include <cstdint>

// Someone to tell when the synchronised grid angle passes zero upward: an object and a function
// that forwards to one of its members. The angle handed over is the first model-rate angle at or
// past zero [rad], so the receiver can place the crossing inside the model step.
struct ZeroCrossingSubscriber {
    void* object = nullptr;
    void (*callback)(void* object, float angle) = nullptr;

    template <typename T, void (T::*Member)(float)> static ZeroCrossingSubscriber of(T& receiver) {
        return {&receiver, [](void* o, float angle) { (static_cast<T*>(o)->*Member)(angle); }};
    }
};

// AC measurement: the read-out interface of the grid synchroniser, plus slow (0.5 Hz, 1 kHz)
// trends of the RMS values, powers and frequency and the rate bookkeeping of the decimated
// sampling. Read-outs with several results return them through the output references in phase
// order (a, b, c; ab, bc, ca; positive, negative; d, q).
class DcAcMeasurement : public ObjectConfigurable, public Module, public TimerMilliSecondTick {
public:
    DcAcMeasurement(Module* moduleOwner, const ConfigOperatingMode* operatingMode, float sampleRate,
                    std::int32_t decimationExponent);

    // Resets first, then starts the voltage trends at nominal and takes the grid frequency.
    int applyParameters() override;
    // Clears the current, power and frequency trends (the voltage trends keep their state).
    void resetState() override;

    // Synchronisation control.
    virtual int stopSync(int unused, int a, int b) = 0;
    virtual int startSync(int kind) = 0;
    virtual void resetSync() = 0;
    virtual bool isSynchronised() const = 0;

    // Sequence voltages [V peak] and their ratio.
    virtual float getVoltageSequenceSum() const = 0;
    virtual float getVoltageSequenceDifference() const = 0;
    virtual float getVoltageUnbalance() const = 0;

    // Frequencies, latched every millisecond: [rad/s], [rad/s], [Hz], [Hz].
    virtual float getOmega() const = 0;
    virtual float getOmegaPll() const = 0;
    virtual float getFrequency() const = 0;
    virtual float getFrequencySlow() const = 0;

    // Per-phase power [W], [var], [VA] and their slow trends.
    virtual void getActivePower(float& a, float& b, float& c) const = 0;
    virtual void getReactivePower(float& a, float& b, float& c) const = 0;
    virtual void getApparentPower(float& a, float& b, float& c) const = 0;
    virtual void getActivePowerFiltered(float& a, float& b, float& c) const;
    virtual void getReactivePowerFiltered(float& a, float& b, float& c) const;
    virtual void getApparentPowerFiltered(float& a, float& b, float& c) const;

    // Voltages: block averages [V], amplitudes [V peak], RMS [V], line-to-line RMS [V].
    virtual void getVoltageSamples(float& a, float& b, float& c) const = 0;
    virtual void getVoltageAmplitude(float& a, float& b, float& c) const = 0;
    virtual void getVoltageRms(float& a, float& b, float& c) const = 0;
    virtual void getVoltageRmsFiltered(float& a, float& b, float& c) const;
    virtual void getVoltagePeak(float& a, float& b, float& c) const = 0;
    virtual void getVoltageRmsLineToLine(float& ab, float& bc, float& ca) const = 0;
    virtual void getVoltageRmsLineToLineFiltered(float& ab, float& bc, float& ca) const;

    // Currents [A RMS], DC offsets [A].
    virtual void getCurrentRms(float& a, float& b, float& c) const = 0;
    virtual void getCurrentRmsFiltered(float& a, float& b, float& c) const;
    virtual void getCurrentTrueRms(float& a, float& b, float& c) const = 0;
    virtual void getCurrentDcOffset(float& a, float& b, float& c) const = 0;

    // 188: positive sequence a-b-c, 203: reverse.
    virtual std::int32_t getPhaseSequence() const = 0;
    virtual void getVoltageRmsSequence(float& positive, float& negative) const = 0;
    virtual void getVoltagePositiveDq(float& d, float& q) const = 0;
    virtual void getVoltageNegativeDq(float& d, float& q) const = 0;
    virtual void getCurrentRmsSequence(float& positive, float& negative) const = 0;

    // Raw phase voltages [V] and currents [A] at the sample rate.
    virtual void sample(float ua, float ub, float uc, float ia, float ib, float ic) = 0;

    // Figures of the filter design [s].
    virtual float getSogiTimeConstant() const = 0;
    virtual float getOffsetFilterRiseTime() const = 0;

    // Grid angle for the current controller, advanced every sample [rad].
    float thetaFast() const { return thetaFast_; }
    // Phase of the 7 Hz auxiliary oscillator, in [-pi, pi] [rad].
    float auxiliaryPhase() const { return auxiliaryPhase_; }
    // Grid frequency the synchroniser is set up for [Hz].
    float gridFrequency() const { return gridFrequency_; }

    void attachZeroCrossing(ZeroCrossingSubscriber subscriber) { zeroCrossing_ = subscriber; }

    static constexpr float auxiliaryFrequency = 7.0f; // [Hz]

protected:
    // Feeds the slow trends with this millisecond's read-outs, before the model's 1 ms step
    // replaces them.
    void updateSlowFilters();

    ZeroCrossingSubscriber zeroCrossing_;

    // Sampling and decimation.
    const float sampleRate_;           // [Hz]
    const std::int32_t exponent_;      // N = 2^exponent
    const std::int32_t decimation_;    // N
    const float inverseDecimation_;    // 1/N
    const std::int32_t subSampleMask_; // N - 1
    const float modelRate_;            // [Hz] sample rate / N

    float gridFrequency_ = 50.0f;      // [Hz] f_nom, plus the off-grid offset in backup mode
    DataType<float> voltageNominal_;   // [V RMS]
    DataType<float> frequencyNominal_; // [Hz]

    float thetaFast_ = 0.0f;          // [rad]
    float auxiliaryIncrement_ = 0.0f; // [rad] per sample
    float auxiliaryPhase_ = 0.0f;     // [rad]

    const ConfigOperatingMode* const operatingMode_;
    bool backup_ = false; // off-grid operation, taken when parameters are applied

private:
    using SlowTriple = std::array<CascadedLowPass, 3>;

    static constexpr CascadedLowPass slowFilter() {
        return CascadedLowPass(slowFilterRate, slowFilterCorner, halfHertzAtOneKilohertz);
    }
    static constexpr SlowTriple slowTriple() { return {slowFilter(), slowFilter(), slowFilter()}; }
    static void stepTriple(SlowTriple& filters, float a, float b, float c);
    static void readTriple(const SlowTriple& filters, float& a, float& b, float& c);
    static void startTriple(SlowTriple& filters, float value);
    static void clearTriple(SlowTriple& filters);
    static void clearFilter(CascadedLowPass& filter);

    static constexpr float slowFilterRate = 1000.0f; // [Hz]
    static constexpr float slowFilterCorner = 0.5f;  // [Hz]

    SlowTriple voltageRms_ = slowTriple();
    SlowTriple voltageRmsLineToLine_ = slowTriple();
    SlowTriple currentRms_ = slowTriple();
    SlowTriple activePower_ = slowTriple();
    SlowTriple reactivePower_ = slowTriple();
    SlowTriple apparentPower_ = slowTriple();
    CascadedLowPass frequencyTrend_ = slowFilter(); // its output is not read
};
