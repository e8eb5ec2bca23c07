#include "problem/kernels.h"

#include <cmath>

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

// A dense copy of one instance's features 1..d, so that its dot product
// with another instance costs one look-up per entry of the other. The
// products and their order are those of sparse_dot: the terms of the
// matched features in ascending feature order, and every unmatched entry
// of the other instance adds an exact zero, since training values are
// finite and the sum never holds -0.
struct dense_instance {
  std::vector<double> values;  // [d] feature f at f - 1, zero when absent
};

// Dense copies need d doubles; beyond this the merge of sparse_dot is used.
bool dense_fits(const problem_set& problem) {
  const size_t d = size_t(problem.num_features);
  return d <= (size_t(1) << 20) || d <= problem.train_pool.size();
}

void scatter(dense_instance& dense, const feature_entry* x, int32_t d) {
  for (; x->index != -1; ++x)
    if (x->index <= d) dense.values[size_t(x->index) - 1] = x->value;
}

void clear(dense_instance& dense, const feature_entry* x, int32_t d) {
  for (; x->index != -1; ++x)
    if (x->index <= d) dense.values[size_t(x->index) - 1] = 0;
}

// u . x for the scattered u and a training instance x.
double dense_dot(const dense_instance& u, const feature_entry* x) {
  double sum = 0;
  for (; x->index != -1; ++x) sum += u.values[size_t(x->index) - 1] * x->value;
  return sum;
}

// Four dot products of u with x[0..3] at once: the four sums are
// independent, so their additions overlap instead of waiting on each
// other; each sum still adds its own terms in its own order.
void dense_dot4(const dense_instance& u, const feature_entry* const x[4],
                double sums[4]) {
  const double* v = u.values.data();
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

// dots[k] = u . x[k] for the count instances x, with u scattered into
// dense when given and by sparse_dot otherwise.
void instance_dots(const dense_instance* dense, const feature_entry* u,
                   const feature_entry* const* x, size_t count,
                   double* dots) {
  size_t k = 0;
  if (dense)
    for (; k + 4 <= count; k += 4) dense_dot4(*dense, x + k, dots + k);
  for (; k < count; ++k)
    dots[k] = dense ? dense_dot(*dense, x[k]) : sparse_dot(u, x[k]);
}

void fill_train_gram(problem_set& problem, const kernel_options& options,
                     dense_instance* dense) {
  const size_t m = size_t(problem.num_train);
  const feature_entry* const* x = problem.train_instances.data();
  for (size_t i = 0; i < m; ++i) {
    if (dense) scatter(*dense, x[i], problem.num_features);
    double* row = problem.train_gram.data() + i * m;
    instance_dots(dense, x[i], x + i, m - i, row + i);
    for (size_t j = i; j < m; ++j)
      row[j] = kernel_value(options, row[j], problem.train_sq_norms[i],
                            problem.train_sq_norms[j]);
    if (dense) clear(*dense, x[i], problem.num_features);
  }
  // The lower triangle is a copy of the upper one, so the matrix is exactly
  // symmetric.
  for (size_t c = 1; c < m; ++c)
    for (size_t i = 0; i < c; ++i)
      problem.train_gram[c * m + i] = problem.train_gram[i * m + c];
}

// Test features above d match no training feature and are left out of the
// dense copy.
void fill_test_gram(problem_set& problem, const kernel_options& options,
                    dense_instance* dense) {
  const size_t m = size_t(problem.num_train);
  for (size_t j = 0; j < size_t(problem.num_test); ++j) {
    const feature_entry* t_j = problem.test_instances[j];
    if (dense) scatter(*dense, t_j, problem.num_features);
    double* row = problem.test_gram.data() + j * m;
    instance_dots(dense, t_j, problem.train_instances.data(), m, row);
    for (size_t l = 0; l < m; ++l)
      row[l] = kernel_value(options, row[l], problem.test_sq_norms[j],
                            problem.train_sq_norms[l]);
    if (dense) clear(*dense, t_j, problem.num_features);
  }
}

}  // namespace

void build_gram_matrices(problem_set& problem, const kernel_options& options) {
  const size_t m = size_t(problem.num_train);
  const size_t num_test = size_t(problem.num_test);
  problem.train_gram.resize(m * m);
  problem.test_gram.resize(num_test * m);
  problem.test_sq_norms.resize(num_test);
  for (size_t j = 0; j < num_test; ++j)
    problem.test_sq_norms[j] =
        sparse_dot(problem.test_instances[j], problem.test_instances[j]);

  dense_instance dense;
  const bool use_dense = dense_fits(problem);
  if (use_dense) dense.values.assign(size_t(problem.num_features), 0.0);
  fill_train_gram(problem, options, use_dense ? &dense : nullptr);
  fill_test_gram(problem, options, use_dense ? &dense : nullptr);
  std::vector<double>().swap(problem.test_sq_norms);
}
