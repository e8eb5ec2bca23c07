// kelvo_read: a sparse text file into a label column and a sparse instance
// matrix, one column per line, as kelvo takes them.
#include <cmath>
#include <new>
#include <string>

#include "datafile/read.h"
#include "gateway/checks.h"
#include "gateway/host_api.h"
#include "gateway/outputs.h"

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
    return print_refusal("Error: num_features must be one double\n");
  const double value = mxGetPr(count)[0];
  if (!(value >= 0 && value <= double(largest_feature_index)) ||
      value != std::floor(value))
    return print_refusal(
        "Error: num_features must be a whole number from 0 to 2147483647\n");
  options.has_num_features = true;
  options.num_features = uint64_t(value);
  return true;
}

// The checks, the read and the copy into the output slots; every failure
// ends in empty outputs.
void run_call(int nlhs, int slot_count, mxArray* plhs[], int nrhs,
              const mxArray* prhs[]) {
  if (nrhs < 1 || nrhs > 2 || nlhs > 2) {
    mexPrintf("%s", usage_text);
    write_empty_outputs(plhs, slot_count);
    return;
  }
  std::string path;
  read_options options;
  if (!copy_text_row(prhs[0], path) || path.empty()) {
    mexPrintf("Error: filename must be a non-empty character row\n");
    write_empty_outputs(plhs, slot_count);
    return;
  }
  if (nrhs == 2 && !read_feature_count(prhs[1], options)) {
    write_empty_outputs(plhs, slot_count);
    return;
  }
  data_set data;
  data_error error;
  if (!read_data_file(path.c_str(), options, data, error)) {
    mexPrintf("Error: %s\n", describe_data_error(path.c_str(), error).c_str());
    write_empty_outputs(plhs, slot_count);
    return;
  }
  const size_t m = data.labels.size();
  plhs[0] = make_column_matrix(data.labels.data(), m);
  if (slot_count > 1)
    plhs[1] = make_sparse_matrix(data.num_rows, m, data.col_start.data(),
                                 data.row.data(), data.value.data());
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  const int slot_count = host_slot_count(nlhs);
  bool out_of_memory = false;
  try {
    run_call(nlhs, slot_count, plhs, nrhs, prhs);
  } catch (const std::bad_alloc&) {
    if (!report_memory_through_host) throw;  // the host reports its own
    out_of_memory = true;
  } catch (...) {
    mexPrintf("Error: kelvo_read stopped on an unexpected failure\n");
    write_empty_outputs(plhs, slot_count);
  }
  if (out_of_memory) report_out_of_memory("kelvo_read");
}
