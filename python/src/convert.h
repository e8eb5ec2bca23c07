// The Python module's instance matrices as the problem record's entry
// lists. Python hands over a matrix whose rows are the instances, either
// in compressed rows (any scipy.sparse matrix ends up so, read where it
// lies: values, column numbers and row starts as scipy keeps them) or
// dense with any strides (NumPy arrays in C or Fortran order, views,
// read-only maps). Host-free: plain pointers in, entry lists out.
#ifndef KELVO_PYTHON_CONVERT_H
#define KELVO_PYTHON_CONVERT_H

#include <cstdint>
#include <vector>

#include "problem/problem.h"

// A matrix of instances in compressed rows, as scipy's CSR holds it.
struct sparse_rows {
  int64_t rows = 0;             // n: instances
  int64_t columns = 0;          // d: features
  const double* values = nullptr;  // [stored] value of each stored entry
  // [stored] 0-based column of each stored entry: int64_t when
  // wide_columns, else int32_t. Any order within a row, repeats allowed.
  const void* column = nullptr;
  bool wide_columns = false;
  // [n+1] row r holds entries row_start[r] .. row_start[r+1]-1: int64_t
  // when wide_starts, else int32_t.
  const void* row_start = nullptr;
  bool wide_starts = false;
  int64_t stored = 0;  // entries the value and column arrays hold
};

// A dense matrix of instances: element (r, f) at values[r*row_step +
// f*column_step] (steps in doubles, either may be negative or 0).
struct dense_rows {
  int64_t rows = 0;     // n: instances
  int64_t columns = 0;  // d: features
  const double* values = nullptr;
  int64_t row_step = 0;
  int64_t column_step = 0;
};

// Null when the compressed rows are well formed (row starts from 0, never
// decreasing, within the stored entries; every column number from 0 to
// d-1); else why not, as one line.
const char* sparse_rows_refusal(const sparse_rows& matrix);

// The instances as entry lists in pool, row r starting at starts[r]: the
// entries of each row in increasing feature order, repeated columns summed
// in the order they are stored (as scipy's dense copy sums them), zeros
// (stored ones and sums) left out, each row closed by a terminator; the
// same lists as the dense matrix of the same values gives. Rows are shared
// out among workers threads. The matrix must be well formed.
void copy_sparse_rows(const sparse_rows& matrix, int32_t workers,
                      entry_pool& pool,
                      std::vector<const feature_entry*>& starts);

// The same from a dense matrix: the entries that are not 0 (-0 counts as
// 0; NaN is kept).
void copy_dense_rows(const dense_rows& matrix, int32_t workers,
                     entry_pool& pool,
                     std::vector<const feature_entry*>& starts);

// True when no value stored in the entry lists is NaN or infinite.
bool entries_finite(const std::vector<const feature_entry*>& starts,
                    int32_t workers);

#endif
