// Sums in doubles: every term is an exact integer below 2^53 for any call
// that passes the size checks, and no sum can overflow.
#include "call/footprint.h"

#include <algorithm>

#include "problem/dots.h"
#include "problem/kernels.h"
#include "solver/records.h"
#include "solver/row_cache.h"

namespace {

constexpr double double_bytes = 8;
constexpr double int_bytes = 4;
constexpr double pointer_bytes = 8;
constexpr double entry_bytes = 16;  // feature_entry: int32 + double, padded
constexpr double margin_bytes = 32.0 * 1024 * 1024;

// Labels, entry pools with one terminator per instance, first-entry
// pointers, training squared norms and, non-linear kernels, both Gram
// matrices (or, with the training matrix's pairs once, the larger of it
// and the test matrix built after it is released).
double problem_bytes(const call_sizes& s, bool gram) {
  const double m = double(s.num_train), t = double(s.num_test);
  double bytes = (m + t) * double_bytes                          // labels
                 + (double(s.train_capacity) + m) * entry_bytes  // pools
                 + (double(s.test_capacity) + t) * entry_bytes   //
                 + (m + t) * pointer_bytes                       // starts
                 + m * double_bytes;                             // norms
  if (gram && s.gram_once)
    bytes += std::max(m * (m + 1) / 2 + 4 * m, t * m) * double_bytes;
  else if (gram)
    bytes += ((s.prediction_only ? 0 : m * m) + t * m) * double_bytes;
  return bytes;
}

// The rows (problem/rows.h, solver/row_cache.h): self kernel values and
// per-instance maps, the packed columns, the cache with its slot records,
// every thread's scratch and, for the prediction, its batch of rows and
// one whole row.
double rows_bytes(const call_sizes& s) {
  const double m = double(s.num_train), d = double(s.num_features);
  const double workers = double(std::max(s.thread_count, int32_t(1)));
  const double cache = std::max(double(s.cache_bytes), minimal_cache_bytes(s));
  const double slots = std::min(m, cache / (double_bytes * std::max(m, 1.0)) +
                                       double(row_cache_min_slots));
  // The packed columns and each thread's block of a batch of instances
  // exist on the dense route alone, which the rows take where a dense copy
  // fits and one value in eight or more is stored (the training matrix's
  // stored-entry slots bound what it stores): a sparse set's rows hold
  // neither.
  const bool dense = dense_copy_fits(size_t(s.num_features), size_t(m)) &&
                     8 * double(s.train_capacity) >= d * m;
  // self, lists, maps and column positions
  double bytes = m * double_bytes + 5 * m * int_bytes;
  if (dense) bytes += (d * (m + 8)) * double_bytes;      // packed columns
  bytes += cache + slots * 3 * int_bytes;                // slots and records
  // each thread's scratch and, for the prediction, 16 test rows and one
  // whole row; a byte per entry of a batch's rows (entries taken from the
  // rows of other instances)
  bytes += workers * ((dense ? row_batch_size + 1 : 1) * d + 17 * m) *
           double_bytes;
  bytes += workers * row_batch_size * m;
  // The helpers live through the training, beside the workers of the
  // loops it runs: the address space of two stacks a thread.
  bytes += 2 * workers * 8.0 * 1024 * 1024;
  return bytes;
}

double scratch_bytes(const call_sizes& s) {
  return double(std::max(s.thread_count, int32_t(1))) *
         double(s.num_train + s.num_features + s.num_classes) * double_bytes;
}

// The classes of an instance side by side in lanes.
double class_stride(const call_sizes& s) {
  return double(class_stride_of(int32_t(s.num_classes)));
}

// The Gram builder's temporaries (see prepare_workspace in gram.cpp).
double gram_build_bytes(const call_sizes& s) {
  const double m = double(s.num_train), d = double(s.num_features);
  const double workers = double(std::max(s.thread_count, int32_t(1)));
  double bytes = double(s.num_test) * double_bytes;  // test squared norms
  if (dense_copy_fits(size_t(s.num_features), size_t(s.num_train)))
    // the packed copy (instances padded to a multiple of 8) or the
    // feature-major one, and each worker's block of 16 test rows
    bytes += (d * (m + 8) + workers * 16 * d) * double_bytes;
  if (scattered_instance_fits(size_t(s.num_features),
                              size_t(s.train_capacity + s.num_train)))
    bytes += d * double_bytes;  // scattered instance
  return bytes + scratch_bytes(s);
}

// predicted_labels, decision_values, alpha, beta and, linear kernel, w;
// the host's output arrays hold the same plus the accuracy.
double result_bytes(const call_sizes& s, bool linear) {
  const double m = double(s.num_train), k = double(s.num_classes);
  const double t = double(s.num_test);
  return (t + t * k + m * k + m + (linear ? k * double(s.num_features) : 0)) *
         double_bytes;
}

// solver_state's block arrays and the working arrays of records.h.
double solver_bytes(const call_sizes& s, bool linear) {
  const double m = double(s.num_train), k = double(s.num_classes);
  const double stride = class_stride(s);
  double bytes = 3 * k * double_bytes;   // block linear, gradient, sorted
  bytes += (m * k + m) * double_bytes;   // alpha_prev, beta_prev
  bytes += m * double_bytes;             // competitor_score
  bytes += (4 * m + m * k) * int_bytes;  // visit, active, true_pos, class
                                         // of each instance; class_order
  bytes += k * double_bytes;             // block_new
  bytes += 2 * stride * double_bytes;    // class_sums, weight_change
  bytes += 2 * (m / 8 + 8);              // nonzero_rows and its snapshot
  if (linear) {
    bytes += 2 * stride * double(s.num_features) * double_bytes;  // w_lanes,
                                                                  // w_prev
    // the compact training set: offsets, 16- or 32-bit feature numbers
    // and, at most, a double per entry
    const double index_bytes = s.num_features <= 65536 ? 2 : 4;
    bytes += (m + 1) * double_bytes + 256 * double_bytes +
             double(s.train_capacity) * (index_bytes + double_bytes);
  } else
    // score_coef and its snapshot: the rows, then the classes' columns
    bytes += 2 * (m * (stride + k) + 16) * double_bytes
             + m * int_bytes;  // the rows the sums walk
  return bytes + scratch_bytes(s);
}

}  // namespace

