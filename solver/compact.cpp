#include <algorithm>
#include <cstring>

#include "machine/pages.h"
#include "parallel/parallel.h"
#include "solver/records.h"

namespace {

constexpr size_t most_codes = 256;
constexpr size_t table_slots = 1024;  // open addressing, at most 1/4 full
constexpr int32_t free_slot = -1;

// Distinct values by their bits: a small open-addressing table that maps
// a value to its position in the value table.
struct value_codes {
  uint64_t key[table_slots];  // [table_slots] bits of the value in a slot
  int32_t code[table_slots];  // [table_slots] its code, or free_slot
};

uint64_t bits_of(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return bits;
}

size_t slot_of(const value_codes& codes, uint64_t bits) {
  size_t slot = size_t((bits * 0x9e3779b97f4a7c15ull) >> 54) % table_slots;
  while (codes.code[slot] != free_slot && codes.key[slot] != bits)
    slot = (slot + 1) % table_slots;
  return slot;
}

// Gives value the next code unless it has one; false when it is new and
// the table is full.
bool add_code(double value, value_codes& codes, std::vector<double>& table) {
  const uint64_t bits = bits_of(value);
  const size_t slot = slot_of(codes, bits);
  if (codes.code[slot] != free_slot) return true;
  if (table.size() == most_codes) return false;
  codes.key[slot] = bits;
  codes.code[slot] = int32_t(table.size());
  table.push_back(value);
  return true;
}

// Adds the distinct values of instances [first, last) to codes and table,
// in order of first appearance; false once there are more than most_codes.
bool add_codes(const problem_set& problem, size_t first, size_t last,
               value_codes& codes, std::vector<double>& table) {
  for (size_t i = first; i < last; ++i)
    for (const feature_entry* x = problem.train_instances[i]; x->index != -1;
         ++x)
      if (!add_code(x->value, codes, table)) return false;
  return true;
}

void clear_codes(value_codes& codes) {
  for (int32_t& code : codes.code) code = free_slot;
}

// Gives every distinct value of the training entries a code, in order of
// first appearance; false when there are more than most_codes of them.
// The workers list the values of runs of instances; the lists, merged in
// the order of the runs, give the same order as one scan would.
bool assign_codes(const problem_set& problem, int32_t workers,
                  value_codes& codes, std::vector<double>& table) {
  const size_t m = problem.train_instances.size();
  const size_t per_run = 1024;
  const size_t tasks = range_count(m, per_run);
  std::vector<std::vector<double>> run_values(tasks);
  std::vector<char> run_coded(tasks, 1);
  std::vector<value_codes> worker_codes(
      static_cast<size_t>(workers_for(workers, tasks)));
  run_ranges(
      workers, m, per_run, [&](size_t first, size_t last, int32_t worker) {
        value_codes& own = worker_codes[size_t(worker)];
        clear_codes(own);
        const size_t run = first / per_run;
        run_coded[run] = add_codes(problem, first, last, own, run_values[run]);
      });
  clear_codes(codes);
  table.clear();
  for (size_t task = 0; task < tasks; ++task) {
    if (!run_coded[task]) return false;
    for (double value : run_values[task])
      if (!add_code(value, codes, table)) return false;
  }
  return true;
}

// The offsets of every instance's entries: the workers count, one sum
// adds them up.
void count_entries(const problem_set& problem, int32_t workers,
                   compact_set& set) {
  const size_t m = problem.train_instances.size();
  set.start.assign(m + 1, 0);
  run_ranges(workers, m, 1024, [&](size_t first, size_t last, int32_t) {
    for (size_t i = first; i < last; ++i) {
      size_t count = 0;
      for (const feature_entry* x = problem.train_instances[i]; x->index != -1;
           ++x)
        ++count;
      set.start[i + 1] = count;
    }
  });
  for (size_t i = 0; i < m; ++i) set.start[i + 1] += set.start[i];
}

// Entries of instance i into their slots of set.
void pack_instance(const problem_set& problem, const value_codes* codes,
                   size_t i, compact_set& set) {
  size_t at = set.start[i];
  for (const feature_entry* x = problem.train_instances[i]; x->index != -1;
       ++x, ++at) {
    const uint32_t feature = uint32_t(x->index - 1);
    if (set.narrow_index)
      set.index16[at] = uint16_t(feature);
    else
      set.index32[at] = feature;
    if (codes)
      set.code[at] = uint8_t(codes->code[slot_of(*codes, bits_of(x->value))]);
    else
      set.value[at] = x->value;
  }
}

}  // namespace

void pack_training_set(const problem_set& problem, int32_t workers,
                       compact_set& set) {
  count_entries(problem, workers, set);
  const size_t entries = set.start.back();
  value_codes codes;
  set.coded = assign_codes(problem, workers, codes, set.value_table);
  set.narrow_index = problem.num_features <= 65536;
  // Every entry is written by the workers: the arrays are not cleared.
  set.index16.resize(set.narrow_index ? entries : 0);
  set.index32.resize(set.narrow_index ? 0 : entries);
  set.code.resize(set.coded ? entries : 0);
  set.value.resize(set.coded ? 0 : entries);
  // Each visit reads the entries of an instance drawn at random.
  advise_large_array(set.index16.data(), set.index16.size());
  advise_large_array(set.index32.data(), set.index32.size());
  advise_large_array(set.code.data(), set.code.size());
  advise_large_array(set.value.data(), set.value.size());
  if (!set.coded) set.value_table.clear();
  const value_codes* table = set.coded ? &codes : nullptr;
  run_ranges(workers, problem.train_instances.size(), 256,
             [&](size_t first, size_t last, int32_t) {
               for (size_t i = first; i < last; ++i)
                 pack_instance(problem, table, i, set);
             });
}
