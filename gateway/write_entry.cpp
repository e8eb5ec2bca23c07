// kelvo_write: a label column and a sparse instance matrix, as kelvo takes
// them, into a sparse text file, one line per column.
#include <string>

#include "datafile/write.h"
#include "gateway/checks.h"
#include "gateway/host_api.h"
#include "gateway/load.h"
#include "gateway/outputs.h"
#include "gateway/shell.h"

namespace {

const char usage_text[] =
    "Usage: kelvo_write(filename, label, instance);\n"
    "input:\n"
    "filename : the text file to write, one \"label index:value ...\" line "
    "per instance\n"
    "label    : a m*1 column vector\n"
    "instance : a d*m sparse matrix, each column is an instance\n";

void run_call(mex_call& call) {
  const mxArray** prhs = call.prhs;
  if (call.nrhs != 3 || call.nlhs > 0) {
    mexPrintf("%s", usage_text);
    return fill_empty_outputs(call);
  }
  std::string path;
  if (!copy_text_row(prhs[0], path) || path.empty()) {
    print_refusal(refuse(file_name));
    return;
  }
  if (print_refusal(check_data_set(describe_numbers(prhs[1]),
                                   describe_instances(prhs[2]))))
    return;
  const data_view view{mxGetPr(prhs[1]), mxGetM(prhs[1]), mxGetJc_730(prhs[2]),
                       mxGetIr_730(prhs[2]), mxGetPr(prhs[2])};
  data_error error;
  if (!write_data_file(path.c_str(), view, error))
    print_refusal(refuse(data_file_error,
                         describe_data_error(path.c_str(), error).c_str()));
}

// kelvo_write has no outputs; called with some, it prints its usage and
// fills them with empty matrices.
const mex_function write_function = {
    "kelvo_write", "kelvo_write", 0, false, false, run_call, nullptr};

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  run_mex_function(write_function, nlhs, plhs, nrhs, prhs);
}
