/*
 * Fills the core's set, number and request records from plain pointers, steps and sizes. The
 * instance sets keep the caller's pointers, so the arrays must stay alive while a set or a request
 * built from it is used. Nothing is checked here; sizes and flags are taken as given.
 */
#include "python/src/convert.h"

instance_set compressed_rows(int64_t rows, int64_t columns,
                             const double* values, const void* column,
                             bool wide_columns, const void* row_start,
                             bool wide_starts, int64_t start_count,
                             int64_t stored) {
  instance_set set;
  set.holds_doubles = true;
  set.layout = compressed_layout;
  set.rule = as_dense_copy;
  set.count = rows;
  set.features = columns;
  set.values = values;
  set.feature = column;
  // Widths are bytes per index. The void pointers carry no type, so a wrong wide flag would make
  // the indices be read at the wrong size.
  set.feature_width = wide_columns ? 8 : 4;
  set.start = row_start;
  set.start_width = wide_starts ? 8 : 4;
  set.start_count = start_count;
  set.capacity = stored;
  return set;
}

instance_set dense_rows(int64_t rows, int64_t columns, const double* values,
                        int64_t row_step, int64_t column_step) {
  instance_set set;
  set.holds_doubles = true;
  set.layout = dense_layout;
  set.rule = as_dense_copy;
  set.count = rows;
  set.features = columns;
  set.values = values;
  set.instance_step = row_step;
  set.feature_step = column_step;
  return set;
}

number_array number_vector(const double* values, int64_t count,
                           int64_t step) {
  // A vector is a count x 1 matrix: with one column the column step is never multiplied by
  // anything but 0, so 0 will do.
  return number_matrix(values, count, 1, step, 0);
}

number_array number_matrix(const double* values, int64_t rows, int64_t cols,
                           int64_t row_step, int64_t col_step) {
  // The sizes become unsigned here, so they must not be negative: -1 would turn into 2^64 - 1.
  return strided_numbers(true, false, uint64_t(rows), uint64_t(cols), values,
                         row_step, col_step);
}

training_request fit_request(const instance_set& instances,
                             const number_array& class_numbers,
                             int32_t num_classes, const double* params,
                             const kernel_options& options, double tol,
                             int64_t max_iter) {
  training_request request;
  request.host = python_host;
  request.train_labels = class_numbers;
  request.train_instances = instances;
  request.has_test_set = false;
  // One row of three: column step 1 puts lambda, mu and theta at params[0], params[1] and
  // params[2]. The row step has no effect, as the only row is row 0.
  request.params = number_matrix(params, 1, 3, 3, 1);
  request.num_classes = num_classes;
  request.options = options;
  request.tol = tol;
  request.max_passes = max_iter;
  return request;
}

prediction_request decide_request(const instance_set& support,
                                  const number_array& support_classes,
                                  const number_array& alpha,
                                  const number_array& beta,
                                  const number_array& w, int32_t num_classes,
                                  int32_t num_features,
                                  const kernel_options& options,
                                  const instance_set& test) {
  prediction_request request;
  request.host = python_host;
  // The kernel alone chooses the form: the linear one is decided from w, the others from the
  // support instances with alpha. Both sets of arrays are handed on regardless, so the flag is
  // what tells them apart.
  request.weight_form = options.kernel_type == linear_kernel;
  request.train_labels = support_classes;
  request.train_instances = support;
  request.alpha = alpha;
  request.beta = beta;
  request.w = w;
  request.has_test_labels = false;
  request.test_instances = test;
  request.num_classes = num_classes;
  request.num_features = num_features;
  request.options = options;
  return request;
}
