/*
 * Helpers between host arrays and plain C++ values: refusals go out to the console, and array
 * headers and text come in.
 */
#include "gateway/checks.h"

#include <vector>

bool print_refusal(const refusal& outcome) {
  if (!is_refused(outcome)) return false;
  const std::string line = console_line(outcome);
  // An outcome whose line is empty prints nothing but still returns true, so the caller stops
  // either way.
  if (!line.empty()) mexPrintf("%s", line.c_str());
  return true;
}

array_view view_of(const mxArray* array) {
  array_view view;
  // A null array yields the default view.
  if (!array) return view;
  view.is_double = mxIsDouble(array);
  view.is_sparse = mxIsSparse(array);
  view.rows = mxGetM(array);
  view.cols = mxGetN(array);
  // values stays at its default for an array that is not double, and the index arrays below are
  // read only from sparse ones.
  if (view.is_double) view.values = mxGetPr(array);
  if (view.is_sparse) {
    view.row_index = mxGetIr_730(array);
    view.col_start = mxGetJc_730(array);
    view.capacity = mxGetNzmax_730(array);
  }
  return view;
}

// The copy fits a buffer of the column count plus the zero.
bool copy_text_row(const mxArray* text, std::string& copy) {
  // An empty array has at most one row and passes; non-text is caught by the nonzero result of
  // mxGetString below.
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
