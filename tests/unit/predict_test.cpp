// kelvo_predict on the test host: a model from a kelvo call applied to that
// call's test set gives kelvo's own pre and pre_value to the bit; inputs
// that do not belong together are named; the test Gram matrix alone is the
// one build_gram_matrices makes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"
#include "problem/kernels.h"
#include "solver_fixtures.h"

// kelvo_predict's mexFunction, renamed for this program (CMakeLists.txt).
extern "C" void kelvo_predict_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]);

namespace {

using solver_fixtures::data_set;
using test_host::array_kind;

// Four classes, 6 features, 30 training and 20 test instances; the test
// matrix has one row fewer than the training matrix, so that only the
// training matrix can give the RBF default gamma its 1/6.
data_set make_data() {
  data_set data = solver_fixtures::random_data_set(7, 4, 30, 6, 20, 0.7);
  data.test_rows = 5;
  // The generated test values are column-major with six rows per instance, so value f of instance
  // j is at j * 6 + f. Taking f from 0 to 4 drops the last row of each column and leaves 5 * 20 =
  // 100 values.
  std::vector<double> cut;
  for (size_t j = 0; j < data.test_labels.size(); ++j)
    for (int32_t f = 0; f < 5; ++f) cut.push_back(data.test_dense[j * 6 + f]);
  data.test_dense = cut;
  // Test labels are any doubles: fractions, 0, a class above K, NaN.
  data.test_labels[1] = 2.9;
  data.test_labels[2] = 0;
  data.test_labels[3] = 7;
  data.test_labels[5] = NAN;
  return data;
}

// Comparing bytes makes a NaN equal to a NaN of the same bits and tells 0 from -0, which == would
// not. The sizes are compared first because memcmp reads a.size() * 8 bytes from both, and two
// empty vectors skip it since their data() may be null.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 8) == 0);
}

// Marks an output slot that the call did not write; null could not be told from a null that was
// written. It points to no array, so it must not be dereferenced or released.
mxArray* const sentinel = reinterpret_cast<mxArray*>(uintptr_t(0x5e41));

const char expected_usage[] =
    "Usage: [pre, pre_value, acc] = kelvo_predict(training_label, "
    "training_instance, alpha, beta, testing_label, testing_instance, "
    "'kelvo_options');\n"
    "       [pre, pre_value, acc] = kelvo_predict(w, testing_label, "
    "testing_instance, '-q');\n"
    "input:\n"
    "training_label    : the m*1 column vector kelvo was trained on\n"
    "training_instance : the d*m sparse matrix kelvo was trained on\n"
    "alpha             : the m*K dual solution kelvo returned\n"
    "beta              : the m*1 dual solution kelvo returned\n"
    "w                 : the K*d primal solution kelvo returned (linear "
    "kernel)\n"
    "testing_label     : a m_test*1 column vector\n"
    "testing_instance  : a d*m_test sparse matrix, each column is an "
    "instance\n"
    "kelvo_options     : the training call's -k, -d, -g and -c; -q for quiet "
    "mode (with w only -q)\n"
    "output:\n"
    "pre       : predicted labels for testing instances\n"
    "pre_value : predicted values for testing instances\n"
    "acc       : testing accuracy\n";

// Trains with kelvo once per kernel and keeps its six outputs; then calls
// kelvo_predict with inputs built from them.
class KelvoPredict : public ::testing::Test {
 protected:
  void SetUp() override {
    test_host::fail_creation_after(-1);
    baseline_ = test_host::live_arrays();
    for (mxArray*& slot : out_) slot = sentinel;
  }

  // Everything the fixture owns goes first; what is then still counted above the baseline was left
  // behind by a call under test. gtest runs this after a failed ASSERT too, so a test may stop
  // halfway without cleaning up.
  void TearDown() override {
    test_host::fail_creation_after(-1);
    release_outputs();
    release_inputs();
    release_trained();
    EXPECT_EQ(test_host::live_arrays(), baseline_) << "arrays left behind";
  }

  // kelvo on data with options; its six outputs go to trained_.
  void train(const std::string& options) {
    release_trained();
    mxArray* in[6] = {
        test_host::make_column(data_.train_labels),
        train_matrix(),
        test_host::make_column(data_.test_labels),
        test_matrix(),
        test_host::make_full(1, 3, {1, 1, 0.5}),
        test_host::make_text(options)};
    test_host::clear_console();
    mexFunction(6, trained_, 6, const_cast<const mxArray**>(in));
    kelvo_console_ = test_host::console();
    // The inputs go before the ASSERT, because a failed ASSERT returns from train at once and
    // would skip their release. alpha is the output checked since it has one row per training
    // instance, 30 here.
    test_host::release_all(in, 6);
    ASSERT_EQ(test_host::rows(trained_[3]), data_.train_labels.size())
        << "kelvo refused the data: " << kelvo_console_;
  }

