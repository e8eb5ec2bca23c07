#include "python/src/calls.h"

#include <utility>

#include "call/inputs.h"
#include "call/plan.h"
#include "call/settings.h"
#include "console/profile.h"
#include "parallel/parallel.h"
#include "solver/driver.h"
#include "solver/random_stream.h"

// The entries a matrix stores: a sparse one's used entries, a dense one's
// elements that are not 0 (counted on the workers).
int64_t stored_entries(const instance_matrix& matrix, int32_t workers) {
  if (!matrix.dense) {
    const sparse_rows& s = matrix.sparse_form;
    return s.wide_starts
               ? static_cast<const int64_t*>(s.row_start)[s.rows]
               : int64_t(static_cast<const int32_t*>(s.row_start)[s.rows]);
  }
  const dense_rows& d = matrix.dense_form;
  std::vector<int64_t> counts(range_count(size_t(d.rows), 256), 0);
  run_ranges(workers, size_t(d.rows), 256,
             [&](size_t first, size_t last, int32_t) {
               int64_t count = 0;
               for (size_t r = first; r < last; ++r)
                 for (int64_t f = 0; f < d.columns; ++f)
                   count += d.values[int64_t(r) * d.row_step +
                                     f * d.column_step] != 0;
               counts[first / 256] = count;
             });
  int64_t total = 0;
  for (int64_t count : counts) total += count;
  return total;
}

namespace {

void copy_matrix(const instance_matrix& matrix, int32_t workers,
                 entry_pool& pool, std::vector<const feature_entry*>& starts) {
  if (matrix.dense)
    copy_dense_rows(matrix.dense_form, workers, pool, starts);
  else
    copy_sparse_rows(matrix.sparse_form, workers, pool, starts);
}

// The squared norm of every training instance, as the Octave call keeps.
void fill_train_norms(problem_set& problem, int32_t workers) {
  problem.train_sq_norms.resize(size_t(problem.num_train));
  run_ranges(workers, size_t(problem.num_train), 1024,
             [&](size_t first, size_t last, int32_t) {
               for (size_t i = first; i < last; ++i)
                 problem.train_sq_norms[i] = sparse_dot(
                     problem.train_instances[i], problem.train_instances[i]);
             });
}

// Releases the problem on every way out of a call.
struct problem_guard {
  problem_set& problem;
  ~problem_guard() { release_problem(problem); }
};

// The memory plan of sizes; refused when it does not fit.
call_plan plan_or_refuse(const call_sizes& sizes,
                         const call_settings& settings) {
  const call_plan plan = plan_call(sizes, settings);
  refusal outcome = plan_refusal(plan, settings);
  if (is_refused(outcome)) refuse_call(std::move(outcome));
  return plan;
}

void (*current_iteration_report)(int32_t, int64_t) = nullptr;

void report_iteration(int32_t iteration) {
  if (current_iteration_report)
    current_iteration_report(iteration, current_profile.passes);
}

}  // namespace

[[noreturn]] void refuse_call(refusal outcome) {
  throw call_refused{std::move(outcome)};
}

// The settings of a call from the environment, with the caller's thread
// count when it gives one.
call_settings call_settings_for(int32_t threads) {
  call_settings settings = read_call_settings();
  if (threads > 0) settings.threads = threads;
  current_profile.threads = settings.threads;
  return settings;
}

// Every count of a set stays below 2^31 (feature numbers are 32-bit).
void check_counts(int64_t instances, int64_t features, int64_t stored) {
  const int64_t limit = int64_t(size_limit);
  if (instances >= limit || features >= limit || stored + instances >= limit)
    refuse_call(refuse(counts_too_large));
}

void load_training_instances(const instance_matrix& matrix,
                             const double* class_numbers,
                             problem_set& problem) {
  copy_matrix(matrix, problem.workers, problem.train_pool,
              problem.train_instances);
  if (!entries_finite(problem.train_instances, problem.workers))
    refuse_call(refuse(train_values_invalid));
  problem.train_labels.assign(class_numbers, class_numbers + problem.num_train);
  fill_train_norms(problem, problem.workers);
}

int64_t matrix_rows(const instance_matrix& matrix) {
  return matrix.dense ? matrix.dense_form.rows : matrix.sparse_form.rows;
}

int64_t matrix_columns(const instance_matrix& matrix) {
  return matrix.dense ? matrix.dense_form.columns : matrix.sparse_form.columns;
}

