// The grid's request: a cross-validation grid's inputs as its host read
// them (kelvo_cv_grid, the Python grid search), and the one function that
// asks every rule of them in the order their refusals take precedence,
// loads the data, draws or takes the folds, plans the memory and runs the
// grid. A host only describes its arrays here and prints or raises the
// refusal that comes back.
#ifndef KELVO_GRID_REQUEST_H
#define KELVO_GRID_REQUEST_H

#include <cstdint>
#include <vector>

#include "call/instances.h"
#include "call/refusals.h"
#include "call/settings.h"
#include "grid/grid.h"
#include "problem/kernels.h"
#include "problem/problem.h"

// The rules are asked in this order, the first broken one refused:
//   1. params: rows from 1, below 2^31, each a setting kelvo takes;
//   2. the options (their kernel);
//   3. the gamma lists: each gamma finite and above 0, and only with a
//      kernel that has one;
//   4. the fold seed: an integer from 0 to 2^53;
//   5. the share and the progress;
//   6. the data: loaded, at least two instances;
//   7. the folds: drawn or given, at least two, each holding an instance;
//   8. the memory plan of the trainings.
// Each *_read refusal is the host's own, for an input it could not read
// (its layout); it takes that input's turn, and the input stays unread.
struct grid_request {
  // The grid as the host read it, as grid_setup takes it: the kernel
  // (gamma 0: the data's default), gammas, fold_gammas (given folds only;
  // [columns*k], k the fold count), fold_seed, the share, report, the
  // stream seeds, what the trainings hand back, tol and max_passes. Its
  // data, params, folds, fold_count and workers are the request's to fill.
  grid_setup grid;
  // params: value (r, c) of row r at params[r*param_row_step +
  // c*param_column_step], param_rows rows.
  refusal params_read;
  const double* params = nullptr;
  uint64_t param_rows = 0;
  int64_t param_row_step = 3, param_column_step = 1;
  refusal options_read;  // 2
  refusal gammas_read;   // 3
  refusal seed_read;     // 4
  refusal share_read;    // 5
  // 6. The data: m class numbers from 1, a column, and the m instances,
  // loaded as a training call's training set.
  number_array labels;
  instance_set instances;
  int32_t num_classes = 0;  // K; 0: the largest class number
  // 7. fold_count folds drawn from the fold seed, stratified by class
  // (given_folds empty), or the fold of every instance as given.
  refusal folds_read;
  // [m] the fold number of instance i, an integer from 1; empty: drawn.
  std::vector<double> given_folds;
  // Drawn: the count to draw, an integer. Given: the count the host
  // names (every number within it), or 0: the largest number given.
  double fold_count = 0;
};

// The rules of request's params alone (its step 1), for kelvo_cv's own
// checks.
refusal check_grid_params(const grid_request& request);

// Asks every rule of request in its order, loads the data into data (the
// caller's, to release with release_problem however the call ends), takes
// the folds and runs the grid on the settings' threads into outcome, with
// setup the grid as it ran (folds 0-based, the kernel's gamma resolved,
// setup.data pointing at data). Returns the first refusal met, the memory
// plan's included; the trainings print nothing. Interrupts and failures of
// the trainings leave as run_grid's do.
refusal run_grid_request(const grid_request& request,
                         const call_settings& settings, problem_set& data,
                         grid_setup& setup, grid_outcome& outcome);

#endif
