#include "call/plan.h"

#include <algorithm>

#include "machine/memory.h"
#include "problem/kernels.h"

int64_t plan_cache_bytes(call_sizes sizes, const call_settings& settings) {
  if (settings.cache_bytes >= 0) return settings.cache_bytes;
  const double smallest = minimal_cache_bytes(sizes);
  sizes.rows_form = true;
  sizes.cache_bytes = 0;
  double budget = double(int64_t(1) << 30);
  if (settings.available != no_memory_figure)
    budget = 0.4 * (double(settings.available) - call_footprint_bytes(sizes));
  const double m = double(sizes.num_train);
  budget = std::min(budget, m * m * 8);
  return int64_t(std::max(budget, smallest));
}

call_plan plan_call(call_sizes sizes, const call_settings& settings) {
  sizes.thread_count = settings.threads;
  sizes.rows_form = false;
  sizes.cache_bytes = 0;
  const bool known = settings.available != no_memory_figure;
  const double tabulated = call_footprint_bytes(sizes);
  call_plan plan;
  plan.needed_bytes = tabulated;
  if (sizes.kernel_type != linear_kernel)
    plan.rows_form =
        settings.gram == rows_gram ||
        (settings.gram == auto_gram && known &&
         tabulated > double(settings.available));
  if (plan.rows_form) {
    plan.cache_bytes = plan_cache_bytes(sizes, settings);
    sizes.rows_form = true;
    sizes.cache_bytes = plan.cache_bytes;
    plan.needed_bytes = call_footprint_bytes(sizes);
    // A small problem may need less tabulated than with rows on demand.
    if (settings.gram == auto_gram && tabulated <= plan.needed_bytes) {
      plan.rows_form = false;
      plan.needed_bytes = tabulated;
    }
  }
  plan.fits = !known || plan.needed_bytes <= double(settings.available);
  return plan;
}

refusal plan_refusal(const call_plan& plan, const call_settings& settings) {
  if (plan.fits) return refusal{};
  return refuse(call_memory, memory_size_text(plan.needed_bytes).c_str(),
                memory_size_text(double(settings.available)).c_str());
}

grid_plan plan_grid(const grid_sizes& sizes, const call_settings& settings,
                    int32_t settings_wanted, int32_t trainings_wanted) {
  grid_plan plan;
  plan.settings_at_once = std::max(settings_wanted, int32_t(1));
  plan.trainings_at_once = std::max(trainings_wanted, int32_t(1));
  plan.needed_bytes = grid_footprint_bytes(sizes, 1, 1);
  if (settings.available == no_memory_figure) return plan;
  const double room = double(settings.available);
  if (plan.needed_bytes > room) {
    plan.fits = false;
    return plan;
  }
  while (plan.settings_at_once > 1 &&
         grid_footprint_bytes(sizes, plan.settings_at_once, 1) > room)
    plan.settings_at_once -= 1;
  while (plan.trainings_at_once > 1 &&
         grid_footprint_bytes(sizes, plan.settings_at_once,
                              plan.trainings_at_once) > room)
    plan.trainings_at_once -= 1;
  return plan;
}

refusal grid_plan_refusal(const grid_plan& plan,
                          const call_settings& settings) {
  if (plan.fits) return refusal{};
  return refuse(grid_memory, memory_size_text(plan.needed_bytes).c_str(),
                memory_size_text(double(settings.available)).c_str());
}
