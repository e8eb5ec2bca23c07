// Whole calls through mexFunction on the test host: the console text to the
// byte, the output slots and their layout, and that every call, refused or
// not, leaves no array and no record behind.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "console/interrupt.h"
#include "hosts/test/test_host.h"
#include "machine/memory.h"
#include "call/footprint.h"
#include "parallel/parallel.h"
#include "problem/problem.h"
#include "solver/records.h"
#include "tests/unit/posix_shims.h"

namespace {

using test_host::array_kind;

// Compared byte for byte with the console, so a changed space or line break in the usage text
// fails the tests. refusal_cases uses the same text, alone or after "unknown option".
const char expected_usage[] =
    "Usage: [acc, pre, pre_value, alpha, beta, w] = kelvo(training_label, "
    "training_instance, testing_label, testing_instance, [lambda, mu, theta], "
    "'kelvo_options');\n"
    "input:\n"
    "training_label    : a m*1 column vector\n"
    "training_instance : a d*m sparse matrix, each column is an instance\n"
    "testing_label     : a m_test*1 column vector\n"
    "testing_instance  : a d*m_test sparse matrix, each column is an instance\n"
    "lambda, mu, theta : parameters\n"
    "kelvo_options:\n"
    "-k kernel_type: set type of kernel function (default 0)\n"
    "\t0 -- linear     : u'*v\n"
    "\t1 -- polynomial : (gamma*u'*v + coef0)^degree\n"
    "\t2 -- RBF        : exp(-gamma*|u-v|^2)\n"
    "\t3 -- sigmoid    : tanh(gamma*u'*v + coef0)\n"
    "-d degree : set degree in kernel function (default 3)\n"
    "-g gamma  : set gamma in kernel function (default 1/num_features)\n"
    "-c coef0  : set coef0 in kernel function (default 0)\n"
    "-q        : quiet mode (no outputs)\n"
    "output:\n"
    "accuracy  : testing accuracy\n"
    "pre       : predicted labels for testing instances\n"
    "pre_value : predicted values for testing instances\n"
    "alpha     : dual solution\n"
    "beta      : dual solution\n"
    "w         : orimal solution for linear kernel only\n";

// A 3-class problem with 7 features, 5 training and 4 test instances, dense
// and column-major (one column per instance). Each class owns two features,
// the seventh is shared, so every kernel below predicts all four right.
constexpr size_t d = 7, m = 5, num_test = 4, k = 3;
// One label per column of train_dense. Class numbers start at 1, while the code below counts
// classes from 0, hence the subtraction in coefficient().
const std::vector<double> train_labels = {1, 2, 3, 1, 2};
// A source line holds the d values of one instance, so feature f of instance l is at l * d + f.
// Feature 3 of instance 3 is at 3 * 7 + 3 = 24 and reads 0.6.
const std::vector<double> train_dense = {
    1, 0, 0, 0.5, 0, 0, 0.1,    //
    0, 1, 0, 0, 0.5, 0, 0.2,    //
    0, 0, 1, 0, 0, 0.5, 0.3,    //
    0.8, 0, 0, 0.6, 0, 0, 0.4,  //
    0, 0.9, 0, 0, 0.4, 0, 0.5};
// These are also the predictions expected of the trained model: the linear test compares the
// second output with them, and the accuracy tests count 4 of 4.
const std::vector<double> test_labels = {1, 2, 3, 2};
const std::vector<double> test_dense = {
    1, 0, 0, 0.4, 0, 0, 0.2,    //
    0, 1, 0, 0, 0.6, 0, 0.3,    //
    0, 0, 1, 0, 0, 0.7, 0.4,    //
    0, 1, 0, 0, 0.5, 0, 0.9};

// Marks an output slot the call has not written. It differs from nullptr, so a test can tell an
// untouched slot from one set to null. It points to no array and must not be passed to release()
// or to the accessors.
mxArray* const sentinel = reinterpret_cast<mxArray*>(uintptr_t(0x5e41));

// Both pointers must address the first of d consecutive values, such as &train_dense[l * d].
double dot(const double* u, const double* v) {
  double sum = 0;
  for (size_t f = 0; f < d; ++f) sum += u[f] * v[f];
  return sum;
}

// The added 1 keeps the tolerance usable when the expected value is 0, where it is 1e-9. For an
// expected value of 4 it is 5e-9.
void expect_near_relative(double actual, double expected, const char* what) {
  EXPECT_NEAR(actual, expected, 1e-9 * (1 + std::fabs(expected))) << what;
}

// Owns the arrays on both sides of a call. A test changes inputs, runs call(), reads out_, then
// frees the results with release_outputs(); SetUp and TearDown frame this with a count of live
// arrays, so an array lost on the way fails the test that lost it.
class Gateway : public ::testing::Test {
 protected:
  // The order matters: the failure hook is reset before arrays are created, and the baseline is
  // read before make_inputs(). The seven inputs therefore lie above the baseline, which is why
  // tests expect baseline_ + 7 once the outputs are released.
  void SetUp() override {
    test_host::fail_creation_after(-1);
    test_host::clear_interrupt();
    clear_available_memory_override();
    baseline_ = test_host::live_arrays();
    make_inputs();
    for (mxArray*& slot : out_) slot = sentinel;
  }

