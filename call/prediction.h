// The inputs of a prediction: a trained model and the test set it is
// applied to, checked and copied as a call's are (call/inputs.h).
#ifndef KELVO_CALL_PREDICTION_H
#define KELVO_CALL_PREDICTION_H

#include <vector>

#include "call/inputs.h"

// The model a prediction applies, in the solver's layout.
struct prediction_model {
  std::vector<double> alpha;  // [m*K] alpha(i, c) at i*K + c; model form only
  std::vector<double> beta;   // [m] beta(i); model form only
  std::vector<double> w;      // [K*d] class c, feature f at c*d + f; w form only
};

// The arrays of a prediction. The model form has the training set, alpha
// and beta; the w form has w alone. Both have the test set.
struct prediction_inputs {
  array_view train_labels;     // model form: m x 1
  array_view train_instances;  // model form: d x m sparse
  array_view alpha;            // model form: m x K full
  array_view beta;             // model form: m x 1
  array_view w;                // w form: K x d full
  array_view test_labels;      // m_test x 1
  array_view test_instances;   // d x m_test sparse
};

// The model form: K from the columns of alpha, no parameters; applies the
// RBF default gamma as load_call does and builds test_gram for a
// non-linear kernel that the plan tabulates.
refusal load_model_prediction(const prediction_inputs& inputs,
                              const call_settings& settings,
                              problem_set& problem, kernel_options& options,
                              prediction_model& model);

// The w form: K and d from the rows and columns of w, no training set.
refusal load_weight_prediction(const prediction_inputs& inputs,
                               const call_settings& settings,
                               problem_set& problem, prediction_model& model);

#endif
