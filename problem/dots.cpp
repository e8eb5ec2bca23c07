#include "problem/dots.h"

#include <algorithm>
#include <cmath>

#include "problem/lanes.h"

size_t dot_panel_count(size_t count) {
  return (count + dot_panel_width - 1) / dot_panel_width;
}

bool dense_copy_fits(size_t d, size_t m) {
  return 4 * d <= m || d * m <= (size_t(1) << 22);
}

bool scattered_instance_fits(size_t d, size_t pool_entries) {
  return d <= (size_t(1) << 20) || d <= pool_entries;
}

dot_route choose_route(const problem_set& problem) {
  const size_t m = size_t(problem.num_train);
  const size_t d = size_t(problem.num_features);
  size_t stored = 0;
  for (size_t l = 0; l < m; ++l)
    for (const feature_entry* x = problem.train_instances[l]; x->index != -1;
         ++x)
      ++stored;
  if (dense_copy_fits(d, m))
    return 8 * stored >= d * m ? dense_route : feature_major_route;
  if (scattered_instance_fits(d, problem.train_pool.size()))
    return scattered_route;
  return merge_route;
}

bool finite_within(const feature_entry* u, int32_t d) {
  for (; u->index != -1; ++u)
    if (u->index <= d && !std::isfinite(u->value)) return false;
  return true;
}

void scatter_entries(const feature_entry* u, int32_t d, double* target,
                     size_t offset, size_t stride) {
  for (; u->index != -1; ++u)
    if (u->index <= d)
      target[offset + size_t(u->index - 1) * stride] = u->value;
}

void clear_entries(const feature_entry* u, int32_t d, double* target,
                   size_t offset, size_t stride) {
  for (; u->index != -1; ++u)
    if (u->index <= d) target[offset + size_t(u->index - 1) * stride] = 0;
}

void pack_dot_panel(const feature_entry* const* instances, size_t count,
                    size_t d, double* panel) {
  std::fill(panel, panel + d * dot_panel_width, 0.0);
  for (size_t c = 0; c < count; ++c)
    scatter_entries(instances[c], int32_t(d), panel, c, dot_panel_width);
}

double scattered_dot(const double* u, const feature_entry* x) {
  double sum = 0;
  for (; x->index != -1; ++x) sum += u[x->index - 1] * x->value;
  return sum;
}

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

void scattered_dots(const double* v, const feature_entry* const* x,
                    size_t count, double* dots) {
  size_t k = 0;
  for (; k + 4 <= count; k += 4) scattered_dot4(v, x + k, dots + k);
  for (; k < count; ++k) dots[k] = scattered_dot(v, x[k]);
}

// The lane kernels are compiled for wide lanes too (KELVO_WIDE_LANES).

KELVO_WIDE_LANES
void kelvo_dot_tile(const double* rows, size_t row_stride, const double* cols,
                    size_t d, double* out) {
  lanes4 s00, s01, s10, s11, s20, s21, s30, s31;
  lanes_set_zero(s00), lanes_set_zero(s01), lanes_set_zero(s10);
  lanes_set_zero(s11), lanes_set_zero(s20), lanes_set_zero(s21);
  lanes_set_zero(s30), lanes_set_zero(s31);
  for (size_t f = 0; f < d; ++f) {
    const double* a = rows + f * row_stride;
    lanes4 b0, b1, a0, a1, a2, a3;
    lanes_load(b0, cols + f * dot_panel_width);
    lanes_load(b1, cols + f * dot_panel_width + 4);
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
  lanes_store(out + 0, s00), lanes_store(out + 4, s01);
  lanes_store(out + 8, s10), lanes_store(out + 12, s11);
  lanes_store(out + 16, s20), lanes_store(out + 20, s21);
  lanes_store(out + 24, s30), lanes_store(out + 28, s31);
}

KELVO_WIDE_LANES
void kelvo_add_feature(double value, const double* __restrict feature,
                       size_t count, double* __restrict dots) {
  for (size_t k = 0; k < count; ++k) dots[k] = dots[k] + value * feature[k];
}
