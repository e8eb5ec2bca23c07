// The kernel rows of the rows form, kept in a cache of slots of m doubles
// and computed on the helpers of the pass series ahead of the visits that
// need them. The row values themselves (columns, routes, bits) are
// problem/rows.h's; the cache decides which rows are held, which are
// computed next and which are given up, from the order in which the pass
// series will ask for them. Its rooms: the slots and their eviction
// (solver/row_slots.h), the numbered jobs of the helpers
// (solver/job_ring.h), the rows computed on them in batches
// (solver/row_jobs.h) and the plan of a pass (solver/row_plan.h). This
// face opens and closes the cache, starts its helpers and serves the
// prediction; the solver and the prediction read rows only through these
// functions.
//
// The calling thread decides everything about the slots (which instance a
// slot holds, evictions, the columns); helpers only write the values of
// slots they were handed and then clear the slot's busy flag.
//
// Symmetry: a row held for instance l that includes column i holds
// k(x_l, x_i), which has the bits of k(x_i, x_l) (problem/dots.h; training
// values are finite), so that a row of instance i takes it from there
// instead of computing it. Helpers read the slot records to find such
// rows, and the calling thread, which alone changes the records, does not
// give a slot to another row while a job that was handed out before the
// slot was emptied may still read it (the slot waits in quarantine).
#ifndef KELVO_SOLVER_ROW_CACHE_H
#define KELVO_SOLVER_ROW_CACHE_H

#include <atomic>
#include <cstdint>
#include <vector>

#include "problem/kernels.h"
#include "problem/problem.h"
#include "problem/rows.h"
#include "solver/job_ring.h"
#include "solver/row_slots.h"

// What the rows of one call cost, for the profile line.
struct row_tally {
  int64_t hits = 0;           // rows asked for and found in the cache
  int64_t misses = 0;         // rows asked for and computed
  int64_t rows_computed = 0;  // rows computed, the streamed ones included
  double wait_seconds = 0;    // calling thread waiting for rows
  std::atomic<int64_t> row_nanoseconds{0};  // every thread computing rows
  std::atomic<int64_t> mirrored_values{0};  // entries taken from other rows
};

struct row_cache {
  row_values values;  // the training set's row values and columns
  row_slots slots;    // the rows held, and which go first
  job_ring jobs;      // the helpers' jobs, numbered

  // Rows of instances that are columns take entries from other rows.
  bool symmetric_rows = false;
  // [threads][row_batch_size*m] entries of a job's rows taken from others.
  std::vector<std::vector<uint8_t>> taken;

  // The batch being gathered for the next job (solver/row_jobs.cpp).
  int32_t batch_size = 0;                   // instances in the batch
  int32_t batch_instances[row_batch_size];  // [batch_size]
  int32_t batch_slots[row_batch_size];      // [batch_size]
  int32_t batch_first[row_batch_size];      // [batch_size] first column due

  // The plan of the current pass (solver/row_plan.cpp): slots of
  // visit_order planned so far.
  int32_t lookahead = 0;    // slots planned ahead of the visits
  int32_t plan_front = -1;  // next front slot to plan; -1: none planned
  int32_t plan_tail = -1;   // lowest tail slot planned; -1: none
  const int32_t* plan_order = nullptr;  // the pass's visit order
  int32_t plan_visit = 0;               // slot of the current visit
  // Columns when the planned rows were last brought up to date.
  int32_t columns_refreshed = 0;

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

// Releases the arrays (helpers must be stopped), the pages of the slots
// handed back on threads threads first.
void close_row_cache(row_cache& cache, int32_t threads);

// Starts helpers threads that compute rows; the guard stops them on every
// way out of the scope that started them.
void start_row_helpers(row_cache& cache, int32_t helpers);
struct row_helpers_guard {
  row_cache& cache;  // the cache whose helpers to stop
  ~row_helpers_guard();
};

// The training instances rows hold, m.
inline int32_t row_length(const row_cache& cache) {
  return cache.values.num_train;
}

// The columns rows computed now include.
inline int32_t columns_in_use(const row_cache& cache) {
  return cache.values.column_count;
}

// Instance l becomes a column, unless it is one already: false then.
bool add_cache_column(row_cache& cache, int32_t l);

// k(x_i, x_i) of training instance i.
double row_self_kernel(const row_cache& cache, int32_t i);

// True when the sums over training rows may skip the instances whose
// coefficients are all zero.
bool rows_skip_zero(const row_cache& cache);

// True when the slots hold a row for every training instance: then no row
// is ever given up, and a row stays in its slot once computed.
bool rows_all_held(const row_cache& cache);

// True when the rows are copied from the training matrix with each pair
// once (problem/rows.h: rows_gathered), which then holds every row whole
// for whoever reads it in place.
bool rows_from_pairs_once(const row_cache& cache);

// The row of training instance i when it is held whole: computed, no
// helper at it, and including every column there is now; else null. A
// row read there keeps its entries while new columns are added to it.
const double* ready_row(const row_cache& cache, int32_t i);

// The prediction, on any worker (worker < threads of open_row_cache), the
// cache left as it is. True when the row of test instance u (u_sq_norm =
// u . u) may be computed over the columns only and its sum skip the zero
// rows.
bool test_row_may_skip(const row_cache& cache, const feature_entry* u,
                       double u_sq_norm);
// The rows of u[r] (test instance tests[r]), r < count <= row_batch_size,
// over every column, into out[r] at the instances' indices: taken from the
// larger set's matrix where its pairs are held once, else computed.
void compute_column_rows(row_cache& cache, int32_t worker,
                         const int32_t* tests, const feature_entry* const* u,
                         const double* u_sq_norms, int32_t count,
                         double* const* out);
// The row of u (test instance test) over every training instance into
// out[l].
void compute_full_row(row_cache& cache, int32_t worker, int32_t test,
                      const feature_entry* u, double u_sq_norm, double* out);
// Counts rows computed outside the cache (the prediction's).
void count_streamed_rows(row_cache& cache, int64_t rows);

// Adds the row counts to the call's profile.
void report_rows(const row_cache& cache);

#endif
