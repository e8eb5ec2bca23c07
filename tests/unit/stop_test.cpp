// How a training ends: converged, a budget spent, or stopped on a value
// that is not finite, which kelvo refuses with its cause and six empty
// outputs, in either form of the kernel values and on one thread or more.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <string>
#include <vector>

#include "call/refusals.h"
#include "console/messages.h"
#include "hosts/test/test_host.h"
#include "solver/driver.h"
#include "tests/unit/posix_shims.h"
#include "tests/unit/solver_fixtures.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]);

namespace {

using solver_fixtures::data_set;
using solver_fixtures::kernel;
using solver_fixtures::model_parameters;
using solver_fixtures::trained_run;

const double infinity = std::numeric_limits<double>::infinity();

// Seven instances in two features whose sigmoid kernel (gamma 1, coef0 0)
// is not positive semi-definite: the multipliers grow without bound.
data_set sigmoid_divergent() {
  data_set data;
  data.num_features = 2;
  data.test_rows = 2;
  data.train_dense = {-2.5, -0.5, -1.5, -2.5, -2.5, 0, -1.5,
                      4,    0,    0.5,  0,    -1.5, 1.5, 1};
  for (int32_t i = 0; i < 7; ++i) data.train_labels.push_back(1 + i % 2);
  data.test_labels = data.train_labels;
  data.test_dense = data.train_dense;
  return data;
}

bool all_finite(const std::vector<double>& values) {
  for (double v : values)
    if (!std::isfinite(v)) return false;
  return true;
}

// kelvo's whole call on data: the console and the outputs.
struct call_output {
  std::string console;
  std::vector<std::vector<double>> outputs;  // [6] values, column-major
  std::vector<size_t> sizes;                 // [6] rows * cols
};

call_output call_kelvo(const data_set& data, const model_parameters& params,
                       const std::string& options) {
  const size_t m = data.train_labels.size();
  const size_t n = data.test_labels.size();
  mxArray* in[6] = {
      test_host::make_column(data.train_labels),
      test_host::make_sparse_from_dense(size_t(data.num_features), m,
                                        data.train_dense),
      test_host::make_column(data.test_labels),
      test_host::make_sparse_from_dense(size_t(data.test_rows), n,
                                        data.test_dense),
      test_host::make_full(1, 3, {params.lambda, params.mu, params.theta}),
      test_host::make_text(options)};
  mxArray* out[6] = {};
  test_host::clear_console();
  mexFunction(6, out, 6, const_cast<const mxArray**>(in));
  call_output result;
  result.console = test_host::console();
  for (mxArray* array : out) {
    result.outputs.push_back(test_host::values(array));
    result.sizes.push_back(test_host::rows(array) * test_host::cols(array));
  }
  test_host::release_all(out, 6);
  test_host::release_all(in, 6);
  return result;
}

// Every way a training meets a value that is not finite: the solver's stop,
// a model that stays finite (the block is not applied), no prediction;
// kelvo's call prints the banner and the cause and returns six 0x0
// outputs. Each in the tabulated form and with rows on demand, on one
// thread and on three (visits in flight).
TEST(TrainingStop, NotFiniteStopsWithItsCause) {
  set_print_function(print_nothing);
  const struct {
    const char* name;
    data_set data;
    model_parameters params;
    kernel_options options;
    const char* option_text;
    training_stop stop;
  } cases[] = {
      {"sigmoid, not positive semi-definite", sigmoid_divergent(), {},
       kernel(sigmoid_kernel, 1, 0), "-k 3 -g 1", stop_diverged},
      {"RBF, gamma inf: k(x, x) is NaN",
       solver_fixtures::random_data_set(3, 3, 12, 4, 5), {},
       kernel(rbf_kernel, infinity), "-k 2 -g 1e999", stop_kernel_not_finite},
      {"polynomial overflows", solver_fixtures::random_data_set(3, 3, 12, 4, 5),
       {}, kernel(polynomial_kernel, 1e300, 1, 3), "-k 1 -g 1e300 -c 1",
       stop_kernel_not_finite},
      {"polynomial, b*c - a*a cancels",
       solver_fixtures::random_data_set(3, 3, 12, 4, 5), {},
       kernel(polynomial_kernel, 3, 1, 40), "-k 1 -g 3 -c 1 -d 40",
       stop_kernel_too_large},
      {"lambda so small that the block terms overflow",
       solver_fixtures::random_data_set(3, 3, 12, 4, 5), {1e-310, 1, 0.5},
       kernel(rbf_kernel, 0.5), "-k 2 -g 0.5", stop_parameters_not_finite},
  };
  for (const char* gram : {"tabulated", "rows"})
    for (const char* threads : {"1", "3"}) {
      setenv("KELVO_GRAM", gram, 1);
      setenv("KELVO_NUM_THREADS", threads, 1);
      for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ", " + gram + ", " + threads +
                     " threads");
        trained_run run;
        std::srand(1);
        ASSERT_TRUE(solver_fixtures::train(c.data, c.params, c.options, run));
        EXPECT_EQ(run.result.stop, c.stop) << stop_name(run.result.stop);
        EXPECT_TRUE(all_finite(run.result.alpha));
        EXPECT_TRUE(all_finite(run.result.beta));
        EXPECT_TRUE(all_finite(run.result.w));
        for (double v : run.result.predicted_labels) EXPECT_EQ(v, 0.0);

        std::srand(1);
        const call_output call = call_kelvo(c.data, c.params, c.option_text);
        set_print_function(print_nothing);
        EXPECT_EQ(call.console, std::string(kernel_banner(c.options.kernel_type)) +
                                    console_line(training_refusal(c.stop)));
        for (size_t size : call.sizes) EXPECT_EQ(size, 0u);
      }
    }
  unsetenv("KELVO_GRAM");
  unsetenv("KELVO_NUM_THREADS");
}

