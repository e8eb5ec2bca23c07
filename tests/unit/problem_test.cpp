// Loading a call's inputs into the problem record, the entry-list dot
// product and the Gram matrices of the non-linear kernels.
#include <gtest/gtest.h>

#include "machine/memory.h"

#include <algorithm>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "console/messages.h"
#include "gateway/options.h"
#include "hosts/test/test_host.h"
#include "problem/kernels.h"
#include "tests/unit/load_fixtures.h"
#include "problem/problem.h"
#include "tests/unit/posix_shims.h"

namespace {

const double inf = std::numeric_limits<double>::infinity();
const double nan = std::numeric_limits<double>::quiet_NaN();
const size_t two_to_31 = size_t(1) << 31;

// The six inputs of a call; slot 5 (the option text) may stay empty.
struct host_inputs {
  // The slots follow the order of the call's arguments: training labels, training matrix, test
  // labels, test matrix, parameters, option text. Copying the struct copies the pointers only, so
  // one holder has to release the arrays; in these tests that is the fixture's inputs.
  mxArray* arrays[6] = {};
};

void replace_input(host_inputs& inputs, int slot, mxArray* array) {
  test_host::release(inputs.arrays[slot]);
  inputs.arrays[slot] = array;
}

// A small valid call: three training instances of three features (the
// second one without non-zeros), two test instances.
host_inputs make_small_inputs() {
  host_inputs inputs;
  inputs.arrays[0] = test_host::make_column({1, 2, 1});
  inputs.arrays[1] = test_host::make_sparse_from_dense(
      3, 3, {1.5, 0, -2, 0, 0, 0, 0, 4, 0});
  inputs.arrays[2] = test_host::make_column({2, 1});
  inputs.arrays[3] = test_host::make_sparse_from_dense(3, 2, {0, 1, 0, 3, 0, 5});
  inputs.arrays[4] = test_host::make_full(1, 3, {1, 0.5, 0.1});
  return inputs;
}

// m training instances of one feature without non-zeros, labelled 1 except
// for the first, labelled first_label; num_test empty test instances.
host_inputs make_empty_instances(size_t m, double first_label,
                                 size_t num_features, size_t num_test) {
  host_inputs inputs;
  std::vector<double> labels(m, 1);
  labels[0] = first_label;
  inputs.arrays[0] = test_host::make_column(labels);
  // m + 1 column offsets of 0 describe m empty columns, so a case with 46341 or 2^20 instances
  // stays cheap: labels and offsets are its only bulk. With the other labels at 1, the first one
  // sets the class count.
  inputs.arrays[1] = test_host::make_sparse(num_features, m,
                                            std::vector<mwIndex>(m + 1, 0), {}, {});
  inputs.arrays[2] = test_host::make_column(std::vector<double>(num_test, 1));
  inputs.arrays[3] = test_host::make_sparse(
      num_features, num_test, std::vector<mwIndex>(num_test + 1, 0), {}, {});
  inputs.arrays[4] = test_host::make_full(1, 3, {1, 0.5, 0.1});
  return inputs;
}

// What the gateway does: options first, then the problem.
int load_host_call(const host_inputs& inputs, const std::string& option_text,
              problem_set& problem, kernel_options& options) {
  mxArray* text = test_host::make_text(option_text);
  const mxArray* prhs[6];
  for (int k = 0; k < 5; ++k) prhs[k] = inputs.arrays[k];
  prhs[5] = text;
  // Options come first because load_problem takes the kernel from them and writes the default
  // gamma into them. The text is released before either return.
  const int parsed = parse_options(prhs[5], options);
  test_host::release(text);
  EXPECT_EQ(parsed, 0) << "option text [" << option_text << "]";
  if (parsed != 0) return parsed;
  return load_problem(prhs, read_call_settings(), problem, options);
}

void expect_problem_released(const problem_set& problem) {
  EXPECT_EQ(problem.num_train, 0);
  EXPECT_EQ(problem.num_test, 0);
  // capacity and not size is checked, because clear() would leave a size of 0 and keep the
  // storage. The release has to give the memory back.
  EXPECT_EQ(problem.train_labels.capacity(), 0u);
  EXPECT_EQ(problem.test_labels.capacity(), 0u);
  EXPECT_EQ(problem.train_instances.capacity(), 0u);
  EXPECT_EQ(problem.test_instances.capacity(), 0u);
  EXPECT_EQ(problem.train_gram.capacity(), 0u);
  EXPECT_EQ(problem.test_gram.capacity(), 0u);
  EXPECT_EQ(problem.train_sq_norms.capacity(), 0u);
  EXPECT_EQ(problem.test_sq_norms.capacity(), 0u);
  EXPECT_EQ(problem.train_pool.capacity(), 0u);
  EXPECT_EQ(problem.test_pool.capacity(), 0u);
}

// An entry list as (index, value) pairs, terminator excluded.
std::vector<std::pair<int32_t, double>> entries_of(const feature_entry* x) {
  std::vector<std::pair<int32_t, double>> entries;
  // Index -1 closes a list, and stored indices start at 1. Without the terminator the walk would
  // run on into the next column.
  for (; x->index != -1; ++x) entries.emplace_back(x->index, x->value);
  return entries;
}

class ProblemLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    arrays_before = test_host::live_arrays();
    test_host::clear_console();
    set_print_function(print_nothing);
  }
  void TearDown() override {
    // Also runs when a test has released the problem itself or stopped at a failed ASSERT, so
    // release_problem must accept a record that is empty or partly loaded. The live array count is
    // compared after the inputs are gone.
    release_problem(problem);
    test_host::release_all(inputs.arrays, 6);
    EXPECT_EQ(test_host::live_arrays(), arrays_before);
    set_print_function(nullptr);
    test_host::clear_console();
  }
  long arrays_before = 0;
  host_inputs inputs;
  problem_set problem;
  kernel_options options;
};

