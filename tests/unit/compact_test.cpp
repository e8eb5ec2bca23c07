// The compact copy of the training set that the linear sweeps read: every
// entry must come back with its feature and the exact bits of its value,
// in stored order, whichever form the set was packed in.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "solver/records.h"

namespace {

uint64_t bits_of(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

// A training set of instances with the given features and values, each
// instance closed by its terminator.
struct entry_set {
  std::vector<feature_entry> pool;
  problem_set problem;
};

void build(entry_set& set, int32_t d, const std::vector<int32_t>& lengths,
           const std::vector<int32_t>& features,
           const std::vector<double>& values) {
  size_t next = 0;
  for (int32_t length : lengths) {
    for (int32_t k = 0; k < length; ++k, ++next)
      set.pool.push_back({features[next], values[next]});
    set.pool.push_back({-1, 0});
  }
  set.problem.num_features = d;
  set.problem.num_train = int32_t(lengths.size());
  const feature_entry* first = set.pool.data();
  for (int32_t length : lengths) {
    set.problem.train_instances.push_back(first);
    first += length + 1;
  }
}

uint32_t feature_at(const compact_set& set, size_t e) {
  return set.narrow_index ? set.index16[e] : set.index32[e];
}

double value_at(const compact_set& set, size_t e) {
  return set.coded ? set.value_table[set.code[e]] : set.value[e];
}

TEST(CompactSet, KeepsEveryEntryInEveryForm) {
  struct form_case {
    const char* name;
    int32_t d;
    int32_t distinct;  // distinct values besides -0, +0 and a NaN
    bool narrow, coded;
  };
  const form_case cases[] = {
      {"narrow, coded", 65536, 253, true, true},
      {"narrow, plain", 65536, 254, true, false},
      {"wide, coded", 65537, 10, false, true},
      {"wide, plain", 70000, 400, false, false},
  };
  for (const form_case& c : cases) {
    SCOPED_TRACE(c.name);
    // -0 and +0 and a NaN with a payload are three values of their own.
    std::vector<double> values = {-0.0, 0.0};
    uint64_t nan_bits = 0x7ff8000000000123ull;
    double nan;
    std::memcpy(&nan, &nan_bits, sizeof nan);
    values.push_back(nan);
    for (int32_t k = 0; k < c.distinct; ++k) values.push_back(1.0 / (k + 3));
    // Instances of 0, 1 and many entries; features in stored order,
    // descending within the last one, the largest feature among them.
    std::vector<int32_t> features, lengths = {0, 1, 0};
    features.push_back(c.d);
    lengths.push_back(int32_t(values.size()) - 1);
    for (size_t k = 1; k < values.size(); ++k)
      features.push_back(int32_t(values.size() - k));
    entry_set data;
    build(data, c.d, lengths, features, values);

    compact_set set;
    pack_training_set(data.problem, 3, set);
    EXPECT_EQ(set.narrow_index, c.narrow);
    EXPECT_EQ(set.coded, c.coded);
    ASSERT_EQ(set.start.size(), lengths.size() + 1);
    size_t e = 0;
    for (size_t i = 0; i < lengths.size(); ++i) {
      ASSERT_EQ(set.start[i + 1] - set.start[i], size_t(lengths[i]));
      for (; e < set.start[i + 1]; ++e) {
        EXPECT_EQ(feature_at(set, e), uint32_t(features[e] - 1));
        EXPECT_EQ(bits_of(value_at(set, e)), bits_of(values[e]));
      }
    }
  }
}

TEST(CompactSet, CountsDistinctValuesAcrossTheWholeSet) {
  // Runs of 1024 instances with 100 values each: the union decides, not
  // any one run.
  struct union_case {
    int32_t shift;  // the values of run r are r*shift + 0 .. 99
    bool coded;
  };
  const union_case cases[] = {{50, true}, {80, false}};
  for (const union_case& c : cases) {
    SCOPED_TRACE(c.shift);
    std::vector<int32_t> lengths, features;
    std::vector<double> values;
    for (int32_t i = 0; i < 3 * 1024; ++i) {
      lengths.push_back(1);
      features.push_back(1 + i % 5);
      values.push_back(double((i / 1024) * c.shift + i % 100));
    }
    entry_set data;
    build(data, 5, lengths, features, values);
    compact_set set;
    pack_training_set(data.problem, 4, set);
    EXPECT_EQ(set.coded, c.coded);
    for (size_t e = 0; e < values.size(); ++e) {
      EXPECT_EQ(value_at(set, e), values[e]);
      EXPECT_EQ(feature_at(set, e), uint32_t(features[e] - 1));
    }
  }
}

}  // namespace
