// A call's inputs as the host holds them, checked and copied into the
// problem record. The hosts describe their arrays in array_view records;
// everything from there on is the same for every host: the checks in the
// order their refusals take precedence, the memory plan, the copies, the
// RBF default gamma and the Gram matrices.
#ifndef KELVO_CALL_INPUTS_H
#define KELVO_CALL_INPUTS_H

#include <cstdint>
#include <vector>

#include "call/plan.h"
#include "call/refusals.h"
#include "call/settings.h"
#include "problem/kernels.h"
#include "problem/problem.h"

constexpr uint64_t size_limit = uint64_t(1) << 31;  // every count stays below

// One host array: a full matrix (column-major values) or a sparse one
// (compressed columns). Pointers are read only after the kind says they
// hold what they are read as.
struct array_view {
  bool is_double = false;  // holds doubles
  bool is_sparse = false;  // stored as compressed columns
  uint64_t rows = 0;       // rows of the array
  uint64_t cols = 0;       // columns of the array
  const double* values = nullptr;  // full: [rows*cols] value (r, c) at
                                   // r + c*rows; sparse: [capacity] stored
  const uint64_t* row_index = nullptr;  // sparse: [capacity] row of each
  const uint64_t* col_start = nullptr;  // sparse: [cols + 1] first stored
                                        // value of each column, then the end
  uint64_t capacity = 0;  // sparse: stored-value slots (at least the end)
};

// The five arrays of a kelvo call.
struct call_inputs {
  array_view train_labels;     // m x 1 class numbers
  array_view train_instances;  // d x m sparse, one column an instance
  array_view test_labels;      // m_test x 1
  array_view test_instances;   // d x m_test sparse
  array_view params;           // [lambda, mu, theta, ...]
};

// Checks the call's inputs, plans its memory and loads them into problem
// (sizes, parameters, copies, squared norms, the Gram matrices of a
// non-linear kernel tabulated), applying the RBF default gamma to
// options. A refusal leaves whatever was allocated in problem for
// release_problem.
refusal load_call(const call_inputs& inputs, const call_settings& settings,
                  problem_set& problem, kernel_options& options);

// labels and instances as a training set alone (the data of a grid): the
// same checks and copies as load_call's for the training set, no Gram
// matrix, no default gamma.
refusal load_training_data(const array_view& labels,
                           const array_view& instances,
                           const call_settings& settings,
                           problem_set& problem);

// A label column and an instance matrix to be written to a data file: the
// checks of a training set, in its order, except that a label may be any
// finite number.
refusal check_data_set(const array_view& labels, const array_view& instances);

// --- the parts, for the prediction's loader ---

// A label input is read as its rows' doubles: stored full, a column (or
// 0 x 0).
bool is_full_column(const array_view& labels);

// The label count and the instance matrix's rows, columns and stored
// entries plus columns all stay below size_limit.
bool set_counts_fit(const array_view& labels, const array_view& instances);

// The stored values of the first count columns of a sparse matrix are
// finite.
bool values_finite(const array_view& instances, int32_t count);

// The first count labels are finite class numbers of at least 1; the class
// count is the largest, truncated toward zero.
refusal read_class_count(const array_view& labels, int32_t count,
                         problem_set& problem);

// The element counts of the arrays the host receives stay below
// size_limit.
bool products_fit(const problem_set& problem);

// The sizes of problem's call with these instance matrices.
call_sizes sizes_of(const problem_set& problem, const array_view& train,
                    const array_view& test, int32_t kernel_type);

// The RBF kernel's default gamma, 1/d for d features, where options leave
// gamma at 0 (and d is not 0).
void apply_default_gamma(int32_t num_features, kernel_options& options);

// Copies labels, entry lists and squared norms of the training set, and
// applies the default gamma to options.
void load_training_set(const array_view& labels, const array_view& instances,
                       int32_t workers, problem_set& problem,
                       kernel_options& options);

void load_test_set(const array_view& labels, const array_view& instances,
                   int32_t workers, problem_set& problem);

#endif
