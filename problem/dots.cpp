/*
 * Computes dot products of sparse instances, whose entry lists number features from 1 and end at
 * index -1, and picks a method by the size and filling of the training data. In the scattered form
 * one instance is spread over a zeroed dense array, other lists are summed against it, and its
 * entries are cleared again. In the panel form up to eight instances are interleaved feature by
 * feature, and dot_panels multiplies one such row panel by a series of column panels with the
 * kernel for the given lanes. The functions keep no state between calls; the caller owns each
 * array.
 */
#include "problem/dots.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "problem/lanes.h"

// Rounds up, so a partly filled panel counts: with panels of eight, 17 instances need (17 + 7) / 8
// = 3, and none need 0.
size_t dot_panel_count(size_t count) {
  return (count + dot_panel_width - 1) / dot_panel_width;
}

// Accepts a matrix with at least four instances a feature, whatever its size, or one of at most
// 4194304 values (32 MiB of doubles). For d = m = 2000 the first test fails, 8000 against 2000,
// but 4000000 values pass the second.
bool dense_copy_fits(size_t d, size_t m) {
  return 4 * d <= m || d * m <= (size_t(1) << 22);
}

// Allows a dense array of up to 1048576 doubles (8 MiB) outright, and a longer one only if the
// pool holds at least as many entries as there are features.
bool scattered_instance_fits(size_t d, size_t pool_entries) {
  return d <= (size_t(1) << 20) || d <= pool_entries;
}

// Counts the stored entries by walking each list to its end mark, then tries the routes in a fixed
// order: a dense copy if it fits, else a scattered instance, else merging, which needs no array of
// length d.
dot_route choose_route(const problem_set& problem) {
  const size_t m = size_t(problem.num_train);
  const size_t d = size_t(problem.num_features);
  size_t stored = 0;
  for (size_t l = 0; l < m; ++l)
    for (const feature_entry* x = problem.train_instances[l]; x->index != -1;
         ++x)
      ++stored;
  // Within the dense copy's limits, the filling decides: dense from one value in eight upwards.
  // With d = 100 and m = 1000 that means 12500 stored entries or more; below that,
  // feature_major_route.
  if (dense_copy_fits(d, m))
    return 8 * stored >= d * m ? dense_route : feature_major_route;
  if (scattered_instance_fits(d, problem.train_pool.size()))
    return scattered_route;
  return merge_route;
}

// Entries beyond feature d are passed over, so an infinity or NaN there does not make the answer
// false.
bool finite_within(const feature_entry* u, int32_t d) {
  for (; u->index != -1; ++u)
    if (u->index <= d && !std::isfinite(u->value)) return false;
  return true;
}

// Feature index i lands at offset + (i - 1) * stride: with offset 3 and stride 8, feature 5 goes
// to 35. Only stored features are written, so the target must hold zeros beforehand; a repeated
// index keeps its last value.
void scatter_entries(const feature_entry* u, int32_t d, double* target,
                     size_t offset, size_t stride) {
  for (; u->index != -1; ++u)
    if (u->index <= d)
      target[offset + size_t(u->index - 1) * stride] = u->value;
}

// Undoes scatter_entries when given the same arguments, touching only the places it wrote, so the
// cost follows the entries of u and not d.
void clear_entries(const feature_entry* u, int32_t d, double* target,
                   size_t offset, size_t stride) {
  for (; u->index != -1; ++u)
    if (u->index <= d) target[offset + size_t(u->index - 1) * stride] = 0;
}

// Instance c fills column c of the panel, one feature a row, so count must not exceed
// dot_panel_width. Columns from count on stay zero, which lets the kernels work on full panels;
// their sums are to be ignored.
void pack_dot_panel(const feature_entry* const* instances, size_t count,
                    size_t d, double* panel) {
  std::fill(panel, panel + d * dot_panel_width, 0.0);
  for (size_t c = 0; c < count; ++c)
    scatter_entries(instances[c], int32_t(d), panel, c, dot_panel_width);
}

// Has no bounds check: every index in x must lie within u, unlike in scatter_entries, which skips
// those beyond d.
double scattered_dot(const double* u, const feature_entry* x) {
  double sum = 0;
  for (; x->index != -1; ++x) sum += u[x->index - 1] * x->value;
  return sum;
}