TEST_F(ProblemLoad, EntryListsAndPoolLayout) {
  inputs = make_small_inputs();
  // Two spare slots of capacity behind the stored non-zeros, holding what
  // a host may leave there: they must never be read.
  replace_input(inputs, 1,
                test_host::make_sparse(3, 3, {0, 2, 2, 3}, {0, 2, 1, 7, 9},
                                       {1.5, -2, 4, nan, inf}));
  ASSERT_EQ(load_host_call(inputs, "", problem, options), 0);
  EXPECT_EQ(test_host::console(), "");

  EXPECT_EQ(problem.num_train, 3);
  EXPECT_EQ(problem.num_features, 3);
  EXPECT_EQ(problem.num_classes, 2);
  EXPECT_EQ(problem.num_test, 2);
  EXPECT_EQ(problem.lambda, 1);
  EXPECT_EQ(problem.mu, 0.5);
  EXPECT_EQ(problem.theta, 0.1);
  EXPECT_EQ(problem.train_labels, (std::vector<double>{1, 2, 1}));
  EXPECT_EQ(problem.test_labels, (std::vector<double>{2, 1}));

  // capacity 5 + 3 instances; columns back to back, each closed by -1.
  ASSERT_EQ(problem.train_pool.size(), 8u);
  const feature_entry* pool = problem.train_pool.data();
  ASSERT_EQ(problem.train_instances.size(), 3u);
  // Column i starts at its offset plus the i terminators before it: offsets 0, 2 and 2 give 0, 3
  // and 4. The empty second column is just a terminator at 3, and slots 6 and 7 are spare.
  EXPECT_EQ(problem.train_instances[0], pool + 0);
  EXPECT_EQ(problem.train_instances[1], pool + 3);
  EXPECT_EQ(problem.train_instances[2], pool + 4);
  typedef std::vector<std::pair<int32_t, double>> list;
  EXPECT_EQ(entries_of(pool + 0), (list{{1, 1.5}, {3, -2}}));
  EXPECT_EQ(pool[3].index, -1);
  EXPECT_EQ(entries_of(pool + 4), (list{{2, 4}}));
  EXPECT_EQ(pool[5].index, -1);
  // 1.5^2 + (-2)^2 = 6.25, 0 for the empty column, 4^2 = 16. Reading a spare slot would bring the
  // NaN or the infinity into a sum.
  EXPECT_EQ(problem.train_sq_norms, (std::vector<double>{6.25, 0, 16}));

  ASSERT_EQ(problem.test_pool.size(), 5u);  // capacity 3 + 2 instances
  ASSERT_EQ(problem.test_instances.size(), 2u);
  EXPECT_EQ(problem.test_instances[0], problem.test_pool.data());
  EXPECT_EQ(problem.test_instances[1], problem.test_pool.data() + 2);
  EXPECT_EQ(entries_of(problem.test_instances[0]), (list{{2, 1}}));
  EXPECT_EQ(entries_of(problem.test_instances[1]), (list{{1, 3}, {3, 5}}));

  // The linear kernel tabulates nothing.
  EXPECT_TRUE(problem.train_gram.empty());
  EXPECT_TRUE(problem.test_gram.empty());
  EXPECT_TRUE(problem.test_sq_norms.empty());

  release_problem(problem);
  expect_problem_released(problem);
}

