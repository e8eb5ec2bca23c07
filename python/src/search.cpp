/*
 * Turns one set of search inputs into a run of the grid engine and moves the results out.
 * Parameters, gammas and sizes are checked before the instances are loaded; the folds come after,
 * since drawing them reads the loaded labels. A refusal at any step leaves run_search as an
 * exception, before outcome is written.
 */
#include "python/src/search.h"

#include <utility>

#include "call/inputs.h"
#include "call/plan.h"
#include "call/refusals.h"
#include "grid/checks.h"
#include "grid/folds.h"
#include "grid/grid.h"

namespace {

// Throws call_refused unless outcome is accepted.
void require(refusal outcome) {
  if (is_refused(outcome)) refuse_call(std::move(outcome));
}

// The host's folds, or those drawn from the labels and the seed.
void take_folds(const search_inputs& inputs, const problem_set& data,
                grid_setup& setup) {
  if (inputs.fold_count < 2) refuse_call(refuse(grid_folds_few));
  setup.fold_count = inputs.fold_count;
  if (inputs.folds.empty()) {
    setup.folds = draw_stratified_folds(data.train_labels.data(),
                                        size_t(data.num_train),
                                        setup.fold_count, setup.seed);
  } else {
    // The host checks its folds; one that names no fold is refused here
    // too, as a fold that stays empty.
    setup.folds = inputs.folds;
    // One fold per training instance, each in 0 .. fold_count-1: with 3 folds, a 3 or a -1 clears
    // named.
    bool named = setup.folds.size() == size_t(data.num_train);
    for (int32_t fold : setup.folds)
      named = named && fold >= 0 && fold < setup.fold_count;
    if (!named) refuse_call(refuse(grid_folds_empty));
  }
  // Drawn and given folds both pass this check.
  require(check_grid_folds(setup.folds, setup.fold_count));
}

// Releases the problem on every way out of run_search, a thrown refusal included; it holds a
// reference, so the problem must be declared before it.
struct problem_guard {
  problem_set& problem;
  ~problem_guard() { release_problem(problem); }
};

}  // namespace

void run_search(const search_inputs& inputs, search_outcome& outcome) {
  const call_settings settings = call_settings_for(inputs.threads);
  // Three numbers make a row: 6 values are 2 rows, 7 are refused.
  if (inputs.params.empty() || inputs.params.size() % 3 != 0 ||
      inputs.params.size() / 3 >= size_limit)
    refuse_call(refuse(grid_params_shape));
  require(check_grid_rows(inputs.params));
  require(check_grid_gammas(inputs.gammas, inputs.kernel));
  require(check_grid_gammas(inputs.fold_gammas, inputs.kernel));
  const int64_t m = matrix_rows(inputs.instances);
  const int64_t d = matrix_columns(inputs.instances);
  stored_entries(inputs.instances, settings.threads);  // refuses a count too large

  problem_set data;
  problem_guard guard{data};
  data.num_train = int32_t(m);
  data.num_features = int32_t(d);
  data.num_classes = inputs.num_classes;
  data.workers = settings.threads;
  // Reads the counts set just above, so they must be filled in first.
  if (!products_fit(data)) refuse_call(refuse(products_too_large));
  grid_setup setup;
  setup.kernel = inputs.kernel;
  setup.params = inputs.params;
  setup.gammas = inputs.gammas;
  setup.fold_gammas = inputs.fold_gammas;
  setup.seed = inputs.seed;
  setup.workers = settings.threads;
  setup.report = inputs.report;
  setup.one_stream_seed = inputs.one_stream_seed;
  setup.stream_seed = inputs.stream_seed;
  setup.keep_scores = inputs.keep_scores;
  setup.score_training = inputs.score_training;
  setup.own_classes = inputs.own_classes;
  setup.tol = inputs.tol;
  setup.max_passes = inputs.max_passes;
  load_training_instances(inputs.instances, inputs.class_numbers, data);
  // Works on setup's copy of the kernel; the caller's inputs keep their gamma.
  apply_default_gamma(data.num_features, setup.kernel);
  require(check_grid_data(data));
  take_folds(inputs, data, setup);
  // Only a pointer: data has to outlive run_grid.
  setup.data = &data;

  grid_outcome result;
  // A false return carries no reason, so the refusal is built from a plan of the same setup.
  if (!run_grid(setup, settings, result)) {
    refuse_call(grid_plan_refusal(plan_setup(setup, settings), settings));
  }
  outcome.rows = grid_rows(setup);
  outcome.columns = grid_columns(setup);
  outcome.fold_acc = std::move(result.fold_acc);
  outcome.stops = std::move(result.stops);
  // Taken from setup, so that folds drawn here reach the caller too.
  outcome.folds = setup.folds;
  outcome.fit_seconds = std::move(result.fit_seconds);
  outcome.score_seconds = std::move(result.score_seconds);
  outcome.train_acc = std::move(result.train_acc);
  outcome.test_scores = std::move(result.test_scores);
  outcome.test_labels = std::move(result.test_labels);
  outcome.train_scores = std::move(result.train_scores);
  outcome.train_labels = std::move(result.train_labels);
}
