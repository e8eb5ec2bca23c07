// kelvo_write: a label column and a sparse instance matrix, as kelvo takes
// them, into a sparse text file, one line per column.
#include <new>
#include <string>

#include "datafile/write.h"
#include "gateway/checks.h"
#include "gateway/host_api.h"
#include "gateway/outputs.h"

namespace {

const char usage_text[] =
    "Usage: kelvo_write(filename, label, instance);\n"
    "input:\n"
    "filename : the text file to write, one \"label index:value ...\" line "
    "per instance\n"
    "label    : a m*1 column vector\n"
    "instance : a d*m sparse matrix, each column is an instance\n";

// The checks kelvo makes on a training set, in its order, except that a
// label may be any finite number.
bool check_inputs(const mxArray* labels, const mxArray* instances) {
  if (!mxIsDouble(labels) || !mxIsDouble(instances))
    return print_refusal(
        "Error: label vector and instance matrix must be double\n");
  if (!mxIsSparse(instances))
    return print_refusal("Error: instance matrix must be sparse\n");
  if (!is_full_column(labels))
    return print_refusal(
        "Error: label vector must be a full (not sparse) double column\n");
  if (!set_counts_fit(labels, instances))
    return print_refusal(
        "Error: data too large: every count must stay below 2^31\n");
  if (mxGetN(instances) != mxGetM(labels))
    return print_refusal(
        "Error: length of label vector does not match # of instances\n");
  if (!labels_finite(labels))
    return print_refusal("Error: labels must be finite\n");
  if (!values_finite(instances, int32_t(mxGetN(instances))))
    return print_refusal("Error: instance values must be finite\n");
  return true;
}

void run_call(int nlhs, int nrhs, const mxArray* prhs[]) {
  if (nrhs != 3 || nlhs > 0) {
    mexPrintf("%s", usage_text);
    return;
  }
  std::string path;
  if (!copy_text_row(prhs[0], path) || path.empty()) {
    mexPrintf("Error: filename must be a non-empty character row\n");
    return;
  }
  if (!check_inputs(prhs[1], prhs[2])) return;
  const data_view view{mxGetPr(prhs[1]), mxGetM(prhs[1]), mxGetJc_730(prhs[2]),
                       mxGetIr_730(prhs[2]), mxGetPr(prhs[2])};
  data_error error;
  if (!write_data_file(path.c_str(), view, error))
    mexPrintf("Error: %s\n", describe_data_error(path.c_str(), error).c_str());
}

}  // namespace

// kelvo_write has no outputs; called with some, it prints its usage and
// fills them with empty matrices.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  bool out_of_memory = false;
  try {
    run_call(nlhs, nrhs, prhs);
  } catch (const std::bad_alloc&) {
    if (!report_memory_through_host) throw;  // the host reports its own
    out_of_memory = true;
  } catch (...) {
    mexPrintf("Error: kelvo_write stopped on an unexpected failure\n");
  }
  if (out_of_memory) report_out_of_memory("kelvo_write");
  if (nlhs > 0) write_empty_outputs(plhs, nlhs);
}
