// The Gram matrices of the non-linear kernels, built on every worker.
//
// Every dot product gets the bits of sparse_dot: the terms of the matched
// features added in ascending feature order to a sum that starts at 0.
// The faster routes also add terms for features that only one side has,
// or neither; each such term is an exact zero (a finite value times 0),
// and a sum that starts at +0 never holds -0, so adding it changes
// nothing. Training values are finite; a test instance with a non-finite
// value takes the merge itself. Rows are independent, so the workers share
// them out; each row's sums stay whole on one worker.
#include <algorithm>
#include <cmath>
#include <vector>

#include "console/profile.h"
#include "machine/pages.h"
#include "parallel/parallel.h"
#include "problem/dots.h"
#include "problem/kernels.h"
#include "problem/lanes.h"
#include "problem/problem.h"

namespace {

constexpr size_t panel_width = dot_panel_width;
// Dense route: column panels per call of dot_panels. A task takes its
// row panels against these few columns before it moves on, so that they
// are read from memory once for all its rows and then from the cache.
constexpr size_t chunk_panels = 6;
constexpr size_t block_rows = 64;       // training rows per task at most
constexpr size_t test_block_rows = 64;  // test rows per task, dense route

struct gram_workspace {
  size_t num_train = 0;      // m
  int32_t num_features = 0;  // d
  int32_t workers = 1;       // threads sharing the rows
  dot_route route = merge_route;
  lane_route lanes = baseline_lanes;  // dense route: the lanes of its tiles
  size_t rows_per_task = block_rows;  // dense route: training rows per task
  // Dense route, [panels*d*8]: feature f (0-based) of training instance
  // 8p + r at (p*d + f)*8 + r, 0 where absent and past the last instance.
  // Each panel is written whole (zeros included) by the worker that packs
  // it.
  unfilled_lane_vector packed;
  // Feature-major route, [d*m]: feature f of instance l at (f-1)*m + l.
  std::vector<double> feature_major;
  // Scattered route, [workers*d]: one dense copy of u per worker, zero
  // where absent.
  std::vector<double> scattered;
  // Dense route, [workers*64*d]: each worker's block of 64 test rows,
  // packed as the training set is: feature f of row 8t + r of the block
  // at (t*d + f)*8 + r.
  lane_vector test_rows;
};

size_t panel_count(size_t m) { return dot_panel_count(m); }

// The address of packed[offset], or null when packed is empty: a training
// set without features packs nothing, and every tile over it reads nothing
// (an offset from the null pointer would be undefined).
template <typename Values>
const double* place_in(const Values& packed, size_t offset) {
  return packed.empty() ? nullptr : packed.data() + offset;
}

// Panels are independent: the workers take them in turn.
void pack_training_set(const problem_set& problem, gram_workspace& work) {
  const size_t d = size_t(problem.num_features);
  const size_t m = work.num_train;
  work.packed.resize(panel_count(m) * d * panel_width);
  run_tasks(work.workers, panel_count(m), [&](size_t p, int32_t) {
    const size_t first = p * panel_width;
    pack_dot_panel(problem.train_instances.data() + first,
                   std::min(panel_width, m - first), d,
                   work.packed.data() + p * d * panel_width);
  });
}

// Feature-major copy: the workers take runs of instances, whose values
// land in separate places of every feature's row.
void copy_feature_major(const problem_set& problem, gram_workspace& work) {
  const size_t d = size_t(problem.num_features);
  const size_t m = work.num_train;
  const size_t per_task = 256;
  work.feature_major.assign(d * m, 0.0);
  run_ranges(work.workers, m, per_task,
             [&](size_t first, size_t last, int32_t) {
               for (size_t l = first; l < last; ++l)
                 for (const feature_entry* x = problem.train_instances[l];
                      x->index != -1; ++x)
                   work.feature_major[size_t(x->index - 1) * m + l] = x->value;
             });
}

// Training rows per task of the dense route: a multiple of a panel, at
// most block_rows, and few enough that every worker gets four tasks or
// more where the rows allow it.
size_t dense_rows_per_task(size_t m, int32_t workers) {
  const size_t per_worker = m / (4 * size_t(workers > 0 ? workers : 1));
  const size_t panels = per_worker / panel_width;
  const size_t most = block_rows / panel_width;
  return panel_width * std::max<size_t>(1, std::min(panels, most));
}

void prepare_workspace(const problem_set& problem, gram_workspace& work,
                       int32_t workers) {
  const size_t m = size_t(problem.num_train);
  const size_t d = size_t(problem.num_features);
  work.num_train = m;
  work.num_features = problem.num_features;
  work.workers = workers;
  work.route = choose_route(problem);
  if (work.route == dense_route) {
    work.lanes = chosen_lanes();
    work.rows_per_task = dense_rows_per_task(m, workers);
    pack_training_set(problem, work);
    work.test_rows.assign(size_t(workers) * test_block_rows * d, 0.0);
  }
  if (work.route == feature_major_route) copy_feature_major(problem, work);
  if (work.route == scattered_route)
    work.scattered.assign(size_t(workers) * d, 0.0);
}

}  // namespace

