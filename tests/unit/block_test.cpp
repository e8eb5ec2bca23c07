// The closed-form block solution against a reference computed another way:
// every active set of the constraints is tried, its equality system solved
// by dense elimination, and the feasible candidate of least objective kept.
// The block problem is strictly convex (a > 0, b*c > a*a), so that candidate
// is the unique minimiser.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "solver/block.h"

namespace {

struct block_case {
  double a, b, c, d;
  int32_t y;
  std::vector<double> B;
};

struct block_point {
  std::vector<double> alpha;
  double beta;
};

double block_objective(const block_case& k, const block_point& x) {
  double f = 0;
  const int32_t n = int32_t(k.B.size());
  for (int32_t p = 0; p < n; ++p) {
    const double q = p == k.y ? k.b : k.a;
    f += 0.5 * q * x.alpha[p] * x.alpha[p] + k.B[p] * x.alpha[p];
  }
  f += 0.5 * k.c * x.beta * x.beta - k.a * x.alpha[k.y] * x.beta +
       k.d * x.beta;
  return f;
}

// Gaussian elimination with partial pivoting on an s x (s+1) augmented
// matrix; false when singular.
bool solve_dense(std::vector<std::vector<double>>& m, std::vector<double>& x) {
  const size_t s = m.size();
  for (size_t col = 0; col < s; ++col) {
    size_t pivot = col;
    for (size_t r = col + 1; r < s; ++r)
      if (std::fabs(m[r][col]) > std::fabs(m[pivot][col])) pivot = r;
    if (std::fabs(m[pivot][col]) < 1e-14) return false;
    std::swap(m[pivot], m[col]);
    for (size_t r = col + 1; r < s; ++r) {
      const double factor = m[r][col] / m[col][col];
      for (size_t j = col; j <= s; ++j) m[r][j] -= factor * m[col][j];
    }
  }
  x.assign(s, 0.0);
  for (size_t r = s; r-- > 0;) {
    double v = m[r][s];
    for (size_t j = r + 1; j < s; ++j) v -= m[r][j] * x[j];
    x[r] = v / m[r][r];
  }
  return true;
}

// The minimiser by enumeration of the active sets. Unknowns: alpha_0 ..
// alpha_{n-1}, beta, nu (the multiplier of sum alpha = 0).
block_point reference_minimiser(const block_case& k) {
  const int32_t n = int32_t(k.B.size());
  const int32_t size = n + 2;
  const int32_t beta_col = n, nu_col = n + 1;
  std::vector<int32_t> wrong;
  for (int32_t p = 0; p < n; ++p)
    if (p != k.y) wrong.push_back(p);
  bool found = false;
  block_point best{};
  double best_f = 0;
  double scale = 1;
  for (double v : k.B) scale = std::max(scale, std::fabs(v));
  const double tol = 1e-12 * scale;
  for (int beta_free = 0; beta_free < 2; ++beta_free)
    for (uint32_t mask = 0; mask < (1u << wrong.size()); ++mask) {
      std::vector<std::vector<double>> m(size_t(size),
                                         std::vector<double>(size + 1, 0.0));
      std::vector<bool> free_class(size_t(n), false);
      for (size_t w = 0; w < wrong.size(); ++w)
        free_class[size_t(wrong[w])] = (mask >> w) & 1;
      for (int32_t p = 0; p < n; ++p) {
        std::vector<double>& row = m[size_t(p)];
        if (p == k.y) {
          row[p] = k.b;
          row[beta_col] = -k.a;
          row[nu_col] = 1;
          row[size] = -k.B[p];
        } else if (free_class[size_t(p)]) {
          row[p] = k.a;
          row[nu_col] = 1;
          row[size] = -k.B[p];
        } else {
          row[p] = 1;  // held at its bound 0
        }
      }
      std::vector<double>& beta_row = m[size_t(beta_col)];
      if (beta_free) {
        beta_row[k.y] = -k.a;
        beta_row[beta_col] = k.c;
        beta_row[size] = -k.d;
      } else {
        beta_row[beta_col] = 1;
      }
      for (int32_t p = 0; p < n; ++p) m[size_t(nu_col)][p] = 1;

      std::vector<double> x;
      if (!solve_dense(m, x)) continue;
      bool feasible = x[beta_col] >= -tol;
      for (int32_t p : wrong) feasible = feasible && x[p] <= tol;
      if (!feasible) continue;
      block_point candidate{std::vector<double>(x.begin(), x.begin() + n),
                            x[beta_col]};
      const double f = block_objective(k, candidate);
      if (!found || f < best_f) {
        found = true;
        best = candidate;
        best_f = f;
      }
    }
  EXPECT_TRUE(found);
  return best;
}

block_point run_solve_block(const block_case& k) {
  const int32_t n = int32_t(k.B.size());
  solver_state state;
  state.block_linear = k.B;
  state.block_sorted.assign(size_t(n), 0.0);
  block_point out{std::vector<double>(size_t(n), 0.0), -1.0};
  solve_block(state, k.a, k.y, k.b, k.c, k.d, n, out.alpha.data(), out.beta);
  EXPECT_EQ(state.block_linear, k.B) << "B must be read, not changed";
  return out;
}

TEST(Block, CompareDescendingOrdersLargestFirst) {
  const double one = 1, two = 2, nan = std::nan("");
  EXPECT_EQ(compare_descending(&two, &one), -1);
  EXPECT_EQ(compare_descending(&one, &two), 1);
  EXPECT_EQ(compare_descending(&one, &one), 0);
  EXPECT_EQ(compare_descending(&nan, &one), 0);

  std::vector<double> values = {0.5, -3, 7, 0.5, 2};
  std::qsort(values.data(), values.size(), sizeof(double), compare_descending);
  EXPECT_EQ(values, (std::vector<double>{7, 2, 0.5, 0.5, -3}));
}

// GCC 12 with the sanitizers and -O3 takes the vectors of this table as
// maybe uninitialised where they are destroyed; every one is initialised.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// Worked by hand from the optimality conditions.
TEST(Block, HandWorkedCasesOfBothBetaBranches) {
  struct expected {
    block_case k;
    std::vector<double> alpha;
    double beta;
  };
  const expected cases[] = {
      // beta stays 0: nu = -2/3 gives alpha = (1/3, -1/3); d - a*alpha_y > 0.
      {{1, 2, 3, 5, 0, {0, 1}}, {1.0 / 3, -1.0 / 3}, 0},
      // beta free: alpha_y = 0.6, beta = (alpha_y + 1)/2.
      {{1, 2, 2, -1, 1, {1, 0}}, {-0.6, 0.6}, 0.8},
      // Three classes, only the larger wrong coefficient enters.
      {{1, 3, 3, 10, 1, {-5, 0, 2}}, {0, 0.5, -0.5}, 0},
  };
  for (const expected& e : cases) {
    const block_point out = run_solve_block(e.k);
    for (size_t p = 0; p < e.alpha.size(); ++p)
      EXPECT_NEAR(out.alpha[p], e.alpha[p], 1e-15) << "position " << p;
    EXPECT_NEAR(out.beta, e.beta, 1e-15);
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

// Every wrong coefficient below B[y] and d > 0: nothing moves.
TEST(Block, DominantTrueCoefficientLeavesBlockAtZero) {
  for (int32_t n = 2; n <= 5; ++n) {
    block_case k{0.7, 1.9, 2.4, 0.25, n / 2, std::vector<double>(size_t(n))};
    for (int32_t p = 0; p < n; ++p) k.B[p] = p == k.y ? 1.5 : -0.5 - p;
    const block_point out = run_solve_block(k);
    EXPECT_EQ(out.beta, 0.0);
    for (int32_t p = 0; p < n; ++p) {
      if (p == k.y) {
        EXPECT_NEAR(out.alpha[p], 0.0, 1e-15);
      } else {
        EXPECT_EQ(out.alpha[p], 0.0);
      }
    }
  }
}

TEST(Block, MatchesEnumeratedMinimiserOnRandomBlocks) {
  std::mt19937 random(20240611);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  int beta_zero = 0, beta_positive = 0, with_ties = 0, d_zero = 0;
  for (int trial = 0; trial < 700; ++trial) {
    const int32_t n = 2 + trial % 7;
    block_case k;
    // Weights as the pass series produces them: b = t/(2 lambda) + a and
    // c = t/(2 lambda mu) + a.
    k.a = 0.05 + 4 * unit(random);
    const double q = 0.01 + 20 * unit(random) * unit(random);
    const double mu = 0.05 + 20 * unit(random) * unit(random);
    k.b = q + k.a;
    k.c = q / mu + k.a;
    k.y = int32_t(random() % uint32_t(n));
    k.B.resize(size_t(n));
    const bool ties = trial % 3 == 0;
    for (int32_t p = 0; p < n; ++p) {
      const double v = -3 + 6 * unit(random);
      k.B[p] = ties ? std::round(v * 2) / 2 : v;  // multiples of 0.5 tie
    }
    if (ties) ++with_ties;
    if (trial % 5 == 0) {
      k.d = 0;
      ++d_zero;
    } else {
      k.d = -4 + 8 * unit(random);
    }

    const block_point ref = reference_minimiser(k);
    const block_point out = run_solve_block(k);
    double scale = 1;
    for (int32_t p = 0; p < n; ++p)
      scale = std::max(scale, std::fabs(ref.alpha[p]));
    scale = std::max(scale, std::fabs(ref.beta));
    const double tol = 1e-9 * scale;

    double sum = 0;
    for (int32_t p = 0; p < n; ++p) {
      sum += out.alpha[p];
      if (p != k.y) {
        EXPECT_LE(out.alpha[p], 0.0) << "trial " << trial;
      }
      EXPECT_NEAR(out.alpha[p], ref.alpha[p], tol)
          << "trial " << trial << " position " << p;
    }
    EXPECT_NEAR(sum, 0.0, 1e-12 * scale) << "trial " << trial;
    // When d = 0 and the true coefficient dominates, the branch is decided
    // by rounding and a free beta may come out a rounding error below 0.
    EXPECT_GE(out.beta, -1e-12 * scale) << "trial " << trial;
    EXPECT_NEAR(out.beta, ref.beta, tol) << "trial " << trial;
    const double f_ref = block_objective(k, ref);
    EXPECT_NEAR(block_objective(k, out), f_ref, 1e-9 * (1 + std::fabs(f_ref)))
        << "trial " << trial;
    if (ref.beta > 1e-9)
      ++beta_positive;
    else
      ++beta_zero;
  }
  // The draw must have exercised both branches and the tie handling.
  EXPECT_GT(beta_zero, 50);
  EXPECT_GT(beta_positive, 50);
  EXPECT_GT(with_ties, 50);
  EXPECT_GT(d_zero, 50);
}

}  // namespace
