// kelvo_read: a sparse text file into a label column and a sparse instance
// matrix, one column per line, as kelvo takes them.
#include <cmath>
#include <string>

#include "datafile/read.h"
#include "gateway/checks.h"
#include "gateway/host_api.h"
#include "gateway/outputs.h"
#include "gateway/shell.h"

namespace {

const char usage_text[] =
    "Usage: [label, instance] = kelvo_read(filename, num_features);\n"
    "input:\n"
    "filename     : a text file, one \"label index:value ...\" line per "
    "instance\n"
    "num_features : optional, the row count d of instance (default the "
    "largest index)\n"
    "output:\n"
    "label        : a m*1 column vector\n"
    "instance     : a d*m sparse matrix, each column is an instance\n";

// num_features, input 1: a whole number no feature index can exceed.
bool read_feature_count(const mxArray* count, read_options& options) {
  if (!mxIsDouble(count) || mxIsSparse(count) ||
      mxGetM(count) * mxGetN(count) != 1)
    return !print_refusal(refuse(num_features_kind));
  const double value = mxGetPr(count)[0];
  if (!(value >= 0 && value <= double(largest_feature_index)) ||
      value != std::floor(value))
    return !print_refusal(refuse(num_features_value));
  options.has_num_features = true;
  options.num_features = uint64_t(value);
  return true;
}

// The checks, the read and the copy into the output slots; every failure
// ends in empty outputs.
void run_call(mex_call& call) {
  const mxArray** prhs = call.prhs;
  if (call.nrhs < 1 || call.nrhs > 2 || call.nlhs > 2) {
    mexPrintf("%s", usage_text);
    return fill_empty_outputs(call);
  }
  std::string path;
  read_options options;
  if (!copy_text_row(prhs[0], path) || path.empty()) {
    print_refusal(refuse(file_name));
    return fill_empty_outputs(call);
  }
  if (call.nrhs == 2 && !read_feature_count(prhs[1], options))
    return fill_empty_outputs(call);
  data_set data;
  data_error error;
  if (!read_data_file(path.c_str(), options, data, error)) {
    print_refusal(refuse(data_file_error,
                         describe_data_error(path.c_str(), error).c_str()));
    return fill_empty_outputs(call);
  }
  const size_t m = data.labels.size();
  call.plhs[0] = make_column_matrix(data.labels.data(), m);
  if (call.slot_count > 1)
    call.plhs[1] = make_sparse_matrix(data.num_rows, m, data.col_start.data(),
                                      data.row.data(), data.value.data());
}

// Every output asked for gets a slot (more than two: the usage).
const mex_function read_function = {
    "kelvo_read", "kelvo_read", 1 << 30, false, false, run_call, nullptr};

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  run_mex_function(read_function, nlhs, plhs, nrhs, prhs);
}
