// The problem record: sizes, label copies, instance entry lists, squared
// norms and, for the non-linear kernels, the Gram matrices. Filled once per
// call from the host's arrays and read by the solver.
#ifndef KELVO_PROBLEM_PROBLEM_H
#define KELVO_PROBLEM_PROBLEM_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "machine/pages.h"

// One stored non-zero feature of an instance. An instance is a run of
// entries in ascending index order closed by a terminator with index -1.
struct feature_entry {
  int32_t index;  // 1-based feature number; -1 ends the instance
  double value;   // feature value (not read on a terminator)
};

// Leaves the values of a resized vector as they are instead of zeroing
// them, so that the pages of an entry pool are first touched by the
// workers that fill it (every value is written before it is read).
template <typename T>
struct uninitialised_allocator : std::allocator<T>, unfilled_construction {
  template <typename U>
  struct rebind {
    typedef uninitialised_allocator<U> other;
  };
  uninitialised_allocator() = default;
  template <typename U>
  uninitialised_allocator(const uninitialised_allocator<U>&) {}
  using unfilled_construction::construct;
};
// Gram matrices and row slots, first touched by the workers that fill
// them (on large pages where advise_large_array asks for them). The
// system takes small pages back at about 0.09 s a GB on one thread, so
// the large arrays are handed back on the call's threads before they are
// freed (return_array_pages).
typedef large_page_vector<double> gram_vector;
typedef std::vector<feature_entry, uninitialised_allocator<feature_entry>>
    entry_pool;

struct problem_set {
  int32_t num_train = 0;                 // m: training instances
  int32_t num_features = 0;              // d: rows of the training matrix
  int32_t num_classes = 0;               // K: largest training label, truncated
  int32_t num_test = 0;                  // test instances
  double lambda = 0, mu = 0, theta = 0;  // model parameters
  int32_t workers = 1;                   // threads the call may run
  // Non-linear kernels: true when kernel rows are computed on demand
  // instead of tabulated in train_gram and test_gram, which stay empty.
  bool rows_form = false;
  int64_t cache_bytes = 0;  // rows form: bytes the row cache may take

  std::vector<double> train_labels;  // [m] copy of the training labels
  std::vector<double> test_labels;   // [num_test] copy of the test labels
  std::vector<const feature_entry*> train_instances;  // [m] first entries
  std::vector<const feature_entry*> test_instances;   // [num_test]
  // [m*m] k(x_i, x_j) at i*m + j; stored once, [once_size(m)] k(x_i, x_j)
  // at once_place(i, j, m)
  gram_vector train_gram;
  gram_vector test_gram;  // [num_test*m] k(t_j, x_l) at j*m + l
  // Non-linear kernels: train_gram holds each pair once. Tabulated,
  // test_gram is built only once the training is done and train_gram
  // released (see train_and_predict); in the rows form, the training rows
  // are taken from train_gram instead of computed.
  bool gram_once = false;
  std::vector<double> train_sq_norms;  // [m] x_i . x_i
  std::vector<double> test_sq_norms;   // [num_test], only while Gram builds
  entry_pool train_pool;               // [capacity + m] all entries
  entry_pool test_pool;                // [capacity + num_test]

  // Tabulated from the kernel matrix of a larger set that holds both the
  // training and the test instances (a grid's fold reads the whole data
  // set's): train_gram and test_gram stay empty, and the kernel values
  // are read from shared_gram, owned by the caller and not changed while
  // the problem is in use.
  // [n*n] k(x_r, x_c) at r*n + c, n = shared_count; stored once
  // (shared_once), [once_size(n)] k(x_r, x_c) at once_place(r, c, n)
  const double* shared_gram = nullptr;
  int64_t shared_count = 0;             // instances of the larger set
  bool shared_once = false;             // shared_gram holds each pair once
  bool shared_finite = false;           // every value of shared_gram is finite
  std::vector<int32_t> train_columns;   // [m] the larger set's instance
                                        // (row and column) of training
                                        // instance i
  std::vector<int32_t> test_columns;    // [num_test] that of test instance j
};

