#include "sim/plant/PhysicalDcSide.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr std::size_t batteryInput = 4;
constexpr double defaultLinkCapacitance = 1e-3; // [F] per half, where nothing says otherwise
} // namespace

PhysicalDcSide::PhysicalDcSide(const PhysicalDcConfig& config)
    : config_(config),
      converters_{DcDcConverter(config.converter, false), DcDcConverter(config.converter, false),
                  DcDcConverter(config.converter, false), DcDcConverter(config.converter, false),
                  DcDcConverter(config.converter, true)},
      link_({defaultLinkCapacitance, defaultLinkCapacitance}) {
    for (std::size_t n = 0; n < 4; ++n) {
        if (config.pv[n]) {
            arrays_[n].emplace(*config.pv[n]);
        }
    }
    if (config.storage) {
        battery_.emplace(*config.storage);
    }
}

void PhysicalDcSide::setParameters(const DcParameters& parameters) {
    for (std::size_t n = 0; n < 4; ++n) {
        if (!arrays_[n]) {
            continue;
        }
        const PvConditions& now = arrays_[n]->conditions();
        const PvConditions& wanted = parameters.pv[n];
        if (now.irradiance != wanted.irradiance || now.temperature != wanted.temperature ||
            now.shading != wanted.shading || now.shadedIrradiance != wanted.shadedIrradiance) {
            arrays_[n]->setConditions(wanted);
        }
    }
    measure();
}

void PhysicalDcSide::reset(const DcParameters& parameters) {
    setParameters(parameters);
    for (std::optional<PvArray>& array : arrays_) {
        if (array) {
            array->reset(array->voltageAt(0.0)); // at rest: the capacitor at open circuit
        }
    }
    if (battery_) {
        battery_->reset();
    }
    for (DcDcConverter& converter : converters_) {
        converter.reset();
    }
    std::array<double, 2> capacitance = parameters.capacitance;
    for (double& half : capacitance) {
        half = std::isfinite(half) && half > 0.0 ? half : defaultLinkCapacitance;
    }
    link_ = DcLink(capacitance);
    link_.reset(parameters.link);
    bridgeResistance_ = parameters.bridgeResistance;
    wired_ = parameters.wired;
    totals_ = {};
    measure();
}

void PhysicalDcSide::advance(double interval, const DcSideInputs& inputs) {
    double intoLink = 0.0;
    const double linkVoltage = link_.voltages()[0] + link_.voltages()[1];
    for (std::size_t n = 0; n < 4; ++n) {
        DcDcConverter& converter = converters_[n];
        if (!arrays_[n]) {
            converter.demand(inputs.stringCommands[n], interval);
            converter.finish(0.0, 0.0);
        } else if (wired_[n]) {
            PvArray& array = *arrays_[n];
            // Only the diode's conduction above the link draws from the array.
            const double drawn = array.advance(0.0, interval, linkVoltage);
            converter.bypass(drawn, array.deliveredEnergy());
            totals_.pvProduced[n] += array.producedEnergy();
            totals_.pvDelivered[n] += array.deliveredEnergy();
        } else {
            const double demand = converter.demand(inputs.stringCommands[n], interval);
            PvArray& array = *arrays_[n];
            const double drawn = array.advance(demand, interval, linkVoltage);
            converter.finish(drawn, array.deliveredEnergy());
            totals_.pvProduced[n] += array.producedEnergy();
            totals_.pvDelivered[n] += array.deliveredEnergy();
        }
        intoLink += converter.linkEnergy();
        totals_.converterToLink[n] += converter.linkEnergy();
        totals_.converterLoss[n] += converter.lossEnergy();
    }
    DcDcConverter& storageConverter = converters_[batteryInput];
    const double demand = storageConverter.demand(inputs.stringCommands[batteryInput], interval);
    if (!battery_) {
        storageConverter.finish(0.0, 0.0);
    } else {
        Battery& battery = *battery_;
        const double drawn = std::clamp(demand, -battery.chargeLimit(interval),
                                        battery.dischargeLimit(interval));
        battery.advance(drawn, interval);
        storageConverter.finish(drawn, battery.terminalEnergy());
        totals_.storageChemical += battery.chemicalEnergy();
        totals_.storageLoss += battery.lossEnergy();
        totals_.storageTerminal += battery.terminalEnergy();
    }
    intoLink += storageConverter.linkEnergy();
    totals_.converterToLink[batteryInput] += storageConverter.linkEnergy();
    totals_.converterLoss[batteryInput] += storageConverter.lossEnergy();

    const double loss = bridgeResistance_ * inputs.bridgeCurrentSquares * interval;
    const double out = inputs.acPower * interval + loss;
    link_.advance(intoLink, out, inputs.midpointCurrent, interval);
    totals_.bridge += out;
    totals_.bridgeLoss += loss;
    totals_.linkClipped += link_.clippedEnergy();
    measure();
}

double PhysicalDcSide::storedEnergy() const {
    double stored = link_.energy();
    for (const std::optional<PvArray>& array : arrays_) {
        stored += array ? array->capacitorEnergy() : 0.0;
    }
    return stored + (battery_ ? battery_->rcEnergy() : 0.0);
}

void PhysicalDcSide::measure() {
    for (std::size_t n = 0; n < 4; ++n) {
        const std::optional<PvArray>& array = arrays_[n];
        measurements_.stringVoltages[n] = array ? array->voltage() : 0.0;
        measurements_.stringCurrents[n] = converters_[n].current();
        state_.maximumPower[n] = array ? array->maximumPower() : 0.0;
        state_.irradiance[n] = array ? array->conditions().irradiance : 0.0;
    }
    measurements_.stringVoltages[batteryInput] = battery_ ? battery_->terminalVoltage() : 0.0;
    measurements_.stringCurrents[batteryInput] = converters_[batteryInput].current();
    measurements_.dcLinkHalfVoltages = link_.voltages();
    if (battery_) {
        state_.soc = battery_->soc();
        state_.openCircuitVoltage = battery_->openCircuitVoltage();
        state_.storageCurrent = battery_->current();
        state_.storagePower = battery_->terminalVoltage() * battery_->current();
    }
    state_.linkEnergy = link_.energy();
    state_.linkClipped = link_.clippedEnergy();
}
