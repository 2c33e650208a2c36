/* How this host calls an S-function through its MEX gateway.
 *
 *   mexFunction(0, NULL, 3, prhs)
 *     prhs[0]  1-by-1 uint64: the address of the block's SimStruct
 *     prhs[1]  1-by-1 int32:  the callback to run (SfcnMethod)
 *     prhs[2]  1-by-1 int32:  the task id for SFCN_METHOD_OUTPUTS and SFCN_METHOD_UPDATE
 *                             (0 for the base task, CONSTANT_TID for the constant-rate task);
 *                             ignored by the other callbacks
 *
 * The gateway returns nothing through plhs; a failing callback leaves its text in the
 * SimStruct's error status. A call that does not follow this form is ignored.
 *
 * When it initialises the sizes, the gateway also leaves the block's outputs and update
 * callbacks in the SimStruct (outputsMethod, updateMethod), so that the host can run the steps
 * without the gateway's decoding of three arrays on every call. */
#ifndef VELTRAX_PLATFORM_SFCN_GATEWAY_H
#define VELTRAX_PLATFORM_SFCN_GATEWAY_H

#include "matrix.h"

#define SFCN_GATEWAY_NUM_ARGUMENTS 3

/* The release and API version mexfilerequiredapiversion reports; the host refuses a file that
 * asks for another API version. */
#define SFCN_BUILT_BY_RELEASE 0x0001u
#define SFCN_TARGET_API_VERSION 800u

typedef enum {
    SFCN_METHOD_INITIALIZE_SIZES = 1,
    SFCN_METHOD_INITIALIZE_SAMPLE_TIMES = 2,
    SFCN_METHOD_START = 3,
    SFCN_METHOD_OUTPUTS = 4,
    SFCN_METHOD_UPDATE = 5,
    SFCN_METHOD_TERMINATE = 6
} SfcnMethod;

/* Optional callbacks the block defines (SimStruct definedMethods), so the host knows what it
 * is driving. */
#define SFCN_DEFINES_START 0x1u
#define SFCN_DEFINES_UPDATE 0x2u

#ifdef __cplusplus
extern "C" {
#endif

typedef void (*SfcnMexFunction)(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
typedef void (*SfcnApiVersionFunction)(unsigned int* builtByRelease, unsigned int* apiVersion);

#ifdef __cplusplus
}
#endif

#endif
