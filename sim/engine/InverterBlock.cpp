#include "sim/engine/InverterBlock.h"

#include "agf/AgfHandle.h"
#include "config/ConfigNominalPower.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcControllerDDSRF.h"
#include "dcac/DcAcModule.h"
#include "dcac/DummyDcAcPwmLeg.h"
#include "dcdc/DcDcStringBatteryTarn8.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "host/BlockUserData.h"
#include "host/Device.h"
#include "host/DeviceState.h"
#include "host/UserSettings.h"
#include "powerflow/PowerFlowManagerWrapper.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace {

constexpr int busPort = 0;

const AgfActivePower& activePower(const Device& d) {
    return d.gridSupport().activePower;
}

bool runsAsNzs(const Device& d) {
    return activePower(d).gridCodeStandard.value == AgfActivePower::standardSelectAsNzs;
}

// The state of the P(f) and P(U) logic of the grid-code standard in force.
double frequencyResponseState(const Device& d) {
    const AgfActivePower& a = activePower(d);
    return runsAsNzs(d) ? a.standardAsNzs.frequencyLogic().state()
                        : a.standardDefault.frequencyLogic().state();
}

double voltageResponseState(const Device& d) {
    const AgfActivePower& a = activePower(d);
    return runsAsNzs(d) ? a.standardAsNzs.voltageLogic().state()
                        : a.standardDefault.voltageLogic().state();
}

double upperLimitPercent(const Device& d) {
    std::int32_t reason = 0;
    return double{activePower(d).upperLimitPercent(reason)};
}

double lowerLimitPercent(const Device& d) {
    std::int32_t reason = 0;
    return double{activePower(d).lowerLimitPercent(reason)};
}

double flag(bool value) {
    return value ? 1.0 : 0.0;
}

struct Probe {
    const char* name;
    const char* unit;
    double (*read)(const Device& device);
    // For what the block keeps beside the device (read instead of `read` where `read` is null).
    double (*readBlock)(const BlockUserData& block) = nullptr;
};

