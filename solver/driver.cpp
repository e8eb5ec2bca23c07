#include "solver/driver.h"

#include <algorithm>
#include <cmath>

#include "console/messages.h"
#include "console/profile.h"
#include "parallel/parallel.h"
#include "problem/kernels.h"
#include "solver/competitors.h"
#include "solver/passes.h"
#include "solver/predict.h"

const char* kernel_banner(int32_t kernel_type) {
  switch (kernel_type) {
    case linear_kernel:
      return "solve LINEAR kernel kelvo\n";
    case polynomial_kernel:
      return "solve POLY kernel kelvo\n";
    case rbf_kernel:
      return "solve RBF kernel kelvo\n";
    case sigmoid_kernel:
      return "solve SIGMOID kernel kelvo\n";
    default:
      // A null banner makes train_and_predict print nothing, but training still goes ahead.
      return nullptr;
  }
}

const char* stop_name(training_stop stop) {
  switch (stop) {
    case stop_converged:
      return "converged";
    case stop_pass_budget:
      return "pass_budget";
    case stop_outer_iterations:
      return "outer_iterations";
    case stop_kernel_not_finite:
      return "kernel_not_finite";
    case stop_kernel_too_large:
      return "kernel_too_large";
    case stop_diverged:
      return "diverged";
    case stop_parameters_not_finite:
      return "parameters_not_finite";
    default:
      return "unknown";
  }
}

