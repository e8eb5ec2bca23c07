// What a grid's trainings hand back beyond their test accuracy, when the
// host asks: every test instance's class scores and class, each training
// set's accuracy under its own model, and that set's scores.
#include <cmath>
#include <cstddef>
#include <limits>
#include <vector>

#include "console/profile.h"
#include "grid/grid.h"
#include "solver/driver.h"

namespace {

constexpr double no_score = std::numeric_limits<double>::quiet_NaN();

// The scores and classes of one prediction into the rows of the instances
// listed in order (the data's instances whose fold is, or is not, fold),
// at base*m of scores (times K) and labels.
// The data's class number of the training's class c (from 1).
double data_class(const fold_problem& problem, double c) {
  if (problem.class_of.empty() || c == 0) return c;
  return problem.class_of[size_t(c) - 1];
}

void copy_rows(const grid_setup& setup, const solve_result& result,
               const fold_problem& problem, int32_t fold, bool of_fold,
               size_t base, std::vector<double>& scores,
               std::vector<double>& labels) {
  const size_t m = size_t(setup.data->num_train);
  const size_t K = size_t(setup.data->num_classes);
  const size_t K_f = size_t(problem.problem.num_classes);
  size_t j = 0;  // the instance's place in the prediction
  for (size_t i = 0; i < m; ++i) {
    if ((setup.folds[i] == fold) != of_fold) continue;
    double* to = scores.data() + (base * m + i) * K;
    const double* from = result.decision_values.data() + j * K_f;
    for (size_t c = 0; c < K_f; ++c) {
      const size_t place = size_t(data_class(problem, double(c + 1))) - 1;
      if (place < K) to[place] = from[c];
    }
    labels[base * m + i] = data_class(problem, result.predicted_labels[j]);
    ++j;
  }
}

// The fold's training set as the test set of a prediction by its own
// model, its kernel rows computed on demand (the same bits as from the
// matrices), into result; the seconds it took.
double predict_training_set(const fold_problem& fold,
                            const solve_result& trained, solve_result& result) {
  const double start = profile_clock();
  const problem_set& source = fold.problem;
  problem_set own;
  own.num_train = source.num_train;
  own.num_features = source.num_features;
  own.num_classes = source.num_classes;
  own.num_test = source.num_train;
  own.lambda = source.lambda;
  own.mu = source.mu;
  own.theta = source.theta;
  own.workers = source.workers;
  own.rows_form = fold.options.kernel_type != linear_kernel;
  own.cache_bytes = source.rows_form ? source.cache_bytes : 0;
  own.train_labels = source.train_labels;
  own.test_labels = source.train_labels;
  own.train_instances = source.train_instances;
  own.test_instances = source.train_instances;
  own.train_sq_norms = source.train_sq_norms;
  predict_with_model(own, fold.options, trained.alpha.data(),
                     trained.beta.data(),
                     trained.has_w ? trained.w.data() : nullptr, result);
  return profile_clock() - start;
}

}  // namespace

void allocate_hand_back(const grid_setup& setup, grid_outcome& outcome) {
  const size_t slots = size_t(grid_rows(setup)) * size_t(grid_columns(setup)) *
                       size_t(setup.fold_count);
  const size_t points = slots / size_t(setup.fold_count);
  const size_t m = size_t(setup.data->num_train);
  const size_t K = size_t(setup.data->num_classes);
  outcome.fit_seconds.assign(slots, 0.0);
  outcome.score_seconds.assign(slots, 0.0);
  outcome.stops.assign(slots, stop_converged);
  if (setup.score_training) outcome.train_acc.assign(slots, 0.0);
  if (!setup.keep_scores) return;
  outcome.test_scores.assign(points * m * K, no_score);
  outcome.test_labels.assign(points * m, 0.0);
  if (!setup.score_training) return;
  outcome.train_scores.assign(slots * m * K, no_score);
  outcome.train_labels.assign(slots * m, 0.0);
}

double hand_back_scores(const grid_setup& setup, size_t slot, int32_t fold,
                        const fold_problem& problem, solve_result& result,
                        grid_outcome& outcome) {
  const size_t points = outcome.fit_seconds.size() / size_t(setup.fold_count);
  if (setup.keep_scores)
    copy_rows(setup, result, problem, fold, true, slot % points,
              outcome.test_scores, outcome.test_labels);
  if (!setup.score_training) return 0;
  solve_result own;
  const double seconds = predict_training_set(problem, result, own);
  outcome.train_acc[slot] = own.accuracy;
  if (setup.keep_scores)
    copy_rows(setup, own, problem, fold, false, slot,
              outcome.train_scores, outcome.train_labels);
  return seconds;
}
