/* The MEX gateway of an S-function: included at the end of the block's source (the standard
 * trailer), it defines mexFunction, which runs the block callback the host asks for (see
 * sfcn_gateway.h for the argument convention), and mexCallMATLAB, which reaches the host's
 * function interpreter through the SimStruct of the callback that is running. */
#ifndef VELTRAX_PLATFORM_SIMULINK_C
#define VELTRAX_PLATFORM_SIMULINK_C

#if !defined(S_FUNCTION_NAME)
#error "Define S_FUNCTION_NAME before including simulink.c"
#endif
#if !defined(S_FUNCTION_LEVEL) || S_FUNCTION_LEVEL != 2
#error "This host runs level-2 S-functions only: define S_FUNCTION_LEVEL 2"
#endif
#if defined(MDL_INITIALIZE_CONDITIONS) || defined(MDL_SET_WORK_WIDTHS) ||                          \
    defined(MDL_CHECK_PARAMETERS) || defined(MDL_DERIVATIVES) || defined(MDL_ZERO_CROSSINGS)
#error "This host calls no optional callback but mdlStart and mdlUpdate"
#endif

#include "sfcn_gateway.h"
#include "simstruc.h"

#define SFCN_STRINGIFY_(name) #name
#define SFCN_STRINGIFY(name) SFCN_STRINGIFY_(name)

#ifdef __cplusplus
extern "C" {
#endif

/* The SimStruct of the callback under way; callbacks never nest across blocks of one library
 * because the host calls them one at a time. */
static SimStruct* sfcnActiveSimStruct = NULL;

int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* functionName) {
    SimStruct* S = sfcnActiveSimStruct;
    if (S == NULL || S->host == NULL || S->host->callFunction == NULL) {
        return 1;
    }
    return S->host->callFunction(S->host->context, nlhs, plhs, nrhs, prhs, functionName);
}

/* The run callbacks as the host calls them directly (SimStruct outputsMethod, updateMethod):
 * like a call through the gateway, the callback runs with its SimStruct as the active one. */
static void sfcnRunOutputs(SimStruct* S, int_T tid) {
    SimStruct* previous = sfcnActiveSimStruct;
    sfcnActiveSimStruct = S;
    mdlOutputs(S, tid);
    sfcnActiveSimStruct = previous;
}

#if defined(MDL_UPDATE)
static void sfcnRunUpdate(SimStruct* S, int_T tid) {
    SimStruct* previous = sfcnActiveSimStruct;
    sfcnActiveSimStruct = S;
    mdlUpdate(S, tid);
    sfcnActiveSimStruct = previous;
}
#endif

static int sfcnScalarArgument(const mxArray* argument, mxClassID classID, void* value,
                              size_t size) {
    if (mxGetClassID(argument) != classID || mxGetNumberOfElements(argument) != 1) {
        return 0;
    }
    memcpy(value, mxGetData(argument), size);
    return 1;
}

void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]) {
    uint64_T address = 0;
    int32_T method = 0;
    int32_T tid = 0;
    SimStruct* S;
    SimStruct* previous = sfcnActiveSimStruct;
    UNUSED_ARG(nlhs);
    UNUSED_ARG(plhs);
    if (nrhs != SFCN_GATEWAY_NUM_ARGUMENTS ||
        !sfcnScalarArgument(prhs[0], mxUINT64_CLASS, &address, sizeof address) ||
        !sfcnScalarArgument(prhs[1], mxINT32_CLASS, &method, sizeof method) ||
        !sfcnScalarArgument(prhs[2], mxINT32_CLASS, &tid, sizeof tid) || address == 0) {
        return;
    }
    S = (SimStruct*)(uintptr_t)address;
    S->sfcnName = SFCN_STRINGIFY(S_FUNCTION_NAME);
    sfcnActiveSimStruct = S;
    switch (method) {
    case SFCN_METHOD_INITIALIZE_SIZES:
        S->definedMethods = 0;
#if defined(MDL_START)
        S->definedMethods |= SFCN_DEFINES_START;
#endif
#if defined(MDL_UPDATE)
        S->definedMethods |= SFCN_DEFINES_UPDATE;
        S->updateMethod = sfcnRunUpdate;
#else
        S->updateMethod = NULL;
#endif
        S->outputsMethod = sfcnRunOutputs;
        mdlInitializeSizes(S);
        break;
    case SFCN_METHOD_INITIALIZE_SAMPLE_TIMES:
        mdlInitializeSampleTimes(S);
        break;
    case SFCN_METHOD_START:
#if defined(MDL_START)
        mdlStart(S);
#endif
        break;
    case SFCN_METHOD_OUTPUTS:
        sfcnRunOutputs(S, tid);
        break;
    case SFCN_METHOD_UPDATE:
#if defined(MDL_UPDATE)
        sfcnRunUpdate(S, tid);
#endif
        break;
    case SFCN_METHOD_TERMINATE:
        mdlTerminate(S);
        break;
    default:
        break;
    }
    sfcnActiveSimStruct = previous;
}

#ifdef __cplusplus
}
#endif

#endif
