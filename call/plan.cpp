#include "call/plan.h"

#include <algorithm>

#include "machine/memory.h"
#include "problem/kernels.h"

int64_t plan_cache_bytes(call_sizes sizes, const call_settings& settings) {
  if (settings.cache_bytes >= 0) return settings.cache_bytes;
  const double smallest = minimal_cache_bytes(sizes);
  sizes.rows_form = true;
  sizes.cache_bytes = 0;
  // Rows taken from the matrix with its pairs once cost a pass over a
  // row's cache lines to take again, not its dot products: a smaller
  // share does.
  const double share = sizes.gram_once ? 0.2 : 0.4;
  double budget = double(int64_t(1) << 30);
  if (settings.available != no_memory_figure)
    budget =
        share * (double(settings.available) - call_footprint_bytes(sizes));
  const double m = double(sizes.num_train);
  budget = std::min(budget, m * m * 8);
  return int64_t(std::max(budget, smallest));
}

namespace {

// The plan of one form: rows on demand or tabulated, the training
// matrix's pairs once or not.
call_plan plan_form(call_sizes sizes, const call_settings& settings,
                    bool rows_form, bool gram_once) {
  call_plan plan;
  plan.rows_form = rows_form;
  plan.gram_once = gram_once;
  sizes.rows_form = false;
  sizes.gram_once = gram_once;
  sizes.cache_bytes = 0;
  if (rows_form) {
    plan.cache_bytes = plan_cache_bytes(sizes, settings);
    sizes.rows_form = true;
    sizes.cache_bytes = plan.cache_bytes;
  }
  plan.needed_bytes = call_footprint_bytes(sizes);
  plan.fits = settings.available == no_memory_figure ||
              plan.needed_bytes <= double(settings.available);
  return plan;
}

// What KELVO_GRAM=auto takes: tabulated where that fits; else rows on
// demand taken from the training matrix with its pairs once where that
// fits, else computed; unless a small problem needs less tabulated.
call_plan plan_auto(const call_sizes& sizes, const call_settings& settings) {
  const call_plan tabulated = plan_form(sizes, settings, false, false);
  if (tabulated.fits || sizes.kernel_type == linear_kernel) return tabulated;
  if (!sizes.prediction_only) {
    const call_plan gathered = plan_form(sizes, settings, true, true);
    if (gathered.fits) return gathered;
  }
  const call_plan rows = plan_form(sizes, settings, true, false);
  return tabulated.needed_bytes <= rows.needed_bytes ? tabulated : rows;
}

}  // namespace

call_plan plan_call(call_sizes sizes, const call_settings& settings) {
  sizes.thread_count = settings.threads;
  const bool kernel = sizes.kernel_type != linear_kernel;
  const bool pairs = kernel && !sizes.prediction_only;
  switch (settings.gram) {
    case tabulated_gram:
      return plan_form(sizes, settings, false, false);
    case rows_gram:
      return plan_form(sizes, settings, kernel, false);
    case once_gram:
      return plan_form(sizes, settings, false, pairs);
    case gathered_gram:
      return plan_form(sizes, settings, kernel, pairs);
    default:
      return plan_auto(sizes, settings);
  }
}

// The size texts are temporaries that live until the return expression is complete, which covers
// the formatting inside refuse.
refusal plan_refusal(const call_plan& plan, const call_settings& settings) {
  if (plan.fits) return refusal{};
  return refuse(call_memory, memory_size_text(plan.needed_bytes).c_str(),
                memory_size_text(double(settings.available)).c_str());
}

