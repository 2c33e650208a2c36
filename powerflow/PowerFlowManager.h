#pragma once

#include <cstdint>

// The power flow manager as the configuration groups and the grid support see it: set-points and
// limits going in, the DC side's active power demand and the link voltage reference coming out.
// Powers are positive into the grid unless said otherwise.
class PowerFlowManager {
public:
    virtual ~PowerFlowManager() = default;

    // Scheduled active power [W]; returns 1.
    virtual int setScheduledPower(float power) = 0;
    // Active power limits of the grid support [W]; `extra` is not used. Returns 1.
    virtual int setActivePowerLimits(float lower, float upper, float extra) = 0;
    // Lowest link voltage asked for [V]; 0 taken, 1 refused (at or above the hardware maximum).
    virtual int setMinLinkVoltage(float voltage) = 0;
    // Largest link power [W]; 0 taken, 1 refused (not above the configured maximum).
    virtual int setMaxLinkPower(float power) = 0;
    virtual bool auxiliaryAboveBatteryMin() const = 0;
    virtual float auxiliaryVoltage() const = 0; // [V]
    virtual bool isInState2() const = 0;
    virtual float holdLinkVoltage() const = 0; // [V]
    virtual void setManagerState(std::int32_t state) = 0;
    // Whether any solar string is scanning its characteristic for the maximum power point.
    virtual bool anyStringScanning() const = 0;
    // The host's battery command: whether it is active, the two command values [W] and whether
    // the scheduled power is the set-point.
    virtual void setExternalBatteryCommand(std::uint8_t active, float value1, float value2,
                                           std::int32_t external) = 0;
    virtual float linkVoltageReference() const = 0; // [V]
    // What the DC side offers the grid [W], positive: export.
    virtual float activePowerDemand() const = 0;
    // The active power the system aims at [W].
    virtual float scheduledActivePower() const = 0;
    virtual void setAuxiliaryFlags(std::uint8_t a, std::uint8_t b) = 0;

protected:
    PowerFlowManager() = default;
    PowerFlowManager(const PowerFlowManager&) = default;
    PowerFlowManager& operator=(const PowerFlowManager&) = default;
};
