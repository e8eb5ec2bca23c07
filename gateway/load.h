// The MEX host's arrays described as the requests below the gateway read
// them, and the records an entry keeps between its steps.
#ifndef KELVO_GATEWAY_LOAD_H
#define KELVO_GATEWAY_LOAD_H

#include "call/prediction.h"
#include "call/settings.h"
#include "call/training.h"
#include "gateway/host_api.h"
#include "problem/kernels.h"
#include "problem/problem.h"
#include "solver/driver.h"

// What a training or prediction call holds between its steps: released
// whichever way the call ends (an exception unwinds it before the shell
// prints or reports anything).
struct call_records {
  problem_set problem;     // the loaded problem
  kernel_options options;  // the kernel, default gamma applied
  solve_result result;     // the trained model and its prediction
  call_records() = default;
  call_records(const call_records&) = delete;
  call_records& operator=(const call_records&) = delete;
  ~call_records() {
    release_result(result);
    release_problem(problem);
  }
};

// A host array as a column or matrix of numbers (null: neither double nor
// sparse, no values).
number_array describe_numbers(const mxArray* array);

// A d x m host matrix as m instances read as stored: its compressed
// columns when sparse (a full one is described dense, which the requests
// refuse).
instance_set describe_instances(const mxArray* matrix);

// kelvo(training_label, training_instance, testing_label,
// testing_instance, [lambda, mu, theta], options): inputs 0-4 and the
// options as read (read_options's refusal or accepted).
training_request describe_training_call(const mxArray* const prhs[],
                                        const kernel_options& options,
                                        const refusal& options_outcome);

// kelvo_predict(training_label, training_instance, alpha, beta,
// testing_label, testing_instance, ...) or kelvo_predict(w, testing_label,
// testing_instance, ...): the inputs before the option string.
prediction_request describe_prediction_call(const mxArray* const prhs[],
                                            bool weight_form,
                                            const kernel_options& options,
                                            const refusal& options_outcome);

#endif
