// The rules of a grid's inputs, once for every host (kelvo_cv_grid, the
// Python grid search): each returns the refusal of the first rule its
// inputs break, or accepted. The hosts ask them in this order, which is
// the order their refusals take precedence.
#ifndef KELVO_GRID_CHECKS_H
#define KELVO_GRID_CHECKS_H

#include <vector>

#include "call/refusals.h"
#include "grid/grid.h"

// Every row of params ([rows*3], lambda, mu, theta of row r at 3r) is a
// setting kelvo takes.
refusal check_grid_rows(const std::vector<double>& params);

// Every gamma of the list is finite and above 0, and a list goes with a
// kernel that has a gamma.
refusal check_grid_gammas(const std::vector<double>& gammas,
                          const kernel_options& kernel);

// The data of a grid: at least two instances.
refusal check_grid_data(const problem_set& data);

// Every fold from 0 to fold_count - 1 holds an instance.
refusal check_grid_folds(const std::vector<int32_t>& folds, int32_t fold_count);

#endif
