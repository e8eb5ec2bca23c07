// Which classes share a block of four slots in the linear kernel's w. A
// visit sweeps every block that holds one of its active classes, so
// classes that are often active together should share one. The choice
// moves weights between slots only: each class keeps its own sums and
// weights, with the same values.
#include <algorithm>
#include <vector>

#include "solver/records.h"

namespace {

struct class_pair {
  int64_t count;  // solved visits with both classes active
  int32_t a, b;   // the classes, a < b
};

// Groups of at most four classes, joined along the pairs seen most often;
// group[c] names the group of class c by its first class.
std::vector<std::vector<int32_t>> group_classes(const working_arrays& work,
                                                int32_t num_classes) {
  std::vector<class_pair> pairs;
  for (int32_t a = 0; a < num_classes; ++a)
    for (int32_t b = a + 1; b < num_classes; ++b) {
      const int64_t count = work.pair_count[size_t(a) * num_classes + b];
      if (count > 0) pairs.push_back({count, a, b});
    }
  std::sort(pairs.begin(), pairs.end(),
            [](const class_pair& x, const class_pair& y) {
              if (x.count != y.count) return x.count > y.count;
              return x.a != y.a ? x.a < y.a : x.b < y.b;
            });
  std::vector<std::vector<int32_t>> groups(static_cast<size_t>(num_classes));
  std::vector<int32_t> group(static_cast<size_t>(num_classes));
  for (int32_t c = 0; c < num_classes; ++c) {
    groups[size_t(c)].push_back(c);
    group[size_t(c)] = c;
  }
  for (const class_pair& pair : pairs) {
    const int32_t ga = group[size_t(pair.a)], gb = group[size_t(pair.b)];
    if (ga == gb || groups[size_t(ga)].size() + groups[size_t(gb)].size() > 4)
      continue;
    const int32_t keep = std::min(ga, gb), join = std::max(ga, gb);
    for (int32_t c : groups[size_t(join)]) {
      groups[size_t(keep)].push_back(c);
      group[size_t(c)] = keep;
    }
    groups[size_t(join)].clear();
  }
  std::vector<std::vector<int32_t>> nonempty;
  for (std::vector<int32_t>& members : groups)
    if (!members.empty()) nonempty.push_back(members);
  std::stable_sort(
      nonempty.begin(), nonempty.end(),
      [](const std::vector<int32_t>& x, const std::vector<int32_t>& y) {
        return x.size() > y.size();
      });
  return nonempty;
}

// Slots for the groups: each group whole in the first block with room for
// it, larger groups first; a group that fits nowhere once every block is
// open fills the free slots one class at a time.
std::vector<int32_t> place_groups(
    const std::vector<std::vector<int32_t>>& groups, int32_t num_classes,
    int32_t block_count) {
  std::vector<int32_t> used(static_cast<size_t>(block_count), 0);
  std::vector<int32_t> slot(static_cast<size_t>(num_classes), 0);
  int32_t opened = 0;
  for (const std::vector<int32_t>& members : groups) {
    const int32_t size = int32_t(members.size());
    int32_t block = 0;
    while (block < opened && used[size_t(block)] + size > 4) ++block;
    if (block == opened && opened < block_count) ++opened;
    if (block < opened) {
      for (int32_t c : members)
        slot[size_t(c)] = 4 * block + used[size_t(block)]++;
      continue;
    }
    for (int32_t c : members) {
      int32_t free_block = 0;
      while (used[size_t(free_block)] == 4) ++free_block;
      if (free_block == opened) ++opened;
      slot[size_t(c)] = 4 * free_block + used[size_t(free_block)]++;
    }
  }
  return slot;
}

// Moves every class's weights of one feature-major array to its new slot;
// slots without a class hold 0.
void move_weights(const solver_state& state, const std::vector<int32_t>& from,
                  const std::vector<int32_t>& to, lane_vector& weights) {
  const size_t d = size_t(state.num_features);
  const size_t stride = size_t(state.class_stride);
  std::vector<double> feature(stride);
  for (size_t f = 0; f < d; ++f) {
    for (size_t c = 0; c < from.size(); ++c)
      feature[c] = weights[weight_index(d, f, size_t(from[c]))];
    for (size_t slot = 0; slot < stride; ++slot)
      weights[weight_index(d, f, slot)] = 0.0;
    for (size_t c = 0; c < to.size(); ++c)
      weights[weight_index(d, f, size_t(to[c]))] = feature[c];
  }
}

}  // namespace

void arrange_classes(const solver_state& state, working_arrays& work) {
  const int32_t num_classes = state.num_classes;
  if (work.pair_count.empty()) return;
  const std::vector<int32_t> slot = place_groups(
      group_classes(work, num_classes), num_classes, state.class_stride / 4);
  if (slot == work.class_slot) return;
  move_weights(state, work.class_slot, slot, work.w_lanes);
  move_weights(state, work.class_slot, slot, work.w_prev);
  work.class_slot = slot;
}