namespace {

// dots[l - first] = u . x_l for l from first to m-1, one feature of u at a
// time over every l: each sum still receives its terms in ascending
// feature order.
void feature_major_dots(const gram_workspace& work, const feature_entry* u,
                        size_t first, double* dots) {
  const size_t m = work.num_train;
  for (size_t l = first; l < m; ++l) dots[l - first] = 0;
  for (; u->index != -1; ++u) {
    if (u->index > work.num_features) continue;
    kelvo_add_feature(
        u->value, work.feature_major.data() + size_t(u->index - 1) * m + first,
        m - first, dots);
  }
}

// u is scattered into the worker's dense copy (features 1..d only: a test
// feature above d matches no training feature) and cleared afterwards.
void scattered_route_dots(gram_workspace& work, int32_t worker,
                          const feature_entry* u,
                          const feature_entry* const* x, size_t count,
                          double* dots) {
  const int32_t d = work.num_features;
  double* v = work.scattered.data() + size_t(worker) * size_t(d);
  scatter_entries(u, d, v, 0, 1);
  scattered_dots(v, x, count, dots);
  clear_entries(u, d, v, 0, 1);
}

// dots[l - first] = u . x_l for the training instances l from first to m-1,
// by the sparse routes (the dense route works on blocks of rows instead).
void sparse_route_dots(gram_workspace& work, int32_t worker,
                       const problem_set& problem, const feature_entry* u,
                       size_t first, double* dots) {
  const size_t count = work.num_train - first;
  const feature_entry* const* x = problem.train_instances.data() + first;
  const bool finite = finite_within(u, work.num_features);
  if (work.route == feature_major_route && finite)
    feature_major_dots(work, u, first, dots);
  else if (work.route == scattered_route && finite)
    scattered_route_dots(work, worker, u, x, count, dots);
  else
    for (size_t k = 0; k < count; ++k) dots[k] = sparse_dot(u, x[k]);
}

}  // namespace

