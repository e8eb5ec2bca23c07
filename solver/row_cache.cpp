/*
 * Holds kernel rows of training instances in a fixed pool of slots and has a helper crew compute
 * them before a visit needs them. A pass begins with start_row_plan, plan_rows asks for the rows
 * of coming visits, and take_row hands out one finished row. Requests gather in a batch that
 * becomes one job. slot_of and holder are inverse maps between instances and slots, and a busy
 * flag marks a slot whose doubles belong to the batch or to a job. The columns grow through
 * note_nonzero, so a held row may be short and is filled up from columns_held on.
 */
#include "solver/row_cache.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "console/profile.h"

namespace {

// Most visits planned ahead; reached from 770 slots on, as (770 - 2) / 3 = 256.
constexpr int32_t max_lookahead = 256;

int64_t now_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Cuts the budget into slots of m doubles, none holding a row.
void slice_slots(row_cache& cache) {
  // At least 1, so that an empty training set does not divide by zero below.
  const int64_t m = std::max<int64_t>(cache.values.num_train, 1);
  int64_t count = cache.budget_doubles / m;
  // The upper bound m is applied last: more slots than instances would have no use. A budget of
  // 1,000,000 doubles with m = 300 gives 3333, cut to 300, and then every row fits. The lower
  // bound can take the pool above the budget.
  count = std::min<int64_t>(std::max<int64_t>(count, row_cache_min_slots), m);
  cache.slot_count = int32_t(count);
  cache.slots.resize(size_t(count) * size_t(m));
  cache.slot_of.assign(size_t(cache.values.num_train), -1);
  cache.holder.assign(size_t(count), -1);
  cache.columns_held.assign(size_t(count), 0);
  // The trailing parentheses set every flag to 0.
  cache.busy.reset(new std::atomic<uint8_t>[size_t(count)]());
  cache.referenced.assign(size_t(count), 0);
  cache.empty_slots.resize(size_t(count));
  // Filled from high to low because find_slot pops from the back: slot 0 is handed out first.
  for (int64_t slot = 0; slot < count; ++slot)
    cache.empty_slots[size_t(slot)] = int32_t(count - 1 - slot);
  cache.used_rows.clear();
  cache.later_rows.clear();
  cache.hand = 0;
  cache.pinned = -1;
  cache.batch_size = 0;
  cache.plan_front = -1;
  cache.plan_tail = -1;
  // About a third of the pool is planned ahead, which leaves the rest for rows already held: 100
  // slots give 98 / 3 = 32 visits. Very small pools still plan one.
  cache.lookahead =
      std::max(1, std::min(max_lookahead, (int32_t(count) - 2) / 3));
}

}  // namespace

// The values are opened before the slots are cut, since slice_slots reads num_train from them.
void open_row_cache(row_cache& cache, const problem_set& problem,
                    const kernel_options& options, const uint64_t* nonzero_rows,
                    int64_t budget_bytes, int32_t threads) {
  open_row_values(cache.values, problem, options, nonzero_rows, threads);
  cache.budget_doubles = budget_bytes / int64_t(sizeof(double));
  slice_slots(cache);
}

// Swapping with an empty vector gives the memory back, which clear() would not. Jobs write to the
// slots and the busy flags, so none may be running here.
void close_row_cache(row_cache& cache) {
  gram_vector().swap(cache.slots);
  cache.busy.reset();
  close_row_values(cache.values);
}

// The crew passes each job a helper number that indexes values.scratch, so there must be a scratch
// for every number it can pass.
void start_row_helpers(row_cache& cache, int32_t helpers) {
  start_crew(cache.team, helpers);
}

// Stops the crew when the scope is left, also by an exception.
row_helpers_guard::~row_helpers_guard() { stop_crew(cache.team); }

double row_self_kernel(const row_cache& cache, int32_t i) {
  return cache.values.self_kernel[size_t(i)];
}

bool rows_skip_zero(const row_cache& cache) {
  return cache.values.skip_zero_rows;
}

// A zero coefficient times an infinite or NaN kernel value is NaN, not 0, so zero rows may be left
// out only when this test row is known to be finite.
bool test_row_may_skip(const row_cache& cache, const feature_entry* u,
                       double u_sq_norm) {
  return cache.values.skip_zero_rows &&
         row_surely_finite(cache.values, u, u_sq_norm);
}

