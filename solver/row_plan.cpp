#include "solver/row_plan.h"

#include <algorithm>

#include "console/profile.h"
#include "solver/row_jobs.h"

namespace {

// Asks for the row of instance i: a hit when it is held (the columns it
// lacks join the batch), else the whole row joins the batch, which goes to
// the helpers when full.
void request_row(row_cache& cache, int32_t i) {
  const int32_t held = slot_of_row(cache.slots, i);
  if (held < 0) {
    add_to_batch(cache, claim_slot(cache, i), 0);
    return;
  }
  note_slot_wanted(cache.slots, held);
  cache.tally.hits += 1;
  if (!slot_busy(cache.slots, held) &&
      slot_columns(cache.slots, held) < columns_in_use(cache))
    add_to_batch(cache, held, slot_columns(cache.slots, held));
}

}  // namespace

void start_row_plan(row_cache& cache, const int32_t* visit_order,
                    int32_t active_n) {
  cache.plan_front = -1;
  cache.plan_tail = -1;
  cache.plan_order = nullptr;
  order_rows_for_eviction(cache.slots, visit_order, row_length(cache),
                          active_n);
}

void plan_rows(row_cache& cache, const int32_t* visit_order, int32_t s,
               int32_t active_n) {
  cache.plan_order = visit_order;
  cache.plan_visit = s;
  if (cache.plan_front < s) cache.plan_front = s;
  const int32_t front_end = std::min(active_n, s + cache.lookahead);
  while (cache.plan_front < front_end)
    request_row(cache, visit_order[cache.plan_front++]);
  const int32_t tail_start =
      std::max(cache.plan_front, active_n - std::max(1, cache.lookahead / 4));
  if (cache.plan_tail < 0 || cache.plan_tail > active_n)
    cache.plan_tail = active_n;
  while (cache.plan_tail > tail_start)
    request_row(cache, visit_order[--cache.plan_tail]);
}

const double* take_row(row_cache& cache, int32_t i) {
  int32_t slot = slot_of_row(cache.slots, i);
  if (slot < 0) {
    slot = claim_slot(cache, i);
    add_to_batch(cache, slot, 0);
    flush_batch(cache, true);
  } else if (in_batch(cache, slot)) {
    flush_batch(cache, true);
  }
  if (slot_busy(cache.slots, slot)) {
    const double start = profile_clock();
    const row_slots& slots = cache.slots;
    wait_for_jobs_until(cache.jobs, [&] { return !slot_busy(slots, slot); });
    cache.tally.wait_seconds += profile_clock() - start;
  }
  complete_row(cache, slot);
  note_row_read(cache.slots, slot, i);
  return slot_values(cache.slots, slot);
}

void note_nonzero(row_cache& cache, int32_t l) {
  if (!add_cache_column(cache, l)) return;
  // Once a panel's worth of columns has come, the helpers add them to
  // the rows planned for the next visits, which would otherwise leave
  // them to the calling thread.
  if (columns_in_use(cache) - cache.columns_refreshed <
          int32_t(dot_panel_width) ||
      !cache.plan_order)
    return;
  cache.columns_refreshed = columns_in_use(cache);
  // The next few visits would wait for such a job behind the others: the
  // calling thread adds their few columns itself.
  const int32_t near = std::max(row_batch_size, cache.lookahead / 4);
  for (int32_t k = cache.plan_visit + near; k < cache.plan_front; ++k) {
    const int32_t slot = slot_of_row(cache.slots, cache.plan_order[k]);
    if (slot >= 0 && !slot_busy(cache.slots, slot) &&
        slot_columns(cache.slots, slot) < columns_in_use(cache))
      add_to_batch(cache, slot, slot_columns(cache.slots, slot));
  }
  flush_batch(cache, false);
}