namespace {

// The tabulated form with settings_held kernel settings held at once: as
// many trainings side by side as the threads and the settings' trainings
// allow (at most trainings_wanted), each with an equal share of the
// threads, rounded down (the visits in flight spin while they wait, and a
// core shared by two spinning threads slows both).
grid_plan tabulated_grid_with(const grid_sizes& sizes,
                              const call_settings& settings,
                              int32_t settings_wanted,
                              int32_t trainings_wanted,
                              int32_t settings_held) {
  grid_plan plan;
  plan.settings_at_once = settings_held;
  const int32_t per_setting =
      (trainings_wanted + settings_wanted - 1) / settings_wanted;
  const int64_t batch = int64_t(per_setting) * settings_held;
  plan.trainings_at_once = int32_t(std::max<int64_t>(
      1, std::min<int64_t>({int64_t(settings.threads), batch,
                            int64_t(trainings_wanted)})));
  plan.training_threads =
      std::max(settings.threads / plan.trainings_at_once, int32_t(1));
  plan.needed_bytes =
      grid_footprint_bytes(sizes, plan.settings_at_once,
                           plan.trainings_at_once, plan.training_threads);
  return plan;
}

// Every setting held at once where that fits: the more trainings side by
// side, the busier the cores, for a training's threads share its work
// less well than trainings share theirs (measured on 20 000 images, two
// gammas, 3 folds: six trainings of two threads side by side took 4.3 s,
// three of five threads 4.1 s and then 3.2 s more), and the fewer batches,
// the less the cores wait for a batch's last training. Else
// fewer settings at once, down to one; else fewer trainings at once, down
// to one.
grid_plan plan_tabulated_grid(const grid_sizes& sizes,
                              const call_settings& settings,
                              int32_t settings_wanted,
                              int32_t trainings_wanted) {
  settings_wanted = std::max(settings_wanted, int32_t(1));
  trainings_wanted = std::max(trainings_wanted, int32_t(1));
  const bool known = settings.available != no_memory_figure;
  const double room = double(settings.available);
  grid_plan plan;
  for (int32_t held = settings_wanted; held >= 1; --held) {
    plan = tabulated_grid_with(sizes, settings, settings_wanted,
                               trainings_wanted, held);
    if (!known || plan.needed_bytes <= room) return plan;
  }
  while (plan.trainings_at_once > 1 && plan.needed_bytes > room) {
    plan.trainings_at_once -= 1;
    plan.training_threads =
        std::max(settings.threads / plan.trainings_at_once, int32_t(1));
    plan.needed_bytes = grid_footprint_bytes(
        sizes, 1, plan.trainings_at_once, plan.training_threads);
  }
  plan.fits = plan.needed_bytes <= room;
  return plan;
}

// Each of trainings trainings' row cache: KELVO_CACHE_MB when given, else
// 40% of what the trainings leave of the available memory (1 GiB without a
// figure) shared out, at most every row of the fold in full, at least the
// smallest cache.
int64_t grid_cache_bytes(const grid_sizes& sizes,
                         const call_settings& settings, int32_t settings_held,
                         int32_t trainings, int32_t threads) {
  if (settings.cache_bytes >= 0) return settings.cache_bytes;
  const call_sizes training = grid_rows_training_sizes(sizes, threads, 0);
  const double smallest = minimal_cache_bytes(training);
  double budget = double(int64_t(1) << 30);
  const double share = sizes.pairs_once ? 0.2 : 0.4;  // see plan_cache_bytes
  if (settings.available != no_memory_figure)
    budget = share * (double(settings.available) -
                      grid_rows_footprint_bytes(sizes, settings_held, trainings,
                                                threads, 0));
  budget /= double(trainings);
  const double m = double(training.num_train);
  budget = std::min(budget, m * m * 8);
  return int64_t(std::max(budget, smallest));
}

// The threads of each of trainings side by side in the rows form: its
// share of the threads, rounded up, for a training's threads wait on one
// another now and then, and those that finish first leave their cores to
// the rest; and where that gives it row helpers, one helper more, for its
// own thread sleeps while it waits for a row, and the helper takes the
// core meanwhile (measured on all 60 000 images, two gammas, 3 folds, rows
// taken from the matrix with each pair once, 15 cores: three trainings of
// five threads 110.9 s and 121.4 s, of six 101.3 s and 106.3 s, of seven
// 101.7 s).
int32_t rows_training_threads(int32_t threads, int32_t trainings) {
  const int32_t share =
      std::max((threads + trainings - 1) / trainings, int32_t(1));
  return share > 1 ? share + 1 : share;
}

grid_plan rows_grid_with(const grid_sizes& sizes,
                         const call_settings& settings, int32_t settings_held,
                         int32_t trainings) {
  grid_plan plan;
  plan.rows_form = true;
  plan.pairs_once = sizes.pairs_once;
  plan.settings_at_once = settings_held;
  plan.trainings_at_once = trainings;
  plan.training_threads = rows_training_threads(settings.threads, trainings);
  plan.cache_bytes = grid_cache_bytes(sizes, settings, settings_held,
                                      trainings, plan.training_threads);
  plan.needed_bytes =
      grid_rows_footprint_bytes(sizes, settings_held, trainings,
                                plan.training_threads, plan.cache_bytes);
  return plan;
}

// The rows form with held settings at once: as many trainings as fit.
grid_plan rows_grid_holding(const grid_sizes& sizes,
                            const call_settings& settings, int32_t held,
                            int32_t trainings_wanted) {
  int32_t trainings =
      std::max(std::min(trainings_wanted, settings.threads), int32_t(1));
  grid_plan plan = rows_grid_with(sizes, settings, held, trainings);
  if (settings.available != no_memory_figure)
    while (trainings > 1 && plan.needed_bytes > double(settings.available))
      plan = rows_grid_with(sizes, settings, held, --trainings);
  plan.fits = settings.available == no_memory_figure ||
              plan.needed_bytes <= double(settings.available);
  return plan;
}

grid_plan plan_rows_grid(const grid_sizes& sizes,
                         const call_settings& settings,
                         int32_t settings_wanted, int32_t trainings_wanted) {
  // Every setting's fold records at once: they hold no kernel values.
  return rows_grid_holding(sizes, settings,
                           std::max(settings_wanted, int32_t(1)),
                           trainings_wanted);
}

// The rows taken from each setting's matrix with its pairs once: every
// setting at once where that fits, else fewer, down to one.
grid_plan plan_gathered_grid(grid_sizes sizes, const call_settings& settings,
                             int32_t settings_wanted,
                             int32_t trainings_wanted) {
  sizes.pairs_once = true;
  settings_wanted = std::max(settings_wanted, int32_t(1));
  trainings_wanted = std::max(trainings_wanted, int32_t(1));
  // The trainings of the settings held are all that can run at once.
  const int32_t per_setting =
      (trainings_wanted + settings_wanted - 1) / settings_wanted;
  grid_plan plan;
  for (int32_t held = settings_wanted; held >= 1; --held) {
    plan = rows_grid_holding(sizes, settings, held,
                             std::min(trainings_wanted, per_setting * held));
    if (plan.fits) return plan;
  }
  return plan;
}

}  // namespace

