#include "solver/row_cache.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "console/profile.h"

namespace {

constexpr int32_t max_lookahead = 256;
constexpr int64_t job_ring = 4096;  // jobs out at once, at most

std::unique_ptr<std::atomic<int32_t>[]> atomic_array(size_t count,
                                                     int32_t value) {
  std::unique_ptr<std::atomic<int32_t>[]> array(
      new std::atomic<int32_t>[count == 0 ? 1 : count]);
  for (size_t k = 0; k < count; ++k) array[k].store(value);
  return array;
}

int64_t now_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Cuts the budget into slots of m doubles, none holding a row.
void slice_slots(row_cache& cache) {
  const int64_t m = std::max<int64_t>(cache.values.num_train, 1);
  int64_t count = cache.budget_doubles / m;
  count = std::min<int64_t>(std::max<int64_t>(count, row_cache_min_slots), m);
  cache.slot_count = int32_t(count);
  cache.slots.resize(size_t(count) * size_t(m));
  cache.slot_of = atomic_array(size_t(cache.values.num_train), -1);
  cache.holder = atomic_array(size_t(count), -1);
  cache.columns_held = atomic_array(size_t(count), 0);
  cache.busy.reset(new std::atomic<uint8_t>[size_t(count)]());
  cache.job_done.reset(new std::atomic<uint8_t>[size_t(job_ring)]());
  cache.quarantine.clear();
  cache.jobs_handed = 0;
  cache.jobs_ended = 0;
  // Taking entries from other rows pays where it spares whole panels of
  // the dense route, which needs most rows held, or single entries of the
  // other routes; its flags (a byte per entry of a batch on each thread)
  // take at most 16 MiB or a small share of what the slots take.
  const int64_t flag_bytes =
      int64_t(cache.values.scratch.size()) * row_batch_size * m;
  cache.symmetric_rows =
      (cache.values.route != dense_route || 4 * count >= 3 * m) &&
      (flag_bytes <= (int64_t(1) << 24) ||
       64 * flag_bytes <= count * m * int64_t(sizeof(double)));
  cache.referenced.assign(size_t(count), 0);
  cache.empty_slots.resize(size_t(count));
  for (int64_t slot = 0; slot < count; ++slot)
    cache.empty_slots[size_t(slot)] = int32_t(count - 1 - slot);
  cache.used_rows.clear();
  cache.later_rows.clear();
  cache.hand = 0;
  cache.pinned = -1;
  cache.batch_size = 0;
  cache.plan_front = -1;
  cache.plan_tail = -1;
  cache.lookahead =
      std::max(1, std::min(max_lookahead, (int32_t(count) - 2) / 3));
}

}  // namespace

void open_row_cache(row_cache& cache, const problem_set& problem,
                    const kernel_options& options, const uint64_t* nonzero_rows,
                    int64_t budget_bytes, int32_t threads) {
  open_row_values(cache.values, problem, options, nonzero_rows, threads);
  cache.budget_doubles = budget_bytes / int64_t(sizeof(double));
  slice_slots(cache);
  cache.taken.assign(size_t(std::max(threads, int32_t(1))),
                     std::vector<uint8_t>());
  if (cache.symmetric_rows)
    for (std::vector<uint8_t>& flags : cache.taken)
      flags.assign(size_t(row_batch_size) * size_t(problem.num_train), 0);
}

void close_row_cache(row_cache& cache) {
  gram_vector().swap(cache.slots);
  cache.slot_of.reset();
  cache.holder.reset();
  cache.columns_held.reset();
  cache.busy.reset();
  cache.job_done.reset();
  std::deque<std::pair<int32_t, int64_t>>().swap(cache.quarantine);
  std::vector<std::vector<uint8_t>>().swap(cache.taken);
  close_row_values(cache.values);
}

void start_row_helpers(row_cache& cache, int32_t helpers) {
  start_crew(cache.team, helpers);
}

row_helpers_guard::~row_helpers_guard() { stop_crew(cache.team); }

double row_self_kernel(const row_cache& cache, int32_t i) {
  return cache.values.self_kernel[size_t(i)];
}

bool rows_skip_zero(const row_cache& cache) {
  return cache.values.skip_zero_rows;
}

bool test_row_may_skip(const row_cache& cache, const feature_entry* u,
                       double u_sq_norm) {
  return cache.values.skip_zero_rows &&
         row_surely_finite(cache.values, u, u_sq_norm);
}

