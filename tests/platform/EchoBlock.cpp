// A test block that uses the host interface the way the inverter block does: three parameters,
// a settings bus copied through the offsets the host reports, data, pointer and integer work,
// three rates in a fixed order, the environment query and error texts.
#define S_FUNCTION_NAME EchoBlock
// Both macros must be defined before simstruc.h is included, because the header reads them.
#define S_FUNCTION_LEVEL 2

#include "simstruc.h"

#include "EchoBlockState.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr int numParameters = 3;
constexpr int numSettings = EchoBlockState::numSettings;
// The block itself uses entry 0 only; the host must still provide all 39.
constexpr int numPointerWork = 39;
constexpr const char* busName = "UserSettingsBus";
constexpr int doubleInputWidths[] = {5, 2, 3, 5, 3, 5}; // input ports 2 to 7
// The wide variant has more string commands than the inverter, for the hosts that must not copy
// past what they hold.
#ifdef ECHO_BLOCK_WIDE_OUTPUTS
constexpr int stringCommandWidth = 7;
#else
constexpr int stringCommandWidth = 5;
#endif
constexpr int outputPortWidths[] = {stringCommandWidth, 3, 32, 32};

// The error status must outlive the callback.
char errorText[256];

// Other classes are refused because firstByte reads the data as single bytes.
bool isByteArray(const mxArray* parameter) {
    return mxIsUint8(parameter) || mxIsInt8(parameter);
}

// The parameter's first byte, read unsigned whatever its 8-bit class.
std::uint8_t firstByte(SimStruct* S, int index) {
    const mxArray* parameter = ssGetSFcnParam(S, index);
    // An empty array has no data to read and counts as 0, which for parameter 1 means never fail.
    if (mxIsEmpty(parameter)) {
        return 0;
    }
    return *static_cast<const std::uint8_t*>(mxGetData(parameter));
}

// Entry 0 is filled at the very end of mdlStart and cleared by mdlTerminate, so output and update
// code may use the result only in between.
EchoBlockState* blockState(SimStruct* S) {
    return static_cast<EchoBlockState*>(ssGetPWork(S)[0]);
}

void record(EchoBlockState* state, EchoBlockState::Event event) {
    // One update records the start check and at most three rates, which just fills the four
    // places; anything beyond would be dropped.
    if (state->eventCount < EchoBlockState::maxEvents) {
        state->events[state->eventCount++] = event;
    }
}

// Asks the host whether it builds a simulation target: 1 or 0, or -1 (error reported).
int environmentMode(SimStruct* S) {
    mxArray* rhs[1] = {mxCreateString(ssGetModelName(ssGetRootSS(S)))};
    // Starting from null lets a call that succeeds without a result be told from one that returns
    // a value.
    mxArray* lhs[1] = {nullptr};
    const int status = mexCallMATLAB(1, lhs, 1, rhs, "rtwenvironmentmode");
    mxDestroyArray(rhs[0]);
    if (status != 0) {
        mxDestroyArray(lhs[0]);
        ssSetErrorStatus(S, "Unknown error during call to 'rtwenvironmentmode'.");
        return -1;
    }
    // Stays -1 when the result is missing or empty, and that alone leads to the second error text;
    // a value of 0 is a proper answer.
    int mode = -1;
    if (lhs[0] != nullptr && !mxIsEmpty(lhs[0])) {
        mode = mxGetScalar(lhs[0]) != 0.0 ? 1 : 0;
    }
    mxDestroyArray(lhs[0]);
    if (mode < 0) {
        ssSetErrorStatus(S, " Unable to determine a valid code generation environment mode");
    }
    return mode;
}

