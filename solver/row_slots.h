// The slots of the row cache, each a row of m doubles: which instance a
// slot holds, how many columns its row includes, whether a helper is
// writing it, and which row gives up its slot when a new row needs one.
//
// The calling thread alone changes the records; helpers read them (the
// atomic ones) to find rows that give entries to theirs, and only clear
// the busy flag of a slot they were handed once its values are final. A
// claimed slot is marked busy and its columns set before its holder is.
#ifndef KELVO_SOLVER_ROW_SLOTS_H
#define KELVO_SOLVER_ROW_SLOTS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <utility>
#include <vector>

#include "problem/problem.h"
#include "solver/job_ring.h"

// The least number of slots a cache has, whatever its budget (the memory
// plan counts them): a batch in flight, the next one gathered, and the
// rows of the visit and the one after.
constexpr int32_t row_cache_min_slots = 50;

struct row_slots {
  int32_t num_train = 0;  // m, the doubles of a row
  int32_t count = 0;      // slots
  gram_vector values;     // [count*m] row values
  std::unique_ptr<std::atomic<int32_t>[]> slot_of;  // [m] slot of l, -1 none
  std::unique_ptr<std::atomic<int32_t>[]> holder;   // [count] instance
                                                    // held, -1 none
  // [count] columns a row includes (once it is not busy)
  std::unique_ptr<std::atomic<int32_t>[]> columns_held;
  // [count] set while a helper has the slot; its values are final once it
  // is clear.
  std::unique_ptr<std::atomic<uint8_t>[]> busy;
  std::vector<uint8_t> referenced;  // [count] clock bit
  std::vector<int32_t> empty;       // [at most count] slots holding none
  // Rows to evict first, as (slot, instance) pairs that are stale once the
  // slot holds another instance: those used in this pass, or not wanted in
  // it at all (the last one first), then those wanted later in it (the
  // latest last). A pass visits each instance once, in an order known when
  // it starts, so that a row it has used is the one to give up.
  std::vector<std::pair<int32_t, int32_t>> used_rows;
  std::vector<std::pair<int32_t, int32_t>> later_rows;
  // Slots emptied while jobs were out, with the count of jobs handed out
  // then: free once every one of those jobs has ended.
  std::deque<std::pair<int32_t, int64_t>> quarantine;
  int32_t hand = 0;     // clock hand
  int32_t pinned = -1;  // slot the current visit reads
};

// Cuts budget_doubles into slots of num_train doubles (at least
// row_cache_min_slots, at most one per instance), none holding a row.
void open_row_slots(row_slots& slots, int32_t num_train,
                    int64_t budget_doubles);

// Releases the arrays, the pages of the values handed back on threads
// threads first.
void close_row_slots(row_slots& slots, int32_t threads);

// The m values of slot.
inline double* slot_values(row_slots& slots, int32_t slot) {
  return slots.values.data() + size_t(slot) * size_t(slots.num_train);
}

// The slot holding the row of instance i, -1 none.
inline int32_t slot_of_row(const row_slots& slots, int32_t i) {
  return slots.slot_of[size_t(i)];
}

// The instance whose row slot holds, -1 none.
inline int32_t slot_holder(const row_slots& slots, int32_t slot) {
  return slots.holder[size_t(slot)];
}

// True while a helper writes the values of slot.
inline bool slot_busy(const row_slots& slots, int32_t slot) {
  return slots.busy[size_t(slot)].load() != 0;
}

// Marks slot busy (before its columns grow) or, once its values are
// final, clear.
inline void set_slot_busy(row_slots& slots, int32_t slot, bool busy) {
  slots.busy[size_t(slot)].store(busy ? 1 : 0);
}

// The columns the row in slot includes, and their new count.
inline int32_t slot_columns(const row_slots& slots, int32_t slot) {
  return slots.columns_held[size_t(slot)];
}
inline void set_slot_columns(row_slots& slots, int32_t slot,
                             int32_t columns) {
  slots.columns_held[size_t(slot)] = columns;
}

// The row in slot was asked for: the clock passes it over once.
inline void note_slot_wanted(row_slots& slots, int32_t slot) {
  slots.referenced[size_t(slot)] = 1;
}

// A new pass, whose visits are visit_order[0 .. active_n-1] of m: orders
// the rows held for eviction.
void order_rows_for_eviction(row_slots& slots, const int32_t* visit_order,
                             int32_t m, int32_t active_n);

// A slot for a new row: an empty one, one out of quarantine, or one given
// up now. Given up while jobs of ring that may read its row are out, a
// slot waits in quarantine first when rows_read_by_jobs (the jobs read
// other rows' entries). -1 when none is free without waiting for the
// helpers.
int32_t find_slot(row_slots& slots, job_ring& ring, bool rows_read_by_jobs);

// Slot now holds instance i, busy until its row is computed, no column
// yet.
void hold_row(row_slots& slots, int32_t slot, int32_t i);

// The current visit reads the row of instance i in slot: it stays until
// the next visit and goes first once that has begun.
void note_row_read(row_slots& slots, int32_t slot, int32_t i);

// Entries column[first .. last-1] of the row of instance i (column
// position, -1 when i is no column) that the rows held for those columns
// give, into out at their instances, with taken[k - first] set for each;
// returns how many. A row gives its entry for i once it includes column i
// and no helper has it; its slot is not given to another row while the
// job that reads it runs (see find_slot). Any thread.
int64_t mirror_entries(const row_slots& slots, const int32_t* column,
                       int32_t i, int32_t position, int32_t first,
                       int32_t last, double* out, uint8_t* taken);

#endif
