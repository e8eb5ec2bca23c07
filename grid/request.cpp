#include "grid/request.h"

#include <cmath>
#include <exception>
#include <string>
#include <thread>

#include "call/training.h"
#include "console/messages.h"
#include "grid/folds.h"

namespace {

constexpr double largest_seed = 9007199254740992.0;  // 2^53

bool is_whole(double value) {
  return std::isfinite(value) && value == std::floor(value);
}

// Every row of params is a setting kelvo takes.
refusal check_rows(const std::vector<double>& params) {
  for (size_t r = 0; 3 * r + 2 < params.size(); ++r)
    if (const char* why = broken_parameter_rule(params[3 * r], params[3 * r + 1],
                                                params[3 * r + 2]))
      return refuse(grid_bad_row, static_cast<unsigned long long>(r + 1), why);
  return refusal{};
}

// Every gamma is finite and above 0, and a list goes with a kernel that
// has a gamma.
refusal check_gammas(const std::vector<double>& gammas,
                     const kernel_options& kernel) {
  for (double gamma : gammas)
    if (!(std::isfinite(gamma) && gamma > 0)) return refuse(grid_gamma_value);
  if (!gammas.empty() && kernel.kernel_type == linear_kernel)
    return refuse(grid_gamma_linear);
  return refusal{};
}

// 1. The params rows, copied row by row.
refusal take_params(const grid_request& request, grid_setup& setup) {
  if (is_refused(request.params_read)) return request.params_read;
  if (request.param_rows < 1 || request.param_rows >= size_limit)
    return refuse(grid_params_shape);
  setup.params.resize(size_t(request.param_rows) * 3);
  for (size_t r = 0; r < size_t(request.param_rows); ++r)
    for (size_t c = 0; c < 3; ++c)
      setup.params[r * 3 + c] =
          request.params[int64_t(r) * request.param_row_step +
                         int64_t(c) * request.param_column_step];
  return check_rows(setup.params);
}

// 2 and 3. The kernel and its gamma lists.
refusal check_kernel(const grid_request& request, const grid_setup& setup) {
  if (is_refused(request.options_read)) return request.options_read;
  if (is_refused(request.gammas_read)) return request.gammas_read;
  const refusal listed = check_gammas(setup.gammas, setup.kernel);
  if (is_refused(listed)) return listed;
  return check_gammas(setup.fold_gammas, setup.kernel);
}

// 4 and 5. The fold seed, the share.
refusal check_run(const grid_request& request, const grid_setup& setup) {
  if (is_refused(request.seed_read)) return request.seed_read;
  const double seed = setup.fold_seed;
  if (!(is_whole(seed) && seed >= 0 && seed <= largest_seed))
    return refuse(grid_seed);
  return request.share_read;
}

// 6. The data, and the default gamma its features give.
refusal take_data(const grid_request& request, const call_settings& settings,
                  problem_set& data, grid_setup& setup) {
  if (!request.labels.holds_doubles || !request.instances.holds_doubles ||
      !layout_taken(request.instances))
    return refuse(grid_data_kind);
  const refusal loaded =
      load_training_data(request.labels, request.instances,
                         request.num_classes, settings, data);
  if (is_refused(loaded)) return loaded;
  apply_default_gamma(data.num_features, setup.kernel);
  if (data.num_train < 2) return refuse(grid_too_few);
  return refusal{};
}

// The fold count to draw: a fold number (an integer from 1), from 2 up.
refusal draw_folds(const grid_request& request, const problem_set& data,
                   grid_setup& setup) {
  const double count = request.fold_count;
  if (!(is_whole(count) && count >= 1 && count < double(size_limit)))
    return refuse(grid_folds_numbers);
  if (count < 2) return refuse(grid_folds_few);
  setup.fold_count = int32_t(count);
  setup.folds = draw_stratified_folds(data.train_labels.data(),
                                      size_t(data.num_train), setup.fold_count,
                                      setup.fold_seed);
  return refusal{};
}

// The folds given: integers from 1, their count the host's or the
// largest, from 2 up.
refusal take_given_folds(const grid_request& request, const problem_set& data,
                         grid_setup& setup) {
  const std::vector<double>& given = request.given_folds;
  if (given.size() != size_t(data.num_train)) return refuse(grid_folds_vector);
  double largest = 0;
  for (double number : given) {
    if (!(is_whole(number) && number >= 1 && number < double(size_limit)))
      return refuse(grid_folds_numbers);
    largest = number > largest ? number : largest;
  }
  const double count = request.fold_count != 0 ? request.fold_count : largest;
  if (!(is_whole(count) && count < double(size_limit)))
    return refuse(grid_folds_numbers);
  if (count < 2) return refuse(grid_folds_few);
  if (largest > count) return refuse(grid_folds_empty);
  setup.fold_count = int32_t(count);
  setup.folds.resize(given.size());
  for (size_t i = 0; i < given.size(); ++i)
    setup.folds[i] = int32_t(given[i]) - 1;
  return refusal{};
}

// Every fold from 0 to fold_count - 1 holds an instance.
refusal check_folds_used(const grid_setup& setup) {
  std::vector<char> used(size_t(setup.fold_count), 0);
  for (int32_t fold : setup.folds) used[size_t(fold)] = 1;
  for (char fold_used : used)
    if (!fold_used) return refuse(grid_folds_empty);
  return refusal{};
}

// 7. The folds, drawn or given; the folds' own gammas must fit them.
refusal take_folds(const grid_request& request, const problem_set& data,
                   grid_setup& setup) {
  if (is_refused(request.folds_read)) return request.folds_read;
  const refusal taken = request.given_folds.empty()
                            ? draw_folds(request, data, setup)
                            : take_given_folds(request, data, setup);
  if (is_refused(taken)) return taken;
  const size_t columns = size_t(grid_columns(setup));
  if (!setup.fold_gammas.empty() &&
      setup.fold_gammas.size() != columns * size_t(setup.fold_count))
    return refuse(grid_gamma_vector);
  return check_folds_used(setup);
}

// grid_fingerprint(setup) on a thread of its own, joined on every way
// out of the scope that started it.
struct fingerprint_thread {
  std::string fingerprint;     // the fingerprint, once joined
  std::exception_ptr failure;  // what the thread threw, if anything
  std::thread thread;
  explicit fingerprint_thread(const grid_setup& setup)
      : thread([this, &setup] {
          try {
            fingerprint = grid_fingerprint(setup);
          } catch (...) {
            failure = std::current_exception();
          }
        }) {}
  fingerprint_thread(const fingerprint_thread&) = delete;
  fingerprint_thread& operator=(const fingerprint_thread&) = delete;
  ~fingerprint_thread() {
    if (thread.joinable()) thread.join();
  }
};

// Joins the thread and hands back its fingerprint, or throws what it
// threw, as it would have on the calling thread.
std::string finish_fingerprint(fingerprint_thread& hasher) {
  hasher.thread.join();
  if (hasher.failure) std::rethrow_exception(hasher.failure);
  return hasher.fingerprint;
}

}  // namespace

refusal check_grid_params(const grid_request& request) {
  grid_setup setup;
  return take_params(request, setup);
}

refusal run_grid_request(const grid_request& request,
                         const call_settings& settings, problem_set& data,
                         grid_setup& setup, grid_outcome& outcome) {
  setup = request.grid;
  refusal met;
  if (is_refused(met = take_params(request, setup)) ||
      is_refused(met = check_kernel(request, setup)) ||
      is_refused(met = check_run(request, setup)) ||
      is_refused(met = take_data(request, settings, data, setup)) ||
      is_refused(met = take_folds(request, data, setup)))
    return met;
  setup.data = &data;
  setup.workers = settings.threads;
  set_print_function(print_nothing);  // the trainings print nothing
  if (!setup.fingerprint) return run_grid(setup, settings, outcome);
  // The fingerprint reads every entry one byte at a time (0.4 s on 60 000
  // images): it is taken while the trainings run.
  fingerprint_thread hasher{setup};
  const refusal ran = run_grid(setup, settings, outcome);
  outcome.fingerprint = finish_fingerprint(hasher);
  return ran;
}
