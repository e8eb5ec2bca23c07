// The instance sets and number arrays of every request: checked before
// anything is allocated, then copied once into the problem record's
// layout.
#include "call/instances.h"

#include <algorithm>
#include <cmath>

#include "parallel/parallel.h"

namespace {

constexpr size_t instances_per_range = 1024;

// Entry k of a 4- or 8-byte index array.
uint64_t index_at(const void* array, int32_t width, int64_t k) {
  if (width == 4)
    return uint64_t(int64_t(static_cast<const int32_t*>(array)[k]));
  return static_cast<const uint64_t*>(array)[k];
}

uint64_t start_of(const instance_set& set, int64_t i) {
  return index_at(set.start, set.start_width, i);
}

uint64_t feature_of(const instance_set& set, int64_t k) {
  return index_at(set.feature, set.feature_width, k);
}

double element_of(const instance_set& set, int64_t i, int64_t f) {
  return set.values[i * set.instance_step + f * set.feature_step];
}

bool index_before(const feature_entry& a, const feature_entry& b) {
  return a.index < b.index;
}

// True when the entries [first, last) have strictly increasing features.
bool strictly_increasing(const feature_entry* first, const feature_entry* last) {
  for (const feature_entry* e = first; e + 1 < last; ++e)
    if (!(e[0].index < e[1].index)) return false;
  return true;
}

// Entries [first, last) of one instance in stored order: sorted by feature
// (stably, so that repeats keep their order), repeats summed in that
// order. Returns the end of the merged run.
feature_entry* merge_repeats(feature_entry* first, feature_entry* last) {
  if (strictly_increasing(first, last)) return last;
  std::stable_sort(first, last, index_before);
  feature_entry* out = first;
  for (feature_entry* e = first; e < last; ++e) {
    if (out > first && out[-1].index == e->index)
      out[-1].value = out[-1].value + e->value;
    else
      *out++ = *e;
  }
  return out;
}

// Leaves out the entries of [first, last) whose value is 0 and closes
// the run with terminators up to end.
void drop_zeros(feature_entry* first, feature_entry* last,
                feature_entry* end) {
  feature_entry* out = first;
  for (feature_entry* e = first; e < last; ++e)
    if (e->value != 0) *out++ = *e;
  for (; out < end; ++out) *out = feature_entry{-1, 0};
}

// The stored entries of compressed instance i into row, as stored.
void read_stored(const instance_set& set, int64_t i, feature_entry* row) {
  const int64_t begin = int64_t(start_of(set, i));
  const int64_t end = int64_t(start_of(set, i + 1));
  for (int64_t k = begin; k < end; ++k)
    row[k - begin] = feature_entry{int32_t(feature_of(set, k)) + 1,
                                   set.values[k]};
}

// Compressed instance i into its slots (its stored entries and one more)
// by the set's rule.
void copy_compressed(const instance_set& set, int64_t i, feature_entry* row) {
  const int64_t length =
      int64_t(start_of(set, i + 1)) - int64_t(start_of(set, i));
  read_stored(set, i, row);
  if (set.rule == as_stored) {
    row[length] = feature_entry{-1, 0};
    return;
  }
  feature_entry* merged = merge_repeats(row, row + length);
  drop_zeros(row, merged, row + length + 1);
}

// The elements other than 0 of dense instance i (-0 counts as 0; NaN is
// kept).
size_t dense_entry_count(const instance_set& set, int64_t i) {
  size_t count = 0;
  for (int64_t f = 0; f < set.features; ++f)
    count += element_of(set, i, f) != 0;
  return count;
}

void copy_dense(const instance_set& set, int64_t i, feature_entry* out) {
  for (int64_t f = 0; f < set.features; ++f) {
    const double v = element_of(set, i, f);
    if (v != 0) *out++ = feature_entry{int32_t(f) + 1, v};
  }
  *out = feature_entry{-1, 0};
}

// Instance i's slots in the pool: from its first stored entry's place + i
// (compressed); after the entries and terminators of the instances
// before it (dense, place[i]).
void copy_into(const instance_set& set, const std::vector<size_t>& place,
               size_t i, entry_pool& pool,
               std::vector<const feature_entry*>& starts) {
  const size_t first = set.layout == dense_layout
                           ? place[i]
                           : size_t(start_of(set, int64_t(i))) + i;
  feature_entry* row = &pool[first];
  starts[i] = row;
  if (set.layout == dense_layout)
    copy_dense(set, int64_t(i), row);
  else
    copy_compressed(set, int64_t(i), row);
}

// Dense: place[i] the first slot of instance i, place[m] the slots used.
std::vector<size_t> dense_places(const instance_set& set, int32_t workers) {
  const size_t m = size_t(set.count);
  std::vector<size_t> place(m + 1, 0);
  run_ranges(workers, m, instances_per_range,
             [&](size_t first, size_t last, int32_t) {
               for (size_t i = first; i < last; ++i)
                 place[i + 1] = dense_entry_count(set, int64_t(i)) + 1;
             });
  for (size_t i = 0; i < m; ++i) place[i + 1] += place[i];
  return place;
}

// Whether instance i's entry list will hold only finite values.
bool instance_finite(const instance_set& set, int64_t i,
                     std::vector<feature_entry>& scratch) {
  if (set.layout == dense_layout) {
    for (int64_t f = 0; f < set.features; ++f)
      if (!std::isfinite(element_of(set, i, f))) return false;
    return true;
  }
  const int64_t begin = int64_t(start_of(set, i));
  const int64_t end = int64_t(start_of(set, i + 1));
  for (int64_t k = begin; k < end; ++k)
    if (!std::isfinite(set.values[k])) return false;
  if (set.rule == as_stored) return true;
  // The sums of repeated features may overflow where no stored value is
  // infinite.
  scratch.resize(size_t(end - begin));
  read_stored(set, i, scratch.data());
  if (strictly_increasing(scratch.data(), scratch.data() + scratch.size()))
    return true;
  feature_entry* merged =
      merge_repeats(scratch.data(), scratch.data() + scratch.size());
  for (const feature_entry* e = scratch.data(); e < merged; ++e)
    if (!std::isfinite(e->value)) return false;
  return true;
}

}  // namespace