// A matrix of n instances stored once, in panels of eight rows: panel p
// (rows 8p .. 8p+7) holds its columns c >= 8p one after the other, eight
// values a column (one cache line), k(x_{8p+r}, x_c) at
// once_panel_base(p, n) + (c - 8p)*8 + r. k(x_r, x_c) is read where the
// row is the smaller of the two: a row's values past its diagonal come
// one line each, one after the other; those before it eight to a line.
// A panel's slots of columns before a row's diagonal hold that pair too,
// but are not read; those of rows past n hold 0.
inline size_t once_panel_base(size_t p, size_t n) {
  return 8 * p * (n + 4 - 4 * p);
}
// Where such a matrix holds k(x_r, x_c) (and k(x_c, x_r)).
inline size_t once_place(size_t r, size_t c, size_t n) {
  const size_t a = r < c ? r : c, b = r < c ? c : r;
  return once_panel_base(a >> 3, n) + ((b - (a & ~size_t(7))) << 3) + (a & 7);
}
// Values a matrix of n instances stored once holds.
inline size_t once_size(size_t n) { return once_panel_base((n + 7) / 8, n); }

// A tabulated kernel row: the value of column c at values[c]; or, of a
// matrix stored once, row self of the matrix at values, whose value of
// column c is at once_place(self, c, order).
struct kernel_row {
  const double* values = nullptr;  // the row, or the stored-once matrix
  int64_t self = -1;   // stored once: the row's instance; -1: values is the row
  int64_t order = 0;   // stored once: the instances of the matrix
  kernel_row() = default;
  // A row held whole (a matrix's row, a row computed on demand).
  kernel_row(const double* row) : values(row) {}
  kernel_row(const double* matrix, int64_t row, int64_t instances)
      : values(matrix), self(row), order(instances) {}
};

// The value of column c of row.
inline double kernel_row_value(const kernel_row& row, size_t c) {
  if (row.self < 0) return row.values[c];
  return row.values[once_place(size_t(row.self), c, size_t(row.order))];
}

// Tabulated kernel values of a non-linear kernel, from the problem's own
// matrices or from the larger set's: a kernel row holds the value for
// training instance l at column kernel_column(problem, l).
inline size_t kernel_column(const problem_set& problem, int32_t i) {
  return problem.shared_gram ? size_t(problem.train_columns[size_t(i)])
                             : size_t(i);
}
// Row r of the larger set's matrix.
inline kernel_row shared_kernel_row(const problem_set& problem, int32_t r) {
  if (problem.shared_once)
    return kernel_row(problem.shared_gram, r, problem.shared_count);
  return kernel_row(problem.shared_gram +
                    size_t(r) * size_t(problem.shared_count));
}
// The kernel row of training instance i (tabulated form).
inline kernel_row train_kernel_row(const problem_set& problem, int32_t i) {
  if (problem.shared_gram)
    return shared_kernel_row(problem, problem.train_columns[size_t(i)]);
  if (problem.gram_once)
    return kernel_row(problem.train_gram.data(), i, problem.num_train);
  return kernel_row(problem.train_gram.data() +
                    size_t(i) * size_t(problem.num_train));
}
// The kernel row of test instance j (tabulated form).
inline kernel_row test_kernel_row(const problem_set& problem, int32_t j) {
  if (problem.shared_gram)
    return shared_kernel_row(problem, problem.test_columns[size_t(j)]);
  return kernel_row(problem.test_gram.data() +
                    size_t(j) * size_t(problem.num_train));
}
// k(x_i, x_i) of training instance i (tabulated form).
inline double train_self_kernel(const problem_set& problem, int32_t i) {
  return kernel_row_value(train_kernel_row(problem, i),
                          kernel_column(problem, i));
}

// Dot product of two entry lists, merging on index.
double sparse_dot(const feature_entry* a, const feature_entry* b);

// Releases every array of problem and leaves it empty, the pages of its
// matrices and entry pools handed back on problem.workers threads first.
void release_problem(problem_set& problem);

#endif
