#include "problem/rows.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <limits>

#include "console/profile.h"
#include "parallel/parallel.h"

namespace {

constexpr int32_t min_slots = 3 * row_batch_size + 2;
constexpr int32_t max_lookahead = 256;

int64_t now_nanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// True when the kernel values of a row whose instance has values of at
// most largest in size, squared norm u_sq_norm and count entries are
// surely finite. The dot products are bounded by largest times the
// largest l1 norm of the training set, twice that for the rounding of
// the sum; RBF's argument, which is 0 or more but for rounding, is
// bounded from below by its rounding error.
bool bounded_finite(const kernel_rows& rows, double largest, double u_sq_norm,
                    int64_t count) {
  const kernel_options& options = *rows.options;
  const double dot_bound = 2 * largest * rows.largest_l1;
  if (!(dot_bound < 1e300)) return false;
  const double gamma = options.gamma, coef0 = options.coef0;
  switch (options.kernel_type) {
    case rbf_kernel: {
      if (!std::isfinite(gamma) || !std::isfinite(u_sq_norm)) return false;
      const double bound = u_sq_norm + rows.largest_sq_norm + 2 * dot_bound;
      if (!(bound < 1e300)) return false;
      const double terms = double(std::max(count, rows.largest_count)) + 4;
      const double epsilon = std::numeric_limits<double>::epsilon();
      if (gamma >= 0) return gamma * bound * terms * 4 * epsilon <= 700;
      return -gamma * bound * 2 <= 700;
    }
    case polynomial_kernel: {
      if (!std::isfinite(gamma) || !std::isfinite(coef0)) return false;
      if (options.degree == 0) return true;
      if (options.degree < 0) return false;
      const double bound = std::fabs(gamma) * dot_bound * 2 + std::fabs(coef0);
      if (!(bound < 1e300)) return false;
      return double(options.degree) * std::log2(std::max(bound, 1.0) * 2) <
             1000;
    }
    case sigmoid_kernel:
      return std::isfinite(gamma) && std::isfinite(coef0);
    default:
      return false;
  }
}

// The bounds of the training set and every self kernel value: the
// diagonal of the Gram matrix holds k(x_i, x_i) from the dot product
// x_i . x_i, whose bits are those of the squared norm.
void measure_training_set(kernel_rows& rows, int32_t threads) {
  const problem_set& problem = *rows.problem;
  const size_t m = size_t(rows.num_train);
  rows.self_kernel.resize(m);
  run_ranges(threads, m, 1024, [&](size_t first, size_t last, int32_t) {
    for (size_t i = first; i < last; ++i) {
      const double norm = problem.train_sq_norms[i];
      rows.self_kernel[i] = kernel_value(*rows.options, norm, norm, norm);
    }
  });
  for (size_t l = 0; l < m; ++l) {
    double l1 = 0;
    int64_t count = 0;
    for (const feature_entry* x = problem.train_instances[l]; x->index != -1;
         ++x, ++count) {
      l1 += std::fabs(x->value);
      rows.largest_value = std::max(rows.largest_value, std::fabs(x->value));
    }
    rows.largest_l1 = std::max(rows.largest_l1, l1);
    rows.largest_count = std::max(rows.largest_count, count);
    rows.largest_sq_norm =
        std::max(rows.largest_sq_norm, problem.train_sq_norms[l]);
  }
  rows.skip_zero_rows = bounded_finite(rows, rows.largest_value,
                                       rows.largest_sq_norm,
                                       rows.largest_count);
}

size_t panel_count(size_t count) {
  return (count + dot_panel_width - 1) / dot_panel_width;
}

// The listed instances in panels of 8, on the workers.
void pack_listed(kernel_rows& rows, int32_t threads) {
  const size_t d = size_t(rows.num_features);
  const size_t count = rows.listed.size();
  rows.packed.resize(panel_count(count) * d * dot_panel_width);
  run_tasks(threads, panel_count(count), [&](size_t p, int32_t) {
    double* panel = rows.packed.data() + p * d * dot_panel_width;
    std::fill(panel, panel + d * dot_panel_width, 0.0);
    for (size_t k = p * dot_panel_width;
         k < count && k < (p + 1) * dot_panel_width; ++k)
      for (const feature_entry* x = rows.listed_instances[k]; x->index != -1;
           ++x)
        panel[size_t(x->index - 1) * dot_panel_width + k % dot_panel_width] =
            x->value;
  });
}

// Cuts the budget into slots of the current row length and forgets every
// row.
void slice_slots(kernel_rows& rows) {
  const int64_t m = rows.num_train;
  rows.slot_length =
      rows.compact ? int64_t(rows.listed.size()) + rows.extra_capacity : m;
  if (rows.slot_length < 1) rows.slot_length = 1;
  int64_t count = rows.budget_doubles / rows.slot_length;
  count = std::max<int64_t>(count, min_slots);
  count = std::min<int64_t>(count, std::max<int64_t>(m, 1));
  rows.slot_count = int32_t(count);
  const size_t needed = size_t(count) * size_t(rows.slot_length);
  if (rows.slots.size() < needed) {
    // The whole budget at once (pages are only taken as rows fill them),
    // so that later rearrangements find the rows where they were.
    const int64_t whole = std::min(rows.budget_doubles, m * m);
    gram_vector().swap(rows.slots);
    rows.slots.resize(std::max(needed, size_t(std::max<int64_t>(whole, 0))));
  }
  rows.slot_of.assign(size_t(m), -1);
  rows.holder.assign(size_t(count), -1);
  rows.extras_held.assign(size_t(count), 0);
  rows.busy.reset(new std::atomic<uint8_t>[size_t(count)]());
  rows.referenced.assign(size_t(count), 0);
  rows.empty_slots.resize(size_t(count));
  for (int64_t slot = 0; slot < count; ++slot)
    rows.empty_slots[size_t(slot)] = int32_t(count - 1 - slot);
  rows.hand = 0;
  rows.pinned = -1;
  rows.batch_size = 0;
  rows.plan_front = -1;
  rows.plan_tail = -1;
  rows.lookahead = std::max(1, std::min(max_lookahead, (int32_t(count) - 2) / 3));
}

// The columns from the instances whose bit is set in nonzero_rows (all of
// them when sums cannot skip, or when most are set), then the slots.
void set_columns(kernel_rows& rows, const uint64_t* nonzero_rows,
                 int32_t threads) {
  const problem_set& problem = *rows.problem;
  const int32_t m = rows.num_train;
  rows.listed.clear();
  if (rows.skip_zero_rows)
    for (int32_t l = 0; l < m; ++l)
      if ((nonzero_rows[l / 64] >> (l % 64)) & 1) rows.listed.push_back(l);
  rows.compact = rows.skip_zero_rows && 4 * int64_t(rows.listed.size()) <
                                            3 * int64_t(m);
  if (!rows.compact) {
    rows.listed.resize(size_t(m));
    for (int32_t l = 0; l < m; ++l) rows.listed[size_t(l)] = l;
  }
  const int32_t listed = int32_t(rows.listed.size());
  // Room for a quarter more, so that the columns are rearranged ever less
  // often as they grow.
  const int32_t room = std::max(std::max(16, m / 256), listed / 4);
  rows.extra_capacity = rows.compact ? std::min(m - listed, room) : 0;
  rows.extra.assign(size_t(rows.extra_capacity), -1);
  rows.extra_count = 0;
  rows.entry_of.clear();
  if (rows.compact) {
    rows.entry_of.assign(size_t(m), -1);
    for (int32_t k = 0; k < listed; ++k)
      rows.entry_of[size_t(rows.listed[size_t(k)])] = k;
  }
  rows.listed_instances.resize(size_t(listed));
  for (int32_t k = 0; k < listed; ++k)
    rows.listed_instances[size_t(k)] =
        problem.train_instances[size_t(rows.listed[size_t(k)])];
  if (rows.route == dense_route) pack_listed(rows, threads);
}

void extra_dots(const kernel_rows& rows, row_scratch& scratch, bool finite,
                const feature_entry* u, int32_t first, int32_t last,
                double* out);
void apply_kernel_to_entries(const kernel_rows& rows, double u_sq_norm,
                             size_t first, size_t last, double* out);

// The rows held in the old layout (entries at old_entry_of, old_length a
// slot) moved to the new one, each row as a gather of the entries of the
// new columns; a row that lacks one of them is dropped. The slots are
// rewritten in place, upwards when rows shrink and downwards when they
// grow, so that no row is overwritten before it is read.
void move_rows(kernel_rows& rows, const std::vector<int32_t>& old_entry_of,
               int64_t old_length, const std::vector<int32_t>& old_holder,
               const std::vector<uint8_t>& complete) {
  const problem_set& problem = *rows.problem;
  const int32_t old_count = int32_t(old_holder.size());
  const size_t listed = rows.listed.size();
  std::vector<double> row(listed);
  const bool upwards = rows.slot_length <= old_length;
  for (int32_t k = 0; k < old_count; ++k) {
    const int32_t slot = upwards ? k : old_count - 1 - k;
    const int32_t i = old_holder[size_t(slot)];
    if (i < 0 || !complete[size_t(slot)] || slot >= rows.slot_count) continue;
    const double* old_values =
        rows.slots.data() + size_t(slot) * size_t(old_length);
    const feature_entry* u = problem.train_instances[size_t(i)];
    for (size_t e = 0; e < listed; ++e) {
      const int32_t l = rows.listed[e];
      const int32_t old_entry = old_entry_of[size_t(l)];
      row[e] = old_entry >= 0
                   ? old_values[old_entry]
                   : kernel_value(*rows.options,
                                  sparse_dot(u, problem.train_instances[size_t(l)]),
                                  problem.train_sq_norms[size_t(i)],
                                  problem.train_sq_norms[size_t(l)]);
    }
    std::copy(row.begin(), row.end(),
              rows.slots.data() + size_t(slot) * size_t(rows.slot_length));
    rows.holder[size_t(slot)] = i;
    rows.slot_of[size_t(i)] = slot;
  }
  rows.empty_slots.clear();
  for (int32_t slot = rows.slot_count - 1; slot >= 0; --slot)
    if (rows.holder[size_t(slot)] < 0) rows.empty_slots.push_back(slot);
}

// New columns from nonzero_rows with the rows held kept where they can be:
// every instance non-zero now is listed or an extra of the old columns.
void rearrange_columns(kernel_rows& rows, const uint64_t* nonzero_rows,
                       int32_t threads) {
  const std::vector<int32_t> old_entry_of = rows.entry_of;
  const std::vector<int32_t> old_holder = rows.holder;
  const int64_t old_length = rows.slot_length;
  // Rows that lack extras are dropped: completing them costs more than
  // computing them anew when they are next asked for (measured).
  std::vector<uint8_t> complete(old_holder.size(), 0);
  for (size_t slot = 0; slot < old_holder.size(); ++slot)
    complete[slot] = rows.extras_held[slot] >= rows.extra_count;
  set_columns(rows, nonzero_rows, threads);
  const size_t old_size = rows.slots.size();
  slice_slots(rows);
  // The rows stay only where the slots were not allocated anew.
  const bool movable = rows.compact && !old_entry_of.empty() &&
                       rows.slots.size() == old_size;
  if (movable) move_rows(rows, old_entry_of, old_length, old_holder, complete);
}

}  // namespace