namespace {

// The kernel values of a Gram row from its dot products with the training
// instances, from column first on; u_sq_norm is the row's own squared norm.
void apply_kernel(const problem_set& problem, const kernel_options& options,
                  double u_sq_norm, double* row, size_t first) {
  const size_t m = size_t(problem.num_train);
  for (size_t l = first; l < m; ++l)
    row[l] =
        kernel_value(options, row[l], u_sq_norm, problem.train_sq_norms[l]);
}

// Dense route: out[r*out_stride + c] = the dot products of the row panel
// at row_panel (rows of packed) with the panels from col_panel on, for
// the rows below row_count and the columns below col_count; written in
// place when the whole block is wanted, else through a tile.
void dense_panel_block(const gram_workspace& work, const double* row_panel,
                       size_t col_panel, size_t panels, size_t row_count,
                       size_t col_count, double* out, size_t out_stride) {
  const size_t d = size_t(work.num_features);
  const double* cols = place_in(work.packed, col_panel * d * panel_width);
  if (row_count == panel_width && col_count == panels * panel_width) {
    dot_panels(work.lanes, row_panel, cols, d * panel_width, panels, d, out,
               out_stride);
    return;
  }
  double tile[panel_width * chunk_panels * panel_width];
  const size_t tile_stride = chunk_panels * panel_width;
  dot_panels(work.lanes, row_panel, cols, d * panel_width, panels, d, tile,
             tile_stride);
  for (size_t r = 0; r < row_count; ++r)
    std::copy(tile + r * tile_stride, tile + r * tile_stride + col_count,
              out + r * out_stride);
}

// A matrix stored once: where panel p keeps column c of its row r.
size_t once_slot(size_t p, size_t c, size_t r, size_t m) {
  return once_panel_base(p, m) + (c - p * panel_width) * panel_width + r;
}

// Dense route, a matrix stored once: the dot products of the row panel p
// (rows i0 .. i0+row_count-1) with the column panels [q0, q_end), through
// a tile, into the panel's columns.
void dense_once_block(problem_set& problem, const gram_workspace& work,
                      size_t p, size_t q0, size_t q_end, size_t i0,
                      size_t row_count) {
  const size_t m = work.num_train;
  const size_t d = size_t(work.num_features);
  const size_t first_column = q0 * panel_width;
  const size_t end_column = std::min(q_end * panel_width, m);
  double tile[panel_width * chunk_panels * panel_width];
  const size_t tile_stride = chunk_panels * panel_width;
  dot_panels(work.lanes, place_in(work.packed, p * d * panel_width),
             place_in(work.packed, q0 * d * panel_width), d * panel_width,
             q_end - q0, d, tile, tile_stride);
  const size_t r0 = i0 - p * panel_width;
  double* gram = problem.train_gram.data();
  for (size_t c = first_column; c < end_column; ++c) {
    double* slots = gram + once_slot(p, c, r0, m);
    for (size_t r = 0; r < row_count; ++r)
      slots[r] = tile[r * tile_stride + (c - first_column)];
  }
}

// The sparse routes, a matrix stored once: rows [first, last) (whole
// panels but the last) from their panel's first column on, each through
// a row of dot products.
void sparse_once_rows(problem_set& problem, gram_workspace& work,
                      int32_t worker, size_t first, size_t last) {
  const size_t m = work.num_train;
  std::vector<double> dots(m);
  for (size_t i = first; i < last; ++i) {
    const size_t p = i / panel_width;
    const size_t from = p * panel_width;
    sparse_route_dots(work, worker, problem, problem.train_instances[i], from,
                      dots.data());
    double* slots = problem.train_gram.data() + once_slot(p, from, i - from, m);
    for (size_t c = from; c < m; ++c)
      slots[(c - from) * panel_width] = dots[c - from];
  }
}

// A matrix stored once: the kernel values of rows [first, last) from
// their dot products, column by column of each panel; the slots of rows
// past the last instance become 0.
void apply_kernel_once(problem_set& problem, const kernel_options& options,
                       size_t first, size_t last) {
  const size_t m = size_t(problem.num_train);
  const double* norms = problem.train_sq_norms.data();
  for (size_t p = first / panel_width; p * panel_width < last; ++p) {
    const size_t from = p * panel_width;
    const size_t r_first = std::max(first, from) - from;
    const size_t r_end = std::min(last, from + panel_width) - from;
    const size_t r_pad = last == m ? panel_width : r_end;
    for (size_t c = from; c < m; ++c) {
      double* slots = problem.train_gram.data() + once_slot(p, c, 0, m);
      for (size_t r = r_first; r < r_end; ++r)
        slots[r] = kernel_value(options, slots[r], norms[from + r], norms[c]);
      for (size_t r = r_end; r < r_pad; ++r) slots[r] = 0;
    }
  }
}

// Dense route: rows [first, last) of the training Gram matrix (first a
// multiple of a panel), at least their upper triangle j >= i: each chunk
// of column panels against every row panel of the block that reaches it.
// Entries left of the diagonal are written too where a panel straddles
// it; mirror_rows overwrites them (a matrix stored once keeps them).
void dense_train_block(problem_set& problem, const gram_workspace& work,
                       size_t first, size_t last) {
  const size_t m = work.num_train;
  const size_t d = size_t(work.num_features);
  const size_t panels = panel_count(m);
  for (size_t q = first / panel_width; q < panels; q += chunk_panels) {
    const size_t q_end = std::min(panels, q + chunk_panels);
    for (size_t i0 = first; i0 < last; i0 += panel_width) {
      const size_t p = i0 / panel_width;
      if (p >= q_end) break;
      const size_t q0 = std::max(q, p);
      const size_t row_count = std::min(panel_width, last - i0);
      if (problem.gram_once) {
        dense_once_block(problem, work, p, q0, q_end, i0, row_count);
        continue;
      }
      dense_panel_block(work, place_in(work.packed, p * d * panel_width), q0,
                        q_end - q0, row_count,
                        std::min(q_end * panel_width, m) - q0 * panel_width,
                        problem.train_gram.data() + i0 * m + q0 * panel_width,
                        m);
    }
  }
}

// The lower triangle of rows [first, last) becomes a copy of the upper
// one, so the matrix is exactly symmetric. Copied in square tiles so that
// both the rows read and the rows written stay in cache.
void mirror_rows(double* gram, size_t m, size_t first, size_t last) {
  const size_t tile = 64;
  for (size_t c0 = 0; c0 < last; c0 += tile)
    for (size_t r = first; r < last; ++r)
      for (size_t c = c0; c < c0 + tile && c < r; ++c)
        gram[r * m + c] = gram[c * m + r];
}

// A matrix stored once: tasks of whole panels, each panel's rows by one
// task.
void fill_train_once(problem_set& problem, const kernel_options& options,
                     gram_workspace& work) {
  const size_t m = size_t(problem.num_train);
  const bool dense = work.route == dense_route;
  const size_t rows_per_task = dense ? work.rows_per_task : panel_width;
  const size_t tasks = (m + rows_per_task - 1) / rows_per_task;
  run_tasks(work.workers, tasks, [&](size_t task, int32_t worker) {
    const size_t first = task * rows_per_task;
    const size_t last = first + rows_per_task < m ? first + rows_per_task : m;
    if (dense)
      dense_train_block(problem, work, first, last);
    else
      sparse_once_rows(problem, work, worker, first, last);
    apply_kernel_once(problem, options, first, last);
  });
}

void fill_train_gram(problem_set& problem, const kernel_options& options,
                     gram_workspace& work) {
  if (problem.gram_once) return fill_train_once(problem, options, work);
  const size_t m = size_t(problem.num_train);
  const bool dense = work.route == dense_route;
  const size_t rows_per_task = dense ? work.rows_per_task : 1;
  const size_t tasks = (m + rows_per_task - 1) / rows_per_task;
  run_tasks(work.workers, tasks, [&](size_t task, int32_t worker) {
    const size_t first = task * rows_per_task;
    const size_t last = first + rows_per_task < m ? first + rows_per_task : m;
    if (dense) dense_train_block(problem, work, first, last);
    for (size_t i = first; i < last; ++i) {
      double* row = problem.train_gram.data() + i * m;
      if (!dense)
        sparse_route_dots(work, worker, problem, problem.train_instances[i], i,
                          row + i);
      apply_kernel(problem, options, problem.train_sq_norms[i], row, i);
    }
  });
  const size_t mirror_tile = 64;
  run_tasks(work.workers, (m + mirror_tile - 1) / mirror_tile,
            [&](size_t task, int32_t) {
              const size_t first = task * mirror_tile;
              mirror_rows(problem.train_gram.data(), m, first,
                          first + mirror_tile < m ? first + mirror_tile : m);
            });
}

}  // namespace