  mxArray* train_matrix() const {
    return test_host::make_sparse_from_dense(6, data_.train_labels.size(),
                                             data_.train_dense);
  }
  mxArray* test_matrix() const {
    return test_host::make_sparse_from_dense(5, data_.test_labels.size(),
                                             data_.test_dense);
  }

  // The inputs of the model form: the training set, kelvo's alpha and beta
  // (copies), the test set and options (none when null).
  void make_model_inputs(const char* options) {
    // Slots 0 to 5 are the required inputs. Options, when given, go to slot 6 and raise nrhs_ from
    // 6 to 7, so a null pointer tests the call with the argument absent, not with an empty text.
    release_inputs();
    in_[0] = test_host::make_column(data_.train_labels);
    in_[1] = train_matrix();
    in_[2] = copy_of(trained_[3]);
    in_[3] = copy_of(trained_[4]);
    in_[4] = test_host::make_column(data_.test_labels);
    in_[5] = test_matrix();
    nrhs_ = 6;
    if (options) in_[nrhs_++] = test_host::make_text(options);
  }

  // The inputs of the w form: kelvo's w, the test set and options.
  void make_weight_inputs(const char* options) {
    release_inputs();
    in_[0] = copy_of(trained_[5]);
    in_[1] = test_host::make_column(data_.test_labels);
    in_[2] = test_matrix();
    nrhs_ = 3;
    if (options) in_[nrhs_++] = test_host::make_text(options);
  }

  static mxArray* copy_of(const mxArray* array) {
    return test_host::make_full(test_host::rows(array), test_host::cols(array),
                                test_host::values(array));
  }

  // Takes ownership of array and releases the one it replaces. nrhs_ stays as it is, so a slot at
  // or above nrhs_ would be set without call(nlhs) passing it on.
  void set_input(int i, mxArray* array) {
    test_host::release(in_[i]);
    in_[i] = array;
  }

  // The console is cleared first so that its text afterwards belongs to this call alone. out_ is
  // passed whole whatever nlhs is, which lets the tests see a write past the requested slots.
  void call(int nlhs, int nrhs) {
    test_host::clear_console();
    kelvo_predict_mexFunction(nlhs, out_, nrhs, const_cast<const mxArray**>(in_));
  }
  void call(int nlhs) { call(nlhs, nrhs_); }

  // Slots below filled must hold 0 by 0 arrays and the rest the sentinel: with filled = 3, slots 3
  // and 4 must be untouched. The ASSERT stops before rows and cols would read the sentinel as an
  // array.
  void expect_empty_outputs(int filled) const {
    for (int slot = 0; slot < 5; ++slot) {
      if (slot >= filled) {
        EXPECT_EQ(out_[slot], sentinel) << "slot " << slot;
        continue;
      }
      ASSERT_NE(out_[slot], sentinel) << "slot " << slot;
      EXPECT_EQ(test_host::rows(out_[slot]), 0u) << "slot " << slot;
      EXPECT_EQ(test_host::cols(out_[slot]), 0u) << "slot " << slot;
    }
  }

  // pre and pre_value of the last call are kelvo's, bit for bit, and acc
  // is kelvo's acc.
  void expect_kelvo_predictions() const {
    // kelvo returns acc, pre, pre_value and kelvo_predict returns pre, pre_value, acc, so outputs
    // 0, 1 and 2 are held against trained_ 1, 2 and 0. The ASSERT ends the check if the last of
    // the three was not filled.
    ASSERT_NE(out_[2], sentinel);
    EXPECT_TRUE(same_bits(test_host::values(out_[0]),
                          test_host::values(trained_[1])))
        << "pre";
    EXPECT_TRUE(same_bits(test_host::values(out_[1]),
                          test_host::values(trained_[2])))
        << "pre_value";
    // same_bits sees a flat list of values, so a 4 by 20 result would pass for the 20 by 4 one;
    // the row count rules that out.
    EXPECT_EQ(test_host::rows(out_[1]), test_host::rows(trained_[2]));
    EXPECT_EQ(test_host::values(out_[2]), test_host::values(trained_[0]));
  }

