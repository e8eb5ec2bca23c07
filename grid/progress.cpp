// Counting a share's finished trainings and formatting the progress lines.
#include "grid/progress.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "console/profile.h"

namespace {

// The shortest decimal text that reads back as exactly value.
void exact_text(double value, char* text, size_t size) {
  // Fifteen digits keep 0.1 as 0.1; a sum such as 0.1 + 0.2 reads back as 0.3, a different double,
  // and takes 17 digits, which always restore the value.
  std::snprintf(text, size, "%.15g", value);
  if (std::strtod(text, nullptr) != value)
    std::snprintf(text, size, "%.17g", value);
}

// Row-major index of the task's point: with 4 columns, row 2, column 1 gives 9. The fold is left
// out, so all folds of a point share one counter.
size_t point_of(const grid_setup& setup, const grid_task& task) {
  return size_t(task.row) * size_t(grid_columns(setup)) + size_t(task.column);
}

}  // namespace

void start_progress(const grid_setup& setup, const std::vector<grid_task>& tasks,
                    point_progress& progress) {
  const size_t points = size_t(grid_rows(setup)) * size_t(grid_columns(setup));
  progress.expected.assign(points, 0);
  progress.done.assign(points, 0);
  progress.points = 0;
  progress.points_done = 0;
  // The old count is 0 only at a point's first task, so three folds of one point raise expected to
  // 3 but points by 1.
  for (const grid_task& task : tasks)
    if (progress.expected[point_of(setup, task)]++ == 0) progress.points += 1;
  progress.tasks = tasks.size();
  progress.tasks_done = 0;
  progress.start = profile_clock();
}

void format_point_line(const grid_setup& setup, const point_progress& progress,
                       const grid_outcome& outcome, int32_t row,
                       int32_t column, double seconds, char* line,
                       size_t size) {
  double sum = 0;
  int32_t count = 0;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold) {
    const size_t slot = grid_slot(setup, row, column, fold);
    // An untrained slot still holds the 0.0 run_grid filled in, which would pull the mean down.
    if (outcome.trained[slot] == 0) continue;
    // One NaN fold makes the whole sum NaN, which the test below relies on.
    sum = sum + outcome.fold_acc[slot];
    count += 1;
  }
  char where[160], lambda[32], mu[32], theta[32], gamma[32];
  exact_text(setup.params[size_t(row) * 3], lambda, sizeof lambda);
  exact_text(setup.params[size_t(row) * 3 + 1], mu, sizeof mu);
  exact_text(setup.params[size_t(row) * 3 + 2], theta, sizeof theta);
  std::snprintf(where, sizeof where, "[%s, %s, %s]", lambda, mu, theta);
  if (!setup.gammas.empty()) {
    exact_text(setup.gammas[size_t(column)], gamma, sizeof gamma);
    // Appends over the terminating zero, bounded by the room left in where.
    std::snprintf(where + std::strlen(where), sizeof where - std::strlen(where),
                  ", gamma %s", gamma);
  }
  // Mean time per finished task times the tasks left: 30 s for 10 of 40 gives 90 s. tasks_done
  // must be above 0.
  const double left = seconds / double(progress.tasks_done) *
                      double(progress.tasks - progress.tasks_done);
  // A failed training's accuracy is NaN; printf's text for it differs
  // between C libraries.
  char accuracy[64];
  if (sum != sum)
    std::snprintf(accuracy, sizeof accuracy, "NaN (a training not finite)");
  else
    std::snprintf(accuracy, sizeof accuracy, "%.2f%%",
                  100 * (sum / double(count)));
  std::snprintf(line, size,
                "kelvo_cv: point %d of %d, %s: accuracy %s, %.1f s so far, "
                "about %.1f s left\n",
                progress.points_done, progress.points, where, accuracy,
                seconds, left);
}

void record_finished(const grid_setup& setup, const grid_task& task,
                     const grid_outcome& outcome, point_progress& progress) {
  // Counted before the line is formatted, which divides by tasks_done.
  progress.tasks_done += 1;
  const size_t point = point_of(setup, task);
  // Equality holds once per point, at its last task, provided each task is recorded once.
  if (++progress.done[point] != progress.expected[point]) return;
  progress.points_done += 1;
  if (!setup.report) return;
  char line[320];
  format_point_line(setup, progress, outcome, task.row, task.column,
                    profile_clock() - progress.start, line, sizeof line);
  setup.report(line);
}