void open_kernel_rows(kernel_rows& rows, const problem_set& problem,
                      const kernel_options& options,
                      const uint64_t* nonzero_rows, int64_t budget_bytes,
                      int32_t threads) {
  rows.problem = &problem;
  rows.options = &options;
  rows.num_train = problem.num_train;
  rows.num_features = problem.num_features;
  rows.route = choose_route(problem);
  if (rows.route == feature_major_route) rows.route = scattered_route;
  rows.budget_doubles = budget_bytes / int64_t(sizeof(double));
  const size_t d = size_t(problem.num_features);
  rows.scratch.resize(size_t(std::max(threads, int32_t(1))));
  for (row_scratch& scratch : rows.scratch) {
    if (rows.route == dense_route)
      scratch.block.assign(size_t(row_batch_size) * d, 0.0);
    if (rows.route != merge_route) scratch.dense.assign(d, 0.0);
  }
  measure_training_set(rows, threads);
  set_columns(rows, nonzero_rows, threads);
  slice_slots(rows);
}

void close_kernel_rows(kernel_rows& rows) {
  gram_vector().swap(rows.slots);
  lane_vector().swap(rows.packed);
  std::vector<row_scratch>().swap(rows.scratch);
  rows.busy.reset();
}

bool row_surely_finite(const kernel_rows& rows, const feature_entry* u,
                       double u_sq_norm) {
  double largest = 0;
  int64_t count = 0;
  for (; u->index != -1; ++u, ++count) {
    if (u->index > rows.num_features) continue;
    if (!std::isfinite(u->value)) return false;
    largest = std::max(largest, std::fabs(u->value));
  }
  return bounded_finite(rows, largest, u_sq_norm, count);
}

