// The progress of a grid's share: which grid points its finished
// trainings complete, and the line printed for each completed point.
#ifndef KELVO_GRID_PROGRESS_H
#define KELVO_GRID_PROGRESS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "grid/grid.h"
#include "grid/schedule.h"

struct point_progress {
  std::vector<int32_t> expected;  // [points] trainings of the point here
  std::vector<int32_t> done;      // [points] of those, finished
  int32_t points = 0;             // points with any training here
  int32_t points_done = 0;        // of those, with every training finished
  size_t tasks = 0;               // trainings of the share
  size_t tasks_done = 0;          // of those, finished
  double start = 0;               // profile_clock() at the grid's start
};

// The progress of the share's tasks, none finished, started now.
void start_progress(const grid_setup& setup, const std::vector<grid_task>& tasks,
                    point_progress& progress);

// Counts task as finished (its accuracy already in outcome); when it is
// the last of its point, prints the point's line through setup.report.
void record_finished(const grid_setup& setup, const grid_task& task,
                     const grid_outcome& outcome, point_progress& progress);

// The line of a completed point (row, column), "kelvo_cv: point 3 of 12,
// [1, 1, 0.5], gamma 0.1: accuracy 95.33%, 1.2 s so far, about 3.6 s
// left\n", into line [size]: its mean accuracy over the folds trained
// here, each added in fold order, and the time left at the pace so far.
void format_point_line(const grid_setup& setup, const point_progress& progress,
                       const grid_outcome& outcome, int32_t row,
                       int32_t column, double seconds, char* line,
                       size_t size);

#endif
