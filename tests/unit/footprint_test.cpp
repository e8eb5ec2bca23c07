// The memory estimate of a call against the arrays a real call holds: it
// must cover them, and not by much more than its stated margin.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "console/messages.h"
#include "call/footprint.h"
#include "solver_fixtures.h"

namespace {

using solver_fixtures::data_set;

template <typename T, typename Allocator>
double held(const std::vector<T, Allocator>& values) {
  return double(values.capacity()) * sizeof(T);
}

// Bytes of the problem record and the result once a call has trained.
double held_bytes(const problem_set& p, const solve_result& r) {
  return held(p.train_labels) + held(p.test_labels) +
         held(p.train_instances) + held(p.test_instances) +
         held(p.train_gram) + held(p.test_gram) + held(p.train_sq_norms) +
         held(p.train_pool) + held(p.test_pool) + held(r.predicted_labels) +
         held(r.decision_values) + held(r.alpha) + held(r.beta) + held(r.w);
}

call_sizes sizes_of(const problem_set& p, int32_t kernel_type,
                    int32_t threads) {
  call_sizes s;
  s.num_train = p.num_train;
  s.num_features = p.num_features;
  s.num_classes = p.num_classes;
  s.num_test = p.num_test;
  // make_sparse_from_dense stores exactly the non-zeros.
  s.train_capacity = int64_t(p.train_pool.size()) - p.num_train;
  s.test_capacity = int64_t(p.test_pool.size()) - p.num_test;
  s.kernel_type = kernel_type;
  s.thread_count = threads;
  return s;
}

const double mib = 1024.0 * 1024.0;

TEST(Footprint, CoversWhatACallHoldsWithinItsMargin) {
  struct shape {
    int32_t classes, m, d, num_test;
  };
  // Few features (the Gram builder's feature-major copy), many features
  // (none), and a Gram matrix large enough to dominate.
  const shape shapes[] = {{3, 40, 5, 10}, {4, 30, 400, 7}, {2, 900, 30, 300}};
  set_print_function(print_nothing);
  for (const shape& sh : shapes) {
    const data_set data = solver_fixtures::random_data_set(
        7, sh.classes, sh.m, sh.d, sh.num_test, 0.3);
    for (int32_t kernel = 0; kernel < 4; ++kernel) {
      SCOPED_TRACE("m " + std::to_string(sh.m) + ", d " +
                   std::to_string(sh.d) + ", kernel " +
                   std::to_string(kernel));
      solver_fixtures::trained_run run;
      ASSERT_TRUE(solver_fixtures::train(
          data, {}, solver_fixtures::usable_kernel(kernel), run));
      const double actual = held_bytes(run.problem, run.result);
      const double estimate =
          call_footprint_bytes(sizes_of(run.problem, kernel, 1));
      EXPECT_GE(estimate - 32 * mib, actual);
      // The solver's working arrays and the Gram builder's copies (the
      // packed training set and each worker's block of test rows) are the
      // rest; they stay well below the arrays counted here.
      EXPECT_LE(estimate, 32 * mib + 3.5 * actual);
      release_result(run.result);
      release_problem(run.problem);
    }
  }
  set_print_function(nullptr);
}

TEST(Footprint, GramMatricesAndThreadsAddUp) {
  call_sizes s;
  s.num_train = 20000;
  s.num_features = 10;
  s.num_classes = 3;
  s.num_test = 1000;
  s.train_capacity = 60000;
  s.test_capacity = 3000;
  const double linear = call_footprint_bytes(s);
  s.kernel_type = 2;
  const double rbf = call_footprint_bytes(s);
  const double gram_bytes = (20000.0 * 20000 + 1000.0 * 20000) * 8;
  EXPECT_GE(rbf - linear, gram_bytes);
  EXPECT_LE(rbf - linear, gram_bytes * 1.1);
  s.thread_count = 16;
  const double scratch = 15 * (20000.0 + 10 + 3) * 8;  // 15 more threads
  EXPECT_GE(call_footprint_bytes(s) - rbf, scratch);
  EXPECT_LE(call_footprint_bytes(s) - rbf, scratch * 1.04);
}

// With kernel rows on demand the Gram matrices give way to the cache and
// the packed training set: 60 000 instances need far less than their 29 GB
// matrix, the cache adds what it is given, and the smallest cache holds
// 50 rows.
TEST(Footprint, RowsFormCountsTheCacheInsteadOfTheMatrices) {
  call_sizes s;
  s.num_train = 60000;
  s.num_features = 784;
  s.num_classes = 10;
  s.num_test = 10000;
  s.train_capacity = 60000 * 400;
  s.test_capacity = 10000 * 400;
  s.kernel_type = 2;
  s.thread_count = 15;
  const double tabulated = call_footprint_bytes(s);
  EXPECT_GE(tabulated, 8.0 * 60000 * 70000);
  s.rows_form = true;
  EXPECT_EQ(minimal_cache_bytes(s), 50 * 60000 * 8.0);
  const double smallest = call_footprint_bytes(s);
  EXPECT_LT(smallest, 1.5 * 1024 * mib);
  s.cache_bytes = int64_t(4) << 30;
  const double added = call_footprint_bytes(s) - smallest;
  EXPECT_GE(added, double(s.cache_bytes) - minimal_cache_bytes(s));
  EXPECT_LE(added, 1.05 * double(s.cache_bytes));
}

}  // namespace
