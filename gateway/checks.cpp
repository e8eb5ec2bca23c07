#include "gateway/checks.h"

#include <cmath>
#include <vector>

bool print_refusal(const char* text) {
  mexPrintf("%s", text);
  return false;
}

bool is_full_column(const mxArray* labels) {
  return !mxIsSparse(labels) && (mxGetM(labels) == 0 || mxGetN(labels) > 0);
}

bool set_counts_fit(const mxArray* labels, const mxArray* instances) {
  const uint64_t counts[] = {mxGetM(labels), mxGetM(instances),
                             mxGetN(instances),
                             mxGetNzmax_730(instances) + mxGetN(instances)};
  for (uint64_t count : counts)
    if (count >= size_limit) return false;
  return true;
}

bool labels_finite(const mxArray* labels) {
  const double* values = mxGetPr(labels);
  const size_t count = mxGetM(labels);
  for (size_t i = 0; i < count; ++i)
    if (!std::isfinite(values[i])) return false;
  return true;
}

bool values_finite(const mxArray* instances, int32_t count) {
  const double* values = mxGetPr(instances);
  const uint64_t stored = mxGetJc_730(instances)[count];
  for (uint64_t k = 0; k < stored; ++k)
    if (!std::isfinite(values[k])) return false;
  return true;
}

// The copy fits a buffer of the column count plus the zero.
bool copy_text_row(const mxArray* text, std::string& copy) {
  if (mxGetM(text) > 1) return false;
  std::vector<char> buffer(mxGetN(text) + 1, '\0');
  if (mxGetString_730(text, buffer.data(), buffer.size()) != 0) return false;
  copy = buffer.data();
  return true;
}

void report_out_of_memory(const char* function) {
  mexErrMsgIdAndTxt("kelvo:outOfMemory",
                    "%s ran out of memory; everything it had allocated is "
                    "released",
                    function);
}
