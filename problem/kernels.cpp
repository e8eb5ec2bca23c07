#include "problem/kernels.h"

#include <cmath>

#include "problem/problem.h"

kernel_options current_options;

double kernel_value(const kernel_options& options, double dot,
                    double u_sq_norm, double v_sq_norm) {
  switch (options.kernel_type) {
    case polynomial_kernel:
      return std::pow(options.gamma * dot + options.coef0,
                      double(options.degree));
    case rbf_kernel:
      return std::exp(-((u_sq_norm + v_sq_norm - (dot + dot)) * options.gamma));
    case sigmoid_kernel:
      return std::tanh(dot * options.gamma + options.coef0);
    default:
      return dot;
  }
}

void build_gram_matrices(problem_set& problem, const kernel_options& options) {
  const size_t m = size_t(problem.num_train);
  const size_t num_test = size_t(problem.num_test);
  problem.train_gram.resize(m * m);
  problem.test_gram.resize(num_test * m);
  problem.test_sq_norms.resize(num_test);
  for (size_t j = 0; j < num_test; ++j)
    problem.test_sq_norms[j] =
        sparse_dot(problem.test_instances[j], problem.test_instances[j]);

  for (size_t i = 0; i < m; ++i)
    for (size_t j = i; j < m; ++j)
      problem.train_gram[i * m + j] = kernel_value(
          options,
          sparse_dot(problem.train_instances[i], problem.train_instances[j]),
          problem.train_sq_norms[i], problem.train_sq_norms[j]);

  for (size_t j = 0; j < num_test; ++j)
    for (size_t l = 0; l < m; ++l)
      problem.test_gram[j * m + l] = kernel_value(
          options,
          sparse_dot(problem.test_instances[j], problem.train_instances[l]),
          problem.test_sq_norms[j], problem.train_sq_norms[l]);
  std::vector<double>().swap(problem.test_sq_norms);

  // The lower triangle is a copy of the upper one, so the matrix is exactly
  // symmetric.
  for (size_t c = 1; c < m; ++c)
    for (size_t i = 0; i < c; ++i)
      problem.train_gram[c * m + i] = problem.train_gram[i * m + c];
}
