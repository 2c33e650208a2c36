#pragma once

#include "config/DataType.h"
#include "framework/FirstOrderLowPass.h"
#include "framework/Module.h"
#include "framework/ObjectConfigurable.h"
#include "framework/TimerMilliSecondTick.h"
#include "powerflow/DcLinkManagerModelClass.h"
#include "powerflow/PowerFlowManager.h"
#include "powerflow/StringList.h"

#include <cstdint>

class Ac3PGridsyncModule;
class ConfigNominalPower;
class ConfigOperatingMode;
class DcDcStringTarn8;
class DcLinkMeasurement;

// The DC-link power flow manager. Every millisecond it gathers the strings, the link measurement,
// the grid synchroniser and the AC bridge into the inputs of the DC-link law, runs the law and
// hands its results back: power reference, enable and group voltage reference to each string,
// and the active power demand to the grid support.
//
// The AC bridge and the auxiliary module are held through references to the device's record
// slots, because the bridge is created after the manager; an empty slot is allowed.
class PowerFlowManagerWrapper : public PowerFlowManager,
                                public DcLinkManagerModelClass,
                                public Module,
                                public ObjectConfigurable,
                                public TimerMilliSecondTick {
public:
    static constexpr std::int32_t eventIdle = 1175;
    static constexpr std::int32_t eventStateCleared = 1178;

    static constexpr std::size_t solarCapacity = 4;
    static constexpr std::size_t batteryCapacity = 1;

    // Seconds without any power flow before the idle event is raised.
    static constexpr float idleTime = 2.0f; // [s]
    // Filtered powers below this count as power flowing [W].
    static constexpr float idlePowerThreshold = -1.0f;
    // Below this operating state the idle timer only runs down.
    static constexpr std::int32_t idleDeviceState = 21;

    // `acBridgeSlot` and `auxiliarySlot` are the device's slots: the bridge slot holds a
    // DcAcModule once it exists, the auxiliary slot stays empty. `spareReference` is kept and not
    // used; it may be null.
    PowerFlowManagerWrapper(Module* moduleOwner, DcLinkMeasurement& dcLinkMeasurement,
                            void* const& acBridgeSlot, Ac3PGridsyncModule& gridSync,
                            const void* spareReference, const ConfigOperatingMode& operatingMode,
                            void* const& auxiliarySlot, const ConfigNominalPower& nominalPower);

    int setScheduledPower(float power) override;
    int setActivePowerLimits(float lower, float upper, float extra) override;
    int setMinLinkVoltage(float voltage) override;
    int setMaxLinkPower(float power) override;
    bool auxiliaryAboveBatteryMin() const override;
    float auxiliaryVoltage() const override { return 0.0f; }
    bool isInState2() const override { return managerState == 2; }
    float holdLinkVoltage() const override { return holdLinkVoltageValue; }
    void setManagerState(std::int32_t state) override { managerState = state; }
    bool anyStringScanning() const override;
    void setExternalBatteryCommand(std::uint8_t active, float value1, float value2,
                                   std::int32_t external) override;
    float linkVoltageReference() const override { return outputs.linkVoltageReference; }
    float activePowerDemand() const override { return -outputs.acPowerDemand; }
    float scheduledActivePower() const override { return activePowerSetpoint; }
    void setAuxiliaryFlags(std::uint8_t a, std::uint8_t b) override;

    // The 1 ms task, after the strings' 1 ms steps.
    void tick() override;

    int applyParameters() override;
    void resetState() override;

    int moduleHook1(int, int, int) override { return 0; }
    int moduleHook2(int, int, int) override { return 0; }
    void* moduleHook3() override { return nullptr; }

    DataType<float> acBridgeCurrentRange; // [A], kept for the bridge side
    DataType<float> pvVoltageHardwareMax; // [V]
    DataType<float> boostTurnOffVoltage;  // [V]
    DataType<float> boostTurnOffOffset;   // [V]
    DataType<float> linkCapacity;         // [F]
    DataType<float> linkPowerMaxShare;    // share of P_nom
    float linkPowerOverride = 0.0f;       // [W]
    std::int32_t managerState = 0;        // 1 hold, 2 settled, 3 and 4 report and fall to 2
    float idleTimer = 0.0f;               // [s]
    DataType<float> pvLinkRatio;          // link voltage per solar string voltage
    DataType<float> batteryLinkRatio;     // link voltage per battery voltage
    DataType<float> linkVoltageMin;       // [V]
    DataType<float> linkVoltageOffset;    // [V]
    float requestedLinkVoltageMin = 0.0f; // [V]
    float holdLinkVoltageValue = 0.0f;    // extra link voltage floor in state 1 [V]
    FirstOrderLowPass acDemandFilter1;    // 0.67 Hz, in series with the next
    FirstOrderLowPass acDemandFilter2;
    FirstOrderLowPass batteryFilter1; // 0.67 Hz, in series with the next
    FirstOrderLowPass batteryFilter2;
    float batteryCommandValue1 = 0.0f; // [W]
    float batteryCommandValue2 = 0.0f; // [W]
    float activePowerSetpoint = 0.0f;  // [W]
    float scheduledPower = 0.0f;       // [W]
    float upperPowerLimit = 0.0f;      // [W]
    float lowerPowerLimit = 0.0f;      // [W]
    std::uint8_t batteryPresent = 0;
    std::uint8_t externalCommandActive = 0;
    std::uint8_t auxiliaryFlag1 = 0;
    std::uint8_t auxiliaryFlag2 = 0;
    StringList<DcDcStringTarn8, solarCapacity> solarStringList;
    StringList<DcDcStringTarn8, batteryCapacity> batteryStringList;

private:
    float nominalActivePower() const; // P_nom [W]
    float gridPowerTargetFromLimits() const;
    float linkVoltageFloorBase() const;
    float gatherSolarStrings(float floor);
    void gatherBatteryString();
    float acPowerIntoLink() const;
    bool handOverSolarStrings();
    void handOverBatteryString();
    void runStateActions();
    void watchIdle(bool scanning);

    const void* const spareReference_;
    const ConfigNominalPower& nominalPower_;
    const ConfigOperatingMode& operatingMode_;
    void* const& auxiliarySlot_;
    Ac3PGridsyncModule& gridSync_;
    DcLinkMeasurement& dcLinkMeasurement_;
    void* const& acBridgeSlot_;

public:
    std::int32_t externalSetpoint = 0; // not 0: the scheduled power is the set-point
};
