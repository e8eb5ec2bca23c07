// The request of a prediction: a trained model and the instances it is
// applied to, checked and copied as a training call's are
// (call/training.h).
#ifndef KELVO_CALL_PREDICTION_H
#define KELVO_CALL_PREDICTION_H

#include <vector>

#include "call/training.h"

// The model a prediction applies, in the solver's layout.
struct prediction_model {
  std::vector<double> alpha;  // [m*K] alpha(i, c) at i*K + c; model form only
  std::vector<double> beta;   // [m] beta(i); model form only
  std::vector<double> w;      // [K*d] class c, feature f at c*d + f; w form only
};

// The arrays of a prediction. The model form has the training set, alpha
// and beta; the w form has w alone. Both have the test set.
struct prediction_request {
  request_host host = mex_host;
  bool weight_form = false;      // w and the test set
  number_array train_labels;     // model form: m class numbers, a column
  instance_set train_instances;  // model form: m instances of d features
  number_array alpha;            // model form: m x K
  number_array beta;             // model form: m, a column
  number_array w;                // w form: K x d
  bool has_test_labels = true;   // without them every test label is 0
  number_array test_labels;      // m_test class numbers, a column
  instance_set test_instances;   // m_test instances
  // K and d given (both from 1), which the model's arrays must fit; 0:
  // taken from alpha's columns (w's rows) and the training set's features
  // (w's columns).
  int32_t num_classes = 0;
  int32_t num_features = 0;
  kernel_options options;    // as parsed, gamma resolved by the caller or 0
  refusal options_outcome;   // the option string's refusal, or accepted
};

// The checks of request in their order, the plan and the load into problem
// and model. The model form applies the RBF default gamma to options (from
// request's) and builds test_gram for a non-linear kernel the plan
// tabulates. A refusal leaves whatever was allocated in problem for
// release_problem.
refusal load_prediction_request(const prediction_request& request,
                                const call_settings& settings,
                                problem_set& problem, kernel_options& options,
                                prediction_model& model);

#endif
