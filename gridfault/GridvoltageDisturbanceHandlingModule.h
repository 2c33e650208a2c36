#pragma once

#include "config/DataType.h"
#include "framework/Module.h"
#include "framework/ObjectConfigurable.h"
#include "gridfault/GridvoltageDisturbanceHandlingModelClass.h"

#include <cstdint>

class ConfigNominalPower;
class ConfigOperatingMode;

// Grid voltage disturbance handling (fault ride-through) of the grid-support block. Every
// millisecond the block is handed the phase voltage amplitudes, the sequence voltages and the
// current set-points, steps the disturbance model and hands back the set-points the current
// controller follows. Its block flags freeze the active and reactive power functions during a
// disturbance and its recovery time.
//
// The level settings come from the parameters when FRT_MODE_U16 is set, else from a built-in
// set. The current base follows the nominal apparent power, read when parameters are applied.
class GridvoltageDisturbanceHandlingModule : public ObjectConfigurable,
                                             public Module,
                                             public GridvoltageDisturbanceHandlingModelClass {
public:
    GridvoltageDisturbanceHandlingModule(Module* moduleOwner,
                                         const ConfigOperatingMode& operatingMode,
                                         const ConfigNominalPower& nominalPower);

    int applyParameters() override;
    void resetState() override;

    // Inputs [V peak]: the highest and lowest phase voltage amplitude, the sequence voltages
    // in their synchronous frames; [A peak per phase]: the set-points to be handled.
    void setVoltageAmplitudes(float highestAmplitude, float lowestAmplitude);
    void setSequenceVoltages(float positiveD, float positiveQ, float negativeD, float negativeQ);
    void setCurrentSetpoints(float active, float reactive, float negativeD, float negativeQ);
    // step() is the model's.
    void getCurrentSetpoints(float& active, float& reactive, float& negativeD,
                             float& negativeQ) const;

    bool isDisturbanceDetected() const { return outputs.disturbanceDetected != 0; }
    bool isActivePowerBlocked() const { return outputs.activePowerBlock != 0; }
    bool isReactivePowerBlocked() const { return outputs.reactivePowerBlock != 0; }
    std::int32_t detectionLevel() const { return outputs.detectionLevel; }

    int moduleHook1(int argument, int a, int b) override;
    int moduleHook2(int argument, int a, int b) override;
    void* moduleHook3() override { return nullptr; }

    // The current base of the last apply [A]; for diagnostics.
    float currentBaseCopy() const { return currentBaseCopy_; }

    DataType<float> voltageNominal;      // [V RMS] U_nom, phase to neutral
    DataType<float> frequencyNominal;    // [Hz] not read
    DataType<int> voltageMonitoringMode; // 2, 3: amplitudes are line-to-line values
    DataType<bool> singlePhase;
    DataType<bool> frtMode;                    // take the level settings below
    DataType<int> detectionMode;               // not read
    DataType<float> reactiveLimitOverexcited;  // [% of current base] dip levels
    DataType<float> reactiveLimitUnderexcited; // [% of current base] swell levels
    DataType<float> staticLimit[3];            // [% of voltage base]
    DataType<int> currentCalculationMode[3];   // 1 to 5, anything else passes through
    DataType<float> factorPositive[3];         // [p.u. current per p.u. voltage]
    DataType<float> factorNegative[3];         // [p.u. current per p.u. voltage]

private:
    void applyBases();
    void applyLevelParameters();
    void applyBuiltInLevels();

    std::int32_t unused_ = 0;
    float currentBaseCopy_ = 20.5f; // [A]
    const ConfigOperatingMode& operatingMode_;
    const ConfigNominalPower& nominalPower_;
};
