// The module's entry points: one host call trains and predicts.
#include <new>

#include "console/profile.h"
#include "console/interrupt.h"
#include "gateway/checks.h"
#include "gateway/host_api.h"
#include "gateway/options.h"
#include "gateway/outputs.h"
#include "gateway/load.h"
#include "parallel/parallel.h"
#include "solver/driver.h"

namespace {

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

bool host_interrupt_pending() { return utIsInterruptPending(); }

// Ends every call, whichever way it went.
void release_call() {
  set_interrupt_poll(nullptr);
  release_result(current_result);
  release_problem(current_problem);
}

// The checks, the conversion into the problem record, training and the
// copy back; every failure ends in empty outputs.
void run_call(int slot_count, mxArray* plhs[], int nrhs,
              const mxArray* prhs[]) {
  if (nrhs != 5 && nrhs != 6) {
    mexPrintf("%s", usage_text);
    write_empty_outputs(plhs, slot_count);
    return;
  }
  for (int k = 0; k < 4; ++k)
    if (!mxIsDouble(prhs[k])) {
      mexPrintf("Error: label vector and instance matrix must be double\n");
      write_empty_outputs(plhs, slot_count);
      return;
    }
  if (parse_options(nrhs, prhs, current_options) != 0) {
    mexPrintf("%s", usage_text);
    write_empty_outputs(plhs, slot_count);
    return;
  }
  if (!mxIsSparse(prhs[1]) || !mxIsSparse(prhs[3])) {
    mexPrintf("Error: instance matrix must be sparse\n");
    write_empty_outputs(plhs, slot_count);
    return;
  }
  if (load_problem(prhs, current_problem, current_options) != 0) {
    write_empty_outputs(plhs, slot_count);
    return;
  }
  train_and_predict(current_problem, current_options, current_result);
  write_outputs(plhs, slot_count, current_result, current_problem);
}

}  // namespace

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  // The host has room for the outputs asked for, and always for one.
  const int slot_count =
      nlhs < 1 ? 1 : (nlhs > output_count ? output_count : nlhs);
  current_profile = call_profile{};
  current_profile.threads = thread_count();
  set_interrupt_poll(host_interrupt_pending);
  bool out_of_memory = false;
  try {
    run_call(slot_count, plhs, nrhs, prhs);
  } catch (const call_interrupted&) {
    // The interrupt stays pending: the host handles it once we return.
    release_call();
    mexPrintf("kelvo: interrupted\n");
    write_empty_outputs(plhs, slot_count);
    return;
  } catch (const std::bad_alloc&) {
    release_call();
    if (!report_memory_through_host) throw;  // the host reports its own
    out_of_memory = true;
  } catch (...) {
    release_call();
    mexPrintf("Error: kelvo stopped on an unexpected failure\n");
    write_empty_outputs(plhs, slot_count);
    return;
  }
  // Reported once the exception is gone: the host's error does not return.
  if (out_of_memory) report_out_of_memory("kelvo");
  release_call();
  print_profile();
}

