#pragma once

#include "dcac/Ac3PCtrlModelClass.h"
#include "dcac/DcAcController.h"

#include <array>
#include <cstddef>
#include <cstdint>

class ConfigNominalPower;
class DcAcPwmLeg;

// The AC current controller of the three-phase bridge: positive- and negative-sequence current
// set-points in two synchronous frames (the grid angle and its mirror), combined and controlled
// in the stationary frame by the proportional-resonant current-control model, with the filter
// capacitors' current and a 7 Hz test injection added to the set-points every millisecond.
// Every 100 us it hands the three legs their duties.
//
// The model part is public: the device adjusts single entries of its parameter block after the
// registry sweeps and then calls resetState(), which keeps the block as it is; the output stage
// reads the phase current references from its signals.
class DcAcControllerDDSRF final : public DcAcController, public Ac3PCtrlModelClass {
public:
    DcAcControllerDDSRF(const Ac3PGridsyncModule& gridSync, const DcLinkMeasurement& dcLink,
                        device::periphery::Init& periphery, const std::int32_t* capacityWork,
                        const float* capacityOpenRelayWork, DcAcPwmLeg& legA, DcAcPwmLeg& legB,
                        DcAcPwmLeg& legC, const ConfigNominalPower& nominalPower,
                        std::int32_t identifier);

    // Writes the model's parameter block and designs every filter for the nominal grid
    // frequency. Returns 0.
    int applyParameters() override;
    // Clears the model's signals and states; the frequency-dependent filters stay silent until
    // the first retune of the 1 ms task, 20 ms later.
    void resetState() override;

    void step(float ia, float ib, float ic, float ua, float ub, float uc, float wa, float wb,
              float wc) override;
    void controllerHook12() override {}
    void evaluateModulator(float ua, float ub, float uc) override;
    // Twice the smallest modulation peak of the last 60 ms plus the link ripple amplitude; while
    // the bridge modulates, at most 20 V above the measured link voltage [V].
    float getRequiredLinkVoltage() const override;
    void controllerHook18() override {}
    void controllerHook19() override {}
    // Peak current limit of a grid-forming bridge [A]; taken into the model on apply.
    virtual void setPeakCurrentLimit(float limit);
    // The 1 ms task: offsets, headroom, set-points, balancing and the 20 ms retune.
    void tick() override;

    // I_a*, I_b*, I_c* of the last step [A]; 0 for a phase index beyond c.
    float phaseCurrentReference(std::size_t phase) const {
        return phase < 3 ? signals.currentRef[phase] : 0.0f;
    }
    // The last duties handed to the legs; 0 beyond phase c.
    float duty(std::size_t phase) const { return phase < 3 ? signals.duty[phase] : 0.0f; }
    float meanFilterCapacity() const { return meanCapacity_; }   // [F]
    float peakCurrentLimit() const { return peakCurrentLimit_; } // [A]

private:
    void writeModelParameters();
    float clampedOmega() const;
    void updateModelSetpoints(float omega);

    std::array<DcAcPwmLeg*, 3> legs_;
    const ConfigNominalPower& nominalPower_;

    DataType<float> thirdHarmonicScaling_; // k3, share of the nominal peak
    DataType<float> voltageLinkMin_;       // [V]
    DataType<float> capacityRelation_;     // share of C not seen by the choke resonance
    DataType<float> zeroSeqDamping_;       // R_d [Ohm]

    float meanCapacity_ = 0.0f;     // [F]
    float peakCurrentLimit_ = 0.0f; // [A]
};
