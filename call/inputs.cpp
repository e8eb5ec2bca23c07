// Everything the host hands over is checked here before anything is
// allocated, so that the solver can rely on finite training data, class
// numbers from 1 to K and sizes whose products fit a 32-bit signed integer.
#include "call/inputs.h"

#include <cmath>

#include "parallel/parallel.h"

// Any width passes when there are no rows, so an empty array counts as an empty column. Otherwise
// one column is enough and extra ones are tolerated: later reads run from values[0] to values[rows
// - 1], so they never leave the first column.
bool is_full_column(const array_view& labels) {
  return !labels.is_sparse && (labels.rows == 0 || labels.cols > 0);
}

// Has to pass before a caller narrows rows or cols to int32_t. The last count, capacity plus one
// per column, is the exact pool length copy_instances allocates: every stored-entry slot and a
// terminator for each instance.
bool set_counts_fit(const array_view& labels, const array_view& instances) {
  const uint64_t counts[] = {labels.rows, instances.rows, instances.cols,
                             instances.capacity + instances.cols};
  for (uint64_t count : counts)
    if (count >= size_limit) return false;
  return true;
}

bool values_finite(const array_view& instances, int32_t count) {
  // Scans the entries in use, not the capacity: with col_start[count] = 7 and room for 10, the
  // last three slots are never read. count must be the matrix's number of columns, which callers
  // establish first.
  const uint64_t stored = instances.col_start[count];
  for (uint64_t k = 0; k < stored; ++k)
    if (!std::isfinite(instances.values[k])) return false;
  return true;
}

// The class count is the largest label, not the number of distinct ones: labels 1, 1, 5 give 5
// classes. With no instances it is 0. num_classes is written only on success.
refusal read_class_count(const array_view& labels, int32_t count,
                         problem_set& problem) {
  double largest = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double label = labels.values[i];
    // The finiteness test is needed beside the lower bound, because NaN < 1 is false and a NaN
    // would otherwise slip through.
    if (!std::isfinite(label) || label < 1) return refuse(train_labels_invalid);
    if (label > largest) largest = label;
  }
  // Compared as a double before the cast below, since converting a double outside int32_t's range
  // is undefined.
  if (largest >= double(size_limit)) return refuse(train_label_too_large);
  problem.num_classes = int32_t(largest);
  return refusal{};
}

// Covers the K-wide arrays: m * K for alpha, one decision value per test instance and class, and K
// * d for the linear weights. The factors are widened first, so 50000 * 50000 = 2500000000 is
// compared exactly instead of overflowing 32 bits.
bool products_fit(const problem_set& problem) {
  const uint64_t m = uint64_t(problem.num_train);
  const uint64_t k = uint64_t(problem.num_classes);
  const uint64_t products[] = {m * k, uint64_t(problem.num_test) * k,
                               k * uint64_t(problem.num_features)};
  for (uint64_t product : products)
    if (product >= size_limit) return false;
  return true;
}

call_sizes sizes_of(const problem_set& problem, const array_view& train,
                    const array_view& test, int32_t kernel_type) {
  call_sizes sizes;
  sizes.num_train = problem.num_train;
  sizes.num_features = problem.num_features;
  sizes.num_classes = problem.num_classes;
  sizes.num_test = problem.num_test;
  // Capacity rather than the entries in use, because the pools are allocated for every slot.
  sizes.train_capacity = int64_t(train.capacity);
  sizes.test_capacity = int64_t(test.capacity);
  sizes.kernel_type = kernel_type;
  return sizes;
}