// Every row starts at column 0. count may be at most row_batch_size, the length of from_column,
// and calls running side by side need different worker numbers, as each writes to its own scratch.
void compute_column_rows(row_cache& cache, int32_t worker,
                         const feature_entry* const* u,
                         const double* u_sq_norms, int32_t count,
                         double* const* out) {
  const int32_t from_column[row_batch_size] = {};
  row_values& values = cache.values;
  compute_rows(values, values.scratch[size_t(worker)], u, u_sq_norms, count,
               from_column, values.column_count, out);
}

void compute_full_row(row_cache& cache, int32_t worker, const feature_entry* u,
                      double u_sq_norm, double* out) {
  row_values& values = cache.values;
  compute_whole_row(values, values.scratch[size_t(worker)], u, u_sq_norm, out);
}

void count_streamed_rows(row_cache& cache, int64_t rows) {
  cache.tally.rows_computed += rows;
}

namespace {

// A slot for a new row: an empty one, or the first on the clock's way
// that is neither busy, pinned nor recently used.
// The last row of list that may go (still held by the same instance,
// neither busy nor pinned), taken out of the cache; -1 when none.
int32_t evict_from(row_cache& cache,
                   std::vector<std::pair<int32_t, int32_t>>& list) {
  while (!list.empty()) {
    const std::pair<int32_t, int32_t> entry = list.back();
    list.pop_back();
    const size_t slot = size_t(entry.first);
    // An entry goes stale when its slot has passed to another instance: (5, 40) is dropped if slot
    // 5 now holds 77. Dropped entries are not put back; a slot that was only busy or pinned is
    // left to the clock.
    if (cache.holder[slot] != entry.second || entry.first == cache.pinned ||
        cache.busy[slot].load())
      continue;
    cache.slot_of[size_t(entry.second)] = -1;
    cache.holder[slot] = -1;
    return entry.first;
  }
  return -1;
}

// Empty slots go first, then rows with no visit left in this pass, then the held row whose visit
// comes last in the order, and only then the clock. The caller must give the slot a holder at
// once.
int32_t find_slot(row_cache& cache) {
  if (!cache.empty_slots.empty()) {
    const int32_t slot = cache.empty_slots.back();
    cache.empty_slots.pop_back();
    return slot;
  }
  int32_t slot = evict_from(cache, cache.used_rows);
  if (slot < 0) slot = evict_from(cache, cache.later_rows);
  if (slot >= 0) return slot;
  // One turn clears the referenced marks and a later one finds a slot without one, so -1 comes out
  // only when slots are kept by the busy flags or the pin.
  for (int64_t step = 0; step < 3 * int64_t(cache.slot_count); ++step) {
    const int32_t slot = cache.hand;
    cache.hand = (cache.hand + 1) % cache.slot_count;
    if (slot == cache.pinned || cache.busy[size_t(slot)].load()) continue;
    if (cache.referenced[size_t(slot)]) {
      cache.referenced[size_t(slot)] = 0;
      continue;
    }
    // The holder is a valid index here: a slot without one sits in empty_slots, and that list is
    // empty by now.
    cache.slot_of[size_t(cache.holder[size_t(slot)])] = -1;
    cache.holder[size_t(slot)] = -1;
    return slot;
  }
  return -1;
}

double* slot_values(row_cache& cache, int32_t slot) {
  return cache.slots.data() + size_t(slot) * size_t(cache.values.num_train);
}

// A helper computes the columns from first[r] on of the rows of
// instances[r] in slots[r], r < count, then hands each slot back; rows
// computed together share the panels' trips through the cache.
void submit_rows(row_cache& cache, const int32_t* instances,
                 const int32_t* slots, const int32_t* first, int32_t count,
                 bool urgent) {
  // Copies, because the caller's arrays are filled again for the next batch while this job may
  // still be waiting to run.
  std::array<int32_t, row_batch_size> job_instances{}, job_slots{}, job_first{};
  std::copy(instances, instances + count, job_instances.begin());
  std::copy(slots, slots + count, job_slots.begin());
  std::copy(first, first + count, job_first.begin());
  const int32_t last = cache.values.column_count;
  // Set before the values exist; the busy flag keeps readers away until they do. The end column is
  // fixed now, so columns added while the job waits are not counted as held.
  for (int32_t r = 0; r < count; ++r)
    cache.columns_held[size_t(slots[r])] = last;
  row_cache* source = &cache;
  crew_submit(
      cache.team,
      [source, job_instances, job_slots, job_first, count,
       last](int32_t helper) {
        const int64_t start = now_nanoseconds();
        const problem_set& problem = *source->values.problem;
        const feature_entry* u[row_batch_size];
        double norms[row_batch_size];
        double* out[row_batch_size];
        for (int32_t r = 0; r < count; ++r) {
          const size_t i = size_t(job_instances[size_t(r)]);
          u[r] = problem.train_instances[i];
          norms[r] = problem.train_sq_norms[i];
          out[r] = slot_values(*source, job_slots[size_t(r)]);
        }
        compute_rows(source->values, source->values.scratch[size_t(helper)], u,
                     norms, count, job_first.data(), last, out);
        source->tally.row_nanoseconds += now_nanoseconds() - start;
        // Cleared last: whoever reads 0 here also sees the finished row.
        for (int32_t r = 0; r < count; ++r)
          source->busy[size_t(job_slots[size_t(r)])].store(0);
      },
      urgent);
}

// Batched rows are already marked busy though no job has them yet. Whoever waits for one must
// flush first, or nothing would ever clear its flag.
void flush_batch(row_cache& cache, bool urgent) {
  if (cache.batch_size == 0) return;
  submit_rows(cache, cache.batch_instances, cache.batch_slots,
              cache.batch_first, cache.batch_size, urgent);
  cache.batch_size = 0;
}

// Slot joins the batch, to be computed from column first on.
void add_to_batch(row_cache& cache, int32_t slot, int32_t first) {
  // Marked at once, so that the slot can neither be evicted nor join the batch twice. Its holder
  // must be set already.
  cache.busy[size_t(slot)].store(1);
  cache.batch_instances[cache.batch_size] = cache.holder[size_t(slot)];
  cache.batch_slots[cache.batch_size] = slot;
  cache.batch_first[cache.batch_size] = first;
  cache.batch_size += 1;
  if (cache.batch_size == row_batch_size) flush_batch(cache, false);
}

// A free slot, waiting for the helpers when every slot is theirs.
int32_t free_slot(row_cache& cache) {
  // The batch is flushed before the drain because its slots are busy without a job to free them.
  // Afterwards only the pinned slot and slots claimed but not yet submitted are barred. claim_slot
  // uses the result as an index, so a pool smaller than the training set must exceed a
  // for_all_rows group plus the pinned slot.
  int32_t slot = find_slot(cache);
  if (slot >= 0) return slot;
  flush_batch(cache, true);
  crew_drain(cache.team);
  return find_slot(cache);
}

// Gives instance i a slot, marked busy until its row is computed.
int32_t claim_slot(row_cache& cache, int32_t i) {
  const int32_t slot = free_slot(cache);
  cache.holder[size_t(slot)] = i;
  cache.slot_of[size_t(i)] = slot;
  // Eviction leaves the old row's count behind, so it is reset here.
  cache.columns_held[size_t(slot)] = 0;
  cache.busy[size_t(slot)].store(1);
  cache.referenced[size_t(slot)] = 1;
  cache.tally.misses += 1;
  cache.tally.rows_computed += 1;
  return slot;
}

// Asks for the row of instance i: a hit when it is held (the columns it
// lacks join the batch), else the whole row joins the batch, which goes to
// the helpers when full.
void request_row(row_cache& cache, int32_t i) {
  const int32_t held = cache.slot_of[size_t(i)];
  if (held < 0) {
    add_to_batch(cache, claim_slot(cache, i), 0);
    return;
  }
  cache.referenced[size_t(held)] = 1;
  cache.tally.hits += 1;
  // A busy row is left alone even when columns have come since it was submitted; take_row adds
  // those through complete_row.
  if (!cache.busy[size_t(held)].load() &&
      cache.columns_held[size_t(held)] < cache.values.column_count)
    add_to_batch(cache, held, cache.columns_held[size_t(held)]);
}

bool in_batch(const row_cache& cache, int32_t slot) {
  for (int32_t r = 0; r < cache.batch_size; ++r)
    if (cache.batch_slots[r] == slot) return true;
  return false;
}

// The columns a held row lacks, computed by the calling thread.
void complete_row(row_cache& cache, int32_t slot, row_scratch& scratch) {
  // The slot must be held and not busy. With 120 columns held and 131 known, columns 120 .. 130
  // are computed and the first 120 stay as they are.
  const int32_t from = cache.columns_held[size_t(slot)];
  if (from >= cache.values.column_count) return;
  const problem_set& problem = *cache.values.problem;
  const size_t i = size_t(cache.holder[size_t(slot)]);
  const feature_entry* u = problem.train_instances[i];
  const double norm = problem.train_sq_norms[i];
  double* values = slot_values(cache, slot);
  compute_rows(cache.values, scratch, &u, &norm, 1, &from,
               cache.values.column_count, &values);
  cache.columns_held[size_t(slot)] = cache.values.column_count;
}

}  // namespace

