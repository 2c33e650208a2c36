// The hybrid inverter firmware as a level-2 S-function: the host hands it the measured string,
// DC-link and grid quantities, the settings bus and the battery commands, and reads back the
// DC/DC current commands and the AC bridge's phase current references.
#define S_FUNCTION_NAME VeltraxInverter
#define S_FUNCTION_LEVEL 2

#include "simstruc.h"

#include "config/DataType.h"
#include "config/ExternalConfiguration.h"
#include "dcac/Ac3PGridsyncModule.h"
#include "dcac/DcAcModule.h"
#include "dcdc/DummyDcLinkMeasurement.h"
#include "host/BlockUserData.h"
#include "host/Device.h"
#include "host/UserSettings.h"
#include "powerflow/PowerFlowManagerWrapper.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <new>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr int_T parameterCount = 3;
constexpr int_T variantParameter = 0;
constexpr int_T gridSetParameter = 1;
constexpr int_T configurationParameter = 2;

constexpr const char* busTypeName = "UserSettingsBus";
constexpr int_T inputPortWidths[] = {1, 5, 2, 3, 5, 3, 5};
constexpr int_T outputPortWidths[] = {5, 3, 32, 32};
constexpr int_T capacityWork = 1;
constexpr int_T capacityOpenRelayWork = 2;

constexpr int_T rate100us = 0;
constexpr int_T rate1ms = 1;
constexpr int_T rate1s = 2;

// The quiet NaN with the sign bit set that ports 3 and 4 carry.
constexpr std::uint64_t negativeQuietNanBits = 0xFFF8000000000000ull;

// The host keeps the error text after the callback returns.
std::string errorText;

void reportError(SimStruct* S, std::string text) {
    errorText = std::move(text);
    ssSetErrorStatus(S, errorText.c_str());
}

// 1 when the host builds a simulation target, 0 when not, −1 after reporting an error.
int codeGenerationEnvironmentMode(SimStruct* S) {
    mxArray* model[1] = {mxCreateString(ssGetModelName(ssGetRootSS(S)))};
    mxArray* answer[1] = {nullptr};
    const int status = mexCallMATLAB(1, answer, 1, model, "rtwenvironmentmode");
    mxDestroyArray(model[0]);
    if (status != 0) {
        mxDestroyArray(answer[0]);
        reportError(S, "Unknown error during call to 'rtwenvironmentmode'.");
        return -1;
    }
    int mode = -1;
    if (answer[0] != nullptr && mxGetNumberOfElements(answer[0]) == 1 &&
        (mxIsLogical(answer[0]) || mxIsNumeric(answer[0]))) {
        mode = mxGetScalar(answer[0]) != 0.0 ? 1 : 0;
    }
    mxDestroyArray(answer[0]);
    if (mode < 0) {
        reportError(S, " Unable to determine a valid code generation environment mode");
    }
    return mode;
}

bool setUpInputPorts(SimStruct* S, bool simulationTarget) {
    if (!ssSetNumInputPorts(S, 7)) {
        return false;
    }
    const DTypeId busType = ssGetDataTypeId(S, busTypeName);
    if (busType == INVALID_DTYPE_ID) {
        return false;
    }
    ssSetInputPortDataType(S, 0, busType);
    ssSetInputPortWidth(S, 0, 1);
    ssSetInputPortRequiredContiguous(S, 0, 1);
    ssSetInputPortDirectFeedThrough(S, 0, 1);
    ssSetBusInputAsStruct(S, 0, 1);
    // A simulation target passes the bus on as the structure it is; elsewhere it is a plain
    // bus signal.
    ssSetInputPortBusMode(S, 0, simulationTarget ? SL_BUS_MODE : SL_BUS_MODE);
    for (int_T port = 1; port < 7; ++port) {
        ssSetInputPortDataType(S, port, SS_DOUBLE);
        ssSetInputPortWidth(S, port, inputPortWidths[port]);
        ssSetInputPortComplexSignal(S, port, COMPLEX_NO);
        ssSetInputPortRequiredContiguous(S, port, 1);
        ssSetInputPortDirectFeedThrough(S, port, 1);
    }
    return true;
}