namespace {

// Reads the sizes and the kernel type from state, so prepare_solver calls it after setting them.
// The assign calls also clear a result that is being reused; training and sum_weights both rely on
// starting from zeros.
void allocate_result(const solver_state& state, solve_result& result) {
  const size_t m = size_t(state.num_train);
  const size_t k = size_t(state.num_classes);
  const size_t num_test = size_t(state.num_test);
  result.accuracy = 0;
  result.predicted_labels.assign(num_test, 0.0);
  result.decision_values.assign(num_test * k, 0.0);
  result.alpha.assign(m * k, 0.0);
  result.beta.assign(m, 0.0);
  result.has_w = state.options->kernel_type == linear_kernel;
  result.w.assign(result.has_w ? k * size_t(state.num_features) : 0, 0.0);
}

// True when every kernel value of a training pair is finite: of a shared
// matrix, known when the whole of it is, else the training rows' own
// columns; the workers check rows.
bool gram_is_finite(const solver_state& state) {
  const problem_set& problem = *state.problem;
  const size_t m = size_t(state.num_train);
  const size_t per_task = 64;
  std::vector<char> finite(range_count(m, per_task), 1);
  if (problem.shared_gram && !problem.shared_finite)
    run_ranges(state.workers, m, per_task,
               [&](size_t first, size_t last, int32_t) {
                 for (size_t i = first; i < last; ++i) {
                   const kernel_row row = train_kernel_row(problem, int32_t(i));
                   for (size_t l = 0; l < m; ++l)
                     if (!std::isfinite(kernel_row_value(
                             row, size_t(problem.train_columns[l]))))
                       finite[first / per_task] = 0;
                 }
               });
  // The own matrix by stretches of per_task rows' worth of values (of a
  // matrix stored once, its slots not read hold values too, or 0).
  const size_t values = problem.gram_once ? once_size(m) : m * m;
  if (problem.train_gram.size() == values && m > 0)
    run_ranges(state.workers, values, per_task * m,
               [&](size_t first, size_t last, int32_t) {
                 for (size_t k = first; k < last; ++k)
                   if (!std::isfinite(problem.train_gram[k]))
                     finite[first / (per_task * m)] = 0;
               });
  for (char row_block_finite : finite)
    if (!row_block_finite) return false;
  return true;
}

void allocate_working_arrays(const solver_state& state, working_arrays& work) {
  const problem_set& problem = *state.problem;
  const size_t m = size_t(state.num_train);
  const size_t k = size_t(state.num_classes);
  const size_t stride = size_t(state.class_stride);
  const bool linear = state.options->kernel_type == linear_kernel;
  work.alpha_prev.assign(m * k, 0.0);
  work.beta_prev.assign(m, 0.0);
  work.w_lanes.assign(linear ? size_t(state.num_features) * stride : 0, 0.0);
  work.w_prev.assign(work.w_lanes.size(), 0.0);
  work.class_slot.resize(linear ? k : 0);
  for (size_t c = 0; c < work.class_slot.size(); ++c)
    work.class_slot[c] = int32_t(c);
  // More than one block of four, and few enough classes to count pairs.
  const bool arranged = linear && k > 4 && k <= 64;
  work.pair_count.assign(arranged ? k * k : 0, 0);
  work.competitor_score.assign(m, 0.0);
  work.visit_order.assign(m, 0);
  work.active_count.assign(m, 0);
  work.class_order.assign(m * k, 0);
  work.true_pos.assign(m, 0);
  work.block_new.assign(k, 0.0);
  work.class_sums.assign(stride, 0.0);
  work.weight_change.assign(stride, 0.0);
  work.train_class.resize(m);
  for (size_t l = 0; l < m; ++l)
    work.train_class[l] = int32_t(problem.train_labels[l]) - 1;
  work.score_coef.assign(linear ? 0 : coefficient_count(state), 0.0);
  work.prev_score_coef.assign(linear ? 0 : coefficient_count(state), 0.0);
  work.nonzero_rows.assign((m + 63) / 64, 0);
  work.prev_nonzero_rows.assign((m + 63) / 64, 0);
  work.gram_finite = !problem.rows_form && gram_is_finite(state);
}

// Every outer iteration starts again with all instances in their natural order and all classes
// active, whatever the previous pass series left behind.
void reset_bookkeeping(const solver_state& state, working_arrays& work) {
  const int32_t num_classes = state.num_classes;
  for (int32_t i = 0; i < state.num_train; ++i) {
    work.visit_order[size_t(i)] = i;
    work.active_count[size_t(i)] = num_classes;
    for (int32_t c = 0; c < num_classes; ++c)
      work.class_order[size_t(i) * num_classes + c] = c;
    // The place of the true class within the instance's class_order. The order has just been reset
    // to 0, 1, 2, ..., so place and class number are the same.
    work.true_pos[size_t(i)] = work.train_class[size_t(i)];
  }
}

// Sum of squared differences, then the snapshot takes the current values.
double take_snapshot(const std::vector<double>& current,
                     std::vector<double>& snapshot) {
  // Both vectors must have the same length, as the loop runs over current and indexes snapshot
  // with it.
  double change = 0;
  for (size_t k = 0; k < current.size(); ++k) {
    const double difference = current[k] - snapshot[k];
    change = change + difference * difference;
  }
  snapshot = current;
  return change;
}

// The same for the feature-major weights, summed class by class and within
// a class feature by feature, as over the class-major w.
double take_weight_snapshot(const solver_state& state, working_arrays& work) {
  // The order of the loops matters: floating-point sums depend on it, and this sum decides when
  // training stops. Walking the storage order instead could change the number of iterations.
  const size_t d = size_t(state.num_features);
  double change = 0;
  for (size_t c = 0; c < size_t(state.num_classes); ++c)
    for (size_t f = 0; f < d; ++f) {
      // The same slot is used for both arrays, so the difference is meaningful only while w_prev
      // is laid out under the same class_slot as w_lanes.
      const size_t slot = size_t(work.class_slot[c]);
      const double difference = work.w_lanes[weight_index(d, f, slot)] -
                                work.w_prev[weight_index(d, f, slot)];
      change = change + difference * difference;
    }
  work.w_prev = work.w_lanes;
  return change;
}

// The feature-major weights from the result's class-major w.
void take_weights(const solver_state& state, const solve_result& result,
                  working_arrays& work) {
  // Class c, feature f sits at c * d + f in the result: with 10 features, class 2 and feature 5
  // are at 25. Fills w_lanes but leaves the snapshot w_prev alone.
  const size_t d = size_t(state.num_features);
  for (size_t c = 0; c < size_t(state.num_classes); ++c)
    for (size_t f = 0; f < d; ++f)
      work.w_lanes[weight_index(d, f, size_t(work.class_slot[c]))] =
          result.w[c * d + f];
}

// The result's class-major w from the feature-major weights.
void copy_weights(const solver_state& state, const working_arrays& work,
                  solve_result& result) {
  const size_t d = size_t(state.num_features);
  for (size_t c = 0; c < size_t(state.num_classes); ++c)
    for (size_t f = 0; f < d; ++f)
      result.w[c * d + f] =
          work.w_lanes[weight_index(d, f, size_t(work.class_slot[c]))];
}

// Up to max_outer_iter outer iterations: competitor scores from the
// snapshot, a pass series, the change measure. Sets result.stop: the last
// pass series' budget spent goes before the outer iterations spent.
void train_outer_iterations(solver_state& state, working_arrays& work,
                            solve_result& result) {
  const bool linear = state.options->kernel_type == linear_kernel;
  result.stop = stop_outer_iterations;
  for (int32_t iteration = 0; iteration < state.max_outer_iter; ++iteration) {
    current_profile.outer_iterations = iteration + 1;
    result.outer_iterations = iteration + 1;
    refresh_competitor_scores(state, work);
    reset_bookkeeping(state, work);
    const bool settled =
        state.max_passes > 0 && run_pass_series(state, work, result);
    double change;
    if (linear) {
      change = take_weight_snapshot(state, work);
    } else {
      change = take_snapshot(result.alpha, work.alpha_prev);
      work.beta_prev = result.beta;
      work.prev_score_coef = work.score_coef;
      work.prev_nonzero_rows = work.nonzero_rows;
    }
    if (state.iteration_done)
      state.iteration_done(state.iteration_context, iteration + 1);
    result.stop = settled ? stop_outer_iterations : stop_pass_budget;
    if (change < 0.01) {
      if (settled) result.stop = stop_converged;
      break;
    }
  }
}

// True when the constant terms of every block, m*(1-theta)^2/(2*lambda)
// and the same over mu, are finite numbers.
bool block_terms_finite(const solver_state& state) {
  const double t =
      double(state.num_train) * (1 - state.theta) * (1 - state.theta);
  return std::isfinite(t / (state.lambda + state.lambda)) &&
         std::isfinite(t / ((state.lambda + state.lambda) * state.mu));
}

// True when every weight of the linear model is a finite number.
bool weights_finite(const solve_result& result) {
  for (double weight : result.w)
    if (!std::isfinite(weight)) return false;
  return true;
}

// The outer iterations, with the row source and its helpers for the whole
// training in the rows form (stopped on every way out). A block that is
// not finite ends the training with its stop.
void train_model(solver_state& state, working_arrays& work,
                 solve_result& result) {
  if (!block_terms_finite(state)) {
    result.stop = stop_parameters_not_finite;
    return;
  }
  try {
    if (state.problem->rows_form) {
      row_helpers_guard guard{work.rows};
      start_row_helpers(work.rows, state.workers - 1);
      train_outer_iterations(state, work, result);
    } else {
      train_outer_iterations(state, work, result);
    }
  } catch (const training_not_finite& failure) {
    result.stop = failure.stop;
  }
}

}  // namespace

