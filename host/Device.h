#pragma once

#include "host/UserSettings.h"

#include <array>
#include <cstddef>
#include <cstdint>

class Ac3PGridsyncModule;
class AgfHandle;
class ConfigActivePower;
class ConfigNominalPower;
class ConfigOperatingMode;
class ConfigReactivePower;
class DcAcControllerDDSRF;
class DcAcModule;
class DcDcStringBatteryTarn8;
class DcDcStringSolarTarn8;
class DcDcStringTarn8;
class DummyDcDcMeasurement;
class DummyDcAcPwmLeg;
class DummyDcLinkMeasurement;
class FileBinaryParameter;
class PowerFlowManagerWrapper;
struct ReservedObject;
template <typename T> class DataType;

// The values the host copies to its first two output ports.
struct DeviceOutputs {
    std::array<double, 5> stringCurrentCommands{};  // solar 1..4, battery [A]
    std::array<double, 3> phaseCurrentReferences{}; // I_a*, I_b*, I_c* [A]
};

// Looks at the configured firmware at the end of the assembly, while the registry still holds
// every configurable object (for tools that list the loaded parameters).
class AssemblyObserver {
public:
    virtual ~AssemblyObserver() = default;
    virtual void beforeRegistryClear() = 0;
};

// Capacitances of the AC filter the device hands to the synchroniser and the controller.
struct FilterCapacitance {
    std::int32_t perPhase; // K [nF], compensated per phase
    float openRelay;       // k [F], what stays connected with the AC relay open
};

// The record of one inverter: 39 object references in a fixed order, kept by the host in the
// block's pointer work. A Device is a typed view onto that record; it owns nothing itself, the
// objects are created by assemble() and released by teardown().
class Device {
public:
    enum Slot : std::size_t {
        slotOperatingMode = 0,
        slotNominalPower = 1,
        slotActivePowerConfig = 2,
        slotReactivePowerConfig = 3,
        slotReservedObject = 4,
        slotAuxiliaryModule = 5,
        slotGridSupport = 6,
        slotPowerFlowManager = 7,
        slotAcBridge = 8,
        slotStringMeasurements = 9, // five: solar 1..4, battery
        slotSolarStrings = 14,      // four
        slotBatteryString = 18,
        slotDcLinkMeasurement = 19,
        slotGridSync = 20,
        slotCurrentController = 21,
        slotPwmLegs = 22, // three: phases a, b, c
        slotApparentCurrentMax = 25,
        slotStringPowerMax = 26,   // five
        slotStringCurrentMax = 31, // five
        slotAcFilterCapacity = 36,
        slotAcFilterCapacityRelayOpen = 37,
        slotBoosterless = 38,
    };
    static constexpr std::size_t slotCount = 39;
    static constexpr std::size_t stringCount = 5;
    static constexpr std::size_t solarStringCount = 4;
    static constexpr std::size_t batteryStringIndex = 4; // strings 0..3 are solar 1..4

    explicit Device(void** slots) : slots_(slots) {}

    // Builds and configures every object: construction in a fixed order, the built-in sets of
    // the variant and the grid set, the fixed set, the external entries, apply and reset sweeps.
    void assemble(std::int32_t* capacityWork, float* capacityOpenRelayWork,
                  std::uint8_t deviceVariant, std::uint8_t gridSetSelector,
                  const std::uint8_t* externalEntries, std::int32_t externalLength,
                  AssemblyObserver* observer = nullptr);
    void onStart(const UserSettings& settings);
    void step100us(const double* stringVoltages, const double* dcLinkHalfVoltages,
                   const double* phaseVoltages, const double* stringCurrents,
                   const double* phaseCurrents);
    void step1ms(const UserSettings& settings, const double* batteryInputs);
    // No phase voltage has been measured for a while, as on a lost grid: see Device.cpp.
    void onGridUnobserved();
    void step1s();
    void teardown();
    DeviceOutputs outputs() const;
    // The same, written straight into the host's first two output ports (5 and 3 elements).
    void writeOutputs(double* stringCurrentCommands, double* phaseCurrentReferences) const;

    // K and k of a variant from its loaded filter capacitance C and open-relay capacitance R.
    static FilterCapacitance filterCapacitance(std::uint8_t deviceVariant, float c, float r);

    bool assembled() const { return slots_[slotOperatingMode] != nullptr; }