bool setUpOutputPorts(SimStruct* S) {
    if (!ssSetNumOutputPorts(S, 4)) {
        return false;
    }
    for (int_T port = 0; port < 4; ++port) {
        ssSetOutputPortDataType(S, port, SS_DOUBLE);
        ssSetOutputPortWidth(S, port, outputPortWidths[port]);
        ssSetOutputPortComplexSignal(S, port, COMPLEX_NO);
    }
    return true;
}

bool setUpWork(SimStruct* S) {
    if (!ssSetNumDWork(S, 3)) {
        return false;
    }
    ssSetDWorkName(S, 0, busTypeName);
    ssSetDWorkDataType(S, 0, ssGetInputPortDataType(S, 0));
    ssSetDWorkWidth(S, 0, 1);
    ssSetDWorkName(S, capacityWork, "capacity");
    ssSetDWorkDataType(S, capacityWork, SS_INT32);
    ssSetDWorkWidth(S, capacityWork, 3);
    ssSetDWorkName(S, capacityOpenRelayWork, "capacityOpenRelay");
    ssSetDWorkDataType(S, capacityOpenRelayWork, SS_SINGLE);
    ssSetDWorkWidth(S, capacityOpenRelayWork, 3);
    ssSetNumPWork(S, static_cast<int_T>(Device::slotCount));
    ssSetNumIWork(S, 1);
    return true;
}

// Reads the host's layout of the bus and plans the copy along it.
void readBusLayout(SimStruct* S, SettingsBusCopy& copy) {
    const DTypeId busType = ssGetInputPortDataType(S, 0);
    for (std::size_t e = 0; e < userSettingsElementCount; ++e) {
        const int_T index = static_cast<int_T>(e);
        BusElementLayout& element = copy.layout[e];
        element.offset = ssGetBusElementOffset(S, busType, index);
        element.size = ssGetDataTypeSize(S, ssGetBusElementDataType(S, busType, index));
        element.count = 1;
    }
    copy.plan(ssGetDataTypeSize(S, busType), ssGetNumBusElements(S, busType));
}

// The integer part of the start command, truncated toward zero; NaN (not given) counts as 0.
int_T startCommandLevel(double startCommand) {
    if (!(std::fabs(startCommand) < 2147483647.0)) {
        return std::isnan(startCommand) ? 0 : (startCommand > 0.0 ? 2147483647 : -2147483647);
    }
    return static_cast<int_T>(startCommand);
}

std::uint8_t firstByte(const mxArray* parameter) {
    if (parameter == nullptr || mxGetNumberOfElements(parameter) == 0 ||
        mxGetData(parameter) == nullptr) {
        return 0;
    }
    return *static_cast<const std::uint8_t*>(mxGetData(parameter));
}

// Parameter 3 as an 8-bit string, with its full length: a NUL character reaches the parser like
// any other byte, so it reports the entry it spoils instead of the rest of the text vanishing.
// Every UTF-16 character takes at most three bytes in UTF-8, so the buffer always holds the whole
// text.
std::string configurationText(const mxArray* parameter) {
    const std::size_t characters = mxGetNumberOfElements(parameter);
    std::vector<char> buffer(3 * characters + 1, '\0');
    mwSize length = 0;
    mxGetStringWithLength(parameter, buffer.data(), static_cast<mwSize>(buffer.size()), &length);
    return std::string(buffer.data(), length);
}

// The host shows the error text as a C string: a NUL the parser quotes from the text is spelt
// "\0" so that the message does not end there.
std::string withVisibleNul(std::string_view text) {
    std::string visible;
    for (const char c : text) {
        if (c == '\0') {
            visible += "\\0";
        } else {
            visible += c;
        }
    }
    return visible;
}

// A held measurement is reported by the block that consumes it: the grid synchroniser's AC
// measurement, the DC-link measurement, and for the strings the power-flow manager, the DC side's
// module.
void reportHeldInputsToTheirConsumers(PortSampleGuard& inputs, const Device& device) {
    using G = PortSampleGuard;
    inputs.reportTo(G::stringVoltages, &device.powerFlowManager());
    inputs.reportTo(G::dcLinkHalfVoltages, &device.dcLinkMeasurement());
    inputs.reportTo(G::phaseVoltages, &device.gridSync());
    inputs.reportTo(G::stringCurrents, &device.powerFlowManager());
    inputs.reportTo(G::phaseCurrents, &device.gridSync());
}

