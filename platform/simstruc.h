/* The simulation host's block interface (level-2 S-function), as far as this project's blocks
 * use it: block parameters, ports, work vectors, data types including bus types, sample times
 * and hits, error status and the host's simulation mode.
 *
 * The SimStruct is this host's own record. The host fills in the environment (parameters, data
 * type table, host services) before the first callback and the run-time storage (port signals,
 * work vectors) after the sizes are known; the block sets its sizes through the ssSet...
 * functions during mdlInitializeSizes and mdlInitializeSampleTimes. A setter given an index out
 * of range leaves the record alone and reports a host error through the error status. */
#ifndef VELTRAX_PLATFORM_SIMSTRUC_H
#define VELTRAX_PLATFORM_SIMSTRUC_H

#include <stdio.h>

#include "matrix.h"
#include "tmwtypes.h"

#if defined(MATLAB_MEX_FILE)
#if !defined(S_FUNCTION_NAME)
#error "Define S_FUNCTION_NAME before including simstruc.h"
#endif
#include "mex.h"
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* --- Constants -------------------------------------------------------------------------- */

typedef int_T DTypeId;

typedef enum {
    SS_DOUBLE = 0,
    SS_SINGLE = 1,
    SS_INT8 = 2,
    SS_UINT8 = 3,
    SS_INT16 = 4,
    SS_UINT16 = 5,
    SS_INT32 = 6,
    SS_UINT32 = 7,
    SS_BOOLEAN = 8
} BuiltInDTypeId;

#define SS_NUM_BUILT_IN_DTYPE 9
#define DYNAMICALLY_TYPED (-1)
#define INVALID_DTYPE_ID (-10)
#define INVALID_DTYPE_SIZE (-1)
#define DYNAMICALLY_SIZED (-1)

typedef enum { COMPLEX_INHERITED = -1, COMPLEX_NO = 0, COMPLEX_YES = 1 } CSignal_T;
typedef enum { SL_NON_BUS_MODE = 0, SL_BUS_MODE = 1 } BusMode;

typedef enum {
    SS_SIMMODE_NORMAL = 0,
    SS_SIMMODE_SIZES_CALL_ONLY,
    SS_SIMMODE_RTWGEN,
    SS_SIMMODE_EXTERNAL
} SS_SimMode;

#define SS_PRM_NOT_TUNABLE 0
#define SS_PRM_TUNABLE 1

#define INHERITED_SAMPLE_TIME (-1.0)
#define CONTINUOUS_SAMPLE_TIME (0.0)

/* Task id of the constant-rate task: no sample time hits in a call made with it. */
#define CONSTANT_TID (-2)

/* Block options (ssSetOptions). Only SS_OPTION_CALL_TERMINATE_ON_EXIT changes what this host
 * does: with it, mdlTerminate runs after any failure once mdlInitializeSizes has been called;
 * without it, only once mdlStart has succeeded. */
#define SS_OPTION_EXCEPTION_FREE_CODE 0x01u
#define SS_OPTION_WORKS_WITH_CODE_REUSE 0x02u
#define SS_OPTION_CALL_TERMINATE_ON_EXIT 0x04u
#define SS_OPTION_USE_TLC_WITH_ACCELERATOR 0x08u
#define SS_OPTION_DISALLOW_CONSTANT_SAMPLE_TIME 0x10u

#define UNUSED_ARG(arg) ((void)(arg))

/* Fixed capacities of this host's SimStruct. */
#define SFCN_MAX_PORTS 16
#define SFCN_MAX_DWORK 8
#define SFCN_MAX_SAMPLE_TIMES 8
#define SFCN_HOST_ERROR_LENGTH 256

/* --- The record ------------------------------------------------------------------------- */

typedef struct SimStruct_tag SimStruct;

/* A block callback of the run: mdlOutputs or mdlUpdate with the task id. */
typedef void (*SfcnRunMethod)(SimStruct* S, int_T tid);

/* One element of a bus type, at the byte offset the host lays it out. */
typedef struct {
    const char_T* name;
    DTypeId dataType;
    int_T offset;
} SfcnBusElement;

/* One entry of the host's data type table: a built-in type (no elements) or a bus type. */
typedef struct {
    const char_T* name;
    DTypeId id;
    int_T size; /* [byte] */
    int_T numElements;
    const SfcnBusElement* elements;
} SfcnDataType;

