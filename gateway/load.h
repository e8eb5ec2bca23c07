// The one place where the host's arrays become a problem_set.
#ifndef KELVO_GATEWAY_LOAD_H
#define KELVO_GATEWAY_LOAD_H

#include <vector>

#include "gateway/host_api.h"
#include "problem/kernels.h"
#include "problem/problem.h"

// Reads inputs 0-4 of a call (labels, sparse instances, parameters) into
// problem, applies the RBF default gamma to options and builds the Gram
// matrices for a non-linear kernel. 0 on success; -1 after printing why
// the inputs were refused (whatever was allocated stays in problem for
// release_problem).
int load_problem(const mxArray* prhs[], problem_set& problem,
                 kernel_options& options);

// label and instances (inputs of kelvo_cv_grid) as a training set alone:
// the same checks and copies as load_problem's for the training set, no
// Gram matrix. 0 on success; -1 after printing why they were refused.
int load_training_data(const mxArray* labels, const mxArray* instances,
                       problem_set& problem);

// The model a kelvo_predict call applies, in the solver's layout.
struct prediction_model {
  std::vector<double> alpha;  // [m*K] alpha(i, c) at i*K + c; model form only
  std::vector<double> beta;   // [m] beta(i); model form only
  std::vector<double> w;      // [K*d] class c, feature f at c*d + f; w form only
};

// kelvo_predict(training_label, training_instance, alpha, beta,
// testing_label, testing_instance): reads inputs 0-5 into problem (K from
// the columns of alpha; no parameters) and model, applies the RBF default
// gamma as load_problem does and builds test_gram for a non-linear kernel.
// 0 on success; -1 after printing which input does not fit.
int load_model_prediction(const mxArray* prhs[], problem_set& problem,
                          kernel_options& options, prediction_model& model);

// kelvo_predict(w, testing_label, testing_instance): reads inputs 0-2 into
// problem (K and d from the rows and columns of w, no training set) and
// model.w. 0 on success; -1 after printing which input does not fit.
int load_weight_prediction(const mxArray* prhs[], problem_set& problem,
                           prediction_model& model);

#endif