// The device's current limit, ISTEMPDERATER_CURRENT_APPARENT_YMAX_F32, the top of its current
// derating, bounds every instantaneous phase current reference: in each variant it lies 6 to 18 %
// above the peak current of the hardware's apparent power at nominal voltage (109 A against
// 102.5 A in variant 1). A device without one (no parameter sets) has no bound.
double phaseCurrentLimit(const Device& device) {
    return double{device.apparentCurrentMax().value};
}

// Ports 3 and 4 carry the same NaN in every step. The host allocates an output port's storage
// before start and keeps it, at the same address and untouched, until terminate: it only reads
// what the block wrote (the platform's contract, simstruc.h). So NaN written once stays, and the
// block writes the ports again only when the host hands it other storage, and after every start,
// which begins with new user data.
void writeConstantPorts(SimStruct* S, BlockUserData* data) {
    real_T* const ports[2] = {ssGetOutputPortRealSignal(S, 2), ssGetOutputPortRealSignal(S, 3)};
    if (data != nullptr && data->constantPortsWrittenTo[0] == ports[0] &&
        data->constantPortsWrittenTo[1] == ports[1]) {
        return;
    }
    double nan = 0.0;
    std::memcpy(&nan, &negativeQuietNanBits, sizeof nan);
    for (int_T port = 2; port < 4; ++port) {
        std::fill_n(ports[port - 2], outputPortWidths[port], nan);
    }
    if (data != nullptr) {
        data->constantPortsWrittenTo[0] = ports[0];
        data->constantPortsWrittenTo[1] = ports[1];
    }
}

Device deviceOf(SimStruct* S) {
    return Device(ssGetPWork(S));
}

bool assembled(SimStruct* S) {
    return ssGetPWork(S)[0] != nullptr;
}

} // namespace

static void mdlInitializeSizes(SimStruct* S) {
    ssSetNumSFcnParams(S, parameterCount);
    if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) {
        return;
    }
    ssSetNumContStates(S, 0);
    ssSetNumDiscStates(S, 0);
    bool simulationTarget = false;
    if (ssRTWGenIsCodeGen(S) || ssGetSimMode(S) == SS_SIMMODE_EXTERNAL) {
        const int mode = codeGenerationEnvironmentMode(S);
        if (mode < 0) {
            return;
        }
        simulationTarget = mode == 1 || ssRTWGenIsModelReferenceSimTarget(S);
    }
    if (!setUpInputPorts(S, simulationTarget) || !setUpOutputPorts(S) || !setUpWork(S)) {
        return;
    }
    ssSetNumSampleTimes(S, 3);
    ssSetOptions(S, SS_OPTION_EXCEPTION_FREE_CODE);
}

static void mdlInitializeSampleTimes(SimStruct* S) {
    ssSetSampleTime(S, rate100us, 1e-4);
    ssSetSampleTime(S, rate1ms, 1e-3);
    ssSetSampleTime(S, rate1s, 1.0);
    for (int_T rate = 0; rate < 3; ++rate) {
        ssSetOffsetTime(S, rate, 0.0);
    }
}