/* What the block may ask of the host beyond its own record. */
typedef struct {
    void* context;
    int (*callFunction)(void* context, int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[],
                        const char* functionName);
} SfcnHostServices;

typedef struct {
    int_T width;
    DTypeId dataType;
    CSignal_T complexSignal;
    int_T directFeedThrough;
    int_T requiredContiguous;
    boolean_T busAsStruct;
    BusMode busMode;
    /* width elements of dataType, set by the host once the sizes are known. An output port's
     * storage stays at this address from then until terminate, and the host only reads it:
     * what the block wrote stays until the block writes again. */
    void* signal;
} SfcnPort;

typedef struct {
    const char_T* name;
    int_T width;
    DTypeId dataType;
    void* data; /* set by the host */
} SfcnDWork;

struct SimStruct_tag {
    /* Identity and environment, set by the host (sfcnName by the gateway) */
    const char_T* sfcnName;
    const char_T* modelName;
    const char_T* path;
    SimStruct* root;
    SS_SimMode simMode;
    boolean_T codeGeneration;
    boolean_T modelReferenceSimTarget;
    const SfcnHostServices* host;
    const SfcnDataType* dataTypes;
    int_T numDataTypes;
    int_T sfcnParamsCount;
    const mxArray* const* sfcnParams;

    /* Sizes, set by the block */
    int_T numSFcnParams;
    uint32_T tunableParams; /* bit i: parameter i is tunable */
    int_T numContStates;
    int_T numDiscStates;
    int_T numRWork;
    int_T numIWork;
    int_T numPWork;
    int_T numModes;
    int_T numNonsampledZCs;
    uint_T options;
    int_T numInputPorts;
    SfcnPort inputs[SFCN_MAX_PORTS];
    int_T numOutputPorts;
    SfcnPort outputs[SFCN_MAX_PORTS];
    int_T numDWork;
    SfcnDWork dwork[SFCN_MAX_DWORK];
    int_T numSampleTimes;
    time_T sampleTimes[SFCN_MAX_SAMPLE_TIMES];
    time_T offsetTimes[SFCN_MAX_SAMPLE_TIMES];
    uint_T definedMethods; /* SFCN_DEFINES_..., set by the gateway */

    /* Run time, set by the host */
    time_T t;
    boolean_T sampleHits[SFCN_MAX_SAMPLE_TIMES];
    real_T* rwork;
    int_T* iwork;
    void** pwork;
    void* userData;

    /* Status */
    const char_T* errorStatus;
    char_T hostErrorText[SFCN_HOST_ERROR_LENGTH];

    /* The block's outputs and update callbacks (update NULL when the block has none), set by the
     * gateway when it initialises the sizes: the host calls them directly in every step instead
     * of going through the gateway, which decodes its arguments on every call. Last in the
     * record, so that a block built before they existed still finds every other field in its
     * place; it leaves them NULL and the host goes through its gateway. */
    SfcnRunMethod outputsMethod;
    SfcnRunMethod updateMethod;
};

/* --- Error status ----------------------------------------------------------------------- */

/* The text must outlive the callback (a literal or static buffer): the host reads it after the
 * callback returns. */
static inline void ssSetErrorStatus(SimStruct* S, const char_T* msg) {
    S->errorStatus = msg;
}
static inline const char_T* ssGetErrorStatus(const SimStruct* S) {
    return S->errorStatus;
}

/* A failure the interface itself reports, as the host's functions do for bad arguments. */
static inline void sfcnReportHostError(SimStruct* S, const char_T* what, int_T index) {
    snprintf(S->hostErrorText, sizeof S->hostErrorText, "%s: %d in block '%s'", what, index,
             S->sfcnName != NULL ? S->sfcnName : "?");
    S->errorStatus = S->hostErrorText;
}

static inline bool sfcnIndexValid(SimStruct* S, int_T index, int_T count, const char_T* what) {
    if (index < 0 || index >= count) {
        sfcnReportHostError(S, what, index);
        return false;
    }
    return true;
}

/* --- Identity and environment ----------------------------------------------------------- */

