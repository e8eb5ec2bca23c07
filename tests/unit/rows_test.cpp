// The row values' own decisions: which rows are surely finite (only those
// may skip instances of zero coefficients), and rows computed in batches,
// column by column and from any first column, with the bits of the merge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "problem/rows.h"

namespace {

constexpr double inf = std::numeric_limits<double>::infinity();

// A training set of the given dense columns (d rows each), loaded by hand.
struct hand_problem {
  problem_set problem;
  // The problem's train_instances point into this pool, so the pool must outlive them, and growing
  // it after load_columns can leave them dangling.
  std::vector<feature_entry> pool;
};

void load_columns(hand_problem& hand, int32_t d,
                  const std::vector<std::vector<double>>& columns) {
  hand.pool.clear();
  // Starts are kept as offsets because push_back may reallocate the pool. Pointers are taken only
  // in the second loop, once the pool has its final size.
  std::vector<size_t> starts;
  for (const std::vector<double>& column : columns) {
    starts.push_back(hand.pool.size());
    // Zeros are dropped and features are numbered from 1: the column {1, 0, 1} becomes (1, 1), (3,
    // 1) and then the end entry.
    for (int32_t f = 0; f < d; ++f)
      if (column[size_t(f)] != 0)
        hand.pool.push_back(feature_entry{f + 1, column[size_t(f)]});
    // Index -1 ends an instance. A column without non-zeros still gets this entry, so its start is
    // a valid position in the pool.
    hand.pool.push_back(feature_entry{-1, 0});
  }
  problem_set& p = hand.problem;
  p.num_train = int32_t(columns.size());
  p.num_features = d;
  p.train_instances.clear();
  p.train_sq_norms.clear();
  for (size_t start : starts) {
    p.train_instances.push_back(&hand.pool[start]);
    p.train_sq_norms.push_back(sparse_dot(&hand.pool[start], &hand.pool[start]));
  }
}

TEST(KernelRows, OnlyRowsBoundedBelowOverflowMaySkip) {
  struct row_case {
    const char* name;
    kernel_options options;
    double largest;   // the largest training value
    bool training;    // every training row surely finite
  };
  // Options are kernel type, degree, gamma, coef0. 1e160 squared passes the largest double (about
  // 1.8e308). With gamma -1e3 the first two columns, at squared distance 6, would give exp(6000),
  // while gamma -0.01 gives only exp(0.06). Degree 400 raises 3 * 5 + 1 = 16 to 2^1600. Degree -1
  // divides by zero for the orthogonal first two columns. Sigmoid values stay within -1 and 1,
  // however large the finite parameters are.
  const row_case cases[] = {
      {"rbf", {2, 3, 0.5, 0}, 1, true},
      {"rbf huge values", {2, 3, 0.5, 0}, 1e160, false},
      {"rbf negative gamma", {2, 3, -0.01, 0}, 1, true},
      {"rbf very negative gamma", {2, 3, -1e3, 0}, 1, false},
      {"rbf infinite gamma", {2, 3, inf, 0}, 1, false},
      {"poly", {1, 3, 0.5, 1}, 1, true},
      {"poly degree 0", {1, 0, 0.5, 1}, 1e200, false},
      {"poly overflowing degree", {1, 400, 3, 1}, 2, false},
      {"poly negative degree", {1, -1, 0.5, 0}, 1, false},
      {"sigmoid", {3, 3, 1e300, 1e300}, 1, true},
      {"sigmoid infinite coef0", {3, 3, 0.5, -inf}, 1, false},
  };
  for (const row_case& c : cases) {
    SCOPED_TRACE(c.name);
    hand_problem hand;
    load_columns(hand, 3, {{c.largest, 0, 1}, {0, 2, 0}, {1, 1, 1}});
    // One 64-bit word covers the three instances. Its bits are all clear, so rows that may skip
    // start with no columns.
    std::vector<uint64_t> nonzero(1, 0);
    row_values rows;
    open_row_values(rows, hand.problem, c.options, nonzero.data(), 1);
    // Zero times an infinite kernel value is NaN, not 0, so leaving out a zero coefficient keeps
    // the sum only where the row is finite.
    EXPECT_EQ(rows.skip_zero_rows, c.training);
    // Rows that may not skip hold every instance from the start.
    EXPECT_EQ(rows.column_count, c.training ? 0 : 3);
    // A row with a NaN feature and norm must be refused under every kernel here, also where the
    // training rows are all finite.
    const feature_entry odd[] = {{1, 1}, {2, NAN}, {-1, 0}};
    EXPECT_FALSE(row_surely_finite(rows, odd, NAN));
    close_row_values(rows);
  }
}

TEST(KernelRows, RowsFromAnyFirstColumnHaveTheBitsOfTheMerge) {
  // Dense data (the packed panels) and sparse data (the scattered
  // instance), 61 instances: seven whole panels (chunks of three, the last
  // one cut short) and five loose columns.
  for (double density : {1.0, 0.1}) {
    SCOPED_TRACE(density);
    const int32_t m = 61, d = density == 1.0 ? 6 : 200;
    std::vector<std::vector<double>> columns(
        static_cast<size_t>(m), std::vector<double>(static_cast<size_t>(d)));
    // In the sparse case the test picks the features with f % 10 == l % 10, so 20 of the 200, and
    // neighbouring instances share none of them.
    for (int32_t l = 0; l < m; ++l)
      for (int32_t f = 0; f < d; ++f)
        if (density == 1.0 || (l * 7 + f * 3) % 10 == 0)
          columns[size_t(l)][size_t(f)] = 0.1 * (l + 1) - 0.03 * f;
    hand_problem hand;
    load_columns(hand, d, columns);
    const kernel_options options{2, 3, 0.2, 0};
    std::vector<uint64_t> nonzero(1, 0);
    row_values rows;
    open_row_values(rows, hand.problem, options, nonzero.data(), 1);
    // Adding from the last instance down makes a column's position differ from its instance
    // number, so mixing up the two shows in the results.
    for (int32_t l = m - 1; l >= 0; --l) add_row_column(rows, l);
    ASSERT_EQ(rows.column_count, m);
    const problem_set& p = hand.problem;
    const feature_entry* u[row_batch_size];
    double norms[row_batch_size];
    // An RBF value is never negative, so -1 marks an entry that was not written.
    std::vector<std::vector<double>> out(
        static_cast<size_t>(row_batch_size),
        std::vector<double>(static_cast<size_t>(m), -1));
    double* outs[row_batch_size];
    int32_t first[row_batch_size];
    for (int32_t r = 0; r < row_batch_size; ++r) {
      u[r] = p.train_instances[size_t(r % m)];
      norms[r] = p.train_sq_norms[size_t(r % m)];
      outs[r] = out[size_t(r)].data();
      // First columns run from 0 to m, where m means an empty row: row 1 starts at 5, row 12 at
      // 60, row 13 at 65 % 62 = 3.
      first[r] = (r * 5) % (m + 1);
    }
    compute_rows(rows, rows.scratch[0], u, norms, row_batch_size, first, m,
                 nullptr, outs);
    for (int32_t r = 0; r < row_batch_size; ++r)
      for (int32_t k = 0; k < m; ++k) {
        // The first column limits the position k, but the value is stored under the instance
        // number l.
        const int32_t l = rows.column[size_t(k)];
        const double expected =
            k < first[r] ? -1
                         : kernel_value(options,
                                        sparse_dot(u[r], p.train_instances[size_t(l)]),
                                        norms[r], p.train_sq_norms[size_t(l)]);
        const double got = out[size_t(r)][size_t(l)];
        // Comparing bytes also tells 0.0 from -0.0, which == would not.
        EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
            << "row " << r << ", column " << k;
      }
    close_row_values(rows);
  }
}

TEST(KernelRows, InstancesWithoutFeaturesTakeTheDenseRoute) {
  // d = 0: the dense route with packed panels and tiles of no features,
  // whose buffers are empty (no pointer arithmetic on them may offset).
  const int32_t m = 9;
  hand_problem hand;
  load_columns(hand, 0, std::vector<std::vector<double>>(size_t(m)));
  const kernel_options options{2, 3, 0.2, 0};
  std::vector<uint64_t> nonzero(1, 0);
  row_values rows;
  open_row_values(rows, hand.problem, options, nonzero.data(), 1);
  // Should the route choice change, the test stops here rather than pass without reaching the
  // dense code.
  ASSERT_EQ(rows.route, dense_route);
  for (int32_t l = 0; l < m; ++l) add_row_column(rows, l);
  const feature_entry* u[row_batch_size];
  double norms[row_batch_size];
  std::vector<double> out(size_t(row_batch_size) * size_t(m), -1);
  double* outs[row_batch_size];
  int32_t first[row_batch_size] = {};
  // Only six of the batch's slots are filled, matching the count passed to compute_rows.
  for (int32_t r = 0; r < 6; ++r) {
    u[r] = hand.problem.train_instances[size_t(r)];
    norms[r] = 0;
    outs[r] = out.data() + size_t(r) * size_t(m);
  }
  compute_rows(rows, rows.scratch[0], u, norms, 6, first, m, nullptr, outs);
  // All squared distances are 0, so each value is exp(0) = 1, and a skipped entry would still hold
  // -1.
  for (int32_t k = 0; k < 6 * m; ++k) EXPECT_EQ(out[size_t(k)], 1.0) << k;
  close_row_values(rows);
}

TEST(KernelRows, EntriesAlreadyThereAreLeftAndTheOthersComputed) {
  // 21 dense instances (two whole panels), rows from columns 0 and 3: a
  // whole panel taken, single entries taken, and a row with none.
  const int32_t m = 21, d = 6;
  std::vector<std::vector<double>> columns(
      static_cast<size_t>(m), std::vector<double>(static_cast<size_t>(d)));
  for (int32_t l = 0; l < m; ++l)
    for (int32_t f = 0; f < d; ++f)
      columns[size_t(l)][size_t(f)] = 0.1 * (l + 1) - 0.03 * f;
  hand_problem hand;
  load_columns(hand, d, columns);
  const kernel_options options{2, 3, 0.2, 0};
  std::vector<uint64_t> nonzero(1, 0);
  row_values rows;
  open_row_values(rows, hand.problem, options, nonzero.data(), 1);
  for (int32_t l = 0; l < m; ++l) add_row_column(rows, l);
  const problem_set& p = hand.problem;
  const int32_t count = 3;
  const int32_t first[count] = {0, 3, 0};
  std::vector<std::vector<uint8_t>> flags(count, std::vector<uint8_t>(m, 0));
  for (int32_t k = 8; k < 16; ++k) flags[0][size_t(k)] = 1;  // panel 1
  flags[0][2] = flags[0][19] = 1;
  // Flags count from the row's first column, not from 0: columns 3, 7, 11, 15 and 19 set flags 0,
  // 4, 8, 12 and 16.
  for (int32_t k = 3; k < m; k += 4) flags[1][size_t(k - 3)] = 1;
  const uint8_t* taken[count] = {flags[0].data(), flags[1].data(), nullptr};
  const double sentinel = -7;
  std::vector<std::vector<double>> out(count, std::vector<double>(m, sentinel));
  const feature_entry* u[count];
  double norms[count];
  double* outs[count];
  for (int32_t r = 0; r < count; ++r) {
    u[r] = p.train_instances[size_t(5 + r)];
    norms[r] = p.train_sq_norms[size_t(5 + r)];
    outs[r] = out[size_t(r)].data();
  }
  // The counter already holds whatever was computed earlier, so only its growth is compared.
  const int64_t before = rows.values_computed;
  compute_rows(rows, rows.scratch[0], u, norms, count, first, m, taken, outs);
  // Row 0 computes 21 - 10 = 11 values, row 1 computes 21 - 3 - 5 = 13 and row 2 all 21, so 45 are
  // expected.
  int64_t expected_count = 0;
  for (int32_t r = 0; r < count; ++r)
    for (int32_t k = 0; k < m; ++k) {
      // The first-column test must come first, or k - first[r] would be a negative index.
      const bool left = k < first[r] || (taken[r] && taken[r][k - first[r]]);
      expected_count += left ? 0 : 1;
      // Columns were added in increasing order, so here position k is also the instance number.
      const feature_entry* x = p.train_instances[size_t(k)];
      const double expected =
          left ? sentinel
               : kernel_value(options, sparse_dot(u[r], x), norms[r],
                              p.train_sq_norms[size_t(k)]);
      const double got = out[size_t(r)][size_t(k)];
      EXPECT_EQ(std::memcmp(&got, &expected, sizeof got), 0)
          << "row " << r << ", column " << k;
    }
  EXPECT_EQ(rows.values_computed - before, expected_count);
  close_row_values(rows);
}

}  // namespace
