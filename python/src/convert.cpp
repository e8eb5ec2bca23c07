/*
 * Turns the caller's sparse or dense matrix into the core's entry lists: one pool holds all rows,
 * each sorted by feature number from 1, without zeros and closed by an entry of index -1. A sparse
 * matrix has to pass sparse_rows_refusal before copy_sparse_rows, which uses its starts and
 * columns unchecked. Both copies fix every row's place in the pool before any entry is written, so
 * ranges of rows are filled in parallel without locks. entries_finite then reads the finished
 * lists.
 */
#include "python/src/convert.h"

#include <algorithm>
#include <cmath>

#include "parallel/parallel.h"

namespace {

// Also turns a range's first row into its slot in entries_finite, so the ranges and the slots must
// use the same size.
constexpr size_t rows_per_range = 1024;

// The starts are 32-bit or 64-bit integers, as wide_starts says. The row may equal matrix.rows,
// whose start is the end of the last row.
int64_t start_of(const sparse_rows& matrix, int64_t row) {
  return matrix.wide_starts
             ? static_cast<const int64_t*>(matrix.row_start)[row]
             : int64_t(static_cast<const int32_t*>(matrix.row_start)[row]);
}

int64_t column_of(const sparse_rows& matrix, int64_t k) {
  return matrix.wide_columns
             ? static_cast<const int64_t*>(matrix.column)[k]
             : int64_t(static_cast<const int32_t*>(matrix.column)[k]);
}

bool index_before(const feature_entry& a, const feature_entry& b) {
  return a.index < b.index;
}

// Entries [first, last) of one row, in stored order: sorted by feature
// (stably, so that repeats keep their order), repeats summed in that
// order. Returns the end of the merged run.
feature_entry* merge_repeats(feature_entry* first, feature_entry* last) {
  // A row already in strictly increasing order returns at once, without a sort. Equal neighbours
  // stop the scan too, as they must be summed.
  bool increasing = true;
  for (feature_entry* e = first; e + 1 < last && increasing; ++e)
    increasing = e[0].index < e[1].index;
  if (increasing) return last;
  std::stable_sort(first, last, index_before);
  feature_entry* out = first;
  for (feature_entry* e = first; e < last; ++e) {
    // After the sort repeats are adjacent, so comparing with the last entry written is enough:
    // features 3, 1, 3 with values 1, 2, 4 become 1 with 2 and 3 with 5. out never passes e, so
    // the merge works in place.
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
  // Runs after the merge, so repeats that cancel to 0 are dropped as well. Freed slots become
  // terminators: two entries with one zero leave one entry and two terminators, and a reader stops
  // at the first.
  feature_entry* out = first;
  for (feature_entry* e = first; e < last; ++e)
    if (e->value != 0) *out++ = *e;
  for (; out < end; ++out) *out = feature_entry{-1, 0};
}

}  // namespace

// Returns null for a usable matrix. The order matters: sizes come before the starts are read, and
// the end of the last row is compared with the stored count before any column number is read. The
// starts must hold rows + 1 elements, even with no rows.
const char* sparse_rows_refusal(const sparse_rows& matrix) {
  if (matrix.rows < 0 || matrix.columns < 0 || matrix.stored < 0)
    return "the sparse matrix has a negative size";
  if (start_of(matrix, 0) != 0)
    return "the sparse matrix's first row does not start at 0";
  for (int64_t r = 0; r < matrix.rows; ++r)
    if (start_of(matrix, r + 1) < start_of(matrix, r))
      return "the sparse matrix's row starts decrease";
  const int64_t used = start_of(matrix, matrix.rows);
  if (used > matrix.stored)
    return "the sparse matrix's rows end past its stored entries";
  for (int64_t k = 0; k < used; ++k) {
    const int64_t column = column_of(matrix, k);
    if (column < 0 || column >= matrix.columns)
      return "the sparse matrix holds a column number outside its columns";
  }
  return nullptr;
}

void copy_sparse_rows(const sparse_rows& matrix, int32_t workers,
                      entry_pool& pool,
                      std::vector<const feature_entry*>& starts) {
  const size_t n = size_t(matrix.rows);
  // Row r takes the slots from its first entry's place + r: its entries
  // and a terminator, so that every row is copied on its own.
  pool.resize(size_t(start_of(matrix, matrix.rows)) + n);
  starts.resize(n);
  run_ranges(workers, n, rows_per_range,
             [&](size_t first, size_t last, int32_t) {
               for (size_t r = first; r < last; ++r) {
                 const int64_t begin = start_of(matrix, int64_t(r));
                 const int64_t end = start_of(matrix, int64_t(r) + 1);
                 // The r terminators of the earlier rows shift the place: row 2, whose entries
                 // begin at 5, starts at slot 7. The starts point into the pool, so it must not be
                 // resized afterwards.
                 feature_entry* row = &pool[size_t(begin) + r];
                 starts[r] = row;
                 // Column 0 becomes feature 1.
                 for (int64_t k = begin; k < end; ++k)
                   row[k - begin] = feature_entry{
                       int32_t(column_of(matrix, k)) + 1, matrix.values[k]};
                 feature_entry* merged = merge_repeats(row, row + (end - begin));
                 drop_zeros(row, merged, row + (end - begin) + 1);
               }
             });
}

void copy_dense_rows(const dense_rows& matrix, int32_t workers,
                     entry_pool& pool,
                     std::vector<const feature_entry*>& starts) {
  const size_t n = size_t(matrix.rows);
  const int64_t d = matrix.columns;
  auto value = [&](size_t r, int64_t f) {
    return matrix.values[int64_t(r) * matrix.row_step + f * matrix.column_step];
  };
  // First the entries of every row, then each row's place from them.
  std::vector<size_t> place(n + 1, 0);
  // Each row writes only place[r + 1], its non-zero count plus one for the terminator, so the
  // workers do not meet.
  run_ranges(workers, n, rows_per_range,
             [&](size_t first, size_t last, int32_t) {
               for (size_t r = first; r < last; ++r) {
                 size_t count = 0;
                 for (int64_t f = 0; f < d; ++f) count += value(r, f) != 0;
                 place[r + 1] = count + 1;
               }
             });
  // Running sums turn sizes into places: rows taking 3, 1 and 4 slots start at 0, 3 and 4, and the
  // pool holds 8.
  for (size_t r = 0; r < n; ++r) place[r + 1] += place[r];
  pool.resize(place[n]);
  starts.resize(n);
  run_ranges(workers, n, rows_per_range,
             [&](size_t first, size_t last, int32_t) {
               for (size_t r = first; r < last; ++r) {
                 feature_entry* out = &pool[place[r]];
                 starts[r] = out;
                 for (int64_t f = 0; f < d; ++f) {
                   const double v = value(r, f);
                   // The same test as in the counting pass, so the row fills exactly the slots
                   // reserved for it, with the last left for the terminator.
                   if (v != 0) *out++ = feature_entry{int32_t(f) + 1, v};
                 }
                 *out = feature_entry{-1, 0};
               }
             });
}

bool entries_finite(const std::vector<const feature_entry*>& starts,
                    int32_t workers) {
  const size_t n = starts.size();
  // One char for each range, not vector<bool>, whose packed bits would make workers write to the
  // same byte. Each range only ever clears its own flag.
  std::vector<char> finite(range_count(n, rows_per_range), 1);
  run_ranges(workers, n, rows_per_range,
             [&](size_t first, size_t last, int32_t) {
               for (size_t r = first; r < last; ++r)
                 for (const feature_entry* e = starts[r]; e->index != -1; ++e)
                   if (!std::isfinite(e->value))
                     finite[first / rows_per_range] = 0;
             });
  return std::all_of(finite.begin(), finite.end(),
                     [](char range_finite) { return range_finite != 0; });
}
