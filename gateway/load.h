// The host's arrays of a call as the loaders below the gateway take them.
// Each loader prints the refusal it meets and returns 0 on success, -1
// after a refusal (whatever was allocated stays in problem for
// release_problem).
#ifndef KELVO_GATEWAY_LOAD_H
#define KELVO_GATEWAY_LOAD_H

#include "call/prediction.h"
#include "call/settings.h"
#include "gateway/host_api.h"
#include "problem/kernels.h"
#include "problem/problem.h"

// kelvo: inputs 0-4 (labels, sparse instances, parameters).
int load_problem(const mxArray* prhs[], const call_settings& settings,
                 problem_set& problem, kernel_options& options);

// label and instances (inputs of kelvo_cv_grid) as a training set alone.
int load_training_data(const mxArray* labels, const mxArray* instances,
                       const call_settings& settings, problem_set& problem);

// kelvo_predict(training_label, training_instance, alpha, beta,
// testing_label, testing_instance): inputs 0-5.
int load_model_prediction(const mxArray* prhs[], const call_settings& settings,
                          problem_set& problem, kernel_options& options,
                          prediction_model& model);

// kelvo_predict(w, testing_label, testing_instance): inputs 0-2.
int load_weight_prediction(const mxArray* prhs[],
                           const call_settings& settings, problem_set& problem,
                           prediction_model& model);

#endif