grid_plan plan_grid(grid_sizes sizes, const call_settings& settings,
                    int32_t settings_wanted, int32_t trainings_wanted) {
  const bool linear = sizes.kernel_type == linear_kernel;
  // A gamma of each fold's own has no matrix of the whole data.
  const bool whole = !linear && !sizes.fold_kernels;
  if (whole && settings.gram == once_gram) {
    sizes.pairs_once = true;
    grid_plan plan = plan_tabulated_grid(sizes, settings, settings_wanted,
                                         trainings_wanted);
    plan.pairs_once = true;
    return plan;
  }
  if (linear || settings.gram == tabulated_gram || settings.gram == once_gram)
    return plan_tabulated_grid(sizes, settings, settings_wanted,
                               trainings_wanted);
  if (settings.gram == rows_gram ||
      (settings.gram == gathered_gram && !whole))
    return plan_rows_grid(sizes, settings, settings_wanted, trainings_wanted);
  if (settings.gram == gathered_gram)
    return plan_gathered_grid(sizes, settings, settings_wanted,
                              trainings_wanted);
  const grid_plan tabulated =
      plan_tabulated_grid(sizes, settings, settings_wanted, trainings_wanted);
  if (tabulated.fits) return tabulated;
  if (whole) {
    const grid_plan gathered = plan_gathered_grid(
        sizes, settings, settings_wanted, trainings_wanted);
    if (gathered.fits) return gathered;
  }
  const grid_plan rows =
      plan_rows_grid(sizes, settings, settings_wanted, trainings_wanted);
  // Refused either way: the form that needs less says how much.
  return rows.fits || rows.needed_bytes < tabulated.needed_bytes ? rows
                                                                 : tabulated;
}

// The code follows the plan's form, because the two texts describe different minimum needs.
refusal grid_plan_refusal(const grid_plan& plan,
                          const call_settings& settings) {
  if (plan.fits) return refusal{};
  return refuse(plan.rows_form ? grid_rows_memory : grid_memory,
                memory_size_text(plan.needed_bytes).c_str(),
                memory_size_text(double(settings.available)).c_str());
}
