#include "solver/row_jobs.h"

#include <array>
#include <chrono>

namespace {

int64_t now_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// A helper's job: the columns first[r] .. last-1 of the rows of
// instances[r] into slots[r], r < count; position[r] is the column
// position of instances[r], -1 when it is no column.
struct row_job {
  std::array<int32_t, row_batch_size> instances, slots, first, position;
  int32_t count = 0;
  int32_t last = 0;
};

// The job of the rows of instances[r] in slots[r] from column first[r]
// on, r < count, up to the columns there are now.
row_job make_job(const row_cache& cache, const int32_t* instances,
                 const int32_t* slots, const int32_t* first, int32_t count) {
  row_job job;
  job.count = count;
  job.last = columns_in_use(cache);
  for (int32_t r = 0; r < count; ++r) {
    job.instances[size_t(r)] = instances[r];
    job.slots[size_t(r)] = slots[r];
    job.first[size_t(r)] = first[r];
    job.position[size_t(r)] =
        cache.values.column_position[size_t(instances[r])];
  }
  return job;
}

// Runs job on thread helper: the entries other rows give, then the rest;
// rows computed together share the panels' trips through the cache.
// out[r] is the slot of row r.
void run_row_job(row_cache& cache, const row_job& job, int32_t helper,
                 double** out) {
  const int64_t start = now_nanoseconds();
  const problem_set& problem = *cache.values.problem;
  const size_t m = size_t(row_length(cache));
  const feature_entry* u[row_batch_size];
  double norms[row_batch_size];
  const uint8_t* taken[row_batch_size];
  int64_t mirrored = 0;
  for (int32_t r = 0; r < job.count; ++r) {
    const size_t i = size_t(job.instances[size_t(r)]);
    u[r] = problem.train_instances[i];
    norms[r] = problem.train_sq_norms[i];
    out[r] = slot_values(cache.slots, job.slots[size_t(r)]);
    taken[r] = nullptr;
    if (!cache.symmetric_rows || job.position[size_t(r)] < 0) continue;
    uint8_t* flags = cache.taken[size_t(helper)].data() + size_t(r) * m;
    mirrored += mirror_entries(cache.slots, cache.values.column.data(),
                               int32_t(i), job.position[size_t(r)],
                               job.first[size_t(r)], job.last, out[r], flags);
    taken[r] = flags;
  }
  if (rows_gathered(cache.values))
    gather_rows(cache.values, job.instances.data(), job.count,
                job.first.data(), job.last, taken, out);
  else
    compute_rows(cache.values, cache.values.scratch[size_t(helper)], u, norms,
                 job.count, job.first.data(), job.last, taken, out);
  cache.tally.row_nanoseconds += now_nanoseconds() - start;
  cache.tally.mirrored_values += mirrored;
}

// A helper computes the rows of job, hands them to use (when given), then
// hands each slot back. The slots' columns are the job's from now on.
void submit_job(row_cache& cache, const row_job& job, const rows_use* use,
                bool urgent) {
  for (int32_t r = 0; r < job.count; ++r)
    set_slot_columns(cache.slots, job.slots[size_t(r)], job.last);
  row_cache* source = &cache;
  hand_out_job(
      cache.jobs,
      [source, job, use](int32_t helper) {
        double* out[row_batch_size];
        run_row_job(*source, job, helper, out);
        if (use) {
          const double* values[row_batch_size];
          for (int32_t r = 0; r < job.count; ++r) values[r] = out[r];
          (*use)(helper, job.instances.data(), job.count, values);
        }
        for (int32_t r = 0; r < job.count; ++r)
          set_slot_busy(source->slots, job.slots[size_t(r)], false);
      },
      urgent);
}

// A free slot, waiting for the helpers when every slot is theirs.
int32_t free_slot(row_cache& cache) {
  int32_t slot = find_slot(cache.slots, cache.jobs, cache.symmetric_rows);
  if (slot >= 0) return slot;
  flush_batch(cache, true);
  wait_for_jobs(cache.jobs);
  return find_slot(cache.slots, cache.jobs, cache.symmetric_rows);
}

}  // namespace

void flush_batch(row_cache& cache, bool urgent) {
  if (cache.batch_size == 0) return;
  submit_job(cache,
             make_job(cache, cache.batch_instances, cache.batch_slots,
                      cache.batch_first, cache.batch_size),
             nullptr, urgent);
  cache.batch_size = 0;
}

void add_to_batch(row_cache& cache, int32_t slot, int32_t first) {
  set_slot_busy(cache.slots, slot, true);
  cache.batch_instances[cache.batch_size] = slot_holder(cache.slots, slot);
  cache.batch_slots[cache.batch_size] = slot;
  cache.batch_first[cache.batch_size] = first;
  cache.batch_size += 1;
  if (cache.batch_size == row_batch_size) flush_batch(cache, false);
}

bool in_batch(const row_cache& cache, int32_t slot) {
  for (int32_t r = 0; r < cache.batch_size; ++r)
    if (cache.batch_slots[r] == slot) return true;
  return false;
}

int32_t claim_slot(row_cache& cache, int32_t i) {
  const int32_t slot = free_slot(cache);
  hold_row(cache.slots, slot, i);
  cache.tally.misses += 1;
  cache.tally.rows_computed += 1;
  return slot;
}

void complete_row(row_cache& cache, int32_t slot) {
  const int32_t from = slot_columns(cache.slots, slot);
  if (from >= columns_in_use(cache)) return;
  const int32_t i = slot_holder(cache.slots, slot);
  const row_job job = make_job(cache, &i, &slot, &from, 1);
  double* out[row_batch_size];
  run_row_job(cache, job, 0, out);
  set_slot_columns(cache.slots, slot, job.last);
}

void settle_rows(row_cache& cache) {
  flush_batch(cache, true);
  wait_for_jobs(cache.jobs);
}

void hand_out_rows(row_cache& cache, const int32_t* instances, int32_t count,
                   const rows_use& use) {
  std::array<int32_t, row_batch_size> slots{}, from{};
  for (int32_t r = 0; r < count; ++r) {
    int32_t slot = slot_of_row(cache.slots, instances[r]);
    if (slot >= 0) {
      cache.tally.hits += 1;
      from[size_t(r)] = slot_columns(cache.slots, slot);
      set_slot_busy(cache.slots, slot, true);
    } else {
      slot = claim_slot(cache, instances[r]);
      from[size_t(r)] = 0;
    }
    slots[size_t(r)] = slot;
  }
  submit_job(cache,
             make_job(cache, instances, slots.data(), from.data(), count),
             &use, false);
}

void wait_for_row_jobs(row_cache& cache) {
  wait_for_jobs_sharing(cache.jobs);
}

void abandon_row_jobs(row_cache& cache) { abandon_jobs(cache.jobs); }
