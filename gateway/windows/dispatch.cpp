// The Windows module's entry points. Every source of the module is
// compiled twice there: for the baseline processor and for AVX2 (wider
// lanes only, fused multiply-adds stay off, so both copies compute the
// same bits), since the system's loader cannot pick function copies as
// Linux's does. mexFunction hands the call to the copy this processor
// runs; KELVO_LANES=baseline in the environment keeps the baseline copy.
#include <cstdlib>
#include <cstring>

#include "gateway/host_api.h"

extern "C" {
void kelvo_base_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]);
void kelvo_wide_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]);
}

namespace {

bool wide_lanes_wanted() {
  const char* setting = std::getenv("KELVO_LANES");
  if (setting != nullptr && std::strcmp(setting, "baseline") == 0)
    return false;
  __builtin_cpu_init();
  return __builtin_cpu_supports("avx2");
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  if (wide_lanes_wanted())
    kelvo_wide_mexFunction(nlhs, plhs, nrhs, prhs);
  else
    kelvo_base_mexFunction(nlhs, plhs, nrhs, prhs);
}