namespace {

// Dense route: packs test rows [first, last) into the worker's block
// (zeros where absent, features above d left out); finite[j - first]
// tells whether row j may be taken this way.
void pack_test_rows(const problem_set& problem, gram_workspace& work,
                    int32_t worker, size_t first, size_t last, bool* finite) {
  const size_t d = size_t(work.num_features);
  double* block = work.test_rows.data() + size_t(worker) * test_block_rows * d;
  std::fill(block, block + test_block_rows * d, 0.0);
  for (size_t j = first; j < last; ++j) {
    const feature_entry* t = problem.test_instances[j];
    finite[j - first] = finite_within(t, work.num_features);
    if (!finite[j - first]) continue;
    const size_t r = j - first;
    scatter_entries(t, work.num_features, block,
                    (r / panel_width) * d * panel_width + r % panel_width,
                    panel_width);
  }
}

// Dense route: dot products of test rows [first, last) with every
// training instance, chunk of training panels by chunk; rows with a
// non-finite value take the merge instead.
void dense_test_block(problem_set& problem, gram_workspace& work,
                      int32_t worker, size_t first, size_t last) {
  const size_t m = work.num_train;
  const size_t d = size_t(work.num_features);
  bool finite[test_block_rows];
  pack_test_rows(problem, work, worker, first, last, finite);
  const size_t block = size_t(worker) * test_block_rows * d;
  const size_t panels = panel_count(m);
  for (size_t q = 0; q < panels; q += chunk_panels) {
    const size_t q_end = std::min(panels, q + chunk_panels);
    for (size_t r0 = 0; first + r0 < last; r0 += panel_width)
      dense_panel_block(work, place_in(work.test_rows, block + r0 * d), q,
                        q_end - q, std::min(panel_width, last - first - r0),
                        std::min(q_end * panel_width, m) - q * panel_width,
                        problem.test_gram.data() + (first + r0) * m +
                            q * panel_width,
                        m);
  }
  for (size_t j = first; j < last; ++j) {
    if (finite[j - first]) continue;
    double* row = problem.test_gram.data() + j * m;
    for (size_t l = 0; l < m; ++l)
      row[l] =
          sparse_dot(problem.test_instances[j], problem.train_instances[l]);
  }
}

void fill_test_gram(problem_set& problem, const kernel_options& options,
                    gram_workspace& work) {
  const size_t m = size_t(problem.num_train);
  const size_t num_test = size_t(problem.num_test);
  const bool dense = work.route == dense_route;
  const size_t rows_per_task = dense ? test_block_rows : 1;
  const size_t tasks = (num_test + rows_per_task - 1) / rows_per_task;
  run_tasks(work.workers, tasks, [&](size_t task, int32_t worker) {
    const size_t first = task * rows_per_task;
    const size_t last =
        first + rows_per_task < num_test ? first + rows_per_task : num_test;
    if (dense) dense_test_block(problem, work, worker, first, last);
    for (size_t j = first; j < last; ++j) {
      double* row = problem.test_gram.data() + j * m;
      if (!dense)
        sparse_route_dots(work, worker, problem, problem.test_instances[j], 0,
                          row);
      apply_kernel(problem, options, problem.test_sq_norms[j], row, 0);
    }
  });
}

// test_gram from the test instances' squared norms, which live only
// while it is built.
void build_test_part(problem_set& problem, const kernel_options& options,
                     gram_workspace& work) {
  const size_t num_test = size_t(problem.num_test);
  problem.test_gram.resize(num_test * size_t(problem.num_train));
  problem.test_sq_norms.resize(num_test);
  for (size_t j = 0; j < num_test; ++j)
    problem.test_sq_norms[j] =
        sparse_dot(problem.test_instances[j], problem.test_instances[j]);
  fill_test_gram(problem, options, work);
  std::vector<double>().swap(problem.test_sq_norms);
}

}  // namespace

