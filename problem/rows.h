// Kernel rows computed when they are needed, for training sets whose Gram
// matrices do not fit in memory. A row k(z, x_l) over the training
// instances x_l has the bits the Gram builder gives the same entry: the
// same dot-product routes and the same kernel expression. Entry l of a row
// is the value for instance l, as in a row of the tabulated matrix.
//
// Only the entries a class sum reads are computed when that is exact: a
// sum skips the instances whose coefficients are all zero, which changes
// nothing as long as the skipped kernel values are finite. When every
// kernel value of the training set is bounded well below overflow (see
// row_surely_finite), rows hold the columns: the instances whose
// coefficients have been non-zero, in the order they became so; a row
// computed earlier lacks the columns added since, which are computed when
// it is next needed. Otherwise every instance is a column from the start
// and no sum skips.
//
// The rows of the pass series live in a cache of slots of m doubles. The
// calling thread decides everything about the slots (which instance a
// slot holds, evictions, the columns); helpers only write the values of
// slots they were handed and then clear the slot's busy flag.
#ifndef KELVO_PROBLEM_ROWS_H
#define KELVO_PROBLEM_ROWS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

#include "parallel/crew.h"
#include "problem/dots.h"
#include "problem/kernels.h"
#include "problem/lanes.h"
#include "problem/problem.h"

// Instances whose rows are computed together.
constexpr int32_t row_batch_size = 16;

// One thread's temporaries for computing rows.
struct row_scratch {
  // Dense route, [16*d]: the batch's instances, feature f of row 4t + r at
  // (t*d + f)*4 + r, 0 where absent.
  lane_vector block;
  std::vector<double> dense;  // [d] one instance scattered, 0 elsewhere
};

// What the rows of one call cost, for the profile line.
struct row_tally {
  int64_t hits = 0;           // rows asked for and found in the cache
  int64_t misses = 0;         // rows asked for and computed
  int64_t rows_computed = 0;  // rows computed, the streamed ones included
  double wait_seconds = 0;    // calling thread waiting for rows
  std::atomic<int64_t> row_nanoseconds{0};  // every thread computing rows
  std::atomic<int64_t> values_computed{0};  // kernel values of those rows
};

struct kernel_rows {
  const problem_set* problem = nullptr;
  const kernel_options* options = nullptr;
  int32_t num_train = 0;          // m
  int32_t num_features = 0;       // d
  dot_route route = merge_route;  // how the dot products are taken
  // Every kernel value of the training set is surely finite: sums skip
  // the instances of zero coefficients, and rows hold the columns only.
  bool skip_zero_rows = false;
  std::vector<double> self_kernel;  // [m] k(x_i, x_i)

  // Bounds of the training set for row_surely_finite.
  double largest_value = 0;    // max |value| of any entry
  double largest_l1 = 0;       // max sum of |value| of one instance
  double largest_sq_norm = 0;  // max x . x
  int64_t largest_count = 0;   // max stored entries of one instance

  // Columns: the training instances rows hold, in the order they came.
  std::vector<int32_t> column;  // [m] the first column_count are in use
  std::vector<const feature_entry*> column_instances;  // [m] their entries
  std::vector<uint8_t> is_column;  // [m] 1 when instance l is a column
  int32_t column_count = 0;        // columns in use
  // Dense route: [panels(m)*d*8] column 8p + r, feature f at
  // (p*d + f)*8 + r, 0 where absent; every whole panel of the columns is
  // packed, the last columns of an unfinished one are not.
  lane_vector packed;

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

  crew team;                         // helpers of the pass series
  std::vector<row_scratch> scratch;  // [threads] one per thread
  mutable row_tally tally;  // for the profile line, counted while computing
};

// Prepares rows for the training set of problem: the bounds, the self
// kernel values, the columns from nonzero_rows ([(m+63)/64] bits, the
// instances whose coefficients are not all zero), and slots within
// budget_bytes. threads is the number of threads that will compute rows.
void open_kernel_rows(kernel_rows& rows, const problem_set& problem,
                      const kernel_options& options,
                      const uint64_t* nonzero_rows, int64_t budget_bytes,
                      int32_t threads);

// Releases the arrays (helpers must be stopped).
void close_kernel_rows(kernel_rows& rows);

// True when every kernel value of z (entries u, u_sq_norm = u . u) with a
// training instance is surely finite, from bounds on the dot products.
bool row_surely_finite(const kernel_rows& rows, const feature_entry* u,
                       double u_sq_norm);

// Entries column[first[r] .. last-1] of the rows of instances u[r]
// (squared norms u_sq_norms[r]), r < count <= row_batch_size, into out[r]
// at the instance's index. Any thread, with its own scratch.
void compute_rows(const kernel_rows& rows, row_scratch& scratch,
                  const feature_entry* const* u, const double* u_sq_norms,
                  int32_t count, const int32_t* first, int32_t last,
                  double* const* out);

// k(u, x_l) for every training instance l into out[l], whatever the
// columns.
void compute_whole_row(const kernel_rows& rows, row_scratch& scratch,
                       const feature_entry* u, double u_sq_norm, double* out);

// The pass series, calling thread only. A new pass, whose visits are
// visit_order[0 .. active_n-1], forgets the plan and orders the rows held
// for eviction.
void start_row_plan(kernel_rows& rows, const int32_t* visit_order,
                    int32_t active_n);

// Before the visit at slot s of visit_order (active_n instances active):
// asks the helpers for the rows of the next visits and of the last active
// slots, which a removal brings forward.
void plan_rows(kernel_rows& rows, const int32_t* visit_order, int32_t s,
               int32_t active_n);

// The row of training instance i, computed now if it must be. Valid until
// the next call that plans or takes rows.
const double* take_row(kernel_rows& rows, int32_t i);

// Instance l's coefficients became non-zero: rows from now on hold it.
void note_nonzero(kernel_rows& rows, int32_t l);

// The competitor scores: for every batch of row_batch_size instances, the
// rows (from the cache or computed into it) are handed to use(helper,
// instances, count, values) on some thread, values[r] the row of
// instances[r]. Returns once every batch is done.
typedef std::function<void(int32_t helper, const int32_t* instances,
                           int32_t count, const double* const* values)>
    rows_use;
void for_all_rows(kernel_rows& rows, const rows_use& use);

// Adds the row counts to the call's profile.
void report_rows(const kernel_rows& rows);

#endif
