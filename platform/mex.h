/* The MEX interface of the simulation host, as far as a block uses it: the gateway every MEX
 * file exports, and calls back into the host's function interpreter. */
#ifndef VELTRAX_PLATFORM_MEX_H
#define VELTRAX_PLATFORM_MEX_H

#include "matrix.h"

/* The two entry points a MEX file exports; everything else in the library stays hidden. */
#define SFCN_EXPORT __attribute__((visibility("default")))

#ifdef __cplusplus
extern "C" {
#endif

/* The gateway the host calls; for an S-function it is defined by simulink.c. */
SFCN_EXPORT void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);

/* Tells the host which release built the file and which API version it expects. */
SFCN_EXPORT void mexfilerequiredapiversion(unsigned int* built_by_rel,
                                           unsigned int* target_api_ver);

/* Calls a function of the host by name. Returns 0 on success and non-zero on failure (this host
 * never aborts the MEX file on a failing call); on success the caller owns the arrays returned
 * in plhs and destroys them with mxDestroyArray. */
int mexCallMATLAB(int nlhs, mxArray* plhs[], int nrhs, mxArray* prhs[], const char* functionName);

#ifdef __cplusplus
}
#endif

#endif
