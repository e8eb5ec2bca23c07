// Kernel rows computed when they are needed, for training sets whose Gram
// matrices do not fit in memory: the row values. A row k(z, x_l) over the
// training instances x_l has the bits the Gram builder gives the same
// entry: the same dot-product routes and the same kernel expression. Entry
// l of a row is the value for instance l, as in a row of the tabulated
// matrix.
//
// Only the entries a class sum reads are computed when that is exact: a
// sum skips the instances whose coefficients are all zero, which changes
// nothing as long as the skipped kernel values are finite. When every
// kernel value of the training set is bounded well below overflow (see
// row_surely_finite), rows hold the columns: the instances whose
// coefficients have been non-zero, in the order they came, or every
// instance from the start where the caller asks for whole rows. Otherwise
// every instance is a column from the start and no sum skips. Where the
// rows are kept, and when they are computed, is the row cache's business
// (in the solver).
#ifndef KELVO_PROBLEM_ROWS_H
#define KELVO_PROBLEM_ROWS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "problem/dots.h"
#include "problem/kernels.h"
#include "problem/lanes.h"
#include "problem/problem.h"

// Instances whose rows are computed together, at most: each packed panel
// of the columns meets all of them while it is in cache, so that a job
// reads the panels from memory once for this many rows.
constexpr int32_t row_batch_size = 32;

// One thread's temporaries for computing rows.
struct row_scratch {
  // Dense route, [row_batch_size*d]: the batch's instances packed as the
  // columns are, feature f of row 8g + r at (g*d + f)*8 + r, 0 where
  // absent.
  lane_vector block;
  std::vector<double> dense;  // [d] one instance scattered, 0 elsewhere
};

struct row_values {
  const problem_set* problem = nullptr;
  const kernel_options* options = nullptr;
  int32_t num_train = 0;          // m
  int32_t num_features = 0;       // d
  dot_route route = merge_route;  // how the dot products are taken
  lane_route lanes = baseline_lanes;  // dense route: the lanes of its tiles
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
  std::vector<int32_t> column_position;  // [m] k of column[k] = l, -1 none
  int32_t column_count = 0;        // columns in use
  // Dense route: [panels(m)*d*8] column 8p + r, feature f at
  // (p*d + f)*8 + r, 0 where absent; every whole panel of the columns is
  // packed, the last columns of an unfinished one are not.
  lane_vector packed;

  std::vector<row_scratch> scratch;  // [threads] one per thread
  // Kernel values computed, by every thread.
  mutable std::atomic<int64_t> values_computed{0};
};

// Prepares the row values of the training set of problem: the bounds, the
// self kernel values, the columns from nonzero_rows ([(m+63)/64] bits, the
// instances whose coefficients are not all zero; null: every instance) and
// a scratch for each of threads threads.
void open_row_values(row_values& values, const problem_set& problem,
                     const kernel_options& options,
                     const uint64_t* nonzero_rows, int32_t threads);

// Releases the arrays.
void close_row_values(row_values& values);

// True when every kernel value of z (entries u, u_sq_norm = u . u) with a
// training instance is surely finite, from bounds on the dot products.
bool row_surely_finite(const row_values& values, const feature_entry* u,
                       double u_sq_norm);

// Instance l becomes the next column (it is not one yet); a column that
// completes a panel packs it. Rows computed meanwhile read only the
// columns and panels before the ones written here.
void add_row_column(row_values& values, int32_t l);

// Entries column[first[r] .. last-1] of the rows of instances u[r]
// (squared norms u_sq_norms[r]), r < count <= row_batch_size, into out[r]
// at the instance's index. Entry column[k] of row r is left as it is when
// taken[r][k - first[r]] is set (taken or taken[r] may be null: none
// is): the caller has put it there already, with the same bits (as the
// row of another instance of the training set holds them, say: every
// route is symmetric). Any thread, with its own scratch.
void compute_rows(const row_values& values, row_scratch& scratch,
                  const feature_entry* const* u, const double* u_sq_norms,
                  int32_t count, const int32_t* first, int32_t last,
                  const uint8_t* const* taken, double* const* out);

// True when the training rows are taken from the training matrix stored
// once (problem.gram_once beside the rows form) instead of computed: its
// values are the rows' bits.
bool rows_gathered(const row_values& values);

// compute_rows for the training instances instances[r] when
// rows_gathered: entries column[first[r] .. last-1] of their rows from the
// matrix stored once, entries taken left as they are. Any thread.
void gather_rows(const row_values& values, const int32_t* instances,
                 int32_t count, const int32_t* first, int32_t last,
                 const uint8_t* const* taken, double* const* out);

// True when the test instances are instances of the larger set whose
// matrix holds each pair once (a grid's fold), so that their rows are
// taken from it too.
bool test_rows_gathered(const row_values& values);

// With test_rows_gathered: entries column[0 .. last-1] of the rows of test
// instances tests[r], r < count, into out[r] at the instances' indices;
// every entry of test instance j's into whole[l].
void gather_test_rows(const row_values& values, const int32_t* tests,
                      int32_t count, int32_t last, double* const* out);
void gather_whole_test_row(const row_values& values, int32_t j,
                           double* whole);

// k(u, x_l) for every training instance l into out[l], whatever the
// columns.
void compute_whole_row(const row_values& values, row_scratch& scratch,
                       const feature_entry* u, double u_sq_norm, double* out);

#endif
