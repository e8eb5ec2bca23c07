// The row cache as the pass series uses it: rows planned ahead and taken
// in a pass's order have the bits of the merge whichever way they came
// (computed, completed, or taken from the rows of other instances), and
// a pass keeps the rows it still wants when it must give some up. No
// helper threads: the calling thread runs the jobs when it waits, so the
// counts do not depend on timing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <random>
#include <vector>

#include "solver/row_jobs.h"
#include "solver/row_plan.h"

namespace {

struct hand_problem {
  problem_set problem;
  std::vector<feature_entry> pool;
};

// m random instances of d features, each present with probability density.
void load_random(hand_problem& hand, int32_t m, int32_t d, double density,
                 uint32_t seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::vector<size_t> starts;
  for (int32_t l = 0; l < m; ++l) {
    starts.push_back(hand.pool.size());
    for (int32_t f = 0; f < d; ++f)
      if (unit(random) < density)
        hand.pool.push_back(feature_entry{f + 1, unit(random) - 0.3});
    hand.pool.push_back(feature_entry{-1, 0});
  }
  problem_set& p = hand.problem;
  p.num_train = m;
  p.num_features = d;
  for (size_t start : starts) {
    p.train_instances.push_back(&hand.pool[start]);
    p.train_sq_norms.push_back(
        sparse_dot(&hand.pool[start], &hand.pool[start]));
  }
}

// Entries columns[0 .. count-1] of the row of instance i against the
// merge's bits.
void expect_merge_bits(const problem_set& p, const kernel_options& options,
                       int32_t i, const double* row, const int32_t* columns,
                       int32_t count) {
  const feature_entry* u = p.train_instances[size_t(i)];
  for (int32_t k = 0; k < count; ++k) {
    const int32_t l = columns[k];
    const double expected =
        kernel_value(options, sparse_dot(u, p.train_instances[size_t(l)]),
                     p.train_sq_norms[size_t(i)], p.train_sq_norms[size_t(l)]);
    ASSERT_EQ(std::memcmp(&row[l], &expected, sizeof expected), 0)
        << "row " << i << ", column " << l;
  }
}

// One pass in order: every row taken is checked against the merge at
// every column.
void run_pass(row_cache& cache, const problem_set& p,
              const kernel_options& options, std::vector<int32_t>& order) {
  const int32_t m = p.num_train;
  std::vector<int32_t> every(static_cast<size_t>(m));
  std::iota(every.begin(), every.end(), 0);
  start_row_plan(cache, order.data(), m);
  for (int32_t s = 0; s < m; ++s) {
    plan_rows(cache, order.data(), s, m);
    const int32_t i = order[size_t(s)];
    expect_merge_bits(p, options, i, take_row(cache, i), every.data(), m);
  }
}

std::vector<int32_t> shuffled(int32_t m, uint32_t seed) {
  std::vector<int32_t> order(static_cast<size_t>(m));
  std::iota(order.begin(), order.end(), 0);
  std::shuffle(order.begin(), order.end(), std::mt19937(seed));
  return order;
}

TEST(RowCache, RowsTakenFromOthersHaveTheBitsOfTheMerge) {
  // Sparse data (single entries taken from other rows) in a cache that
  // holds every row: the second pass finds them all.
  hand_problem hand;
  load_random(hand, 60, 300, 0.05, 7);
  const kernel_options options{2, 3, 0.3, 0};
  std::vector<uint64_t> nonzero(1, ~uint64_t(0));
  row_cache cache;
  open_row_cache(cache, hand.problem, options, nonzero.data(),
                 int64_t(60) * 60 * 8, 1);
  std::vector<int32_t> order = shuffled(60, 1);
  run_pass(cache, hand.problem, options, order);
  EXPECT_GT(cache.tally.mirrored_values, 0);
  const int64_t misses = cache.tally.misses;
  order = shuffled(60, 2);
  run_pass(cache, hand.problem, options, order);
  EXPECT_EQ(cache.tally.misses, misses);
  close_row_cache(cache, 1);
}

TEST(RowCache, APassKeepsTheRowsItStillWants) {
  // A cache of 120 rows of 400, dense data. A pass gives up the rows it
  // has used before those it will want: of the 120 rows held when the
  // second pass starts, all but those the plan's first requests displace
  // are found (a cache that gave up rows still wanted found 40).
  hand_problem hand;
  load_random(hand, 400, 12, 1.0, 9);
  const kernel_options options{2, 3, 0.2, 0};
  std::vector<uint64_t> nonzero(7, ~uint64_t(0));
  row_cache cache;
  open_row_cache(cache, hand.problem, options, nonzero.data(),
                 int64_t(120) * 400 * 8, 1);
  ASSERT_EQ(cache.slots.count, 120);
  std::vector<int32_t> order = shuffled(400, 3);
  run_pass(cache, hand.problem, options, order);
  const int64_t hits = cache.tally.hits;
  order = shuffled(400, 4);
  run_pass(cache, hand.problem, options, order);
  EXPECT_GE(cache.tally.hits - hits, 120 - cache.lookahead);
  close_row_cache(cache, 1);
}

TEST(RowCache, RowsHandedOutWholeCompleteTheHeldOnes) {
  // Rows held with the first ten columns, then ten columns more, in a
  // cache one row short of every row: handing out every row (the
  // competitor sweep) gives each instance once, the held rows completed
  // and the others computed, over every column, and leaves no slot busy.
  hand_problem hand;
  load_random(hand, 80, 40, 0.3, 5);
  const kernel_options options{2, 3, 0.3, 0};
  std::vector<uint64_t> nonzero(2, 0);
  nonzero[0] = (uint64_t(1) << 10) - 1;
  row_cache cache;
  open_row_cache(cache, hand.problem, options, nonzero.data(),
                 int64_t(79) * 80 * 8, 1);
  ASSERT_TRUE(rows_skip_zero(cache));
  ASSERT_EQ(columns_in_use(cache), 10);
  for (int32_t i = 30; i < 60; ++i) take_row(cache, i);
  for (int32_t l = 10; l < 20; ++l) note_nonzero(cache, l);
  ASSERT_EQ(columns_in_use(cache), 20);
  std::vector<int32_t> seen(80, 0);
  const rows_use check = [&](int32_t, const int32_t* instances, int32_t count,
                             const double* const* values) {
    for (int32_t r = 0; r < count; ++r) {
      seen[size_t(instances[r])] += 1;
      expect_merge_bits(hand.problem, options, instances[r], values[r],
                        cache.values.column.data(), 20);
    }
  };
  settle_rows(cache);
  for (int32_t first = 0; first < 80; first += row_batch_size) {
    std::vector<int32_t> batch;
    for (int32_t i = first; i < std::min(80, first + row_batch_size); ++i)
      batch.push_back(i);
    hand_out_rows(cache, batch.data(), int32_t(batch.size()), check);
  }
  wait_for_row_jobs(cache);
  EXPECT_EQ(seen, std::vector<int32_t>(80, 1));
  for (int32_t slot = 0; slot < cache.slots.count; ++slot)
    EXPECT_FALSE(slot_busy(cache.slots, slot)) << "slot " << slot;
  close_row_cache(cache, 1);
}

TEST(RowCache, ARowIsReadyOnlyWhileItHoldsEveryColumn) {
  // A row is ready to read where it is (a visit in flight) once it is
  // held whole: not before it is computed, and in a cache short of every
  // row, whose rows hold the columns only, not once a column has come that
  // it lacks, until its visit has completed it in the same slot. Where the
  // slots hold every row, every instance is a column from the start and
  // the row stays ready. Either way with the merge's bits.
  const struct {
    int32_t m;        // instances
    int32_t slots;    // rows the cache holds
    int32_t columns;  // columns at first: the ten non-zero, or every one
  } cases[] = {{60, 55, 10}, {40, 40, 40}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.slots);
    hand_problem hand;
    load_random(hand, c.m, 30, 0.3, 11);
    const kernel_options options{2, 3, 0.3, 0};
    std::vector<uint64_t> nonzero(1, (uint64_t(1) << 10) - 1);
    row_cache cache;
    open_row_cache(cache, hand.problem, options, nonzero.data(),
                   int64_t(c.slots) * c.m * 8, 1);
    ASSERT_EQ(rows_all_held(cache), c.slots == c.m);
    ASSERT_EQ(columns_in_use(cache), c.columns);
    EXPECT_EQ(ready_row(cache, 25), nullptr);
    const double* row = take_row(cache, 25);
    EXPECT_EQ(ready_row(cache, 25), row);
    note_nonzero(cache, 12);
    EXPECT_EQ(ready_row(cache, 25), c.columns == c.m ? row : nullptr);
    EXPECT_EQ(take_row(cache, 25), row);
    EXPECT_EQ(ready_row(cache, 25), row);
    expect_merge_bits(hand.problem, options, 25, row,
                      cache.values.column.data(), columns_in_use(cache));
    close_row_cache(cache, 1);
  }
}

}  // namespace
