/* The code-generation side of an S-function's standard trailer. This project builds blocks
 * for simulation only (MATLAB_MEX_FILE defined), so reaching this header is a build error. */
#error "cg_sfun.h: build S-functions with add_sfunction, which defines MATLAB_MEX_FILE"
