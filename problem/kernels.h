// Kernel settings and formulas, and the Gram matrices of the non-linear
// kernels.
#ifndef KELVO_PROBLEM_KERNELS_H
#define KELVO_PROBLEM_KERNELS_H

#include <cstddef>
#include <cstdint>

struct problem_set;
struct feature_entry;

enum kernel_kind : int32_t {
  linear_kernel = 0,      // u'v
  polynomial_kernel = 1,  // (gamma u'v + coef0)^degree
  rbf_kernel = 2,         // exp(-gamma |u-v|^2)
  sigmoid_kernel = 3,     // tanh(gamma u'v + coef0)
};

// The kernel chosen by a call's option string; reset at every call.
struct kernel_options {
  int32_t kernel_type = 0;  // one of kernel_kind
  int32_t degree = 3;       // polynomial exponent
  double gamma = 0;         // 0 means "not given": RBF then takes 1/num_features
  double coef0 = 0;         // additive constant of polynomial and sigmoid
};

// k(u, v) for the non-linear kernels, from the dot product and, for RBF,
// the two squared norms.
double kernel_value(const kernel_options& options, double dot,
                    double u_sq_norm, double v_sq_norm);

// Fills train_gram (m*m, symmetric; each pair once where gram_once) and,
// unless gram_once, test_gram (num_test*m) of problem.
void build_gram_matrices(problem_set& problem, const kernel_options& options);

// Fills test_gram (num_test*m) of problem alone, with the same values
// build_gram_matrices gives it; train_gram is left as it is.
void build_test_gram(problem_set& problem, const kernel_options& options);

#endif