  // Releases just the slots a call wrote. Each is then marked again, so the next call starts with
  // a full set of sentinels and no array is released twice.
  void release_outputs() {
    for (mxArray*& slot : out_) {
      if (slot != sentinel) test_host::release(slot);
      slot = sentinel;
    }
  }
  void release_inputs() {
    test_host::release_all(in_, 8);
    for (mxArray*& slot : in_) slot = nullptr;
  }
  void release_trained() {
    test_host::release_all(trained_, 6);
    for (mxArray*& slot : trained_) slot = nullptr;
  }

  data_set data_ = make_data();
  mxArray* trained_[6] = {};  // kelvo's acc, pre, pre_value, alpha, beta, w
  std::string kelvo_console_;
  mxArray* in_[8] = {};
  int nrhs_ = 0;
  mxArray* out_[5] = {};  // two spare slots that must stay untouched
  long baseline_ = 0;
};

const char* const nonlinear_options[] = {
    "-k 1 -g 0.5 -c 1 -d 2", "-k 2", "-k 2 -g 0.3", "-k 3 -g 0.2 -c 0.1"};

TEST_F(KelvoPredict, NonLinearKernelsGiveKelvosPredictionsFromAlphaAndBeta) {
  for (const char* options : nonlinear_options) {
    SCOPED_TRACE(options);
    train(options);
    make_model_inputs(options);
    call(3);
    expect_kelvo_predictions();
    // The same accuracy line as kelvo's, after kelvo's banner.
    const std::string line =
        kelvo_console_.substr(kelvo_console_.find('\n') + 1);
    // The text up to the first line end is the banner, and + 1 skips that line end as well. The
    // check on the first 11 characters keeps two empty texts from passing as equal.
    EXPECT_EQ(test_host::console(), line);
    EXPECT_EQ(line.compare(0, 11, "Accuracy = "), 0) << line;
    release_outputs();
  }
}

TEST_F(KelvoPredict, LinearKernelGivesKelvosPredictionsFromW) {
  train("-q");
  // The cast gives both elements the type const char*; without it the braces hold a nullptr and an
  // array, and the loop has no common type. Null means no options argument, and then the accuracy
  // line must be printed; -q must silence it.
  for (const char* options : {static_cast<const char*>(nullptr), "-q"}) {
    make_weight_inputs(options);
    call(3);
    expect_kelvo_predictions();
    EXPECT_EQ(test_host::console().empty(), options != nullptr)
        << test_host::console();
    release_outputs();
  }
}

// Scores from alpha and beta are reached by other sums than scores from w, so bit equality cannot
// be asked. The allowance is absolute near 0 and relative for large scores: 1e-10 for an expected
// 0, 1e-9 for an expected 9.
TEST_F(KelvoPredict, LinearKernelFromAlphaAndBetaAgreesUpToRounding) {
  train("-q");
  for (const char* options : {static_cast<const char*>(nullptr), "-k 0 -q"}) {
    make_model_inputs(options);
    call(3);
    const std::vector<double> expected = test_host::values(trained_[2]);
    const std::vector<double> actual = test_host::values(out_[1]);
    ASSERT_EQ(actual.size(), expected.size());
    double largest = 0;
    for (size_t k = 0; k < actual.size(); ++k) {
      EXPECT_NEAR(actual[k], expected[k], 1e-10 * (1 + std::fabs(expected[k])));
      largest = std::fmax(largest, std::fabs(expected[k]));
    }
    // Scores that are all 0 would agree within the allowance as well, so at least one must be
    // clearly away from 0.
    EXPECT_GT(largest, 0.1) << "the model scores nothing";
    EXPECT_EQ(test_host::values(out_[0]), test_host::values(trained_[1]));
    release_outputs();
  }
}

TEST_F(KelvoPredict, ClassCountComesFromAlpha) {
  // A fifth column of zeros: a class no training label names, scored 0.
  train("-k 2 -q");
  make_model_inputs("-k 2 -q");
  std::vector<double> alpha = test_host::values(trained_[3]);
  // Values are column-major, so 30 zeros behind the 120 values make a fifth column and leave the
  // first four where they were.
  alpha.resize(alpha.size() + data_.train_labels.size(), 0.0);
  set_input(2, test_host::make_full(data_.train_labels.size(), 5, alpha));
  call(3);
  ASSERT_EQ(test_host::cols(out_[1]), 5u);
  std::vector<double> scores = test_host::values(out_[1]);
  const size_t num_test = data_.test_labels.size();
  // pre_value has a row per test instance, so the fifth class occupies values 80 to 99. The first
  // 80 are then compared with kelvo's four-class scores: the added class must not change their
  // bits.
  for (size_t j = 0; j < num_test; ++j) EXPECT_EQ(scores[4 * num_test + j], 0);
  scores.resize(4 * num_test);
  EXPECT_TRUE(same_bits(scores, test_host::values(trained_[2])));
}