// The firmware state a run can trace; one line per probe.
constexpr Probe probeTable[] = {
    {"synchronised", "", [](const Device& d) { return d.gridSync().isSynchronised() ? 1.0 : 0.0; }},
    {"sync_state", "",
     [](const Device& d) { return static_cast<double>(d.gridSync().syncState()); }},
    {"phase_sequence", "",
     [](const Device& d) { return static_cast<double>(d.gridSync().getPhaseSequence()); }},
    {"f_grid", "Hz", [](const Device& d) { return double{d.gridSync().getFrequency()}; }},
    {"u_pos", "V",
     [](const Device& d) { return double{d.gridSync().positiveSequenceAmplitude()}; }},
    {"u_neg", "V",
     [](const Device& d) { return double{d.gridSync().negativeSequenceAmplitude()}; }},
    {"theta_pll", "rad", [](const Device& d) { return double{d.gridSync().pllAngle()}; }},
    {"i_d_pos_ref", "A",
     [](const Device& d) { return double{d.currentController().positiveSetpointD()}; }},
    {"i_q_pos_ref", "A",
     [](const Device& d) { return double{d.currentController().positiveSetpointQ()}; }},
    {"i_d_neg_ref", "A",
     [](const Device& d) { return double{d.currentController().negativeSetpointD()}; }},
    {"i_q_neg_ref", "A",
     [](const Device& d) { return double{d.currentController().negativeSetpointQ()}; }},
    {"duty_a", "", [](const Device& d) { return double{d.pwmLeg(0).duty()}; }},
    {"duty_b", "", [](const Device& d) { return double{d.pwmLeg(1).duty()}; }},
    {"duty_c", "", [](const Device& d) { return double{d.pwmLeg(2).duty()}; }},
    {"u_dc_measured", "V",
     [](const Device& d) { return double{d.dcLinkMeasurement().linkVoltage()}; }},
    {"u_dc_demand", "V",
     [](const Device& d) { return double{d.currentController().getRequiredLinkVoltage()}; }},
    {"u_dc_ref", "V",
     [](const Device& d) { return double{d.dcLinkMeasurement().requiredLinkVoltage}; }},
    {"u_dc_ref_held", "V",
     [](const Device& d) { return double{d.acBridge().linkVoltageReference}; }},
    {"device_state", "", [](const Device&) { return static_cast<double>(deviceState); }},
    // Grid support: active power limitation.
    {"p_limit_upper", "%", upperLimitPercent},
    {"p_limit_lower", "%", lowerLimitPercent},
    {"p_limit_upper_reason", "",
     [](const Device& d) { return static_cast<double>(d.gridSupport().upperReason); }},
    {"p_limit_lower_reason", "",
     [](const Device& d) { return static_cast<double>(d.gridSupport().lowerReason); }},
    {"startup_ramp", "%",
     [](const Device& d) { return double{activePower(d).startupRamp.output()}; }},
    {"p_reduction", "%", [](const Device& d) { return double{activePower(d).limits().reduction}; }},
    {"pf_state", "", frequencyResponseState},
    {"pu_state", "", voltageResponseState},
    {"p_demand", "W",
     [](const Device& d) { return double{d.powerFlowManager().activePowerDemand()}; }},
    // Grid support: set-points handed to the current controller.
    {"i_peak_limit", "A",
     [](const Device& d) { return double{d.currentController().peakCurrentLimit()}; }},
    {"p_set", "W",
     [](const Device& d) { return double{d.currentController().activePowerSetpoint}; }},
    {"q_set", "var",
     [](const Device& d) { return double{d.currentController().reactivePowerSetpoint}; }},
    {"q_mode", "",
     [](const Device& d) { return static_cast<double>(d.gridSupport().reactiveManager.mode); }},
    {"q_target", "var",
     [](const Device& d) { return double{d.gridSupport().reactiveManager.filterOutput()}; }},
    // Grid voltage disturbance handling.
    {"frt_level", "",
     [](const Device& d) {
         return static_cast<double>(d.gridSupport().disturbanceHandling.detectionLevel());
     }},
    {"frt_current_mode", "",
     [](const Device& d) {
         return static_cast<double>(d.gridSupport().disturbanceHandling.outputs.appliedMode);
     }},
    {"p_blocked", "",
     [](const Device& d) {
         return flag(d.gridSupport().disturbanceHandling.isActivePowerBlocked());
     }},
    {"q_blocked", "",
     [](const Device& d) {
         return flag(d.gridSupport().disturbanceHandling.isReactivePowerBlocked());
     }},
    // Battery and power flow.
    {"battery_mode", "",
     [](const Device& d) { return static_cast<double>(d.batteryString().mode()); }},
    {"battery_command_active", "",
     [](const Device& d) {
         return static_cast<double>(d.powerFlowManager().externalCommandActive);
     }},
    {"battery_command_1", "W",
     [](const Device& d) { return double{d.powerFlowManager().batteryCommandValue1}; }},
    {"battery_command_2", "W",
     [](const Device& d) { return double{d.powerFlowManager().batteryCommandValue2}; }},
    {"pfm_state", "",
     [](const Device& d) { return static_cast<double>(d.powerFlowManager().managerState); }},
    // The block's input boundary.
    {"input_faults", "", nullptr,
     [](const BlockUserData& b) { return static_cast<double>(b.inputs.inputFaults()); }},
};

} // namespace

namespace {

// Every slot of an assembled device holds its object but the auxiliary module's, which stays
// empty.
bool isDeviceRecord(std::span<void* const> work) {
    if (work.size() != Device::slotCount) {
        return false;
    }
    for (std::size_t slot = 0; slot < work.size(); ++slot) {
        if (slot != Device::slotAuxiliaryModule && work[slot] == nullptr) {
            return false;
        }
    }
    return true;
}

} // namespace