namespace {

// Dense route: the dot products of the finite rows of the batch with the
// listed instances, panel by panel, each panel meeting every tile of four
// rows while it is in cache.
void dense_listed_dots(const kernel_rows& rows, row_scratch& scratch,
                       const feature_entry* const* u, const bool* finite,
                       int32_t count, double* const* out) {
  const size_t d = size_t(rows.num_features);
  const size_t listed = rows.listed.size();
  if (count == 0 || listed == 0) return;
  double* block = scratch.block.data();
  std::fill(block, block + size_t(row_batch_size) * d, 0.0);
  for (int32_t r = 0; r < count; ++r) {
    if (!finite[r]) continue;
    double* tile = block + size_t(r / 4) * d * 4 + size_t(r % 4);
    for (const feature_entry* e = u[r]; e->index != -1; ++e)
      if (e->index <= rows.num_features)
        tile[size_t(e->index - 1) * 4] = e->value;
  }
  const int32_t tiles = (count + 3) / 4;
  double dots[dot_tile_rows * dot_panel_width];
  for (size_t q = 0; q < panel_count(listed); ++q) {
    const double* cols = rows.packed.data() + q * d * dot_panel_width;
    for (int32_t t = 0; t < tiles; ++t) {
      kelvo_dot_tile(block + size_t(t) * d * 4, 4, cols, d, dots);
      for (int32_t r = 4 * t; r < 4 * t + 4 && r < count; ++r) {
        if (!finite[r]) continue;
        for (size_t c = 0; c < dot_panel_width; ++c) {
          const size_t k = q * dot_panel_width + c;
          if (k < listed) out[r][k] = dots[size_t(r - 4 * t) * 8 + c];
        }
      }
    }
  }
}

// Dot products of u with count instances x[k] into dots[k], u scattered
// into dense (all zeros on entry and on return) when it is finite, else
// by the merge.
void sparse_dots(const kernel_rows& rows, double* dense, bool finite,
                 const feature_entry* u, const feature_entry* const* x,
                 size_t count, double* dots) {
  if (!finite || rows.route == merge_route) {
    for (size_t k = 0; k < count; ++k) dots[k] = sparse_dot(u, x[k]);
    return;
  }
  for (const feature_entry* e = u; e->index != -1; ++e)
    if (e->index <= rows.num_features) dense[e->index - 1] = e->value;
  size_t k = 0;
  for (; k + 4 <= count; k += 4) scattered_dot4(dense, x + k, dots + k);
  for (; k < count; ++k) dots[k] = scattered_dot(dense, x[k]);
  for (const feature_entry* e = u; e->index != -1; ++e)
    if (e->index <= rows.num_features) dense[e->index - 1] = 0;
}

// The dot products of u with the extras from first to last, at entries
// listed + e of out.
void extra_dots(const kernel_rows& rows, row_scratch& scratch, bool finite,
                const feature_entry* u, int32_t first, int32_t last,
                double* out) {
  const problem_set& problem = *rows.problem;
  const feature_entry* x[row_batch_size];
  const size_t listed = rows.listed.size();
  for (int32_t e0 = first; e0 < last; e0 += row_batch_size) {
    const int32_t n = std::min(last - e0, row_batch_size);
    for (int32_t k = 0; k < n; ++k)
      x[k] = problem.train_instances[size_t(rows.extra[size_t(e0 + k)])];
    sparse_dots(rows, scratch.dense.data(), finite, u, x, size_t(n),
                out + listed + size_t(e0));
  }
}

// Kernel values in place of the dot products of entries first to last.
void apply_kernel_to_entries(const kernel_rows& rows, double u_sq_norm,
                             size_t first, size_t last, double* out) {
  const problem_set& problem = *rows.problem;
  const size_t listed = rows.listed.size();
  for (size_t k = first; k < last; ++k) {
    const int32_t l = k < listed ? rows.listed[k] : rows.extra[k - listed];
    out[k] = kernel_value(*rows.options, out[k], u_sq_norm,
                          problem.train_sq_norms[size_t(l)]);
  }
}

}  // namespace