void compute_column_rows(row_cache& cache, int32_t worker,
                         const feature_entry* const* u,
                         const double* u_sq_norms, int32_t count,
                         double* const* out) {
  const int32_t from_column[row_batch_size] = {};
  row_values& values = cache.values;
  compute_rows(values, values.scratch[size_t(worker)], u, u_sq_norms, count,
               from_column, values.column_count, nullptr, out);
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

// The latest row of list that may go (still held by the same instance,
// neither busy nor pinned), taken out of the cache; -1 when none among the
// last entries. Stale entries met on the way leave the list; the row the
// visit reads and rows a helper is completing stay in it, to go later.
int32_t evict_from(row_cache& cache,
                   std::vector<std::pair<int32_t, int32_t>>& list) {
  const size_t searched = 64;
  for (size_t j = list.size(), seen = 0; j-- > 0 && seen < searched;) {
    const std::pair<int32_t, int32_t> entry = list[j];
    const size_t slot = size_t(entry.first);
    if (cache.holder[slot] != entry.second) {
      list.erase(list.begin() + std::ptrdiff_t(j));
      continue;
    }
    ++seen;
    if (entry.first == cache.pinned || cache.busy[slot].load()) continue;
    list.erase(list.begin() + std::ptrdiff_t(j));
    cache.slot_of[size_t(entry.second)] = -1;
    cache.holder[slot] = -1;
    return entry.first;
  }
  return -1;
}

// A row to give up: one used in this pass or wanted latest in it, or
// else the first on the clock's way that is neither busy, pinned nor
// recently used; taken out of the cache. -1 when none.
int32_t evict_row(row_cache& cache) {
  int32_t slot = evict_from(cache, cache.used_rows);
  if (slot < 0) slot = evict_from(cache, cache.later_rows);
  if (slot >= 0) return slot;
  for (int64_t step = 0; step < 3 * int64_t(cache.slot_count); ++step) {
    const int32_t slot = cache.hand;
    cache.hand = (cache.hand + 1) % cache.slot_count;
    const int32_t held = cache.holder[size_t(slot)];
    if (held < 0 || slot == cache.pinned || cache.busy[size_t(slot)].load())
      continue;
    if (cache.referenced[size_t(slot)]) {
      cache.referenced[size_t(slot)] = 0;
      continue;
    }
    cache.slot_of[size_t(held)] = -1;
    cache.holder[size_t(slot)] = -1;
    return slot;
  }
  return -1;
}

// Moves jobs_ended past the jobs that have ended.
void count_ended_jobs(row_cache& cache) {
  while (cache.jobs_ended < cache.jobs_handed &&
         cache.job_done[size_t(cache.jobs_ended % job_ring)].load()) {
    cache.job_done[size_t(cache.jobs_ended % job_ring)].store(0);
    cache.jobs_ended += 1;
  }
}

// A slot for a new row: an empty one, one out of quarantine, or one given
// up now (into quarantine first while jobs that may read it are out). -1
// when none is free without waiting for the helpers.
int32_t find_slot(row_cache& cache) {
  if (!cache.empty_slots.empty()) {
    const int32_t slot = cache.empty_slots.back();
    cache.empty_slots.pop_back();
    return slot;
  }
  if (!cache.symmetric_rows) return evict_row(cache);
  const size_t most_waiting =
      size_t(std::max(2 * row_batch_size, cache.slot_count / 8));
  while (true) {
    count_ended_jobs(cache);
    if (!cache.quarantine.empty() &&
        cache.quarantine.front().second <= cache.jobs_ended) {
      const int32_t slot = cache.quarantine.front().first;
      cache.quarantine.pop_front();
      return slot;
    }
    if (cache.quarantine.size() >= most_waiting) return -1;
    const int32_t slot = evict_row(cache);
    if (slot < 0) return -1;
    if (cache.jobs_ended == cache.jobs_handed) return slot;
    cache.quarantine.emplace_back(slot, cache.jobs_handed);
  }
}

double* slot_values(row_cache& cache, int32_t slot) {
  return cache.slots.data() + size_t(slot) * size_t(cache.values.num_train);
}

// Entries of columns [first, last) of the row of instance i (column
// position, -1 when i is no column) that the rows held for those columns
// give, into out at their instances, with taken[k - first] set for each;
// returns how many. A row gives its entry for i once it includes column i
// and no helper has it; its slot is not given to another row while the
// job that reads it runs (see find_slot).
int64_t mirror_entries(const row_cache& cache, int32_t i, int32_t position,
                       int32_t first, int32_t last, double* out,
                       uint8_t* taken) {
  const int32_t* column = cache.values.column.data();
  const size_t m = size_t(cache.values.num_train);
  int64_t found = 0;
  for (int32_t k = first; k < last; ++k) {
    taken[k - first] = 0;
    const int32_t l = column[k];
    const int32_t slot = cache.slot_of[size_t(l)];
    if (slot < 0 || cache.holder[size_t(slot)] != l) continue;
    // Columns before busy: a slot is marked busy before its columns grow,
    // so a row seen not busy after them holds every column they count.
    if (cache.columns_held[size_t(slot)] <= position ||
        cache.busy[size_t(slot)].load())
      continue;
    out[l] = cache.slots[size_t(slot) * m + size_t(i)];
    taken[k - first] = 1;
    ++found;
  }
  return found;
}

// A helper's job: the columns first[r] .. last-1 of the rows of
// instances[r] into slots[r], r < count; position[r] is the column
// position of instances[r], -1 when it is no column.
struct row_job {
  std::array<int32_t, row_batch_size> instances, slots, first, position;
  int32_t count = 0;
  int32_t last = 0;
};

// Runs job on thread helper: the entries other rows give, then the rest;
// rows computed together share the panels' trips through the cache.
void run_row_job(row_cache& cache, const row_job& job, int32_t helper,
                 double** out) {
  const int64_t start = now_nanoseconds();
  const problem_set& problem = *cache.values.problem;
  const size_t m = size_t(cache.values.num_train);
  const feature_entry* u[row_batch_size];
  double norms[row_batch_size];
  const uint8_t* taken[row_batch_size];
  int64_t mirrored = 0;
  for (int32_t r = 0; r < job.count; ++r) {
    const size_t i = size_t(job.instances[size_t(r)]);
    u[r] = problem.train_instances[i];
    norms[r] = problem.train_sq_norms[i];
    out[r] = slot_values(cache, job.slots[size_t(r)]);
    taken[r] = nullptr;
    if (!cache.symmetric_rows || job.position[size_t(r)] < 0) continue;
    uint8_t* flags = cache.taken[size_t(helper)].data() + size_t(r) * m;
    mirrored += mirror_entries(cache, int32_t(i), job.position[size_t(r)],
                               job.first[size_t(r)], job.last, out[r], flags);
    taken[r] = flags;
  }
  compute_rows(cache.values, cache.values.scratch[size_t(helper)], u, norms,
               job.count, job.first.data(), job.last, taken, out);
  cache.tally.row_nanoseconds += now_nanoseconds() - start;
  cache.tally.mirrored_values += mirrored;
}

// Hands work to the helpers as job number jobs_handed, which marks its end
// in job_done.
void hand_out(row_cache& cache, std::function<void(int32_t)> work,
              bool urgent) {
  count_ended_jobs(cache);
  if (cache.jobs_handed - cache.jobs_ended >= job_ring) {
    crew_drain(cache.team);
    count_ended_jobs(cache);
  }
  const int64_t number = cache.jobs_handed++;
  row_cache* source = &cache;
  crew_submit(
      cache.team,
      [source, number, work](int32_t helper) {
        work(helper);
        source->job_done[size_t(number % job_ring)].store(1);
      },
      urgent);
}

// The job of the rows of instances[r] in slots[r] from column first[r]
// on, r < count, up to the columns there are now.
row_job make_job(row_cache& cache, const int32_t* instances,
                 const int32_t* slots, const int32_t* first, int32_t count) {
  row_job job;
  job.count = count;
  job.last = cache.values.column_count;
  for (int32_t r = 0; r < count; ++r) {
    job.instances[size_t(r)] = instances[r];
    job.slots[size_t(r)] = slots[r];
    job.first[size_t(r)] = first[r];
    job.position[size_t(r)] =
        cache.values.column_position[size_t(instances[r])];
  }
  return job;
}

// A helper computes the rows of the job, then hands each slot back.
void submit_rows(row_cache& cache, const int32_t* instances,
                 const int32_t* slots, const int32_t* first, int32_t count,
                 bool urgent) {
  const row_job job = make_job(cache, instances, slots, first, count);
  for (int32_t r = 0; r < count; ++r)
    cache.columns_held[size_t(slots[r])] = job.last;
  row_cache* source = &cache;
  hand_out(
      cache,
      [source, job](int32_t helper) {
        double* out[row_batch_size];
        run_row_job(*source, job, helper, out);
        for (int32_t r = 0; r < job.count; ++r)
          source->busy[size_t(job.slots[size_t(r)])].store(0);
      },
      urgent);
}

void flush_batch(row_cache& cache, bool urgent) {
  if (cache.batch_size == 0) return;
  submit_rows(cache, cache.batch_instances, cache.batch_slots,
              cache.batch_first, cache.batch_size, urgent);
  cache.batch_size = 0;
}

// Slot joins the batch, to be computed from column first on.
void add_to_batch(row_cache& cache, int32_t slot, int32_t first) {
  cache.busy[size_t(slot)].store(1);
  cache.batch_instances[cache.batch_size] = cache.holder[size_t(slot)];
  cache.batch_slots[cache.batch_size] = slot;
  cache.batch_first[cache.batch_size] = first;
  cache.batch_size += 1;
  if (cache.batch_size == row_batch_size) flush_batch(cache, false);
}

// A free slot, waiting for the helpers when every slot is theirs.
int32_t free_slot(row_cache& cache) {
  int32_t slot = find_slot(cache);
  if (slot >= 0) return slot;
  flush_batch(cache, true);
  crew_drain(cache.team);
  return find_slot(cache);
}

// Gives instance i a slot, marked busy until its row is computed.
int32_t claim_slot(row_cache& cache, int32_t i) {
  const int32_t slot = free_slot(cache);
  // Busy before a helper can find it as instance i's.
  cache.busy[size_t(slot)].store(1);
  cache.columns_held[size_t(slot)] = 0;
  cache.holder[size_t(slot)] = i;
  cache.slot_of[size_t(i)] = slot;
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
  if (!cache.busy[size_t(held)].load() &&
      cache.columns_held[size_t(held)] < cache.values.column_count)
    add_to_batch(cache, held, cache.columns_held[size_t(held)]);
}

bool in_batch(const row_cache& cache, int32_t slot) {
  for (int32_t r = 0; r < cache.batch_size; ++r)
    if (cache.batch_slots[r] == slot) return true;
  return false;
}

// The columns a held row lacks, on the calling thread.
void complete_row(row_cache& cache, int32_t slot) {
  const int32_t from = cache.columns_held[size_t(slot)];
  if (from >= cache.values.column_count) return;
  const int32_t i = cache.holder[size_t(slot)];
  const row_job job = make_job(cache, &i, &slot, &from, 1);
  double* out[row_batch_size];
  run_row_job(cache, job, 0, out);
  cache.columns_held[size_t(slot)] = job.last;
}

}  // namespace

