#pragma once

#include "powerflow/DcLinkManagerModelClass.h"

#include <algorithm>
#include <cmath>

namespace dclinktest {

// The model as the power flow manager runs it (from a fresh reset) with the built-in hardware set:
// its construction settings, the applied parameters (500 V hardware maximum and boost-off voltages,
// 15 V hysteresis, 20 mF link, ratios 1.15 and 1.05, 30 V offset) and its reset (signals and states
// cleared, coefficients designed, every string's available power unbounded).
inline void configureAsManager(DcLinkManagerModelClass& m) {
    m.reset();
    DcLinkManagerParameters& p = m.parameters;
    p.boostMargin = 10.0f;
    p.energyTimeConstant = 0.04f;
    p.channelMargin1 = 250.0f;
    p.channelMargin2 = 500.0f;
    p.channelMargin3 = 750.0f;
    p.reserved1 = 0.01f;
    p.derivativeFrequency = 50.0f;
    p.integratorTime = 0.05f;
    p.linkVoltageMax = 500.0f;
    p.pvBoostOffVoltage = 500.0f;
    p.batteryBoostOffVoltage = 500.0f;
    p.boostOffHysteresis = 15.0f;
    p.linkCapacitance = 0.02f;
    p.linkRatio1 = p.linkRatio2 = p.linkRatio3 = p.linkRatio4 = 1.15f;
    p.linkRatio5 = 1.05f;
    p.linkVoltageOffset = 30.0f;
    m.clearSignalsAndStates();
    m.setup();
    for (float& available : m.inputs.stringPowerAvailable) {
        available = 1e6f;
    }
}

// The manager's millisecond: the four steps in their order.
inline void runMillisecond(DcLinkManagerModelClass& m) {
    m.referenceStep();
    m.saturationStep();
    m.energyStep();
    m.distributionStep();
}

// The DC-link capacitor: C dV/dt = (P_in - P_out)/V, integrated on the stored energy so that a
// millisecond of net power moves it exactly. Double precision: this is the physics, not the
// firmware.
class LinkCapacitor {
public:
    LinkCapacitor(double capacitance, double voltage)
        : capacitance_(capacitance), energy_(0.5 * capacitance * voltage * voltage) {}

    void integrate(double netPowerIn, double dt) {
        energy_ = std::max(energy_ + netPowerIn * dt, 0.0);
    }
    double voltage() const { return std::sqrt(2.0 * energy_ / capacitance_); }
    double energy() const { return energy_; }
    double energyAt(double voltage) const { return 0.5 * capacitance_ * voltage * voltage; }

private:
    double capacitance_;
    double energy_;
};

// The model closing the loop over the link capacitor. Every millisecond the model sees the link
// voltage and the converters' powers; then the converters take its new references within the
// millisecond: each solar string delivers its reference up to what its panels give, the battery
// string its reference, the AC bridge its demand up to what the grid side lets it export.
struct LinkLoop {
    static constexpr double dt = 1e-3;              // [s]
    static constexpr float stringVoltage = 300.0f;  // MPP voltage of the strings [V]
    static constexpr float batteryVoltage = 200.0f; // [V]

    explicit LinkLoop(double startVoltage) : link(0.02, startVoltage) {
        configureAsManager(model);
        model.inputs.linkPowerLimit = -10000.0f;
        model.parameters.gridPowerTarget = -10000.0f;
    }

    void feedInputs() {
        DcLinkManagerInputs& in = model.inputs;
        in.linkVoltage = static_cast<float>(link.voltage());
        in.linkVoltageFloor = acSideFloor;
        for (int i = 0; i < dclink::solarStringCount; ++i) {
            in.stringVoltage[i] = stringVoltage;
            in.stringReference[i] = stringVoltage;
            in.stringPower[i] = pvPower[i];
            in.stringPowerAvailable[i] = pvAvailable[i];
        }
        in.stringVoltage[dclink::batteryString] = batteryVoltage;
        in.stringReference[dclink::batteryString] = batteryVoltage;
        in.stringPower[dclink::batteryString] = batteryPower;
        in.stringPowerAvailable[dclink::batteryString] = 5000.0f;
        in.acPower = acPower;
    }

    // Runs the model on a link held at its start voltage with every converter idle (the
    // precharged link before the bridge starts), so its filters start settled.
    void precharge(int milliseconds) {
        for (int n = 0; n < milliseconds; ++n) {
            feedInputs();
            runMillisecond(model);
        }
    }

    void step() {
        feedInputs();
        runMillisecond(model);
        double net = 0.0;
        for (int i = 0; i < dclink::solarStringCount; ++i) {
            pvPower[i] = std::min(pvAvailable[i], model.outputs.pvPowerReference[i]);
            net += static_cast<double>(pvPower[i]);
        }
        batteryPower = model.outputs.batteryPowerReference;
        acPower = std::max(model.outputs.acPowerDemand, -acExportCapacity);
        net += static_cast<double>(batteryPower) + static_cast<double>(acPower);
        link.integrate(net, dt);
    }

    double netPower() const {
        double net = static_cast<double>(batteryPower) + static_cast<double>(acPower);
        for (float p : pvPower) {
            net += static_cast<double>(p);
        }
        return net;
    }

    DcLinkManagerModelClass model;
    LinkCapacitor link;
    float pvAvailable[dclink::solarStringCount] = {};
    float pvPower[dclink::solarStringCount] = {};
    float batteryPower = 0.0f;
    float acPower = 0.0f;
    float acExportCapacity = 1e9f; // [W]
    float acSideFloor = 380.0f;    // link voltage the AC bridge needs [V]
};

} // namespace dclinktest