  // Runs after a fatal assertion as well, so it resets the host's hooks and the memory figure
  // itself, not relying on the test to have done so. Outputs and inputs must be gone before the
  // count is compared.
  void TearDown() override {
    test_host::fail_creation_after(-1);
    test_host::clear_interrupt();
    clear_available_memory_override();
    release_outputs();
    test_host::release_all(in_, 7);
    EXPECT_EQ(test_host::live_arrays(), baseline_) << "arrays left behind";
  }

  // The seven inputs of a well-formed call (the seventh for the count
  // checks), replacing whatever the slots hold.
  void make_inputs() {
    // From SetUp the slots are still null; later calls free what a test put there, so that
    // rebuilding the inputs leaves the live count unchanged.
    test_host::release_all(in_, 7);
    in_[0] = test_host::make_column(train_labels);
    in_[1] = test_host::make_sparse_from_dense(d, m, train_dense);
    in_[2] = test_host::make_column(test_labels);
    in_[3] = test_host::make_sparse_from_dense(d, num_test, test_dense);
    in_[4] = test_host::make_full(1, 3, {1, 1, 0.5});
    in_[5] = test_host::make_text("");
    in_[6] = test_host::make_full(1, 1, {1});
  }

  // Replaces input i (0 to 6) by a fresh array.
  void set_input(int i, mxArray* array) {
    // The fixture takes ownership of the new array. One array goes and one comes, so the count
    // stays at seven inputs above the baseline.
    test_host::release(in_[i]);
    in_[i] = array;
  }
  // Fills the sixth input, which takes effect only in calls made with nrhs of at least 6.
  void set_options(const std::string& text) {
    set_input(5, test_host::make_text(text));
  }

  // One call asking for nlhs outputs, the console cleared before it.
  void call(int nlhs, int nrhs) {
    // Clearing first makes console() hold the text of this call alone. The output slots are not
    // released here: a test that calls again must run release_outputs() first, or the new pointers
    // replace the old ones and those arrays are lost.
    test_host::clear_console();
    // The cast is needed because C++ does not convert mxArray** to const mxArray** implicitly.
    mexFunction(nlhs, out_, nrhs, const_cast<const mxArray**>(in_));
  }

  // Putting the sentinel back makes a second run harmless: TearDown calls this again after tests
  // that have already released their outputs, and nothing is freed twice.
  void release_outputs() {
    for (mxArray*& slot : out_) {
      if (slot != sentinel) test_host::release(slot);
      slot = sentinel;
    }
  }

  // Outputs are column-major. In the 4 x 3 decision values, at(2, 1, 2) reads element 1 + 2 * 4 =
  // 9. The indices are not checked, so the slot must hold an array of sufficient shape.
  double at(int slot, size_t r, size_t c) const {
    return test_host::values(out_[slot])[r + c * test_host::rows(out_[slot])];
  }