void start_row_plan(row_cache& cache, const int32_t* visit_order,
                    int32_t active_n) {
  cache.plan_front = -1;
  cache.plan_tail = -1;
  cache.plan_order = nullptr;
  cache.used_rows.clear();
  cache.later_rows.clear();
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
  complete_row(cache, slot);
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
      if (slot >= 0) {
        cache.tally.hits += 1;
        from[size_t(r)] = cache.columns_held[size_t(slot)];
        cache.busy[size_t(slot)].store(1);
      } else {
        slot = claim_slot(cache, i);
        from[size_t(r)] = 0;
      }
      cache.columns_held[size_t(slot)] = cache.values.column_count;
      slots[size_t(r)] = slot;
    }
    const row_job job =
        make_job(cache, instances.data(), slots.data(), from.data(), count);
    row_cache* source = &cache;
    hand_out(
        cache,
        [source, job, &use](int32_t helper) {
          double* out[row_batch_size];
          run_row_job(*source, job, helper, out);
          const double* values[row_batch_size];
          for (int32_t r = 0; r < job.count; ++r) values[r] = out[r];
          use(helper, job.instances.data(), job.count, values);
          for (int32_t r = 0; r < job.count; ++r)
            source->busy[size_t(job.slots[size_t(r)])].store(0);
        },
        false);
  }
}

}  // namespace

void report_rows(const row_cache& cache) {
  current_profile.rows_form = true;
  current_profile.cache_hits += cache.tally.hits;
  current_profile.cache_misses += cache.tally.misses;
  current_profile.rows_computed += cache.tally.rows_computed;
  current_profile.wait_seconds += cache.tally.wait_seconds;
  current_profile.row_seconds += double(cache.tally.row_nanoseconds) * 1e-9;
  current_profile.row_values += cache.values.values_computed;
  current_profile.mirrored_values += cache.tally.mirrored_values;
  current_profile.columns = cache.values.column_count;
}
