// Small data sets for the solver tests, loaded through the test host's
// arrays and load_problem exactly as a call would load them.
#ifndef KELVO_TESTS_UNIT_SOLVER_FIXTURES_H
#define KELVO_TESTS_UNIT_SOLVER_FIXTURES_H

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#include "hosts/test/test_host.h"
#include "problem/kernels.h"
#include "tests/unit/load_fixtures.h"
#include "problem/problem.h"
#include "solver/driver.h"
#include "solver/records.h"

namespace solver_fixtures {

// Instances as dense column-major matrices (one column per instance).
struct data_set {
  int32_t num_features = 0;  // rows of the training matrix
  int32_t test_rows = 0;     // rows of the test matrix
  std::vector<double> train_labels;
  std::vector<double> train_dense;  // num_features x m
  std::vector<double> test_labels;
  std::vector<double> test_dense;  // test_rows x num_test
};

struct model_parameters {
  double lambda = 1, mu = 1, theta = 0.5;
};

// A loaded problem and what training made of it. Not copyable in effect:
// the problem's entry pointers point into its own pools.
struct trained_run {
  problem_set problem;
  kernel_options options;
  solve_result result;
};

inline kernel_options kernel(int32_t type, double gamma = 0, double coef0 = 0,
                             int32_t degree = 3) {
  kernel_options options;
  options.kernel_type = type;
  options.gamma = gamma;
  options.coef0 = coef0;
  options.degree = degree;
  return options;
}

// Options under which every kernel gives positive self-kernel values.
inline kernel_options usable_kernel(int32_t type) {
  switch (type) {
    case polynomial_kernel: return kernel(type, 0.5, 1, 2);
    case sigmoid_kernel: return kernel(type, 0.1, 0.2);
    default: return kernel(type);
  }
}

// Loads data through host arrays; returns load_problem's result.
inline int load_data_set(const data_set& data, const model_parameters& params,
                         problem_set& problem, kernel_options& options) {
  const size_t m = data.train_labels.size();
  const size_t num_test = data.test_labels.size();
  mxArray* arrays[5] = {
      test_host::make_column(data.train_labels),
      test_host::make_sparse_from_dense(size_t(data.num_features), m,
                                        data.train_dense),
      test_host::make_column(data.test_labels),
      test_host::make_sparse_from_dense(size_t(data.test_rows), num_test,
                                        data.test_dense),
      test_host::make_full(1, 3, {params.lambda, params.mu, params.theta})};
  const mxArray* inputs[5] = {arrays[0], arrays[1], arrays[2], arrays[3],
                              arrays[4]};
  const int status = load_problem(inputs, read_call_settings(), problem, options);
  test_host::release_all(arrays, 5);
  return status;
}

// Loads and trains; false (with a test failure) when loading is refused.
inline bool train(const data_set& data, const model_parameters& params,
                  const kernel_options& options, trained_run& run) {
  run.options = options;
  if (load_data_set(data, params, run.problem, run.options) != 0) {
    ADD_FAILURE() << "load_problem refused the data set";
    return false;
  }
  train_and_predict(run.problem, run.options, run.result);
  return true;
}

// Random sparse instances: each feature is non-zero with probability
// density, labels cycle through 1..classes so every class is present.
inline data_set random_data_set(uint32_t seed, int32_t classes, int32_t m,
                                int32_t d, int32_t num_test,
                                double density = 0.6) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  data_set data;
  data.num_features = d;
  data.test_rows = d;
  auto fill = [&](int32_t count, std::vector<double>& labels,
                  std::vector<double>& dense) {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t label = 1 + i % classes;
      labels.push_back(label);
      for (int32_t f = 0; f < d; ++f) {
        double v = 0;
        if (unit(random) < density)
          v = -1 + 2 * unit(random) + (f % classes == label - 1 ? 1.0 : 0.0);
        dense.push_back(v);
      }
    }
  };
  fill(m, data.train_labels, data.train_dense);
  fill(num_test, data.test_labels, data.test_dense);
  return data;
}

// Gaussian clusters of spread sigma around well separated centres, one per
// class: class c has centre 3 on feature c (mod d), 0 elsewhere.
inline data_set gaussian_clusters(uint32_t seed, int32_t classes, int32_t d,
                                  int32_t per_class_train,
                                  int32_t per_class_test, double sigma) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, sigma);
  data_set data;
  data.num_features = d;
  data.test_rows = d;
  auto fill = [&](int32_t per_class, std::vector<double>& labels,
                  std::vector<double>& dense) {
    for (int32_t i = 0; i < per_class * classes; ++i) {
      const int32_t c = i % classes;
      labels.push_back(c + 1);
      for (int32_t f = 0; f < d; ++f)
        dense.push_back((f == c % d ? 3.0 : 0.0) + noise(random));
    }
  };
  fill(per_class_train, data.train_labels, data.train_dense);
  fill(per_class_test, data.test_labels, data.test_dense);
  return data;
}

}  // namespace solver_fixtures

#endif
