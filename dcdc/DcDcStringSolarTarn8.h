#pragma once

#include "config/DataType.h"
#include "dcdc/DcDcStringTarn8.h"
#include "dcdc/SolarParameterIds.h"
#include "framework/CascadedLowPass.h"
#include "framework/ObjectConfigurable.h"
#include "framework/SogiFilter.h"

class ConfigOperatingMode;

// The string controller of one photovoltaic input: the string model run unidirectionally with
// maximum power point tracking, its tracking mode, fixed voltage and dynamic-peak switch bound to
// the input's own parameters, and slow trends of the string voltage and current for the
// power-flow manager.
class DcDcStringSolarTarn8 : public ObjectConfigurable, public DcDcStringTarn8 {
public:
    // Tracking modes of the input; any value other than off and fixed voltage tracks.
    static constexpr int trackingOff = 0;
    static constexpr int trackingFixedVoltage = 2;

    DcDcStringSolarTarn8(const SolarParameterIds& ids, float sampleRate,
                         DcDcMeasurement& stringMeasurement, ConfigOperatingMode& mode);

    bool setVoltageLimit(float voltage) override;
    bool isEnabled() const override { return trackingMode.value != trackingOff; }
    float filteredVoltage() const override { return voltageTrend.output; }
    float filteredCurrent() const override { return currentTrend.output; }
    void configure() override;
    void initialize() override;
    void preStep() override;
    int mode() const override { return 0; }

    float initialReferenceFactor = 0.8f;   // start reference per measured string voltage
    DataType<float> boostTurnOffVoltage;   // [V]
    DataType<float> boostTurnOffOffset;    // [V]
    DataType<float> mppVoltageMax;         // [V]
    DataType<float> mppVoltageMin;         // [V]
    DataType<int> trackingMode;            // 0 off, 2 fixed voltage, otherwise tracking
    DataType<float> fixedVoltageSetting;   // [V]
    DataType<float> nominalCurrent;        // [A], kept, not read
    DataType<bool> dynamicPeak;            // periodic scan for the global maximum
    DataType<bool> irradiationRampUp;      // the grid code ramps the power up
    DataType<float> irradiationRampRateUp; // [% per s]
    // The trends leave out the swing of the tracking's own perturbations: 1.67 Hz while the
    // string is enabled (a step every 100 ms), 0.42 Hz otherwise (every 400 ms).
    SogiFilter voltageBandFast;
    SogiFilter voltageBandSlow;
    CascadedLowPass voltageTrend; // 0.5 Hz
    SogiFilter currentBandFast;
    SogiFilter currentBandSlow;
    CascadedLowPass currentTrend;
    ConfigOperatingMode& operatingMode;

private:
    void applyTrackingMode();
    static float trendInput(float x, SogiFilter& fast, SogiFilter& slow, bool enabled);
};
