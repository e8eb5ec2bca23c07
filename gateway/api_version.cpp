// The API version every module reports to MATLAB: the 64-bit-index
// interface its host operations belong to. Octave never asks.
#include "gateway/host_api.h"

extern "C" void mexfilerequiredapiversion(unsigned int* built_by_release,
                                          unsigned int* target_api_version) {
  *built_by_release = 0x2017A;
  *target_api_version = 0x07300000;
}