void run_solver(solver_state& state, solve_result& result) {
  working_arrays work;
  allocate_working_arrays(state, work);
  const problem_set& problem = *state.problem;
  const bool linear = state.options->kernel_type == linear_kernel;
  if (linear)
    pack_training_set(problem, state.workers, work.train_compact);
  const double start = profile_clock();
  if (problem.rows_form)
    open_row_cache(work.rows, problem, *state.options,
                   work.nonzero_rows.data(), problem.cache_bytes,
                   state.workers);
  train_model(state, work, result);
  const double trained = profile_clock();
  current_profile.passes_seconds = trained - start;
  current_profile.pairs_once = problem.gram_once || problem.shared_once;
  if (linear && !stop_is_failure(result.stop)) {
    copy_weights(state, work, result);
    // The blocks' results were finite, but a sum of weight changes may
    // still overflow on the last visits, where no later score reads it.
    if (!weights_finite(result)) result.stop = stop_kernel_too_large;
  }
  // A model that is not finite predicts nothing: its host refuses it.
  if (!stop_is_failure(result.stop) && state.predict_test_set) {
    predict_test_set(state, work, result);
    current_profile.predict_seconds = profile_clock() - trained;
  }
  if (problem.rows_form) {
    report_rows(work.rows);
    close_row_cache(work.rows, state.workers);
  }
}

namespace {

// The state's sizes, parameters and kernel reading from problem and
// options.
void fill_solver_state(const problem_set& problem,
                       const kernel_options& options, solver_state& state) {
  state.problem = &problem;
  state.options = &options;
  state.num_train = problem.num_train;
  state.num_features = problem.num_features;
  state.num_classes = problem.num_classes;
  state.num_test = problem.num_test;
  state.gram_columns = problem.shared_gram && !problem.rows_form
                           ? problem.train_columns.data()
                           : nullptr;
  state.lambda = problem.lambda;
  state.mu = problem.mu;
  state.theta = problem.theta;
  state.class_stride = class_stride_of(state.num_classes);
  coefficient_layout(state.num_classes, state.num_train, state.coef_stride,
                     state.coef_tail, state.tail_offset, state.columns_offset);
  state.workers = problem.workers;
}

// The test set of problem predicted from the multipliers of result, a
// non-linear kernel's training on problem: the coefficients rebuilt from
// them are those the training ended with.
void predict_trained(const problem_set& problem, const kernel_options& options,
                     solve_result& result) {
  solver_state state;
  fill_solver_state(problem, options, state);
  working_arrays work;
  allocate_working_arrays(state, work);
  for (int32_t i = 0; i < state.num_train; ++i)
    update_score_coef(state, work, result, i);
  const double start = profile_clock();
  predict_test_set(state, work, result);
  current_profile.predict_seconds = profile_clock() - start;
}

}  // namespace