namespace {

const char* route_name(dot_route route) {
  switch (route) {
    case dense_route:
      return "dense";
    case feature_major_route:
      return "feature-major";
    case scattered_route:
      return "scattered";
    default:
      return "merge";
  }
}

// Products the dense route's tiles take: every panel pair a task reaches
// for the training matrix (with_train), every test row panel against
// every training panel for the test matrix.
int64_t dense_pairs(const gram_workspace& work, size_t num_test,
                    bool with_train) {
  if (work.route != dense_route) return 0;
  const size_t m = work.num_train, panels = panel_count(m);
  const size_t tile = panel_width * panel_width;
  size_t tiles = dot_panel_count(num_test) * panels;
  if (with_train) tiles += panels * (panels + 1) / 2;
  return int64_t(tiles * tile * size_t(work.num_features));
}

// The route, lanes and products of a build, added to those of an earlier
// build of the call (the test matrix of a training matrix stored once).
void profile_workspace(const gram_workspace& work, size_t num_test,
                       bool with_train) {
  current_profile.gram_route = route_name(work.route);
  current_profile.gram_lanes =
      work.route == dense_route ? lane_route_name(work.lanes) : "-";
  current_profile.gram_pairs += dense_pairs(work, num_test, with_train);
}

}  // namespace

void build_gram_matrices(problem_set& problem, const kernel_options& options) {
  const double start = profile_clock();
  const size_t m = size_t(problem.num_train);
  problem.train_gram.resize(problem.gram_once ? once_size(m) : m * m);
  // A row of a matrix with each pair once is read one line a value past
  // its diagonal, and its panels lie far apart: large pages there.
  if (problem.gram_once)
    advise_large_array(problem.train_gram.data(), problem.train_gram.size());
  gram_workspace work;
  prepare_workspace(problem, work, problem.workers);
  fill_train_gram(problem, options, work);
  const double trained = profile_clock();
  if (!problem.gram_once) build_test_part(problem, options, work);
  const double end = profile_clock();
  current_profile.gram_seconds += end - start;
  current_profile.gram_train_seconds += trained - start;
  current_profile.gram_test_seconds += end - trained;
  profile_workspace(work, problem.gram_once ? 0 : size_t(problem.num_test),
                    true);
}

void build_test_gram(problem_set& problem, const kernel_options& options) {
  const double start = profile_clock();
  gram_workspace work;
  prepare_workspace(problem, work, problem.workers);
  build_test_part(problem, options, work);
  const double seconds = profile_clock() - start;
  current_profile.gram_seconds += seconds;
  current_profile.gram_test_seconds += seconds;
  profile_workspace(work, size_t(problem.num_test), false);
}
