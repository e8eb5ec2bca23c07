// Every decision of a call that the Python module needs from the core, in
// one place: the parameter and size rules with their refusal texts, the
// RBF default gamma and the memory plan. The module asks these functions
// and nothing else, so that they follow the core's own rules and texts.
#ifndef KELVO_PYTHON_CALL_BRIDGE_H
#define KELVO_PYTHON_CALL_BRIDGE_H

#include <cstdint>
#include <string>

#include "problem/footprint.h"
#include "problem/kernels.h"

// A call the core refuses: text is the refusal as the Octave module prints
// it (without its closing newline); memory is true when the call would not
// fit in memory (Python raises MemoryError for it, ValueError otherwise).
struct call_refusal {
  std::string text;
  bool memory = false;
};

// Throws call_refusal when lambda, mu and theta do not make the training
// problem well defined.
void check_parameters(double lambda, double mu, double theta);

// Throws call_refusal when a count of a set (instances, features, stored
// entries plus instances) reaches 2^31.
void check_set_counts(int64_t instances, int64_t features, int64_t stored);

// Throws call_refusal when an array the module hands back (m*K, n*K, K*d)
// would hold 2^31 elements or more.
void check_products(int64_t train, int64_t test, int64_t classes,
                    int64_t features);

// The text of the refusal of non-finite training values.
call_refusal non_finite_training_values();

// The RBF kernel's gamma when the call gives none (0): 1/d.
void apply_default_gamma(kernel_options& options, int64_t features);

// How a call's kernel values are held and what it needs.
struct memory_plan {
  bool rows_form = false;   // kernel rows on demand instead of tabulated
  int64_t cache_bytes = 0;  // rows form: the row cache's budget
};

// The plan for a call of the given sizes (thread_count filled by the
// caller); throws call_refusal (memory) when it does not fit in the memory
// the process may still take.
memory_plan plan_memory(call_sizes sizes);

#endif
