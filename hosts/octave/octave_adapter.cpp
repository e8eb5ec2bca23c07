// The host operations Octave does not provide under their 64-bit-interface
// names, and the interrupt poll that MATLAB has in libut. Octave's indices and sizes are signed 64-bit words; kelvo reads
// them as unsigned 64-bit words, which holds the same values for every
// valid (non-negative) index. The other operations kelvo calls (mxIsDouble,
// mxGetPr, mexPrintf, ...) are Octave's own, resolved when the module loads.
#include <cstdint>
#include <type_traits>

#include "mex.h"
#include "quit.h"  // octave_interrupt_state

static_assert(sizeof(mwIndex) == sizeof(uint64_t), "64-bit indices expected");
static_assert(sizeof(mwSize) == sizeof(uint64_t), "64-bit sizes expected");

extern "C" {

uint64_t* mxGetIr_730(const mxArray* array) {
  return reinterpret_cast<uint64_t*>(mxGetIr(array));
}

uint64_t* mxGetJc_730(const mxArray* array) {
  return reinterpret_cast<uint64_t*>(mxGetJc(array));
}

uint64_t mxGetNzmax_730(const mxArray* array) {
  return static_cast<uint64_t>(mxGetNzmax(array));
}

int mxGetString_730(const mxArray* array, char* buffer, uint64_t buffer_size) {
  return mxGetString(array, buffer, static_cast<mwSize>(buffer_size));
}

mxArray* mxCreateDoubleMatrix_730(uint64_t rows, uint64_t cols, int kind) {
  return mxCreateDoubleMatrix(static_cast<mwSize>(rows),
                              static_cast<mwSize>(cols),
                              static_cast<mxComplexity>(kind));
}

mxArray* mxCreateSparse_730(uint64_t rows, uint64_t cols, uint64_t nzmax,
                            int kind) {
  return mxCreateSparse(static_cast<mwSize>(rows), static_cast<mwSize>(cols),
                        static_cast<mwSize>(nzmax),
                        static_cast<mxComplexity>(kind));
}

// Octave's SIGINT handler counts the interrupt in octave_interrupt_state
// (above 0: pending, below 0: being handled); Octave throws it at its next
// check once the module has returned.
bool utIsInterruptPending(void) { return octave_interrupt_state > 0; }
}
