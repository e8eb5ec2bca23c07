// The grid search's loads (python/src/search.cpp) in the terms of the
// requests below: its data set as an instance set, its counts and its
// training set.
#ifndef KELVO_PYTHON_CALLS_H
#define KELVO_PYTHON_CALLS_H

#include <cstdint>

#include "call/instances.h"
#include "problem/problem.h"
#include "python/src/host_call.h"

typedef instance_set instance_matrix;

// The instances and features of matrix.
int64_t matrix_rows(const instance_set& matrix);
int64_t matrix_columns(const instance_set& matrix);

// Throws call_refused with outcome.
[[noreturn]] void refuse_call(refusal outcome);

// The entries a matrix's copy takes (check_set_counts's figure); refused
// (counts_too_large) when a count of the set, or its stored entries plus
// its instances, reaches 2^31.
int64_t stored_entries(const instance_set& matrix, int32_t workers);

// The rows of matrix as problem's training set (entry lists, labels from
// class_numbers, squared norms), on problem.workers threads; problem's
// sizes are set. Refused (train_values_invalid) on a value that is not
// finite.
void load_training_instances(const instance_set& matrix,
                             const double* class_numbers,
                             problem_set& problem);

#endif
