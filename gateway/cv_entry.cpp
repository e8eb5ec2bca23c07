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
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "call/plan.h"
#include "console/messages.h"
#include "gateway/checks.h"
#include "gateway/host_api.h"
#include "gateway/load.h"
#include "gateway/options.h"
#include "gateway/outputs.h"
#include "gateway/shell.h"
#include "grid/checks.h"
#include "grid/folds.h"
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

// Every row of params is a [lambda, mu, theta] kelvo accepts.
refusal check_params(const mxArray* params, grid_setup& setup) {
  if (!is_full(params) || mxGetN(params) != 3 || mxGetM(params) < 1 ||
      mxGetM(params) >= size_limit)
    return refuse(grid_params_shape);
  const size_t rows = mxGetM(params);
  const double* values = mxGetPr(params);
  setup.params.resize(rows * 3);
  for (size_t r = 0; r < rows; ++r)
    for (size_t k = 0; k < 3; ++k) setup.params[r * 3 + k] = values[r + k * rows];
  return check_grid_rows(setup.params);
}

bool read_params(const mxArray* params, grid_setup& setup) {
  return !print_refusal(check_params(params, setup));
}

// kelvo_cv_grid(params), for kelvo_cv's own checks: the refusal of params
// without its "Error: " and its newline ("row 2 of params: mu must be a
// finite number above 0"), or '' when every row is a setting kelvo takes;
// any further outputs asked for are 0x0.
void answer_params_check(mex_call& call) {
  grid_setup setup;
  const std::string text = check_params(call.prhs[0], setup).sentence;
  // Slot 0 first, then the others asked for as 0x0: a creation that fails
  // part way leaves the slots written so far a prefix.
  call.plhs[0] = mxCreateString(text.c_str());
  write_empty_outputs(call.plhs + 1, call.slot_count - 1);
}

// The option string as kelvo reads it, and the gamma list beside it.
bool read_kernel(const mxArray* const prhs[], grid_setup& setup) {
  if (parse_options(prhs[3], setup.kernel) != 0)
    return !print_refusal(refuse(grid_options));
  const mxArray* gammas = prhs[4];
  if (!is_full(gammas) || (mxGetM(gammas) > 1 && mxGetN(gammas) > 1))
    return !print_refusal(refuse(grid_gamma_vector));
  const double* values = mxGetPr(gammas);
  setup.gammas.assign(values, values + element_count(gammas));
  return !print_refusal(check_grid_gammas(setup.gammas, setup.kernel));
}

// The fold count k, drawn into stratified folds from the labels and the
// seed: an integer from 2 up.
bool draw_folds(const mxArray* folds, const problem_set& data,
                grid_setup& setup) {
  double count = 0;
  if (!integer_in(folds, 0, 1, double(size_limit - 1), count))
    return !print_refusal(refuse(grid_folds_numbers));
  setup.fold_count = int32_t(count);
  if (setup.fold_count < 2) return !print_refusal(refuse(grid_folds_few));
  setup.folds = draw_stratified_folds(data.train_labels.data(),
                                      size_t(data.num_train),
                                      setup.fold_count, setup.seed);
  return true;
}

// The fold of every instance, given one by one: integers from 1, at
// least two folds.
bool take_folds(const mxArray* folds, size_t m, grid_setup& setup) {
  if (!is_full(folds) || element_count(folds) != m)
    return !print_refusal(refuse(grid_folds_vector));
  const double* values = mxGetPr(folds);
  setup.folds.resize(m);
  double largest = 0;
  for (size_t i = 0; i < m; ++i) {
    if (!(values[i] >= 1 && values[i] < double(size_limit) &&
          values[i] == std::floor(values[i])))
      return !print_refusal(refuse(grid_folds_numbers));
    setup.folds[i] = int32_t(values[i]) - 1;
    if (values[i] > largest) largest = values[i];
  }
  setup.fold_count = int32_t(largest);
  return setup.fold_count >= 2 || !print_refusal(refuse(grid_folds_few));
}

// The fold of every instance, drawn from a fold count (a scalar) or given
// one by one; every fold up to the largest holds an instance.
bool read_folds(const mxArray* folds, const problem_set& data,
                grid_setup& setup) {
  const size_t m = size_t(data.num_train);
  const bool count = is_full(folds) && element_count(folds) == 1 && m > 1;
  if (!(count ? draw_folds(folds, data, setup) : take_folds(folds, m, setup)))
    return false;
  return !print_refusal(check_grid_folds(setup.folds, setup.fold_count));
}

bool read_run_settings(const mxArray* const prhs[], grid_setup& setup,
                       bool& verbose) {
  double seed = 0, index = 0, count = 0, chatty = 0;
  if (!integer_in(prhs[6], 0, 0, 9007199254740992.0, seed) ||
      element_count(prhs[6]) != 1)
    return !print_refusal(refuse(grid_seed));
  if (element_count(prhs[7]) != 2 ||
      !integer_in(prhs[7], 1, 1, double(size_limit - 1), count) ||
      !integer_in(prhs[7], 0, 1, count, index))
    return !print_refusal(refuse(grid_shard));
  if (!is_full(prhs[8]) || element_count(prhs[8]) != 1)
    return !print_refusal(refuse(grid_verbose));
  chatty = mxGetPr(prhs[8])[0];
  setup.seed = seed;
  setup.shard_index = int32_t(index) - 1;
  setup.shard_count = int32_t(count);
  verbose = chatty != 0;
  return true;
}

// The data as one training set, read by kelvo's own loader (labels from
// 1, finite values, sizes that fit), without a Gram matrix.
bool load_data(const mex_call& call, problem_set& data,
               kernel_options& kernel) {
  const mxArray** prhs = call.prhs;
  if (!mxIsDouble(prhs[0]) || !mxIsDouble(prhs[1]) || !mxIsSparse(prhs[1]))
    return !print_refusal(refuse(grid_data_kind));
  if (load_training_data(prhs[0], prhs[1], call.settings, data) != 0)
    return false;
  apply_default_gamma(data.num_features, kernel);
  return !print_refusal(check_grid_data(data));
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
        std::stoull(grid_fingerprint(setup), nullptr, 16);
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

// The grid's data, released whichever way the call ends.
problem_set grid_data;

void release_call() { release_problem(grid_data); }

void run_call(mex_call& call) {
  const mxArray** prhs = call.prhs;
  grid_setup setup;
  bool verbose = false;
  if (call.nrhs == 1) return answer_params_check(call);
  if (call.nrhs != grid_input_count) {
    mexPrintf("%s", usage_text);
    return fill_empty_outputs(call);
  }
  if (!read_params(prhs[2], setup) || !read_kernel(prhs, setup) ||
      !read_run_settings(prhs, setup, verbose) ||
      !load_data(call, grid_data, setup.kernel) ||
      !read_folds(prhs[5], grid_data, setup))
    return fill_empty_outputs(call);
  set_print_function(print_nothing);  // the trainings print nothing
  setup.data = &grid_data;
  setup.workers = call.settings.threads;
  setup.report = verbose ? report_to_host : nullptr;
  grid_outcome outcome;
  if (!run_grid(setup, call.settings, outcome)) {
    print_refusal(
        grid_plan_refusal(plan_setup(setup, call.settings), call.settings));
    return fill_empty_outputs(call);
  }
  write_grid_outputs(call.plhs, call.slot_count, setup, outcome);
}

const mex_function grid_function = {"kelvo_cv_grid", "kelvo_cv",
                                    grid_output_count, true, false,
                                    run_call, release_call};

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  run_mex_function(grid_function, nlhs, plhs, nrhs, prhs);
}
