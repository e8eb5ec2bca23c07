// Instance sets into entry lists: read as their dense copy (the Python
// module's), compressed rows in any column order, with repeats and stored
// zeros, in 32- or 64-bit indices, give the entry lists of the dense
// matrix of the same values; read as stored (the MEX host's), every stored
// entry stays; dense matrices are read with any strides; broken compressed
// rows are refused before they are read, and values are finite as the
// lists will hold them.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "call/instances.h"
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

instance_set rows_of(const rows_case& c, bool wide,
                     std::vector<int32_t>& column32,
                     std::vector<int32_t>& start32) {
  column32.assign(c.column.begin(), c.column.end());
  start32.assign(c.row_start.begin(), c.row_start.end());
  return compressed_rows(
      c.rows, c.columns, c.values.data(),
      wide ? static_cast<const void*>(c.column.data()) : column32.data(),
      wide, wide ? static_cast<const void*>(c.row_start.data()) : start32.data(),
      wide, int64_t(c.row_start.size()), int64_t(c.values.size()));
}

entry_lists copied(const instance_set& set, int32_t workers) {
  int64_t stored = 0;
  EXPECT_FALSE(is_refused(
      check_set_counts(number_array{}, set, workers, counts_too_large, stored)));
  EXPECT_FALSE(is_refused(check_set_structure(set)));
  entry_pool pool;
  std::vector<const feature_entry*> starts;
  copy_instances(set, stored, workers, pool, starts);
  EXPECT_EQ(pool.size(), size_t(stored + set.count));
  return lists_of(starts);
}

entry_lists converted(const rows_case& c, bool wide, int32_t workers) {
  std::vector<int32_t> column32, start32;
  return copied(rows_of(c, wide, column32, start32), workers);
}

entry_lists dense_converted(const rows_case& c, int32_t workers) {
  return copied(dense_rows(c.rows, c.columns, c.dense.data(), c.columns, 1),
                workers);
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

TEST(Instances, CompressedRowsGiveTheDenseMatrixsEntries) {
  for (const rows_case& c : rows_cases)
    for (int32_t workers : {1, 3})
      for (bool wide : {false, true})
        EXPECT_TRUE(same_bits(converted(c, wide, workers),
                              dense_converted(c, workers)))
            << c.name << ", workers " << workers << ", wide " << wide;
}

TEST(Instances, ReadAsStoredKeepsEveryStoredEntry) {
  // The unsorted case's columns, a stored zero and a repeat: the MEX
  // host's lists, entry for entry, and a pool with the spare slot's
  // terminator after them.
  const std::vector<double> values = {-2, 0, 1.5, 4, 4, 9};
  const std::vector<uint64_t> feature = {2, 0, 0, 1, 1, 0};
  const std::vector<uint64_t> start = {0, 3, 5};
  instance_set set;
  set.holds_doubles = true;
  set.count = 2;
  set.features = 3;
  set.values = values.data();
  set.feature = feature.data();
  set.start = start.data();
  set.start_count = 3;
  set.capacity = 6;
  EXPECT_TRUE(same_bits(copied(set, 2),
                        {{{3, -2}, {1, 0}, {1, 1.5}}, {{2, 4}, {2, 4}}}));
}

TEST(Instances, DenseMatricesAreReadWithTheirStrides) {
  // Row-major values of a 2 x 3 matrix read as its transpose (column
  // steps), and backwards (negative steps): the entries of the matrix
  // each view shows.
  const std::vector<double> values = {1, 0, 2, -0.0, 3, 0};
  EXPECT_TRUE(same_bits(copied(dense_rows(3, 2, values.data(), 1, 3), 2),
                        {{{1, 1}}, {{2, 3}}, {{1, 2}}}));
  EXPECT_TRUE(same_bits(copied(dense_rows(2, 3, values.data() + 5, -3, -1), 1),
                        {{{2, 3}}, {{1, 2}, {3, 1}}}));
}

TEST(Instances, ValuesAreFiniteAsTheListsHoldThem) {
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<double> infinite = {0, inf};
  EXPECT_TRUE(set_values_finite(dense_rows(1, 1, infinite.data(), 1, 1), 2));
  EXPECT_FALSE(set_values_finite(dense_rows(2, 1, infinite.data(), 1, 1), 2));
  // Two finite values of one feature whose sum is not; the same values
  // under two features are finite.
  const std::vector<double> large = {1e308, 1e308};
  const std::vector<int64_t> repeated = {0, 0}, apart = {0, 1};
  const std::vector<int64_t> start = {0, 2};
  EXPECT_FALSE(set_values_finite(
      compressed_rows(1, 2, large.data(), repeated.data(), true, start.data(),
                      true, 2, 2),
      1));
  EXPECT_TRUE(set_values_finite(
      compressed_rows(1, 2, large.data(), apart.data(), true, start.data(),
                      true, 2, 2),
      1));
}

TEST(Instances, BrokenCompressedRowsAreRefused) {
  const double values[] = {1, 2, 3};
  const struct {
    const char* name;
    std::vector<int64_t> column, row_start;
    refusal_code code;
  } broken[] = {
      {"not a start per row", {0, 1, 2}, {0, 2}, sparse_starts_misfit},
      {"first row not at 0", {0, 1, 2}, {1, 2, 3}, sparse_first_start},
      {"row starts decrease", {0, 1, 2}, {0, 2, 1}, sparse_starts_decrease},
      {"rows end past the entries", {0, 1, 2}, {0, 2, 4}, sparse_past_stored},
      {"a column past the last", {0, 3, 2}, {0, 2, 3}, sparse_feature_outside},
      {"a negative column", {0, -1, 2}, {0, 2, 3}, sparse_feature_outside},
  };
  for (const auto& c : broken) {
    const instance_set set = compressed_rows(
        2, 3, values, c.column.data(), true, c.row_start.data(), true,
        int64_t(c.row_start.size()), 3);
    EXPECT_EQ(check_set_structure(set).code, c.code) << c.name;
  }
}

}  // namespace
