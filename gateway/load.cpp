// Loading a call's inputs into the problem record. Everything the host
// hands us is checked here, before anything is allocated, so that the
// solver can rely on finite training data, class numbers from 1 to K and
// sizes whose products fit a 32-bit signed integer.
#include "gateway/load.h"

#include <cmath>
#include <cstdio>

#include "gateway/checks.h"
#include "machine/memory.h"
#include "parallel/parallel.h"
#include "problem/footprint.h"

namespace {

// lambda, mu, theta from input 4: a full double array of three or more
// elements whose values make the training problem well defined.
bool read_parameters(const mxArray* params, problem_set& problem) {
  if (!mxIsDouble(params) || mxIsSparse(params) ||
      mxGetM(params) * mxGetN(params) < 3)
    return print_refusal(
        "Error: [lambda, mu, theta] must be a full double array with at "
        "least three elements\n");
  const double* values = mxGetPr(params);
  problem.lambda = values[0];
  problem.mu = values[1];
  problem.theta = values[2];
  if (!std::isfinite(problem.lambda) || !(problem.lambda > 0))
    return print_refusal("Error: lambda must be a finite number above 0\n");
  if (!std::isfinite(problem.mu) || !(problem.mu > 0))
    return print_refusal("Error: mu must be a finite number above 0\n");
  if (!std::isfinite(problem.theta) || problem.theta == 1)
    return print_refusal("Error: theta must be a finite number other than 1\n");
  return true;
}

// Every count of the training and the test set.
bool counts_fit(const mxArray* prhs[]) {
  return set_counts_fit(prhs[0], prhs[1]) && set_counts_fit(prhs[2], prhs[3]);
}

// Training labels must be finite class numbers of at least 1; the class
// count K is the largest label truncated toward zero.
bool read_class_count(const mxArray* labels, int32_t m, problem_set& problem) {
  const double* values = mxGetPr(labels);
  double largest = 0;
  for (int32_t i = 0; i < m; ++i) {
    if (!std::isfinite(values[i]) || values[i] < 1)
      return print_refusal(
          "Error: training labels must be finite class numbers of at least "
          "1\n");
    if (values[i] > largest) largest = values[i];
  }
  if (largest >= double(size_limit))
    return print_refusal("Error: training label too large\n");
  problem.num_classes = int32_t(largest);
  return true;
}

// Element counts of every array the call will allocate.
bool products_fit(const problem_set& problem, bool needs_gram) {
  const uint64_t m = uint64_t(problem.num_train);
  const uint64_t k = uint64_t(problem.num_classes);
  const uint64_t products[] = {needs_gram ? m * m : 0,
                               needs_gram ? uint64_t(problem.num_test) * m : 0,
                               m * k, uint64_t(problem.num_test) * k,
                               k * uint64_t(problem.num_features)};
  for (uint64_t product : products)
    if (product >= size_limit) return false;
  return true;
}

// Every check that needs no allocation, in the order the messages take
// precedence. Fills the sizes and parameters of problem.
bool check_inputs(const mxArray* prhs[], problem_set& problem,
                  bool needs_gram) {
  if (!read_parameters(prhs[4], problem)) return false;
  if (!is_full_column(prhs[0]) || !is_full_column(prhs[2]))
    return print_refusal(
        "Error: label vector must be a full (not sparse) double column\n");
  if (!counts_fit(prhs))
    return print_refusal(
        "Error: problem too large: every count must stay "
        "below 2^31\n");
  problem.num_train = int32_t(mxGetM(prhs[0]));
  if (mxGetN(prhs[1]) != uint64_t(problem.num_train))
    return print_refusal(
        "Length of training label vector does not match # of training "
        "instances\n");
  problem.num_features = int32_t(mxGetM(prhs[1]));
  problem.num_test = int32_t(mxGetM(prhs[2]));
  if (mxGetN(prhs[3]) != uint64_t(problem.num_test))
    return print_refusal(
        "Length of testing label vector does not match # of testing "
        "instances\n");
  if (!read_class_count(prhs[0], problem.num_train, problem)) return false;
  if (!values_finite(prhs[1], problem.num_train))
    return print_refusal("Error: training instance values must be finite\n");
  if (!products_fit(problem, needs_gram))
    return print_refusal(
        "Error: problem too large: every array must hold "
        "fewer than 2^31 elements\n");
  return true;
}

// "812.4 MiB" below 1 GiB, "17.3 GiB" from there on.
void format_memory_size(double bytes, char* text, size_t size) {
  const double mib = 1024.0 * 1024.0;
  if (bytes < 1024 * mib)
    std::snprintf(text, size, "%.1f MiB", bytes / mib);
  else
    std::snprintf(text, size, "%.1f GiB", bytes / (1024 * mib));
}

// Refuses a call whose arrays would not fit in the memory left to the
// process: the system would grant them and then kill the host process
// when they are touched. Without a figure from the platform, no check.
bool memory_suffices(const mxArray* prhs[], const problem_set& problem,
                     int32_t kernel_type) {
  call_sizes sizes;
  sizes.num_train = problem.num_train;
  sizes.num_features = problem.num_features;
  sizes.num_classes = problem.num_classes;
  sizes.num_test = problem.num_test;
  sizes.train_capacity = int64_t(mxGetNzmax_730(prhs[1]));
  sizes.test_capacity = int64_t(mxGetNzmax_730(prhs[3]));
  sizes.kernel_type = kernel_type;
  sizes.thread_count = thread_count();
  const double needed = call_footprint_bytes(sizes);
  const int64_t available = available_memory_bytes();
  if (available == no_memory_figure || needed <= double(available)) return true;
  char needed_text[32], available_text[32];
  format_memory_size(needed, needed_text, sizeof needed_text);
  format_memory_size(double(available), available_text, sizeof available_text);
  mexPrintf(
      "Error: kelvo needs %s for this problem; %s of memory is "
      "available\n",
      needed_text, available_text);
  return false;
}

// Copies count sparse columns into one pool, each instance followed by its
// terminator; starts[i] points at the first entry of column i. Column i
// starts at column_start[i] + i, after the entries and terminators of the
// columns before it, so that the workers copy the columns independently;
// the slots past the last column's terminator hold terminators too.
void copy_instances(const mxArray* instances, int32_t count, entry_pool& pool,
                    std::vector<const feature_entry*>& starts) {
  const double* values = mxGetPr(instances);
  const mwIndex* rows = mxGetIr_730(instances);
  const mwIndex* column_start = mxGetJc_730(instances);
  pool.resize(mxGetNzmax_730(instances) + uint64_t(count));
  starts.resize(size_t(count));
  run_ranges(
      thread_count(), size_t(count), 1024,
      [&](size_t first, size_t last, int32_t) {
        for (size_t i = first; i < last; ++i) {
          size_t next = size_t(column_start[i]) + i;
          starts[i] = &pool[next];
          for (mwIndex k = column_start[i]; k < column_start[i + 1]; ++k)
            pool[next++] = feature_entry{int32_t(rows[k]) + 1, values[k]};
          pool[next] = feature_entry{-1, 0};
        }
      });
  const size_t used = size_t(column_start[count]) + size_t(count);
  for (size_t k = used; k < pool.size(); ++k) pool[k] = feature_entry{-1, 0};
}

void copy_labels(const mxArray* labels, int32_t count,
                 std::vector<double>& copy) {
  const double* values = mxGetPr(labels);
  copy.assign(values, values + count);
}

// Labels, entry lists and squared norms of the num_train training
// instances, and the RBF default gamma, 1/d for the training matrix's d
// rows.
void load_training_set(const mxArray* labels, const mxArray* instances,
                       problem_set& problem, kernel_options& options) {
  const int32_t m = problem.num_train;
  copy_labels(labels, m, problem.train_labels);
  copy_instances(instances, m, problem.train_pool, problem.train_instances);
  if (options.kernel_type == rbf_kernel && options.gamma == 0 &&
      problem.num_features > 0)
    options.gamma = 1.0 / problem.num_features;
  problem.train_sq_norms.resize(size_t(m));
  run_ranges(thread_count(), size_t(m), 1024,
             [&](size_t first, size_t last, int32_t) {
               for (size_t i = first; i < last; ++i)
                 problem.train_sq_norms[i] = sparse_dot(
                     problem.train_instances[i], problem.train_instances[i]);
             });
}

void load_test_set(const mxArray* labels, const mxArray* instances,
                   problem_set& problem) {
  copy_labels(labels, problem.num_test, problem.test_labels);
  copy_instances(instances, problem.num_test, problem.test_pool,
                 problem.test_instances);
}

}  // namespace