number_array strided_numbers(bool holds_doubles, bool is_sparse, uint64_t rows,
                             uint64_t cols, const double* values,
                             int64_t row_step, int64_t col_step) {
  number_array array;
  array.holds_doubles = holds_doubles;
  array.is_sparse = is_sparse;
  array.rows = rows;
  array.cols = cols;
  array.values = values;
  array.row_step = row_step;
  array.col_step = col_step;
  return array;
}

number_array column_major_array(bool holds_doubles, bool is_sparse,
                                uint64_t rows, uint64_t cols,
                                const double* values) {
  return strided_numbers(holds_doubles, is_sparse, rows, cols, values, 1,
                         int64_t(rows));
}

bool is_full_column(const number_array& labels) {
  return !labels.is_sparse && (labels.rows == 0 || labels.cols > 0);
}

refusal check_set_counts(const number_array& labels, const instance_set& set,
                         int32_t workers, refusal_code too_large,
                         int64_t& stored) {
  if (set.count < 0 || set.features < 0 || set.capacity < 0)
    return refuse(sparse_negative_size);
  const uint64_t counts[] = {labels.rows, uint64_t(set.features),
                             uint64_t(set.count)};
  for (uint64_t count : counts)
    if (count >= size_limit) return refuse(too_large);
  stored = set.capacity;
  if (set.layout == dense_layout) {
    const std::vector<size_t> place = dense_places(set, workers);
    stored = int64_t(place[size_t(set.count)]) - set.count;
  }
  if (uint64_t(stored) + uint64_t(set.count) >= size_limit)
    return refuse(too_large);
  return refusal{};
}

