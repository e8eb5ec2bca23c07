#include "problem/rows.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "parallel/parallel.h"
#include "problem/lanes.h"

namespace {

// True when the kernel values of a row whose instance has values of at
// most largest in size, squared norm u_sq_norm and count entries are
// surely finite. The dot products are bounded by largest times the
// largest l1 norm of the training set, twice that for the rounding of
// the sum; RBF's argument, which is 0 or more but for rounding, is
// bounded from below by its rounding error.
bool bounded_finite(const row_values& rows, double largest, double u_sq_norm,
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
void measure_training_set(row_values& rows, int32_t threads) {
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

size_t panel_count(size_t count) { return dot_panel_count(count); }

// Panel p of the columns (a whole one) into packed.
void pack_panel(row_values& rows, size_t p) {
  const size_t d = size_t(rows.num_features);
  pack_dot_panel(rows.column_instances.data() + p * dot_panel_width,
                 dot_panel_width, d,
                 rows.packed.data() + p * d * dot_panel_width);
}

// The first columns: the instances set in nonzero_rows, or every instance
// when sums cannot skip or nonzero_rows is null; their panels are packed
// on the workers.
void set_columns(row_values& rows, const uint64_t* nonzero_rows,
                 int32_t threads) {
  const problem_set& problem = *rows.problem;
  const int32_t m = rows.num_train;
  rows.column.assign(size_t(m), -1);
  rows.column_instances.assign(size_t(m), nullptr);
  rows.is_column.assign(size_t(m), 0);
  rows.column_position.assign(size_t(m), -1);
  rows.column_count = 0;
  for (int32_t l = 0; l < m; ++l) {
    if (rows.skip_zero_rows && nonzero_rows &&
        !((nonzero_rows[l / 64] >> (l % 64)) & 1))
      continue;
    rows.column[size_t(rows.column_count)] = l;
    rows.column_instances[size_t(rows.column_count)] =
        problem.train_instances[size_t(l)];
    rows.is_column[size_t(l)] = 1;
    rows.column_position[size_t(l)] = rows.column_count;
    rows.column_count += 1;
  }
  if (rows.route != dense_route) return;
  rows.packed.resize(panel_count(size_t(m)) * size_t(rows.num_features) *
                     dot_panel_width);
  const size_t whole = size_t(rows.column_count) / dot_panel_width;
  run_tasks(threads, whole, [&](size_t p, int32_t) { pack_panel(rows, p); });
}

}  // namespace

void open_row_values(row_values& rows, const problem_set& problem,
                     const kernel_options& options,
                     const uint64_t* nonzero_rows, int32_t threads) {
  rows.problem = &problem;
  rows.options = &options;
  rows.num_train = problem.num_train;
  rows.num_features = problem.num_features;
  rows.route = choose_route(problem);
  if (rows.route == feature_major_route) rows.route = scattered_route;
  rows.lanes = chosen_lanes();
  const size_t d = size_t(problem.num_features);
  rows.scratch.resize(size_t(std::max(threads, int32_t(1))));
  for (row_scratch& scratch : rows.scratch) {
    if (rows.route == dense_route)
      scratch.block.assign(size_t(row_batch_size) * d, 0.0);
    if (rows.route != merge_route) scratch.dense.assign(d, 0.0);
  }
  measure_training_set(rows, threads);
  set_columns(rows, nonzero_rows, threads);
  rows.values_computed = 0;
}

void close_row_values(row_values& rows) {
  std::vector<double>().swap(rows.self_kernel);
  std::vector<int32_t>().swap(rows.column);
  std::vector<const feature_entry*>().swap(rows.column_instances);
  std::vector<uint8_t>().swap(rows.is_column);
  std::vector<int32_t>().swap(rows.column_position);
  lane_vector().swap(rows.packed);
  std::vector<row_scratch>().swap(rows.scratch);
}

void add_row_column(row_values& rows, int32_t l) {
  const problem_set& problem = *rows.problem;
  rows.column[size_t(rows.column_count)] = l;
  rows.column_instances[size_t(rows.column_count)] =
      problem.train_instances[size_t(l)];
  rows.is_column[size_t(l)] = 1;
  // Row jobs on other threads may be reading the positions (see
  // column_position_now).
  __atomic_store_n(&rows.column_position[size_t(l)], rows.column_count,
                   __ATOMIC_RELAXED);
  rows.column_count += 1;
  if (rows.route == dense_route &&
      rows.column_count % int32_t(dot_panel_width) == 0)
    pack_panel(rows, size_t(rows.column_count) / dot_panel_width - 1);
}

bool row_surely_finite(const row_values& rows, const feature_entry* u,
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

// True when entry k of row r is already there (see compute_rows).
bool entry_taken(const uint8_t* const* taken, const int32_t* first,
                 int32_t r, int32_t k) {
  return taken && taken[r] && taken[r][k - first[r]];
}

// True when every entry of panel q of row r is already there.
bool panel_taken(const uint8_t* const* taken, const int32_t* first,
                 int32_t r, size_t q) {
  if (!taken || !taken[r]) return false;
  const uint8_t* flags = taken[r] + (int64_t(q * dot_panel_width) - first[r]);
  for (size_t c = 0; c < dot_panel_width; ++c)
    if (!flags[c]) return false;
  return true;
}

// Panels of columns a group of 8 rows of the batch meets at once.
constexpr size_t chunk_panels = 3;

// Dense route: the dot products of the rows of the batch with the columns
// of whole panels, a few panels at a time, each chunk meeting every group
// of eight rows while it is in cache. Row r takes the panels from
// first_panel[r] to last_panel (none when first_panel[r] >= last_panel),
// those whose entries are all there aside; entries already there are not
// written. A group's tile starts at the first panel one of its rows wants.
void dense_column_dots(const row_values& rows, row_scratch& scratch,
                       const feature_entry* const* u,
                       const size_t* first_panel, const int32_t* first,
                       const uint8_t* const* taken, int32_t count,
                       size_t last_panel, double* const* out) {
  const size_t d = size_t(rows.num_features);
  const size_t w = dot_panel_width;
  double* block = scratch.block.data();
  const int32_t groups = (count + 7) / 8;
  std::fill(block, block + size_t(groups) * w * d, 0.0);
  size_t earliest = last_panel;
  for (int32_t r = 0; r < count; ++r) {
    if (first_panel[r] >= last_panel) continue;
    earliest = std::min(earliest, first_panel[r]);
    scatter_entries(u[r], rows.num_features, block,
                    size_t(r / 8) * d * w + size_t(r % 8), w);
  }
  const size_t tile_stride = chunk_panels * w;
  double dots[dot_panel_width * chunk_panels * dot_panel_width];
  for (size_t q = earliest; q < last_panel; q += chunk_panels) {
    const size_t end = std::min(last_panel, q + chunk_panels);
    for (int32_t g = 0; g < groups; ++g) {
      bool wanted[8][chunk_panels] = {};
      size_t start = end;
      for (int32_t r = 8 * g; r < 8 * g + 8 && r < count; ++r)
        for (size_t p = q; p < end; ++p) {
          wanted[r - 8 * g][p - q] =
              first_panel[r] <= p && !panel_taken(taken, first, r, p);
          if (wanted[r - 8 * g][p - q]) start = std::min(start, p);
        }
      if (start == end) continue;
      dot_panels(rows.lanes, block + size_t(g) * d * w,
                 rows.packed.data() + start * d * w, d * w, end - start, d,
                 dots, tile_stride);
      for (int32_t r = 8 * g; r < 8 * g + 8 && r < count; ++r)
        for (size_t p = start; p < end; ++p) {
          if (!wanted[r - 8 * g][p - q]) continue;
          const int32_t* instances = rows.column.data() + p * w;
          const double* values =
              dots + size_t(r - 8 * g) * tile_stride + (p - start) * w;
          for (size_t c = 0; c < w; ++c)
            if (!entry_taken(taken, first, r, int32_t(p * w + c)))
              out[r][instances[c]] = values[c];
        }
    }
  }
}

// Dot products of u with columns [first, last) into out at their
// instances, u scattered into dense (all zeros on entry and on return)
// when it is finite, else by the merge; entries already there (taken[k -
// base], when taken is not null) are left as they are.
void sparse_column_dots(const row_values& rows, row_scratch& scratch,
                        bool finite, const feature_entry* u, int32_t first,
                        int32_t last, const uint8_t* taken, int32_t base,
                        double* out) {
  const feature_entry* const* x = rows.column_instances.data();
  const int32_t* instances = rows.column.data();
  auto wanted = [&](int32_t k) { return !taken || !taken[k - base]; };
  if (!finite || rows.route == merge_route) {
    for (int32_t k = first; k < last; ++k)
      if (wanted(k)) out[instances[k]] = sparse_dot(u, x[k]);
    return;
  }
  double* dense = scratch.dense.data();
  scatter_entries(u, rows.num_features, dense, 0, 1);
  double sums[4];
  int32_t k = first;
  for (; k + 4 <= last; k += 4) {
    if (!wanted(k) && !wanted(k + 1) && !wanted(k + 2) && !wanted(k + 3))
      continue;
    scattered_dot4(dense, x + k, sums);
    for (int32_t c = 0; c < 4; ++c)
      if (wanted(k + c)) out[instances[k + c]] = sums[c];
  }
  for (; k < last; ++k)
    if (wanted(k)) out[instances[k]] = scattered_dot(dense, x[k]);
  clear_entries(u, rows.num_features, dense, 0, 1);
}

// Kernel values in place of the dot products of columns [first, last),
// the entries already there aside; returns how many it computed.
int64_t apply_kernel_to_columns(const row_values& rows, double u_sq_norm,
                                int32_t first, int32_t last,
                                const uint8_t* taken, double* out) {
  const problem_set& problem = *rows.problem;
  int64_t computed = 0;
  for (int32_t k = first; k < last; ++k) {
    if (taken && taken[k - first]) continue;
    const size_t l = size_t(rows.column[size_t(k)]);
    out[l] = kernel_value(*rows.options, out[l], u_sq_norm,
                          problem.train_sq_norms[l]);
    ++computed;
  }
  return computed;
}

}  // namespace

void compute_rows(const row_values& rows, row_scratch& scratch,
                  const feature_entry* const* u, const double* u_sq_norms,
                  int32_t count, const int32_t* first, int32_t last,
                  const uint8_t* const* taken, double* const* out) {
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
    dense_column_dots(rows, scratch, u, first_panel, first, taken, count,
                      last_panel, out);
  int64_t values = 0;
  for (int32_t r = 0; r < count; ++r) {
    if (first[r] >= last) continue;
    const uint8_t* row_taken = taken ? taken[r] : nullptr;
    if (first_panel[r] < last_panel) {
      const int32_t dense_first = int32_t(first_panel[r] * dot_panel_width);
      const int32_t dense_last = int32_t(last_panel * dot_panel_width);
      sparse_column_dots(rows, scratch, true, u[r], first[r], dense_first,
                         row_taken, first[r], out[r]);
      sparse_column_dots(rows, scratch, true, u[r], dense_last, last,
                         row_taken, first[r], out[r]);
    } else {
      sparse_column_dots(rows, scratch, finite[r], u[r], first[r], last,
                         row_taken, first[r], out[r]);
    }
    values += apply_kernel_to_columns(rows, u_sq_norms[r], first[r], last,
                                      row_taken, out[r]);
  }
  rows.values_computed += values;
}

bool rows_gathered(const row_values& rows) {
  const problem_set& problem = *rows.problem;
  return (problem.gram_once && !problem.train_gram.empty()) ||
         (problem.shared_gram && problem.shared_once);
}

namespace {

// Where row, a row of a matrix stored once, holds column c.
inline const double* row_value_place(const kernel_row& row, size_t c) {
  return row.values + once_place(size_t(row.self), c, size_t(row.order));
}

// The column of instance l, or -1, as the calling thread may be adding
// columns meanwhile: a column added now lies at or past any bound a row
// job was given, so either value read is one the job skips.
inline int32_t column_position_now(const row_values& rows, int32_t l) {
  return __atomic_load_n(&rows.column_position[size_t(l)], __ATOMIC_RELAXED);
}

// Entries column[first .. last-1] of row, a row of the matrix stored
// once, into out at the instances' indices, those whose flag in
// taken[k - first] is set left as they are (taken may be null); returns
// how many were copied. The columns came in the order of their commits,
// so that taken in that order the values would be read from all over the
// matrix; a long stretch of them is taken in the order of the instances
// instead, along the matrix's lines.
int64_t copy_row_columns(const row_values& rows, const kernel_row& row,
                         int32_t first, int32_t last, const uint8_t* taken,
                         double* out) {
  const problem_set& problem = *rows.problem;
  int64_t copied = 0;
  if (row.self < 0 || 8 * int64_t(last - first) < int64_t(rows.num_train)) {
    for (int32_t k = first; k < last; ++k) {
      if (taken && taken[k - first]) continue;
      const int32_t l = rows.column[size_t(k)];
      out[size_t(l)] = kernel_row_value(row, kernel_column(problem, l));
      ++copied;
    }
    return copied;
  }
  // Before the row's diagonal the values of eight instances share a line,
  // the lines of their panels far apart; past it each value has a line
  // of its own, one after the other. The lines some way ahead are asked
  // for meanwhile: the hardware does not guess the first kind.
  const int32_t m = rows.num_train;
  for (int32_t l = 0; l < m; ++l) {
    const size_t c = kernel_column(problem, l);
    const bool before = int64_t(c) < row.self;
    const int32_t ahead = l + (before ? 64 : 32);
    if (ahead < m && (!before || (l & 7) == 0))
      kelvo_prefetch(row_value_place(row, kernel_column(problem, ahead)));
    const int32_t k = column_position_now(rows, l);
    if (k < first || k >= last || (taken && taken[k - first])) continue;
    out[size_t(l)] = *row_value_place(row, c);
    ++copied;
  }
  return copied;
}

}  // namespace

void gather_rows(const row_values& rows, const int32_t* instances,
                 int32_t count, const int32_t* first, int32_t last,
                 const uint8_t* const* taken, double* const* out) {
  int64_t values = 0;
  for (int32_t r = 0; r < count; ++r)
    values += copy_row_columns(rows, train_kernel_row(*rows.problem,
                                                      instances[r]),
                               first[r], last, taken ? taken[r] : nullptr,
                               out[r]);
  rows.values_computed += values;
}

bool test_rows_gathered(const row_values& rows) {
  const problem_set& problem = *rows.problem;
  return problem.shared_gram && problem.shared_once;
}

void gather_test_rows(const row_values& rows, const int32_t* tests,
                      int32_t count, int32_t last, double* const* out) {
  for (int32_t r = 0; r < count; ++r)
    copy_row_columns(rows, test_kernel_row(*rows.problem, tests[r]), 0, last,
                     nullptr, out[r]);
}

void gather_whole_test_row(const row_values& rows, int32_t j, double* whole) {
  const problem_set& problem = *rows.problem;
  const kernel_row row = test_kernel_row(problem, j);
  for (int32_t l = 0; l < rows.num_train; ++l)
    whole[size_t(l)] = kernel_row_value(row, kernel_column(problem, l));
}

void compute_whole_row(const row_values& rows, row_scratch& scratch,
                       const feature_entry* u, double u_sq_norm, double* out) {
  const problem_set& problem = *rows.problem;
  const size_t m = size_t(rows.num_train);
  const bool finite = finite_within(u, rows.num_features);
  if (!finite || rows.route == merge_route) {
    for (size_t l = 0; l < m; ++l)
      out[l] = sparse_dot(u, problem.train_instances[l]);
  } else {
    double* dense = scratch.dense.data();
    scatter_entries(u, rows.num_features, dense, 0, 1);
    scattered_dots(dense, problem.train_instances.data(), m, out);
    clear_entries(u, rows.num_features, dense, 0, 1);
  }
  for (size_t l = 0; l < m; ++l)
    out[l] = kernel_value(*rows.options, out[l], u_sq_norm,
                          problem.train_sq_norms[l]);
}