// Uses the offsets stored at start, so the bus may have gaps between its elements. An int32 is
// stored in both arrays, since output port 2 shows settingsDouble for all elements: -4000 on the
// bus gives -4000 and -4000.0. For a double the integer entry is set to 0.
void copySettings(SimStruct* S, EchoBlockState* state) {
    const auto* table = static_cast<const EchoBusEntry*>(ssGetUserData(S));
    const auto* bus = static_cast<const unsigned char*>(ssGetInputPortSignal(S, 0));
    for (int e = 0; e < numSettings; ++e) {
        if (table[e].size == 8) {
            std::memcpy(&state->settingsDouble[e], bus + table[e].offset, sizeof(double));
            state->settingsInt[e] = 0;
        } else {
            std::memcpy(&state->settingsInt[e], bus + table[e].offset, sizeof(std::int32_t));
            state->settingsDouble[e] = state->settingsInt[e];
        }
    }
}

int_T integerPart(double value) {
    return std::isfinite(value) && std::fabs(value) < 2.0e9 ? static_cast<int_T>(value) : 0;
}

} // namespace

// Never leaves the library, although it asks for default visibility: only the MEX entry
// points are exported.
extern "C" __attribute__((visibility("default"))) int echoBlockInternalProbe() {
    return 42;
}

static void mdlInitializeSizes(SimStruct* S) {
    ssSetNumSFcnParams(S, numParameters);
    // Returns without a text of its own: the host compares the counts and words the error. It must
    // come first, as the checks below read parameters 0 to 2.
    if (ssGetNumSFcnParams(S) != ssGetSFcnParamsCount(S)) {
        return;
    }
    if (!isByteArray(ssGetSFcnParam(S, 0)) || !isByteArray(ssGetSFcnParam(S, 1)) ||
        !mxIsChar(ssGetSFcnParam(S, 2))) {
        ssSetErrorStatus(S, "EchoBlock: parameters 1 and 2 must be 8-bit integer arrays, "
                            "parameter 3 a text");
        return;
    }
    // The query runs only for code generation and has already set its error text when it returns a
    // negative value.
    if (ssRTWGenIsCodeGen(S) && environmentMode(S) < 0) {
        return;
    }
    ssSetNumContStates(S, 0);
    ssSetNumDiscStates(S, 0);

    if (!ssSetNumInputPorts(S, 7)) {
        return;
    }
    const DTypeId busId = ssGetDataTypeId(S, busName);
    // No error text is set here either; the report about the undefined data type comes from the
    // host.
    if (busId == INVALID_DTYPE_ID) {
        return;
    }
    ssSetInputPortDataType(S, 0, busId);
    ssSetInputPortWidth(S, 0, 1);
    // Contiguous storage is what allows the callbacks to read a port through one plain pointer.
    ssSetInputPortRequiredContiguous(S, 0, 1);
    ssSetInputPortDirectFeedThrough(S, 0, 1);
    ssSetBusInputAsStruct(S, 0, 1);
    ssSetInputPortBusMode(S, 0, SL_BUS_MODE);
    for (int p = 1; p < 7; ++p) {
        ssSetInputPortDataType(S, p, SS_DOUBLE);
        // Port 0 is the bus and has no entry in the table, so port p finds its width at p - 1.
        ssSetInputPortWidth(S, p, doubleInputWidths[p - 1]);
        ssSetInputPortComplexSignal(S, p, COMPLEX_NO);
        ssSetInputPortRequiredContiguous(S, p, 1);
        // mdlOutputs reads inputs of the current step, which requires direct feedthrough.
        ssSetInputPortDirectFeedThrough(S, p, 1);
    }
    if (!ssSetNumOutputPorts(S, 4)) {
        return;
    }
    for (int p = 0; p < 4; ++p) {
        ssSetOutputPortDataType(S, p, SS_DOUBLE);
        ssSetOutputPortWidth(S, p, outputPortWidths[p]);
        ssSetOutputPortComplexSignal(S, p, COMPLEX_NO);
    }

    if (!ssSetNumDWork(S, 3)) {
        return;
    }
    ssSetDWorkName(S, 0, busName);
    ssSetDWorkDataType(S, 0, busId);
    ssSetDWorkWidth(S, 0, 1);
    ssSetDWorkName(S, 1, "capacity");
    ssSetDWorkDataType(S, 1, SS_INT32);
    ssSetDWorkWidth(S, 1, 3);
    ssSetDWorkName(S, 2, "capacityOpenRelay");
    ssSetDWorkDataType(S, 2, SS_SINGLE);
    ssSetDWorkWidth(S, 2, 3);
    ssSetNumPWork(S, numPointerWork);
    // Holds the integer part of the last start command, against which mdlUpdate detects a rise.
    ssSetNumIWork(S, 1);
    ssSetNumRWork(S, 0);
    ssSetNumModes(S, 0);
    ssSetNumNonsampledZCs(S, 0);
    ssSetNumSampleTimes(S, 3);
    ssSetOptions(S, SS_OPTION_EXCEPTION_FREE_CODE);
}

