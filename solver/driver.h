// The solver's one entry: training followed by prediction.
#ifndef KELVO_SOLVER_DRIVER_H
#define KELVO_SOLVER_DRIVER_H

#include "solver/records.h"

// The line that announces a training with kernel_type ("solve RBF kernel
// kelvo\n"); null for a number that names no kernel.
const char* kernel_banner(int32_t kernel_type);

// How a call's training runs beside its problem and kernel.
struct training_run {
  bool announce_kernel = true;   // prints the kernel's banner first
  bool predict_test_set = true;  // predicts the test set once trained
                                 // (and prints its accuracy line)
  // The visit order's draws: the C library's rand() when null, else this
  // stream.
  random_stream* random = nullptr;
  double eps = 0.01;            // pass tolerance
  int32_t max_passes = 100000;  // pass budget of each pass series
  // Called on the calling thread with iteration_context after every outer
  // iteration (null: nothing).
  void (*iteration_done)(void* context, int32_t iteration) = nullptr;
  void* iteration_context = nullptr;
};

// Trains on problem as run says: the banner, the training, the prediction
// of the test set.
void run_training(const problem_set& problem, const kernel_options& options,
                  const training_run& run, solve_result& result);

// run_training with the defaults: announces the kernel, trains on problem
// with rand()'s draws and predicts its test set. A training matrix with
// its pairs once (problem.gram_once) is released once trained, and the
// test matrix built then.
void train_and_predict(problem_set& problem, const kernel_options& options,
                       solve_result& result);

// Fills state from problem and options (fixed constants as initialised)
// and allocates result and the block arrays for one training run.
void prepare_solver(const problem_set& problem, const kernel_options& options,
                    solver_state& state, solve_result& result);

// Up to max_outer_iter outer iterations, each with competitor scores frozen
// from the state at its start and one pass series, then prediction.
// result.stop tells how the training ended; on a failure
// (stop_is_failure) the training ends at the block that was not finite,
// its model is not to be used and nothing is predicted.
void run_solver(solver_state& state, solve_result& result);

// Applies a trained model to the test set of problem, whose training set
// is the model's: fills decision_values, predicted_labels and accuracy of
// result exactly as training would have, and prints the accuracy line.
// alpha [m*K] holds alpha(i, c) at i*K + c and beta [m] beta(i). For the
// linear kernel, w [K*d] (class c, feature f at c*d + f) gives the scores
// as training's own weights do; when w is null the weights are summed from
// alpha and beta instead (the same values up to rounding). w is not read
// for the other kernels, which need problem.test_gram.
void predict_with_model(const problem_set& problem,
                        const kernel_options& options, const double* alpha,
                        const double* beta, const double* w,
                        solve_result& result);

// Releases every array of result and leaves it empty.
void release_result(solve_result& result);

#endif