TEST_F(ProblemLoad, ManyColumnsAreCopiedInPlace) {
  // More columns than one worker's share, of 0 to 3 entries, and spare
  // capacity behind them: every column where the ones before it put it,
  // closed by its terminator, and the spare slots terminators too.
  inputs = make_small_inputs();
  const size_t m = 2600, d = 7;
  std::vector<mwIndex> jc(1, 0), ir;
  std::vector<double> pr;
  for (size_t i = 0; i < m; ++i) {
    for (size_t k = 0; k < i % 4; ++k) {
      // The steps 0, 2 and 4 stay distinct modulo 7, so no column names a row twice. Column 3 gets
      // rows 3, 5 and 0; the sort below starts at jc.back() and so puts this column in order
      // without touching earlier ones.
      ir.push_back((i + 2 * k) % d);
      pr.push_back(double(i) + 0.25 * double(k));
    }
    std::sort(ir.begin() + jc.back(), ir.end());
    jc.push_back(ir.size());
  }
  ir.push_back(0);
  ir.push_back(1);
  pr.push_back(nan);
  pr.push_back(inf);
  std::vector<double> labels(m);
  for (size_t i = 0; i < m; ++i) labels[i] = double(1 + i % 3);
  replace_input(inputs, 0, test_host::make_column(labels));
  replace_input(inputs, 1, test_host::make_sparse(d, m, jc, ir, pr));
  ASSERT_EQ(load_host_call(inputs, "", problem, options), 0);

  // Each group of four columns stores 0 + 1 + 2 + 3 = 6 values, so 2600 columns store 3900; with 2
  // spare slots and 2600 terminators the pool has 6502 entries.
  const size_t stored = jc.back();
  ASSERT_EQ(problem.train_pool.size(), stored + 2 + m);
  const feature_entry* pool = problem.train_pool.data();
  for (size_t i = 0; i < m; ++i) {
    ASSERT_EQ(problem.train_instances[i], pool + jc[i] + i) << "column " << i;
    std::vector<std::pair<int32_t, double>> expected;
    double norm = 0;
    for (mwIndex k = jc[i]; k < jc[i + 1]; ++k) {
      expected.emplace_back(int32_t(ir[k]) + 1, pr[k]);
      // The values are multiples of 0.25 and small enough for the squares and their sum to be
      // exact, so the norms can be compared for equality.
      norm += pr[k] * pr[k];
    }
    EXPECT_EQ(entries_of(problem.train_instances[i]), expected);
    EXPECT_EQ(problem.train_sq_norms[i], norm) << "column " << i;
  }
  // The columns end at stored + m = 6500; the last two slots come from the spare capacity.
  for (size_t k = stored + m; k < problem.train_pool.size(); ++k)
    EXPECT_EQ(pool[k].index, -1);
}

TEST_F(ProblemLoad, ClassCountIsTheLargestLabelTruncated) {
  const struct {
    std::vector<double> labels;
    int32_t num_classes;
  } cases[] = {
      {{1, 3, 3}, 3}, {{2.7, 1, 1}, 2}, {{1, 2.999, 1}, 2}, {{1, 1, 1}, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.labels));
    inputs = make_small_inputs();
    replace_input(inputs, 0, test_host::make_column(c.labels));
    ASSERT_EQ(load_host_call(inputs, "", problem, options), 0);
    EXPECT_EQ(problem.num_classes, c.num_classes);
    // Only the class count is truncated; the labels are stored as given, 2.7 included.
    EXPECT_EQ(problem.train_labels, c.labels);
    release_problem(problem);
    test_host::release_all(inputs.arrays, 6);
  }
}

TEST_F(ProblemLoad, TestLabelsAreCopiedWhateverTheyHold) {
  inputs = make_small_inputs();
  // Classes are counted from the training labels, so a negative or NaN test label neither changes
  // num_classes nor stops the load. NaN needs isnan because it equals nothing, itself included.
  replace_input(inputs, 2, test_host::make_column({-4.5, nan}));
  ASSERT_EQ(load_host_call(inputs, "", problem, options), 0);
  EXPECT_EQ(problem.num_classes, 2);
  ASSERT_EQ(problem.test_labels.size(), 2u);
  EXPECT_EQ(problem.test_labels[0], -4.5);
  EXPECT_TRUE(std::isnan(problem.test_labels[1]));
}

TEST_F(ProblemLoad, RbfAloneTakesOneOverFeaturesForGamma) {
  const struct {
    const char* option_text;
    size_t num_features;
    double gamma;
  } cases[] = {
      {"-k 2", 4, 0.25},     {"-k 2 -g 0", 4, 0.25}, {"-k 2 -g 0.5", 4, 0.5},
      {"-k 1", 4, 0},        {"-k 3", 4, 0},         {"", 4, 0},
      {"-k 2", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.option_text) + " with d = " +
                 std::to_string(c.num_features));
    inputs = make_empty_instances(3, 2, c.num_features, 2);
    ASSERT_EQ(load_host_call(inputs, c.option_text, problem, options), 0);
    EXPECT_EQ(problem.num_features, int32_t(c.num_features));
    // A gamma of 0 counts as not given, and for RBF becomes 1/4 with four features; with no
    // features it stays 0, as there is nothing to divide by. options is the same object in each
    // round, so a 0 after the round with 0.5 also shows that parsing starts from the defaults.
    EXPECT_EQ(options.gamma, c.gamma);
    release_problem(problem);
    test_host::release_all(inputs.arrays, 6);
  }
}

