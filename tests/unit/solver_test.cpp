// Training and prediction end to end: problems are loaded through the test
// host's arrays and load_problem, then trained with train_and_predict.
//
// The number of outer iterations is observed without looking inside the
// driver: run_solver with a smaller max_outer_iter stops after exactly that
// many iterations, so with the same random sequence a full run that ran N
// iterations leaves the same multipliers, and the random sequence at the
// same position, as a run capped at N.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "console/messages.h"
#include "console/profile.h"
#include "gateway/options.h"
#include "solver/driver.h"
#include "solver/predict.h"
#include "tests/unit/posix_shims.h"
#include "tests/unit/solver_fixtures.h"

namespace {

using solver_fixtures::data_set;
using solver_fixtures::model_parameters;
using solver_fixtures::trained_run;

const double nan_value = std::nan("");

// Number of rand() draws the action consumes after srand(seed), found by
// matching the values that follow it against the seeded sequence.
long draws_consumed(unsigned seed, const std::function<void()>& action) {
  std::srand(seed);
  action();
  int after[4];
  for (int& v : after) v = std::rand();
  std::srand(seed);
  std::vector<int> sequence;
  for (long n = 0; n < 200000; ++n) {
    sequence.push_back(std::rand());
    if (n >= 3 && std::memcmp(&sequence[size_t(n - 3)], after,
                              sizeof after) == 0)
      return n - 3;
  }
  return -1;
}

bool same_bits(const std::vector<double>& x, const std::vector<double>& y) {
  return x.size() == y.size() &&
         (x.empty() ||
          std::memcmp(x.data(), y.data(), x.size() * sizeof(double)) == 0);
}

bool same_model(const solve_result& x, const solve_result& y) {
  return same_bits(x.alpha, y.alpha) && same_bits(x.beta, y.beta) &&
         same_bits(x.w, y.w) && same_bits(x.decision_values, y.decision_values);
}

double kernel_between_training(const trained_run& run, int32_t i, int32_t l) {
  const problem_set& p = run.problem;
  if (run.options.kernel_type == linear_kernel)
    return sparse_dot(p.train_instances[size_t(i)],
                      p.train_instances[size_t(l)]);
  return p.train_gram[size_t(i) * size_t(p.num_train) + size_t(l)];
}

// alpha(l, c) - [y_l = c] beta(l).
double coefficient(const trained_run& run, int32_t l, int32_t c) {
  const problem_set& p = run.problem;
  const double a = run.result.alpha[size_t(l) * size_t(p.num_classes) + c];
  return int32_t(p.train_labels[size_t(l)]) - 1 == c
             ? a - run.result.beta[size_t(l)]
             : a;
}

double max_abs(const std::vector<double>& values) {
  double largest = 0;
  for (double v : values) largest = std::max(largest, std::fabs(v));
  return largest;
}

// Everything that must hold after any training run: the multipliers obey
// their constraints, w (linear) is the weighted sum of the training
// instances, decision values and predictions follow from the multipliers,
// and every block is close to optimal.
void expect_trained_invariants(const trained_run& run, const char* label) {
  SCOPED_TRACE(label);
  const problem_set& p = run.problem;
  const solve_result& r = run.result;
  const int32_t m = p.num_train, K = p.num_classes, d = p.num_features;
  const double scale = 1 + max_abs(r.alpha) + max_abs(r.beta);

  for (int32_t i = 0; i < m; ++i) {
    const int32_t y = int32_t(p.train_labels[size_t(i)]) - 1;
    double sum = 0;
    for (int32_t c = 0; c < K; ++c) {
      const double a = r.alpha[size_t(i) * K + c];
      ASSERT_TRUE(std::isfinite(a));
      sum += a;
      if (c != y) {
        EXPECT_LE(a, 0.0) << "instance " << i << " class " << c;
      }
    }
    EXPECT_NEAR(sum, 0.0, 1e-12 * scale) << "instance " << i;
    EXPECT_GE(r.beta[size_t(i)], -1e-12 * scale) << "instance " << i;
  }

  if (run.options.kernel_type == linear_kernel) {
    ASSERT_EQ(r.w.size(), size_t(K) * size_t(d));
    std::vector<double> w(r.w.size(), 0.0);
    for (int32_t l = 0; l < m; ++l)
      for (int32_t c = 0; c < K; ++c)
        for (const feature_entry* x = p.train_instances[size_t(l)];
             x->index != -1; ++x)
          w[size_t(c) * d + x->index - 1] += x->value * coefficient(run, l, c);
    for (size_t k = 0; k < w.size(); ++k)
      EXPECT_NEAR(r.w[k], w[k], 1e-9 * (1 + max_abs(w))) << "w entry " << k;
  } else {
    EXPECT_TRUE(r.w.empty());
  }

  // Decision values from the multipliers, for every kernel.
  for (int32_t j = 0; j < p.num_test; ++j) {
    for (int32_t c = 0; c < K; ++c) {
      double s = 0;
      for (int32_t l = 0; l < m; ++l) {
        const double k =
            run.options.kernel_type == linear_kernel
                ? sparse_dot(p.test_instances[size_t(j)],
                             p.train_instances[size_t(l)])
                : p.test_gram[size_t(j) * size_t(m) + size_t(l)];
        s += k * coefficient(run, l, c);
      }
      EXPECT_NEAR(r.decision_values[size_t(j) * K + c], s,
                  1e-9 * scale * (1 + std::fabs(s)))
          << "test " << j << " class " << c;
    }
  }
  int32_t correct = 0;
  for (int32_t j = 0; j < p.num_test; ++j) {
    const double label = pick_class(&r.decision_values[size_t(j) * K], K);
    EXPECT_EQ(r.predicted_labels[size_t(j)], label) << "test " << j;
    if (std::trunc(p.test_labels[size_t(j)]) == label) ++correct;
  }
  EXPECT_DOUBLE_EQ(r.accuracy, double(correct) / p.num_test);

  // Near-optimality: the gradient of each block's active classes, from the
  // trained multipliers. The series ends after a full pass in which every
  // block's gap was below 0.01, so what is left is of that order.
  const double theta = p.theta;
  for (int32_t i = 0; i < m; ++i) {
    if (!(kernel_between_training(run, i, i) > 0)) continue;
    const int32_t y = int32_t(p.train_labels[size_t(i)]) - 1;
    double min_g = INFINITY, max_g = -INFINITY;
    for (int32_t c = 0; c < K; ++c) {
      const double a = r.alpha[size_t(i) * K + c];
      double g = c == y ? m * a * (1 - theta) * (1 - theta) / (2 * p.lambda)
                        : 1 - theta;
      for (int32_t l = 0; l < m; ++l)
        g += kernel_between_training(run, i, l) * coefficient(run, l, c);
      if (c == y || a < 0) min_g = std::min(min_g, g);
      max_g = std::max(max_g, g);
    }
    EXPECT_LT(max_g - min_g, 0.05) << "instance " << i;
  }
}

// Kernels 0..3 on random sparse problems of several sizes, under
// parameters where beta stays 0 and where many betas become positive.
TEST(SolverTraining, InvariantsHoldForEveryKernel) {
  set_print_function(print_nothing);
  const model_parameters parameter_sets[] = {{1, 1, 0.5}, {10, 1, -1},
                                             {100, 0.1, 0}};
  int positive_betas = 0;
  for (int32_t kernel = 0; kernel < 4; ++kernel)
    for (const model_parameters& params : parameter_sets)
      for (int32_t m : {12, 21, 30}) {
        const data_set data = solver_fixtures::random_data_set(
            uint32_t(100 + m + kernel), 3, m, 5, 8);
        trained_run run;
        ASSERT_TRUE(solver_fixtures::train(
            data, params, solver_fixtures::usable_kernel(kernel), run));
        const std::string label = "kernel " + std::to_string(kernel) +
                                  " lambda " + std::to_string(params.lambda) +
                                  " m " + std::to_string(m);
        expect_trained_invariants(run, label.c_str());
        for (double b : run.result.beta) positive_betas += b > 0;
      }
  EXPECT_GT(positive_betas, 50) << "the beta terms were never exercised";
}

// Problems on which every visit is skipped: one pass of m draws ends the
// only iteration and nothing moves; every score is 0, so class 1 is the
// fallback prediction. With one class, every instance leaves its first
// visit with one active class; a polynomial kernel with gamma 0 and coef0
// 0 is 0 everywhere.
TEST(SolverTraining, EveryVisitSkippedLeavesTheModelUntouched) {
  set_print_function(print_nothing);
  const struct {
    const char* name;
    data_set data;
    kernel_options options;
    unsigned seed;
    bool one_class;  // every test label is then 1: accuracy 1
  } cases[] = {
      {"one class, linear", solver_fixtures::random_data_set(7, 1, 12, 4, 5),
       solver_fixtures::usable_kernel(0), 99, true},
      {"one class, RBF", solver_fixtures::random_data_set(7, 1, 12, 4, 5),
       solver_fixtures::usable_kernel(2), 99, true},
      {"polynomial kernel 0 everywhere",
       solver_fixtures::random_data_set(41, 3, 12, 4, 5),
       solver_fixtures::kernel(1), 17, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    trained_run run;
    const long draws = draws_consumed(c.seed, [&] {
      solver_fixtures::train(c.data, {1, 1, 0.5}, c.options, run);
    });
    EXPECT_EQ(draws, 12);
    for (double v : run.result.alpha) EXPECT_EQ(v, 0.0);
    for (double v : run.result.beta) EXPECT_EQ(v, 0.0);
    for (double v : run.result.w) EXPECT_EQ(v, 0.0);
    for (double v : run.result.decision_values) EXPECT_EQ(v, 0.0);
    for (double v : run.result.predicted_labels) EXPECT_EQ(v, 1.0);
    if (c.one_class) {
      EXPECT_EQ(run.result.accuracy, 1.0);
    }
  }
}

// Sum of squared differences, the driver's change measure.
double squared_change(const std::vector<double>& x,
                      const std::vector<double>& y) {
  double change = 0;
  for (size_t k = 0; k < x.size(); ++k) change += (x[k] - y[k]) * (x[k] - y[k]);
  return change;
}

// For each case: the run stops after the first iteration whose change (of w
// for the linear kernel, of alpha otherwise) is below 0.01, or after 10.
TEST(SolverTraining, OuterIterationsStopOnSmallChangeOrAtTen) {
  set_print_function(print_nothing);
  struct iteration_case {
    int32_t kernel;
    model_parameters params;
    int32_t expected;  // 0: fewer than 10, found by the stop rule
  };
  const iteration_case cases[] = {
      {0, {0.01, 1, 0}, 1}, {2, {0.01, 1, 0}, 1}, {0, {1, 1, 0}, 0},
      {2, {1000, 1, 0}, 0}, {0, {100, 1, -1}, 10}, {2, {100, 1, -1}, 10},
  };
  const unsigned seed = 4242;
  for (const iteration_case& test : cases) {
    SCOPED_TRACE("kernel " + std::to_string(test.kernel) + " lambda " +
                 std::to_string(test.params.lambda));
    const data_set data = solver_fixtures::random_data_set(1, 3, 24, 5, 10);
    trained_run run;
    const long full_draws = draws_consumed(seed, [&] {
      solver_fixtures::train(data, test.params,
                             solver_fixtures::usable_kernel(test.kernel), run);
    });

    // States after 0, 1, ..., 11 iterations.
    std::vector<solve_result> after(12);
    std::vector<long> draws(12, 0);
    for (int32_t cap = 1; cap < 12; ++cap) {
      solver_state state;
      prepare_solver(run.problem, run.options, state, after[size_t(cap)]);
      state.max_outer_iter = cap;
      draws[size_t(cap)] =
          draws_consumed(seed, [&] { run_solver(state, after[size_t(cap)]); });
    }
    after[0].alpha.assign(after[1].alpha.size(), 0.0);
    after[0].w.assign(after[1].w.size(), 0.0);

    int32_t iterations = 0;
    for (int32_t n = 1; n < 12 && !iterations; ++n)
      if (same_model(after[size_t(n)], run.result) &&
          draws[size_t(n)] == full_draws)
        iterations = n;
    ASSERT_GT(iterations, 0) << "no capped run reproduces the full run";
    EXPECT_LE(iterations, 10);
    if (test.expected) {
      EXPECT_EQ(iterations, test.expected);
    }
    for (int32_t n = 1; n <= iterations; ++n) {
      const double change =
          test.kernel == linear_kernel
              ? squared_change(after[size_t(n)].w, after[size_t(n) - 1].w)
              : squared_change(after[size_t(n)].alpha,
                               after[size_t(n) - 1].alpha);
      if (n < iterations || iterations == 10) {
        EXPECT_GE(change, 0.01) << "iteration " << n;
      } else {
        EXPECT_LT(change, 0.01) << "iteration " << n;
      }
    }
    if (iterations == 10) {
      // An eleventh iteration would have changed the model.
      EXPECT_FALSE(same_model(after[11], run.result));
    }
  }
}

// A sink that keeps every message it is handed, one string per message.
std::vector<std::string> sink_messages;
void capture_message(const char* text) { sink_messages.push_back(text); }

std::string expected_accuracy_line(const trained_run& run) {
  int correct = 0;
  for (int32_t j = 0; j < run.problem.num_test; ++j)
    if (std::trunc(run.problem.test_labels[size_t(j)]) ==
        run.result.predicted_labels[size_t(j)])
      ++correct;
  char line[128];
  std::snprintf(line, sizeof line, "Accuracy = %g%% (%d/%d)\n",
                100.0 * correct / run.problem.num_test, correct,
                run.problem.num_test);
  return line;
}

TEST(SolverMessages, BannerThenAccuracyLineThroughTheSink) {
  struct banner_case {
    int32_t kernel;
    const char* banner;  // null: no banner for this kernel number
  };
  const banner_case cases[] = {{0, "solve LINEAR kernel kelvo\n"},
                               {1, "solve POLY kernel kelvo\n"},
                               {2, "solve RBF kernel kelvo\n"},
                               {3, "solve SIGMOID kernel kelvo\n"},
                               {7, nullptr}};
  const data_set data = solver_fixtures::random_data_set(5, 3, 15, 4, 7);
  for (const banner_case& test : cases) {
    SCOPED_TRACE("kernel " + std::to_string(test.kernel));
    kernel_options options = solver_fixtures::usable_kernel(test.kernel);
    std::vector<std::string> expected;
    if (test.banner) expected.push_back(test.banner);

    // Each message reaches the sink on its own, in order.
    sink_messages.clear();
    set_print_function(capture_message);
    trained_run captured;
    ASSERT_TRUE(solver_fixtures::train(data, {1, 1, 0.5}, options, captured));
    expected.push_back(expected_accuracy_line(captured));
    EXPECT_EQ(sink_messages, expected);

    // The host sink shows the same text verbatim, '%' included.
    set_print_function(print_to_host);
    test_host::clear_console();
    trained_run shown;
    ASSERT_TRUE(solver_fixtures::train(data, {1, 1, 0.5}, options, shown));
    std::string text;
    for (const std::string& message : expected) text += message;
    EXPECT_EQ(test_host::console(), text);

    // Quiet mode: nothing at all on the console, the accuracy still kept.
    set_print_function(print_nothing);
    test_host::clear_console();
    trained_run quiet;
    ASSERT_TRUE(solver_fixtures::train(data, {1, 1, 0.5}, options, quiet));
    EXPECT_EQ(test_host::console(), "");
    EXPECT_EQ(quiet.result.accuracy, captured.result.accuracy);
  }
  set_print_function(print_nothing);
}

TEST(SolverMessages, NoTestInstancesGiveAccuracyNotANumber) {
  data_set data = solver_fixtures::random_data_set(5, 3, 9, 4, 0);
  sink_messages.clear();
  set_print_function(capture_message);
  trained_run run;
  ASSERT_TRUE(solver_fixtures::train(data, {1, 1, 0.5},
                                     solver_fixtures::kernel(0), run));
  set_print_function(print_nothing);
  EXPECT_TRUE(std::isnan(run.result.accuracy));
  ASSERT_EQ(sink_messages.size(), 2u);
  const std::string& line = sink_messages[1];
  EXPECT_EQ(line.rfind("Accuracy = ", 0), 0u) << line;
  const std::string tail = "% (0/0)\n";
  ASSERT_GE(line.size(), tail.size());
  EXPECT_EQ(line.substr(line.size() - tail.size()), tail);
}

TEST(Predict, PickClassRules) {
  struct pick_case {
    std::vector<double> scores;
    double expected;
  };
  const double inf = INFINITY;
  const pick_case cases[] = {
      {{-1, 2}, 2},                // beats 0 and the earlier class
      {{3, 3}, 1},                 // ties go to the lowest class
      {{0.5, 2, 2}, 2},            // strictly greater only
      {{0, 0}, 1},                 // nothing above 0: largest, lowest first
      {{-3, -1, -2}, 2},           // nothing above 0: the largest
      {{-0.0, 0.0}, 1},            // signed zeros are equal
      {{-inf, -inf}, 1},           // infinities are numbers
      {{nan_value, -1}, 2},        // not-a-number is never picked
      {{nan_value, 5, 5}, 2},
      {{-1, nan_value, -1}, 1},
      {{inf, nan_value}, 1},
      {{nan_value, nan_value}, 0},  // no number at all
      {{}, 0},                      // no classes
  };
  for (const pick_case& test : cases) {
    std::string shown;
    for (double v : test.scores) shown += std::to_string(v) + " ";
    EXPECT_EQ(pick_class(test.scores.data(), int32_t(test.scores.size())),
              test.expected)
        << "scores " << shown;
  }
}

// Test labels only match after truncation toward zero.
TEST(Predict, TestLabelsAreComparedTruncated) {
  set_print_function(print_nothing);
  const data_set base = solver_fixtures::gaussian_clusters(11, 3, 3, 6, 6, 0.3);
  struct label_case {
    const char* name;
    std::function<double(double)> relabel;
    bool matches;
  };
  const label_case cases[] = {
      {"fractions above the class", [](double y) { return y + 0.9; }, true},
      {"K + 0.5 for class K",
       [](double y) { return y == 3 ? 3.5 : y; }, true},
      {"fractions below the class", [](double y) { return y - 0.5; }, false},
      {"0 and K + 1", [](double y) { return y == 1 ? 0.0 : 4.0; }, false},
  };
  trained_run reference;
  std::srand(8);
  ASSERT_TRUE(solver_fixtures::train(base, {1, 1, 0.5},
                                     solver_fixtures::kernel(0), reference));
  ASSERT_EQ(reference.result.accuracy, 1.0);
  for (const label_case& test : cases) {
    data_set data = base;
    for (double& y : data.test_labels) y = test.relabel(y);
    trained_run run;
    std::srand(8);
    ASSERT_TRUE(solver_fixtures::train(data, {1, 1, 0.5},
                                       solver_fixtures::kernel(0), run));
    EXPECT_EQ(run.result.predicted_labels, reference.result.predicted_labels);
    EXPECT_EQ(run.result.accuracy, test.matches ? 1.0 : 0.0) << test.name;
  }
}

// Without training instances there is no class: every test instance is
// predicted 0, and no test label, 0 included, counts as a match.
TEST(Predict, NoClassPredictsZeroAndNeverMatches) {
  set_print_function(print_nothing);
  data_set data;
  data.num_features = 2;
  data.test_rows = 2;
  data.test_labels = {0, 0.5, -0.5, 1};
  data.test_dense = {1, 0, 0, 1, 2, 2, 0, 0};
  trained_run run;
  ASSERT_TRUE(solver_fixtures::train(data, {1, 1, 0.5},
                                     solver_fixtures::kernel(0), run));
  EXPECT_EQ(run.result.predicted_labels, std::vector<double>(4, 0.0));
  EXPECT_EQ(run.result.accuracy, 0.0);
}

// Feature numbers above d in a test instance have no weight: the linear
// score is the same as without them.
TEST(Predict, LinearScoreIgnoresTestFeaturesAboveTrainingRange) {
  set_print_function(print_nothing);
  const data_set narrow = solver_fixtures::random_data_set(21, 3, 15, 4, 6);
  data_set wide = narrow;
  wide.test_rows = 6;
  wide.test_dense.clear();
  for (size_t j = 0; j < narrow.test_labels.size(); ++j) {
    for (int32_t f = 0; f < 4; ++f)
      wide.test_dense.push_back(narrow.test_dense[j * 4 + size_t(f)]);
    wide.test_dense.push_back(1e6 * double(j + 1));
    wide.test_dense.push_back(-7.5);
  }
  trained_run x, y;
  std::srand(3);
  ASSERT_TRUE(
      solver_fixtures::train(narrow, {1, 1, 0.5}, solver_fixtures::kernel(0), x));
  std::srand(3);
  ASSERT_TRUE(
      solver_fixtures::train(wide, {1, 1, 0.5}, solver_fixtures::kernel(0), y));
  EXPECT_TRUE(same_bits(x.result.w, y.result.w));
  EXPECT_TRUE(same_bits(x.result.decision_values, y.result.decision_values));
  EXPECT_EQ(x.result.predicted_labels, y.result.predicted_labels);
}

bool all_finite(const std::vector<double>& values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// An instance without non-zero features has self-kernel 0 under the linear
// kernel: it is skipped and the rest trains normally.
TEST(SolverTraining, InstanceWithoutFeaturesTrainsWithoutNaN) {
  set_print_function(print_nothing);
  data_set data = solver_fixtures::random_data_set(31, 3, 18, 5, 6);
  const int32_t empty_train = 4, empty_test = 2;
  for (int32_t f = 0; f < 5; ++f) {
    data.train_dense[size_t(empty_train) * 5 + size_t(f)] = 0;
    data.test_dense[size_t(empty_test) * 5 + size_t(f)] = 0;
  }
  for (const model_parameters& params :
       {model_parameters{1, 1, 0.5}, model_parameters{10, 1, -1}}) {
    trained_run run;
    ASSERT_TRUE(solver_fixtures::train(data, params,
                                       solver_fixtures::kernel(0), run));
    EXPECT_TRUE(all_finite(run.result.alpha));
    EXPECT_TRUE(all_finite(run.result.beta));
    EXPECT_TRUE(all_finite(run.result.w));
    EXPECT_TRUE(all_finite(run.result.decision_values));
    for (int32_t c = 0; c < 3; ++c)
      EXPECT_EQ(run.result.alpha[size_t(empty_train) * 3 + size_t(c)], 0.0);
    EXPECT_EQ(run.result.beta[size_t(empty_train)], 0.0);
    // The empty test instance scores 0 everywhere: the fallback class 1.
    EXPECT_EQ(run.result.predicted_labels[size_t(empty_test)], 1.0);
    expect_trained_invariants(run, "one empty training instance");
  }
}

TEST(SolverTraining, SeparatesWellSeparatedClusters) {
  set_print_function(print_nothing);
  const data_set data =
      solver_fixtures::gaussian_clusters(2024, 3, 3, 20, 20, 0.5);
  for (int32_t kernel : {0, 1, 2}) {
    trained_run run;
    ASSERT_TRUE(solver_fixtures::train(
        data, {1, 1, 0.5}, solver_fixtures::usable_kernel(kernel), run));
    EXPECT_GT(run.result.accuracy, 0.95) << "kernel " << kernel;
  }
}

// FNV-1a over the raw bytes of the doubles.
uint64_t fnv1a(const std::vector<double>& values) {
  uint64_t hash = 1469598103934665603ull;
  const unsigned char* bytes =
      reinterpret_cast<const unsigned char*>(values.data());
  for (size_t k = 0; k < values.size() * sizeof(double); ++k) {
    hash ^= bytes[k];
    hash *= 1099511628211ull;
  }
  return hash;
}

// Three classes, 15 training and 6 test instances of 4 features.
data_set pinned_data_set() {
  data_set data;
  data.num_features = 4;
  data.test_rows = 4;
  data.train_labels = {1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3, 1, 2, 3};
  data.train_dense = {
      1.5,  0,    0.25, 0,     0,    1.25, 0,    -0.5, 0.5, 0,    1.75, 0,
      2,    0.5,  0,    0,     0,    2,    0.25, 0,    0,   0,    1.5,  0.75,
      1.25, 0,    0,    0.5,   0.25, 1.5,  0,    0,    0,   -0.25, 2,   0,
      0.75, 0,    0,    -0.25, 0,    1,    0,    0.5,  0.5, 0,    1,    1,
      1,    0.25, 0.5,  0,     -0.5, 1.75, 0,    0,    0,   0,    1.25, 0};
  data.test_labels = {1, 2, 3, 1, 2, 3};
  data.test_dense = {1.25, 0, 0, 0,   0, 1.5, 0.25, 0, 0, 0, 1.5, 0,
                     0.5,  0.5, 0, 0, 0, 1,   1,    0, 1, 0, 1,   0.5};
  return data;
}

// The exact bits of a fixed run, so that any change in the order of the
// arithmetic or in the use of the random sequence shows up here.
TEST(SolverPinned, FixedRunReproducesItsBits) {
  set_print_function(print_nothing);
  struct pinned_values {
    int32_t kernel;
    uint64_t alpha_hash, beta_hash, w_hash, decision_hash;
    double alpha12, alpha13, alpha19, alpha28, beta0, beta14;
    double decision2, decision10, w5, w9;
  };
  // Windows' C library draws another random sequence (RAND_MAX is 32 767
  // there), so the instances are visited in another order.
#if defined(_WIN32)
  const pinned_values cases[] = {
      {0, 0xbf121c83aee91e06ull, 0x8a0ba5bbe4f47cdbull, 0xd2286a740fe52728ull,
       0x1f393861dff2afe9ull, -0x1.1e179584f9d1ep-5, 0x1.9f7d6d0f095bap-3,
       -0x1.27c3638c6b62ep-3, -0x1.d85dc91512f13p-2, 0x1.56dd3589bde61p-2,
       0x1.0c0a52f2433d6p-2, -0x1.313810efe5da7p+0, -0x1.51d086c6ef919p-1,
       -0x1.a40d5a8a51a14p-2, -0x1.30c92b95bdcb8p+0},
      {2, 0x962f33b135956fa2ull, 0x0b0ec38dc16b7a7aull, 0, 0x1aa3ebd46aa1ec9full,
       -0x1.8acd2409d2a6p-5, 0x1.5d70840ffc795p-2, -0x1.4e3d59765b29p-3,
       -0x1.e15bc3f1fd23p-2, 0x1.13fda722fd65ep-2, 0x1.b718bf9c4dcfcp-3,
       -0x1.d3ff3427dafdbp-1, -0x1.3e4bc4d43d657p-1, 0, 0},
  };
#else
  const pinned_values cases[] = {
      {0, 0x3caa890c50551efaull, 0x62bbe32b583c77cdull, 0x01a62587ae444efcull,
       0x75844159d79e289eull, -0x1.2368d53e2b086p-5, 0x1.9f1ee3f2734f5p-3,
       -0x1.223b70fdd775fp-3, -0x1.d84689232dc66p-2, 0x1.5808a22758191p-2,
       0x1.0b90fe1d37e6dp-2, -0x1.31788ec1c946cp+0, -0x1.520b243e150a7p-1,
       -0x1.a4de6393655cep-2, -0x1.30980f9f7e067p+0},
      {2, 0xe3dbdf8deff85df0ull, 0x525dd3a906efb673ull, 0, 0x2bf0ca2cf36db2c3ull,
       -0x1.924b9e79b5b4p-5, 0x1.5d5943d525e19p-2, -0x1.496d57e40ece8p-3,
       -0x1.e0983fcf5e364p-2, 0x1.13fd5c7e8b751p-2, 0x1.b5eab67d02e9ep-3,
       -0x1.d472f9e3a8f2bp-1, -0x1.3e433a887d809p-1, 0, 0},
  };
#endif
  for (const pinned_values& pin : cases) {
    SCOPED_TRACE("kernel " + std::to_string(pin.kernel));
    trained_run run;
    std::srand(12345);
    ASSERT_TRUE(solver_fixtures::train(pinned_data_set(), {10, 1, -1},
                                       solver_fixtures::kernel(pin.kernel),
                                       run));
    const solve_result& r = run.result;
    EXPECT_EQ(fnv1a(r.alpha), pin.alpha_hash);
    EXPECT_EQ(fnv1a(r.beta), pin.beta_hash);
    EXPECT_EQ(fnv1a(r.decision_values), pin.decision_hash);
    EXPECT_EQ(r.alpha[12], pin.alpha12);
    EXPECT_EQ(r.alpha[13], pin.alpha13);
    EXPECT_EQ(r.alpha[19], pin.alpha19);
    EXPECT_EQ(r.alpha[28], pin.alpha28);
    EXPECT_EQ(r.beta[0], pin.beta0);
    EXPECT_EQ(r.beta[14], pin.beta14);
    EXPECT_EQ(r.decision_values[2], pin.decision2);
    EXPECT_EQ(r.decision_values[10], pin.decision10);
    if (pin.kernel == linear_kernel) {
      EXPECT_EQ(fnv1a(r.w), pin.w_hash);
      EXPECT_EQ(r.w[5], pin.w5);
      EXPECT_EQ(r.w[9], pin.w9);
    } else {
      EXPECT_TRUE(r.w.empty());
    }
    EXPECT_EQ(r.predicted_labels, (std::vector<double>{1, 2, 3, 1, 2, 3}));
    EXPECT_EQ(r.accuracy, 1.0);
  }
}

// A tabulated problem and the solver prepared for it.
struct prepared_run {
  problem_set problem;
  kernel_options options;
  solver_state state;  // reads problem and options
  solve_result result;
};

// The problem of data with params and an RBF kernel of gamma into run.
void prepare_rbf(const data_set& data, const model_parameters& params,
                 double gamma, prepared_run& run) {
  run.options = solver_fixtures::kernel(rbf_kernel, gamma);
  ASSERT_EQ(solver_fixtures::load_data_set(data, params, run.problem,
                                           run.options),
            0);
  prepare_solver(run.problem, run.options, run.state, run.result);
}

// The plain sum, in increasing l, of kernel_values[l] times the model's
// coefficient of class c (alpha, less beta for the training class) over
// the problem's training instances, of k classes.
double plain_class_sum(const problem_set& problem, const solve_result& result,
                       const double* kernel_values, size_t c, size_t k) {
  double sum = 0;
  for (size_t l = 0; l < size_t(problem.num_train); ++l) {
    const bool own = size_t(problem.train_labels[l]) - 1 == c;
    const double coefficient = own ? result.alpha[l * k + c] - result.beta[l]
                                   : result.alpha[l * k + c];
    const double term = kernel_values[l] * coefficient;
    sum = sum + term;
  }
  return sum;
}

// Each decision value is the plain sum, in increasing l, of k(t_j, x_l)
// times the model's coefficient of class c (alpha, less beta for the
// training class), whatever the class count: the coefficients keep four
// classes a lane and, where K % 4 is 1 or 2, the last ones in pairs apart,
// summed alone or beside the lanes, in one chunk of sixteen or more.
TEST(SolverScores, DecisionValuesArePlainSumsForEveryClassCount) {
  set_print_function(print_nothing);
  for (int32_t classes : {1, 2, 3, 5, 6, 9, 10, 17, 18, 21}) {
    SCOPED_TRACE("classes " + std::to_string(classes));
    const data_set data =
        solver_fixtures::random_data_set(classes, classes, 90, 6, 12);
    prepared_run run;
    prepare_rbf(data, {10, 0.5, 0.2}, 0.3, run);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    const problem_set& problem = run.problem;
    const solve_result& result = run.result;
    run.state.workers = 3;
    std::srand(99);
    run_solver(run.state, run.result);
    const size_t m = size_t(problem.num_train), k = size_t(classes);
    size_t differing = 0;
    for (size_t j = 0; j < size_t(problem.num_test); ++j)
      for (size_t c = 0; c < k; ++c)
        differing += plain_class_sum(problem, result,
                                     problem.test_gram.data() + j * m, c, k) !=
                     result.decision_values[j * k + c];
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(result.passes, 0);
  }
}

// The coefficients as update_score_coef lays them out, read by the sums of
// every class and by the sums of a few: each is the plain sum, in
// increasing l, of the kernel value times alpha (less beta for the
// training class), for class counts with and without a tail pair and for
// groups of one to five classes.
TEST(SolverScores, FewAndAllClassSumsReadTheSameCoefficients) {
  set_print_function(print_nothing);
  for (int32_t classes : {1, 3, 5, 9, 10, 17, 18}) {
    SCOPED_TRACE("classes " + std::to_string(classes));
    const data_set data =
        solver_fixtures::random_data_set(classes + 7, classes, 90, 6, 12);
    prepared_run run;
    prepare_rbf(data, {10, 0.5, 0.2}, 0.3, run);
    ASSERT_FALSE(testing::Test::HasFatalFailure());
    run_solver(run.state, run.result);
    const problem_set& problem = run.problem;
    const solve_result& result = run.result;
    const size_t m = size_t(problem.num_train), k = size_t(classes);
    working_arrays work;
    work.train_class.resize(m);
    for (size_t l = 0; l < m; ++l)
      work.train_class[l] = int32_t(problem.train_labels[l]) - 1;
    work.score_coef.assign(coefficient_count(run.state), 0.0);
    work.nonzero_rows.assign((m + 63) / 64, 0);
    for (size_t l = 0; l < m; ++l)
      update_score_coef(run.state, work, result, int32_t(l));
    std::vector<double> all(size_t(run.state.class_stride) + 8), few(8);
    std::vector<int32_t> picked(8);
    size_t differing = 0;
    for (int32_t j = 0; j < problem.num_test; ++j) {
      const kernel_row row = test_kernel_row(problem, j);
      std::vector<double> plain(k);
      for (size_t c = 0; c < k; ++c)
        plain[c] = plain_class_sum(problem, result, row.values, c, k);
      kernel_class_sums(run.state, row, work.score_coef.data(),
                        work.nonzero_rows.data(), all.data());
      for (size_t c = 0; c < k; ++c) differing += all[c] != plain[c];
      const int32_t most = classes < 5 ? classes : 5;
      for (int32_t count = 1; count <= most; ++count) {
        for (int32_t p = 0; p < count; ++p)
          picked[size_t(p)] = (j + p) % classes;
        kernel_class_scores(run.state, row, picked.data(), count,
                            work.score_coef.data(), work.nonzero_rows.data(),
                            few.data());
        for (int32_t p = 0; p < count; ++p)
          differing += few[size_t(p)] != plain[size_t(picked[size_t(p)])];
      }
    }
    EXPECT_EQ(differing, 0u);
  }
}

// Visits in flight (later visits' sums run ahead on helpers) give the bits
// of one visit at a time on the calling thread, for classes summed one by
// one (few active) and in lanes (many), with instances taken out of their
// passes on the way, whether the visits wait for their helpers, give them
// up whenever they are not done, or wait a while, and with helpers stopped
// and started again over and over (as after a load that put them aside).
TEST(SolverVisitsInFlight, SameBitsAsOneVisitAtATime) {
  set_print_function(print_nothing);
  struct run_setting {
    int32_t workers;
    bool sequential;
    helper_wait wait;
  };
  const run_setting settings[] = {{1, false, wait_always},
                                  {4, true, wait_always},
                                  {2, false, wait_always},
                                  {4, false, wait_always},
                                  {4, false, wait_never},
                                  {3, false, wait_a_while},
                                  {3, false, wait_retrying}};
  const int32_t class_counts[] = {3, 9};
  int64_t removals = 0;
  for (int32_t classes : class_counts) {
    SCOPED_TRACE("classes " + std::to_string(classes));
    const data_set data =
        solver_fixtures::random_data_set(31, classes, 700, 12, 40, 0.5);
    std::vector<solve_result> results;
    for (const run_setting& setting : settings) {
      prepared_run run;
      prepare_rbf(data, {100, 0.5, 0.2}, 0.1, run);
      ASSERT_FALSE(testing::Test::HasFatalFailure());
      solver_state& state = run.state;
      solve_result& result = run.result;
      state.workers = setting.workers;
      state.sequential_visits = setting.sequential;
      state.wait_for_helpers = setting.wait;
      setenv("KELVO_PROFILE", "1", 1);
      current_profile = call_profile{};
      std::srand(777);
      run_solver(state, result);
      unsetenv("KELVO_PROFILE");
      // Visits that never wait may find no helper done, whatever the
      // machine; the others must have had some run ahead.
      if (setting.wait == wait_always) {
        EXPECT_EQ(current_profile.ahead_rows > 0,
                  setting.workers > 1 && !setting.sequential)
            << setting.workers << " workers";
      }
      removals += current_profile.removals;
      results.push_back(result);
    }
    for (size_t r = 1; r < results.size(); ++r) {
      SCOPED_TRACE("setting " + std::to_string(r));
      EXPECT_EQ(fnv1a(results[r].alpha), fnv1a(results[0].alpha));
      EXPECT_EQ(fnv1a(results[r].beta), fnv1a(results[0].beta));
      EXPECT_EQ(fnv1a(results[r].decision_values),
                fnv1a(results[0].decision_values));
    }
  }
  EXPECT_GT(removals, 0);
}

}  // namespace