int load_problem(const mxArray* prhs[], problem_set& problem,
                 kernel_options& options) {
  const bool needs_gram = options.kernel_type != linear_kernel;
  if (!check_inputs(prhs, problem, needs_gram)) return -1;
  if (!memory_suffices(prhs, problem, options.kernel_type)) return -1;
  load_training_set(prhs[0], prhs[1], problem, options);
  load_test_set(prhs[2], prhs[3], problem);
  if (needs_gram) build_gram_matrices(problem, options);
  return 0;
}

int load_training_data(const mxArray* labels, const mxArray* instances,
                       problem_set& problem) {
  const char* refusal = nullptr;
  if (!is_full_column(labels))
    refusal = "Error: label vector must be a full (not sparse) double column\n";
  else if (!set_counts_fit(labels, instances))
    refusal = "Error: problem too large: every count must stay below 2^31\n";
  else if (mxGetN(instances) != mxGetM(labels))
    refusal =
        "Length of training label vector does not match # of training "
        "instances\n";
  if (refusal) {
    print_refusal(refusal);
    return -1;
  }
  problem.num_train = int32_t(mxGetM(labels));
  problem.num_features = int32_t(mxGetM(instances));
  if (!read_class_count(labels, problem.num_train, problem)) return -1;
  if (!values_finite(instances, problem.num_train))
    refusal = "Error: training instance values must be finite\n";
  else if (!products_fit(problem, false))
    refusal =
        "Error: problem too large: every array must hold fewer than 2^31 "
        "elements\n";
  if (refusal) {
    print_refusal(refusal);
    return -1;
  }
  kernel_options linear;  // no default gamma to apply
  load_training_set(labels, instances, problem, linear);
  return 0;
}