  // The assertion stops this helper before rows() and cols() would read through the sentinel. It
  // returns from the helper only; the calling test goes on.
  void expect_shape(int slot, size_t rows, size_t cols) const {
    ASSERT_NE(out_[slot], sentinel) << "slot " << slot;
    EXPECT_EQ(test_host::rows(out_[slot]), rows) << "slot " << slot;
    EXPECT_EQ(test_host::cols(out_[slot]), cols) << "slot " << slot;
  }

  // Meant for calls that asked for six outputs or more; with fewer, the slots not asked for still
  // hold the sentinel and fail here.
  void expect_six_empty() const {
    for (int slot = 0; slot < 6; ++slot) expect_shape(slot, 0, 0);
  }

  mxArray* in_[7] = {};
  mxArray* out_[8] = {};  // two spare slots that must stay untouched
  // Live arrays before the inputs were made. It need not be 0, so arrays that existed earlier do
  // not count against this test.
  long baseline_ = 0;
};

TEST_F(Gateway, UsageTextForAnyInputCountButFiveOrSix) {
  for (int nrhs : {0, 1, 4, 7}) {
    call(6, nrhs);
    EXPECT_EQ(test_host::console(), expected_usage) << nrhs << " inputs";
    expect_six_empty();
    release_outputs();
  }
}

// A refused call: which input to replace (or none), the option string
// (nullptr: five inputs) and the exact console text.
struct refusal_case {
  const char* name;
  // Index into in_, or -1 to leave the well-formed inputs as they are.
  int input;
  // A function, not an array, so that the input is created when its case runs and set_input can
  // take ownership of it. An array made with the table would upset the live count of the other
  // cases.
  mxArray* (*make)();
  const char* options;
  std::string console;
};

// Close cases differ in their text: "-x 1" prints "unknown option" before the usage, while "-x" as
// the last word has no value after it and prints the usage alone, as "-k" does.
std::vector<refusal_case> refusal_cases() {
  const std::string usage = expected_usage;
  const std::string not_double =
      "Error: label vector and instance matrix must be double\n";
  const std::string not_sparse = "Error: instance matrix must be sparse\n";
  return {
      {"logical training labels", 0,
       [] { return test_host::make_other(array_kind::logical, m, 1); },
       nullptr, not_double},
      {"single test labels", 2,
       [] { return test_host::make_other(array_kind::single, num_test, 1); },
       nullptr, not_double},
      {"sparse logical training matrix", 1,
       [] { return test_host::make_other(array_kind::logical, d, m, true); },
       nullptr, not_double},
      // The type check comes before the option string is read.
      {"single test matrix before a bad option", 3,
       [] { return test_host::make_other(array_kind::single, d, num_test); },
       "-x 1", not_double},
      {"unknown option", -1, nullptr, "-x 1", "unknown option\n" + usage},
      {"unknown option after -q", -1, nullptr, "-q -x 1",
       "unknown option\n" + usage},
      {"unknown option last", -1, nullptr, "-k 1 -x", usage},
      {"option without value", -1, nullptr, "-k", usage},
      {"kernel number out of range", -1, nullptr, "-k 4", usage},
      {"numeric option input", 5,
       [] { return test_host::make_full(1, 1, {2}); }, "", usage},
      {"full training matrix", 1,
       [] { return test_host::make_full(d, m, train_dense); }, nullptr,
       not_sparse},
      {"full test matrix, quiet", 3,
       [] { return test_host::make_full(d, num_test, test_dense); }, "-q",
       not_sparse},
      {"training length", 0,
       [] { return test_host::make_column({1, 2, 3, 1}); }, nullptr,
       "Length of training label vector does not match # of training "
       "instances\n"},
      {"testing length, quiet", 2,
       [] { return test_host::make_column({1, 2, 3}); }, "-q",
       "Length of testing label vector does not match # of testing "
       "instances\n"},
      {"two parameters", 4,
       [] { return test_host::make_full(1, 2, {1, 1}); }, nullptr,
       "Error: [lambda, mu, theta] must be a full double array with at least "
       "three elements\n"},
      {"NaN lambda", 4,
       [] { return test_host::make_full(1, 3, {NAN, 1, 0.5}); }, nullptr,
       "Error: lambda must be a finite number above 0\n"},
      {"sparse labels", 0,
       [] {
         // The values are the valid training labels and the type is double, so the sparse storage
         // is the one reason left for a refusal.
         return test_host::make_sparse_from_dense(m, 1, train_labels);
       },
       nullptr,
       "Error: label vector must be a full (not sparse) double column\n"},
      {"label zero", 0,
       [] { return test_host::make_column({1, 2, 0, 1, 2}); }, nullptr,
       "Error: training labels must be finite class numbers of at least 1\n"},
  };
}

TEST_F(Gateway, RefusedCallsPrintTheirMessageAndReturnSixEmpty) {
  for (const refusal_case& c : refusal_cases()) {
    SCOPED_TRACE(c.name);
    if (c.input >= 0) set_input(c.input, c.make());
    if (c.options && c.input != 5) set_options(c.options);
    call(6, c.options ? 6 : 5);
    EXPECT_EQ(test_host::console(), c.console);
    expect_six_empty();
    release_outputs();
    EXPECT_EQ(test_host::live_arrays(), baseline_ + 7);
    make_inputs();
  }
}

TEST_F(Gateway, ConsoleShowsBannerAndAccuracyWithOnePercentSign) {
  const char* banners[] = {"solve LINEAR kernel kelvo\n",
                           "solve POLY kernel kelvo\n",
                           "solve RBF kernel kelvo\n",
                           "solve SIGMOID kernel kelvo\n"};
  // Entry i belongs to banner i. The first has no -k and so checks that the linear kernel is the
  // default.
  const char* options[] = {"", "-k 1 -g 0.5 -c 1 -d 2", "-k 2",
                           "-k 3 -g 0.5 -c 0.1"};
  for (int kernel = 0; kernel < 4; ++kernel) {
    SCOPED_TRACE(options[kernel]);
    set_options(options[kernel]);
    call(1, 6);
    EXPECT_EQ(test_host::console(),
              std::string(banners[kernel]) + "Accuracy = 100% (4/4)\n");
    release_outputs();
    // The same call again with -q: the banner and the accuracy line must both go, while the
    // accuracy output stays.
    set_options(std::string(options[kernel]) + " -q");
    call(1, 6);
    EXPECT_EQ(test_host::console(), "");
    ASSERT_NE(out_[0], sentinel);
    EXPECT_EQ(at(0, 0, 0), 1.0) << "quiet mode keeps the accuracy";
    release_outputs();
  }
}

TEST_F(Gateway, AccuracyLineCountsWrongPredictions) {
  // The predictions are 1, 2, 3, 2: the labels 3 and 0.5 miss, 2.9 is
  // truncated to a match.
  set_input(2, test_host::make_column({1, 3, 0.5, 2.9}));
  call(1, 5);
  EXPECT_EQ(test_host::console(),
            "solve LINEAR kernel kelvo\nAccuracy = 50% (2/4)\n");
  // The output is a fraction, whereas the console line shows the same figure as a percentage.
  EXPECT_EQ(at(0, 0, 0), 0.5);
}

TEST_F(Gateway, OutputShapes) {
  call(6, 5);
  expect_shape(0, 1, 1);
  expect_shape(1, num_test, 1);
  expect_shape(2, num_test, k);
  expect_shape(3, m, k);
  expect_shape(4, m, 1);
  expect_shape(5, k, d);
  release_outputs();
  set_options("-k 2");
  call(6, 6);
  expect_shape(1, num_test, 1);
  expect_shape(2, num_test, k);
  expect_shape(3, m, k);
  expect_shape(4, m, 1);
  // The weight matrix exists for the linear kernel alone; the RBF call still fills the slot, with
  // a 0x0 array.
  expect_shape(5, 0, 0);
}

// alpha(l, c) - [y_l = c] beta(l): the weight of training instance l in the
// score of class c, read from the column-major outputs.
double coefficient(double alpha_lc, size_t l, size_t c, double beta_l) {
  // Instance 1 has label 2, class index 1: its beta is subtracted for c = 1, while for c = 0 and c
  // = 2 the result is alpha alone.
  return alpha_lc - (size_t(train_labels[l]) - 1 == c ? beta_l : 0.0);
}

TEST_F(Gateway, LinearOutputsHoldTheModelInHostLayout) {
  call(6, 5);
  ASSERT_EQ(test_host::rows(out_[5]), k);
  // Guards against an empty success: with alpha and beta at zero, the row sums and the rebuilt
  // weights below would agree without any training.
  double largest = 0;
  for (size_t l = 0; l < m; ++l) {
    double row_sum = 0;
    for (size_t c = 0; c < k; ++c) {
      row_sum += at(3, l, c);
      largest = std::fmax(largest, std::fabs(at(3, l, c)));
    }
    EXPECT_NEAR(row_sum, 0, 1e-12) << "alpha row " << l;
    EXPECT_GE(at(4, l, 0), 0) << "beta " << l;
  }
  ASSERT_GT(largest, 1e-6) << "training left alpha at zero";
  for (size_t c = 0; c < k; ++c)
    for (size_t f = 0; f < d; ++f) {
      // Rebuilds w(c, f) as the sum over training instances of x_l(f) times their coefficient,
      // which ties output 5 to outputs 3 and 4.
      double expected = 0;
      for (size_t l = 0; l < m; ++l)
        expected += train_dense[l * d + f] *
                    coefficient(at(3, l, c), l, c, at(4, l, 0));
      expect_near_relative(at(5, c, f), expected, "w(c, f)");
    }
  for (size_t j = 0; j < num_test; ++j)
    for (size_t c = 0; c < k; ++c) {
      // Starts from the returned w, not from alpha, so an error in the scores shows apart from an
      // error in the weights.
      double expected = 0;
      for (size_t f = 0; f < d; ++f)
        expected += at(5, c, f) * test_dense[j * d + f];
      expect_near_relative(at(2, j, c), expected, "pre_value(j, c)");
    }
  for (size_t j = 0; j < num_test; ++j)
    EXPECT_EQ(at(1, j, 0), test_labels[j]) << "pre " << j;
}

TEST_F(Gateway, RbfDecisionValuesComeFromTheMultipliers) {
  set_options("-k 2 -g 0.7");
  call(6, 6);
  for (size_t j = 0; j < num_test; ++j)
    for (size_t c = 0; c < k; ++c) {
      double expected = 0;
      for (size_t l = 0; l < m; ++l) {
        // The squared distance comes from three dot products. For test instance 0 and training
        // instance 0 it is 1.2 + 1.26 - 2 * 1.22 = 0.02, so the kernel value is exp(-0.014), about
        // 0.986.
        const double* t = &test_dense[j * d];
        const double* x = &train_dense[l * d];
        const double kernel =
            std::exp(-(dot(t, t) + dot(x, x) - 2 * dot(t, x)) * 0.7);
        expected += kernel * coefficient(at(3, l, c), l, c, at(4, l, 0));
      }
      expect_near_relative(at(2, j, c), expected, "pre_value(j, c)");
    }
}

TEST_F(Gateway, FillsExactlyTheRequestedSlotsAndAlwaysOne) {
  for (bool refused : {false, true}) {
    for (int nlhs : {0, 1, 2, 6, 7}) {
      SCOPED_TRACE(std::string(refused ? "refused" : "trained") +
                   ", nlhs " + std::to_string(nlhs));
      call(nlhs, refused ? 4 : 5);
      const int filled = nlhs < 1 ? 1 : (nlhs > 6 ? 6 : nlhs);
      for (int slot = 0; slot < 8; ++slot) {
        if (slot < filled) {
          EXPECT_NE(out_[slot], sentinel) << "slot " << slot;
          EXPECT_NE(out_[slot], nullptr) << "slot " << slot;
        } else {
          EXPECT_EQ(out_[slot], sentinel) << "slot " << slot;
        }
      }
      release_outputs();
      EXPECT_EQ(test_host::live_arrays(), baseline_ + 7);
    }
  }
}

TEST(GatewayVersion, RequiredApiVersionWords) {
  // Both start at 0, so a word the function fails to write does not pass by chance.
  unsigned int release = 0, api = 0;
  mexfilerequiredapiversion(&release, &api);
  EXPECT_EQ(release, 131450u);
  EXPECT_EQ(api, 0x07300000u);
}

TEST_F(Gateway, AllocationFailureWhileWritingOutputsLeavesTheCall) {
  for (const char* options : {"-q", "-q -k 2"}) {
    SCOPED_TRACE(options);
    set_options(options);
    test_host::clear_console();
    test_host::fail_creation_after(2);
    EXPECT_THROW(
        mexFunction(6, out_, 6, const_cast<const mxArray**>(in_)),
        test_host::out_of_memory_error);
    for (int slot = 2; slot < 8; ++slot)
      EXPECT_EQ(out_[slot], sentinel) << "slot " << slot;
    EXPECT_EQ(test_host::console(), "");
    release_outputs();
    EXPECT_EQ(test_host::live_arrays(), baseline_ + 7);
    // The next call runs as if nothing had happened.
    call(6, 6);
    expect_shape(3, m, k);
    EXPECT_EQ(at(0, 0, 0), 1.0);
    release_outputs();
  }
}

TEST_F(Gateway, AllocationFailureOnARefusedCallLeavesTheCall) {
  test_host::fail_creation_after(0);
  test_host::clear_console();
  EXPECT_THROW(mexFunction(6, out_, 4, const_cast<const mxArray**>(in_)),
               test_host::out_of_memory_error);
  for (int slot = 0; slot < 8; ++slot)
    EXPECT_EQ(out_[slot], sentinel) << "slot " << slot;
}

// Gives 15 for train_dense and 12 for test_dense, three per instance; this is the number of
// entries make_sparse_from_dense stores.
int64_t non_zeros(const std::vector<double>& dense) {
  int64_t count = 0;
  for (double value : dense) count += value != 0;
  return count;
}

// The estimate for the fixture's call under kernel_type.
double fixture_footprint(int32_t kernel_type) {
  call_sizes sizes;
  sizes.num_train = m;
  sizes.num_features = d;
  sizes.num_classes = k;
  sizes.num_test = num_test;
  sizes.train_capacity = non_zeros(train_dense);
  sizes.test_capacity = non_zeros(test_dense);
  sizes.kernel_type = kernel_type;
  // The call's own thread count has to go in, since the estimate grows with each thread's scratch.
  sizes.thread_count = thread_count();
  return call_footprint_bytes(sizes);
}

TEST_F(Gateway, RefusesACallThatDoesNotFitInTheMemoryLeft) {
  // The tabulated form, as asked for; on its own a non-linear call that
  // does not fit so takes the rows on demand (below).
  setenv("KELVO_GRAM", "tabulated", 1);
  for (int32_t kernel : {0, 2}) {
    SCOPED_TRACE(kernel);
    set_options(kernel == 0 ? "-q" : "-k 2 -q");
    const int64_t needed = int64_t(std::ceil(fixture_footprint(kernel)));
    char expected[128];
    std::snprintf(expected, sizeof expected,
                  "Error: kelvo needs %.1f MiB for this problem; 0.0 MiB of "
                  "memory is available\n",
                  double(needed) / (1024 * 1024));
    // Each figure: refused or not. No figure at all: no check.
    const std::pair<int64_t, bool> figures[] = {
        {0, true}, {needed - 1, true}, {needed, false},
        {no_memory_figure, false}};
    for (const auto& figure : figures) {
      SCOPED_TRACE(figure.first);
      set_available_memory_override(figure.first);
      call(6, 6);
      if (figure.second) {
        if (figure.first == 0) {
          EXPECT_EQ(test_host::console(), expected);
        }
        EXPECT_EQ(test_host::console().rfind("Error: kelvo needs ", 0), 0u);
        expect_six_empty();
      } else {
        EXPECT_EQ(test_host::console(), "");
        expect_shape(3, m, k);
      }
      release_outputs();
    }
  }
  unsetenv("KELVO_GRAM");
}

TEST_F(Gateway, MemoryMessageInGiBFromOneGiBAndAfterTheCheapChecks) {
  // 20000 training instances without non-zeros: an RBF Gram matrix of
  // 3.2 GB that nobody allocates when the tabulated form is asked for.
  const size_t big_m = 20000;
  set_input(0, test_host::make_column(std::vector<double>(big_m, 1)));
  set_input(1, test_host::make_sparse(d, big_m,
                                      std::vector<mwIndex>(big_m + 1, 0), {},
                                      {}));
  set_options("-k 2");
  set_available_memory_override(int64_t(5) << 29);  // 2.5 GiB
  setenv("KELVO_GRAM", "tabulated", 1);
  call(6, 6);
  unsetenv("KELVO_GRAM");
  call_sizes sizes;
  sizes.num_train = int64_t(big_m);
  sizes.num_features = d;
  sizes.num_classes = 1;
  sizes.num_test = num_test;
  sizes.train_capacity = 1;  // a host keeps room for one entry
  sizes.test_capacity = non_zeros(test_dense);
  sizes.kernel_type = rbf_kernel;
  char expected[128];
  std::snprintf(expected, sizeof expected,
                "Error: kelvo needs %.1f GiB for this problem; 2.5 GiB of "
                "memory is available\n",
                call_footprint_bytes(sizes) / (1024.0 * 1024 * 1024));
  EXPECT_EQ(test_host::console(), expected);
  expect_six_empty();
  release_outputs();
  // Left to choose, the call computes its kernel rows when it needs them.
  unsetenv("KELVO_GRAM");
  call(6, 6);
  EXPECT_EQ(test_host::console().rfind("solve RBF kernel kelvo\n", 0), 0u);
  expect_shape(3, big_m, 1);
  release_outputs();
  // An input error is reported before the memory is looked at.
  set_input(4, test_host::make_full(1, 3, {-1, 1, 0.5}));
  call(6, 6);
  EXPECT_EQ(test_host::console(),
            "Error: lambda must be a finite number above 0\n");
}

// Every poll of a call, for every kernel: an interrupt raised at poll n
// stops the call there with "kelvo: interrupted", six empty outputs and
// nothing left behind, and stays pending for the host; one poll after the
// last, the call runs to its end. Between the calls the host clears the
// interrupt and the next call works. Each call starts from the same
// position of the random sequence, so that each makes the same polls.
TEST_F(Gateway, InterruptAtEveryPollStopsTheCallCleanly) {
  const char* options[] = {"", "-k 1 -g 0.5 -c 1 -d 2", "-k 2",
                           "-k 3 -g 0.5 -c 0.1"};
  const char* banners[] = {"solve LINEAR kernel kelvo\n",
                           "solve POLY kernel kelvo\n",
                           "solve RBF kernel kelvo\n",
                           "solve SIGMOID kernel kelvo\n"};
  for (int kernel = 0; kernel < 4; ++kernel) {
    SCOPED_TRACE(options[kernel]);
    set_options(std::string(options[kernel]) + " -q");
    test_host::clear_interrupt();
    std::srand(11);
    call(6, 6);
    const long polls = test_host::interrupt_polls();
    ASSERT_GT(polls, kernel == 0 ? 2 : long(2 + m + num_test))
        << "every Gram row, pass and prediction polls";
    release_outputs();
    for (long n = 0; n <= polls; ++n) {
      SCOPED_TRACE(n);
      test_host::clear_interrupt();
      test_host::raise_interrupt_after(n);
      std::srand(11);
      call(6, 6);
      if (n == polls) {
        EXPECT_FALSE(test_host::interrupt_pending());
        EXPECT_EQ(at(0, 0, 0), 1.0);
      } else {
        EXPECT_TRUE(test_host::interrupt_pending()) << "left to the host";
        EXPECT_EQ(test_host::interrupt_polls(), n + 1) << "stopped at once";
        EXPECT_EQ(test_host::console(), "kelvo: interrupted\n");
        expect_six_empty();
        // The call's poll is gone with the call.
        EXPECT_NO_THROW(check_interrupt());
      }
      release_outputs();
      EXPECT_EQ(test_host::live_arrays(), baseline_ + 7);
    }
    test_host::clear_interrupt();
    set_options(options[kernel]);
    call(6, 6);
    EXPECT_EQ(test_host::console(),
              std::string(banners[kernel]) + "Accuracy = 100% (4/4)\n");
    EXPECT_EQ(at(0, 0, 0), 1.0);
    release_outputs();
  }
}

// A call stopped by an interrupt whose empty outputs cannot be made either:
// the allocation failure leaves the call as the host expects it (on
// Windows through the host's error, never as a C++ exception), with the
// slots written so far a prefix and nothing left behind.
TEST_F(Gateway, InterruptWithNoMemoryForTheEmptyOutputsLeavesTheCall) {
  for (long made : {0L, 3L}) {
    SCOPED_TRACE(made);
    set_options("-q -k 2");
    test_host::clear_console();
    test_host::clear_interrupt();
    test_host::raise_interrupt_after(0);
    test_host::fail_creation_after(made);
    EXPECT_THROW(mexFunction(6, out_, 6, const_cast<const mxArray**>(in_)),
                 test_host::out_of_memory_error);
    test_host::fail_creation_after(-1);
    test_host::clear_interrupt();
    EXPECT_EQ(test_host::console(), "kelvo: interrupted\n");
    for (int slot = 0; slot < 8; ++slot)
      EXPECT_EQ(out_[slot] != sentinel, slot < made) << "slot " << slot;
    release_outputs();
    EXPECT_EQ(test_host::live_arrays(), baseline_ + 7);
  }
}

// Kernel rows on demand, the smallest cache and helpers filling it: an
// interrupt at any of the first polls stops the call with every helper
// joined and nothing left behind, and the next call runs.
TEST_F(Gateway, InterruptWhileHelpersFillRowsLeavesNothingBehind) {
  const size_t big_m = 600;
  std::vector<double> labels(big_m), dense(d * big_m);
  for (size_t l = 0; l < big_m; ++l) {
    labels[l] = double(1 + l % k);
    dense[l * d + l % k] = 1 + 0.001 * double(l);
    dense[l * d + (l + 1) % d] = 0.5;
  }
  set_input(0, test_host::make_column(labels));
  set_input(1, test_host::make_sparse_from_dense(d, big_m, dense));
  set_options("-k 2 -q");
  setenv("KELVO_GRAM", "rows", 1);
  setenv("KELVO_CACHE_MB", "0.001", 1);
  for (const char* threads : {"1", "4"}) {
    setenv("KELVO_NUM_THREADS", threads, 1);
    for (long n : {0L, 1L, 3L, 10L, 40L}) {
      SCOPED_TRACE(std::string(threads) + " threads, poll " +
                   std::to_string(n));
      test_host::clear_interrupt();
      test_host::raise_interrupt_after(n);
      call(6, 6);
      if (test_host::interrupt_pending()) {
        EXPECT_EQ(test_host::console(), "kelvo: interrupted\n");
        expect_six_empty();
      }
      release_outputs();
    }
  }
  test_host::clear_interrupt();
  call(6, 6);
  expect_shape(3, big_m, k);
  release_outputs();
  unsetenv("KELVO_NUM_THREADS");
  unsetenv("KELVO_GRAM");
  unsetenv("KELVO_CACHE_MB");
}

TEST_F(Gateway, InterruptOnAWideRbfProblemIsPolledThroughTheGramBuild) {
  // 600 training and 50 test instances on one thread: at least one poll
  // for every 32 training rows and 16 test rows, so that poll 21 still
  // comes before the banner that follows the build.
  setenv("KELVO_NUM_THREADS", "1", 1);
  const size_t big_m = 600, big_test = 50;
  std::vector<double> labels(big_m), dense(d * big_m), test(d * big_test);
  for (size_t l = 0; l < big_m; ++l) {
    labels[l] = double(1 + l % k);
    dense[l * d + l % k] = 1 + 0.001 * double(l);
  }
  for (size_t j = 0; j < big_test; ++j) test[j * d + j % k] = 1;
  set_input(0, test_host::make_column(labels));
  set_input(1, test_host::make_sparse_from_dense(d, big_m, dense));
  set_input(2, test_host::make_column(std::vector<double>(big_test, 1)));
  set_input(3, test_host::make_sparse_from_dense(d, big_test, test));
  set_options("-k 2");
  test_host::raise_interrupt_after(long(big_m / 32 + big_test / 16) - 1);
  call(6, 6);
  unsetenv("KELVO_NUM_THREADS");
  EXPECT_TRUE(test_host::interrupt_pending()) << "too few polls";
  EXPECT_EQ(test_host::console(), "kelvo: interrupted\n");
  expect_six_empty();
}

}  // namespace
