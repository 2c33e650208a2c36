#pragma once

#include "config/DataType.h"
#include "framework/FirstOrderLowPass.h"
#include "framework/Module.h"
#include "framework/ObjectConfigurable.h"
#include "framework/TimerMilliSecondTick.h"
#include "framework/TimerSecondTick.h"

#include <array>
#include <cstddef>
#include <cstdint>

class AgfHandle;
class Ac3PGridsyncModule;
class ConfigOperatingMode;
class DcAcController;
class DcLinkMeasurement;
namespace device::periphery {
class Init;
}

// The two periodic tasks of the bridge module under names of their own: both tick interfaces
// declare tick(), and a single override would serve both.
class DcAcModuleMilliSecondTask : public TimerMilliSecondTick {
public:
    void tick() final { millisecondTask(); }

protected:
    virtual void millisecondTask() = 0;
};

class DcAcModuleSecondTask : public TimerSecondTick {
public:
    void tick() final { secondTask(); }

protected:
    virtual void secondTask() = 0;
};

// Supervision of the AC bridge. It carries the bridge's configuration parameters and, every
// millisecond, asks the current controller how much DC-link voltage the bridge needs, hands the
// figure to the DC-link measurement and keeps a peak-held copy as the link voltage reference
// (which a boosterless unit gives its first solar string as the lowest string voltage). The
// peak hold lets a falling demand through only after 160 ms and then at 500 V/s, so the strings
// do not chase the demand's ripple. The operating sequence of a fuller bridge (handler table,
// 1 s task) is present as empty hooks.
class DcAcModule final : public ObjectConfigurable,
                         public Module,
                         public DcAcModuleMilliSecondTask,
                         public DcAcModuleSecondTask {
public:
    // What a boosterless unit adds to the demand: its first string feeds the link directly [V].
    static constexpr float boosterlessAdder = 20.0f;
    static constexpr std::size_t handlerCount = 7;

    // Only the controllers, the link measurement and the operating mode are used; the other
    // references are kept for a fuller bridge and may be null. The second controller serves
    // off-grid (backup) operation.
    DcAcModule(Module* moduleOwner, device::periphery::Init* periphery,
               const DcAcController& controller, const DcAcController& secondController,
               const Ac3PGridsyncModule* gridSync, DcLinkMeasurement& dcLink,
               const void* furtherReference1, const void* furtherReference2,
               const ConfigOperatingMode& operatingMode, const void* furtherReference3,
               const AgfHandle* gridSupport);

    // Neither changes anything, so a registry sweep restarts neither the start delay nor the
    // hold.
    int applyParameters() override { return 0; }
    void resetState() override {}

    virtual void bridgeOperation7() {}
    virtual void bridgeOperation8() {}

    // The 1 ms task; the 1 s task is reached through TimerSecondTick.
    using DcAcModuleMilliSecondTask::tick;

    int moduleHook1(int, int, int) override { return 0; }
    int moduleHook2(int, int, int) override { return 0; }
    void* moduleHook3() override { return nullptr; }

    // Runs entry `index` (0..6) of the handler table; nothing in this firmware does.
    void runHandler(std::size_t index);

    float linkVoltageReference = 0.0f; // peak-held DC-link voltage reference [V]
    float holdValue = 0.0f;            // held maximum of the demand [V]
    float holdTimer = 0.0f;            // 0.5 per millisecond below the held value
    float holdTime = 80.0f;            // holdTimer limit: 160 ms
    float decayStep = 0.5f;            // fall of the held value after the hold time [V/ms]
    float startDelay = 1.0f;           // [s] before the first update

protected:
    void millisecondTask() override;
    void secondTask() override {}

private:
    struct Handler {
        DcAcModule* object;
        void (DcAcModule::*function)();
    };

    void handlerIdle() {}
    void handlerClearWorkingValues();
    float demand() const;
    float peakHeld(float value);

    device::periphery::Init* const periphery_;
    const DcAcController& controller_;
    const DcAcController& secondController_;
    const Ac3PGridsyncModule* const gridSync_;
    DcLinkMeasurement& dcLink_;
    const void* const furtherReference1_;
    const void* const furtherReference2_;
    const ConfigOperatingMode& operatingMode_;
    const void* const furtherReference3_;
    const AgfHandle* const gridSupport_;

    std::array<Handler, handlerCount> handlers_;
    // Sequencing values of a fuller bridge; nothing in this firmware reads them.
    std::array<float, 13> workingValues_{};
    std::array<std::int32_t, 3> workingCounters_{};
    std::array<bool, 2> workingFlags_{};
    FirstOrderLowPass workingFilter_; // 2.5 Hz at 1 kHz
    std::array<std::int32_t, 4> timerRecord_{0, 1000, 0, 20000};
    bool boosterlessAdderBlocked_ = false;

    DataType<bool> boosterless_;
    DataType<int> acLegCount_;
    DataType<float> backupTimeConstant_;        // [s]
    DataType<float> backupApparentPowerLimit_;  // [VA]
    DataType<float> backupCurrentThermalMax_;   // [A]
    DataType<float> backupPvCurrentThermalMax_; // [A]
    DataType<float> backupAsymmetricPowerMax_;  // [W]
    DataType<int> currentMeasurementRange_;     // [mA]
    DataType<bool> unnamedSwitch_;
    DataType<bool> singlePhase_;
    DataType<int> overCurrentConcealment_;
    DataType<float> deraterTemperatureMin_; // [degC]
    DataType<float> deraterCurrentMin_;     // [A]
    DataType<float> deraterTemperatureMax_; // [degC]
    DataType<float> deraterCurrentMax_;     // [A]
    DataType<int> gridVoltageLimitMode_;
    DataType<int> peakDetectorTimeLimit_;   // [us]
    DataType<int> gridVoltageNominal_;      // [0.1 V]
    DataType<int> voltageMeasurementRange_; // [0.1 V]
};
