// The Python module's arrays described as the requests read them.
// Python hands over matrices whose rows are the instances, either in
// compressed rows (any scipy.sparse matrix ends up so, read where it lies:
// values, column numbers and row starts as scipy keeps them) or dense with
// any strides (NumPy arrays in C or Fortran order, views, read-only maps),
// read as their dense copy reads them. Host-free: plain pointers in,
// request records out, so that the unit tests fill them as the module
// does.
#ifndef KELVO_PYTHON_CONVERT_H
#define KELVO_PYTHON_CONVERT_H

#include <cstdint>

#include "call/instances.h"
#include "call/prediction.h"
#include "call/training.h"
#include "problem/kernels.h"

// n instances of d features in compressed rows, as scipy's CSR holds them:
// row r holds entries row_start[r] .. row_start[r+1]-1 of values and
// column (0-based, any order within a row, repeats allowed); column and
// row_start are int64 when wide, else int32. start_count: the entries of
// row_start (n + 1 when it fits); stored: the entries values and column
// both hold.
instance_set compressed_rows(int64_t rows, int64_t columns,
                             const double* values, const void* column,
                             bool wide_columns, const void* row_start,
                             bool wide_starts, int64_t start_count,
                             int64_t stored);

// n x d dense: element (r, f) at values[r*row_step + f*column_step]
// (steps in doubles, either may be negative or 0).
instance_set dense_rows(int64_t rows, int64_t columns, const double* values,
                        int64_t row_step, int64_t column_step);

// count numbers at values[i*step], as a column.
number_array number_vector(const double* values, int64_t count, int64_t step);

// rows x cols numbers, element (r, c) at values[r*row_step + c*col_step].
number_array number_matrix(const double* values, int64_t rows, int64_t cols,
                           int64_t row_step, int64_t col_step);

// The arrays of a fit: m instances with their class numbers 1 .. K,
// lambda, mu and theta at params[0..2] (the caller's, alive while the
// request is), the kernel, the pass tolerance and budget; no test set.
training_request fit_request(const instance_set& instances,
                             const number_array& class_numbers,
                             int32_t num_classes, const double* params,
                             const kernel_options& options, double tol,
                             int64_t max_iter);

// The arrays of a decision: the linear kernel's w (K x d) or the support
// instances with their classes, alpha (n_sv x K) and beta; the instances
// to score, without labels.
prediction_request decide_request(const instance_set& support,
                                  const number_array& support_classes,
                                  const number_array& alpha,
                                  const number_array& beta,
                                  const number_array& w, int32_t num_classes,
                                  int32_t num_features,
                                  const kernel_options& options,
                                  const instance_set& test);

#endif
