// The Python module's two calls, host-free: training on a set of
// instances (KelvoClassifier.fit) and applying a trained model to another
// (decision_function, predict). Each builds its problem record from the
// converted matrices, asks the call's rules and memory plan
// (call/), runs the solver and leaves the result; a refusal leaves as
// call_refused before anything large is allocated.
#ifndef KELVO_PYTHON_CALLS_H
#define KELVO_PYTHON_CALLS_H

#include <cstdint>
#include <vector>

#include "call/refusals.h"
#include "call/settings.h"
#include "problem/kernels.h"
#include "python/src/convert.h"
#include "solver/records.h"

// Thrown with the refusal of the call's checks or its memory plan.
struct call_refused {
  refusal outcome;
};

// The instances of a call: one of the two forms.
struct instance_matrix {
  bool dense = false;   // dense_form holds the matrix, else sparse_form
  dense_rows dense_form;
  sparse_rows sparse_form;
};

// The rows, columns and stored entries (dense: every element) of matrix.
int64_t matrix_rows(const instance_matrix& matrix);
int64_t matrix_columns(const instance_matrix& matrix);

// The call's settings from the environment, with threads in place of
// the settings' own when it is above 0.
call_settings call_settings_for(int32_t threads);

// Throws call_refused with outcome.
[[noreturn]] void refuse_call(refusal outcome);

// Refused (counts_too_large) when a count of a set, or its stored entries
// plus its instances, reaches 2^31.
void check_counts(int64_t instances, int64_t features, int64_t stored);

// The entries a matrix stores: a sparse one's used entries, a dense one's
// elements that are not 0 (counted on workers threads).
int64_t stored_entries(const instance_matrix& matrix, int32_t workers);

// The rows of matrix as problem's training set (entry lists, labels from
// class_numbers, squared norms), on problem.workers threads; problem's
// sizes are set. Refused (train_values_invalid) on a value that is not
// finite.
void load_training_instances(const instance_matrix& matrix,
                             const double* class_numbers,
                             problem_set& problem);

struct fit_inputs {
  instance_matrix instances;                // m rows of d features
  const double* class_numbers = nullptr;    // [m] class of row i, 1 .. K
  int32_t num_classes = 0;                  // K
  double lambda = 0, mu = 0, theta = 0;     // model parameters
  kernel_options options;                   // gamma 0: the call's default
  uint32_t seed = 0;                        // the visit order's stream
  int32_t threads = 0;  // threads of the call; 0: the call settings' own
  double tol = 0.01;            // pass tolerance (solver_state's eps)
  int32_t max_passes = 100000;  // pass budget of each pass series
  // Called on the calling thread after every outer iteration (null: none).
  void (*iteration_report)(int32_t iteration, int64_t passes) = nullptr;
};

// Trains as the Octave call does after kelvo_seed(seed) on the same data
// (the visit order drawn from the project's stream seeded with seed), into
// result (alpha, beta and, linear kernel, w; no test set; result.stop and
// result.passes tell how it ended). The default tol and max_passes are the
// Octave call's. options_used receives the kernel with its gamma resolved.
// A training that is not finite is refused with its cause
// (training_refusal).
void fit_model(const fit_inputs& inputs, solve_result& result,
               kernel_options& options_used);

struct predict_inputs {
  // The model's training instances (non-linear kernels: those with a
  // coefficient that is not 0 suffice) with their classes 1 .. K; unused
  // for the linear kernel, whose w is given.
  instance_matrix support;
  const double* support_classes = nullptr;  // [n_sv]
  const double* alpha = nullptr;  // [n_sv*K] alpha(l, c) at l*K + c
  const double* beta = nullptr;   // [n_sv]
  const double* w = nullptr;      // [K*d] linear kernel: class c, feature f
  int32_t num_classes = 0;        // K
  int32_t num_features = 0;       // d of the model
  kernel_options options;         // gamma resolved
  instance_matrix test;           // the instances to score, d columns
  int32_t threads = 0;  // threads of the call; 0: the call settings' own
};

// Fills result's decision_values [n*K] and predicted_labels [n] (class
// numbers 1 .. K, 0 for an instance without a class) with the bits the
// Octave call gives its test set.
void predict_model(const predict_inputs& inputs, solve_result& result);

#endif
