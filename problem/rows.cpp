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

// Panel p of the columns into packed.
void pack_panel(kernel_rows& rows, size_t p) {
  const size_t d = size_t(rows.num_features);
  double* panel = rows.packed.data() + p * d * dot_panel_width;
  std::fill(panel, panel + d * dot_panel_width, 0.0);
  for (size_t k = p * dot_panel_width; k < (p + 1) * dot_panel_width; ++k)
    for (const feature_entry* x = rows.column_instances[k]; x->index != -1;
         ++x)
      panel[size_t(x->index - 1) * dot_panel_width + k % dot_panel_width] =
          x->value;
}

// Instance l becomes the next column; a column that completes a panel
// packs it. Helpers read only the columns and panels of their job, which
// lie before the ones written here.
void add_column(kernel_rows& rows, int32_t l) {
  const problem_set& problem = *rows.problem;
  rows.column[size_t(rows.column_count)] = l;
  rows.column_instances[size_t(rows.column_count)] =
      problem.train_instances[size_t(l)];
  rows.is_column[size_t(l)] = 1;
  rows.column_count += 1;
  if (rows.route == dense_route &&
      rows.column_count % int32_t(dot_panel_width) == 0) {
    pack_panel(rows, size_t(rows.column_count) / dot_panel_width - 1);
  }
}

// The first columns: the instances set in nonzero_rows, or every instance
// when sums cannot skip; their panels are packed on the workers.
void set_columns(kernel_rows& rows, const uint64_t* nonzero_rows,
                 int32_t threads) {
  const problem_set& problem = *rows.problem;
  const int32_t m = rows.num_train;
  rows.column.assign(size_t(m), -1);
  rows.column_instances.assign(size_t(m), nullptr);
  rows.is_column.assign(size_t(m), 0);
  rows.column_count = 0;
  for (int32_t l = 0; l < m; ++l) {
    if (rows.skip_zero_rows && !((nonzero_rows[l / 64] >> (l % 64)) & 1))
      continue;
    rows.column[size_t(rows.column_count)] = l;
    rows.column_instances[size_t(rows.column_count)] =
        problem.train_instances[size_t(l)];
    rows.is_column[size_t(l)] = 1;
    rows.column_count += 1;
  }
  if (rows.route != dense_route) return;
  rows.packed.resize(panel_count(size_t(m)) * size_t(rows.num_features) *
                     dot_panel_width);
  const size_t whole = size_t(rows.column_count) / dot_panel_width;
  run_tasks(threads, whole, [&](size_t p, int32_t) { pack_panel(rows, p); });
}

