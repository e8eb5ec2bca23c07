// kelvo_cv_grid: the trainings of a cross-validation grid, for kelvo_cv.
//
//   [fold_acc, trained, fingerprint, folds] = kelvo_cv_grid(label,
//       instance, params, options, gamma, folds, seed, shard, verbose)
//
// label holds class numbers from 1 (kelvo_classes makes them); folds is
// the fold count k, from which the engine draws stratified folds with
// seed, or the fold 1..k of every instance; shard [i n] the share run
// here. fold_acc and trained are n x (g*k): grid point (row r, gamma
// column c) on fold f at row r, column (f-1)*g + c; trained is 1 where
// this share trained it. fingerprint is two doubles, the high and the low
// 32 bits of the grid's fingerprint; the output folds is the fold 1..k of
// every instance, m x 1. On a refusal every output is 0x0 after one line
// saying why.
//
//   why = kelvo_cv_grid(params)
//   [kernel, sets_gamma, why] = kelvo_cv_grid(params, options)
//
// kelvo_cv's own checks: the kernel number the option string asks for as
// kelvo reads it (as far as it reads), 1 where it gives gamma itself (-g)
// else 0, and the refusal of params without its "Error: " and its
// newline, or '' when every row is a setting kelvo takes.
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "call/training.h"
#include "gateway/load.h"
#include "call/options.h"
#include "gateway/checks.h"
#include "gateway/host_api.h"
#include "gateway/outputs.h"
#include "gateway/shell.h"
#include "grid/request.h"
#include "grid/grid.h"

