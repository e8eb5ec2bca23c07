// The memory one call will allocate, from its sizes alone, so that a call
// too large for the machine can be refused before anything is allocated.
#ifndef KELVO_CALL_FOOTPRINT_H
#define KELVO_CALL_FOOTPRINT_H

#include <cstdint>

struct call_sizes {
  int64_t num_train = 0;       // m: training instances
  int64_t num_features = 0;    // d: rows of the training matrix
  int64_t num_classes = 0;     // K: largest training label
  int64_t num_test = 0;        // test instances
  int64_t train_capacity = 0;  // stored-entry slots of the training matrix
  int64_t test_capacity = 0;   // stored-entry slots of the test matrix
  int32_t kernel_type = 0;     // one of kernel_kind
  int32_t thread_count = 1;    // worker threads the call may run
  bool rows_form = false;      // non-linear: kernel rows on demand
  // Non-linear, tabulated: the training matrix's pairs once, and the test
  // matrix built once it is released.
  bool gram_once = false;
  bool prediction_only = false;  // a model applied: no training matrix
  int64_t cache_bytes = 0;     // rows form: the row cache's budget
};

// Rows form: the smallest row cache a call runs with, in bytes.
double minimal_cache_bytes(const call_sizes& sizes);

// Bytes the call holds at its busiest: the problem record (entry pools,
// pointer arrays, label copies, squared norms, Gram matrices) together with
// the largest of the three phases that follow it: building the Gram
// matrices (test norms, the feature-major copy, the scattered instance),
// training (result arrays, solver records and working arrays) and writing
// the host's output arrays beside the result. Every thread may hold m + d +
// K doubles of scratch in the first two phases. The total is the exact
// array bytes plus a margin of 1/32 of them and 32 MiB, for allocator
// rounding and for what the host allocates on its own while the call runs.
// In the rows form the Gram matrices give way to the row source: its
// packed columns, its cache (at least the minimal one) and every thread's
// rows of the prediction.
double call_footprint_bytes(const call_sizes& sizes);

// The sizes of a cross-validation grid over one data set.
struct grid_sizes {
  int64_t num_instances = 0;   // m: instances of the data set
  int64_t num_features = 0;    // d: rows of its instance matrix
  int64_t num_classes = 0;     // K: its largest label
  int64_t largest_training = 0;  // instances outside the smallest fold
  int64_t fold_count = 0;      // k: folds
  int64_t pool_entries = 0;    // entry slots of the data's pool
  int32_t kernel_type = 0;     // one of kernel_kind
  int32_t workers = 1;         // threads for the trainings and the kernels
  bool fold_kernels = false;   // each fold's own matrices (a gamma of each
                               // fold's own), not one of the whole data
  bool pairs_once = false;     // the whole data's matrices with each pair
                               // once; in the rows form, the trainings'
                               // rows are taken from them
};

// Bytes the grid needs at its busiest with trainings_at_once trainings at
// once, training_threads threads each, and settings_at_once kernel
// settings held at once: the data set's record, each setting's kernel of
// every pair (m m values), which its folds read in place, or its folds'
// own matrices (fold_kernels: m (k - 1) m values), and fold records,
// the Gram builder's copy of the instances (a setting is built while the
// trainings of those before it run) and the trainings, each holding
// what a kelvo call on its fold holds besides its record and its Gram
// matrices, with a call's margin; and 1/32 of the rest.
double grid_footprint_bytes(const grid_sizes& sizes, int32_t settings_at_once,
                            int32_t trainings_at_once,
                            int32_t training_threads);

// The sizes of the largest training of a grid in the rows form: a kelvo
// call on its fold with training_threads threads and a row cache of
// cache_bytes, its instances pointing into the data's pool.
call_sizes grid_rows_training_sizes(const grid_sizes& sizes,
                                    int32_t training_threads,
                                    int64_t cache_bytes);

// Bytes the grid needs in the rows form with settings_at_once kernel
// settings' fold records and trainings_at_once trainings at once: the data
// set's record and the fold records, as tabulated, beside the trainings,
// each holding what a kelvo call on its fold holds in that form besides
// its record (training_threads threads, a row cache of cache_bytes), with
// a call's margin; no kernel values are tabulated, but with pairs_once
// each setting's matrix of the whole data with each pair once and the
// builder's copy of the instances.
double grid_rows_footprint_bytes(const grid_sizes& sizes,
                                 int32_t settings_at_once,
                                 int32_t trainings_at_once,
                                 int32_t training_threads, int64_t cache_bytes);

#endif