// The stop of a training that ends well, from the same problem under
// settings that end it each way; a pass budget of one ends every series
// after its first pass.
TEST(TrainingStop, TellsWhichLimitEndedTheTraining) {
  set_print_function(print_nothing);
  const data_set data = solver_fixtures::random_data_set(1, 3, 24, 5, 10);
  const struct {
    int32_t kernel;
    model_parameters params;
    int32_t max_passes;
    training_stop stop;
  } cases[] = {
      {linear_kernel, {1, 1, 0.5}, 100000, stop_converged},
      {rbf_kernel, {1, 1, 0.5}, 100000, stop_converged},
      {linear_kernel, {100, 1, -1}, 100000, stop_outer_iterations},
      {rbf_kernel, {100, 1, -1}, 100000, stop_outer_iterations},
      {linear_kernel, {1, 1, 0.5}, 1, stop_pass_budget},
      {rbf_kernel, {1, 1, 0.5}, 1, stop_pass_budget},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("kernel " + std::to_string(c.kernel) + " lambda " +
                 std::to_string(c.params.lambda) + " max_passes " +
                 std::to_string(c.max_passes));
    trained_run run;
    ASSERT_TRUE(solver_fixtures::train(
        data, c.params, solver_fixtures::usable_kernel(c.kernel), run));
    solver_state state;
    solve_result result;
    prepare_solver(run.problem, run.options, state, result);
    state.max_passes = c.max_passes;
    std::srand(7);
    run_solver(state, result);
    EXPECT_EQ(result.stop, c.stop) << stop_name(result.stop);
    EXPECT_TRUE(all_finite(result.decision_values));
    if (c.stop == stop_outer_iterations) {
      EXPECT_EQ(result.outer_iterations, 10);
    }
    if (c.max_passes == 1) {
      EXPECT_EQ(result.passes, result.outer_iterations);
    }
  }
}

// A looser pass tolerance ends each series sooner: fewer passes.
TEST(TrainingStop, PassToleranceSetsWhereASeriesEnds) {
  set_print_function(print_nothing);
  const data_set data = solver_fixtures::random_data_set(2, 3, 30, 5, 5);
  trained_run run;
  ASSERT_TRUE(solver_fixtures::train(data, {1, 1, 0.5},
                                     solver_fixtures::usable_kernel(rbf_kernel),
                                     run));
  int64_t passes[2] = {};
  const double eps[2] = {0.01, 1};
  for (int k = 0; k < 2; ++k) {
    solver_state state;
    solve_result result;
    prepare_solver(run.problem, run.options, state, result);
    state.eps = eps[k];
    std::srand(3);
    run_solver(state, result);
    EXPECT_EQ(result.stop, stop_converged);
    passes[k] = result.passes;
  }
  EXPECT_LT(passes[1], passes[0]);
}

}  // namespace