void prepare_solver(const problem_set& problem, const kernel_options& options,
                    solver_state& state, solve_result& result) {
  fill_solver_state(problem, options, state);
  allocate_result(state, result);
  state.block_linear.assign(size_t(state.num_classes), 0.0);
  state.block_gradient.assign(size_t(state.num_classes), 0.0);
  state.block_sorted.assign(size_t(state.num_classes), 0.0);
}

void train_and_predict(problem_set& problem, const kernel_options& options,
                       solve_result& result) {
  if (!problem.gram_once || problem.rows_form) {
    run_training(problem, options, training_run{}, result);
    return;
  }
  // The training matrix gives way to the test matrix, so that the two
  // are never held at once.
  training_run run;
  run.predict_test_set = false;
  run_training(problem, options, run, result);
  if (stop_is_failure(result.stop)) return;
  return_array_pages(problem.train_gram, problem.workers);
  gram_vector().swap(problem.train_gram);
  build_test_gram(problem, options);
  predict_trained(problem, options, result);
}

void run_training(const problem_set& problem, const kernel_options& options,
                  const training_run& run, solve_result& result) {
  if (run.announce_kernel)
    if (const char* banner = kernel_banner(options.kernel_type))
      print_message("%s", banner);
  solver_state state;
  prepare_solver(problem, options, state, result);
  state.random = run.random;
  state.eps = run.eps;
  state.max_passes = run.max_passes;
  state.iteration_done = run.iteration_done;
  state.iteration_context = run.iteration_context;
  state.predict_test_set = run.predict_test_set;
  run_solver(state, result);
}

namespace {

// w_c = sum over l of x_l * (alpha(l, c) - [y_l = c] * beta(l)), each weight
// adding its terms in increasing l to a sum that starts at 0.
void sum_weights(const solver_state& state, const working_arrays& work,
                 solve_result& result) {
  // Adds onto result.w, which must therefore hold zeros on entry, as allocate_result leaves it.
  const problem_set& problem = *state.problem;
  const size_t num_classes = size_t(state.num_classes);
  const size_t d = size_t(state.num_features);
  for (size_t l = 0; l < size_t(state.num_train); ++l) {
    const double* alpha = result.alpha.data() + l * num_classes;
    const int32_t y = work.train_class[l];
    for (size_t c = 0; c < num_classes; ++c) {
      // With alpha 0.2 and beta 0.5, the true class gets 0.2 - 0.5 = -0.3 and another class gets
      // 0.2.
      const double coef =
          int32_t(c) == y ? alpha[c] - result.beta[l] : alpha[c];
      double* weights = result.w.data() + c * d;
      // Entries end at index -1, and feature indices count from 1, so feature 1 goes to
      // weights[0].
      for (const feature_entry* x = problem.train_instances[l]; x->index != -1;
           ++x)
        weights[x->index - 1] = weights[x->index - 1] + x->value * coef;
    }
  }
}

}  // namespace

void predict_with_model(const problem_set& problem,
                        const kernel_options& options, const double* alpha,
                        const double* beta, const double* w,
                        solve_result& result) {
  solver_state state;
  prepare_solver(problem, options, state, result);
  std::copy(alpha, alpha + result.alpha.size(), result.alpha.begin());
  std::copy(beta, beta + result.beta.size(), result.beta.begin());
  working_arrays work;
  allocate_working_arrays(state, work);
  if (options.kernel_type == linear_kernel) {
    if (w)
      std::copy(w, w + result.w.size(), result.w.begin());
    else
      sum_weights(state, work, result);
    take_weights(state, result, work);
  } else {
    for (int32_t i = 0; i < state.num_train; ++i)
      update_score_coef(state, work, result, i);
    if (problem.rows_form)
      open_row_cache(work.rows, problem, options, work.nonzero_rows.data(),
                     problem.cache_bytes, state.workers);
  }
  predict_test_set(state, work, result);
  if (problem.rows_form) {
    report_rows(work.rows);
    close_row_cache(work.rows, state.workers);
  }
}

void release_result(solve_result& result) {
  // Swapping with an empty temporary gives the memory back, whereas clear() would keep the
  // capacity.
  std::vector<double>().swap(result.predicted_labels);
  std::vector<double>().swap(result.decision_values);
  std::vector<double>().swap(result.alpha);
  std::vector<double>().swap(result.beta);
  std::vector<double>().swap(result.w);
  // Resets the remaining members, such as accuracy and has_w, to their initial values.
  result = solve_result{};
}
