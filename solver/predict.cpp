#include "solver/predict.h"

#include <cmath>
#include <vector>

#include "console/messages.h"
#include "parallel/parallel.h"

double pick_class(const double* scores, int32_t num_classes) {
  double best = 0;
  double label = 0;
  for (int32_t c = 0; c < num_classes; ++c)
    if (scores[c] > best) {
      best = scores[c];
      label = c + 1;
    }
  if (label != 0) return label;
  bool found = false;
  for (int32_t c = 0; c < num_classes; ++c)
    if (!std::isnan(scores[c]) && (!found || scores[c] > best)) {
      found = true;
      best = scores[c];
      label = c + 1;
    }
  return label;
}

namespace {

// Every class score of test instance j into sums[c], c < S (linear: into
// the slot of class c). The test Gram
// matrix may hold non-finite values, so no row is skipped.
void score_test_instance(const solver_state& state, const working_arrays& work,
                         int32_t j, double* sums) {
  const problem_set& problem = *state.problem;
  if (state.options->kernel_type == linear_kernel) {
    linear_class_sums(state, work.w_lanes.data(), work.class_slot.data(),
                      problem.test_instances[size_t(j)], nullptr, 0, sums);
    return;
  }
  kernel_class_sums(
      state, problem.test_gram.data() + size_t(j) * size_t(state.num_train),
      work.score_coef.data(), nullptr, sums);
}

// Scores, label and match of test instances [first, last); returns how
// many were predicted right.
int32_t predict_range(const solver_state& state, const working_arrays& work,
                      solve_result& result, size_t first, size_t last,
                      double* sums) {
  const problem_set& problem = *state.problem;
  const size_t num_classes = size_t(state.num_classes);
  int32_t correct = 0;
  for (size_t j = first; j < last; ++j) {
    score_test_instance(state, work, int32_t(j), sums);
    double* scores = result.decision_values.data() + j * num_classes;
    const bool linear = state.options->kernel_type == linear_kernel;
    for (size_t c = 0; c < num_classes; ++c)
      scores[c] = sums[linear ? size_t(work.class_slot[c]) : c];
    const double label = pick_class(scores, int32_t(num_classes));
    result.predicted_labels[j] = label;
    // Labels match when both truncate to the same class number; an
    // instance left without a class (label 0) is never counted correct.
    if (label != 0 && std::trunc(problem.test_labels[j]) == label) ++correct;
  }
  return correct;
}

}  // namespace

void predict_test_set(const solver_state& state, working_arrays& work,
                      solve_result& result) {
  const size_t num_test = size_t(state.num_test);
  const size_t stride = size_t(state.class_stride);
  const size_t per_task = 16;
  const size_t tasks = range_count(num_test, per_task);
  const int32_t workers = workers_for(state.workers, tasks);
  std::vector<double> sums(size_t(workers) * stride);
  std::vector<int32_t> task_correct(tasks, 0);
  run_ranges(workers, num_test, per_task,
             [&](size_t first, size_t last, int32_t worker) {
               task_correct[first / per_task] =
                   predict_range(state, work, result, first, last,
                                 sums.data() + size_t(worker) * stride);
             });
  int32_t correct = 0;
  for (int32_t count : task_correct) correct += count;
  result.accuracy = double(correct) / double(state.num_test);
  print_message("Accuracy = %g%% (%d/%d)\n", 100.0 * correct / state.num_test,
                correct, state.num_test);
}
