#include "python/src/search.h"

#include <cmath>

#include "call/inputs.h"
#include "call/plan.h"
#include "call/refusals.h"
#include "grid/folds.h"
#include "grid/grid.h"

namespace {

// The grid's parameter rows and gammas, with kelvo_cv_grid's refusals.
void check_grid(const search_inputs& inputs) {
  const size_t rows = inputs.params.size() / 3;
  if (rows < 1 || inputs.params.size() % 3 != 0 || rows >= size_limit)
    refuse_call(refuse(grid_params_shape));
  for (size_t r = 0; r < rows; ++r)
    if (const char* why = broken_parameter_rule(inputs.params[3 * r],
                                                inputs.params[3 * r + 1],
                                                inputs.params[3 * r + 2]))
      refuse_call(refuse(grid_bad_row, static_cast<unsigned long long>(r + 1),
                         why));
  for (double gamma : inputs.gammas)
    if (!(std::isfinite(gamma) && gamma > 0))
      refuse_call(refuse(grid_gamma_value));
  if (!inputs.gammas.empty() && inputs.kernel.kernel_type == linear_kernel)
    refuse_call(refuse(grid_gamma_linear));
}

// The folds drawn from the labels and the seed; every fold holds an
// instance.
void draw_folds(const search_inputs& inputs, const problem_set& data,
                grid_setup& setup) {
  if (inputs.fold_count < 2) refuse_call(refuse(grid_folds_few));
  setup.fold_count = inputs.fold_count;
  setup.folds = draw_stratified_folds(data.train_labels.data(),
                                      size_t(data.num_train),
                                      setup.fold_count, setup.seed);
  std::vector<char> used(size_t(setup.fold_count), 0);
  for (int32_t fold : setup.folds) used[size_t(fold)] = 1;
  for (char fold_used : used)
    if (!fold_used) refuse_call(refuse(grid_folds_empty));
}

struct problem_guard {
  problem_set& problem;
  ~problem_guard() { release_problem(problem); }
};

}  // namespace

void run_search(const search_inputs& inputs, search_outcome& outcome) {
  const call_settings settings = call_settings_for(inputs.threads);
  check_grid(inputs);
  const int64_t m = matrix_rows(inputs.instances);
  const int64_t d = matrix_columns(inputs.instances);
  check_counts(m, d, inputs.instances.dense ? 0 : inputs.instances.sparse_form.stored);
  check_counts(m, d, stored_entries(inputs.instances, settings.threads));

  problem_set data;
  problem_guard guard{data};
  data.num_train = int32_t(m);
  data.num_features = int32_t(d);
  data.num_classes = inputs.num_classes;
  data.workers = settings.threads;
  if (!products_fit(data)) refuse_call(refuse(products_too_large));
  grid_setup setup;
  setup.kernel = inputs.kernel;
  setup.params = inputs.params;
  setup.gammas = inputs.gammas;
  setup.seed = inputs.seed;
  setup.workers = settings.threads;
  setup.report = inputs.report;
  load_training_instances(inputs.instances, inputs.class_numbers, data);
  apply_default_gamma(data.num_features, setup.kernel);
  if (setup.kernel.kernel_type != linear_kernel &&
      uint64_t(m) * uint64_t(m) >= size_limit)
    refuse_call(refuse(products_too_large));
  if (m < 2) refuse_call(refuse(grid_too_few));
  draw_folds(inputs, data, setup);
  setup.data = &data;

  grid_outcome result;
  if (!run_grid(setup, settings, result)) {
    grid_plan refused;
    refused.fits = false;
    refused.needed_bytes = grid_footprint_bytes(setup, 1, 1);
    refuse_call(grid_plan_refusal(refused, settings));
  }
  outcome.rows = grid_rows(setup);
  outcome.columns = grid_columns(setup);
  outcome.fold_acc = std::move(result.fold_acc);
  outcome.folds = setup.folds;
}
