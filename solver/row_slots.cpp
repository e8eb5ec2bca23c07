#include "solver/row_slots.h"

#include <algorithm>

#include "parallel/parallel.h"
#include "problem/rows.h"

namespace {

std::unique_ptr<std::atomic<int32_t>[]> atomic_array(size_t count,
                                                     int32_t value) {
  std::unique_ptr<std::atomic<int32_t>[]> array(
      new std::atomic<int32_t>[count == 0 ? 1 : count]);
  for (size_t k = 0; k < count; ++k) array[k].store(value);
  return array;
}

// The latest row of list that may go (still held by the same instance,
// neither busy nor pinned), taken out of the cache; -1 when none among the
// last entries. Stale entries met on the way leave the list; the row the
// visit reads and rows a helper is completing stay in it, to go later.
int32_t evict_from(row_slots& slots,
                   std::vector<std::pair<int32_t, int32_t>>& list) {
  const size_t searched = 64;
  for (size_t j = list.size(), seen = 0; j-- > 0 && seen < searched;) {
    const std::pair<int32_t, int32_t> entry = list[j];
    const size_t slot = size_t(entry.first);
    if (slots.holder[slot] != entry.second) {
      list.erase(list.begin() + std::ptrdiff_t(j));
      continue;
    }
    ++seen;
    if (entry.first == slots.pinned || slots.busy[slot].load()) continue;
    list.erase(list.begin() + std::ptrdiff_t(j));
    slots.slot_of[size_t(entry.second)] = -1;
    slots.holder[slot] = -1;
    return entry.first;
  }
  return -1;
}

// A row to give up: one used in this pass or wanted latest in it, or
// else the first on the clock's way that is neither busy, pinned nor
// recently used; taken out of the cache. -1 when none.
int32_t evict_row(row_slots& slots) {
  int32_t slot = evict_from(slots, slots.used_rows);
  if (slot < 0) slot = evict_from(slots, slots.later_rows);
  if (slot >= 0) return slot;
  for (int64_t step = 0; step < 3 * int64_t(slots.count); ++step) {
    const int32_t slot = slots.hand;
    slots.hand = (slots.hand + 1) % slots.count;
    const int32_t held = slots.holder[size_t(slot)];
    if (held < 0 || slot == slots.pinned || slots.busy[size_t(slot)].load())
      continue;
    if (slots.referenced[size_t(slot)]) {
      slots.referenced[size_t(slot)] = 0;
      continue;
    }
    slots.slot_of[size_t(held)] = -1;
    slots.holder[size_t(slot)] = -1;
    return slot;
  }
  return -1;
}

}  // namespace

void open_row_slots(row_slots& slots, int32_t num_train,
                    int64_t budget_doubles) {
  const int64_t m = std::max<int64_t>(num_train, 1);
  int64_t count = budget_doubles / m;
  count = std::min<int64_t>(std::max<int64_t>(count, row_cache_min_slots), m);
  slots.num_train = num_train;
  slots.count = int32_t(count);
  slots.values.resize(size_t(count) * size_t(m));
  slots.slot_of = atomic_array(size_t(num_train), -1);
  slots.holder = atomic_array(size_t(count), -1);
  slots.columns_held = atomic_array(size_t(count), 0);
  slots.busy.reset(new std::atomic<uint8_t>[size_t(count)]());
  slots.referenced.assign(size_t(count), 0);
  slots.empty.resize(size_t(count));
  for (int64_t slot = 0; slot < count; ++slot)
    slots.empty[size_t(slot)] = int32_t(count - 1 - slot);
  slots.used_rows.clear();
  slots.later_rows.clear();
  slots.quarantine.clear();
  slots.hand = 0;
  slots.pinned = -1;
}

void close_row_slots(row_slots& slots, int32_t threads) {
  return_array_pages(slots.values, threads);
  gram_vector().swap(slots.values);
  slots.slot_of.reset();
  slots.holder.reset();
  slots.columns_held.reset();
  slots.busy.reset();
  std::deque<std::pair<int32_t, int64_t>>().swap(slots.quarantine);
}

void order_rows_for_eviction(row_slots& slots, const int32_t* visit_order,
                             int32_t m, int32_t active_n) {
  slots.used_rows.clear();
  slots.later_rows.clear();
  for (int32_t k = 0; k < m; ++k) {
    const int32_t i = visit_order[k];
    const int32_t slot = slots.slot_of[size_t(i)];
    if (slot < 0) continue;
    (k < active_n ? slots.later_rows : slots.used_rows).emplace_back(slot, i);
  }
}

int32_t find_slot(row_slots& slots, job_ring& ring, bool rows_read_by_jobs) {
  if (!slots.empty.empty()) {
    const int32_t slot = slots.empty.back();
    slots.empty.pop_back();
    return slot;
  }
  if (!rows_read_by_jobs) return evict_row(slots);
  const size_t most_waiting =
      size_t(std::max(2 * row_batch_size, slots.count / 8));
  while (true) {
    const int64_t ended = count_ended_jobs(ring);
    if (!slots.quarantine.empty() && slots.quarantine.front().second <= ended) {
      const int32_t slot = slots.quarantine.front().first;
      slots.quarantine.pop_front();
      return slot;
    }
    if (slots.quarantine.size() >= most_waiting) return -1;
    const int32_t slot = evict_row(slots);
    if (slot < 0) return -1;
    if (ended == jobs_handed(ring)) return slot;
    slots.quarantine.emplace_back(slot, jobs_handed(ring));
  }
}

void hold_row(row_slots& slots, int32_t slot, int32_t i) {
  // Busy before a helper can find it as instance i's.
  slots.busy[size_t(slot)].store(1);
  slots.columns_held[size_t(slot)] = 0;
  slots.holder[size_t(slot)] = i;
  slots.slot_of[size_t(i)] = slot;
  slots.referenced[size_t(slot)] = 1;
}

void note_row_read(row_slots& slots, int32_t slot, int32_t i) {
  slots.pinned = slot;
  slots.referenced[size_t(slot)] = 1;
  slots.used_rows.emplace_back(slot, i);
}

int64_t mirror_entries(const row_slots& slots, const int32_t* column,
                       int32_t i, int32_t position, int32_t first,
                       int32_t last, double* out, uint8_t* taken) {
  const size_t m = size_t(slots.num_train);
  int64_t found = 0;
  for (int32_t k = first; k < last; ++k) {
    taken[k - first] = 0;
    const int32_t l = column[k];
    const int32_t slot = slots.slot_of[size_t(l)];
    if (slot < 0 || slots.holder[size_t(slot)] != l) continue;
    // Columns before busy: a slot is marked busy before its columns grow,
    // so a row seen not busy after them holds every column they count.
    if (slots.columns_held[size_t(slot)] <= position ||
        slots.busy[size_t(slot)].load())
      continue;
    out[l] = slots.values[size_t(slot) * m + size_t(i)];
    taken[k - first] = 1;
    ++found;
  }
  return found;
}