// A refused call: the form (model or w), which input to replace (or none)
// and by what, and the exact console text.
struct refusal_case {
  const char* name;
  bool weight_form;
  int input;
  // A function and not an array, so that the array is made when its case runs and passes straight
  // to set_input, which owns it from then on; the table itself holds no host arrays.
  mxArray* (*make)();
  std::string console;
};

std::vector<refusal_case> refusal_cases() {
  // Constants with constant initialisers can be read inside a lambda that captures nothing, and
  // such a lambda is what converts to the function pointer make.
  const size_t m = 30, num_test = 20;
  return {
      {"row of training labels", false, 0,
       [] { return test_host::make_full(1, m, std::vector<double>(m, 1)); },
       "Error: training_label must be a full double column\n"},
      {"full training matrix", false, 1,
       [] { return test_host::make_full(6, m, std::vector<double>(6 * m)); },
       "Error: training_instance must be a sparse double matrix\n"},
      {"sparse alpha", false, 2,
       [] {
         return test_host::make_sparse_from_dense(m, 4,
                                                  std::vector<double>(4 * m));
       },
       "Error: alpha must be a full double matrix\n"},
      {"beta of two columns", false, 3,
       [] { return test_host::make_full(m, 2, std::vector<double>(2 * m)); },
       "Error: beta must be a full double column\n"},
      {"logical testing labels", false, 4,
       [] { return test_host::make_other(array_kind::logical, num_test, 1); },
       "Error: testing_label must be a full double column\n"},
      {"single testing matrix", false, 5,
       [] {
         return test_host::make_other(array_kind::single, 5, num_test, true);
       },
       "Error: testing_instance must be a sparse double matrix\n"},
      {"training matrix one column short", false, 1,
       [] {
         return test_host::make_sparse_from_dense(
             6, m - 1, std::vector<double>(6 * (m - 1), 1));
       },
       "Error: training_instance has 29 columns; it must have 30, one per "
       "training label\n"},
      {"alpha one row short", false, 2,
       [] {
         return test_host::make_full(m - 1, 4, std::vector<double>(4 * m - 4));
       },
       "Error: alpha has 29 rows; it must have 30, one per training label\n"},
      {"beta one row long", false, 3,
       [] { return test_host::make_column(std::vector<double>(m + 1)); },
       "Error: beta has 31 rows; it must have 30, one per training label\n"},
      {"testing matrix one column short", false, 5,
       [] {
         return test_host::make_sparse_from_dense(
             5, num_test - 1, std::vector<double>(5 * (num_test - 1), 1));
       },
       "Error: testing_instance has 19 columns; it must have 20, one per "
       "testing label\n"},
      {"alpha without the fourth class", false, 2,
       [] { return test_host::make_full(m, 3, std::vector<double>(3 * m)); },
       "Error: training_label holds class 4, but alpha has 3 columns, one "
       "per class\n"},
      {"training label 0.5", false, 0,
       [] {
         std::vector<double> labels(m, 1);
         labels[3] = 0.5;
         return test_host::make_column(labels);
       },
       "Error: training labels must be finite class numbers of at least 1\n"},
      {"infinite training value", false, 1,
       [] {
         std::vector<double> dense(6 * m, 0.5);
         dense[7] = INFINITY;
         return test_host::make_sparse_from_dense(6, m, dense);
       },
       "Error: training instance values must be finite\n"},
      {"unknown option", false, 6, [] { return test_host::make_text("-x 1"); },
       "unknown option\n" + std::string(expected_usage)},
      {"kernel number out of range", false, 6,
       [] { return test_host::make_text("-k 5"); }, expected_usage},
      {"sparse w", true, 0,
       [] {
         return test_host::make_sparse_from_dense(4, 6,
                                                  std::vector<double>(24, 1));
       },
       "Error: w must be a full double matrix\n"},
      {"w with another kernel", true, 3,
       [] { return test_host::make_text("-k 2 -q"); },
       "Error: w is a linear model: kelvo_predict(w, ...) takes no other "
       "kernel\n"},
      {"w form, row of testing labels", true, 1,
       [] {
         return test_host::make_full(1, num_test,
                                     std::vector<double>(num_test, 1));
       },
       "Error: testing_label must be a full double column\n"},
      {"w form, testing matrix one column long", true, 2,
       [] {
         return test_host::make_sparse_from_dense(
             5, num_test + 1, std::vector<double>(5 * (num_test + 1), 1));
       },
       "Error: testing_instance has 21 columns; it must have 20, one per "
       "testing label\n"},
  };
}