static inline SimStruct* ssGetRootSS(SimStruct* S) {
    return S->root != NULL ? S->root : S;
}
static inline const char_T* ssGetModelName(const SimStruct* S) {
    return S->modelName;
}
static inline const char_T* ssGetPath(const SimStruct* S) {
    return S->path;
}
static inline SS_SimMode ssGetSimMode(const SimStruct* S) {
    return S->simMode;
}
static inline boolean_T ssRTWGenIsCodeGen(const SimStruct* S) {
    return S->codeGeneration;
}
static inline boolean_T ssRTWGenIsModelReferenceSimTarget(const SimStruct* S) {
    return S->modelReferenceSimTarget;
}

/* --- Block parameters ------------------------------------------------------------------- */

static inline void ssSetNumSFcnParams(SimStruct* S, int_T n) {
    S->numSFcnParams = n;
}
static inline int_T ssGetNumSFcnParams(const SimStruct* S) {
    return S->numSFcnParams;
}
static inline int_T ssGetSFcnParamsCount(const SimStruct* S) {
    return S->sfcnParamsCount;
}
static inline const mxArray* ssGetSFcnParam(const SimStruct* S, int_T index) {
    return index >= 0 && index < S->sfcnParamsCount ? S->sfcnParams[index] : NULL;
}
static inline void ssSetSFcnParamTunable(SimStruct* S, int_T index, int_T isTunable) {
    if (index >= 0 && index < 32) {
        uint32_T bit = (uint32_T)1 << index;
        S->tunableParams = isTunable ? (S->tunableParams | bit) : (S->tunableParams & ~bit);
    }
}

/* --- States, work vectors, options ------------------------------------------------------ */

static inline void ssSetNumContStates(SimStruct* S, int_T n) {
    S->numContStates = n;
}
static inline void ssSetNumDiscStates(SimStruct* S, int_T n) {
    S->numDiscStates = n;
}
static inline void ssSetNumRWork(SimStruct* S, int_T n) {
    S->numRWork = n;
}
static inline void ssSetNumIWork(SimStruct* S, int_T n) {
    S->numIWork = n;
}
static inline void ssSetNumPWork(SimStruct* S, int_T n) {
    S->numPWork = n;
}
static inline void ssSetNumModes(SimStruct* S, int_T n) {
    S->numModes = n;
}
static inline void ssSetNumNonsampledZCs(SimStruct* S, int_T n) {
    S->numNonsampledZCs = n;
}
static inline int_T ssGetNumRWork(const SimStruct* S) {
    return S->numRWork;
}
static inline int_T ssGetNumIWork(const SimStruct* S) {
    return S->numIWork;
}
static inline int_T ssGetNumPWork(const SimStruct* S) {
    return S->numPWork;
}
static inline real_T* ssGetRWork(const SimStruct* S) {
    return S->rwork;
}
static inline int_T* ssGetIWork(const SimStruct* S) {
    return S->iwork;
}
static inline void** ssGetPWork(const SimStruct* S) {
    return S->pwork;
}
static inline void ssSetUserData(SimStruct* S, void* data) {
    S->userData = data;
}
static inline void* ssGetUserData(const SimStruct* S) {
    return S->userData;
}
static inline void ssSetOptions(SimStruct* S, uint_T options) {
    S->options = options;
}
static inline uint_T ssGetOptions(const SimStruct* S) {
    return S->options;
}

/* Returns 1 when the host can keep n data work vectors, 0 otherwise. */
static inline int_T ssSetNumDWork(SimStruct* S, int_T n) {
    int_T i;
    if (!sfcnIndexValid(S, n, SFCN_MAX_DWORK + 1, "Too many data work vectors")) {
        return 0;
    }
    S->numDWork = n;
    for (i = 0; i < n; ++i) {
        S->dwork[i].name = NULL;
        S->dwork[i].width = 1;
        S->dwork[i].dataType = SS_DOUBLE;
        S->dwork[i].data = NULL;
    }
    return 1;
}
static inline int_T ssGetNumDWork(const SimStruct* S) {
    return S->numDWork;
}
static inline void ssSetDWorkWidth(SimStruct* S, int_T index, int_T width) {
    if (sfcnIndexValid(S, index, S->numDWork, "Data work vector out of range")) {
        S->dwork[index].width = width;
    }
}
static inline void ssSetDWorkDataType(SimStruct* S, int_T index, DTypeId dataType) {
    if (sfcnIndexValid(S, index, S->numDWork, "Data work vector out of range")) {
        S->dwork[index].dataType = dataType;
    }
}
static inline void ssSetDWorkName(SimStruct* S, int_T index, const char_T* name) {
    if (sfcnIndexValid(S, index, S->numDWork, "Data work vector out of range")) {
        S->dwork[index].name = name;
    }
}
static inline int_T ssGetDWorkWidth(const SimStruct* S, int_T index) {
    return index >= 0 && index < S->numDWork ? S->dwork[index].width : 0;
}
static inline DTypeId ssGetDWorkDataType(const SimStruct* S, int_T index) {
    return index >= 0 && index < S->numDWork ? S->dwork[index].dataType : INVALID_DTYPE_ID;
}
static inline const char_T* ssGetDWorkName(const SimStruct* S, int_T index) {
    return index >= 0 && index < S->numDWork ? S->dwork[index].name : NULL;
}
static inline void* ssGetDWork(const SimStruct* S, int_T index) {
    return index >= 0 && index < S->numDWork ? S->dwork[index].data : NULL;
}

