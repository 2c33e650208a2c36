#include "host/MeasurementRanges.h"

#include "config/ParameterCatalogue.h"
#include "host/Device.h"
#include "host/PortSampleGuard.h"

#include <algorithm>
#include <cstddef>

namespace {

constexpr double sqrt2 = 1.4142135623730951;
constexpr double currentRangeOverLimit = 1.5;
constexpr std::size_t batteryInputChain = 2; // input 3

DataType<float> range(const char* name) {
    return DataType<float>(lookupParameterId(name), 0.0f);
}

} // namespace

MeasurementRanges::MeasurementRanges()
    : stringVoltageRange_{range("DCDC_VOLTAGE_MEASRANGE_01_F32"),
                          range("DCDC_VOLTAGE_MEASRANGE_02_F32"),
                          range("DCDC_VOLTAGE_MEASRANGE_03_F32"),
                          range("DCDC_VOLTAGE_MEASRANGE_04_F32")},
      stringCurrentRange_{
          range("DCDC_CURRENT_MEASRANGE_01_F32"), range("DCDC_CURRENT_MEASRANGE_02_F32"),
          range("DCDC_CURRENT_MEASRANGE_03_F32"), range("DCDC_CURRENT_MEASRANGE_04_F32")},
      dcLinkVoltageRange_(range("DCLINK_VOLTAGE_MEASRANGE_01_F32")),
      phaseVoltageRange_(range("ACBRIDGE_VOLTAGE_MEASRANGE_01_F32")),
      phaseCurrentRange_(range("ACBRIDGE_CURRENT_MEASRANGE_01_F32")) {}

void MeasurementRanges::applyTo(PortSampleGuard& guard, const Device& device) const {
    using G = PortSampleGuard;
    for (std::size_t string = 0; string < Device::stringCount; ++string) {
        const std::size_t chain = string < dcDcInputs ? string : batteryInputChain;
        const double currentLimit = double{device.stringCurrentMax(string).value};
        guard.setRange(G::stringVoltages, string, double{stringVoltageRange_[chain].value});
        guard.setRange(G::stringCurrents, string,
                       std::max(double{stringCurrentRange_[chain].value},
                                currentRangeOverLimit * currentLimit));
    }
    for (std::size_t half = 0; half < G::widths[G::dcLinkHalfVoltages]; ++half) {
        guard.setRange(G::dcLinkHalfVoltages, half, double{dcLinkVoltageRange_.value});
    }
    for (std::size_t phase = 0; phase < G::widths[G::phaseVoltages]; ++phase) {
        guard.setRange(G::phaseVoltages, phase, sqrt2 * double{phaseVoltageRange_.value});
        guard.setRange(G::phaseCurrents, phase, sqrt2 * double{phaseCurrentRange_.value});
    }
}