void start_row_plan(row_cache& cache, const int32_t* visit_order,
                    int32_t active_n) {
  // -1 makes plan_rows start the front at its visit and the tail at active_n. The null order keeps
  // note_nonzero from reading a plan before plan_rows has set one.
  cache.plan_front = -1;
  cache.plan_tail = -1;
  cache.plan_order = nullptr;
  cache.used_rows.clear();
  cache.later_rows.clear();
  // Runs over all instances, not only the active ones: rows past active_n are not visited in this
  // pass and so can go first. later_rows is filled in visit order, which puts the row needed last
  // at the back, where evict_from starts.
  for (int32_t k = 0; k < cache.values.num_train; ++k) {
    const int32_t i = visit_order[k];
    const int32_t slot = cache.slot_of[size_t(i)];
    if (slot < 0) continue;
    (k < active_n ? cache.later_rows : cache.used_rows).emplace_back(slot, i);
  }
}

void plan_rows(row_cache& cache, const int32_t* visit_order, int32_t s,
               int32_t active_n) {
  cache.plan_order = visit_order;
  cache.plan_visit = s;
  if (cache.plan_front < s) cache.plan_front = s;
  // With active_n = 100, lookahead = 32 and s = 10 the front asks for positions up to 41, and the
  // tail for 99 down to 92. At s = 11 only position 42 is new.
  const int32_t front_end = std::min(active_n, s + cache.lookahead);
  while (cache.plan_front < front_end)
    request_row(cache, visit_order[cache.plan_front++]);
  const int32_t tail_start =
      std::max(cache.plan_front, active_n - std::max(1, cache.lookahead / 4));
  // When active_n has shrunk below the tail, the tail starts again from the new end; rows asked
  // for twice count as hits.
  if (cache.plan_tail < 0 || cache.plan_tail > active_n)
    cache.plan_tail = active_n;
  while (cache.plan_tail > tail_start)
    request_row(cache, visit_order[--cache.plan_tail]);
}