refusal check_set_structure(const instance_set& set) {
  if (set.layout == dense_layout) return refusal{};
  if (set.start_count != set.count + 1) return refuse(sparse_starts_misfit);
  if (start_of(set, 0) != 0) return refuse(sparse_first_start);
  for (int64_t i = 0; i < set.count; ++i)
    if (start_of(set, i + 1) < start_of(set, i))
      return refuse(sparse_starts_decrease);
  const uint64_t used = start_of(set, set.count);
  if (used > uint64_t(set.capacity)) return refuse(sparse_past_stored);
  for (uint64_t k = 0; k < used; ++k)
    if (feature_of(set, int64_t(k)) >= uint64_t(set.features))
      return refuse(sparse_feature_outside);
  return refusal{};
}

bool set_values_finite(const instance_set& set, int32_t workers) {
  // A compressed set is one pass over its stored values, made on the
  // calling thread: no helper thread is started (and none of its stack
  // taken from the memory the plan is about to weigh) before the plan.
  if (set.layout == compressed_layout) workers = 1;
  const size_t m = size_t(set.count);
  std::vector<char> finite(range_count(m, instances_per_range), 1);
  run_ranges(workers, m, instances_per_range,
             [&](size_t first, size_t last, int32_t) {
               std::vector<feature_entry> scratch;
               for (size_t i = first; i < last; ++i)
                 if (!instance_finite(set, int64_t(i), scratch)) {
                   finite[first / instances_per_range] = 0;
                   return;
                 }
             });
  return std::all_of(finite.begin(), finite.end(),
                     [](char range_finite) { return range_finite != 0; });
}

refusal read_class_count(const number_array& labels, int32_t count,
                         int32_t& num_classes) {
  double largest = 0;
  for (int32_t i = 0; i < count; ++i) {
    const double label = number_at(labels, uint64_t(i), 0);
    if (!std::isfinite(label) || label < 1) return refuse(train_labels_invalid);
    if (label > largest) largest = label;
  }
  if (largest >= double(size_limit)) return refuse(train_label_too_large);
  num_classes = int32_t(largest);
  return refusal{};
}

void copy_instances(const instance_set& set, int64_t stored, int32_t workers,
                    entry_pool& pool,
                    std::vector<const feature_entry*>& starts) {
  const size_t m = size_t(set.count);
  std::vector<size_t> place;
  if (set.layout == dense_layout) place = dense_places(set, workers);
  pool.resize(size_t(stored) + m);
  starts.resize(m);
  run_ranges(workers, m, instances_per_range,
             [&](size_t first, size_t last, int32_t) {
               for (size_t i = first; i < last; ++i)
                 copy_into(set, place, i, pool, starts);
             });
  const size_t used = set.layout == dense_layout
                          ? place[m]
                          : size_t(start_of(set, set.count)) + m;
  for (size_t k = used; k < pool.size(); ++k) pool[k] = feature_entry{-1, 0};
}

void copy_labels(const number_array& labels, int32_t count,
                 std::vector<double>& copy) {
  copy.resize(size_t(count));
  for (int32_t i = 0; i < count; ++i)
    copy[size_t(i)] = number_at(labels, uint64_t(i), 0);
}

void copy_row_major(const number_array& matrix, std::vector<double>& copy) {
  const size_t rows = matrix.rows, cols = matrix.cols;
  copy.resize(rows * cols);
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c)
      copy[r * cols + c] = number_at(matrix, r, c);
}

void fill_squared_norms(const std::vector<const feature_entry*>& starts,
                        int32_t workers, std::vector<double>& norms) {
  norms.resize(starts.size());
  run_ranges(workers, starts.size(), instances_per_range,
             [&](size_t first, size_t last, int32_t) {
               for (size_t i = first; i < last; ++i)
                 norms[i] = sparse_dot(starts[i], starts[i]);
             });
}
