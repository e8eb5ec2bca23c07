// Which classes of the linear kernel share a block of four slots in w: the
// choice must give every class a slot of its own, put classes that are
// often solved together in one block, and move each class's weights with
// it, bit for bit.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <set>
#include <vector>

#include "solver/records.h"

namespace {

struct arranged {
  solver_state state;
  working_arrays work;
};

// K classes over d features, identity slots, every weight a value of its
// own (class c, feature f: c + f/1000, negative for odd classes).
void prepare(arranged& a, int32_t num_classes, int32_t d) {
  a.state.num_classes = num_classes;
  a.state.num_features = d;
  a.state.class_stride = (num_classes + 3) / 4 * 4;
  const size_t k = size_t(num_classes), stride = size_t(a.state.class_stride);
  a.work.class_slot.resize(k);
  a.work.pair_count.assign(k * k, 0);
  a.work.w_lanes.assign(size_t(d) * stride, 0.0);
  for (size_t c = 0; c < k; ++c) {
    a.work.class_slot[c] = int32_t(c);
    for (size_t f = 0; f < size_t(d); ++f)
      a.work.w_lanes[weight_index(size_t(d), f, c)] =
          (c % 2 ? -1.0 : 1.0) * (double(c) + double(f) / 1000);
  }
  a.work.w_prev = a.work.w_lanes;
}

void count_pair(arranged& a, int32_t x, int32_t y, int64_t count) {
  const int32_t lo = x < y ? x : y, hi = x < y ? y : x;
  a.work.pair_count[size_t(lo) * size_t(a.state.num_classes) + hi] += count;
}

// Each class in a slot of its own below S, its weights where the slot says,
// with their bits, in both arrays; the slots without a class hold +0.
void expect_consistent(const arranged& a, const lane_vector& before) {
  const size_t d = size_t(a.state.num_features);
  const size_t stride = size_t(a.state.class_stride);
  std::set<int32_t> used;
  for (int32_t slot : a.work.class_slot) {
    EXPECT_GE(slot, 0);
    EXPECT_LT(slot, a.state.class_stride);
    EXPECT_TRUE(used.insert(slot).second) << "slot " << slot << " twice";
  }
  for (size_t c = 0; c < a.work.class_slot.size(); ++c)
    for (size_t f = 0; f < d; ++f) {
      const double moved =
          a.work.w_lanes[weight_index(d, f, size_t(a.work.class_slot[c]))];
      EXPECT_EQ(std::memcmp(&moved, &before[weight_index(d, f, c)], 8), 0);
      EXPECT_EQ(a.work.w_prev[weight_index(d, f, size_t(a.work.class_slot[c]))],
                moved);
    }
  for (size_t slot = 0; slot < stride; ++slot) {
    if (used.count(int32_t(slot))) continue;
    for (size_t f = 0; f < d; ++f) {
      const double empty = a.work.w_lanes[weight_index(d, f, slot)];
      EXPECT_EQ(empty, 0.0);
      EXPECT_FALSE(std::signbit(empty));
    }
  }
}

int32_t block_of(const arranged& a, int32_t c) {
  return a.work.class_slot[size_t(c)] / 4;
}

TEST(ClassLayout, ClassesSolvedTogetherShareABlock) {
  arranged a;
  prepare(a, 10, 7);
  // Two groups that meet often, {1, 3, 6, 9} and {0, 5, 8}, and a weak
  // pair across them.
  const int32_t first[] = {1, 3, 6, 9}, second[] = {0, 5, 8};
  for (int32_t x : first)
    for (int32_t y : first)
      if (x < y) count_pair(a, x, y, 100);
  for (int32_t x : second)
    for (int32_t y : second)
      if (x < y) count_pair(a, x, y, 80);
  count_pair(a, 9, 0, 5);
  const lane_vector before = a.work.w_lanes;
  arrange_classes(a.state, a.work);
  expect_consistent(a, before);
  for (int32_t c : first) EXPECT_EQ(block_of(a, c), block_of(a, 1));
  for (int32_t c : second) EXPECT_EQ(block_of(a, c), block_of(a, 0));
  EXPECT_NE(block_of(a, 1), block_of(a, 0));

  // Asked again with the same counts, nothing moves.
  const std::vector<int32_t> slots = a.work.class_slot;
  const lane_vector placed = a.work.w_lanes;
  arrange_classes(a.state, a.work);
  EXPECT_EQ(a.work.class_slot, slots);
  EXPECT_EQ(std::memcmp(placed.data(), a.work.w_lanes.data(),
                        placed.size() * sizeof(double)),
            0);
}

TEST(ClassLayout, GroupsThatFitNoBlockWholeAreSplit) {
  // Four groups of three in three blocks of four, and five of three in
  // four blocks (K = 15, S = 16): some group has to be split.
  for (int32_t groups : {4, 5}) {
    SCOPED_TRACE(groups);
    arranged a;
    prepare(a, 3 * groups, 5);
    for (int32_t g = 0; g < groups; ++g)
      for (int32_t x = 3 * g; x < 3 * g + 3; ++x)
        for (int32_t y = x + 1; y < 3 * g + 3; ++y) count_pair(a, x, y, 10 + g);
    const lane_vector before = a.work.w_lanes;
    arrange_classes(a.state, a.work);
    expect_consistent(a, before);
  }
}

}  // namespace
