// The version entry point a MEX build adds to every MEX file: the host checks it before it
// calls the gateway.
#include "mex.h"
#include "sfcn_gateway.h"

extern "C" void mexfilerequiredapiversion(unsigned int* built_by_rel,
                                          unsigned int* target_api_ver) {
    *built_by_rel = SFCN_BUILT_BY_RELEASE;
    *target_api_ver = SFCN_TARGET_API_VERSION;
}