namespace {

constexpr int grid_input_count = 9;
constexpr int grid_output_count = 4;

const char usage_text[] =
    "Usage: [fold_acc, trained, fingerprint, folds] = kelvo_cv_grid(label, "
    "instance, params, options, gamma, folds, seed, [shard, shards], "
    "verbose);\n"
    "       why = kelvo_cv_grid(params);\n"
    "kelvo_cv calls it; see help kelvo_cv.\n";

void report_to_host(const char* line) { mexPrintf("%s", line); }

bool is_full(const mxArray* array) {
  return mxIsDouble(array) && !mxIsSparse(array);
}

size_t element_count(const mxArray* array) {
  return mxGetM(array) * mxGetN(array);
}

// A full double scalar holding an integer from low to high.
bool integer_in(const mxArray* array, size_t index, double low, double high,
                double& value) {
  if (!is_full(array) || element_count(array) <= index) return false;
  value = mxGetPr(array)[index];
  return std::isfinite(value) && value == std::floor(value) && value >= low &&
         value <= high;
}

// params: a full double n x 3 matrix, column-major.
void describe_params(const mxArray* params, grid_request& request) {
  if (!is_full(params) || mxGetN(params) != 3) {
    request.params_read = refuse(grid_params_shape);
    return;
  }
  request.params = mxGetPr(params);
  request.param_rows = mxGetM(params);
  request.param_row_step = 1;
  request.param_column_step = int64_t(mxGetM(params));
}

// The option string as kelvo reads it; parsed is the parser's own
// refusal, said before the grid's.
void describe_options(const mxArray* options, grid_request& request,
                      refusal& parsed, std::string& text) {
  bool quiet = false;
  if (!copy_text_row(options, text)) {
    request.options_read = refuse(grid_options);
    return;
  }
  parsed = read_option_text(text, request.grid.kernel, quiet);
  if (is_refused(parsed)) request.options_read = refuse(grid_options);
}

void describe_gammas(const mxArray* gammas, grid_request& request) {
  if (!is_full(gammas) || (mxGetM(gammas) > 1 && mxGetN(gammas) > 1)) {
    request.gammas_read = refuse(grid_gamma_vector);
    return;
  }
  const double* values = mxGetPr(gammas);
  request.grid.gammas.assign(values, values + element_count(gammas));
}

// seed, shard [i n] and verbose.
void describe_run(const mxArray* const prhs[], grid_request& request) {
  const mxArray* seed = prhs[6];
  if (!is_full(seed) || element_count(seed) != 1) {
    request.seed_read = refuse(grid_seed);
    return;
  }
  request.grid.fold_seed = mxGetPr(seed)[0];
  double index = 0, count = 0;
  if (element_count(prhs[7]) != 2 ||
      !integer_in(prhs[7], 1, 1, double(size_limit - 1), count) ||
      !integer_in(prhs[7], 0, 1, count, index)) {
    request.share_read = refuse(grid_shard);
    return;
  }
  if (!is_full(prhs[8]) || element_count(prhs[8]) != 1) {
    request.share_read = refuse(grid_verbose);
    return;
  }
  request.grid.shard_index = int32_t(index) - 1;
  request.grid.shard_count = int32_t(count);
  request.grid.report = mxGetPr(prhs[8])[0] != 0 ? report_to_host : nullptr;
}

// The fold count k (a scalar, with more than one instance) or the fold
// of every instance, one per label.
void describe_folds(const mxArray* folds, size_t m, grid_request& request) {
  if (!is_full(folds)) {
    request.folds_read = refuse(grid_folds_vector);
    return;
  }
  const double* values = mxGetPr(folds);
  if (element_count(folds) == 1 && m > 1) {
    request.fold_count = values[0];
    return;
  }
  if (element_count(folds) != m) {
    request.folds_read = refuse(grid_folds_vector);
    return;
  }
  request.given_folds.assign(values, values + m);
}

// kelvo_cv_grid(params) and kelvo_cv_grid(params, options): the answers
// of kelvo_cv's own checks, in order, then the slots past them as 0x0.
// Each slot is written after the one before it: a creation that fails part
// way leaves the slots written so far a prefix.
void answer_checks(mex_call& call) {
  grid_request request;
  describe_params(call.prhs[0], request);
  const std::string why = check_grid_params(request).sentence;
  int written = 0;
  if (call.nrhs == 2) {
    refusal parsed;
    std::string text;
    describe_options(call.prhs[1], request, parsed, text);
    const double answers[2] = {
        double(request.grid.kernel.kernel_type),
        option_letters(text).find('g') != std::string::npos ? 1.0 : 0.0};
    for (; written < 2 && written < call.slot_count; ++written) {
      call.plhs[written] = mxCreateDoubleMatrix_730(1, 1, mxREAL);
      mxGetPr(call.plhs[written])[0] = answers[written];
    }
  }
  if (written < call.slot_count) call.plhs[written++] = mxCreateString(why.c_str());
  write_empty_outputs(call.plhs + written, call.slot_count - written);
}

void write_grid_outputs(mxArray* plhs[], int slot_count,
                        const grid_setup& setup,
                        const grid_outcome& outcome) {
  const size_t rows = size_t(grid_rows(setup));
  const size_t cols = size_t(grid_columns(setup)) * size_t(setup.fold_count);
  const std::vector<double>* arrays[2] = {&outcome.fold_acc, &outcome.trained};
  for (int slot = 0; slot < slot_count && slot < 2; ++slot) {
    plhs[slot] = mxCreateDoubleMatrix_730(rows, cols, mxREAL);
    const std::vector<double>& values = *arrays[slot];
    std::copy(values.begin(), values.end(), mxGetPr(plhs[slot]));
  }
  if (slot_count > 2) {
    const unsigned long long fingerprint =
        std::stoull(outcome.fingerprint, nullptr, 16);
    plhs[2] = mxCreateDoubleMatrix_730(1, 2, mxREAL);
    mxGetPr(plhs[2])[0] = double(fingerprint >> 32);
    mxGetPr(plhs[2])[1] = double(fingerprint & 0xffffffffULL);
  }
  if (slot_count > 3) {
    plhs[3] = mxCreateDoubleMatrix_730(setup.folds.size(), 1, mxREAL);
    double* folds = mxGetPr(plhs[3]);
    for (size_t i = 0; i < setup.folds.size(); ++i)
      folds[i] = double(setup.folds[i] + 1);
  }
}

// The grid's data, released whichever way the call ends (an exception
// unwinds it before the shell prints or reports anything).
struct grid_data {
  problem_set problem;
  grid_data() = default;
  grid_data(const grid_data&) = delete;
  grid_data& operator=(const grid_data&) = delete;
  ~grid_data() { release_problem(problem); }
};

void run_call(mex_call& call) {
  const mxArray** prhs = call.prhs;
  if (call.nrhs == 1 || call.nrhs == 2) return answer_checks(call);
  if (call.nrhs != grid_input_count) {
    mexPrintf("%s", usage_text);
    return fill_empty_outputs(call);
  }
  grid_request request;
  refusal parsed;
  std::string options;
  describe_params(prhs[2], request);
  describe_options(prhs[3], request, parsed, options);
  describe_gammas(prhs[4], request);
  describe_run(prhs, request);
  request.grid.fingerprint = call.slot_count > 2;
  describe_folds(prhs[5], element_count(prhs[0]), request);
  request.labels = describe_numbers(prhs[0]);
  request.instances = describe_instances(prhs[1]);
  grid_data data;
  grid_setup setup;
  grid_outcome outcome;
  const refusal refused =
      run_grid_request(request, call.settings, data.problem, setup, outcome);
  if (is_refused(refused)) {
    if (refused.code == grid_options) print_refusal(parsed);
    print_refusal(refused);
    return fill_empty_outputs(call);
  }
  write_grid_outputs(call.plhs, call.slot_count, setup, outcome);
}

const mex_function grid_function = {"kelvo_cv_grid", "kelvo_cv",
                                    grid_output_count, true, false,
                                    run_call, nullptr};

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  run_mex_function(grid_function, nlhs, plhs, nrhs, prhs);
}
