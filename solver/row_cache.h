// The kernel rows of the rows form, kept in a cache of slots of m doubles
// and computed on the helpers of the pass series ahead of the visits that
// need them. The row values themselves (columns, routes, bits) are
// problem/rows.h's; this room decides which rows are held, which are
// computed next and which are given up, from the order in which the pass
// series will ask for them.
//
// The calling thread decides everything about the slots (which instance a
// slot holds, evictions, the columns); helpers only write the values of
// slots they were handed and then clear the slot's busy flag. The solver
// and the prediction read rows only through the functions below.
#ifndef KELVO_SOLVER_ROW_CACHE_H
#define KELVO_SOLVER_ROW_CACHE_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "parallel/crew.h"
#include "problem/kernels.h"
#include "problem/problem.h"
#include "problem/rows.h"

// The least number of slots a cache has, whatever its budget: three
// batches in flight and the rows of the visit and the one after.
constexpr int32_t row_cache_min_slots = 3 * row_batch_size + 2;

// What the rows of one call cost, for the profile line.
struct row_tally {
  int64_t hits = 0;           // rows asked for and found in the cache
  int64_t misses = 0;         // rows asked for and computed
  int64_t rows_computed = 0;  // rows computed, the streamed ones included
  double wait_seconds = 0;    // calling thread waiting for rows
  std::atomic<int64_t> row_nanoseconds{0};  // every thread computing rows
};

struct row_cache {
  row_values values;  // the training set's row values and columns

  // The cache of slots, each a row of m doubles.
  int64_t budget_doubles = 0;        // doubles the slots may take together
  int32_t slot_count = 0;            // slots
  gram_vector slots;                 // [slot_count*m] row values
  std::vector<int32_t> slot_of;      // [m] slot of instance l, -1 none
  std::vector<int32_t> holder;       // [slot_count] instance held, -1 none
  std::vector<int32_t> columns_held;  // [slot_count] columns a row includes
  // [slot_count] set while a helper has the slot; its values are final
  // once it is clear.
  std::unique_ptr<std::atomic<uint8_t>[]> busy;
  std::vector<uint8_t> referenced;   // [slot_count] clock bit
  std::vector<int32_t> empty_slots;  // [at most slot_count] slots holding none
  // Rows to evict first, as (slot, instance) pairs that are stale once the
  // slot holds another instance: those used in this pass, or not wanted in
  // it at all (the last one first), then those wanted later in it (the
  // latest last). A pass visits each instance once, in an order known when
  // it starts, so that a row it has used is the one to give up.
  std::vector<std::pair<int32_t, int32_t>> used_rows;
  std::vector<std::pair<int32_t, int32_t>> later_rows;
  int32_t hand = 0;                  // clock hand
  int32_t pinned = -1;               // slot the current visit reads
  int32_t lookahead = 0;             // slots planned ahead of the visits

  // The batch being gathered for the next job.
  int32_t batch_size = 0;                   // instances in the batch
  int32_t batch_instances[row_batch_size];  // [batch_size]
  int32_t batch_slots[row_batch_size];      // [batch_size]
  int32_t batch_first[row_batch_size];      // [batch_size] first column due

  // The plan of the current pass: slots of visit_order planned so far.
  int32_t plan_front = -1;  // next front slot to plan; -1: none planned
  int32_t plan_tail = -1;   // lowest tail slot planned; -1: none
  const int32_t* plan_order = nullptr;  // the pass's visit order
  int32_t plan_visit = 0;               // slot of the current visit
  // Columns when the planned rows were last brought up to date.
  int32_t columns_refreshed = 0;

  crew team;                // helpers of the pass series
  mutable row_tally tally;  // for the profile line, counted while computing
};

// Prepares the rows of the training set of problem: the row values (the
// columns from nonzero_rows, [(m+63)/64] bits of the instances whose
// coefficients are not all zero) and slots within budget_bytes. threads is
// the number of threads that will compute rows.
void open_row_cache(row_cache& cache, const problem_set& problem,
                    const kernel_options& options,
                    const uint64_t* nonzero_rows, int64_t budget_bytes,
                    int32_t threads);

// Releases the arrays (helpers must be stopped).
void close_row_cache(row_cache& cache);

// Starts helpers threads that compute rows; the guard stops them on every
// way out of the scope that started them.
void start_row_helpers(row_cache& cache, int32_t helpers);
struct row_helpers_guard {
  row_cache& cache;  // the cache whose helpers to stop
  ~row_helpers_guard();
};

// k(x_i, x_i) of training instance i.
double row_self_kernel(const row_cache& cache, int32_t i);

// True when the sums over training rows may skip the instances whose
// coefficients are all zero.
bool rows_skip_zero(const row_cache& cache);

// The pass series, calling thread only. A new pass, whose visits are
// visit_order[0 .. active_n-1], forgets the plan and orders the rows held
// for eviction.
void start_row_plan(row_cache& cache, const int32_t* visit_order,
                    int32_t active_n);

// Before the visit at slot s of visit_order (active_n instances active):
// asks the helpers for the rows of the next visits and of the last active
// slots, which a removal brings forward.
void plan_rows(row_cache& cache, const int32_t* visit_order, int32_t s,
               int32_t active_n);

// The row of training instance i, computed now if it must be. Valid until
// the next call that plans or takes rows.
const double* take_row(row_cache& cache, int32_t i);

// Instance l's coefficients became non-zero: rows from now on hold it.
void note_nonzero(row_cache& cache, int32_t l);

// The competitor scores: for every batch of row_batch_size instances, the
// rows (from the cache or computed into it) are handed to use(helper,
// instances, count, values) on some thread, values[r] the row of
// instances[r]. Returns once every batch is done.
typedef std::function<void(int32_t helper, const int32_t* instances,
                           int32_t count, const double* const* values)>
    rows_use;
void for_all_rows(row_cache& cache, const rows_use& use);

// The prediction, on any worker (worker < threads of open_row_cache), the
// cache left as it is. True when the row of test instance u (u_sq_norm =
// u . u) may be computed over the columns only and its sum skip the zero
// rows.
bool test_row_may_skip(const row_cache& cache, const feature_entry* u,
                       double u_sq_norm);
// The rows of u[r], r < count <= row_batch_size, over every column, into
// out[r] at the instances' indices.
void compute_column_rows(row_cache& cache, int32_t worker,
                         const feature_entry* const* u,
                         const double* u_sq_norms, int32_t count,
                         double* const* out);
// The row of u over every training instance into out[l].
void compute_full_row(row_cache& cache, int32_t worker,
                      const feature_entry* u, double u_sq_norm, double* out);
// Counts rows computed outside the cache (the prediction's).
void count_streamed_rows(row_cache& cache, int64_t rows);

// Adds the row counts to the call's profile.
void report_rows(const row_cache& cache);

#endif