TEST_F(ProblemLoad, CountMismatchesAreReported) {
  inputs = make_small_inputs();
  replace_input(inputs, 0, test_host::make_column({1, 2}));
  EXPECT_EQ(load_host_call(inputs, "-q", problem, options), -1);
  EXPECT_EQ(test_host::console(),
            "Length of training label vector does not match # of training "
            "instances\n");
  // A refused load may have filled part of the record; release_problem must empty it all the same
  // before the second half loads into it.
  release_problem(problem);
  expect_problem_released(problem);
  test_host::release_all(inputs.arrays, 6);

  test_host::clear_console();
  inputs = make_small_inputs();
  replace_input(inputs, 2, test_host::make_column({1, 2, 1}));
  EXPECT_EQ(load_host_call(inputs, "-q -k 2", problem, options), -1);
  EXPECT_EQ(test_host::console(),
            "Length of testing label vector does not match # of testing "
            "instances\n");
  release_problem(problem);
  expect_problem_released(problem);
}

// The messages are compared with the whole console text, line end included, so a refused call must
// print one error and nothing more.
const char parameters_refused[] =
    "Error: [lambda, mu, theta] must be a full double array with at least "
    "three elements\n";
const char lambda_refused[] = "Error: lambda must be a finite number above 0\n";
const char mu_refused[] = "Error: mu must be a finite number above 0\n";
const char theta_refused[] =
    "Error: theta must be a finite number other than 1\n";
const char sparse_labels_refused[] =
    "Error: label vector must be a full (not sparse) double column\n";
const char training_labels_refused[] =
    "Error: training labels must be finite class numbers of at least 1\n";
const char label_too_large[] = "Error: training label too large\n";
const char training_values_refused[] =
    "Error: training instance values must be finite\n";
const char count_too_large[] =
    "Error: problem too large: every count must stay below 2^31\n";
const char array_too_large[] =
    "Error: problem too large: every array must hold fewer than 2^31 "
    "elements\n";

mxArray* parameters(double lambda, double mu, double theta) {
  return test_host::make_full(1, 3, {lambda, mu, theta});
}

// Rows and columns claimed without storage behind them: the size checks
// come before anything reads the columns.
mxArray* claimed_sparse(size_t rows, size_t cols) {
  // Four zero offsets cover three columns at most. A larger claim must be refused from the counts
  // alone, since a walk over its columns would read past the offsets.
  return test_host::make_sparse(rows, cols, {0, 0, 0, 0}, {}, {});
}

struct refusal_case {
  const char* name;
  int slot;
  // make is called as the case runs, and replace_input hands the array to the fixture, so the
  // table holds no live arrays that would upset the count in TearDown.
  mxArray* (*make)();
  const char* message;
};

const refusal_case refusal_cases[] = {
    {"two parameters", 4, [] { return test_host::make_full(1, 2, {1, 1}); },
     parameters_refused},
    {"sparse parameters", 4,
     [] { return test_host::make_sparse_from_dense(1, 3, {1, 1, 0.5}); },
     parameters_refused},
    {"single parameters", 4,
     [] { return test_host::make_other(test_host::array_kind::single, 1, 3); },
     parameters_refused},
    {"lambda 0", 4, [] { return parameters(0, 1, 0); }, lambda_refused},
    {"lambda -1", 4, [] { return parameters(-1, 1, 0); }, lambda_refused},
    {"lambda Inf", 4, [] { return parameters(inf, 1, 0); }, lambda_refused},
    {"lambda NaN", 4, [] { return parameters(nan, 1, 0); }, lambda_refused},
    {"mu 0", 4, [] { return parameters(1, 0, 0); }, mu_refused},
    {"mu -2", 4, [] { return parameters(1, -2, 0); }, mu_refused},
    {"mu NaN", 4, [] { return parameters(1, nan, 0); }, mu_refused},
    {"mu Inf", 4, [] { return parameters(1, inf, 0); }, mu_refused},
    {"theta 1", 4, [] { return parameters(1, 1, 1); }, theta_refused},
    {"theta NaN", 4, [] { return parameters(1, 1, nan); }, theta_refused},
    {"theta -Inf", 4, [] { return parameters(1, 1, -inf); }, theta_refused},
    {"sparse training labels", 0,
     [] { return test_host::make_sparse_from_dense(3, 1, {1, 2, 1}); },
     sparse_labels_refused},
    {"sparse testing labels", 2,
     [] { return test_host::make_sparse_from_dense(2, 1, {2, 1}); },
     sparse_labels_refused},
    {"training label 0", 0, [] { return test_host::make_column({1, 0, 1}); },
     training_labels_refused},
    {"training label 0.5", 0,
     [] { return test_host::make_column({1, 0.5, 2}); },
     training_labels_refused},
    {"training label NaN", 0,
     [] { return test_host::make_column({1, 2, nan}); },
     training_labels_refused},
    {"training label Inf", 0,
     [] { return test_host::make_column({inf, 2, 1}); },
     training_labels_refused},
    {"training label 3e9", 0,
     [] { return test_host::make_column({1, 3e9, 1}); }, label_too_large},
    {"training value Inf", 1,
     [] {
       return test_host::make_sparse_from_dense(3, 3,
                                                {1, 0, 0, 0, inf, 0, 0, 0, 1});
     },
     training_values_refused},
    {"training value NaN", 1,
     [] {
       return test_host::make_sparse_from_dense(3, 3,
                                                {1, 0, 0, 0, 0, 0, 0, 0, nan});
     },
     training_values_refused},
    {"2^31 features", 1, [] { return claimed_sparse(two_to_31, 3); },
     count_too_large},
    {"2^32 + 3 features", 1,
     [] { return claimed_sparse((size_t(1) << 32) + 3, 3); }, count_too_large},
    {"2^32 + 3 training instances", 1,
     [] { return claimed_sparse(3, (size_t(1) << 32) + 3); }, count_too_large},
    // Capacity 1 plus 2^31 - 1 columns: each count fits, the sum does not.
    {"capacity + instances = 2^31", 1,
     [] { return claimed_sparse(3, two_to_31 - 1); }, count_too_large},
    {"2^32 + 2 test instances", 3,
     [] { return claimed_sparse(3, (size_t(1) << 32) + 2); }, count_too_large},
    {"test capacity + instances = 2^31", 3,
     [] { return claimed_sparse(3, two_to_31 - 1); }, count_too_large},
    // A stored row number of 2^31 - 1 would overflow the 1-based feature
    // number.
    {"2^31 test features", 3, [] { return claimed_sparse(two_to_31, 2); },
     count_too_large},
};

