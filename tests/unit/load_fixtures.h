// The MEX host's loads as the tests call them: kelvo's inputs, or
// kelvo_cv_grid's data, described as the entries describe them and loaded
// by the requests, the refusal printed on the test host's console.
#ifndef KELVO_TESTS_LOAD_FIXTURES_H
#define KELVO_TESTS_LOAD_FIXTURES_H

#include "call/training.h"
#include "gateway/checks.h"
#include "gateway/load.h"

// kelvo's inputs 0-4 loaded with options as parsed: 0, or -1 after a
// refusal (whatever was allocated stays in problem for release_problem).
inline int load_problem(const mxArray* prhs[], const call_settings& settings,
                        problem_set& problem, kernel_options& options) {
  const training_request request =
      describe_training_call(prhs, options, refusal{});
  return print_refusal(
             load_training_request(request, settings, problem, options))
             ? -1
             : 0;
}

// label and instances (inputs of kelvo_cv_grid) as a training set alone;
// returns as load_problem.
inline int load_training_data(const mxArray* labels, const mxArray* instances,
                              const call_settings& settings,
                              problem_set& problem) {
  return print_refusal(::load_training_data(describe_numbers(labels),
                                            describe_instances(instances), 0,
                                            settings, problem))
             ? -1
             : 0;
}

#endif