// Advances four lists together until the shortest ends, then finishes each alone, so the lengths
// may differ. Lengths 3, 5, 4 and 7 give three joint rounds and tails of 0, 2, 1 and 4 entries.
// Each sum still adds its products in list order.
void scattered_dot4(const double* v, const feature_entry* const x[4],
                    double sums[4]) {
  const feature_entry *a = x[0], *b = x[1], *c = x[2], *e = x[3];
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  while (a->index != -1 && b->index != -1 && c->index != -1 && e->index != -1) {
    s0 += v[a->index - 1] * a->value;
    s1 += v[b->index - 1] * b->value;
    s2 += v[c->index - 1] * c->value;
    s3 += v[e->index - 1] * e->value;
    ++a, ++b, ++c, ++e;
  }
  for (; a->index != -1; ++a) s0 += v[a->index - 1] * a->value;
  for (; b->index != -1; ++b) s1 += v[b->index - 1] * b->value;
  for (; c->index != -1; ++c) s2 += v[c->index - 1] * c->value;
  for (; e->index != -1; ++e) s3 += v[e->index - 1] * e->value;
  sums[0] = s0, sums[1] = s1, sums[2] = s2, sums[3] = s3;
}

// Ten instances go as two groups of four and two single ones.
void scattered_dots(const double* v, const feature_entry* const* x,
                    size_t count, double* dots) {
  size_t k = 0;
  for (; k + 4 <= count; k += 4) scattered_dot4(v, x + k, dots + k);
  for (; k < count; ++k) dots[k] = scattered_dot(v, x[k]);
}

// Compiled for wide lanes too (KELVO_WIDE_LANES), so outside the
// anonymous namespace.
KELVO_WIDE_LANES
void kelvo_add_feature(double value, const double* __restrict feature,
                       size_t count, double* __restrict dots) {
  // Adds one feature's share to count dot products, so dots must be zeroed before the first
  // feature. Because of __restrict, feature and dots must not overlap.
  for (size_t k = 0; k < count; ++k) dots[k] = dots[k] + value * feature[k];
}