TEST_F(ProblemLoad, RefusalsPrintTheirErrorAndLeaveNothing) {
  for (const refusal_case& c : refusal_cases) {
    SCOPED_TRACE(c.name);
    test_host::clear_console();
    inputs = make_small_inputs();
    replace_input(inputs, c.slot, c.make());
    EXPECT_EQ(load_host_call(inputs, "-q", problem, options), -1);
    EXPECT_EQ(test_host::console(), c.message);
    release_problem(problem);
    expect_problem_released(problem);
    test_host::release_all(inputs.arrays, 6);
  }
}

// Arrays whose element count would reach 2^31, built from few stored
// values: K*d, m*K, num_test*K and, for a tabulated kernel only, m*m and
// num_test*m.
// The outputs the host receives hold fewer than 2^31 elements; the Gram
// matrices, indexed in 64 bits, may hold more: with 4 GiB available such
// calls take the kernel rows on demand instead of tabulating them whole.
TEST_F(ProblemLoad, OutputsOfTwoToThe31ElementsAreRefused) {
  // 46341 is the smallest number whose square reaches 2^31: 46341^2 = 2147488281 against
  // 2147483648, while 46340^2 = 2147395600. 70000 * 40000 = 2.8e9 passes it too, and 2048 * 2^20
  // is 2^31 exactly. The output sizes that a case does not name stay far below the limit.
  const struct {
    const char* name;
    size_t m;
    double first_label;
    size_t num_features;
    size_t num_test;
    const char* option_text;
    int result;
  } cases[] = {
      {"K*d", 3, 70000, 40000, 2, "", -1},
      {"m*K", 46341, 46341, 1, 1, "", -1},
      {"num_test*K", 1, 46341, 1, 46341, "", -1},
      {"m*m", 46341, 1, 1, 1, "-k 2", 0},
      {"m*m, linear", 46341, 1, 1, 1, "", 0},
      {"num_test*m", 2048, 1, 1, size_t(1) << 20, "-k 1", 0},
  };
  // A fixed figure makes the choice the same on every machine. For 46341 instances m*m doubles
  // need about 16 GiB and half of them about 8, so neither fits in 4; for 2048 instances the
  // training matrix fits, while the test matrix of 2^31 doubles does not.
  set_available_memory_override(int64_t(4) << 30);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test_host::clear_console();
    inputs = make_empty_instances(c.m, c.first_label, c.num_features,
                                  c.num_test);
    EXPECT_EQ(load_host_call(inputs, c.option_text, problem, options), c.result);
    EXPECT_EQ(test_host::console(), c.result == 0 ? "" : array_too_large);
    // Rows on demand, taken from the training matrix where it fits with
    // each pair once.
    EXPECT_TRUE(problem.test_gram.empty());
    EXPECT_EQ(problem.train_gram.empty(), !problem.gram_once);
    EXPECT_EQ(problem.rows_form, c.result == 0 && c.option_text[0] != 0);
    release_problem(problem);
    expect_problem_released(problem);
    test_host::release_all(inputs.arrays, 6);
  }
  // The override is global and would carry over into later tests. The loop uses EXPECT, which does
  // not return, so a failed check still gets here.
  clear_available_memory_override();
}

// A list of (index, value) pairs with its terminator.
std::vector<feature_entry> entry_list(
    const std::vector<std::pair<int32_t, double>>& entries) {
  std::vector<feature_entry> list;
  for (const auto& e : entries) list.push_back(feature_entry{e.first, e.second});
  // An empty input gives a list that holds just the terminator, the form in which an instance
  // without non-zeros reaches sparse_dot.
  list.push_back(feature_entry{-1, 0});
  return list;
}