/* --- Ports ------------------------------------------------------------------------------ */

static inline void sfcnResetPorts(SfcnPort* ports, int_T n) {
    int_T i;
    for (i = 0; i < n; ++i) {
        ports[i].width = DYNAMICALLY_SIZED;
        ports[i].dataType = SS_DOUBLE;
        ports[i].complexSignal = COMPLEX_NO;
        ports[i].directFeedThrough = 0;
        ports[i].requiredContiguous = 0;
        ports[i].busAsStruct = 0;
        ports[i].busMode = SL_NON_BUS_MODE;
        ports[i].signal = NULL;
    }
}

static inline SfcnPort* sfcnInputPort(SimStruct* S, int_T port) {
    return sfcnIndexValid(S, port, S->numInputPorts, "Input port out of range") ? &S->inputs[port]
                                                                                : NULL;
}
static inline SfcnPort* sfcnOutputPort(SimStruct* S, int_T port) {
    return sfcnIndexValid(S, port, S->numOutputPorts, "Output port out of range")
               ? &S->outputs[port]
               : NULL;
}

static inline boolean_T ssSetNumInputPorts(SimStruct* S, int_T n) {
    if (!sfcnIndexValid(S, n, SFCN_MAX_PORTS + 1, "Too many input ports")) {
        return 0;
    }
    S->numInputPorts = n;
    sfcnResetPorts(S->inputs, n);
    return 1;
}
static inline boolean_T ssSetNumOutputPorts(SimStruct* S, int_T n) {
    if (!sfcnIndexValid(S, n, SFCN_MAX_PORTS + 1, "Too many output ports")) {
        return 0;
    }
    S->numOutputPorts = n;
    sfcnResetPorts(S->outputs, n);
    return 1;
}
static inline int_T ssGetNumInputPorts(const SimStruct* S) {
    return S->numInputPorts;
}
static inline int_T ssGetNumOutputPorts(const SimStruct* S) {
    return S->numOutputPorts;
}

static inline boolean_T ssSetInputPortWidth(SimStruct* S, int_T port, int_T width) {
    SfcnPort* p = sfcnInputPort(S, port);
    if (p != NULL) {
        p->width = width;
    }
    return p != NULL;
}
static inline boolean_T ssSetInputPortDataType(SimStruct* S, int_T port, DTypeId dataType) {
    SfcnPort* p = sfcnInputPort(S, port);
    if (p != NULL) {
        p->dataType = dataType;
    }
    return p != NULL;
}
static inline boolean_T ssSetInputPortComplexSignal(SimStruct* S, int_T port, CSignal_T csig) {
    SfcnPort* p = sfcnInputPort(S, port);
    if (p != NULL) {
        p->complexSignal = csig;
    }
    return p != NULL;
}
static inline void ssSetInputPortDirectFeedThrough(SimStruct* S, int_T port, int_T flag) {
    SfcnPort* p = sfcnInputPort(S, port);
    if (p != NULL) {
        p->directFeedThrough = flag;
    }
}
static inline void ssSetInputPortRequiredContiguous(SimStruct* S, int_T port, int_T flag) {
    SfcnPort* p = sfcnInputPort(S, port);
    if (p != NULL) {
        p->requiredContiguous = flag;
    }
}
static inline void ssSetBusInputAsStruct(SimStruct* S, int_T port, boolean_T flag) {
    SfcnPort* p = sfcnInputPort(S, port);
    if (p != NULL) {
        p->busAsStruct = flag;
    }
}
static inline void ssSetInputPortBusMode(SimStruct* S, int_T port, BusMode mode) {
    SfcnPort* p = sfcnInputPort(S, port);
    if (p != NULL) {
        p->busMode = mode;
    }
}
static inline int_T ssGetInputPortWidth(const SimStruct* S, int_T port) {
    return port >= 0 && port < S->numInputPorts ? S->inputs[port].width : 0;
}
static inline DTypeId ssGetInputPortDataType(const SimStruct* S, int_T port) {
    return port >= 0 && port < S->numInputPorts ? S->inputs[port].dataType : INVALID_DTYPE_ID;
}
/* The port's contiguous signal: every input of this host is contiguous. */
static inline const void* ssGetInputPortSignal(const SimStruct* S, int_T port) {
    return port >= 0 && port < S->numInputPorts ? S->inputs[port].signal : NULL;
}
static inline const real_T* ssGetInputPortRealSignal(const SimStruct* S, int_T port) {
    return (const real_T*)ssGetInputPortSignal(S, port);
}