static void mdlInitializeSampleTimes(SimStruct* S) {
    // The order matters: mdlUpdate uses the same indices to ask for sample hits and to count them.
    const time_T periods[] = {1e-4, 1e-3, 1.0};
    for (int i = 0; i < 3; ++i) {
        ssSetSampleTime(S, i, periods[i]);
        ssSetOffsetTime(S, i, 0.0);
    }
}

#define MDL_START
// The offset table and the state are attached to the block only at the end. Until then this
// function owns them, so each early return has to free what has been allocated so far.
static void mdlStart(SimStruct* S) {
    const DTypeId busId = ssGetInputPortDataType(S, 0);
    const int elements = ssGetNumBusElements(S, busId);
    // The table and the copy loop run over a fixed 32 elements, so another count must stop the
    // start here.
    if (elements != numSettings) {
        std::snprintf(errorText, sizeof errorText, "EchoBlock: %s has %d elements, expected %d",
                      busName, elements, numSettings);
        ssSetErrorStatus(S, errorText);
        return;
    }
    auto* table = static_cast<EchoBusEntry*>(std::malloc(sizeof(EchoBusEntry) * numSettings));
    if (table == nullptr) {
        ssSetErrorStatus(S, "Memory allocation failure");
        return;
    }
    for (int e = 0; e < numSettings; ++e) {
        table[e].offset = ssGetBusElementOffset(S, busId, e);
        table[e].size = ssGetDataTypeSize(S, ssGetBusElementDataType(S, busId, e));
    }

    auto* capacity = static_cast<std::int32_t*>(ssGetDWork(S, 1));
    auto* capacityOpenRelay = static_cast<float*>(ssGetDWork(S, 2));
    for (int i = 0; i < 3; ++i) {
        capacity[i] = 1;
        capacityOpenRelay[i] = 1e-9f;
    }
    // From 0, a nonzero command in the very first update already counts as a rise.
    ssGetIWork(S)[0] = 0;

    const mxArray* textParameter = ssGetSFcnParam(S, 2);
    // Two bytes per character plus the terminator; an empty text still gets one byte, so text[0]
    // can be read below.
    const std::size_t bufferLength = 2 * mxGetNumberOfElements(textParameter) + 1;
    char* text = static_cast<char*>(std::malloc(bufferLength));
    if (text == nullptr) {
        std::free(table);
        ssSetErrorStatus(S, "Memory allocation failure");
        return;
    }
    // A nonzero status is kept for the tests and does not stop the start; the shortened text is
    // used as it is.
    const int textStatus = mxGetString(textParameter, text, bufferLength);
    if (text[0] == '!') {
        // The message is formatted into the static buffer before the text is freed, because the
        // error status has to outlive both.
        std::snprintf(errorText, sizeof errorText, "Echo config error\n%s", text + 1);
        std::free(text);
        std::free(table);
        ssSetErrorStatus(S, errorText);
        return;
    }

    // The empty braces zero all counters, and nothrow turns a failed allocation into null instead
    // of an exception.
    auto* state = new (std::nothrow) EchoBlockState{};
    if (state == nullptr) {
        std::free(text);
        std::free(table);
        ssSetErrorStatus(S, "Memory allocation failure");
        return;
    }
    state->failAtUpdate = firstByte(S, 0);
    state->gain = firstByte(S, 1);
    state->textBytes = static_cast<int>(std::strlen(text));
    state->textStatus = textStatus;
    std::free(text);
    ssSetUserData(S, table);
    ssGetPWork(S)[0] = state;
}