// Cuts the budget into slots of m doubles, none holding a row.
void slice_slots(kernel_rows& rows) {
  const int64_t m = std::max<int64_t>(rows.num_train, 1);
  int64_t count = rows.budget_doubles / m;
  count = std::min<int64_t>(std::max<int64_t>(count, min_slots), m);
  rows.slot_count = int32_t(count);
  rows.slots.resize(size_t(count) * size_t(m));
  rows.slot_of.assign(size_t(rows.num_train), -1);
  rows.holder.assign(size_t(count), -1);
  rows.columns_held.assign(size_t(count), 0);
  rows.busy.reset(new std::atomic<uint8_t>[size_t(count)]());
  rows.referenced.assign(size_t(count), 0);
  rows.empty_slots.resize(size_t(count));
  for (int64_t slot = 0; slot < count; ++slot)
    rows.empty_slots[size_t(slot)] = int32_t(count - 1 - slot);
  rows.used_rows.clear();
  rows.later_rows.clear();
  rows.hand = 0;
  rows.pinned = -1;
  rows.batch_size = 0;
  rows.plan_front = -1;
  rows.plan_tail = -1;
  rows.lookahead =
      std::max(1, std::min(max_lookahead, (int32_t(count) - 2) / 3));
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

// Dense route: the dot products of the rows of the batch with the columns
// of whole panels, panel by panel, each panel meeting every tile of four
// rows while it is in cache. Row r takes the panels from first_panel[r]
// to last_panel (none when first_panel[r] >= last_panel).
void dense_column_dots(const kernel_rows& rows, row_scratch& scratch,
                       const feature_entry* const* u,
                       const size_t* first_panel, int32_t count,
                       size_t last_panel, double* const* out) {
  const size_t d = size_t(rows.num_features);
  double* block = scratch.block.data();
  std::fill(block, block + size_t(row_batch_size) * d, 0.0);
  size_t earliest = last_panel;
  for (int32_t r = 0; r < count; ++r) {
    if (first_panel[r] >= last_panel) continue;
    earliest = std::min(earliest, first_panel[r]);
    double* tile = block + size_t(r / 4) * d * 4 + size_t(r % 4);
    for (const feature_entry* e = u[r]; e->index != -1; ++e)
      if (e->index <= rows.num_features)
        tile[size_t(e->index - 1) * 4] = e->value;
  }
  const int32_t tiles = (count + 3) / 4;
  double dots[dot_tile_rows * dot_panel_width];
  for (size_t q = earliest; q < last_panel; ++q) {
    const double* cols = rows.packed.data() + q * d * dot_panel_width;
    const int32_t* instances = rows.column.data() + q * dot_panel_width;
    for (int32_t t = 0; t < tiles; ++t) {
      bool wanted = false;
      for (int32_t r = 4 * t; r < 4 * t + 4 && r < count; ++r)
        wanted = wanted || first_panel[r] <= q;
      if (!wanted) continue;
      kelvo_dot_tile(block + size_t(t) * d * 4, 4, cols, d, dots);
      for (int32_t r = 4 * t; r < 4 * t + 4 && r < count; ++r) {
        if (first_panel[r] > q) continue;
        for (size_t c = 0; c < dot_panel_width; ++c)
          out[r][instances[c]] = dots[size_t(r - 4 * t) * 8 + c];
      }
    }
  }
}

// Dot products of u with columns [first, last) into out at their
// instances, u scattered into dense (all zeros on entry and on return)
// when it is finite, else by the merge.
void sparse_column_dots(const kernel_rows& rows, row_scratch& scratch,
                        bool finite, const feature_entry* u, int32_t first,
                        int32_t last, double* out) {
  const feature_entry* const* x = rows.column_instances.data();
  const int32_t* instances = rows.column.data();
  if (!finite || rows.route == merge_route) {
    for (int32_t k = first; k < last; ++k)
      out[instances[k]] = sparse_dot(u, x[k]);
    return;
  }
  double* dense = scratch.dense.data();
  for (const feature_entry* e = u; e->index != -1; ++e)
    if (e->index <= rows.num_features) dense[e->index - 1] = e->value;
  double sums[4];
  int32_t k = first;
  for (; k + 4 <= last; k += 4) {
    scattered_dot4(dense, x + k, sums);
    for (int32_t c = 0; c < 4; ++c) out[instances[k + c]] = sums[c];
  }
  for (; k < last; ++k) out[instances[k]] = scattered_dot(dense, x[k]);
  for (const feature_entry* e = u; e->index != -1; ++e)
    if (e->index <= rows.num_features) dense[e->index - 1] = 0;
}

// Kernel values in place of the dot products of columns [first, last).
void apply_kernel_to_columns(const kernel_rows& rows, double u_sq_norm,
                             int32_t first, int32_t last, double* out) {
  const problem_set& problem = *rows.problem;
  for (int32_t k = first; k < last; ++k) {
    const size_t l = size_t(rows.column[size_t(k)]);
    out[l] = kernel_value(*rows.options, out[l], u_sq_norm,
                          problem.train_sq_norms[l]);
  }
}

}  // namespace

void compute_rows(const kernel_rows& rows, row_scratch& scratch,
                  const feature_entry* const* u, const double* u_sq_norms,
                  int32_t count, const int32_t* first, int32_t last,
                  double* const* out) {
  if (count == 0) return;
  // The whole packed panels within [first[r], last) take the dense route
  // for a finite row; every whole panel of the columns is packed before a
  // job can name it.
  const bool dense = rows.route == dense_route;
  const size_t last_panel = size_t(last) / dot_panel_width;
  size_t first_panel[row_batch_size];
  bool finite[row_batch_size];
  bool any_dense = false;
  for (int32_t r = 0; r < count; ++r) {
    finite[r] = finite_within(u[r], rows.num_features);
    first_panel[r] = dense && finite[r] && first[r] < last
                         ? panel_count(size_t(first[r]))
                         : last_panel;
    any_dense = any_dense || first_panel[r] < last_panel;
  }
  if (any_dense)
    dense_column_dots(rows, scratch, u, first_panel, count, last_panel, out);
  for (int32_t r = 0; r < count; ++r) {
    if (first[r] >= last) continue;
    if (first_panel[r] < last_panel) {
      const int32_t dense_first = int32_t(first_panel[r] * dot_panel_width);
      const int32_t dense_last = int32_t(last_panel * dot_panel_width);
      sparse_column_dots(rows, scratch, true, u[r], first[r], dense_first,
                         out[r]);
      sparse_column_dots(rows, scratch, true, u[r], dense_last, last, out[r]);
    } else {
      sparse_column_dots(rows, scratch, finite[r], u[r], first[r], last,
                         out[r]);
    }
    apply_kernel_to_columns(rows, u_sq_norms[r], first[r], last, out[r]);
  }
  int64_t values = 0;
  for (int32_t r = 0; r < count; ++r)
    values += std::max<int64_t>(0, int64_t(last) - first[r]);
  rows.tally.values_computed += values;
}