void compute_rows(const kernel_rows& rows, row_scratch& scratch,
                  const feature_entry* const* u, const double* u_sq_norms,
                  int32_t count, int32_t extras, double* const* out) {
  bool finite[row_batch_size];
  for (int32_t r = 0; r < count; ++r)
    finite[r] = finite_within(u[r], rows.num_features);
  const size_t listed = rows.listed.size();
  if (rows.route == dense_route)
    dense_listed_dots(rows, scratch, u, finite, count, out);
  for (int32_t r = 0; r < count; ++r) {
    if (rows.route != dense_route || !finite[r])
      sparse_dots(rows, scratch.dense.data(), finite[r], u[r],
                  rows.listed_instances.data(), listed, out[r]);
    extra_dots(rows, scratch, finite[r], u[r], 0, extras, out[r]);
    apply_kernel_to_entries(rows, u_sq_norms[r], 0, listed + size_t(extras),
                            out[r]);
  }
}

void compute_whole_row(const kernel_rows& rows, row_scratch& scratch,
                       const feature_entry* u, double u_sq_norm, double* out) {
  const problem_set& problem = *rows.problem;
  const size_t m = size_t(rows.num_train);
  sparse_dots(rows, scratch.dense.data(), finite_within(u, rows.num_features),
              u, problem.train_instances.data(), m, out);
  for (size_t l = 0; l < m; ++l)
    out[l] = kernel_value(*rows.options, out[l], u_sq_norm,
                          problem.train_sq_norms[l]);
}

