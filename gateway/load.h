// The one place where the host's arrays become a problem_set.
#ifndef KELVO_GATEWAY_LOAD_H
#define KELVO_GATEWAY_LOAD_H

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

#endif
