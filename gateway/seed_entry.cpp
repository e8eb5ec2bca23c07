// kelvo_seed: seeds the C library's random sequence, from which kelvo
// draws the order in which training visits the instances.
#include <cmath>
#include <cstdlib>

#include "gateway/host_api.h"
#include "gateway/outputs.h"

namespace {

const char usage_text[] =
    "Usage: kelvo_seed(seed);\n"
    "input:\n"
    "seed : an integer from 0 to 2^32-1, a real double scalar\n";

// The seed of input 0, or false when it is no such integer.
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

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  (void)nlhs;
  (void)plhs;
  unsigned seed = 0;
  if (nrhs != 1 || !read_seed(prhs[0], seed)) {
    mexPrintf("%s", usage_text);
    return;
  }
  std::srand(seed);
}