static inline boolean_T ssSetOutputPortWidth(SimStruct* S, int_T port, int_T width) {
    SfcnPort* p = sfcnOutputPort(S, port);
    if (p != NULL) {
        p->width = width;
    }
    return p != NULL;
}
static inline boolean_T ssSetOutputPortDataType(SimStruct* S, int_T port, DTypeId dataType) {
    SfcnPort* p = sfcnOutputPort(S, port);
    if (p != NULL) {
        p->dataType = dataType;
    }
    return p != NULL;
}
static inline boolean_T ssSetOutputPortComplexSignal(SimStruct* S, int_T port, CSignal_T csig) {
    SfcnPort* p = sfcnOutputPort(S, port);
    if (p != NULL) {
        p->complexSignal = csig;
    }
    return p != NULL;
}
static inline int_T ssGetOutputPortWidth(const SimStruct* S, int_T port) {
    return port >= 0 && port < S->numOutputPorts ? S->outputs[port].width : 0;
}
static inline DTypeId ssGetOutputPortDataType(const SimStruct* S, int_T port) {
    return port >= 0 && port < S->numOutputPorts ? S->outputs[port].dataType : INVALID_DTYPE_ID;
}
static inline void* ssGetOutputPortSignal(const SimStruct* S, int_T port) {
    return port >= 0 && port < S->numOutputPorts ? S->outputs[port].signal : NULL;
}
static inline real_T* ssGetOutputPortRealSignal(const SimStruct* S, int_T port) {
    return (real_T*)ssGetOutputPortSignal(S, port);
}

/* --- Data types ------------------------------------------------------------------------- */

static inline const SfcnDataType* sfcnFindDataType(const SimStruct* S, DTypeId id) {
    int_T i;
    for (i = 0; i < S->numDataTypes; ++i) {
        if (S->dataTypes[i].id == id) {
            return &S->dataTypes[i];
        }
    }
    return NULL;
}

static inline DTypeId sfcnLookupDataType(const SimStruct* S, const char_T* name) {
    int_T i;
    for (i = 0; name != NULL && i < S->numDataTypes; ++i) {
        if (strcmp(S->dataTypes[i].name, name) == 0) {
            return S->dataTypes[i].id;
        }
    }
    return INVALID_DTYPE_ID;
}

/* The id of a built-in ("double", "int32", ...) or registered type; INVALID_DTYPE_ID, with an
 * error reported, when the host knows no such type. */
static inline DTypeId ssGetDataTypeId(SimStruct* S, const char_T* name) {
    DTypeId id = sfcnLookupDataType(S, name);
    if (id == INVALID_DTYPE_ID) {
        snprintf(S->hostErrorText, sizeof S->hostErrorText,
                 "Data type '%s' used by block '%s' is not defined", name != NULL ? name : "",
                 S->sfcnName != NULL ? S->sfcnName : "?");
        S->errorStatus = S->hostErrorText;
    }
    return id;
}

/* Registers the host's type of that name for the block: *id becomes its id, or
 * INVALID_DTYPE_ID when the host has no such type (no error is reported). */
static inline void ssRegisterTypeFromNamedObject(SimStruct* S, const char_T* name, int_T* id) {
    *id = sfcnLookupDataType(S, name);
}

