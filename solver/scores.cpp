#include "solver/records.h"

solve_result current_result;

void kernel_class_scores(const solver_state& state, const double* gram_row,
                         const int32_t* classes, int32_t count,
                         const double* coefficients, const char* row_nonzero,
                         double* scores) {
  const size_t m = size_t(state.num_train);
  const size_t num_classes = size_t(state.num_classes);
  // Four classes at a time, their sums held in registers over one sweep of
  // the training instances; each sum still adds its terms one at a time in
  // increasing l. Fewer than four left: the spare sums repeat class c[0].
  for (int32_t p0 = 0; p0 < count; p0 += 4) {
    const int32_t* c = classes + p0;
    const int32_t left = count - p0 < 4 ? count - p0 : 4;
    const size_t c0 = size_t(c[0]);
    const size_t c1 = size_t(c[left > 1 ? 1 : 0]);
    const size_t c2 = size_t(c[left > 2 ? 2 : 0]);
    const size_t c3 = size_t(c[left > 3 ? 3 : 0]);
    double s0 = 0, s1 = 0, s2 = 0, s3 = 0;
    for (size_t l = 0; l < m; ++l) {
      if (row_nonzero && !row_nonzero[l]) continue;
      const double kernel = gram_row[l];
      const double* row = coefficients + l * num_classes;
      s0 += kernel * row[c0];
      s1 += kernel * row[c1];
      s2 += kernel * row[c2];
      s3 += kernel * row[c3];
    }
    const double sums[4] = {s0, s1, s2, s3};
    for (int32_t p = 0; p < left; ++p) scores[p0 + p] = sums[p];
  }
}

void update_score_coef(const solver_state& state, working_arrays& work,
                       const solve_result& result, int32_t i) {
  const size_t num_classes = size_t(state.num_classes);
  const double* alpha = result.alpha.data() + size_t(i) * num_classes;
  double* row = work.score_coef.data() + size_t(i) * num_classes;
  const int32_t y = work.train_class[size_t(i)];
  bool nonzero = false;
  for (size_t c = 0; c < num_classes; ++c) {
    row[c] = int32_t(c) == y ? alpha[c] - result.beta[size_t(i)] : alpha[c];
    nonzero = nonzero || row[c] != 0;
  }
  work.row_nonzero[size_t(i)] = nonzero;
}

double linear_class_score(const double* w, int32_t num_features, int32_t c,
                          const feature_entry* z) {
  const double* weights = w + size_t(c) * size_t(num_features);
  double sum = 0;
  for (; z->index != -1; ++z)
    if (z->index <= num_features) sum += weights[z->index - 1] * z->value;
  return sum;
}
