#pragma once

#include "config/DataType.h"

#include <array>

class Device;
class PortSampleGuard;

// The ranges of the block's measurement chains, as the variant's parameter sets (and the external
// configuration) give them. The parameters enter the registry when the object is built, so that
// built before the device's assembly they take their values in the same sweeps as the device.
//
// Where each element's range comes from:
// - solar string voltages and currents: the DC/DC input's DCDC_VOLTAGE_MEASRANGE_0n_F32 and
//   DCDC_CURRENT_MEASRANGE_0n_F32; the battery's chain is input 3's, as its current limit is;
// - a current range below what the input may draw would clip normal operation (the base set's
//   15 A against 26 A to 50 A in variants 10 to 16): a current range is at least 1.5 times the
//   input's current limit, the ratio the sets that give their own DC/DC ranges keep;
// - each DC-link half: DCLINK_VOLTAGE_MEASRANGE_01_F32, the range of the whole link;
// - phase voltages and currents: ACBRIDGE_VOLTAGE_MEASRANGE_01_F32 and
//   ACBRIDGE_CURRENT_MEASRANGE_01_F32 are RMS figures (the voltage range's default is the nominal
//   230 V); a sample is instantaneous, so its range is √2 times that.
// A range the parameters leave at 0 (a variant without parameter sets) leaves the element at the
// float range.
class MeasurementRanges {
public:
    MeasurementRanges();

    // Hands every element's range to the guard; `device` is assembled (for the current limits).
    void applyTo(PortSampleGuard& guard, const Device& device) const;

private:
    static constexpr std::size_t dcDcInputs = 4;

    std::array<DataType<float>, dcDcInputs> stringVoltageRange_; // [V]
    std::array<DataType<float>, dcDcInputs> stringCurrentRange_; // [A]
    DataType<float> dcLinkVoltageRange_;                         // [V]
    DataType<float> phaseVoltageRange_;                          // [V RMS]
    DataType<float> phaseCurrentRange_;                          // [A RMS]
};
