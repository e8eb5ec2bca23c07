#include "gateway/checks.h"

#include <vector>

bool print_refusal(const refusal& outcome) {
  if (!is_refused(outcome)) return false;
  const std::string line = console_line(outcome);
  if (!line.empty()) mexPrintf("%s", line.c_str());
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