// The inputs of a prediction: a model and the test set it is applied to.
namespace {

typedef unsigned long long count_text;  // a host size as printf shows it

const char counts_too_large[] =
    "Error: problem too large: every count must stay below 2^31\n";
const char products_too_large[] =
    "Error: problem too large: every array must hold fewer than 2^31 "
    "elements\n";

bool is_double_column(const mxArray* array) {
  return mxIsDouble(array) && !mxIsSparse(array) &&
         (mxGetN(array) == 1 || (mxGetM(array) == 0 && mxGetN(array) == 0));
}

bool is_full_double(const mxArray* array) {
  return mxIsDouble(array) && !mxIsSparse(array);
}

bool is_sparse_double(const mxArray* array) {
  return mxIsDouble(array) && mxIsSparse(array);
}

// One check of an input's kind: name is the input's name in the usage text.
bool kind_fits(bool fits, const char* name, const char* kind) {
  if (!fits) mexPrintf("Error: %s must be a %s\n", name, kind);
  return fits;
}

// A count of rows or columns that must match the count of labels.
bool count_matches(uint64_t count, const char* name, const char* what,
                   uint64_t labels, const char* label_name) {
  if (count == labels) return true;
  mexPrintf("Error: %s has %llu %s; it must have %llu, one per %s\n", name,
            count_text(count), what, count_text(labels), label_name);
  return false;
}

bool size_fits(const mxArray* array) {
  return mxGetM(array) < size_limit && mxGetN(array) < size_limit;
}

// The test set of inputs labels and instances: kinds, counts and sizes.
bool check_test_set(const mxArray* labels, const mxArray* instances,
                    problem_set& problem) {
  if (!kind_fits(is_double_column(labels), "testing_label",
                 "full double column") ||
      !kind_fits(is_sparse_double(instances), "testing_instance",
                 "sparse double matrix"))
    return false;
  if (!set_counts_fit(labels, instances))
    return print_refusal(counts_too_large);
  problem.num_test = int32_t(mxGetM(labels));
  return count_matches(mxGetN(instances), "testing_instance", "columns",
                       uint64_t(problem.num_test), "testing label");
}

// Inputs 0-3: training_label, training_instance, alpha, beta. K is the
// column count of alpha and every training label must name one of its
// classes.
bool check_model(const mxArray* prhs[], problem_set& problem) {
  if (!kind_fits(is_double_column(prhs[0]), "training_label",
                 "full double column") ||
      !kind_fits(is_sparse_double(prhs[1]), "training_instance",
                 "sparse double matrix") ||
      !kind_fits(is_full_double(prhs[2]), "alpha", "full double matrix") ||
      !kind_fits(is_double_column(prhs[3]), "beta", "full double column"))
    return false;
  if (!set_counts_fit(prhs[0], prhs[1]) || !size_fits(prhs[2]) ||
      !size_fits(prhs[3]))
    return print_refusal(counts_too_large);
  problem.num_train = int32_t(mxGetM(prhs[0]));
  problem.num_features = int32_t(mxGetM(prhs[1]));
  const uint64_t m = uint64_t(problem.num_train);
  if (!count_matches(mxGetN(prhs[1]), "training_instance", "columns", m,
                     "training label") ||
      !count_matches(mxGetM(prhs[2]), "alpha", "rows", m, "training label") ||
      !count_matches(mxGetM(prhs[3]), "beta", "rows", m, "training label"))
    return false;
  if (!read_class_count(prhs[0], problem.num_train, problem)) return false;
  const int32_t num_classes = int32_t(mxGetN(prhs[2]));
  if (problem.num_classes > num_classes) {
    mexPrintf(
        "Error: training_label holds class %d, but alpha has %d "
        "columns, one per class\n",
        problem.num_classes, num_classes);
    return false;
  }
  problem.num_classes = num_classes;
  if (!values_finite(prhs[1], problem.num_train))
    return print_refusal("Error: training instance values must be finite\n");
  return true;
}

// A rows x cols host matrix as a row-major copy: element (r, c) at
// r*cols + c.
void copy_row_major(const mxArray* matrix, std::vector<double>& copy) {
  const size_t rows = mxGetM(matrix), cols = mxGetN(matrix);
  const double* values = mxGetPr(matrix);
  copy.resize(rows * cols);
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c) copy[r * cols + c] = values[r + c * rows];
}

}  // namespace

