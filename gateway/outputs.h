// The call's output arrays.
#ifndef KELVO_GATEWAY_OUTPUTS_H
#define KELVO_GATEWAY_OUTPUTS_H

#include "gateway/host_api.h"
#include "problem/problem.h"
#include "solver/records.h"

constexpr int output_count = 6;  // acc, pre, pre_value, alpha, beta, w

// Copies result into the first slot_count (1 to 6) output slots as real
// double matrices, turning the row-major arrays into column-major ones.
void write_outputs(mxArray* plhs[], int slot_count, const solve_result& result,
                   const problem_set& problem);

constexpr int prediction_output_count = 3;  // pre, pre_value, acc

// The outputs of kelvo_predict: pre, pre_value and acc of result in the
// first slot_count (1 to 3) slots, laid out as write_outputs lays them out.
void write_prediction_outputs(mxArray* plhs[], int slot_count,
                              const solve_result& result,
                              const problem_set& problem);

// Puts a 0x0 double matrix into each of the first slot_count slots.
void write_empty_outputs(mxArray* plhs[], int slot_count);

// A count x 1 double matrix holding values.
mxArray* make_column_matrix(const double* values, size_t count);

// A rows x cols sparse double matrix of compressed columns: col_start has
// cols + 1 elements, row and value col_start[cols] each.
mxArray* make_sparse_matrix(size_t rows, size_t cols, const uint64_t* col_start,
                            const uint64_t* row, const double* value);

#endif