void compute_whole_row(const kernel_rows& rows, row_scratch& scratch,
                       const feature_entry* u, double u_sq_norm, double* out) {
  const problem_set& problem = *rows.problem;
  const size_t m = size_t(rows.num_train);
  const bool finite = finite_within(u, rows.num_features);
  if (!finite || rows.route == merge_route) {
    for (size_t l = 0; l < m; ++l)
      out[l] = sparse_dot(u, problem.train_instances[l]);
  } else {
    double* dense = scratch.dense.data();
    for (const feature_entry* e = u; e->index != -1; ++e)
      if (e->index <= rows.num_features) dense[e->index - 1] = e->value;
    size_t l = 0;
    for (; l + 4 <= m; l += 4)
      scattered_dot4(dense, problem.train_instances.data() + l, out + l);
    for (; l < m; ++l) out[l] = scattered_dot(dense, problem.train_instances[l]);
    for (const feature_entry* e = u; e->index != -1; ++e)
      if (e->index <= rows.num_features) dense[e->index - 1] = 0;
  }
  for (size_t l = 0; l < m; ++l)
    out[l] = kernel_value(*rows.options, out[l], u_sq_norm,
                          problem.train_sq_norms[l]);
}

namespace {

// A slot for a new row: an empty one, or the first on the clock's way
// that is neither busy, pinned nor recently used.
// The last row of list that may go (still held by the same instance,
// neither busy nor pinned), taken out of the cache; -1 when none.
int32_t evict_from(kernel_rows& rows,
                   std::vector<std::pair<int32_t, int32_t>>& list) {
  while (!list.empty()) {
    const std::pair<int32_t, int32_t> entry = list.back();
    list.pop_back();
    const size_t slot = size_t(entry.first);
    if (rows.holder[slot] != entry.second || entry.first == rows.pinned ||
        rows.busy[slot].load())
      continue;
    rows.slot_of[size_t(entry.second)] = -1;
    rows.holder[slot] = -1;
    return entry.first;
  }
  return -1;
}

int32_t find_slot(kernel_rows& rows) {
  if (!rows.empty_slots.empty()) {
    const int32_t slot = rows.empty_slots.back();
    rows.empty_slots.pop_back();
    return slot;
  }
  int32_t slot = evict_from(rows, rows.used_rows);
  if (slot < 0) slot = evict_from(rows, rows.later_rows);
  if (slot >= 0) return slot;
  for (int64_t step = 0; step < 3 * int64_t(rows.slot_count); ++step) {
    const int32_t slot = rows.hand;
    rows.hand = (rows.hand + 1) % rows.slot_count;
    if (slot == rows.pinned || rows.busy[size_t(slot)].load()) continue;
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

double* slot_values(kernel_rows& rows, int32_t slot) {
  return rows.slots.data() + size_t(slot) * size_t(rows.num_train);
}

// A helper computes the columns from first[r] on of the rows of
// instances[r] in slots[r], r < count, then hands each slot back; rows
// computed together share the panels' trips through the cache.
void submit_rows(kernel_rows& rows, const int32_t* instances,
                 const int32_t* slots, const int32_t* first, int32_t count,
                 bool urgent) {
  std::array<int32_t, row_batch_size> job_instances{}, job_slots{}, job_first{};
  std::copy(instances, instances + count, job_instances.begin());
  std::copy(slots, slots + count, job_slots.begin());
  std::copy(first, first + count, job_first.begin());
  const int32_t last = rows.column_count;
  for (int32_t r = 0; r < count; ++r) rows.columns_held[size_t(slots[r])] = last;
  kernel_rows* source = &rows;
  crew_submit(
      rows.team,
      [source, job_instances, job_slots, job_first, count,
       last](int32_t helper) {
        const int64_t start = now_nanoseconds();
        const problem_set& problem = *source->problem;
        const feature_entry* u[row_batch_size];
        double norms[row_batch_size];
        double* out[row_batch_size];
        for (int32_t r = 0; r < count; ++r) {
          const size_t i = size_t(job_instances[size_t(r)]);
          u[r] = problem.train_instances[i];
          norms[r] = problem.train_sq_norms[i];
          out[r] = slot_values(*source, job_slots[size_t(r)]);
        }
        compute_rows(*source, source->scratch[size_t(helper)], u, norms, count,
                     job_first.data(), last, out);
        source->tally.row_nanoseconds += now_nanoseconds() - start;
        for (int32_t r = 0; r < count; ++r)
          source->busy[size_t(job_slots[size_t(r)])].store(0);
      },
      urgent);
}

void flush_batch(kernel_rows& rows, bool urgent) {
  if (rows.batch_size == 0) return;
  submit_rows(rows, rows.batch_instances, rows.batch_slots, rows.batch_first,
              rows.batch_size, urgent);
  rows.batch_size = 0;
}

// Slot joins the batch, to be computed from column first on.
void add_to_batch(kernel_rows& rows, int32_t slot, int32_t first) {
  rows.busy[size_t(slot)].store(1);
  rows.batch_instances[rows.batch_size] = rows.holder[size_t(slot)];
  rows.batch_slots[rows.batch_size] = slot;
  rows.batch_first[rows.batch_size] = first;
  rows.batch_size += 1;
  if (rows.batch_size == row_batch_size) flush_batch(rows, false);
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
  rows.columns_held[size_t(slot)] = 0;
  rows.busy[size_t(slot)].store(1);
  rows.referenced[size_t(slot)] = 1;
  rows.tally.misses += 1;
  rows.tally.rows_computed += 1;
  return slot;
}

// Asks for the row of instance i: a hit when it is held (the columns it
// lacks join the batch), else the whole row joins the batch, which goes to
// the helpers when full.
void request_row(kernel_rows& rows, int32_t i) {
  const int32_t held = rows.slot_of[size_t(i)];
  if (held < 0) {
    add_to_batch(rows, claim_slot(rows, i), 0);
    return;
  }
  rows.referenced[size_t(held)] = 1;
  rows.tally.hits += 1;
  if (!rows.busy[size_t(held)].load() &&
      rows.columns_held[size_t(held)] < rows.column_count)
    add_to_batch(rows, held, rows.columns_held[size_t(held)]);
}

bool in_batch(const kernel_rows& rows, int32_t slot) {
  for (int32_t r = 0; r < rows.batch_size; ++r)
    if (rows.batch_slots[r] == slot) return true;
  return false;
}

// The columns a held row lacks, computed by the calling thread.
void complete_row(kernel_rows& rows, int32_t slot, row_scratch& scratch) {
  const int32_t from = rows.columns_held[size_t(slot)];
  if (from >= rows.column_count) return;
  const problem_set& problem = *rows.problem;
  const size_t i = size_t(rows.holder[size_t(slot)]);
  const feature_entry* u = problem.train_instances[i];
  const double norm = problem.train_sq_norms[i];
  double* values = slot_values(rows, slot);
  compute_rows(rows, scratch, &u, &norm, 1, &from, rows.column_count, &values);
  rows.columns_held[size_t(slot)] = rows.column_count;
}

}  // namespace

void start_row_plan(kernel_rows& rows, const int32_t* visit_order,
                    int32_t active_n) {
  rows.plan_front = -1;
  rows.plan_tail = -1;
  rows.plan_order = nullptr;
  rows.used_rows.clear();
  rows.later_rows.clear();
  for (int32_t k = 0; k < rows.num_train; ++k) {
    const int32_t i = visit_order[k];
    const int32_t slot = rows.slot_of[size_t(i)];
    if (slot < 0) continue;
    (k < active_n ? rows.later_rows : rows.used_rows).emplace_back(slot, i);
  }
}

void plan_rows(kernel_rows& rows, const int32_t* visit_order, int32_t s,
               int32_t active_n) {
  rows.plan_order = visit_order;
  rows.plan_visit = s;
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
    add_to_batch(rows, slot, 0);
    flush_batch(rows, true);
  } else if (in_batch(rows, slot)) {
    flush_batch(rows, true);
  }
  if (rows.busy[size_t(slot)].load()) {
    const double start = profile_clock();
    crew_wait(rows.team, [&] { return rows.busy[size_t(slot)].load() == 0; });
    rows.tally.wait_seconds += profile_clock() - start;
  }
  complete_row(rows, slot, rows.scratch[0]);
  rows.pinned = slot;
  rows.referenced[size_t(slot)] = 1;
  rows.used_rows.emplace_back(slot, i);
  return slot_values(rows, slot);
}

void note_nonzero(kernel_rows& rows, int32_t l) {
  if (rows.is_column[size_t(l)]) return;
  add_column(rows, l);
  // Once a panel's worth of columns has come, the helpers add them to
  // the rows planned for the next visits, which would otherwise leave
  // them to the calling thread.
  if (rows.column_count - rows.columns_refreshed < int32_t(dot_panel_width) ||
      !rows.plan_order)
    return;
  rows.columns_refreshed = rows.column_count;
  // The next few visits would wait for such a job behind the others: the
  // calling thread adds their few columns itself.
  const int32_t near = std::max(row_batch_size, rows.lookahead / 4);
  for (int32_t k = rows.plan_visit + near; k < rows.plan_front; ++k) {
    const int32_t slot = rows.slot_of[size_t(rows.plan_order[k])];
    if (slot >= 0 && !rows.busy[size_t(slot)].load() &&
        rows.columns_held[size_t(slot)] < rows.column_count)
      add_to_batch(rows, slot, rows.columns_held[size_t(slot)]);
  }
  flush_batch(rows, false);
}

namespace {
void queue_all_rows(kernel_rows& rows, const rows_use& use);
}  // namespace

void for_all_rows(kernel_rows& rows, const rows_use& use) {
  // The jobs use what the caller holds: none may outlive this call, also
  // when an interrupt or a job's failure ends it early.
  try {
    queue_all_rows(rows, use);
    crew_drain(rows.team);
  } catch (...) {
    crew_abandon(rows.team);
    throw;
  }
}

namespace {

// The jobs of for_all_rows, once the rows in the making are done.
void queue_all_rows(kernel_rows& rows, const rows_use& use) {
  flush_batch(rows, true);
  crew_drain(rows.team);
  const int32_t m = rows.num_train;
  for (int32_t first = 0; first < m; first += row_batch_size) {
    const int32_t count = std::min(row_batch_size, m - first);
    std::array<int32_t, row_batch_size> instances{}, slots{}, from{};
    for (int32_t r = 0; r < count; ++r) {
      const int32_t i = first + r;
      instances[size_t(r)] = i;
      int32_t slot = rows.slot_of[size_t(i)];
      if (slot >= 0) {
        rows.tally.hits += 1;
        from[size_t(r)] = rows.columns_held[size_t(slot)];
        rows.busy[size_t(slot)].store(1);
      } else {
        slot = claim_slot(rows, i);
        from[size_t(r)] = 0;
      }
      rows.columns_held[size_t(slot)] = rows.column_count;
      slots[size_t(r)] = slot;
    }
    kernel_rows* source = &rows;
    const int32_t last = rows.column_count;
    crew_submit(
        rows.team,
        [source, instances, slots, count, from, last, &use](int32_t helper) {
          const int64_t start = now_nanoseconds();
          const problem_set& problem = *source->problem;
          const feature_entry* u[row_batch_size];
          double norms[row_batch_size];
          double* out[row_batch_size];
          const double* values[row_batch_size];
          for (int32_t r = 0; r < count; ++r) {
            const size_t i = size_t(instances[size_t(r)]);
            u[r] = problem.train_instances[i];
            norms[r] = problem.train_sq_norms[i];
            out[r] = slot_values(*source, slots[size_t(r)]);
            values[r] = out[r];
          }
          compute_rows(*source, source->scratch[size_t(helper)], u, norms,
                       count, from.data(), last, out);
          source->tally.row_nanoseconds += now_nanoseconds() - start;
          use(helper, instances.data(), count, values);
          for (int32_t r = 0; r < count; ++r)
            source->busy[size_t(slots[size_t(r)])].store(0);
        },
        false);
  }
}

}  // namespace

void report_rows(const kernel_rows& rows) {
  current_profile.rows_form = true;
  current_profile.cache_hits += rows.tally.hits;
  current_profile.cache_misses += rows.tally.misses;
  current_profile.rows_computed += rows.tally.rows_computed;
  current_profile.wait_seconds += rows.tally.wait_seconds;
  current_profile.row_seconds += double(rows.tally.row_nanoseconds) * 1e-9;
  current_profile.row_values += rows.tally.values_computed;
  current_profile.columns = rows.column_count;
}
