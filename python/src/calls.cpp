/*
 * Passes the outcomes of the set checks on as refusals, and loads a training set only after its
 * structure, its values and its counts have been checked, in that order.
 */
#include "python/src/calls.h"

#include <utility>

#include "call/training.h"
#include "python/src/convert.h"

int64_t matrix_rows(const instance_set& matrix) { return matrix.count; }

int64_t matrix_columns(const instance_set& matrix) { return matrix.features; }

[[noreturn]] void refuse_call(refusal outcome) {
  throw call_refused{std::move(outcome)};
}

int64_t stored_entries(const instance_set& matrix, int32_t workers) {
  int64_t stored = 0;
  // The set is counted by itself, so an empty label array stands in.
  const number_array no_labels;
  require_accepted(check_set_counts(no_labels, matrix, workers,
                                    counts_too_large, stored));
  return stored;
}

void load_training_instances(const instance_set& matrix,
                             const double* class_numbers,
                             problem_set& problem) {
  // problem.workers must be set before this call: the value scan and the count both use it.
  require_accepted(check_set_structure(matrix));
  if (!set_values_finite(matrix, problem.workers))
    refuse_call(refuse(train_values_invalid));
  load_training_set(number_vector(class_numbers, matrix.count, 1), matrix,
                    stored_entries(matrix, problem.workers), problem);
}