namespace {

// A slot for a new row: an empty one, or the first on the clock's way
// that is neither busy, pinned nor recently used.
int32_t find_slot(kernel_rows& rows) {
  if (!rows.empty_slots.empty()) {
    const int32_t slot = rows.empty_slots.back();
    rows.empty_slots.pop_back();
    return slot;
  }
  for (int64_t step = 0; step < 3 * int64_t(rows.slot_count); ++step) {
    const int32_t slot = rows.hand;
    rows.hand = (rows.hand + 1) % rows.slot_count;
    if (slot == rows.pinned || rows.busy[size_t(slot)].load()) continue;
    if (rows.holder[size_t(slot)] < 0) return slot;
    if (rows.referenced[size_t(slot)]) {
      rows.referenced[size_t(slot)] = 0;
      continue;
    }
    rows.slot_of[size_t(rows.holder[size_t(slot)])] = -1;
    rows.holder[size_t(slot)] = -1;
    return slot;
  }
  return -1;
}

// The values of slot.
double* slot_values(kernel_rows& rows, int32_t slot) {
  return rows.slots.data() + size_t(slot) * size_t(rows.slot_length);
}

// A helper computes the rows of the instances in their slots, then hands
// each slot back.
void submit_rows(kernel_rows& rows, const int32_t* instances,
                 const int32_t* slots, int32_t count, bool urgent) {
  std::array<int32_t, row_batch_size> job_instances{}, job_slots{};
  std::copy(instances, instances + count, job_instances.begin());
  std::copy(slots, slots + count, job_slots.begin());
  const int32_t extras = rows.extra_count;
  for (int32_t r = 0; r < count; ++r) rows.extras_held[size_t(slots[r])] = extras;
  kernel_rows* source = &rows;
  crew_submit(
      rows.team,
      [source, job_instances, job_slots, count, extras](int32_t helper) {
        const int64_t start = now_nanoseconds();
        const problem_set& problem = *source->problem;
        const feature_entry* u[row_batch_size];
        double norms[row_batch_size];
        double* out[row_batch_size];
        for (int32_t r = 0; r < count; ++r) {
          u[r] = problem.train_instances[size_t(job_instances[size_t(r)])];
          norms[r] = problem.train_sq_norms[size_t(job_instances[size_t(r)])];
          out[r] = slot_values(*source, job_slots[size_t(r)]);
        }
        compute_rows(*source, source->scratch[size_t(helper)], u, norms, count,
                     extras, out);
        source->tally.row_nanoseconds += now_nanoseconds() - start;
        for (int32_t r = 0; r < count; ++r)
          source->busy[size_t(job_slots[size_t(r)])].store(0);
      },
      urgent);
}

void flush_batch(kernel_rows& rows, bool urgent) {
  if (rows.batch_size == 0) return;
  submit_rows(rows, rows.batch_instances, rows.batch_slots, rows.batch_size,
              urgent);
  rows.batch_size = 0;
}

// A free slot, waiting for the helpers when every slot is theirs.
int32_t free_slot(kernel_rows& rows) {
  int32_t slot = find_slot(rows);
  if (slot >= 0) return slot;
  flush_batch(rows, true);
  crew_drain(rows.team);
  return find_slot(rows);
}

// Gives instance i a slot, marked busy until its row is computed.
int32_t claim_slot(kernel_rows& rows, int32_t i) {
  const int32_t slot = free_slot(rows);
  rows.holder[size_t(slot)] = i;
  rows.slot_of[size_t(i)] = slot;
  rows.busy[size_t(slot)].store(1);
  rows.referenced[size_t(slot)] = 1;
  rows.tally.misses += 1;
  rows.tally.rows_computed += 1;
  return slot;
}

// A helper computes the extras the row in slot lacks.
void submit_extras(kernel_rows& rows, int32_t slot) {
  const int32_t from = rows.extras_held[size_t(slot)];
  const int32_t to = rows.extra_count;
  rows.extras_held[size_t(slot)] = to;
  rows.busy[size_t(slot)].store(1);
  kernel_rows* source = &rows;
  const int32_t i = rows.holder[size_t(slot)];
  crew_submit(
      rows.team,
      [source, slot, i, from, to](int32_t helper) {
        const int64_t start = now_nanoseconds();
        const problem_set& problem = *source->problem;
        double* values = slot_values(*source, slot);
        extra_dots(*source, source->scratch[size_t(helper)], true,
                   problem.train_instances[size_t(i)], from, to, values);
        const size_t listed = source->listed.size();
        apply_kernel_to_entries(*source, problem.train_sq_norms[size_t(i)],
                                listed + size_t(from), listed + size_t(to),
                                values);
        source->tally.row_nanoseconds += now_nanoseconds() - start;
        source->busy[size_t(slot)].store(0);
      },
      false);
}

// Asks for the row of instance i: a hit when it is held (the helpers then
// add the extras it lacks), else it joins the batch, which goes to the
// helpers when full.
void request_row(kernel_rows& rows, int32_t i) {
  const int32_t held = rows.slot_of[size_t(i)];
  if (held >= 0) {
    rows.referenced[size_t(held)] = 1;
    rows.tally.hits += 1;
    if (!rows.busy[size_t(held)].load() &&
        rows.extras_held[size_t(held)] < rows.extra_count)
      submit_extras(rows, held);
    return;
  }
  const int32_t slot = claim_slot(rows, i);
  rows.batch_instances[rows.batch_size] = i;
  rows.batch_slots[rows.batch_size] = slot;
  rows.batch_size += 1;
  if (rows.batch_size == row_batch_size) flush_batch(rows, false);
}

bool in_batch(const kernel_rows& rows, int32_t slot) {
  for (int32_t r = 0; r < rows.batch_size; ++r)
    if (rows.batch_slots[r] == slot) return true;
  return false;
}

// The extras a held row lacks, computed by the calling thread.
void complete_extras(kernel_rows& rows, int32_t slot, row_scratch& scratch) {
  const int32_t from = rows.extras_held[size_t(slot)];
  if (from >= rows.extra_count) return;
  const problem_set& problem = *rows.problem;
  const int32_t i = rows.holder[size_t(slot)];
  const feature_entry* u = problem.train_instances[size_t(i)];
  double* values = slot_values(rows, slot);
  extra_dots(rows, scratch, true, u, from, rows.extra_count, values);
  const size_t listed = rows.listed.size();
  apply_kernel_to_entries(rows, problem.train_sq_norms[size_t(i)],
                          listed + size_t(from),
                          listed + size_t(rows.extra_count), values);
  rows.extras_held[size_t(slot)] = rows.extra_count;
}

}  // namespace

