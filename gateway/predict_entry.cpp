// The entry point of kelvo_predict: a trained model applied to new
// instances with the scores and the class-picking rule of kelvo's own
// prediction.
#include "gateway/checks.h"
#include "gateway/host_api.h"
#include "gateway/load.h"
#include "gateway/options.h"
#include "gateway/outputs.h"
#include "gateway/shell.h"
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

// The loaded problem and the result live outside run_call's frame, so unwinding does not free
// them; the shell calls this after success and failure alike. The model is a local of run_call and
// goes with its frame.
void release_call() {
  release_result(current_result);
  release_problem(current_problem);
}

// A null text prints nothing here and only fills the slots with empty matrices.
void refuse_call(mex_call& call, const char* text) {
  if (text) mexPrintf("%s", text);
  fill_empty_outputs(call);
}

// Three or four inputs: w with the test set (and an option string for -q);
// six or seven: the training set, alpha and beta with the test set (and
// the training call's option string).
void run_call(mex_call& call) {
  const int nrhs = call.nrhs;
  const bool weight_form = nrhs == 3 || nrhs == 4;
  // Five inputs fit neither form and also end in the usage text.
  if (!weight_form && nrhs != 6 && nrhs != 7)
    return refuse_call(call, usage_text);
  // The option string follows the required inputs: with six inputs 6 > 6 fails and null selects
  // the defaults, with seven prhs[6] is read.
  const int option_input = weight_form ? 3 : 6;
  if (parse_options(nrhs > option_input ? call.prhs[option_input] : nullptr,
                    current_options) != 0)
    return refuse_call(call, usage_text);
  // Needs the options just parsed, and comes before loading so that a refused call loads no data.
  // Weights per feature can only score a linear kernel.
  if (weight_form && current_options.kernel_type != linear_kernel)
    return refuse_call(call, console_line(refuse(weight_not_linear)).c_str());
  prediction_model model;
  const int loaded =
      weight_form ? load_weight_prediction(call.prhs, call.settings,
                                           current_problem, model)
                  : load_model_prediction(call.prhs, call.settings,
                                          current_problem, current_options,
                                          model);
  if (loaded != 0) return refuse_call(call, nullptr);
  predict_with_model(current_problem, current_options, model.alpha.data(),
                     model.beta.data(), weight_form ? model.w.data() : nullptr,
                     current_result);
  // Copies the values out before the shell releases current_result.
  write_prediction_outputs(call.plhs, call.slot_count, current_result,
                           current_problem);
}

// The shell keeps the slots within 1 to 3: no output asked for still fills one, five fill three.
// The call polls for Ctrl-C and prints no profile line.
const mex_function predict_function = {
    "kelvo_predict", "kelvo_predict", prediction_output_count, true, false,
    run_call, release_call};

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  run_mex_function(predict_function, nlhs, plhs, nrhs, prhs);
}