namespace {

// lambda, mu, theta: a full double array of three or more elements whose
// values make the training problem well defined.
refusal read_parameters(const array_view& params, problem_set& problem) {
  // Shape is free as long as three elements exist, so a row and a column both work; elements past
  // the third are ignored.
  if (!params.is_double || params.is_sparse || params.rows * params.cols < 3)
    return refuse(params_not_array);
  problem.lambda = params.values[0];
  problem.mu = params.values[1];
  problem.theta = params.values[2];
  // A null result means the three values are accepted; otherwise the text travels with the refusal
  // as its reason.
  if (const char* why =
          broken_parameter_rule(problem.lambda, problem.mu, problem.theta))
    return refuse(bad_parameter, why);
  return refusal{};
}

// Every check that needs no allocation, in the order the refusals take
// precedence. Fills the sizes and parameters of problem.
refusal check_call_inputs(const call_inputs& in, problem_set& problem) {
  const refusal parameters = read_parameters(in.params, problem);
  if (is_refused(parameters)) return parameters;
  if (!is_full_column(in.train_labels) || !is_full_column(in.test_labels))
    return refuse(label_not_column);
  // Must stay ahead of the int32_t casts below, which rely on these bounds.
  if (!set_counts_fit(in.train_labels, in.train_instances) ||
      !set_counts_fit(in.test_labels, in.test_instances))
    return refuse(counts_too_large);
  problem.num_train = int32_t(in.train_labels.rows);
  if (in.train_instances.cols != uint64_t(problem.num_train))
    return refuse(train_length);
  problem.num_features = int32_t(in.train_instances.rows);
  problem.num_test = int32_t(in.test_labels.rows);
  if (in.test_instances.cols != uint64_t(problem.num_test))
    return refuse(test_length);
  const refusal classes =
      read_class_count(in.train_labels, problem.num_train, problem);
  if (is_refused(classes)) return classes;
  // Runs after the column count is known to equal num_train, so col_start[num_train] is the
  // matrix's last offset. Only training values are scanned; test values are copied as they come.
  if (!values_finite(in.train_instances, problem.num_train))
    return refuse(train_values_invalid);
  // Comes last because it needs the class count read from the labels.
  if (!products_fit(problem)) return refuse(products_too_large);
  return refusal{};
}

// Copies count sparse columns into one pool, each instance followed by its
// terminator; starts[i] points at the first entry of column i. Column i
// starts at col_start[i] + i, after the entries and terminators of the
// columns before it, so that the workers copy the columns independently;
// the slots past the last column's terminator hold terminators too.
void copy_instances(const array_view& instances, int32_t count,
                    int32_t workers, entry_pool& pool,
                    std::vector<const feature_entry*>& starts) {
  const double* values = instances.values;
  const uint64_t* rows = instances.row_index;
  const uint64_t* column_start = instances.col_start;
  // Sized once, before any address is taken: starts holds pointers into this pool, so resizing it
  // later would leave them dangling.
  pool.resize(instances.capacity + uint64_t(count));
  starts.resize(size_t(count));
  run_ranges(workers, size_t(count), 1024,
             [&](size_t first, size_t last, int32_t) {
               for (size_t i = first; i < last; ++i) {
                 // With col_start = {0, 2, 2, 5}, column 0 fills slots 0 and 1 with its terminator
                 // in 2, the empty column 1 has only its terminator in slot 3, and column 2 fills
                 // 4 to 6 with its terminator in 7.
                 size_t next = size_t(column_start[i]) + i;
                 starts[i] = &pool[next];
                 // Row indices from zero become feature numbers from 1, so no entry can be
                 // mistaken for the terminator's -1.
                 for (uint64_t k = column_start[i]; k < column_start[i + 1];
                      ++k)
                   pool[next++] = feature_entry{int32_t(rows[k]) + 1, values[k]};
                 pool[next] = feature_entry{-1, 0};
               }
             });
  // In the example above used is 5 + 3 = 8; a capacity of 9 makes the pool 12 long, and slots 8 to
  // 11 are filled here.
  const size_t used = size_t(column_start[count]) + size_t(count);
  for (size_t k = used; k < pool.size(); ++k) pool[k] = feature_entry{-1, 0};
}

void copy_labels(const array_view& labels, int32_t count,
                 std::vector<double>& copy) {
  copy.assign(labels.values, labels.values + count);
}

}  // namespace

// A gamma of 0 stands for "not given" with the RBF kernel: 20 features give 0.05. With no features
// it stays 0, which avoids dividing by zero.
void apply_default_gamma(int32_t num_features, kernel_options& options) {
  if (options.kernel_type == rbf_kernel && options.gamma == 0 &&
      num_features > 0)
    options.gamma = 1.0 / num_features;
}