InverterBlock::InverterBlock(std::string libraryPath) : libraryPath_(std::move(libraryPath)) {
    for (const Probe& probe : probeTable) {
        probeInfo_.push_back({probe.name, probe.unit});
    }
}

std::string InverterBlock::defaultLibraryPath() {
    if (const char* configured = std::getenv("VELTRAX_BLOCK")) {
        return configured;
    }
    std::error_code error;
    const std::filesystem::path tool = std::filesystem::read_symlink("/proc/self/exe", error);
    return (tool.parent_path().parent_path() / "lib" / "VeltraxInverter.so").string();
}

bool InverterBlock::start(std::uint8_t variant, std::uint8_t gridSet, const std::string& config) {
    if (!engine_.loaded() && !engine_.load(libraryPath_)) {
        return false;
    }
    engine_.clearParameters();
    engine_.setUint8Parameter(0, {variant});
    engine_.setUint8Parameter(1, {gridSet});
    engine_.setStringParameter(2, config);
    ports_ = {};
    holdsDeviceRecord_ = false;
    if (!engine_.initialize() || !engine_.start()) {
        return false;
    }
    takePortStorage();
    holdsDeviceRecord_ = isDeviceRecord(engine_.pwork());
    return true;
}

void InverterBlock::takePortStorage() {
    const std::array<std::size_t, 6> inputWidths = {
        BlockInputs{}.stringVoltages.size(), BlockInputs{}.dcLinkHalfVoltages.size(),
        BlockInputs{}.phaseVoltages.size(),  BlockInputs{}.stringCurrents.size(),
        BlockInputs{}.phaseCurrents.size(),  BlockInputs{}.batteryInputs.size()};
    const std::array<std::size_t, 2> outputWidths = {BlockOutputs{}.stringCommands.size(),
                                                     BlockOutputs{}.phaseCurrentReferences.size()};
    ports_.complete = true;
    for (std::size_t i = 0; i < inputWidths.size(); ++i) {
        const std::span<double> storage = engine_.inputStorage(static_cast<int>(i) + 1);
        ports_.inputs[i] = storage.size() == inputWidths[i] ? storage.data() : nullptr;
        ports_.complete = ports_.complete && ports_.inputs[i] != nullptr;
    }
    for (std::size_t i = 0; i < outputWidths.size(); ++i) {
        const std::span<const double> storage = engine_.output(static_cast<int>(i));
        ports_.outputs[i] = storage.size() == outputWidths[i] ? storage.data() : nullptr;
        ports_.complete = ports_.complete && ports_.outputs[i] != nullptr;
    }
}

bool InverterBlock::setSetting(std::size_t element, double value) {
    if (element >= userSettingsElementCount) {
        return false;
    }
    const int index = static_cast<int>(element);
    if (userSettingsElements[element].type == SettingType::int32) {
        // An int32 element cannot hold NaN: it stands for "not given", as NaN does for a double
        // element. Other values saturate at the int32 range and truncate toward zero.
        if (std::isnan(value)) {
            return engine_.setBusElementAt(busPort, index, settingNotGivenInt32);
        }
        const double clamped = std::clamp(value, -2147483648.0, 2147483647.0);
        return engine_.setBusElementAt(busPort, index, static_cast<std::int32_t>(clamped));
    }
    return engine_.setBusElementAt(busPort, index, value);
}

namespace {

template <std::size_t N> void copyTo(double* to, const std::array<double, N>& from) {
    std::memcpy(to, from.data(), sizeof from);
}

template <std::size_t N> void copyFrom(std::array<double, N>& to, const double* from) {
    std::memcpy(to.data(), from, sizeof to);
}

// A port of another width than the inverter's fills what both have; the rest stays as it was.
template <std::size_t N> void copyPrefix(std::array<double, N>& to, std::span<const double> from) {
    std::copy_n(from.begin(), std::min(from.size(), N), to.begin());
}

} // namespace