double minimal_cache_bytes(const call_sizes& sizes) {
  return double(row_cache_min_slots) * double(sizes.num_train) * double_bytes;
}

double call_footprint_bytes(const call_sizes& sizes) {
  const bool linear = sizes.kernel_type == linear_kernel;
  if (!linear && sizes.rows_form) {
    const double training =
        result_bytes(sizes, false) + solver_bytes(sizes, false);
    const double writing = 2 * result_bytes(sizes, false) + double_bytes;
    // Rows taken from the training matrix with its pairs once: the
    // matrix, and the builder's temporaries before the rest.
    const double m = double(sizes.num_train);
    const double matrix =
        sizes.gram_once ? (m * (m + 1) / 2 + 4 * m) * double_bytes : 0;
    const double build = sizes.gram_once ? gram_build_bytes(sizes) : 0;
    const double arrays =
        problem_bytes(sizes, false) + matrix +
        std::max(build, rows_bytes(sizes) + std::max(training, writing));
    return arrays + arrays / 32 + margin_bytes;
  }
  const double build = linear ? 0 : gram_build_bytes(sizes);
  const double training =
      result_bytes(sizes, linear) + solver_bytes(sizes, linear);
  const double writing = 2 * result_bytes(sizes, linear) + double_bytes;
  const double arrays = problem_bytes(sizes, !linear) +
                        std::max(build, std::max(training, writing));
  return arrays + arrays / 32 + margin_bytes;
}

namespace {

// The whole data's matrix with each pair once.
double pairs_once_bytes(const grid_sizes& grid) {
  const double m = double(grid.num_instances);
  return (m * (m + 1) / 2 + 4 * m) * double_bytes;
}

// The builder's copy of the instances and its scratch.
double pairs_building_bytes(const grid_sizes& grid) {
  const double m = double(grid.num_instances);
  const double d = double(grid.num_features);
  return (d * (m + 8) + 16 * d * double(grid.workers) +
          double(grid.workers) * (m + d + double(grid.num_classes)) +
          2 * m) *  // the instances' entry pointers and norms
         double_bytes;
}

}  // namespace

