// Calls whose working buffers are empty: a training set without features
// packs nothing for the Gram builder's dense route, and a model without
// training instances leaves the score coefficients empty. Their addresses
// are then null, and an offset from them is undefined (clang's UBSan
// reports it: a fuzz input found the first one).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"
#include "problem/kernels.h"
#include "problem/problem.h"
#include "tests/unit/posix_shims.h"

extern "C" void kelvo_predict_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]);

namespace {

// m training instances of d = 0 features and test instances with the given
// entries (all above d), built by hand.
struct featureless_problem {
  problem_set problem;
  std::vector<feature_entry> train_pool;
  std::vector<std::vector<feature_entry>> test_entries;
};

void load_featureless(featureless_problem& hand, int32_t m,
                      const std::vector<std::vector<feature_entry>>& tests) {
  problem_set& p = hand.problem;
  p.num_train = m;
  p.num_features = 0;
  p.num_test = int32_t(tests.size());
  hand.train_pool.assign(size_t(m), feature_entry{-1, 0});
  for (int32_t i = 0; i < m; ++i) {
    p.train_instances.push_back(&hand.train_pool[size_t(i)]);
    p.train_sq_norms.push_back(0);
  }
  hand.test_entries = tests;
  for (std::vector<feature_entry>& entries : hand.test_entries) {
    entries.push_back(feature_entry{-1, 0});
    p.test_instances.push_back(entries.data());
  }
}

// Every kernel value is that of a zero dot product: the training entries
// k(0, 0, 0), the test entries k(0, |t|^2, 0). Nine training rows reach a
// second tile of four within the first panel, six test rows a second row
// of the test tile.
TEST(EmptyBuffers, GramOfATrainingSetWithoutFeatures) {
  const std::vector<std::vector<feature_entry>> tests = {
      {{1, 0.5}}, {{2, -1}}, {}, {{1, 2}, {3, 0.25}}, {{2, 4}}, {{4, 1}}};
  kernel_options rbf, polynomial, sigmoid;
  rbf.kernel_type = rbf_kernel;
  rbf.gamma = 0.5;
  polynomial.kernel_type = polynomial_kernel;
  polynomial.gamma = 2;
  polynomial.coef0 = 1.5;
  sigmoid.kernel_type = sigmoid_kernel;
  sigmoid.gamma = 2;
  sigmoid.coef0 = 0.25;
  for (const kernel_options& options : {rbf, polynomial, sigmoid}) {
    SCOPED_TRACE(options.kernel_type);
    featureless_problem hand;
    load_featureless(hand, 9, tests);
    problem_set& p = hand.problem;
    p.train_gram.resize(81);
    build_gram_matrices(p, options);
    ASSERT_EQ(p.train_gram.size(), 81u);
    ASSERT_EQ(p.test_gram.size(), 54u);
    for (double value : p.train_gram)
      EXPECT_EQ(value, kernel_value(options, 0, 0, 0));
    for (size_t j = 0; j < tests.size(); ++j) {
      const double sq_norm = sparse_dot(p.test_instances[j], p.test_instances[j]);
      for (size_t l = 0; l < 9; ++l)
        EXPECT_EQ(p.test_gram[j * 9 + l], kernel_value(options, 0, sq_norm, 0))
            << "test row " << j << ", column " << l;
    }
  }
}

// A model of no training instances and 17 classes (more than one chunk of
// sixteen class sums): every score is 0, so every label is class 1.
TEST(EmptyBuffers, PredictionWithoutTrainingInstances) {
  const long baseline = test_host::live_arrays();
  for (const char* gram : {"tabulated", "rows"}) {
    SCOPED_TRACE(gram);
    setenv("KELVO_GRAM", gram, 1);
    mxArray* in[7] = {
        test_host::make_full(0, 1, {}),
        test_host::make_sparse(3, 0, {0}, {}, {}),
        test_host::make_full(0, 17, {}),
        test_host::make_full(0, 1, {}),
        test_host::make_column({1, 2, 1, 17}),
        test_host::make_sparse_from_dense(3, 4, std::vector<double>(12, 0.5)),
        test_host::make_text("-k 2 -q")};
    mxArray* out[3] = {};
    kelvo_predict_mexFunction(3, out, 7, const_cast<const mxArray**>(in));
    ASSERT_EQ(test_host::rows(out[1]), 4u);
    ASSERT_EQ(test_host::cols(out[1]), 17u);
    for (double score : test_host::values(out[1])) EXPECT_EQ(score, 0);
    EXPECT_EQ(test_host::values(out[0]), std::vector<double>(4, 1));
    EXPECT_EQ(test_host::values(out[2]), std::vector<double>{0.5});
    test_host::release_all(out, 3);
    test_host::release_all(in, 7);
  }
  unsetenv("KELVO_GRAM");
  EXPECT_EQ(test_host::live_arrays(), baseline);
}

}  // namespace
