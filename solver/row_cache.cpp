#include "solver/row_cache.h"

#include <algorithm>

#include "console/profile.h"

namespace {

// Rows planned ahead of the visits where the slots hold every row: each
// is computed once and whole, in the competitor sweep before the first
// pass, so that the plan finds them held.
constexpr int32_t lookahead_all_held = 256;

// Batches planned ahead for each thread that computes rows where rows are
// given up and computed again: enough that every helper has the next one
// queued while it computes one.
constexpr int32_t batches_ahead_per_thread = 3;

// Rows planned ahead of the visits, within a third of the slots (the rows
// planned must not evict each other).
int32_t plan_lookahead(int32_t slot_count, int32_t num_train,
                       int32_t threads) {
  const int64_t wanted =
      slot_count >= num_train
          ? int64_t(lookahead_all_held)
          : int64_t(batches_ahead_per_thread) * row_batch_size *
                std::max<int32_t>(threads, 1);
  const int64_t room = (int64_t(slot_count) - 2) / 3;
  return int32_t(std::max<int64_t>(1, std::min(wanted, room)));
}

// Taking entries from other rows pays where it spares whole panels of the
// dense route, which needs most rows held, or single entries of the other
// routes; its flags (a byte per entry of a batch on each thread) take at
// most 16 MiB or a small share of what the slots take.
bool rows_pay_to_mirror(const row_cache& cache) {
  if (rows_gathered(cache.values)) return false;
  const int64_t m = std::max<int64_t>(cache.values.num_train, 1);
  const int64_t count = cache.slots.count;
  const int64_t flag_bytes =
      int64_t(cache.values.scratch.size()) * row_batch_size * m;
  return (cache.values.route != dense_route || 4 * count >= 3 * m) &&
         (flag_bytes <= (int64_t(1) << 24) ||
          64 * flag_bytes <= count * m * int64_t(sizeof(double)));
}

}  // namespace

void open_row_cache(row_cache& cache, const problem_set& problem,
                    const kernel_options& options, const uint64_t* nonzero_rows,
                    int64_t budget_bytes, int32_t threads) {
  open_row_slots(cache.slots, problem.num_train,
                 budget_bytes / int64_t(sizeof(double)));
  // Where every row is held, each is computed once and whole: a row that
  // holds every instance needs nothing more when coefficients become
  // non-zero, so the visits of later passes find their rows ready.
  open_row_values(cache.values, problem, options,
                  rows_all_held(cache) ? nullptr : nonzero_rows, threads);
  open_job_ring(cache.jobs);
  cache.symmetric_rows = rows_pay_to_mirror(cache);
  cache.batch_size = 0;
  cache.plan_front = -1;
  cache.plan_tail = -1;
  cache.lookahead =
      plan_lookahead(cache.slots.count, problem.num_train, threads);
  cache.taken.assign(size_t(std::max(threads, int32_t(1))),
                     std::vector<uint8_t>());
  if (cache.symmetric_rows)
    for (std::vector<uint8_t>& flags : cache.taken)
      flags.assign(size_t(row_batch_size) * size_t(problem.num_train), 0);
}

void close_row_cache(row_cache& cache, int32_t threads) {
  close_row_slots(cache.slots, threads);
  close_job_ring(cache.jobs);
  std::vector<std::vector<uint8_t>>().swap(cache.taken);
  close_row_values(cache.values);
}

void start_row_helpers(row_cache& cache, int32_t helpers) {
  start_ring_helpers(cache.jobs, helpers);
}

row_helpers_guard::~row_helpers_guard() { stop_ring_helpers(cache.jobs); }

bool add_cache_column(row_cache& cache, int32_t l) {
  if (cache.values.is_column[size_t(l)]) return false;
  add_row_column(cache.values, l);
  return true;
}

double row_self_kernel(const row_cache& cache, int32_t i) {
  return cache.values.self_kernel[size_t(i)];
}

bool rows_skip_zero(const row_cache& cache) {
  return cache.values.skip_zero_rows;
}

bool rows_from_pairs_once(const row_cache& cache) {
  return rows_gathered(cache.values);
}

bool rows_all_held(const row_cache& cache) {
  return cache.slots.count >= cache.slots.num_train;
}

const double* ready_row(const row_cache& cache, int32_t i) {
  const row_slots& slots = cache.slots;
  const int32_t slot = slot_of_row(slots, i);
  // Columns before busy, as a helper would read them (row_slots.h).
  if (slot < 0 || slot_columns(slots, slot) < columns_in_use(cache) ||
      slot_busy(slots, slot))
    return nullptr;
  return slots.values.data() + size_t(slot) * size_t(slots.num_train);
}

// A zero coefficient times an infinite or NaN kernel value is NaN, not 0, so zero rows may be left
// out only when this test row is known to be finite.
bool test_row_may_skip(const row_cache& cache, const feature_entry* u,
                       double u_sq_norm) {
  return cache.values.skip_zero_rows &&
         row_surely_finite(cache.values, u, u_sq_norm);
}

void compute_column_rows(row_cache& cache, int32_t worker,
                         const int32_t* tests, const feature_entry* const* u,
                         const double* u_sq_norms, int32_t count,
                         double* const* out) {
  const int32_t from_column[row_batch_size] = {};
  row_values& values = cache.values;
  if (test_rows_gathered(values))
    return gather_test_rows(values, tests, count, values.column_count, out);
  compute_rows(values, values.scratch[size_t(worker)], u, u_sq_norms, count,
               from_column, values.column_count, nullptr, out);
}

void compute_full_row(row_cache& cache, int32_t worker, int32_t test,
                      const feature_entry* u, double u_sq_norm, double* out) {
  row_values& values = cache.values;
  if (test_rows_gathered(values))
    return gather_whole_test_row(values, test, out);
  compute_whole_row(values, values.scratch[size_t(worker)], u, u_sq_norm, out);
}

void count_streamed_rows(row_cache& cache, int64_t rows) {
  cache.tally.rows_computed += rows;
}

void report_rows(const row_cache& cache) {
  current_profile.rows_form = true;
  current_profile.pairs_once = rows_gathered(cache.values);
  current_profile.cache_hits += cache.tally.hits;
  current_profile.cache_misses += cache.tally.misses;
  current_profile.rows_computed += cache.tally.rows_computed;
  current_profile.wait_seconds += cache.tally.wait_seconds;
  current_profile.row_seconds += double(cache.tally.row_nanoseconds) * 1e-9;
  current_profile.row_values += cache.values.values_computed;
  current_profile.mirrored_values += cache.tally.mirrored_values;
  current_profile.columns = cache.values.column_count;
}
