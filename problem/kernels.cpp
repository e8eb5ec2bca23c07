#include "problem/kernels.h"

#include <cmath>

#include "console/interrupt.h"
#include "problem/problem.h"

kernel_options current_options;

double kernel_value(const kernel_options& options, double dot,
                    double u_sq_norm, double v_sq_norm) {
  switch (options.kernel_type) {
    case polynomial_kernel:
      return std::pow(options.gamma * dot + options.coef0,
                      double(options.degree));
    case rbf_kernel:
      return std::exp(-((u_sq_norm + v_sq_norm - (dot + dot)) * options.gamma));
    case sigmoid_kernel:
      return std::tanh(dot * options.gamma + options.coef0);
    default:
      return dot;
  }
}

namespace {

// Dot products of one instance u with a run of training instances, by one
// of three routes that give the same bits as sparse_dot: the terms of the
// matched features added in ascending feature order to a sum that starts
// at 0. The faster routes also add terms for unmatched features; each is
// an exact zero (a finite value times 0), and a sum that starts at +0 never
// holds -0, so adding it changes nothing. Training values are finite;
// a test instance with a non-finite value takes the merge-like route.
struct dot_workspace {
  size_t num_train = 0;
  int32_t num_features = 0;
  // [d*m] feature f of training instance l at (f-1)*m + l; empty when it
  // would need more than a quarter of the memory of the training Gram
  // matrix (and more than 32 MiB).
  std::vector<double> feature_major;
  // [d] features of u, zero where absent; empty when d is too large.
  std::vector<double> scattered;
};

void prepare_workspace(const problem_set& problem, dot_workspace& work) {
  const size_t m = size_t(problem.num_train);
  const size_t d = size_t(problem.num_features);
  work.num_train = m;
  work.num_features = problem.num_features;
  if (4 * d <= m || d * m <= (size_t(1) << 22)) {
    work.feature_major.assign(d * m, 0.0);
    for (size_t l = 0; l < m; ++l)
      for (const feature_entry* x = problem.train_instances[l]; x->index != -1;
           ++x)
        work.feature_major[size_t(x->index - 1) * m + l] = x->value;
  }
  if (d <= (size_t(1) << 20) || d <= problem.train_pool.size())
    work.scattered.assign(d, 0.0);
}

// True when every value of u at a feature 1..d is finite.
bool finite_within(const feature_entry* u, int32_t d) {
  for (; u->index != -1; ++u)
    if (u->index <= d && !std::isfinite(u->value)) return false;
  return true;
}

// dots[l - first] = u . x_l for l from first to m-1, one feature of u at a
// time over every l: each sum still receives its terms in ascending
// feature order.
void feature_major_dots(const dot_workspace& work, const feature_entry* u,
                        size_t first, double* __restrict dots) {
  const size_t m = work.num_train;
  for (size_t l = first; l < m; ++l) dots[l - first] = 0;
  for (; u->index != -1; ++u) {
    if (u->index > work.num_features) continue;
    const double value = u->value;
    const double* __restrict feature =
        work.feature_major.data() + size_t(u->index - 1) * m + first;
    for (size_t k = 0; k < m - first; ++k) dots[k] = dots[k] + value * feature[k];
  }
}

double scattered_dot(const double* u, const feature_entry* x) {
  double sum = 0;
  for (; x->index != -1; ++x) sum += u[x->index - 1] * x->value;
  return sum;
}

// Four dot products with the scattered u at once: the four sums are
// independent, so their additions overlap instead of waiting on each
// other; each sum still adds its own terms in its own order.
void scattered_dot4(const double* v, const feature_entry* const x[4],
                    double sums[4]) {
  const feature_entry *a = x[0], *b = x[1], *c = x[2], *e = x[3];
  double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
  while (a->index != -1 && b->index != -1 && c->index != -1 &&
         e->index != -1) {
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

// u is scattered into work.scattered (features 1..d only: a test feature
// above d matches no training feature) and cleared again afterwards.
void scattered_dots(dot_workspace& work, const feature_entry* u,
                    const feature_entry* const* x, size_t count,
                    double* dots) {
  double* v = work.scattered.data();
  const int32_t d = work.num_features;
  for (const feature_entry* e = u; e->index != -1; ++e)
    if (e->index <= d) v[e->index - 1] = e->value;
  size_t k = 0;
  for (; k + 4 <= count; k += 4) scattered_dot4(v, x + k, dots + k);
  for (; k < count; ++k) dots[k] = scattered_dot(v, x[k]);
  for (const feature_entry* e = u; e->index != -1; ++e)
    if (e->index <= d) v[e->index - 1] = 0;
}

// dots[l - first] = u . x_l for the training instances l from first to m-1.
void training_dots(dot_workspace& work, const problem_set& problem,
                   const feature_entry* u, size_t first, double* dots) {
  const size_t count = work.num_train - first;
  const feature_entry* const* x = problem.train_instances.data() + first;
  const bool finite = finite_within(u, work.num_features);
  if (!work.feature_major.empty() && finite)
    feature_major_dots(work, u, first, dots);
  else if (!work.scattered.empty() && finite)
    scattered_dots(work, u, x, count, dots);
  else
    for (size_t k = 0; k < count; ++k) dots[k] = sparse_dot(u, x[k]);
}

// The lower triangle becomes a copy of the upper one, so the matrix is
// exactly symmetric. Copied in square tiles so that both the rows read and
// the rows written stay in cache.
void mirror_upper_triangle(double* gram, size_t m) {
  const size_t tile = 64;
  for (size_t r0 = 0; r0 < m; r0 += tile)
    for (size_t c0 = 0; c0 <= r0; c0 += tile)
      for (size_t r = r0; r < r0 + tile && r < m; ++r)
        for (size_t c = c0; c < c0 + tile && c < r; ++c)
          gram[r * m + c] = gram[c * m + r];
}

void fill_train_gram(problem_set& problem, const kernel_options& options,
                     dot_workspace& work) {
  const size_t m = size_t(problem.num_train);
  for (size_t i = 0; i < m; ++i) {
    check_interrupt();
    double* row = problem.train_gram.data() + i * m;
    training_dots(work, problem, problem.train_instances[i], i, row + i);
    for (size_t j = i; j < m; ++j)
      row[j] = kernel_value(options, row[j], problem.train_sq_norms[i],
                            problem.train_sq_norms[j]);
  }
  mirror_upper_triangle(problem.train_gram.data(), m);
}

void fill_test_gram(problem_set& problem, const kernel_options& options,
                    dot_workspace& work) {
  const size_t m = size_t(problem.num_train);
  for (size_t j = 0; j < size_t(problem.num_test); ++j) {
    check_interrupt();
    double* row = problem.test_gram.data() + j * m;
    training_dots(work, problem, problem.test_instances[j], 0, row);
    for (size_t l = 0; l < m; ++l)
      row[l] = kernel_value(options, row[l], problem.test_sq_norms[j],
                            problem.train_sq_norms[l]);
  }
}

// Sets values to count zeros a slice of 16 MiB at a time, polling for an
// interrupt between slices: the first touch of a large Gram matrix takes
// the system a while (about 0.8 s per GiB here).
void zero_fill_polled(std::vector<double>& values, size_t count) {
  const size_t slice = size_t(1) << 21;
  values.reserve(count);
  while (values.size() < count) {
    check_interrupt();
    values.resize(count - values.size() > slice ? values.size() + slice
                                                 : count);
  }
}

}  // namespace

void build_gram_matrices(problem_set& problem, const kernel_options& options) {
  const size_t m = size_t(problem.num_train);
  const size_t num_test = size_t(problem.num_test);
  zero_fill_polled(problem.train_gram, m * m);
  zero_fill_polled(problem.test_gram, num_test * m);
  problem.test_sq_norms.resize(num_test);
  for (size_t j = 0; j < num_test; ++j)
    problem.test_sq_norms[j] =
        sparse_dot(problem.test_instances[j], problem.test_instances[j]);

  dot_workspace work;
  prepare_workspace(problem, work);
  fill_train_gram(problem, options, work);
  fill_test_gram(problem, options, work);
  std::vector<double>().swap(problem.test_sq_norms);
}