void InverterBlock::setInputs(const BlockInputs& inputs) {
    if (!ports_.complete) {
        setInputsThroughEngine(inputs);
        return;
    }
    copyTo(ports_.inputs[0], inputs.stringVoltages);
    copyTo(ports_.inputs[1], inputs.dcLinkHalfVoltages);
    copyTo(ports_.inputs[2], inputs.phaseVoltages);
    copyTo(ports_.inputs[3], inputs.stringCurrents);
    copyTo(ports_.inputs[4], inputs.phaseCurrents);
    copyTo(ports_.inputs[5], inputs.batteryInputs);
}

bool InverterBlock::writeOutputs() {
    if (!engine_.stepOutputs()) {
        return false;
    }
    if (!ports_.complete) {
        copyOutputsThroughEngine();
        return true;
    }
    copyFrom(outputs_.stringCommands, ports_.outputs[0]);
    copyFrom(outputs_.phaseCurrentReferences, ports_.outputs[1]);
    return true;
}

// A block whose ports differ from the inverter's: every port through the engine's checks.
void InverterBlock::setInputsThroughEngine(const BlockInputs& inputs) {
    engine_.setInputs(1, inputs.stringVoltages);
    engine_.setInputs(2, inputs.dcLinkHalfVoltages);
    engine_.setInputs(3, inputs.phaseVoltages);
    engine_.setInputs(4, inputs.stringCurrents);
    engine_.setInputs(5, inputs.phaseCurrents);
    engine_.setInputs(6, inputs.batteryInputs);
}

void InverterBlock::copyOutputsThroughEngine() {
    copyPrefix(outputs_.stringCommands, engine_.output(0));
    copyPrefix(outputs_.phaseCurrentReferences, engine_.output(1));
}

double InverterBlock::probe(std::size_t index) const {
    void* const* slots = engine_.pwork().data();
    if (index >= std::size(probeTable) || !holdsDeviceRecord_ || slots == nullptr ||
        slots[0] == nullptr) {
        return 0.0;
    }
    const Probe& probe = probeTable[index];
    if (probe.read == nullptr) {
        const auto* block = static_cast<const BlockUserData*>(engine_.userData());
        return block != nullptr ? probe.readBlock(*block) : 0.0;
    }
    // The runner only reads through the view.
    return probe.read(Device(const_cast<void**>(slots)));
}

BlockHardware InverterBlock::hardware() const {
    BlockHardware hardware;
    // The filter capacitance the block compensates: its "capacity" work vector, in nanofarads.
    const int capacity = engine_.dworkIndex("capacity");
    if (capacity >= 0 && engine_.dwork(capacity) != nullptr && engine_.dworkWidth(capacity) >= 1 &&
        engine_.dworkDataType(capacity) == SS_INT32) {
        const auto* nanofarads = static_cast<const std::int32_t*>(engine_.dwork(capacity));
        hardware.filterCapacitance = nanofarads[0] * 1e-9;
    }
    // The link capacitance the power-flow manager balances its energy on, where the variant's
    // sets (or the configuration text) gave it.
    void* const* slots = engine_.pwork().data();
    if (holdsDeviceRecord_ && slots != nullptr && slots[0] != nullptr) {
        const DataType<float>& link =
            Device(const_cast<void**>(slots)).powerFlowManager().linkCapacity;
        if (link.loaded != 0) {
            hardware.linkCapacitance = double{link.value};
        }
        const Device device(const_cast<void**>(slots));
        hardware.boosterless = device.boosterless().value;
        const double apparent{device.nominalPower().apparentPowerNominalValue()};
        const double voltage{device.currentController().nominalVoltage()};
        if (apparent > 0.0 && voltage > 0.0) {
            hardware.ratedCurrent = apparent / (3.0 * voltage);
        }
    }
    return hardware;
}