static inline const char_T* ssGetDataTypeName(const SimStruct* S, DTypeId id) {
    const SfcnDataType* type = sfcnFindDataType(S, id);
    return type != NULL ? type->name : NULL;
}

/* Size of one element of the type [byte]; INVALID_DTYPE_SIZE, with an error reported, for an
 * unknown id. */
static inline int_T ssGetDataTypeSize(SimStruct* S, DTypeId id) {
    const SfcnDataType* type = sfcnFindDataType(S, id);
    if (type == NULL) {
        sfcnReportHostError(S, "Unknown data type id", id);
        return INVALID_DTYPE_SIZE;
    }
    return type->size;
}

static inline const SfcnBusElement* sfcnBusElement(SimStruct* S, int_T busTypeId, int_T elemIdx) {
    const SfcnDataType* type = sfcnFindDataType(S, busTypeId);
    if (type == NULL || type->numElements == 0) {
        sfcnReportHostError(S, "Data type is not a bus", busTypeId);
        return NULL;
    }
    if (!sfcnIndexValid(S, elemIdx, type->numElements, "Bus element out of range")) {
        return NULL;
    }
    return &type->elements[elemIdx];
}

/* Number of elements of a bus type; 0 for any other type. */
static inline int_T ssGetNumBusElements(const SimStruct* S, int_T busTypeId) {
    const SfcnDataType* type = sfcnFindDataType(S, busTypeId);
    return type != NULL ? type->numElements : 0;
}

/* Byte offset of a bus element from the start of the bus, padding included; -1 with an error
 * reported for an unknown bus or element. */
static inline int_T ssGetBusElementOffset(SimStruct* S, int_T busTypeId, int_T elemIdx) {
    const SfcnBusElement* element = sfcnBusElement(S, busTypeId, elemIdx);
    return element != NULL ? element->offset : -1;
}

static inline int_T ssGetBusElementDataType(SimStruct* S, int_T busTypeId, int_T elemIdx) {
    const SfcnBusElement* element = sfcnBusElement(S, busTypeId, elemIdx);
    return element != NULL ? element->dataType : INVALID_DTYPE_ID;
}

static inline const char* ssGetBusElementName(SimStruct* S, int_T busTypeId, int_T elemIdx) {
    const SfcnBusElement* element = sfcnBusElement(S, busTypeId, elemIdx);
    return element != NULL ? element->name : NULL;
}

/* --- Sample times ----------------------------------------------------------------------- */

static inline void ssSetNumSampleTimes(SimStruct* S, int_T n) {
    if (sfcnIndexValid(S, n, SFCN_MAX_SAMPLE_TIMES + 1, "Too many sample times")) {
        S->numSampleTimes = n;
    }
}
static inline int_T ssGetNumSampleTimes(const SimStruct* S) {
    return S->numSampleTimes;
}
static inline void ssSetSampleTime(SimStruct* S, int_T sti, time_T period) {
    if (sfcnIndexValid(S, sti, S->numSampleTimes, "Sample time out of range")) {
        S->sampleTimes[sti] = period;
    }
}
static inline void ssSetOffsetTime(SimStruct* S, int_T sti, time_T offset) {
    if (sfcnIndexValid(S, sti, S->numSampleTimes, "Sample time out of range")) {
        S->offsetTimes[sti] = offset;
    }
}
static inline time_T ssGetSampleTime(const SimStruct* S, int_T sti) {
    return sti >= 0 && sti < S->numSampleTimes ? S->sampleTimes[sti] : 0.0;
}
static inline time_T ssGetOffsetTime(const SimStruct* S, int_T sti) {
    return sti >= 0 && sti < S->numSampleTimes ? S->offsetTimes[sti] : 0.0;
}

/* Whether sample time sti has a hit in the step the host is running. This host runs single-
 * tasking: every call of a step carries the base task id 0, and a call with CONSTANT_TID has no
 * hits. */
static inline boolean_T ssIsSampleHit(const SimStruct* S, int_T sti, int_T tid) {
    return tid != CONSTANT_TID && sti >= 0 && sti < S->numSampleTimes && S->sampleHits[sti];
}

/* Time of the current step [s]. */
static inline time_T ssGetT(const SimStruct* S) {
    return S->t;
}
static inline time_T ssGetTaskTime(const SimStruct* S, int_T sti) {
    UNUSED_ARG(sti);
    return S->t;
}

#ifdef __cplusplus
}
#endif

#endif
