// kelvo_seed: seeds the C library's random sequence, from which kelvo
// draws the order in which training visits the instances.
#include <cmath>
#include <cstdlib>

#include "gateway/host_api.h"
#include "gateway/shell.h"

namespace {

const char usage_text[] =
    "Usage: kelvo_seed(seed);\n"
    "input:\n"
    "seed : an integer from 0 to 2^32-1, a real double scalar\n";

// The seed of input, or false when it is no such integer.
bool read_seed(const mxArray* input, unsigned& seed) {
  if (!mxIsDouble(input) || mxIsSparse(input) || mxGetM(input) != 1 ||
      mxGetN(input) != 1)
    return false;
  const double value = *mxGetPr(input);
  if (!(value >= 0 && value <= 4294967295.0) || value != std::floor(value))
    return false;
  seed = unsigned(value);
  return true;
}

void run_call(mex_call& call) {
  unsigned seed = 0;
  if (call.nrhs != 1 || call.nlhs > 0 || !read_seed(call.prhs[0], seed)) {
    mexPrintf("%s", usage_text);
    return fill_empty_outputs(call);
  }
  std::srand(seed);
}

// kelvo_seed has no outputs; called with some, it prints its usage and
// fills them with empty matrices.
const mex_function seed_function = {
    "kelvo_seed", "kelvo_seed", 0, false, false, run_call, nullptr};

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  run_mex_function(seed_function, nlhs, plhs, nrhs, prhs);
}
