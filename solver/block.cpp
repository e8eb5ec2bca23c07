#include "solver/block.h"

#include <cstdlib>
#include <utility>

int compare_descending(const void* x, const void* y) {
  const double u = *static_cast<const double*>(x);
  const double v = *static_cast<const double*>(y);
  if (u > v) return -1;
  if (u < v) return 1;
  return 0;
}

namespace {

// 0 when 0 < t, otherwise t (a not-a-number stays one).
double min_zero(double t) { return 0 < t ? 0.0 : t; }

// Water-filling: accept the largest wrong-class coefficients while each
// exceeds the running level num/(k + h); returns the final level.
double water_level(const double* sorted, int32_t wrong_count, double num,
                   double h) {
  int32_t k = 0;
  while (k < wrong_count && sorted[k] > num / (double(k) + h)) {
    num = num + sorted[k];
    k = k + 1;
  }
  return num / (double(k) + h);
}

}  // namespace

void solve_block(solver_state& state, double a, int32_t y, double b, double c,
                 double d, int32_t n, double* block_new, double& beta_new) {
  const double* B = state.block_linear.data();
  double* D = state.block_sorted.data();
  for (int32_t p = 0; p < n; ++p) D[p] = B[p];
  std::swap(D[y], D[n - 1]);
  std::qsort(D, size_t(n - 1), sizeof(double), compare_descending);

  // Trial with the new beta at 0.
  double g = water_level(D, n - 1, (B[y] * a) / b, a / b);
  if (((b * d) / a) + B[y] >= g) {
    for (int32_t p = 0; p < n; ++p)
      block_new[p] = p == y ? (g - B[y]) / b : min_zero((g - B[p]) / a);
    beta_new = 0;
    return;
  }

  // beta free.
  const double e = b * c - a * a;
  g = water_level(D, n - 1, ((a * c) * B[y] + (a * a) * d) / e, (a * c) / e);
  const double v = g * c - a * d;
  for (int32_t p = 0; p < n; ++p)
    block_new[p] = p == y ? (v - c * B[y]) / e : min_zero((g - B[p]) / a);
  beta_new = (a * block_new[y] - d) / c;
}
