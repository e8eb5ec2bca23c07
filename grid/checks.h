// The grid's request: a cross-validation grid's inputs as its host read
// them (kelvo_cv_grid, the Python grid search), and the one function that
// asks every rule of them in the order their refusals take precedence,
// loads the data, draws or takes the folds, plans the memory and runs the
// grid. A host only describes its arrays here and prints or raises the
// refusal that comes back.
#ifndef KELVO_GRID_CHECKS_H
#define KELVO_GRID_CHECKS_H

#include <cstdint>
#include <functional>
#include <vector>

#include "call/refusals.h"
#include "call/settings.h"
#include "grid/grid.h"
#include "problem/kernels.h"
#include "problem/problem.h"

// Loads every instance of the grid as one training set into data (its
// sizes and workers, labels as class numbers from 1, entry lists, squared
// norms; no Gram matrix, no default gamma) with the call's settings;
// returns the loader's refusal. Whatever it allocated stays in data for
// release_problem.
using grid_data_loader =
    std::function<refusal(const call_settings& settings, problem_set& data)>;

// Each *_read refusal is the host's own, for an input it could not
// describe (its layout); it takes that input's place in the order below,
// and the rest of that input is then unread.
struct grid_request {
  // 1. params: n rows of [lambda, mu, theta], value (r, c) at
  // params[r*param_row_step + c*param_column_step]; n from 1, below 2^31.
  refusal params_read;
  const double* params = nullptr;
  uint64_t param_rows = 0;
  int64_t param_row_step = 3, param_column_step = 1;
  // 2. The kernel as its options read (gamma 0: the data's default).
  refusal options_read;
  kernel_options kernel;
  // 3. The gamma list, each finite and above 0, and only with a kernel
  // that has a gamma.
  refusal gammas_read;
  std::vector<double> gammas;  // [columns] empty: the kernel's gamma alone
  // [columns*k] the gamma of column c on fold f at c*k + f, each training
  // set's own (given folds, k the named fold_count); empty: the column's
  // gamma on every fold.
  std::vector<double> fold_gammas;
  // 4. kelvo_cv's seed, an integer from 0 to 2^53: it draws the folds and,
  // without one_stream_seed, is mixed into every training's stream seed.
  refusal seed_read;
  double fold_seed = 0;
  // 5. The share run here, the progress lines and what the trainings
  // follow and hand back, as grid_setup takes them (grid/grid.h).
  refusal share_read;
  int32_t shard_index = 0;  // 0-based, below shard_count
  int32_t shard_count = 1;
  void (*report)(const char* line) = nullptr;  // null: no progress lines
  bool one_stream_seed = false;  // every training's stream from stream_seed
  uint32_t stream_seed = 0;      // the visit order's seed, as a fit's
  bool keep_scores = false;
  bool score_training = false;
  bool own_classes = false;
  double tol = 0.01;
  int32_t max_passes = 100000;
  // 6. The data, at least two instances.
  grid_data_loader load_data;
  // 7. The folds: fold_count folds drawn from fold_seed, stratified by
  // class (given_folds empty), or the fold of every instance as given.
  // Either way at least two folds, each holding an instance.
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