void start_row_plan(kernel_rows& rows) {
  rows.plan_front = -1;
  rows.plan_tail = -1;
}

void plan_rows(kernel_rows& rows, const int32_t* visit_order, int32_t s,
               int32_t active_n) {
  if (rows.plan_front < s) rows.plan_front = s;
  const int32_t front_end = std::min(active_n, s + rows.lookahead);
  while (rows.plan_front < front_end)
    request_row(rows, visit_order[rows.plan_front++]);
  const int32_t tail_start =
      std::max(rows.plan_front, active_n - std::max(1, rows.lookahead / 4));
  if (rows.plan_tail < 0 || rows.plan_tail > active_n)
    rows.plan_tail = active_n;
  while (rows.plan_tail > tail_start)
    request_row(rows, visit_order[--rows.plan_tail]);
}

const double* take_row(kernel_rows& rows, int32_t i) {
  int32_t slot = rows.slot_of[size_t(i)];
  if (slot < 0) {
    slot = claim_slot(rows, i);
    rows.batch_instances[rows.batch_size] = i;
    rows.batch_slots[rows.batch_size] = slot;
    rows.batch_size += 1;
    flush_batch(rows, true);
  } else if (in_batch(rows, slot)) {
    flush_batch(rows, true);
  }
  if (rows.busy[size_t(slot)].load()) {
    const double start = profile_clock();
    crew_wait(rows.team, [&] { return rows.busy[size_t(slot)].load() == 0; });
    rows.tally.wait_seconds += profile_clock() - start;
  }
  complete_extras(rows, slot, rows.scratch[0]);
  rows.pinned = slot;
  rows.referenced[size_t(slot)] = 1;
  return slot_values(rows, slot);
}

