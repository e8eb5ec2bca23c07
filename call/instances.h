// A set of instances and a column of numbers as a host holds them, and
// what every request does with them: the count check, the structure
// check, the finiteness check, the one copy into entry lists and the
// squared norms. A host describes its arrays where they lie; nothing
// here knows which host it is.
#ifndef KELVO_CALL_INSTANCES_H
#define KELVO_CALL_INSTANCES_H

#include <cstdint>
#include <vector>

#include "call/refusals.h"
#include "problem/problem.h"

constexpr uint64_t size_limit = uint64_t(1) << 31;  // every count stays below

// How the stored entries of an instance become its entry list.
enum reading_rule : int32_t {
  // Every stored entry in its stored order, stored zeros included; only
  // the compressed layout holds instances (the MEX host's sparse columns).
  as_stored,
  // The entries of the dense matrix of the same values: repeated features
  // summed in their stored order, zeros (stored ones and sums) left out,
  // features increasing; compressed or dense (the Python module's arrays).
  as_dense_copy,
};

enum instance_layout : int32_t {
  compressed_layout,  // one stretch of stored entries per instance
  dense_layout,       // every element, at any steps
};

// m instances of d features. In the compressed layout (a d x m matrix's
// compressed columns, or an m x d matrix's compressed rows) instance i
// holds the stored entries start[i] .. start[i+1]-1; each index array is
// 4 or 8 bytes wide (4: signed, 8: unsigned; a negative 8-byte number
// reads as one beyond every bound).
struct instance_set {
  bool holds_doubles = false;  // the host's array holds doubles
  instance_layout layout = compressed_layout;
  reading_rule rule = as_stored;
  int64_t count = 0;     // m: instances (negative: a host's broken size)
  int64_t features = 0;  // d: features (negative likewise)
  // compressed: [capacity] stored values; dense: element (i, f) at
  // values[i*instance_step + f*feature_step]
  const double* values = nullptr;
  const void* feature = nullptr;  // compressed: [capacity] 0-based feature
                                  // number of each stored entry
  int32_t feature_width = 8;      // bytes of a feature number, 4 or 8
  const void* start = nullptr;    // compressed: [start_count] first stored
                                  // entry of each instance, then the end
  int32_t start_width = 8;        // bytes of a start, 4 or 8
  int64_t start_count = 0;        // compressed: entries of start (m + 1)
  int64_t capacity = 0;           // compressed: stored-entry slots
  int64_t instance_step = 0;      // dense: doubles from one instance to the
                                  // next, any sign
  int64_t feature_step = 0;       // dense: doubles from one feature to the
                                  // next, any sign
};

// A host's array of doubles read as a column (labels, beta) or a matrix
// (alpha, w, parameters): element (r, c) at values[r*row_step + c*col_step].
struct number_array {
  bool holds_doubles = false;  // the host's array holds doubles
  bool is_sparse = false;      // stored sparse (never read then)
  uint64_t rows = 0;           // rows of the array
  uint64_t cols = 0;           // columns of the array
  const double* values = nullptr;  // [rows*cols] at the steps below
  int64_t row_step = 1;            // doubles from a row to the next
  int64_t col_step = 0;            // doubles from a column to the next
};

// An array of rows x cols doubles at the steps given.
number_array strided_numbers(bool holds_doubles, bool is_sparse, uint64_t rows,
                             uint64_t cols, const double* values,
                             int64_t row_step, int64_t col_step);

// A column-major array (the MEX host's full matrices).
number_array column_major_array(bool holds_doubles, bool is_sparse,
                                uint64_t rows, uint64_t cols,
                                const double* values);

// Element (r, c) of array.
inline double number_at(const number_array& array, uint64_t r, uint64_t c) {
  return array.values[int64_t(r) * array.row_step +
                      int64_t(c) * array.col_step];
}

// A label input is read as its rows' doubles: stored full, a column (or
// 0 x 0).
bool is_full_column(const number_array& labels);

// The stored entries of set's instances plus their count stays below
// size_limit, and so do m, d and the label count; a negative size is
// refused as broken (sparse_negative_size). Refuses with too_large.
// A dense set's stored entries are its elements that are not 0, counted
// here into stored (on workers threads); a compressed set's are its
// capacity.
refusal check_set_counts(const number_array& labels, const instance_set& set,
                         int32_t workers, refusal_code too_large,
                         int64_t& stored);

// A compressed set's starts run from 0, never decrease and end within the
// stored entries, and every feature number used is below d; a dense set
// passes.
refusal check_set_structure(const instance_set& set);

// Every value the set's entry lists will hold is finite (the rule's sums
// included): a dense set's elements on workers threads, a compressed set's
// stored values on the calling thread.
bool set_values_finite(const instance_set& set, int32_t workers);

// The first count labels are finite class numbers of at least 1; the class
// count is the largest, truncated toward zero.
refusal read_class_count(const number_array& labels, int32_t count,
                         int32_t& num_classes);

// Copies the instances into one pool by the set's rule, each instance
// closed by a terminator; starts[i] points at instance i's first entry.
// stored is check_set_counts's figure; the pool holds stored + m slots,
// instance i from its first stored entry's place + i (so that the
// workers copy the instances independently), every slot after an entry
// list a terminator.
void copy_instances(const instance_set& set, int64_t stored, int32_t workers,
                    entry_pool& pool,
                    std::vector<const feature_entry*>& starts);

// The first count labels.
void copy_labels(const number_array& labels, int32_t count,
                 std::vector<double>& copy);

// A rows x cols array as a row-major copy: element (r, c) at r*cols + c.
void copy_row_major(const number_array& matrix, std::vector<double>& copy);

// norms[i] = x_i . x_i for every instance of starts, on workers threads.
void fill_squared_norms(const std::vector<const feature_entry*>& starts,
                        int32_t workers, std::vector<double>& norms);

#endif
