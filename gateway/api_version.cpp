// The API version every module reports to MATLAB: the 64-bit-index
// interface its host operations belong to. Octave never asks.
#include "gateway/host_api.h"

// MATLAB's mex command links its own definition of this function into every
// module it builds; make.m defines KELVO_NO_API_VERSION_EXPORT there so that
// it is not defined twice. Every other build exports ours.
#ifndef KELVO_NO_API_VERSION_EXPORT
extern "C" void mexfilerequiredapiversion(unsigned int* built_by_release,
                                          unsigned int* target_api_version) {
  *built_by_release = 0x2017A;
  *target_api_version = 0x07300000;
}
#endif