TEST_F(KelvoPredict, InputsThatDoNotFitAreNamedAndGiveEmptyOutputs) {
  train("-q");
  for (const refusal_case& c : refusal_cases()) {
    SCOPED_TRACE(c.name);
    if (c.weight_form)
      make_weight_inputs("-q");
    else
      make_model_inputs("-q");
    // Each round starts from a full set of valid inputs and spoils one, so the refusal can be
    // traced to that one. Errors are expected in spite of -q.
    set_input(c.input, c.make());
    call(3);
    EXPECT_EQ(test_host::console(), c.console);
    expect_empty_outputs(3);
    release_outputs();
  }
}

TEST_F(KelvoPredict, UsageTextForAnyOtherInputCount) {
  train("-q");
  make_model_inputs("-q");
  // make_model_inputs fills slots 0 to 6; this fills the last one so that a call with 8 inputs has
  // an array in each slot. The counts left out of the loop, 3, 4, 6 and 7, are those of the two
  // forms without and with options.
  in_[7] = test_host::make_text("-q");
  for (int nrhs : {0, 1, 2, 5, 8}) {
    call(3, nrhs);
    EXPECT_EQ(test_host::console(), expected_usage) << nrhs << " inputs";
    expect_empty_outputs(3);
    release_outputs();
  }
}

TEST_F(KelvoPredict, FillsExactlyTheRequestedSlotsAndAlwaysOne) {
  train("-q");
  for (bool refused : {false, true}) {
    make_weight_inputs("-q");
    for (int nlhs : {0, 1, 2, 3, 4}) {
      SCOPED_TRACE(std::string(refused ? "refused" : "predicted") +
                   ", nlhs " + std::to_string(nlhs));
      call(nlhs, refused ? 2 : 4);
      // nlhs is held between 1 and 3: 0 still gives one output, which the host can show as ans,
      // and 4 gives three.
      const int filled = nlhs < 1 ? 1 : (nlhs > 3 ? 3 : nlhs);
      for (int slot = 0; slot < 5; ++slot)
        EXPECT_EQ(out_[slot] != sentinel, slot < filled) << "slot " << slot;
      if (!refused) {
        EXPECT_TRUE(same_bits(test_host::values(out_[0]),
                              test_host::values(trained_[1])));
      }
      release_outputs();
    }
  }
}

TEST_F(KelvoPredict, AllocationFailureLeavesTheCallAndTheNextOneRuns) {
  train("-k 2 -q");
  make_model_inputs("-k 2 -q");
  // Makes an array creation fail inside the call, which must come out as the host's exception.
  // release_outputs then copes with a partly filled out_, because slots not reached still hold the
  // sentinel.
  test_host::fail_creation_after(1);
  EXPECT_THROW(
      kelvo_predict_mexFunction(3, out_, nrhs_, const_cast<const mxArray**>(in_)),
      test_host::out_of_memory_error);
  release_outputs();
  call(3);
  expect_kelvo_predictions();
}

TEST(KelvoPredictTestGram, IsTheTestMatrixOfBuildGramMatrices) {
  const data_set data = make_data();
  for (int32_t kernel = polynomial_kernel; kernel <= sigmoid_kernel;
       ++kernel) {
    SCOPED_TRACE(kernel);
    problem_set both, alone;
    kernel_options options = solver_fixtures::usable_kernel(kernel);
    ASSERT_EQ(solver_fixtures::load_data_set(data, {}, both, options), 0);
    ASSERT_EQ(solver_fixtures::load_data_set(data, {}, alone, options), 0);
    // Both records were loaded alike. Emptying the matrices of one makes sure that what is
    // compared below was built by build_test_gram and not left over from loading; train_gram must
    // still be empty afterwards.
    alone.test_gram.clear();
    alone.train_gram.clear();
    build_test_gram(alone, options);
    EXPECT_TRUE(same_bits(std::vector<double>(alone.test_gram.begin(), alone.test_gram.end()),
                          std::vector<double>(both.test_gram.begin(), both.test_gram.end())));
    EXPECT_TRUE(alone.train_gram.empty());
    EXPECT_TRUE(alone.test_sq_norms.empty());
  }
}

}  // namespace
