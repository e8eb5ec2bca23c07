// The schedule of a grid's share: its (grid point, fold) trainings in the
// order they are handed out (among those whose setting is built) and the
// kernel settings they need, built in that order (as many held at once as
// call/plan.h's plan_grid says fit).
#ifndef KELVO_GRID_SCHEDULE_H
#define KELVO_GRID_SCHEDULE_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grid/grid.h"

// One (grid point, fold) training.
struct grid_task {
  int32_t row = 0, column = 0, fold = 0;
  size_t slot = 0;        // place in fold_acc (grid_slot)
  double lambda = 0;      // the point's lambda: the larger, the more passes
  int32_t train_size = 0; // instances of the fold's training set
};

// The trainings of the setup's share, longest expected first (the larger
// lambda the more passes; among equal lambdas the larger training sets).
std::vector<grid_task> share_tasks(const grid_setup& setup);

// The kernel settings (columns) that tasks need, in column order.
std::vector<int32_t> task_columns(const grid_setup& setup,
                                  const std::vector<grid_task>& tasks);

#endif