// Expects num_train and num_features to be set and the inputs checked already. May change options
// through the gamma default.
void load_training_set(const array_view& labels, const array_view& instances,
                       int32_t workers, problem_set& problem,
                       kernel_options& options) {
  const int32_t m = problem.num_train;
  problem.workers = workers;
  copy_labels(labels, m, problem.train_labels);
  copy_instances(instances, m, workers, problem.train_pool,
                 problem.train_instances);
  apply_default_gamma(problem.num_features, options);
  problem.train_sq_norms.resize(size_t(m));
  // Follows the copy because each norm is an instance's dot product with itself, read from the
  // pool: values 3 and 4 give 25.
  run_ranges(workers, size_t(m), 1024,
             [&](size_t first, size_t last, int32_t) {
               for (size_t i = first; i < last; ++i)
                 problem.train_sq_norms[i] = sparse_dot(
                     problem.train_instances[i], problem.train_instances[i]);
             });
}

void load_test_set(const array_view& labels, const array_view& instances,
                   int32_t workers, problem_set& problem) {
  problem.workers = workers;
  copy_labels(labels, problem.num_test, problem.test_labels);
  copy_instances(instances, problem.num_test, workers, problem.test_pool,
                 problem.test_instances);
}

// Checks, then plans memory, then allocates. A refusal can leave sizes and parameters in problem,
// but no labels or pools have been copied by then.
refusal load_call(const call_inputs& inputs, const call_settings& settings,
                  problem_set& problem, kernel_options& options) {
  const refusal checked = check_call_inputs(inputs, problem);
  if (is_refused(checked)) return checked;
  const call_plan plan =
      plan_call(sizes_of(problem, inputs.train_instances,
                         inputs.test_instances, options.kernel_type),
                settings);
  if (!plan.fits) return plan_refusal(plan, settings);
  problem.rows_form = plan.rows_form;
  problem.cache_bytes = plan.cache_bytes;
  load_training_set(inputs.train_labels, inputs.train_instances,
                    settings.threads, problem, options);
  load_test_set(inputs.test_labels, inputs.test_instances, settings.threads,
                problem);
  // Needs both sets loaded and gamma already defaulted. The linear kernel and the rows form go
  // without these matrices.
  if (options.kernel_type != linear_kernel && !problem.rows_form)
    build_gram_matrices(problem, options);
  return refusal{};
}

// Training half of load_call, without parameters, test set or memory plan. num_test is not set
// here, yet products_fit reads it, so the caller's value counts.
refusal load_training_data(const array_view& labels,
                           const array_view& instances,
                           const call_settings& settings,
                           problem_set& problem) {
  if (!is_full_column(labels)) return refuse(label_not_column);
  if (!set_counts_fit(labels, instances)) return refuse(counts_too_large);
  if (instances.cols != labels.rows) return refuse(train_length);
  problem.num_train = int32_t(labels.rows);
  problem.num_features = int32_t(instances.rows);
  const refusal classes = read_class_count(labels, problem.num_train, problem);
  if (is_refused(classes)) return classes;
  if (!values_finite(instances, problem.num_train))
    return refuse(train_values_invalid);
  if (!products_fit(problem)) return refuse(products_too_large);
  kernel_options linear;  // no default gamma to apply
  load_training_set(labels, instances, settings.threads, problem, linear);
  return refusal{};
}

// Allocates and changes nothing. The type and sparsity tests come first because the later ones
// read values as doubles and use col_start.
refusal check_data_set(const array_view& labels, const array_view& instances) {
  if (!labels.is_double || !instances.is_double) return refuse(not_double);
  if (!instances.is_sparse) return refuse(not_sparse);
  if (!is_full_column(labels)) return refuse(label_not_column);
  if (!set_counts_fit(labels, instances)) return refuse(write_counts);
  if (instances.cols != labels.rows) return refuse(write_length);
  // Looser than the training check: any finite label passes, including 0, -1 and fractions.
  for (uint64_t i = 0; i < labels.rows; ++i)
    if (!std::isfinite(labels.values[i])) return refuse(write_labels);
  if (!values_finite(instances, int32_t(instances.cols)))
    return refuse(write_values);
  return refusal{};
}