TEST(ProblemSparseDot, MergesOnIndex) {
  typedef std::vector<std::pair<int32_t, double>> pairs;
  const struct {
    const char* name;
    pairs a, b;
    double dot;
  } cases[] = {
      {"disjoint", {{1, 2}, {3, 4}}, {{2, 5}, {4, 6}}, 0},
      {"interleaved", {{1, 1}, {3, 2}, {5, 3}}, {{2, 7}, {3, 4}, {5, 5}, {6, 1}},
       23},
      {"one runs out first", {{2, 3}}, {{1, 1}, {2, 2}, {9, 8}}, 6},
      {"same list", {{1, -1.5}, {4, 2}}, {{1, -1.5}, {4, 2}}, 6.25},
      {"first empty", {}, {{1, 1}, {2, 2}}, 0},
      {"second empty", {{1, 1}}, {}, 0},
      {"both empty", {}, {}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<feature_entry> a = entry_list(c.a), b = entry_list(c.b);
    // The interleaved lists share 3 and 5: 2 * 4 + 3 * 5 = 23. The values are exact in binary, so
    // equality can be asked, and the swapped call checks that it does not matter which list runs
    // out first.
    EXPECT_EQ(sparse_dot(a.data(), b.data()), c.dot);
    EXPECT_EQ(sparse_dot(b.data(), a.data()), c.dot);
  }
}

// Random sparse data with a fixed seed, kept dense column-major beside the
// host array so the tests can compute every kernel value directly.
struct dense_set {
  size_t rows = 0, cols = 0;
  // Value r of instance c is at r + c * rows. A 0 stands for an entry that is not stored.
  std::vector<double> values;  // column-major
};

dense_set random_dense(size_t rows, size_t cols, std::mt19937& random) {
  std::uniform_real_distribution<double> value(-2, 2);
  std::bernoulli_distribution stored(0.5);
  // A value is drawn for stored entries only, column by column, so another loop order or another
  // chance changes all later numbers, including those of a set drawn afterwards from the same
  // generator.
  dense_set set{rows, cols, std::vector<double>(rows * cols, 0)};
  for (size_t c = 1; c < cols; ++c)  // column 0 stays without non-zeros
    for (size_t r = 0; r < rows; ++r)
      if (stored(random)) set.values[r + c * rows] = value(random);
  return set;
}

double dense_dot(const dense_set& a, size_t i, const dense_set& b, size_t j) {
  double sum = 0;
  for (size_t r = 0; r < a.rows; ++r) {
    const double u = a.values[r + i * a.rows], v = b.values[r + j * b.rows];
    // Skipping pairs with a 0 and going up by row gives the products and the order of a merge of
    // the two entry lists, so rounding is the same. Both sets must have the same number of rows.
    if (u != 0 && v != 0) sum += u * v;
  }
  return sum;
}

double direct_kernel(const kernel_options& o, const dense_set& a, size_t i,
                     const dense_set& b, size_t j) {
  const double dot = dense_dot(a, i, b, j);
  switch (o.kernel_type) {
    case 1:
      return std::pow(o.gamma * dot + o.coef0, double(o.degree));
    case 2:
      // The squared distance is formed as the two squared norms less twice the dot product. For an
      // instance with itself this is n + n - (n + n) = 0 without rounding error, and exp gives
      // exactly 1.
      return std::exp(
          -((dense_dot(a, i, a, i) + dense_dot(b, j, b, j) - (dot + dot)) *
            o.gamma));
    default:
      return std::tanh(dot * o.gamma + o.coef0);
  }
}

class KernelGram : public ProblemLoad {
 protected:
  // Loads random training and test sets under option_text.
  void load_random(const std::string& option_text) {
    // A new generator with a fixed seed makes each call load the same data whatever the options,
    // so the rounds of a test differ in their kernel alone.
    std::mt19937 random(20240611);
    train = random_dense(5, 7, random);
    test = random_dense(5, 4, random);
    inputs.arrays[0] = test_host::make_column({1, 2, 3, 1, 2, 3, 1});
    inputs.arrays[1] =
        test_host::make_sparse_from_dense(5, 7, train.values, 2);
    inputs.arrays[2] = test_host::make_column({1, 2, 3, 1});
    inputs.arrays[3] = test_host::make_sparse_from_dense(5, 4, test.values);
    // Here the parameters form a column; elsewhere they are a row, and both must load.
    inputs.arrays[4] = test_host::make_full(3, 1, {1, 0.5, 0.1});
    ASSERT_EQ(load_host_call(inputs, option_text, problem, options), 0);
    // 7 * 7 training and 4 * 7 test values. An ASSERT ends only this function, so callers wrap it
    // in ASSERT_NO_FATAL_FAILURE to stop before they index a matrix that is too small.
    ASSERT_EQ(problem.train_gram.size(), 49u);
    ASSERT_EQ(problem.test_gram.size(), 28u);
  }
  dense_set train, test;
};

TEST_F(KernelGram, EveryEntryMatchesItsFormula) {
  for (const char* option_text :
       {"-k 1 -d 3 -g 0.3 -c 0.7", "-k 1 -d 2 -g -1.5 -c -0.25",
        "-k 2 -g 0.4", "-k 2", "-k 3 -g 0.6 -c -0.2"}) {
    SCOPED_TRACE(option_text);
    ASSERT_NO_FATAL_FAILURE(load_random(option_text));
    const size_t m = 7;
    // Both matrices are stored by row: training pair (i, j) is at i * 7 + j, test instance j with
    // training instance l at j * 7 + l. EXPECT_DOUBLE_EQ allows 4 units in the last place; the
    // symmetry below is asked exactly.
    for (size_t i = 0; i < m; ++i)
      for (size_t j = 0; j < m; ++j)
        EXPECT_DOUBLE_EQ(problem.train_gram[i * m + j],
                         direct_kernel(options, train, i, train, j))
            << "train (" << i << ", " << j << ")";
    for (size_t j = 0; j < 4; ++j)
      for (size_t l = 0; l < m; ++l)
        EXPECT_DOUBLE_EQ(problem.test_gram[j * m + l],
                         direct_kernel(options, test, j, train, l))
            << "test (" << j << ", " << l << ")";
    for (size_t i = 0; i < m; ++i)
      for (size_t j = 0; j < i; ++j)
        EXPECT_EQ(problem.train_gram[i * m + j], problem.train_gram[j * m + i]);
    EXPECT_EQ(problem.test_sq_norms.capacity(), 0u);
    release_problem(problem);
    test_host::release_all(inputs.arrays, 6);
  }
}

TEST_F(KernelGram, RbfDiagonalIsExactlyOne) {
  for (const char* option_text : {"-k 2", "-k 2 -g 37.5"}) {
    SCOPED_TRACE(option_text);
    ASSERT_NO_FATAL_FAILURE(load_random(option_text));
    // A large gamma magnifies a rounding error left in the distance of an instance from itself;
    // the diagonal must still be exactly 1.
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(problem.train_gram[i * 7 + i], 1);
    release_problem(problem);
    test_host::release_all(inputs.arrays, 6);
  }
}

// Without a product term every entry is the same constant.
TEST_F(KernelGram, ConstantMatrices) {
  // Degree 0 gives 1 whatever the base. The other cases leave gamma at 0, which removes the dot
  // product: 0.5^3 = 0.125 with the default degree of 3, 2^5 = 32, tanh(0.5), and 0 where coef0 is
  // 0 too.
  const struct {
    const char* option_text;
    double value;
  } cases[] = {
      {"-k 1 -d 0 -g 0.3 -c 0.7", 1},
      {"-k 1 -d 0 -g 1 -c -5", 1},
      {"-k 1 -c 0.5", std::pow(0.5, 3.0)},
      {"-k 1 -c 2 -d 5", 32},
      {"-k 1", 0},
      {"-k 3 -c 0.5", std::tanh(0.5)},
      {"-k 3", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.option_text);
    ASSERT_NO_FATAL_FAILURE(load_random(c.option_text));
    for (double value : problem.train_gram) EXPECT_EQ(value, c.value);
    for (double value : problem.test_gram) EXPECT_EQ(value, c.value);
    release_problem(problem);
    test_host::release_all(inputs.arrays, 6);
  }
}

// Columns of up to per_column entries at distinct random rows below rows;
// value_at_first, when not 0, replaces the first stored value.
mxArray* random_sparse(size_t rows, size_t cols, size_t per_column,
                       std::mt19937& random, double value_at_first = 0) {
  std::uniform_int_distribution<size_t> row_of(0, rows - 1);
  std::uniform_real_distribution<double> value_of(-2, 2);
  std::vector<mwIndex> jc(1, 0), ir;
  std::vector<double> pr;
  for (size_t c = 0; c < cols; ++c) {
    // A set keeps the rows distinct and ascending, as a sparse column needs them. count must not
    // exceed rows, or the loop below would not end. Columns 4, 9, 14 and so on stay empty.
    std::set<size_t> chosen;
    const size_t count = c % 5 == 4 ? 0 : per_column;  // some stay empty
    while (chosen.size() < count) chosen.insert(row_of(random));
    for (size_t r : chosen) {
      ir.push_back(r);
      pr.push_back(value_of(random));
    }
    jc.push_back(ir.size());
  }
  // Column 0 is not one of those left empty, so the replaced value belongs to instance 0 and the
  // other instances keep finite values.
  if (value_at_first != 0 && !pr.empty()) pr[0] = value_at_first;
  return test_host::make_sparse(rows, cols, jc, ir, pr);
}

// An infinite test value can turn a kernel value into NaN, such as by inf - inf in the RBF
// distance, and == would count two identical NaNs as different.
bool same_bits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

// The Gram matrices take their dot products by different routes depending
// on the shape of the training set (a feature-major copy, a dense copy of
// one instance, or the merge of the two entry lists), and a test instance
// with a non-finite value always by the merge. Every route must give the
// bits of the merge itself. The dense copy is taken in tiles on the
// lanes KELVO_LANES names, in tasks of row panels against chunks of
// column panels: shapes with panels, chunks and blocks of test rows cut
// short, on every route and on one and several threads; the training
// matrix whole, or with each pair once (in panels of eight rows, the
// last cut short) and the test matrix built after it.
TEST_F(ProblemLoad, GramMatricesGiveTheBitsOfTheMergeOnEveryShape) {
  const struct {
    const char* name;
    size_t d, m, per_column, num_test;
    // Texts, because they go into environment variables; an empty lanes leaves KELVO_LANES unset.
    const char* threads;
    const char* lanes;
  } shapes[] = {
      {"few features", 30, 40, 9, 6, "1", ""},
      {"dense, parts of panels", 19, 203, 10, 70, "3", ""},
      {"dense, parts of panels, baseline", 19, 203, 10, 70, "3", "baseline"},
      {"dense, parts of panels, avx2", 19, 203, 10, 70, "2", "avx2"},
      {"dense, one thread", 19, 203, 10, 70, "1", ""},
      {"more features than instances", 5000, 900, 6, 6, "1", ""},
      {"very many features", size_t(1) << 21, 12, 5, 6, "1", ""},
  };
  for (const auto& shape : shapes)
    for (const char* gram : {"tabulated", "once"})
      for (const char* option_text :
           {"-k 2 -g 0.01", "-k 1 -g 0.1 -c 0.2 -d 2"}) {
        SCOPED_TRACE(std::string(shape.name) + " " + gram + " " + option_text);
        // Set before the load, which reads its settings anew, and removed at the end of each round
        // so that the next one, or a later test, starts without them.
        setenv("KELVO_NUM_THREADS", shape.threads, 1);
        setenv("KELVO_GRAM", gram, 1);
        if (*shape.lanes) setenv("KELVO_LANES", shape.lanes, 1);
        // Restarted in each round, so both Gram forms, both kernels and the dense shapes with
        // different lanes work on the same data.
        std::mt19937 random(77);
        const size_t num_test = shape.num_test;
        inputs.arrays[0] =
            test_host::make_column(std::vector<double>(shape.m, 1));
        inputs.arrays[1] =
            random_sparse(shape.d, shape.m, shape.per_column, random);
        inputs.arrays[2] =
            test_host::make_column(std::vector<double>(num_test, 1));
        inputs.arrays[3] =
            random_sparse(shape.d, num_test, shape.per_column, random, inf);
        inputs.arrays[4] = parameters(1, 1, 0.5);
        ASSERT_EQ(load_host_call(inputs, option_text, problem, options), 0);
        const size_t m = shape.m;
        // Mismatches are counted and checked once; 900 instances alone give 810000 pairs, too many
        // for a gtest check on each.
        size_t differing = 0;
        for (size_t i = 0; i < m; ++i)
          for (size_t j = 0; j < m; ++j) {
            // (i, j) and (j, i) are both held to the merge with the lower index first, so the two
            // halves must agree to the bit.
            const feature_entry* a = problem.train_instances[std::min(i, j)];
            const feature_entry* b = problem.train_instances[std::max(i, j)];
            const double expected = kernel_value(
                options, sparse_dot(a, b), sparse_dot(a, a), sparse_dot(b, b));
            differing += !same_bits(
                kernel_row_value(train_kernel_row(problem, int32_t(i)), j),
                expected);
          }
        // Confirms that KELVO_GRAM was followed; otherwise both rounds could test the same form
        // unnoticed.
        ASSERT_EQ(problem.gram_once, std::string(gram) == "once");
        ASSERT_EQ(problem.train_gram.size(), problem.gram_once ? once_size(m)
                                                                : m * m);
        if (problem.gram_once) {
          // With each pair once, loading leaves the test matrix unbuilt. The swap with an empty
          // temporary frees the training matrix, where clear() would keep its storage, and
          // build_test_gram must then manage without it.
          ASSERT_TRUE(problem.test_gram.empty());
          gram_vector().swap(problem.train_gram);
          build_test_gram(problem, options);
        }
        for (size_t j = 0; j < num_test; ++j)
          for (size_t l = 0; l < m; ++l) {
            const feature_entry* t = problem.test_instances[j];
            const feature_entry* x = problem.train_instances[l];
            const double expected = kernel_value(
                options, sparse_dot(t, x), sparse_dot(t, t), sparse_dot(x, x));
            differing += !same_bits(problem.test_gram[j * m + l], expected);
          }
        EXPECT_EQ(differing, 0u);
        release_problem(problem);
        test_host::release_all(inputs.arrays, 6);
        unsetenv("KELVO_NUM_THREADS");
        unsetenv("KELVO_LANES");
        unsetenv("KELVO_GRAM");
      }
}

}  // namespace
