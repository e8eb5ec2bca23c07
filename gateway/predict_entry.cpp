// The entry point of kelvo_predict: a trained model applied to new
// instances with the scores and the class-picking rule of kelvo's own
// prediction.
#include <new>

#include "gateway/checks.h"
#include "gateway/host_api.h"

#include "gateway/load.h"
#include "gateway/options.h"
#include "gateway/outputs.h"
#include "solver/driver.h"

namespace {

const char usage_text[] =
    "Usage: [pre, pre_value, acc] = kelvo_predict(training_label, "
    "training_instance, alpha, beta, testing_label, testing_instance, "
    "'kelvo_options');\n"
    "       [pre, pre_value, acc] = kelvo_predict(w, testing_label, "
    "testing_instance, '-q');\n"
    "input:\n"
    "training_label    : the m*1 column vector kelvo was trained on\n"
    "training_instance : the d*m sparse matrix kelvo was trained on\n"
    "alpha             : the m*K dual solution kelvo returned\n"
    "beta              : the m*1 dual solution kelvo returned\n"
    "w                 : the K*d primal solution kelvo returned (linear "
    "kernel)\n"
    "testing_label     : a m_test*1 column vector\n"
    "testing_instance  : a d*m_test sparse matrix, each column is an "
    "instance\n"
    "kelvo_options     : the training call's -k, -d, -g and -c; -q for quiet "
    "mode (with w only -q)\n"
    "output:\n"
    "pre       : predicted labels for testing instances\n"
    "pre_value : predicted values for testing instances\n"
    "acc       : testing accuracy\n";

// The option string is input option_input when it is there. parse_options
// reads input 5 of six, so it is handed over in that place.
int read_prediction_options(int nrhs, const mxArray* prhs[],
                            int option_input) {
  const mxArray* inputs[6] = {};
  const bool given = nrhs > option_input;
  if (given) inputs[5] = prhs[option_input];
  return parse_options(given ? 6 : 5, inputs, current_options);
}

void release_call() {
  release_result(current_result);
  release_problem(current_problem);
}

void refuse(mxArray* plhs[], int slot_count, const char* text) {
  if (text) mexPrintf("%s", text);
  write_empty_outputs(plhs, slot_count);
}

// Three or four inputs: w with the test set (and an option string for -q);
// six or seven: the training set, alpha and beta with the test set (and
// the training call's option string).
void run_call(int slot_count, mxArray* plhs[], int nrhs,
              const mxArray* prhs[]) {
  const bool weight_form = nrhs == 3 || nrhs == 4;
  if (!weight_form && nrhs != 6 && nrhs != 7)
    return refuse(plhs, slot_count, usage_text);
  if (read_prediction_options(nrhs, prhs, weight_form ? 3 : 6) != 0)
    return refuse(plhs, slot_count, usage_text);
  if (weight_form && current_options.kernel_type != linear_kernel)
    return refuse(plhs, slot_count,
                  "Error: w is a linear model: kelvo_predict(w, ...) takes "
                  "no other kernel\n");
  prediction_model model;
  const int loaded =
      weight_form ? load_weight_prediction(prhs, current_problem, model)
                  : load_model_prediction(prhs, current_problem,
                                          current_options, model);
  if (loaded != 0) return refuse(plhs, slot_count, nullptr);
  predict_with_model(current_problem, current_options, model.alpha.data(),
                     model.beta.data(), weight_form ? model.w.data() : nullptr,
                     current_result);
  write_prediction_outputs(plhs, slot_count, current_result, current_problem);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  // The host has room for the outputs asked for, and always for one.
  const int slot_count =
      nlhs < 1 ? 1
               : (nlhs > prediction_output_count ? prediction_output_count
                                                 : nlhs);
  bool out_of_memory = false;
  try {
    run_call(slot_count, plhs, nrhs, prhs);
  } catch (const std::bad_alloc&) {
    release_call();
    if (!report_memory_through_host) throw;  // the host reports its own
    out_of_memory = true;
  } catch (...) {
    release_call();
    mexPrintf("Error: kelvo_predict stopped on an unexpected failure\n");
    write_empty_outputs(plhs, slot_count);
    return;
  }
  if (out_of_memory) report_out_of_memory("kelvo_predict");
  release_call();
}
