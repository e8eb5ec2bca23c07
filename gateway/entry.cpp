// The module's entry points: one host call trains and predicts.
#include "gateway/checks.h"
#include "gateway/host_api.h"
#include "gateway/load.h"
#include "gateway/options.h"
#include "gateway/outputs.h"
#include "gateway/shell.h"
#include "solver/driver.h"

namespace {

// Printed for a wrong input count and after an options refusal. The bracketed [lambda, mu, theta]
// is a single input, so a call with options has six inputs and one without has five.
const char usage_text[] =
    "Usage: [acc, pre, pre_value, alpha, beta, w] = kelvo(training_label, "
    "training_instance, testing_label, testing_instance, [lambda, mu, theta], "
    "'kelvo_options');\n"
    "input:\n"
    "training_label    : a m*1 column vector\n"
    "training_instance : a d*m sparse matrix, each column is an instance\n"
    "testing_label     : a m_test*1 column vector\n"
    "testing_instance  : a d*m_test sparse matrix, each column is an instance\n"
    "lambda, mu, theta : parameters\n"
    "kelvo_options:\n"
    "-k kernel_type: set type of kernel function (default 0)\n"
    "\t0 -- linear     : u'*v\n"
    "\t1 -- polynomial : (gamma*u'*v + coef0)^degree\n"
    "\t2 -- RBF        : exp(-gamma*|u-v|^2)\n"
    "\t3 -- sigmoid    : tanh(gamma*u'*v + coef0)\n"
    "-d degree : set degree in kernel function (default 3)\n"
    "-g gamma  : set gamma in kernel function (default 1/num_features)\n"
    "-c coef0  : set coef0 in kernel function (default 0)\n"
    "-q        : quiet mode (no outputs)\n"
    "output:\n"
    "accuracy  : testing accuracy\n"
    "pre       : predicted labels for testing instances\n"
    "pre_value : predicted values for testing instances\n"
    "alpha     : dual solution\n"
    "beta      : dual solution\n"
    "w         : orimal solution for linear kernel only\n";

// The checks, the conversion into the problem record, training and the
// copy back; every refusal, and a training that is not finite, ends in
// empty outputs.
void run_call(mex_call& call) {
  if (call.nrhs != 5 && call.nrhs != 6) {
    mexPrintf("%s", usage_text);
    return fill_empty_outputs(call);
  }
  // Local to this call, so every return below, and an exception passing through, ends its
  // lifetime.
  call_records records;
  // With five inputs there is no prhs[5] to read, so null stands for the absent option string. A
  // refusal here does not end the call: it travels inside the request to load_training_request,
  // whose result is the one tested and printed.
  const refusal parsed = read_options(
      call.nrhs == 6 ? call.prhs[5] : nullptr, records.options);
  const refusal loaded = load_training_request(
      describe_training_call(call.prhs, records.options, parsed),
      call.settings, records.problem, records.options);
  // The refusal line comes first, and the usage text follows only when the options were at fault.
  // Returning here keeps training from running on a problem that was refused.
  if (print_refusal(loaded)) {
    if (is_options_refusal(loaded)) mexPrintf("%s", usage_text);
    return fill_empty_outputs(call);
  }
  train_and_predict(records.problem, records.options, records.result);
  // Training reports failure through the stop value in its result, so this test must come before
  // write_outputs; otherwise the results of a failed training would be copied to the host.
  if (stop_is_failure(records.result.stop)) {
    print_refusal(training_refusal(records.result.stop));
    return fill_empty_outputs(call);
  }
  // Reached only after loading and training both succeeded; the other paths fill the outputs as
  // empty instead.
  write_outputs(call.plhs, call.slot_count, records.result, records.problem);
}

// Hands run_call to the shell as a pointer, which is how mexFunction below reaches it.
const mex_function kelvo_function = {
    "kelvo", "kelvo", output_count, true, true, run_call, nullptr};

}  // namespace

// The host finds this function by its unmangled name, hence the C linkage.
extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  run_mex_function(kelvo_function, nlhs, plhs, nrhs, prhs);
}
