// The Python entry's conversion of instance matrices into entry lists:
// compressed rows in any column order, with repeats and stored zeros, in
// 32- or 64-bit indices, give the entry lists of the dense matrix of the
// same values; dense matrices are read with any strides; broken
// compressed rows are refused before they are read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "python/src/convert.h"

namespace {

// (feature number, value bits) of every entry of every row.
typedef std::vector<std::vector<std::pair<int32_t, double>>> entry_lists;

entry_lists lists_of(const std::vector<const feature_entry*>& starts) {
  entry_lists lists;
  for (const feature_entry* e : starts) {
    lists.emplace_back();
    for (; e->index != -1; ++e) lists.back().emplace_back(e->index, e->value);
  }
  return lists;
}

bool same_bits(const entry_lists& a, const entry_lists& b) {
  if (a.size() != b.size()) return false;
  for (size_t r = 0; r < a.size(); ++r) {
    if (a[r].size() != b[r].size()) return false;
    for (size_t k = 0; k < a[r].size(); ++k)
      if (a[r][k].first != b[r][k].first ||
          std::signbit(a[r][k].second) != std::signbit(b[r][k].second) ||
          !(a[r][k].second == b[r][k].second ||
            (std::isnan(a[r][k].second) && std::isnan(b[r][k].second))))
        return false;
  }
  return true;
}

// A matrix in compressed rows, its index arrays in both widths.
struct rows_case {
  const char* name;
  int64_t rows, columns;
  std::vector<double> values;
  std::vector<int64_t> column;
  std::vector<int64_t> row_start;
  std::vector<double> dense;  // [rows*columns] the same values, row-major
};

entry_lists converted(const rows_case& c, bool wide, int32_t workers) {
  std::vector<int32_t> column32(c.column.begin(), c.column.end());
  std::vector<int32_t> start32(c.row_start.begin(), c.row_start.end());
  sparse_rows matrix;
  matrix.rows = c.rows;
  matrix.columns = c.columns;
  matrix.values = c.values.data();
  matrix.column = wide ? static_cast<const void*>(c.column.data()) : column32.data();
  matrix.wide_columns = wide;
  matrix.row_start = wide ? static_cast<const void*>(c.row_start.data())
                          : start32.data();
  matrix.wide_starts = wide;
  matrix.stored = int64_t(c.values.size());
  EXPECT_EQ(sparse_rows_refusal(matrix), nullptr) << c.name;
  entry_pool pool;
  std::vector<const feature_entry*> starts;
  copy_sparse_rows(matrix, workers, pool, starts);
  return lists_of(starts);
}

entry_lists dense_converted(const rows_case& c, int32_t workers) {
  dense_rows matrix{c.rows, c.columns, c.dense.data(), c.columns, 1};
  entry_pool pool;
  std::vector<const feature_entry*> starts;
  copy_dense_rows(matrix, workers, pool, starts);
  return lists_of(starts);
}

const double nan = std::numeric_limits<double>::quiet_NaN();

const rows_case rows_cases[] = {
    {"sorted", 2, 3, {1.5, -2, 4}, {0, 2, 1}, {0, 2, 3}, {1.5, 0, -2, 0, 4, 0}},
    {"unsorted", 2, 3, {-2, 1.5, 4}, {2, 0, 1}, {0, 2, 3}, {1.5, 0, -2, 0, 4, 0}},
    // 1e16 + 1 - 1e16 in stored order, as the dense copy sums them, is 0
    // (another order would give 1); 0.1 + 0.2 + 0.4 likewise.
    {"repeats summed in stored order", 2, 2, {1e16, 7, 1, -1e16, 0.4, 0.1, 0.2},
     {1, 0, 1, 1, 0, 0, 0}, {0, 4, 7}, {7, (1e16 + 1) - 1e16, (0.4 + 0.1) + 0.2, 0}},
    {"stored zeros and a sum of zero", 2, 3, {0, 3, -0.0, 2, -2}, {0, 1, 2, 0, 0},
     {0, 3, 5}, {0, 3, 0, 0, 0, 0}},
    {"empty rows and NaN kept", 3, 2, {nan}, {1}, {0, 0, 1, 1},
     {0, 0, 0, nan, 0, 0}},
    {"no rows", 0, 4, {}, {}, {0}, {}},
};

TEST(Convert, CompressedRowsGiveTheDenseMatrixsEntries) {
  for (const rows_case& c : rows_cases)
    for (int32_t workers : {1, 3})
      for (bool wide : {false, true})
        EXPECT_TRUE(same_bits(converted(c, wide, workers),
                              dense_converted(c, workers)))
            << c.name << ", workers " << workers << ", wide " << wide;
}

TEST(Convert, DenseMatricesAreReadWithTheirStrides) {
  // Row-major values of a 2 x 3 matrix read as its transpose (column
  // steps), and backwards (negative steps): the entries of the matrix
  // each view shows.
  const std::vector<double> values = {1, 0, 2, -0.0, 3, 0};
  entry_pool pool;
  std::vector<const feature_entry*> starts;
  copy_dense_rows(dense_rows{3, 2, values.data(), 1, 3}, 2, pool, starts);
  EXPECT_TRUE(same_bits(lists_of(starts), {{{1, 1}}, {{2, 3}}, {{1, 2}}}));
  copy_dense_rows(dense_rows{2, 3, values.data() + 5, -3, -1}, 1, pool, starts);
  EXPECT_TRUE(same_bits(lists_of(starts), {{{2, 3}}, {{1, 2}, {3, 1}}}));
  EXPECT_TRUE(entries_finite(starts, 2));
  const std::vector<double> infinite = {0, std::numeric_limits<double>::infinity()};
  copy_dense_rows(dense_rows{2, 1, infinite.data(), 1, 1}, 2, pool, starts);
  EXPECT_FALSE(entries_finite(starts, 2));
}

TEST(Convert, BrokenCompressedRowsAreRefused) {
  const double values[] = {1, 2, 3};
  const struct {
    const char* name;
    std::vector<int64_t> column, row_start;
    int64_t columns, stored;
  } broken[] = {
      {"first row not at 0", {0, 1, 2}, {1, 2, 3}, 3, 3},
      {"row starts decrease", {0, 1, 2}, {0, 2, 1}, 3, 3},
      {"rows end past the entries", {0, 1, 2}, {0, 2, 4}, 3, 3},
      {"a column past the last", {0, 3, 2}, {0, 2, 3}, 3, 3},
      {"a negative column", {0, -1, 2}, {0, 2, 3}, 3, 3},
  };
  for (const auto& c : broken) {
    sparse_rows matrix;
    matrix.rows = 2;
    matrix.columns = c.columns;
    matrix.values = values;
    matrix.column = c.column.data();
    matrix.wide_columns = true;
    matrix.row_start = c.row_start.data();
    matrix.wide_starts = true;
    matrix.stored = c.stored;
    EXPECT_NE(sparse_rows_refusal(matrix), nullptr) << c.name;
  }
}

}  // namespace