namespace {

// rows[f*8 + r] for r < 4 against the eight columns of one panel,
// out[r*out_stride + c]: the baseline tile, eight sums of four lanes
// each.
KELVO_LANES_INLINE void tile_4x8(const double* rows, const double* cols,
                                 size_t d, double* out, size_t out_stride) {
  // The first digit is the row and the second the half of the panel: s21 gathers row 2 against
  // columns 4 to 7.
  lanes4 s00, s01, s10, s11, s20, s21, s30, s31;
  lanes_set_zero(s00), lanes_set_zero(s01), lanes_set_zero(s10);
  lanes_set_zero(s11), lanes_set_zero(s20), lanes_set_zero(s21);
  lanes_set_zero(s30), lanes_set_zero(s31);
  for (size_t f = 0; f < d; ++f) {
    const double* a = rows + f * dot_panel_width;
    lanes4 b0, b1, a0, a1, a2, a3;
    lanes_load(b0, cols + f * dot_panel_width);
    lanes_load(b1, cols + f * dot_panel_width + 4);
    // Each row value is spread over a whole lane group, so one multiplication serves four columns
    // and no lanes need adding up at the end.
    lanes_set_splat(a0, a[0]), lanes_set_splat(a1, a[1]);
    lanes_set_splat(a2, a[2]), lanes_set_splat(a3, a[3]);
    lanes_add_product(s00, a0, b0);
    lanes_add_product(s01, a0, b1);
    lanes_add_product(s10, a1, b0);
    lanes_add_product(s11, a1, b1);
    lanes_add_product(s20, a2, b0);
    lanes_add_product(s21, a2, b1);
    lanes_add_product(s30, a3, b0);
    lanes_add_product(s31, a3, b1);
  }
  // The stores overwrite out instead of adding to it, so a tile must cover all d features in one
  // go.
  lanes_store(out, s00), lanes_store(out + 4, s01);
  lanes_store(out + out_stride, s10), lanes_store(out + out_stride + 4, s11);
  lanes_store(out + 2 * out_stride, s20);
  lanes_store(out + 2 * out_stride + 4, s21);
  lanes_store(out + 3 * out_stride, s30);
  lanes_store(out + 3 * out_stride + 4, s31);
}

// The panels one after another, each in two tiles of four rows.
KELVO_LANES_INLINE void panels_by_4x8(const double* rows, const double* cols,
                                      size_t panel_stride, size_t panels,
                                      size_t d, double* out,
                                      size_t out_stride) {
  for (size_t p = 0; p < panels; ++p) {
    const double* panel = cols + p * panel_stride;
    double* target = out + p * dot_panel_width;
    tile_4x8(rows, panel, d, target, out_stride);
    // Row values are interleaved eight to a feature, so moving the start by 4 selects rows 4 to 7
    // with the same step from feature to feature.
    tile_4x8(rows + 4, panel, d, target + 4 * out_stride, out_stride);
  }
}

// Baseline: the panels one tile of 4 rows by 8 columns at a time, its
// sums in eight named lane groups.
void baseline_dot_panels(const double* rows, const double* cols,
                         size_t panel_stride, size_t panels, size_t d,
                         double* out, size_t out_stride) {
  panels_by_4x8(rows, cols, panel_stride, panels, d, out, out_stride);
}

#if KELVO_LANE_ROUTES

// R rows of the row panel (from row) against V runs of four columns
// from column c0 of the panels, out[r*out_stride + c - c0]: R*V sums of
// four lanes each, in registers.
template <int R, int V>
KELVO_LANES_INLINE void tile_4_lanes(const double* rows, const double* cols,
                                     size_t panel_stride, size_t c0, size_t d,
                                     double* out, size_t out_stride) {
  const double* run[V];
#pragma GCC unroll 4
  for (int k = 0; k < V; ++k) {
    // Finds the panel and the half of it where each run starts, so a tile may straddle panels.
    // From c0 = 12, run 0 is the second half of panel 1 and run 1 (column 16) the first half of
    // panel 2.
    const size_t c = c0 + 4 * size_t(k);
    run[k] = cols + (c / dot_panel_width) * panel_stride + c % dot_panel_width;
  }
  lanes4 s[R][V];
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int k = 0; k < V; ++k) lanes_set_zero(s[r][k]);
  for (size_t f = 0; f < d; ++f) {
    lanes4 b[V];
#pragma GCC unroll 4
    // The column runs are loaded once per feature and reused for all R rows.
    for (int k = 0; k < V; ++k) lanes_load(b[k], run[k] + f * dot_panel_width);
    const double* a = rows + f * dot_panel_width;
#pragma GCC unroll 4
    for (int r = 0; r < R; ++r) {
      lanes4 spread;
      lanes_set_splat(spread, a[r]);
#pragma GCC unroll 4
      for (int k = 0; k < V; ++k) lanes_add_product(s[r][k], spread, b[k]);
    }
  }
#pragma GCC unroll 4
  for (int r = 0; r < R; ++r)
#pragma GCC unroll 4
    for (int k = 0; k < V; ++k)
      lanes_store(out + size_t(r) * out_stride + 4 * size_t(k), s[r][k]);
}

// The 8 rows against the panels in tiles of R rows and V runs of four
// columns (the last tile of a row band narrower where the runs end).
template <int R, int V>
KELVO_LANES_INLINE void panels_in_tiles(const double* rows, const double* cols,
                                        size_t panel_stride, size_t panels,
                                        size_t d, double* out,
                                        size_t out_stride) {
  // A panel's eight columns make two runs of four.
  const size_t runs = 2 * panels;
  // There is no loop for leftover rows, so R must divide dot_panel_width.
  for (size_t r0 = 0; r0 < dot_panel_width; r0 += R) {
    size_t k = 0;
    // Four panels give 8 runs: with V = 3, tiles start at runs 0 and 3, and runs 6 and 7 go one at
    // a time below.
    for (; k + V <= runs; k += V)
      tile_4_lanes<R, V>(rows + r0, cols, panel_stride, 4 * k, d,
                         out + r0 * out_stride + 4 * k, out_stride);
    for (; k < runs; ++k)
      tile_4_lanes<R, 1>(rows + r0, cols, panel_stride, 4 * k, d,
                         out + r0 * out_stride + 4 * k, out_stride);
  }
}

