// The host operations kelvo calls, declared by their exported C names.
//
// These are the 64-bit-index array interface of the MEX host: indices and
// sizes are 64-bit unsigned words. Each host supplies the definitions: the
// MATLAB libraries directly, hosts/octave/ through a thin adapter, and
// hosts/test/ for the unit tests.
#ifndef KELVO_GATEWAY_HOST_API_H
#define KELVO_GATEWAY_HOST_API_H

#include <cstddef>
#include <cstdint>

typedef uint64_t mwSize;   // a size or count of the host
typedef uint64_t mwIndex;  // an index into a host array

typedef struct mxArray_tag mxArray;  // opaque: only the host knows its layout

typedef enum { mxREAL = 0, mxCOMPLEX = 1 } mxComplexity;

extern "C" {
bool mxIsDouble(const mxArray* array);
bool mxIsSparse(const mxArray* array);
size_t mxGetM(const mxArray* array);
size_t mxGetN(const mxArray* array);
double* mxGetPr(const mxArray* array);
mwIndex* mxGetIr_730(const mxArray* array);
mwIndex* mxGetJc_730(const mxArray* array);
mwSize mxGetNzmax_730(const mxArray* array);
int mxGetString_730(const mxArray* array, char* buffer, mwSize buffer_size);
mxArray* mxCreateDoubleMatrix_730(mwSize rows, mwSize cols, mxComplexity kind);
// A rows x cols sparse double matrix with room for nzmax entries, every
// column empty; filled through mxGetPr, mxGetIr_730 and mxGetJc_730.
mxArray* mxCreateSparse_730(mwSize rows, mwSize cols, mwSize nzmax,
                            mxComplexity kind);
// A 1 x n character array holding text (n its length; 0 x 0 when empty).
mxArray* mxCreateString(const char* text);
int mexPrintf(const char* format, ...);
// Reports an error to the host and does not return: the host unwinds the
// call in its own way (on Windows not through C++ exceptions of ours).
void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...);
// True while the user's interrupt (Ctrl-C) waits for the host to handle it;
// asking leaves it pending. MATLAB has it in libut.
bool utIsInterruptPending(void);

// The two entry points the module exports to the host.
void mexFunction(int nlhs, mxArray* plhs[], int nrhs, const mxArray* prhs[]);
void mexfilerequiredapiversion(unsigned int* built_by_release,
                               unsigned int* target_api_version);
}

#endif
