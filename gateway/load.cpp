/*
 * Each loader picks the host inputs by position, wraps them with view_of and hands them to a
 * loader below the gateway, which returns its refusal as a value; printed turns that into console
 * text and a -1. Positions in prhs are read without looking at a count, so the caller must have
 * checked nrhs first.
 */
#include "gateway/load.h"

#include "call/inputs.h"
#include "gateway/checks.h"

namespace {

int printed(const refusal& outcome) { return print_refusal(outcome) ? -1 : 0; }

}  // namespace

int load_problem(const mxArray* prhs[], const call_settings& settings,
                 problem_set& problem, kernel_options& options) {
  call_inputs inputs;
  inputs.train_labels = view_of(prhs[0]);
  inputs.train_instances = view_of(prhs[1]);
  inputs.test_labels = view_of(prhs[2]);
  inputs.test_instances = view_of(prhs[3]);
  inputs.params = view_of(prhs[4]);
  return printed(load_call(inputs, settings, problem, options));
}

int load_training_data(const mxArray* labels, const mxArray* instances,
                       const call_settings& settings, problem_set& problem) {
  // Two overloads share this name; the array_view arguments select the one below the gateway, so
  // this is not a call to itself.
  return printed(::load_training_data(view_of(labels), view_of(instances),
                                      settings, problem));
}

int load_model_prediction(const mxArray* prhs[], const call_settings& settings,
                          problem_set& problem, kernel_options& options,
                          prediction_model& model) {
  prediction_inputs inputs;
  inputs.train_labels = view_of(prhs[0]);
  inputs.train_instances = view_of(prhs[1]);
  inputs.alpha = view_of(prhs[2]);
  inputs.beta = view_of(prhs[3]);
  inputs.test_labels = view_of(prhs[4]);
  inputs.test_instances = view_of(prhs[5]);
  return printed(
      ::load_model_prediction(inputs, settings, problem, options, model));
}

int load_weight_prediction(const mxArray* prhs[],
                           const call_settings& settings, problem_set& problem,
                           prediction_model& model) {
  // The training and dual fields keep their initial state, since this form has w in their place.
  prediction_inputs inputs;
  inputs.w = view_of(prhs[0]);
  inputs.test_labels = view_of(prhs[1]);
  inputs.test_instances = view_of(prhs[2]);
  return printed(::load_weight_prediction(inputs, settings, problem, model));
}