void fit_model(const fit_inputs& inputs, solve_result& result,
               kernel_options& options_used) {
  const call_settings settings = call_settings_for(inputs.threads);
  const int32_t workers = settings.threads;
  const int64_t m = matrix_rows(inputs.instances);
  const int64_t d = matrix_columns(inputs.instances);
  if (const char* rule =
          broken_parameter_rule(inputs.lambda, inputs.mu, inputs.theta))
    refuse_call(refuse(bad_parameter, rule));
  check_counts(m, d, inputs.instances.dense ? 0 : inputs.instances.sparse_form.stored);
  const int64_t stored = stored_entries(inputs.instances, workers);
  check_counts(m, d, stored);

  problem_set problem;
  problem_guard guard{problem};
  problem.num_train = int32_t(m);
  problem.num_features = int32_t(d);
  problem.num_classes = inputs.num_classes;
  problem.lambda = inputs.lambda;
  problem.mu = inputs.mu;
  problem.theta = inputs.theta;
  problem.workers = workers;
  if (!products_fit(problem)) refuse_call(refuse(products_too_large));
  kernel_options options = inputs.options;
  call_sizes sizes;
  sizes.num_train = m;
  sizes.num_features = d;
  sizes.num_classes = inputs.num_classes;
  sizes.train_capacity = stored;
  sizes.kernel_type = options.kernel_type;
  const call_plan plan = plan_or_refuse(sizes, settings);
  problem.rows_form = plan.rows_form;
  problem.cache_bytes = plan.cache_bytes;

  load_training_instances(inputs.instances, inputs.class_numbers, problem);
  apply_default_gamma(problem.num_features, options);
  if (options.kernel_type != linear_kernel && !problem.rows_form)
    build_gram_matrices(problem, options);

  solver_state state;
  prepare_solver(problem, options, state, result);
  random_stream stream;
  seed_random_stream(stream, inputs.seed);
  state.random = &stream;
  current_iteration_report = inputs.iteration_report;
  state.iteration_done = inputs.iteration_report ? report_iteration : nullptr;
  state.eps = inputs.tol;
  state.max_passes = inputs.max_passes;
  run_solver(state, result);
  if (stop_is_failure(result.stop)) refuse_call(training_refusal(result.stop));
  options_used = options;
}

void predict_model(const predict_inputs& inputs, solve_result& result) {
  const call_settings settings = call_settings_for(inputs.threads);
  const int32_t workers = settings.threads;
  const bool linear = inputs.options.kernel_type == linear_kernel;
  const int64_t m = linear ? 0 : matrix_rows(inputs.support);
  const int64_t n = matrix_rows(inputs.test);
  const int64_t test_stored = stored_entries(inputs.test, workers);
  const int64_t train_stored =
      linear ? 0 : stored_entries(inputs.support, workers);
  check_counts(n, matrix_columns(inputs.test), test_stored);
  check_counts(m, inputs.num_features, train_stored);

  problem_set problem;
  problem_guard guard{problem};
  problem.num_train = int32_t(m);
  problem.num_features = inputs.num_features;
  problem.num_classes = inputs.num_classes;
  problem.num_test = int32_t(n);
  problem.workers = workers;
  if (!products_fit(problem)) refuse_call(refuse(products_too_large));
  call_sizes sizes;
  sizes.num_train = m;
  sizes.num_features = inputs.num_features;
  sizes.num_classes = inputs.num_classes;
  sizes.num_test = n;
  sizes.train_capacity = train_stored;
  sizes.test_capacity = test_stored;
  sizes.kernel_type = inputs.options.kernel_type;
  sizes.prediction_only = true;
  const call_plan plan = plan_or_refuse(sizes, settings);
  problem.rows_form = plan.rows_form;
  problem.cache_bytes = plan.cache_bytes;

  copy_matrix(inputs.test, workers, problem.test_pool, problem.test_instances);
  // No test label: every instance counts as class 0, never predicted.
  problem.test_labels.assign(size_t(n), 0.0);
  if (!linear) {
    copy_matrix(inputs.support, workers, problem.train_pool,
                problem.train_instances);
    problem.train_labels.assign(inputs.support_classes,
                                inputs.support_classes + m);
    fill_train_norms(problem, workers);
    if (!problem.rows_form) build_test_gram(problem, inputs.options);
  }
  predict_with_model(problem, inputs.options, inputs.alpha, inputs.beta,
                     linear ? inputs.w : nullptr, result);
}
