// The grid's shape, its shares, the seeds of its trainings, its
// fingerprint and its memory.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "grid/grid.h"
#include "call/footprint.h"

// Derives a grid's shape, array slots, shares, stream seeds, fingerprint and sizes from the setup
// alone. Nothing here changes the setup or keeps state between calls, so the functions can be
// called in any order. Slots and shares number the trainings differently: grid_slot lets the row
// run fastest, as in a column-major array, while in_share lets the fold run fastest.
int32_t grid_rows(const grid_setup& setup) {
  return int32_t(setup.params.size() / 3);
}

int32_t grid_columns(const grid_setup& setup) {
  return setup.gammas.empty() ? 1 : int32_t(setup.gammas.size());
}

size_t grid_slot(const grid_setup& setup, int32_t row, int32_t column,
                 int32_t fold) {
  const size_t rows = size_t(grid_rows(setup));
  const size_t columns = size_t(grid_columns(setup));
  // With 2 rows, 3 columns and 2 folds, row 1, column 2, fold 1 gives (1 * 3 + 2) * 2 + 1 = 11,
  // the last of the 12 slots.
  return (size_t(fold) * columns + size_t(column)) * rows + size_t(row);
}

namespace {

// One step of the SplitMix64 finaliser: every input bit reaches every
// output bit.
uint64_t mix_bits(uint64_t x) {
  x = x + 0x9e3779b97f4a7c15ULL;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
  return x ^ (x >> 31);
}

// Copies the representation, so 0.0 and -0.0 give different words although they compare equal.
uint64_t double_bits(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

}  // namespace

uint32_t training_seed(double fold_seed, int32_t point, int32_t fold) {
  // A seed below 2^64 counts by its value, a larger one by its bits.
  const uint64_t user = fold_seed >= 0 && fold_seed < 18446744073709551616.0
                            ? uint64_t(fold_seed)
                            : double_bits(fold_seed);
  uint64_t x = mix_bits(user);
  // Mixing between the two xors keeps point and fold apart: xored in together, point 1 fold 2 and
  // point 2 fold 1 would give the same seed.
  x = mix_bits(x ^ uint64_t(uint32_t(point)));
  x = mix_bits(x ^ uint64_t(uint32_t(fold)));
  return uint32_t(x >> 32);
}

bool in_share(const grid_setup& setup, int32_t row, int32_t column,
              int32_t fold) {
  const size_t point =
      size_t(row) * size_t(grid_columns(setup)) + size_t(column);
  // With 2 columns and 5 folds, row 1, column 0 is point 2 and its fold 3 is training 13; of 4
  // shares, share 1 takes it, as 13 mod 4 = 1.
  const size_t dealt = point * size_t(setup.fold_count) + size_t(fold);
  return dealt % size_t(setup.shard_count) == size_t(setup.shard_index);
}

namespace {

// FNV-1a over 64-bit words, byte by byte.
struct fingerprint_hash {
  uint64_t value = 0xcbf29ce484222325ULL;
};

void hash_word(fingerprint_hash& hash, uint64_t word) {
  // Shifts take the low byte first whatever the host's byte order.
  for (int byte = 0; byte < 8; ++byte) {
    hash.value = (hash.value ^ ((word >> (8 * byte)) & 0xff)) *
                 0x100000001b3ULL;
  }
}

void hash_double(fingerprint_hash& hash, double value) {
  hash_word(hash, double_bits(value));
}

}  // namespace

std::string grid_fingerprint(const grid_setup& setup) {
  const problem_set& data = *setup.data;
  fingerprint_hash hash;
  hash_word(hash, uint64_t(data.num_train));
  hash_word(hash, uint64_t(data.num_features));
  for (int32_t i = 0; i < data.num_train; ++i) {
    hash_double(hash, data.train_labels[size_t(i)]);
    for (const feature_entry* x = data.train_instances[size_t(i)];
         x->index != -1; ++x) {
      hash_word(hash, uint64_t(x->index));
      hash_double(hash, x->value);
    }
    // No entry's index can equal this word, since index -1 ends the loop above.
    hash_word(hash, ~uint64_t(0));  // the end of an instance
  }
  hash_word(hash, uint64_t(setup.kernel.kernel_type));
  hash_word(hash, uint64_t(setup.kernel.degree));
  hash_double(hash, setup.kernel.gamma);
  hash_double(hash, setup.kernel.coef0);
  // The length goes in before the values, so that a value moved from one list to the next changes
  // the hash.
  hash_word(hash, setup.params.size());
  for (double value : setup.params) hash_double(hash, value);
  hash_word(hash, setup.gammas.size());
  for (double value : setup.gammas) hash_double(hash, value);
  hash_word(hash, uint64_t(setup.fold_count));
  for (int32_t fold : setup.folds) hash_word(hash, uint64_t(fold));
  hash_double(hash, setup.fold_seed);
  // shard_index stays out, so all shares of one grid get the same fingerprint.
  hash_word(hash, uint64_t(setup.shard_count));
  char text[17];
  std::snprintf(text, sizeof text, "%016llx",
                static_cast<unsigned long long>(hash.value));
  return text;
}

namespace {

// Instances outside fold, and the largest such count over the folds.
int64_t largest_training_set(const grid_setup& setup) {
  std::vector<int64_t> sizes(size_t(setup.fold_count), 0);
  // Every fold number must lie in 0 .. fold_count - 1, as it indexes sizes directly.
  for (int32_t fold : setup.folds) ++sizes[size_t(fold)];
  int64_t smallest = int64_t(setup.folds.size());
  for (int64_t size : sizes) smallest = size < smallest ? size : smallest;
  // The smallest fold leaves the most to train on: folds of 4, 3 and 3 instances give 10 - 3 = 7.
  return int64_t(setup.folds.size()) - smallest;
}

}  // namespace

grid_sizes grid_sizes_of(const grid_setup& setup) {
  const problem_set& data = *setup.data;
  grid_sizes sizes;
  sizes.num_instances = data.num_train;
  sizes.num_features = data.num_features;
  sizes.num_classes = data.num_classes;
  sizes.largest_training = largest_training_set(setup);
  sizes.fold_count = setup.fold_count;
  sizes.pool_entries = int64_t(data.train_pool.size());
  sizes.kernel_type = setup.kernel.kernel_type;
  sizes.workers = setup.workers;
  sizes.fold_kernels = !setup.fold_gammas.empty();
  return sizes;
}