#define MDL_START
static void mdlStart(SimStruct* S) {
    auto* capacity = static_cast<std::int32_t*>(ssGetDWork(S, capacityWork));
    auto* capacityOpenRelay = static_cast<float*>(ssGetDWork(S, capacityOpenRelayWork));
    for (int phase = 0; phase < 3; ++phase) {
        capacity[phase] = 1;
        capacityOpenRelay[phase] = 1e-9f;
    }
    ssGetIWork(S)[0] = 0;

    std::vector<ExternalConfigurationEntry> entries;
    std::string message;
    const std::string text = configurationText(ssGetSFcnParam(S, configurationParameter));
    if (parseExternalConfiguration(text, entries, message) < 0) {
        // The host does not terminate a block whose start failed, so the start creates nothing
        // before it knows the text is good: the user data's measurement ranges enter the
        // registry when they are built, and only the assembly clears it again.
        ssSetUserData(S, nullptr);
        reportError(S, "External config error\n" + withVisibleNul(message));
        return;
    }
    auto* data = new (std::nothrow) BlockUserData{};
    if (data == nullptr) {
        reportError(S, "Memory allocation failure");
        return;
    }
    readBusLayout(S, data->bus);
    data->settings = UserSettings::notGiven();
    ssSetUserData(S, data);

    Device device = deviceOf(S);
    device.assemble(capacity, capacityOpenRelay, firstByte(ssGetSFcnParam(S, variantParameter)),
                    firstByte(ssGetSFcnParam(S, gridSetParameter)),
                    externalConfigurationData(entries), externalConfigurationLength(entries));
    reportHeldInputsToTheirConsumers(data->inputs, device);
    data->ranges.applyTo(data->inputs, device);
    data->references.setLimit(phaseCurrentLimit(device));
}

static void mdlOutputs(SimStruct* S, int_T /*tid*/) {
    real_T* strings = ssGetOutputPortRealSignal(S, 0);
    real_T* phaseCurrents = ssGetOutputPortRealSignal(S, 1);
    auto* data = static_cast<BlockUserData*>(ssGetUserData(S));
    if (assembled(S)) {
        const Device device = deviceOf(S);
        // The references pass their bound on the way to the port.
        std::array<double, 3> references{};
        device.writeOutputs(strings, references.data());
        if (data != nullptr) {
            data->references.apply(references, &device.acBridge());
        }
        std::copy(references.begin(), references.end(), phaseCurrents);
    }
    writeConstantPorts(S, data);
}

#define MDL_UPDATE
static void mdlUpdate(SimStruct* S, int_T tid) {
    auto* data = static_cast<BlockUserData*>(ssGetUserData(S));
    if (data == nullptr || !assembled(S)) {
        return;
    }
    Device device = deviceOf(S);
    // Only the start path and the 1 ms path read the settings record, and the start check reads
    // the start command in every step: each update copies the start command, and the whole bus
    // just before a reader of the record runs. The readers see what a whole copy at every update
    // would show them.
    const auto* bus = static_cast<const unsigned char*>(ssGetInputPortSignal(S, 0));
    data->bus.copyStartCommand(bus, data->settings);
    bool recordCopied = false;
    auto settings = [&]() -> const UserSettings& {
        if (!recordCopied) {
            data->bus.copyAll(bus, data->settings);
            recordCopied = true;
        }
        return data->settings;
    };
    int_T& startFlag = ssGetIWork(S)[0];
    const int_T level = startCommandLevel(data->settings.startCommand);
    if (startFlag == 0 && level != 0) {
        device.onStart(settings());
    }
    startFlag = level;
    if (tid == CONSTANT_TID) {
        return;
    }
    if (ssIsSampleHit(S, rate100us, tid)) {
        using G = PortSampleGuard;
        const double* usable =
            data->inputs.take({ssGetInputPortRealSignal(S, 1), ssGetInputPortRealSignal(S, 2),
                               ssGetInputPortRealSignal(S, 3), ssGetInputPortRealSignal(S, 4),
                               ssGetInputPortRealSignal(S, 5)});
        if (data->inputs.gridVoltagesUnobserved()) {
            device.onGridUnobserved();
        }
        device.step100us(
            usable + G::offset(G::stringVoltages), usable + G::offset(G::dcLinkHalfVoltages),
            usable + G::offset(G::phaseVoltages), usable + G::offset(G::stringCurrents),
            usable + G::offset(G::phaseCurrents));
    }
    if (ssIsSampleHit(S, rate1ms, tid)) {
        device.step1ms(settings(), ssGetInputPortRealSignal(S, 6));
    }
    if (ssIsSampleHit(S, rate1s, tid)) {
        device.step1s();
    }
}

static void mdlTerminate(SimStruct* S) {
    delete static_cast<BlockUserData*>(ssGetUserData(S));
    ssSetUserData(S, nullptr);
    if (assembled(S)) {
        deviceOf(S).teardown();
    }
}

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
