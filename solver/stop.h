// How a training ended: the reason travels with its result, so that every
// host can tell a converged model from one whose budget ran out, and can
// refuse one that is not made of finite numbers.
#ifndef KELVO_SOLVER_STOP_H
#define KELVO_SOLVER_STOP_H

#include <cstdint>

enum training_stop : int32_t {
  // The last pass series ended on its tolerance and the outer change fell
  // below 0.01.
  stop_converged = 0,
  // The last pass series ran its whole pass budget (max_passes).
  stop_pass_budget,
  // max_outer_iter outer iterations ran and the change stayed at 0.01 or
  // above (the last pass series ended on its tolerance).
  stop_outer_iterations,
  // The block step met a kernel value that is not a finite number:
  // nothing the training gives can be right.
  stop_kernel_not_finite,
  // A block's solution or gradient overflowed with kernel values so large
  // that the block's terms cancel (b*c - a*a, positive in exact
  // arithmetic, is not above 0 in doubles) or, linear kernel, a score of
  // instances so large overflowed.
  stop_kernel_too_large,
  // The multipliers grew without bound until a block's gradient or its
  // solution overflowed: the kernel matrix is not positive semi-definite.
  stop_diverged,
  // m*(1-theta)^2/(2*lambda) or the same over mu is not a finite number,
  // so that no block has finite terms.
  stop_parameters_not_finite,
  training_stop_count
};

// True for the stops whose model is not made of finite numbers (the hosts
// refuse it).
inline bool stop_is_failure(training_stop stop) {
  return stop >= stop_kernel_not_finite;
}

// "converged", "pass_budget", "outer_iterations", "kernel_not_finite",
// "kernel_too_large", "diverged" or "parameters_not_finite".
const char* stop_name(training_stop stop);

#endif
