/*
 * Results are copied into newly created host matrices, so the caller can release its own records
 * afterwards. The two result writers choose a source array and strides for each slot, and
 * make_matrix does the reordering for both. Slots from slot_count on are not touched, and plhs
 * must have room for slot_count pointers.
 */
#include "gateway/outputs.h"

namespace {

// A rows x cols host matrix whose element (r, c) is source[r*row_stride +
// c*col_stride].
mxArray* make_matrix(size_t rows, size_t cols, const double* source,
                     size_t row_stride, size_t col_stride) {
  mxArray* matrix = mxCreateDoubleMatrix_730(rows, cols, mxREAL);
  double* target = mxGetPr(matrix);
  // For a 2 x 3 matrix from a row-major source the strides are 3 and 1: element (1, 0) is read
  // from source[3] and written to target[1]. Going column by column fills target in memory order.
  for (size_t c = 0; c < cols; ++c)
    for (size_t r = 0; r < rows; ++r)
      target[r + c * rows] = source[r * row_stride + c * col_stride];
  return matrix;
}

}  // namespace

void write_outputs(mxArray* plhs[], int slot_count, const solve_result& result,
                   const problem_set& problem) {
  const size_t m = size_t(problem.num_train);
  const size_t k = size_t(problem.num_classes);
  const size_t d = size_t(problem.num_features);
  const size_t num_test = size_t(problem.num_test);
  for (int slot = 0; slot < slot_count; ++slot) {
    switch (slot) {
      // The single element sits at offset 0, so both strides can be 0.
      case 0: plhs[0] = make_matrix(1, 1, &result.accuracy, 0, 0); break;
      case 1:
        plhs[1] = make_matrix(num_test, 1, result.predicted_labels.data(), 1, 0);
        break;
      case 2:
        plhs[2] = make_matrix(num_test, k, result.decision_values.data(), k, 1);
        break;
      case 3: plhs[3] = make_matrix(m, k, result.alpha.data(), k, 1); break;
      case 4: plhs[4] = make_matrix(m, 1, result.beta.data(), 1, 0); break;
      case 5:
        // Without has_w the slot still gets a 0x0 matrix, so it is not left unfilled.
        plhs[5] = result.has_w ? make_matrix(k, d, result.w.data(), d, 1)
                               : mxCreateDoubleMatrix_730(0, 0, mxREAL);
        break;
    }
  }
}

void write_prediction_outputs(mxArray* plhs[], int slot_count,
                              const solve_result& result,
                              const problem_set& problem) {
  const size_t k = size_t(problem.num_classes);
  const size_t num_test = size_t(problem.num_test);
  if (slot_count > 0)
    plhs[0] = make_matrix(num_test, 1, result.predicted_labels.data(), 1, 0);
  if (slot_count > 1)
    plhs[1] = make_matrix(num_test, k, result.decision_values.data(), k, 1);
  // Accuracy comes last here, while write_outputs puts it first.
  if (slot_count > 2) plhs[2] = make_matrix(1, 1, &result.accuracy, 0, 0);
}

void write_empty_outputs(mxArray* plhs[], int slot_count) {
  for (int slot = 0; slot < slot_count; ++slot)
    plhs[slot] = mxCreateDoubleMatrix_730(0, 0, mxREAL);
}

mxArray* make_column_matrix(const double* values, size_t count) {
  return make_matrix(count, 1, values, 1, 0);
}

mxArray* make_sparse_matrix(size_t rows, size_t cols, const uint64_t* col_start,
                            const uint64_t* row, const double* value) {
  const size_t stored = col_start[cols];
  // A host keeps room for at least one entry.
  mxArray* matrix =
      mxCreateSparse_730(rows, cols, stored > 0 ? stored : 1, mxREAL);
  double* target_value = mxGetPr(matrix);
  mwIndex* target_row = mxGetIr_730(matrix);
  mwIndex* target_start = mxGetJc_730(matrix);
  // The bound is inclusive: cols + 1 starts are copied, the last being the entry count. Starts {0,
  // 2, 2, 3} describe three columns with 2, 0 and 1 entries.
  for (size_t c = 0; c <= cols; ++c) target_start[c] = col_start[c];
  for (size_t k = 0; k < stored; ++k) {
    target_row[k] = row[k];
    target_value[k] = value[k];
  }
  return matrix;
}
