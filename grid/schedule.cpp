// The order of a share's trainings and the settings they need.
#include "grid/schedule.h"

#include <algorithm>

namespace {

// Measured on 5000 images: lambda 1000 trains five to ten times as long as
// lambda 1.
bool longer_first(const grid_task& a, const grid_task& b) {
  // Lambda decides alone when it differs: 1000 with 50 instances goes before 1 with 5000.
  if (a.lambda != b.lambda) return a.lambda > b.lambda;
  return a.train_size > b.train_size;
}

}  // namespace

std::vector<grid_task> share_tasks(const grid_setup& setup) {
  std::vector<int64_t> fold_sizes(size_t(setup.fold_count), 0);
  // Each entry of folds indexes fold_sizes unchecked, so it must lie in 0 to fold_count - 1.
  for (int32_t fold : setup.folds) ++fold_sizes[size_t(fold)];
  std::vector<grid_task> tasks;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold)
    for (int32_t column = 0; column < grid_columns(setup); ++column)
      for (int32_t row = 0; row < grid_rows(setup); ++row) {
        if (!in_share(setup, row, column, fold)) continue;
        grid_task task;
        task.row = row;
        task.column = column;
        task.fold = fold;
        task.slot = grid_slot(setup, row, column, fold);
        // params holds three values per row, lambda first: row 2 reads index 6.
        task.lambda = setup.params[size_t(row) * 3];
        // A fold trains on the instances outside it: 10 instances with 3 in the fold leave 7.
        task.train_size = int32_t(setup.folds.size()) -
                          int32_t(fold_sizes[size_t(fold)]);
        tasks.push_back(task);
      }
  // Stable, so full ties keep the loops' order: fold, then column, then row.
  std::stable_sort(tasks.begin(), tasks.end(), longer_first);
  return tasks;
}

std::vector<int32_t> task_columns(const grid_setup& setup,
                                  const std::vector<grid_task>& tasks) {
  // Flags drop duplicates and the tasks' order: columns 2, 0, 2 give 0, 2.
  std::vector<char> needed(size_t(grid_columns(setup)), 0);
  for (const grid_task& task : tasks) needed[size_t(task.column)] = 1;
  std::vector<int32_t> columns;
  for (int32_t column = 0; column < grid_columns(setup); ++column)
    if (needed[size_t(column)]) columns.push_back(column);
  return columns;
}
