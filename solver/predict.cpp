#include "solver/predict.h"

#include <cmath>
#include <vector>

#include "console/messages.h"
#include "parallel/parallel.h"
#include "solver/row_cache.h"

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

// Test instances per task of the prediction; the rows form computes their
// rows together (at most row_batch_size).
constexpr int32_t test_rows_per_task = 16;

// A worker's rows of the test instances of one task (rows form).
struct test_rows {
  std::vector<double> batch;  // [16*m] the batch's rows over the columns
  std::vector<double> whole;  // [m] one row over every training instance
  bool surely_finite[test_rows_per_task];  // the batch row may skip zero rows
};

// Rows form: the rows of test instances [first, last), at most 16, over
// the row source's columns; rows not surely finite are left to
// whole_test_row.
void compute_test_rows(const solver_state& state, working_arrays& work,
                       size_t first, size_t last, int32_t worker,
                       test_rows& buffer) {
  const problem_set& problem = *state.problem;
  const size_t entries = size_t(state.num_train);
  buffer.batch.resize(size_t(test_rows_per_task) * entries);
  const feature_entry* u[row_batch_size];
  double norms[row_batch_size];
  double* out[row_batch_size];
  int32_t tests[row_batch_size];
  int32_t count = 0;
  for (size_t j = first; j < last; ++j) {
    const feature_entry* t = problem.test_instances[j];
    const double norm = sparse_dot(t, t);
    const bool finite = test_row_may_skip(work.rows, t, norm);
    buffer.surely_finite[j - first] = finite;
    if (!finite) continue;
    u[count] = t;
    tests[count] = int32_t(j);
    norms[count] = norm;
    out[count] = buffer.batch.data() + (j - first) * entries;
    ++count;
  }
  compute_column_rows(work.rows, worker, tests, u, norms, count, out);
}

// Every class score of test instance j into sums[c], c < S (linear: into
// the slot of class c). A kernel row that may hold non-finite values
// skips no instance.
void score_test_instance(const solver_state& state, working_arrays& work,
                         int32_t j, int32_t worker, test_rows& buffer,
                         size_t first, double* sums) {
  const problem_set& problem = *state.problem;
  const feature_entry* t = problem.test_instances[size_t(j)];
  if (state.options->kernel_type == linear_kernel) {
    linear_class_sums(state, work.w_lanes.data(), work.class_slot.data(), t,
                      nullptr, 0, sums);
    return;
  }
  if (!problem.rows_form) {
    kernel_class_sums(state, test_kernel_row(problem, j),
                      work.score_coef.data(), nullptr, sums);
    return;
  }
  if (buffer.surely_finite[size_t(j) - first]) {
    const size_t entries = size_t(state.num_train);
    kernel_class_sums(state, buffer.batch.data() + (size_t(j) - first) * entries,
                      work.score_coef.data(), work.nonzero_rows.data(), sums);
    return;
  }
  buffer.whole.resize(size_t(state.num_train));
  compute_full_row(work.rows, worker, j, t, sparse_dot(t, t),
                   buffer.whole.data());
  kernel_class_sums(state, buffer.whole.data(), work.score_coef.data(),
                    nullptr, sums);
}

// Scores, label and match of test instances [first, last); returns how
// many were predicted right.
int32_t predict_range(const solver_state& state, working_arrays& work,
                      solve_result& result, size_t first, size_t last,
                      int32_t worker, test_rows& buffer, double* sums) {
  const problem_set& problem = *state.problem;
  const size_t num_classes = size_t(state.num_classes);
  const bool linear = state.options->kernel_type == linear_kernel;
  if (!linear && problem.rows_form)
    compute_test_rows(state, work, first, last, worker, buffer);
  int32_t correct = 0;
  for (size_t j = first; j < last; ++j) {
    score_test_instance(state, work, int32_t(j), worker, buffer, first, sums);
    double* scores = result.decision_values.data() + j * num_classes;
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
  const size_t per_task = size_t(test_rows_per_task);
  const size_t tasks = range_count(num_test, per_task);
  const int32_t workers = workers_for(state.workers, tasks);
  std::vector<double> sums(size_t(workers) * stride);
  std::vector<test_rows> buffers(static_cast<size_t>(workers));
  std::vector<int32_t> task_correct(tasks, 0);
  run_ranges(workers, num_test, per_task,
             [&](size_t first, size_t last, int32_t worker) {
               task_correct[first / per_task] = predict_range(
                   state, work, result, first, last, worker,
                   buffers[size_t(worker)],
                   sums.data() + size_t(worker) * stride);
             });
  if (state.problem->rows_form)
    count_streamed_rows(work.rows, int64_t(num_test));
  int32_t correct = 0;
  for (int32_t count : task_correct) correct += count;
  result.accuracy = double(correct) / double(state.num_test);
  print_message("Accuracy = %g%% (%d/%d)\n", 100.0 * correct / state.num_test,
                correct, state.num_test);
}