    ConfigOperatingMode& operatingMode() const {
        return at<ConfigOperatingMode>(slotOperatingMode);
    }
    ConfigNominalPower& nominalPower() const { return at<ConfigNominalPower>(slotNominalPower); }
    ConfigActivePower& activePowerConfig() const {
        return at<ConfigActivePower>(slotActivePowerConfig);
    }
    ConfigReactivePower& reactivePowerConfig() const {
        return at<ConfigReactivePower>(slotReactivePowerConfig);
    }
    ReservedObject& reservedObject() const { return at<ReservedObject>(slotReservedObject); }
    // Stays empty; the power-flow manager looks at the slot itself.
    void* auxiliaryModule() const { return slots_[slotAuxiliaryModule]; }
    AgfHandle& gridSupport() const { return at<AgfHandle>(slotGridSupport); }
    PowerFlowManagerWrapper& powerFlowManager() const {
        return at<PowerFlowManagerWrapper>(slotPowerFlowManager);
    }
    DcAcModule& acBridge() const { return at<DcAcModule>(slotAcBridge); }
    DummyDcDcMeasurement& stringMeasurement(std::size_t string) const {
        return at<DummyDcDcMeasurement>(slotStringMeasurements + string);
    }
    DcDcStringSolarTarn8& solarString(std::size_t solar) const {
        return at<DcDcStringSolarTarn8>(slotSolarStrings + solar);
    }
    DcDcStringBatteryTarn8& batteryString() const {
        return at<DcDcStringBatteryTarn8>(slotBatteryString);
    }
    // String 0..3: solar 1..4, string 4: the battery.
    DcDcStringTarn8& dcString(std::size_t index) const;
    DummyDcLinkMeasurement& dcLinkMeasurement() const {
        return at<DummyDcLinkMeasurement>(slotDcLinkMeasurement);
    }
    Ac3PGridsyncModule& gridSync() const { return at<Ac3PGridsyncModule>(slotGridSync); }
    DcAcControllerDDSRF& currentController() const {
        return at<DcAcControllerDDSRF>(slotCurrentController);
    }
    DummyDcAcPwmLeg& pwmLeg(std::size_t phase) const {
        return at<DummyDcAcPwmLeg>(slotPwmLegs + phase);
    }
    DataType<float>& apparentCurrentMax() const {
        return at<DataType<float>>(slotApparentCurrentMax);
    }
    DataType<float>& stringPowerMax(std::size_t string) const {
        return at<DataType<float>>(slotStringPowerMax + string);
    }
    DataType<float>& stringCurrentMax(std::size_t string) const {
        return at<DataType<float>>(slotStringCurrentMax + string);
    }
    DataType<float>& acFilterCapacity() const { return at<DataType<float>>(slotAcFilterCapacity); }
    DataType<float>& acFilterCapacityRelayOpen() const {
        return at<DataType<float>>(slotAcFilterCapacityRelayOpen);
    }
    DataType<bool>& boosterless() const { return at<DataType<bool>>(slotBoosterless); }

private:
    template <typename T> T& at(std::size_t slot) const { return *static_cast<T*>(slots_[slot]); }
    template <typename T> void put(std::size_t slot, T* object) { slots_[slot] = object; }

    void createCoreObjects(std::int32_t* capacityWork, float* capacityOpenRelayWork);
    void createLimitParameters();
    FilterCapacitance loadVariantSets(std::uint8_t deviceVariant);
    // One pass over a built-in set: the registry sweep, then the configuration groups' items.
    void loadPass(const std::uint8_t* setImage);
    void prepareAcSideForFirstRun();

    // The DC side, the power flow and the grid support in the assembly and the rate paths.
    void createDcSideObjects();
    void createGridSupportObjects();
    void loadConfigurationGroupItems(FileBinaryParameter& file);
    void prepareStrings();
    void applyHostSettingsAtStart(const UserSettings& settings);
    void writeReactivePowerSettings(const UserSettings& settings);
    void writeDisturbanceSettings(const UserSettings& settings);
    void writeActivePowerSettings(const UserSettings& settings);
    void startStrings(const UserSettings& settings);
    void configureAndInitializeStrings();
    void stepBoosterlessLinkVoltage();
    void stepStrings100us(const double* stringVoltages, const double* dcLinkHalfVoltages,
                          const double* stringCurrents);
    void tickAcBridge();
    void tickDcSide();
    void tickGridSupport(const UserSettings& settings, const double* batteryInputs);
    void commandBattery(const UserSettings& settings, const double* batteryInputs,
                        bool batteryEnabled);
    void writeReactivePowerItems(const UserSettings& settings);
    void handSetpointsToController(const UserSettings& settings);
    void retuneStringNotches();
    void releaseDcSideAndGridSupport();

    void** slots_;
};
