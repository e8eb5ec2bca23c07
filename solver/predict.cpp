#include "solver/predict.h"

#include <cmath>

#include "console/interrupt.h"
#include "console/messages.h"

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

void score_test_instance(const solver_state& state, working_arrays& work,
                         const solve_result& result, int32_t j,
                         double* scores) {
  const problem_set& problem = *state.problem;
  const int32_t num_classes = state.num_classes;
  if (state.options->kernel_type == linear_kernel) {
    for (int32_t c = 0; c < num_classes; ++c)
      scores[c] = linear_class_score(result.w.data(), state.num_features, c,
                                     problem.test_instances[size_t(j)]);
    return;
  }
  int32_t* classes = work.class_list.data();
  for (int32_t c = 0; c < num_classes; ++c) classes[c] = c;
  kernel_class_scores(
      state, problem.test_gram.data() + size_t(j) * size_t(state.num_train),
      classes, num_classes, work.score_coef.data(), nullptr, scores);
}

}  // namespace

void predict_test_set(const solver_state& state, working_arrays& work,
                      solve_result& result) {
  const problem_set& problem = *state.problem;
  const int32_t num_classes = state.num_classes;
  int32_t correct = 0;
  for (int32_t j = 0; j < state.num_test; ++j) {
    if (j % 256 == 0) check_interrupt();
    double* scores = result.decision_values.data() + size_t(j) * num_classes;
    score_test_instance(state, work, result, j, scores);
    const double label = pick_class(scores, num_classes);
    result.predicted_labels[size_t(j)] = label;
    // Labels match when both truncate to the same class number; an
    // instance left without a class (label 0) is never counted correct.
    if (label != 0 && std::trunc(problem.test_labels[size_t(j)]) == label)
      ++correct;
  }
  result.accuracy = double(correct) / double(state.num_test);
  print_message("Accuracy = %g%% (%d/%d)\n",
                100.0 * correct / state.num_test, correct, state.num_test);
}
