// The request of a training call: the host's arrays described, the
// parameters, the kernel options as parsed and the call's settings in;
// every check in the one order the refusals take precedence, the memory
// plan, the one copy into the problem record, the squared norms, the RBF
// default gamma and the Gram matrices out, or the refusal the host prints
// or raises.
#ifndef KELVO_CALL_TRAINING_H
#define KELVO_CALL_TRAINING_H

#include <cstdint>

#include "call/instances.h"
#include "call/plan.h"
#include "call/refusals.h"
#include "call/settings.h"
#include "problem/kernels.h"
#include "problem/problem.h"

// Whose arrays a request reads, for the refusals whose wording the hosts
// keep apart (a count that does not fit another one).
enum request_host : int32_t {
  mex_host,     // Octave and MATLAB: the texts of the usage and the console
  python_host,  // the Python module: the texts of its internal functions
};

struct training_request {
  request_host host = mex_host;
  number_array train_labels;     // m class numbers, a column
  instance_set train_instances;  // m instances of d features
  bool has_test_set = true;      // the test set is predicted after training
  number_array test_labels;      // m_test class numbers, a column
  instance_set test_instances;   // m_test instances
  number_array params;           // [lambda, mu, theta, ...], at least three
  // K: 0 for the largest training label; from 1, the class count given,
  // which no label may exceed.
  int32_t num_classes = 0;
  kernel_options options;  // as parsed; gamma 0: the call's default
  refusal options_outcome;  // the option string's refusal, or accepted
  double tol = 0.01;            // pass tolerance, finite and above 0
  int64_t max_passes = 100000;  // pass budget of each series, 1 .. 2^31-1
};

// The checks of request in their order, the plan and the load into problem
// (sizes, parameters, copies, squared norms, the Gram matrices of a
// non-linear kernel the plan tabulates) and options (request's with the
// RBF default gamma applied). A refusal leaves whatever was allocated in
// problem for release_problem.
refusal load_training_request(const training_request& request,
                              const call_settings& settings,
                              problem_set& problem, kernel_options& options);

// labels and instances as a training set alone (the data of a grid): the
// same checks and copies as a training call's for its training set, no
// plan, no Gram matrix, no default gamma. num_classes as a training
// request's: 0 for the largest label, else the class count given.
refusal load_training_data(const number_array& labels,
                           const instance_set& instances,
                           int32_t num_classes, const call_settings& settings,
                           problem_set& problem);

// A label column and an instance matrix to be written to a data file: the
// checks of a training set, in its order, except that a label may be any
// finite number.
refusal check_data_set(const number_array& labels,
                       const instance_set& instances);

// --- the parts the prediction's request shares ---

// Instances read as stored come in compressed columns alone; the other
// reading takes any layout.
bool layout_taken(const instance_set& instances);

// Labels and instances hold doubles, and instances read as stored are
// compressed.
refusal check_set_kinds(const number_array& labels,
                        const instance_set& instances);

// The element counts of the arrays the host receives stay below
// size_limit.
bool products_fit(const problem_set& problem);

// The RBF kernel's default gamma, 1/d for d features, where options leave
// gamma at 0 (and d is not 0).
void apply_default_gamma(int32_t num_features, kernel_options& options);

// The plan of problem's sizes with the stored entries of its sets; sets
// problem's form and cache budget when it fits.
refusal plan_problem(problem_set& problem, int64_t train_stored,
                     int64_t test_stored, int32_t kernel_type,
                     bool prediction_only, const call_settings& settings);

// Copies labels, entry lists and squared norms of the training set.
void load_training_set(const number_array& labels,
                       const instance_set& instances, int64_t stored,
                       problem_set& problem);

// Copies the test set's labels (none: every one 0, a class never
// predicted) and entry lists.
void load_test_set(const number_array* labels, const instance_set& instances,
                   int64_t stored, problem_set& problem);

#endif