// AVX2: 16 registers of four lanes; a tile of 4 rows by 12 columns holds
// its sums in 12.
KELVO_TARGET("avx2")
void avx2_dot_panels(const double* rows, const double* cols,
                     size_t panel_stride, size_t panels, size_t d,
                     double* out, size_t out_stride) {
  // Beside the 12 sums, a step needs three column runs and one spread row value, which makes up
  // the 16 registers.
  panels_in_tiles<4, 3>(rows, cols, panel_stride, panels, d, out, out_stride);
}

// Eight doubles side by side, one independent value a lane, as lanes4.
typedef double lanes8 __attribute__((vector_size(64)));

// All eight rows of the row panel against P column panels: 8*P sums of
// eight lanes in registers (24 of the 32 at P = 3), the row values taken
// one by one and spread over the lanes.
template <int P>
KELVO_TARGET("avx512f")
KELVO_LANES_INLINE void tile_8x8p(const double* rows, const double* cols,
                                  size_t panel_stride, size_t d, double* out,
                                  size_t out_stride) {
  lanes8 s[8][P];
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r)
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p) s[r][p] = lanes8{};
  for (size_t f = 0; f < d; ++f) {
    lanes8 b[P];
#pragma GCC unroll 4
    // Copying with memcpy asks no alignment of the panels, where reading through a lanes8 pointer
    // would require it.
    for (int p = 0; p < P; ++p)
      std::memcpy(&b[p], cols + size_t(p) * panel_stride + f * dot_panel_width,
                  sizeof b[p]);
    const double* a = rows + f * dot_panel_width;
#pragma GCC unroll 8
    for (int r = 0; r < 8; ++r) {
      const double value = a[r];
      const lanes8 spread = {value, value, value, value,
                             value, value, value, value};
#pragma GCC unroll 4
      // Sum r, p collects row r against all eight columns of panel p, one column a lane.
      for (int p = 0; p < P; ++p) s[r][p] = s[r][p] + spread * b[p];
    }
  }
#pragma GCC unroll 8
  for (int r = 0; r < 8; ++r)
#pragma GCC unroll 4
    for (int p = 0; p < P; ++p)
      std::memcpy(out + size_t(r) * out_stride + size_t(p) * dot_panel_width,
                  &s[r][p], sizeof s[r][p]);
}

KELVO_TARGET("avx512f")
void avx512_dot_panels(const double* rows, const double* cols,
                       size_t panel_stride, size_t panels, size_t d,
                       double* out, size_t out_stride) {
  size_t p = 0;
  // Takes panels in threes while they last: eight panels go as 3, 3 and 2.
  for (; p + 3 <= panels; p += 3)
    tile_8x8p<3>(rows, cols + p * panel_stride, panel_stride, d,
                 out + p * dot_panel_width, out_stride);
  // p is not advanced after this tile, so the test for a single panel below stays false and at
  // most one of the two runs.
  if (panels - p == 2)
    tile_8x8p<2>(rows, cols + p * panel_stride, panel_stride, d,
                 out + p * dot_panel_width, out_stride);
  if (panels - p == 1)
    tile_8x8p<1>(rows, cols + p * panel_stride, panel_stride, d,
                 out + p * dot_panel_width, out_stride);
}

#endif

}  // namespace

// Writes the product of row r and column c to out[r * out_stride + c], for eight rows and eight
// columns a panel; out_stride must therefore be at least 8 * panels to keep rows apart. The
// processor is not checked here: the caller must pass a route it can run.
void dot_panels(lane_route lanes, const double* rows, const double* cols,
                size_t panel_stride, size_t panels, size_t d, double* out,
                size_t out_stride) {
#if KELVO_LANE_ROUTES
  if (lanes == avx512_lanes)
    return avx512_dot_panels(rows, cols, panel_stride, panels, d, out,
                             out_stride);
  if (lanes == avx2_lanes)
    return avx2_dot_panels(rows, cols, panel_stride, panels, d, out,
                           out_stride);
#else
  (void)lanes;
#endif
  // Takes any other value of lanes, and every value in a build without the wider routes.
  baseline_dot_panels(rows, cols, panel_stride, panels, d, out, out_stride);
}
