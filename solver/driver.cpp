#include "solver/driver.h"

#include <cmath>
#include <limits>

#include "console/interrupt.h"
#include "console/messages.h"
#include "solver/passes.h"
#include "solver/predict.h"

namespace {

const char* kernel_banner(int32_t kernel_type) {
  switch (kernel_type) {
    case linear_kernel: return "solve LINEAR kernel kelvo\n";
    case polynomial_kernel: return "solve POLY kernel kelvo\n";
    case rbf_kernel: return "solve RBF kernel kelvo\n";
    case sigmoid_kernel: return "solve SIGMOID kernel kelvo\n";
    default: return nullptr;
  }
}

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

void allocate_working_arrays(const solver_state& state, working_arrays& work) {
  const problem_set& problem = *state.problem;
  const size_t m = size_t(state.num_train);
  const size_t k = size_t(state.num_classes);
  const bool linear = state.options->kernel_type == linear_kernel;
  work.alpha_prev.assign(m * k, 0.0);
  work.beta_prev.assign(m, 0.0);
  work.w_prev.assign(linear ? k * size_t(state.num_features) : 0, 0.0);
  work.competitor_score.assign(m, 0.0);
  work.visit_order.assign(m, 0);
  work.active_count.assign(m, 0);
  work.class_order.assign(m * k, 0);
  work.true_pos.assign(m, 0);
  work.block_new.assign(k, 0.0);
  work.class_list.assign(k, 0);
  work.train_class.resize(m);
  for (size_t l = 0; l < m; ++l)
    work.train_class[l] = int32_t(problem.train_labels[l]) - 1;
  work.score_coef.assign(linear ? 0 : m * k, 0.0);
  work.prev_score_coef.assign(linear ? 0 : m * k, 0.0);
  work.row_nonzero.assign(m, 0);
  work.prev_row_nonzero.assign(m, 0);
  work.gram_finite = true;
  for (double value : problem.train_gram)
    if (!std::isfinite(value)) work.gram_finite = false;
}

// The best snapshot score among the wrong classes of every instance.
void refresh_competitor_scores(solver_state& state, working_arrays& work) {
  const problem_set& problem = *state.problem;
  const int32_t m = state.num_train;
  const int32_t num_classes = state.num_classes;
  const bool linear = state.options->kernel_type == linear_kernel;
  double* scores = work.block_new.data();
  int32_t* classes = work.class_list.data();
  for (int32_t i = 0; i < m; ++i) {
    if (i % 256 == 0) check_interrupt();
    const int32_t y = work.train_class[size_t(i)];
    int32_t count = 0;
    for (int32_t c = 0; c < num_classes; ++c)
      if (c != y) classes[count++] = c;
    if (linear) {
      for (int32_t p = 0; p < count; ++p)
        scores[p] = linear_class_score(work.w_prev.data(), state.num_features,
                                       classes[p],
                                       problem.train_instances[size_t(i)]);
    } else {
      kernel_class_scores(
          state, problem.train_gram.data() + size_t(i) * size_t(m), classes,
          count, work.prev_score_coef.data(),
          work.gram_finite ? work.prev_row_nonzero.data() : nullptr, scores);
    }
    double best = -std::numeric_limits<double>::infinity();
    for (int32_t p = 0; p < count; ++p)
      if (scores[p] > best) best = scores[p];
    work.competitor_score[size_t(i)] = best;
  }
}

void reset_bookkeeping(const solver_state& state, working_arrays& work) {
  const int32_t num_classes = state.num_classes;
  for (int32_t i = 0; i < state.num_train; ++i) {
    work.visit_order[size_t(i)] = i;
    work.active_count[size_t(i)] = num_classes;
    for (int32_t c = 0; c < num_classes; ++c)
      work.class_order[size_t(i) * num_classes + c] = c;
    work.true_pos[size_t(i)] = work.train_class[size_t(i)];
  }
}

// Sum of squared differences, then the snapshot takes the current values.
double take_snapshot(const std::vector<double>& current,
                     std::vector<double>& snapshot) {
  double change = 0;
  for (size_t k = 0; k < current.size(); ++k) {
    const double difference = current[k] - snapshot[k];
    change = change + difference * difference;
  }
  snapshot = current;
  return change;
}

}  // namespace

void run_solver(solver_state& state, solve_result& result) {
  working_arrays work;
  allocate_working_arrays(state, work);
  const bool linear = state.options->kernel_type == linear_kernel;
  for (int32_t iteration = 0; iteration < state.max_outer_iter; ++iteration) {
    refresh_competitor_scores(state, work);
    reset_bookkeeping(state, work);
    if (state.max_passes > 0) run_pass_series(state, work, result);
    double change;
    if (linear) {
      change = take_snapshot(result.w, work.w_prev);
    } else {
      change = take_snapshot(result.alpha, work.alpha_prev);
      work.beta_prev = result.beta;
      work.prev_score_coef = work.score_coef;
      work.prev_row_nonzero = work.row_nonzero;
    }
    if (change < 0.01) break;
  }
  predict_test_set(state, work, result);
}

void prepare_solver(const problem_set& problem, const kernel_options& options,
                    solver_state& state, solve_result& result) {
  state.problem = &problem;
  state.options = &options;
  state.num_train = problem.num_train;
  state.num_features = problem.num_features;
  state.num_classes = problem.num_classes;
  state.num_test = problem.num_test;
  state.lambda = problem.lambda;
  state.mu = problem.mu;
  state.theta = problem.theta;
  allocate_result(state, result);
  state.block_linear.assign(size_t(state.num_classes), 0.0);
  state.block_gradient.assign(size_t(state.num_classes), 0.0);
  state.block_sorted.assign(size_t(state.num_classes), 0.0);
}

void train_and_predict(const problem_set& problem,
                       const kernel_options& options, solve_result& result) {
  if (const char* banner = kernel_banner(options.kernel_type))
    print_message("%s", banner);
  solver_state state;
  prepare_solver(problem, options, state, result);
  run_solver(state, result);
}

void release_result(solve_result& result) {
  std::vector<double>().swap(result.predicted_labels);
  std::vector<double>().swap(result.decision_values);
  std::vector<double>().swap(result.alpha);
  std::vector<double>().swap(result.beta);
  std::vector<double>().swap(result.w);
  result = solve_result{};
}
