// kelvo_cv_grid: the trainings of a cross-validation grid, for kelvo_cv.
//
//   [fold_acc, trained, fingerprint] = kelvo_cv_grid(label, instance,
//       params, options, gamma, folds, seed, shard, verbose)
//
// label holds class numbers from 1 (kelvo_classes makes them), folds the
// fold 1..k of every instance, shard [i n] the share run here. fold_acc
// and trained are n x (g*k): grid point (row r, gamma column c) on fold f
// at row r, column (f-1)*g + c; trained is 1 where this share trained it.
// fingerprint is two doubles, the high and the low 32 bits of the grid's
// fingerprint. On a refusal every output is 0x0 after one line saying why.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <new>
#include <string>
#include <vector>

#include "console/interrupt.h"
#include "console/messages.h"
#include "console/profile.h"
#include "gateway/checks.h"
#include "gateway/host_api.h"
#include "gateway/load.h"
#include "gateway/options.h"
#include "gateway/outputs.h"
#include "grid/grid.h"
#include "machine/memory.h"
#include "parallel/parallel.h"
#include "problem/problem.h"

namespace {

constexpr int grid_input_count = 9;
constexpr int grid_output_count = 3;

const char usage_text[] =
    "Usage: [fold_acc, trained, fingerprint] = kelvo_cv_grid(label, "
    "instance, params, options, gamma, folds, seed, [shard, shards], "
    "verbose);\n"
    "kelvo_cv calls it; see help kelvo_cv.\n";

bool host_interrupt_pending() { return utIsInterruptPending(); }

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
bool read_params(const mxArray* params, grid_setup& setup) {
  if (!is_full(params) || mxGetN(params) != 3 || mxGetM(params) < 1 ||
      mxGetM(params) >= size_limit)
    return print_refusal(
        "Error: params must be a full double n x 3 matrix of [lambda, mu, "
        "theta] rows\n");
  const size_t rows = mxGetM(params);
  const double* values = mxGetPr(params);
  setup.params.resize(rows * 3);
  for (size_t r = 0; r < rows; ++r) {
    const double lambda = values[r], mu = values[r + rows];
    const double theta = values[r + 2 * rows];
    const char* why = !(std::isfinite(lambda) && lambda > 0)
                          ? "lambda must be a finite number above 0"
                      : !(std::isfinite(mu) && mu > 0)
                          ? "mu must be a finite number above 0"
                      : !(std::isfinite(theta) && theta != 1)
                          ? "theta must be a finite number other than 1"
                          : nullptr;
    if (why) {
      mexPrintf("Error: row %llu of params: %s\n",
                static_cast<unsigned long long>(r + 1), why);
      return false;
    }
    setup.params[r * 3] = lambda;
    setup.params[r * 3 + 1] = mu;
    setup.params[r * 3 + 2] = theta;
  }
  return true;
}

// The option string as kelvo reads it, and the gamma list beside it.
bool read_kernel(const mxArray* const prhs[], grid_setup& setup) {
  const mxArray* option_inputs[6] = {nullptr, nullptr, nullptr,
                                     nullptr, nullptr, prhs[3]};
  if (parse_options(6, option_inputs, setup.kernel) != 0)
    return print_refusal(
        "Error: options must be one row of kelvo options (see help kelvo)\n");
  const mxArray* gammas = prhs[4];
  if (!is_full(gammas) || (mxGetM(gammas) > 1 && mxGetN(gammas) > 1))
    return print_refusal("Error: gamma must be a full double vector\n");
  const double* values = mxGetPr(gammas);
  setup.gammas.assign(values, values + element_count(gammas));
  for (double gamma : setup.gammas)
    if (!(std::isfinite(gamma) && gamma > 0))
      return print_refusal("Error: every gamma must be finite and above 0\n");
  if (!setup.gammas.empty() && setup.kernel.kernel_type == linear_kernel)
    return print_refusal(
        "Error: a gamma list needs the polynomial, RBF or sigmoid kernel\n");
  return true;
}

// The fold of every instance: integers from 1, every fold up to the
// largest holding an instance, at least two folds.
bool read_folds(const mxArray* folds, size_t m, grid_setup& setup) {
  if (!is_full(folds) || element_count(folds) != m)
    return print_refusal(
        "Error: folds must be a full double vector, one fold per instance\n");
  const double* values = mxGetPr(folds);
  setup.folds.resize(m);
  double largest = 0;
  for (size_t i = 0; i < m; ++i) {
    if (!(values[i] >= 1 && values[i] < double(size_limit) &&
          values[i] == std::floor(values[i])))
      return print_refusal("Error: folds must hold fold numbers from 1\n");
    setup.folds[i] = int32_t(values[i]) - 1;
    if (values[i] > largest) largest = values[i];
  }
  setup.fold_count = int32_t(largest);
  if (setup.fold_count < 2)
    return print_refusal("Error: folds must hold at least two folds\n");
  std::vector<char> used(size_t(setup.fold_count), 0);
  for (int32_t fold : setup.folds) used[size_t(fold)] = 1;
  for (char fold_used : used)
    if (!fold_used)
      return print_refusal("Error: every fold from 1 up must hold an instance\n");
  return true;
}

bool read_run_settings(const mxArray* const prhs[], grid_setup& setup,
                       bool& verbose) {
  double seed = 0, index = 0, count = 0, chatty = 0;
  if (!integer_in(prhs[6], 0, 0, 9007199254740992.0, seed) ||
      element_count(prhs[6]) != 1)
    return print_refusal("Error: seed must be a non-negative integer\n");
  if (element_count(prhs[7]) != 2 ||
      !integer_in(prhs[7], 1, 1, double(size_limit - 1), count) ||
      !integer_in(prhs[7], 0, 1, count, index))
    return print_refusal(
        "Error: shard must be [i n], integers with 1 <= i <= n\n");
  if (!is_full(prhs[8]) || element_count(prhs[8]) != 1)
    return print_refusal("Error: verbose must be a double scalar\n");
  chatty = mxGetPr(prhs[8])[0];
  setup.seed = seed;
  setup.shard_index = int32_t(index) - 1;
  setup.shard_count = int32_t(count);
  verbose = chatty != 0;
  return true;
}

// The data as one training set, read by kelvo's own loader (labels from
// 1, finite values, sizes that fit), without a Gram matrix.
bool load_data(const mxArray* const prhs[], problem_set& data,
               kernel_options& kernel) {
  if (!mxIsDouble(prhs[0]) || !mxIsDouble(prhs[1]) || !mxIsSparse(prhs[1]))
    return print_refusal(
        "Error: label must be a double column and instance a sparse double "
        "matrix\n");
  if (load_training_data(prhs[0], prhs[1], data) != 0) return false;
  if (kernel.kernel_type == rbf_kernel && kernel.gamma == 0 &&
      data.num_features > 0)
    kernel.gamma = 1.0 / data.num_features;
  if (kernel.kernel_type != linear_kernel &&
      uint64_t(data.num_train) * uint64_t(data.num_train) >= size_limit)
    return print_refusal(
        "Error: problem too large: every array must hold fewer than 2^31 "
        "elements\n");
  return data.num_train >= 2 ||
         print_refusal("Error: cross-validation needs at least two instances\n");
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
}

// "812.4 MiB" below 1 GiB, "17.3 GiB" from there on.
void print_memory_refusal(double needed, int64_t available) {
  const double mib = 1024.0 * 1024.0;
  char texts[2][32];
  const double sizes[2] = {needed, double(available)};
  for (int k = 0; k < 2; ++k)
    if (sizes[k] < 1024 * mib)
      std::snprintf(texts[k], sizeof texts[k], "%.1f MiB", sizes[k] / mib);
    else
      std::snprintf(texts[k], sizeof texts[k], "%.1f GiB",
                    sizes[k] / (1024 * mib));
  mexPrintf(
      "Error: kelvo_cv needs %s for one training beside one kernel "
      "setting's matrices; %s of memory is available\n",
      texts[0], texts[1]);
}

void run_call(int slot_count, mxArray* plhs[], int nrhs, const mxArray* prhs[],
              problem_set& data) {
  grid_setup setup;
  bool verbose = false;
  if (nrhs != grid_input_count) {
    mexPrintf("%s", usage_text);
    return write_empty_outputs(plhs, slot_count);
  }
  if (!read_params(prhs[2], setup) || !read_kernel(prhs, setup) ||
      !read_run_settings(prhs, setup, verbose) ||
      !load_data(prhs, data, setup.kernel) ||
      !read_folds(prhs[5], size_t(data.num_train), setup))
    return write_empty_outputs(plhs, slot_count);
  set_print_function(print_nothing);  // the trainings print nothing
  setup.data = &data;
  setup.workers = thread_count();
  setup.report = verbose ? report_to_host : nullptr;
  grid_outcome outcome;
  const int64_t available = available_memory_bytes();
  if (!run_grid(setup, available, outcome)) {
    print_memory_refusal(grid_footprint_bytes(setup, 1, 1), available);
    return write_empty_outputs(plhs, slot_count);
  }
  write_grid_outputs(plhs, slot_count, setup, outcome);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  const int slot_count =
      nlhs < 1 ? 1 : (nlhs > grid_output_count ? grid_output_count : nlhs);
  current_profile = call_profile{};
  current_profile.threads = thread_count();
  set_interrupt_poll(host_interrupt_pending);
  problem_set data;
  bool out_of_memory = false;
  try {
    run_call(slot_count, plhs, nrhs, prhs, data);
  } catch (const call_interrupted&) {
    // The interrupt stays pending: the host handles it once we return.
    set_interrupt_poll(nullptr);
    mexPrintf("kelvo_cv: interrupted\n");
    write_empty_outputs(plhs, slot_count);
    return;
  } catch (const std::bad_alloc&) {
    set_interrupt_poll(nullptr);
    release_problem(data);
    if (!report_memory_through_host) throw;  // the host reports its own
    out_of_memory = true;
  } catch (...) {
    set_interrupt_poll(nullptr);
    mexPrintf("Error: kelvo_cv_grid stopped on an unexpected failure\n");
    write_empty_outputs(plhs, slot_count);
    return;
  }
  set_interrupt_poll(nullptr);
  // Reported once the exception is gone: the host's error does not return.
  if (out_of_memory) report_out_of_memory("kelvo_cv_grid");
}