double grid_footprint_bytes(const grid_sizes& grid, int32_t settings_at_once,
                            int32_t trainings_at_once,
                            int32_t training_threads) {
  const double m = double(grid.num_instances);
  const bool linear = grid.kernel_type == linear_kernel;
  // One training's own arrays: its result and the solver's, as a kelvo
  // call on its fold holds them with training_threads threads (its record
  // is among the fold records below, its entries are the data's), with a
  // call's margin; the linear kernel's compact set may hold every entry.
  call_sizes sizes;
  sizes.num_train = grid.largest_training;
  sizes.num_features = linear ? grid.num_features : 0;
  sizes.num_classes = grid.num_classes;
  sizes.num_test = grid.num_instances - sizes.num_train;
  sizes.train_capacity = linear ? grid.pool_entries : 0;
  sizes.kernel_type = grid.kernel_type;
  sizes.thread_count = std::max(training_threads, int32_t(1));
  const double own = result_bytes(sizes, linear) + solver_bytes(sizes, linear);
  const double training = own + own / 32 + margin_bytes;
  // The kernel of every pair of each setting held, which its folds read,
  // or its folds' own matrices, m_f (m_f + m_t) values a fold, m (k - 1) m
  // over the folds; the builder's copy of the instances and its scratch.
  const double setting =
      linear ? 0
      : grid.pairs_once && !grid.fold_kernels
          ? pairs_once_bytes(grid)
          : m * (grid.fold_kernels ? double(grid.fold_count - 1) : 1) * m *
                double_bytes;
  const double building = linear ? 0 : pairs_building_bytes(grid);
  // The data set's own record (entry pool, first-entry pointers, labels,
  // squared norms), the fold of every instance and the lists of a fold's
  // training and test instances, held throughout, and each setting's fold
  // records: the labels, entry pointers and squared norms of every fold's
  // training instances, the labels and entry pointers of its test
  // instances and the places of both in the data. The lists and records
  // grow one at a time: up to twice their count.
  // The places of the instances in the matrices too.
  const double data = double(grid.pool_entries) * entry_bytes +
                      5 * m * double_bytes + 2 * m * int_bytes;
  const double records =
      2 * ((3 * double(grid.fold_count - 1) + 2) * double_bytes +
           double(grid.fold_count) * int_bytes) *
      m;
  const double held = double(settings_at_once) * (setting + records);
  // A setting is built while the trainings of those before it run: the
  // settings, the builder's copy and the trainings; and 1/32 of what the
  // trainings share, for allocator rounding.
  const double shared = data + held + building;
  return shared + shared / 32 + double(trainings_at_once) * training;
}

call_sizes grid_rows_training_sizes(const grid_sizes& grid,
                                    int32_t training_threads,
                                    int64_t cache_bytes) {
  call_sizes sizes;
  sizes.num_train = grid.largest_training;
  sizes.num_features = grid.num_features;
  sizes.num_classes = grid.num_classes;
  sizes.num_test = grid.num_instances - grid.largest_training;
  // A fold stores at most the data's entries: the bound the row source's
  // choice of route reads.
  sizes.train_capacity = grid.pool_entries;
  sizes.kernel_type = grid.kernel_type;
  sizes.thread_count = training_threads;
  sizes.rows_form = true;
  sizes.cache_bytes = cache_bytes;
  return sizes;
}

double grid_rows_footprint_bytes(const grid_sizes& grid,
                                 int32_t settings_at_once,
                                 int32_t trainings_at_once,
                                 int32_t training_threads,
                                 int64_t cache_bytes) {
  const double m = double(grid.num_instances);
  // One training's own arrays and its row source, with a call's margin.
  const call_sizes sizes =
      grid_rows_training_sizes(grid, training_threads, cache_bytes);
  const double own = result_bytes(sizes, false) + solver_bytes(sizes, false) +
                     rows_bytes(sizes);
  const double training = own + own / 32 + margin_bytes;
  // The data set's record, the fold of every instance and a fold's lists,
  // and every setting's fold records (as tabulated, without matrices).
  const double data = double(grid.pool_entries) * entry_bytes +
                      5 * m * double_bytes + m * int_bytes;
  const double records =
      2 * (3 * double(grid.fold_count - 1) + 2) * m * double_bytes;
  const double matrices = grid.pairs_once ? pairs_once_bytes(grid) +
                                                2 * m * int_bytes  // places
                                          : 0;
  const double building = grid.pairs_once ? pairs_building_bytes(grid) : 0;
  const double shared =
      data + double(settings_at_once) * (records + matrices) + building;
  return shared + shared / 32 + double(trainings_at_once) * training;
}