int load_model_prediction(const mxArray* prhs[], problem_set& problem,
                          kernel_options& options, prediction_model& model) {
  const bool needs_gram = options.kernel_type != linear_kernel;
  if (!check_model(prhs, problem) || !check_test_set(prhs[4], prhs[5], problem))
    return -1;
  if (!products_fit(problem, needs_gram)) {
    print_refusal(products_too_large);
    return -1;
  }
  load_training_set(prhs[0], prhs[1], problem, options);
  load_test_set(prhs[4], prhs[5], problem);
  copy_row_major(prhs[2], model.alpha);
  const double* beta = mxGetPr(prhs[3]);
  model.beta.assign(beta, beta + problem.num_train);
  if (needs_gram) build_test_gram(problem, options);
  return 0;
}

int load_weight_prediction(const mxArray* prhs[], problem_set& problem,
                           prediction_model& model) {
  if (!kind_fits(is_full_double(prhs[0]), "w", "full double matrix") ||
      !check_test_set(prhs[1], prhs[2], problem))
    return -1;
  if (!size_fits(prhs[0])) {
    print_refusal(counts_too_large);
    return -1;
  }
  problem.num_classes = int32_t(mxGetM(prhs[0]));
  problem.num_features = int32_t(mxGetN(prhs[0]));
  if (!products_fit(problem, false)) {
    print_refusal(products_too_large);
    return -1;
  }
  load_test_set(prhs[1], prhs[2], problem);
  copy_row_major(prhs[0], model.w);
  return 0;
}
