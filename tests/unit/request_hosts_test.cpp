// One table of training inputs and the refusal each host gives them: the
// MEX host's whole call through mexFunction on the test host (its console
// line) and the Python module's fill of the same arrays (the sentence it
// raises). Where both refuse with one code, the two texts are the same
// bytes; a code only one host words so is named for that host alone.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "call/training.h"
#include "hosts/test/test_host.h"
#include "machine/memory.h"
#include "python/src/convert.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]);

namespace {

const double nan = std::numeric_limits<double>::quiet_NaN();

struct host_case {
  const char* name;
  std::vector<double> labels;     // class numbers of the instances
  std::vector<double> instances;  // [m*2] instance i's features at 2i
  double lambda;                  // with mu 1 and theta 0.5
  bool short_of_memory;           // a memory figure far below the call's
  refusal_code mex;               // the MEX host's refusal, or accepted
  refusal_code python;            // the Python module's
};

const host_case host_cases[] = {
    {"trains", {1, 2, 1, 2}, {1, 0, 0, 1, 2, 0, 0, 2}, 1, false, accepted,
     accepted},
    {"lambda 0", {1, 2, 1, 2}, {1, 0, 0, 1, 2, 0, 0, 2}, 0, false,
     bad_parameter, bad_parameter},
    {"a label below 1", {1, 0.5, 1, 2}, {1, 0, 0, 1, 2, 0, 0, 2}, 1, false,
     train_labels_invalid, train_labels_invalid},
    {"a label of 2^31", {1, 2147483648.0, 1, 2}, {1, 0, 0, 1, 2, 0, 0, 2}, 1,
     false, train_label_too_large, train_label_too_large},
    {"a NaN value", {1, 2, 1, 2}, {1, 0, nan, 1, 2, 0, 0, 2}, 1, false,
     train_values_invalid, train_values_invalid},
    // The value goes before the memory plan in both.
    {"a NaN value, short of memory", {1, 2, 1, 2}, {1, 0, nan, 1, 2, 0, 0, 2},
     1, true, train_values_invalid, train_values_invalid},
    {"short of memory", {1, 2, 1, 2}, {1, 0, 0, 1, 2, 0, 0, 2}, 1, true,
     call_memory, call_memory},
    // The parameters go before the counts in both.
    {"one label short, lambda 0", {1, 2, 1}, {1, 0, 0, 1, 2, 0, 0, 2}, 0,
     false, bad_parameter, bad_parameter},
    {"one label short", {1, 2, 1}, {1, 0, 0, 1, 2, 0, 0, 2}, 1, false,
     train_length, class_count_misfit},
};

// The MEX call kelvo(labels, instances, [], sparse(2, 0), params, '-q'):
// its console text, and whether it handed back a model.
std::string mex_console(const host_case& c, bool& trained) {
  const size_t m = c.instances.size() / 2;
  std::vector<double> by_column(c.instances);  // 2 x m column-major
  const double params[] = {c.lambda, 1, 0.5};
  mxArray* in[6] = {
      test_host::make_column(c.labels),
      test_host::make_sparse_from_dense(2, m, by_column),
      test_host::make_full(0, 0, {}),
      test_host::make_sparse_from_dense(2, 0, {}),
      test_host::make_full(1, 3, {params[0], params[1], params[2]}),
      test_host::make_text("-q")};
  mxArray* out[6] = {};
  test_host::clear_console();
  mexFunction(6, out, 6, const_cast<const mxArray**>(in));
  trained = test_host::rows(out[3]) == m;
  test_host::release_all(out, 6);
  test_host::release_all(in, 6);
  return test_host::console();
}

// The Python module's fit request of the same arrays (compressed rows of
// the values other than 0, two classes given) through the same loader.
refusal python_outcome(const host_case& c) {
  const int64_t m = int64_t(c.instances.size() / 2);
  std::vector<double> values;
  std::vector<int32_t> columns, starts = {0};
  for (int64_t i = 0; i < m; ++i) {
    for (int32_t f = 0; f < 2; ++f)
      if (c.instances[size_t(2 * i + f)] != 0) {
        values.push_back(c.instances[size_t(2 * i + f)]);
        columns.push_back(f);
      }
    starts.push_back(int32_t(values.size()));
  }
  const double params[] = {c.lambda, 1, 0.5};
  const training_request request = fit_request(
      compressed_rows(m, 2, values.data(), columns.data(), false,
                      starts.data(), false, m + 1, int64_t(values.size())),
      number_vector(c.labels.data(), int64_t(c.labels.size()), 1), 2, params,
      kernel_options{}, 0.01, 100000);
  problem_set problem;
  kernel_options options;
  const refusal outcome =
      load_training_request(request, read_call_settings(), problem, options);
  release_problem(problem);
  return outcome;
}

TEST(RequestHosts, BothHostsRefuseTheSameInputsAlike) {
  for (const host_case& c : host_cases) {
    if (c.short_of_memory) set_available_memory_override(int64_t(1) << 20);
    bool trained = false;
    const std::string console = mex_console(c, trained);
    const refusal python = python_outcome(c);
    clear_available_memory_override();
    EXPECT_EQ(python.code, c.python) << c.name << ": " << python.sentence;
    if (c.mex == accepted) {
      EXPECT_TRUE(trained) << c.name << ": " << console;
      EXPECT_EQ(console, "") << c.name;
    } else if (c.mex == c.python) {
      EXPECT_EQ(console, console_line(python)) << c.name;
    } else {
      EXPECT_EQ(console, console_line(refuse(c.mex))) << c.name;
    }
  }
}

}  // namespace
