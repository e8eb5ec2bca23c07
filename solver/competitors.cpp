#include "solver/competitors.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "parallel/parallel.h"
#include "solver/row_jobs.h"

namespace {

// Snapshot scores of the wrong classes of instance i: into scores[p] for
// classes[p], p < count, which lists them in increasing order; scores
// holds 2S doubles. Non-linear kernels read gram_row, the kernel row of
// instance i, and skip the zero rows of the snapshot when skip_zero_rows.
void wrong_class_scores(const solver_state& state, const working_arrays& work,
                        int32_t i, const kernel_row& gram_row,
                        bool skip_zero_rows,
                        int32_t* classes, int32_t& count, double* scores) {
  const int32_t y = work.train_class[size_t(i)];
  count = 0;
  for (int32_t c = 0; c < state.num_classes; ++c)
    if (c != y) classes[count++] = c;
  if (state.options->kernel_type == linear_kernel) {
    // The sums by slot go past the scores, which take them by class.
    double* slot_sums = scores + state.class_stride;
    compact_class_sums(state, work.w_prev.data(), work.class_slot.data(),
                       work.train_compact, i, nullptr, 0, slot_sums);
    for (int32_t p = 0; p < count; ++p)
      scores[p] = slot_sums[work.class_slot[size_t(classes[p])]];
    return;
  }
  const uint64_t* nonzero_rows =
      skip_zero_rows ? work.prev_nonzero_rows.data() : nullptr;
  if (few_classes(state, count)) {
    kernel_class_scores(state, gram_row, classes, count,
                        work.prev_score_coef.data(), nonzero_rows, scores);
    return;
  }
  kernel_class_sums(state, gram_row, work.prev_score_coef.data(), nonzero_rows,
                    scores);
  for (int32_t p = 0; p < count; ++p) scores[p] = scores[classes[p]];
}

// competitor_score[i]: the best of the count scores, -infinity for none.
void keep_best_score(working_arrays& work, int32_t i, const double* scores,
                     int32_t count) {
  double best = -std::numeric_limits<double>::infinity();
  for (int32_t p = 0; p < count; ++p)
    if (scores[p] > best) best = scores[p];
  work.competitor_score[size_t(i)] = best;
}

// Rows form: the row of every training instance handed to use, batch by
// batch on the cache's helpers, once the rows in the making are done.
// The jobs use what the caller holds: none outlives this call, also when
// an interrupt or a job's failure ends it early.
void sweep_rows(row_cache& cache, const rows_use& use) {
  try {
    settle_rows(cache);
    const int32_t m = row_length(cache);
    int32_t instances[row_batch_size];
    for (int32_t first = 0; first < m; first += row_batch_size) {
      const int32_t count = std::min(row_batch_size, m - first);
      for (int32_t r = 0; r < count; ++r) instances[r] = first + r;
      hand_out_rows(cache, instances, count, use);
    }
    wait_for_row_jobs(cache);
  } catch (...) {
    abandon_row_jobs(cache);
    throw;
  }
}

// Rows form: the scores of every instance from its row, on the helper
// that computed it.
void refresh_scores_from_rows(solver_state& state, working_arrays& work,
                              double* scores, int32_t* classes) {
  const size_t stride = size_t(state.class_stride);
  sweep_rows(work.rows, [&](int32_t helper, const int32_t* instances,
                            int32_t count, const double* const* values) {
    double* helper_scores = scores + size_t(helper) * 2 * stride;
    int32_t* helper_classes = classes + size_t(helper) * stride;
    for (int32_t r = 0; r < count; ++r) {
      int32_t wrong = 0;
      wrong_class_scores(state, work, instances[r], values[r],
                         rows_skip_zero(work.rows), helper_classes, wrong,
                         helper_scores);
      keep_best_score(work, instances[r], helper_scores, wrong);
    }
  });
}

}  // namespace

void refresh_competitor_scores(solver_state& state, working_arrays& work) {
  const int32_t m = state.num_train;
  const size_t stride = size_t(state.class_stride);
  const size_t per_task = 64;
  const int32_t workers =
      std::max(state.workers,
               workers_for(state.workers, range_count(size_t(m), per_task)));
  std::vector<double> scores(size_t(workers) * 2 * stride);
  std::vector<int32_t> classes(size_t(workers) * stride);
  if (state.problem->rows_form)
    return refresh_scores_from_rows(state, work, scores.data(),
                                    classes.data());
  const problem_set& problem = *state.problem;
  run_ranges(
      workers, size_t(m), per_task,
      [&](size_t first, size_t last, int32_t worker) {
        double* worker_scores = scores.data() + size_t(worker) * 2 * stride;
        int32_t* worker_classes = classes.data() + size_t(worker) * stride;
        for (size_t i = first; i < last; ++i) {
          int32_t count = 0;
          // The linear kernel has no Gram row.
          const kernel_row gram_row =
              state.options->kernel_type == linear_kernel
                  ? kernel_row()
                  : train_kernel_row(problem, int32_t(i));
          wrong_class_scores(state, work, int32_t(i), gram_row,
                             work.gram_finite, worker_classes, count,
                             worker_scores);
          keep_best_score(work, int32_t(i), worker_scores, count);
        }
      });
}