void note_nonzero(kernel_rows& rows, int32_t l, const uint64_t* nonzero_rows) {
  if (!rows.compact || rows.entry_of[size_t(l)] >= 0) return;
  if (rows.extra_count < rows.extra_capacity) {
    rows.extra[size_t(rows.extra_count)] = l;
    rows.entry_of[size_t(l)] =
        int32_t(rows.listed.size()) + rows.extra_count;
    rows.extra_count += 1;
    return;
  }
  // No room for another extra: the rows in the making are dropped and
  // the columns start again from the instances non-zero now.
  for (int32_t r = 0; r < rows.batch_size; ++r) {
    const int32_t slot = rows.batch_slots[r];
    rows.busy[size_t(slot)].store(0);
    rows.slot_of[size_t(rows.holder[size_t(slot)])] = -1;
    rows.holder[size_t(slot)] = -1;
    rows.empty_slots.push_back(slot);
  }
  rows.batch_size = 0;
  crew_drain(rows.team);
  rearrange_columns(rows, nonzero_rows, int32_t(rows.scratch.size()));
}

void for_all_rows(kernel_rows& rows, const rows_use& use) {
  const int32_t m = rows.num_train;
  for (int32_t first = 0; first < m; first += row_batch_size) {
    const int32_t count = std::min(row_batch_size, m - first);
    std::array<int32_t, row_batch_size> instances{}, slots{}, held_extras{};
    for (int32_t r = 0; r < count; ++r) {
      const int32_t i = first + r;
      instances[size_t(r)] = i;
      int32_t slot = rows.slot_of[size_t(i)];
      if (slot >= 0) {
        rows.tally.hits += 1;
        held_extras[size_t(r)] = rows.extras_held[size_t(slot)];
        rows.busy[size_t(slot)].store(1);
      } else {
        slot = claim_slot(rows, i);
        held_extras[size_t(r)] = -1;  // to be computed whole
      }
      rows.extras_held[size_t(slot)] = rows.extra_count;
      slots[size_t(r)] = slot;
    }
    kernel_rows* source = &rows;
    const int32_t extras = rows.extra_count;
    crew_submit(
        rows.team,
        [source, instances, slots, held_extras, count, extras,
         &use](int32_t helper) {
          const int64_t start = now_nanoseconds();
          const problem_set& problem = *source->problem;
          row_scratch& scratch = source->scratch[size_t(helper)];
          const feature_entry* u[row_batch_size];
          double norms[row_batch_size];
          double* out[row_batch_size];
          const double* values[row_batch_size];
          int32_t computed = 0;
          for (int32_t r = 0; r < count; ++r) {
            const size_t i = size_t(instances[size_t(r)]);
            double* row = slot_values(*source, slots[size_t(r)]);
            values[r] = row;
            const int32_t held = held_extras[size_t(r)];
            if (held >= 0) {
              extra_dots(*source, scratch, true, problem.train_instances[i],
                         std::min(held, extras), extras, row);
              const size_t listed = source->listed.size();
              apply_kernel_to_entries(*source, problem.train_sq_norms[i],
                                      listed + size_t(std::min(held, extras)),
                                      listed + size_t(extras), row);
              continue;
            }
            u[computed] = problem.train_instances[i];
            norms[computed] = problem.train_sq_norms[i];
            out[computed++] = row;
          }
          compute_rows(*source, scratch, u, norms, computed, extras, out);
          source->tally.row_nanoseconds += now_nanoseconds() - start;
          use(helper, instances.data(), count, values);
          for (int32_t r = 0; r < count; ++r)
            source->busy[size_t(slots[size_t(r)])].store(0);
        },
        false);
  }
  crew_drain(rows.team);
}

void report_rows(const kernel_rows& rows) {
  current_profile.rows_form = true;
  current_profile.cache_hits += rows.tally.hits;
  current_profile.cache_misses += rows.tally.misses;
  current_profile.rows_computed += rows.tally.rows_computed;
  current_profile.wait_seconds += rows.tally.wait_seconds;
  current_profile.row_seconds += double(rows.tally.row_nanoseconds) * 1e-9;
}