// The row returned has all columns known at this call. Its pointer holds until the next take_row,
// which moves the pin and lets the slot be evicted.
const double* take_row(row_cache& cache, int32_t i) {
  int32_t slot = cache.slot_of[size_t(i)];
  if (slot < 0) {
    slot = claim_slot(cache, i);
    add_to_batch(cache, slot, 0);
    flush_batch(cache, true);
  } else if (in_batch(cache, slot)) {
    flush_batch(cache, true);
  }
  if (cache.busy[size_t(slot)].load()) {
    const double start = profile_clock();
    crew_wait(cache.team, [&] { return cache.busy[size_t(slot)].load() == 0; });
    cache.tally.wait_seconds += profile_clock() - start;
  }
  // Columns may have been added after the row's job was submitted, so this comes after the wait,
  // when no helper writes to the slot.
  complete_row(cache, slot, cache.values.scratch[0]);
  cache.pinned = slot;
  cache.referenced[size_t(slot)] = 1;
  cache.used_rows.emplace_back(slot, i);
  return slot_values(cache, slot);
}

void note_nonzero(row_cache& cache, int32_t l) {
  if (cache.values.is_column[size_t(l)]) return;
  add_row_column(cache.values, l);
  // Once a panel's worth of columns has come, the helpers add them to
  // the rows planned for the next visits, which would otherwise leave
  // them to the calling thread.
  if (cache.values.column_count - cache.columns_refreshed <
          int32_t(dot_panel_width) ||
      !cache.plan_order)
    return;
  cache.columns_refreshed = cache.values.column_count;
  // The next few visits would wait for such a job behind the others: the
  // calling thread adds their few columns itself.
  const int32_t near = std::max(row_batch_size, cache.lookahead / 4);
  // Only the front of the plan is refreshed. Tail rows get their missing columns when the front
  // reaches them or when they are taken.
  for (int32_t k = cache.plan_visit + near; k < cache.plan_front; ++k) {
    const int32_t slot = cache.slot_of[size_t(cache.plan_order[k])];
    if (slot >= 0 && !cache.busy[size_t(slot)].load() &&
        cache.columns_held[size_t(slot)] < cache.values.column_count)
      add_to_batch(cache, slot, cache.columns_held[size_t(slot)]);
  }
  flush_batch(cache, false);
}

