// The folds a grid draws: fixed vectors from kelvo_cv's draw in Octave
// before the engine drew them (classes in ascending label order, any
// label values, seeds up to 2^53).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "grid/folds.h"

namespace {

struct fold_case {
  const char* name;
  std::vector<double> labels;
  int32_t fold_count;
  double seed;
  std::vector<int32_t> folds;  // 0-based, as Octave drew them minus 1
};

TEST(Folds, DrawnAsKelvoCvDrewThemInOctave) {
  const std::vector<double> uneven = {3, 1, 1, 2, 1, 4, 2, 1,
                                      3, 1, 2, 1, 2, 3, 1, 2};
  const std::vector<double> odd = {7, -2, 7, 0.5, -2, 7, 7, 0.5, -2, 7};
  const fold_case cases[] = {
      {"uneven_k3_seed0", uneven, 3, 0,
       {1, 1, 1, 2, 0, 0, 1, 2, 2, 0, 1, 2, 0, 0, 0, 2}},
      {"uneven_k5_seed12345", uneven, 5, 12345,
       {3, 2, 1, 1, 3, 0, 2, 4, 4, 1, 0, 0, 3, 2, 0, 4}},
      {"odd_labels_k2_seed1", odd, 2, 1, {1, 0, 1, 1, 0, 0, 0, 0, 1, 1}},
      {"odd_labels_k4_seed2^53", odd, 4, 9007199254740992.0,
       {1, 1, 0, 3, 0, 3, 2, 0, 2, 1}},
      {"one_class_k3_seed2^31-2", std::vector<double>(9, 1.0), 3, 2147483646,
       {0, 1, 0, 2, 1, 2, 2, 1, 0}},
  };
  for (const fold_case& c : cases)
    EXPECT_EQ(draw_stratified_folds(c.labels.data(), c.labels.size(),
                                    c.fold_count, c.seed),
              c.folds)
        << c.name;
}

TEST(Folds, GeneratorStatesAndShuffleAreOctaves) {
  EXPECT_EQ(first_fold_state(0), 1457850878.0);
  EXPECT_EQ(first_fold_state(1), 768218109.0);
  EXPECT_EQ(first_fold_state(9007199254740991.0), 2136401161.0);
  EXPECT_EQ(first_fold_state(9007199254740992.0), 1446768392.0);
  double state = first_fold_state(5);
  EXPECT_EQ(shuffled_order(6, state), (std::vector<size_t>{2, 4, 5, 1, 3, 0}));
  EXPECT_EQ(state, 2116972364.0);
  // Nothing to shuffle: the state stays.
  EXPECT_EQ(shuffled_order(1, state), std::vector<size_t>{0});
  EXPECT_EQ(shuffled_order(0, state), std::vector<size_t>{});
  EXPECT_EQ(state, 2116972364.0);
}

// More folds than instances: the deal leaves the last folds empty.
TEST(Folds, FewerInstancesThanFoldsLeaveFoldsEmpty) {
  const std::vector<double> labels = {2, 1, 2};
  const std::vector<int32_t> folds =
      draw_stratified_folds(labels.data(), labels.size(), 5, 1);
  std::vector<int32_t> sorted = folds;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, (std::vector<int32_t>{0, 1, 2}));
}

}  // namespace