// Shows the settings copied by the previous update, since the host runs outputs first; a new bus
// value reaches port 2 one step later.
static void mdlOutputs(SimStruct* S, int_T tid) {
    UNUSED_ARG(tid);
    const EchoBlockState* state = blockState(S);
    const real_T* stringVoltages = ssGetInputPortRealSignal(S, 1);
    const real_T* phaseVoltages = ssGetInputPortRealSignal(S, 3);
    real_T* y0 = ssGetOutputPortRealSignal(S, 0);
    real_T* y1 = ssGetOutputPortRealSignal(S, 1);
    real_T* y2 = ssGetOutputPortRealSignal(S, 2);
    real_T* y3 = ssGetOutputPortRealSignal(S, 3);
    for (int i = 0; i < stringCommandWidth; ++i) {
        // With seven commands the index wraps, so commands 5 and 6 repeat string voltages 0 and 1.
        y0[i] = stringVoltages[i % 5] * state->gain;
    }
    for (int i = 0; i < 3; ++i) {
        y1[i] = phaseVoltages[i];
    }
    for (int i = 0; i < numSettings; ++i) {
        y2[i] = state->settingsDouble[i];
        y3[i] = std::nan("");
    }
    // Must follow the loop, which fills the whole port with NaN; only these first five entries
    // carry values.
    y3[0] = state->failAtUpdate;
    y3[1] = state->gain;
    y3[2] = state->textBytes;
    y3[3] = state->textStatus;
    y3[4] = ssGetT(S);
}

#define MDL_UPDATE
// The copy comes before the start check, which reads the new command, and both come before the
// constant task returns. They therefore run in every task, while failure and rates belong to the
// base task.
static void mdlUpdate(SimStruct* S, int_T tid) {
    EchoBlockState* state = blockState(S);
    state->eventCount = 0;
    copySettings(S, state);
    int_T* startFlag = &ssGetIWork(S)[0];
    const int_T startCommand = integerPart(state->settingsDouble[0]);
    // Only a change from zero counts: 0 to 1 is a start, 1 to 2 is none.
    if (*startFlag == 0 && startCommand != 0) {
        ++state->starts;
    }
    *startFlag = startCommand;
    record(state, EchoBlockState::startCheck);
    state->updateTime = ssGetT(S);
    if (tid == CONSTANT_TID) {
        ++state->constantUpdates;
        return;
    }
    ++state->updates;
    // The counter is raised first, so a value of 3 fails in the third base update. The return
    // comes before the rates, which record nothing in that update.
    if (state->failAtUpdate != 0 && state->updates == state->failAtUpdate) {
        std::snprintf(errorText, sizeof errorText, "Echo failure at update %d",
                      static_cast<int>(state->updates));
        ssSetErrorStatus(S, errorText);
        return;
    }
    const EchoBlockState::Event rateEvents[] = {EchoBlockState::rate100us, EchoBlockState::rate1ms,
                                                EchoBlockState::rate1s};
    for (int rate = 0; rate < EchoBlockState::numRates; ++rate) {
        if (ssIsSampleHit(S, rate, tid)) {
            ++state->hits[rate];
            record(state, rateEvents[rate]);
        }
    }
}

// Both free and delete accept null, and clearing the pointers leaves a second call nothing to
// release. The pointer work is tested first because it may not have been allocated.
static void mdlTerminate(SimStruct* S) {
    std::free(ssGetUserData(S));
    ssSetUserData(S, nullptr);
    if (ssGetPWork(S) != nullptr) {
        delete blockState(S);
        ssGetPWork(S)[0] = nullptr;
    }
}

#ifdef MATLAB_MEX_FILE
#include "simulink.c"
#else
#include "cg_sfun.h"
#endif