namespace {
void queue_all_rows(row_cache& cache, const rows_use& use);
}  // namespace

// use runs inside the jobs, possibly several at a time and in no fixed order, and gets each
// instance once. The row pointers hold only during the call, as the slots may be reused
// afterwards.
void for_all_rows(row_cache& cache, const rows_use& use) {
  // The jobs use what the caller holds: none may outlive this call, also
  // when an interrupt or a job's failure ends it early.
  try {
    queue_all_rows(cache, use);
    crew_drain(cache.team);
  } catch (...) {
    crew_abandon(cache.team);
    throw;
  }
}

namespace {

// The jobs of for_all_rows, once the rows in the making are done.
void queue_all_rows(row_cache& cache, const rows_use& use) {
  // Held slots are marked busy again below. A job still at work on one would be a second writer,
  // and its final store would free the slot too early.
  flush_batch(cache, true);
  crew_drain(cache.team);
  const int32_t m = cache.values.num_train;
  for (int32_t first = 0; first < m; first += row_batch_size) {
    const int32_t count = std::min(row_batch_size, m - first);
    std::array<int32_t, row_batch_size> instances{}, slots{}, from{};
    for (int32_t r = 0; r < count; ++r) {
      const int32_t i = first + r;
      instances[size_t(r)] = i;
      int32_t slot = cache.slot_of[size_t(i)];
      // Marking a held row busy keeps it from being evicted by a claim later in the same group.
      // Rows of later groups have no such protection and are computed anew if they lose their
      // slot.
      if (slot >= 0) {
        cache.tally.hits += 1;
        from[size_t(r)] = cache.columns_held[size_t(slot)];
        cache.busy[size_t(slot)].store(1);
      } else {
        // May wait for earlier groups to finish, which lets the loop cover more instances than
        // there are slots.
        slot = claim_slot(cache, i);
        from[size_t(r)] = 0;
      }
      cache.columns_held[size_t(slot)] = cache.values.column_count;
      slots[size_t(r)] = slot;
    }
    row_cache* source = &cache;
    const int32_t last = cache.values.column_count;
    crew_submit(
        cache.team,
        [source, instances, slots, count, from, last, &use](int32_t helper) {
          const int64_t start = now_nanoseconds();
          const problem_set& problem = *source->values.problem;
          const feature_entry* u[row_batch_size];
          double norms[row_batch_size];
          double* out[row_batch_size];
          const double* values[row_batch_size];
          for (int32_t r = 0; r < count; ++r) {
            const size_t i = size_t(instances[size_t(r)]);
            u[r] = problem.train_instances[i];
            norms[r] = problem.train_sq_norms[i];
            out[r] = slot_values(*source, slots[size_t(r)]);
            values[r] = out[r];
          }
          compute_rows(source->values, source->values.scratch[size_t(helper)],
                       u, norms, count, from.data(), last, out);
          source->tally.row_nanoseconds += now_nanoseconds() - start;
          // Comes before the flags are cleared: a freed slot could be given to another row while
          // use still reads it.
          use(helper, instances.data(), count, values);
          for (int32_t r = 0; r < count; ++r)
            source->busy[size_t(slots[size_t(r)])].store(0);
        },
        false);
  }
}

}  // namespace

// Adds this cache's counts to the profile, so a second call for the same cache would count them
// twice; columns is overwritten instead. row_seconds sums the time of all jobs and can exceed the
// time elapsed.
void report_rows(const row_cache& cache) {
  current_profile.rows_form = true;
  current_profile.cache_hits += cache.tally.hits;
  current_profile.cache_misses += cache.tally.misses;
  current_profile.rows_computed += cache.tally.rows_computed;
  current_profile.wait_seconds += cache.tally.wait_seconds;
  current_profile.row_seconds += double(cache.tally.row_nanoseconds) * 1e-9;
  current_profile.row_values += cache.values.values_computed;
  current_profile.columns = cache.values.column_count;
}
