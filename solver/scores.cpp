#include "solver/records.h"

solve_result current_result;

void kernel_class_scores(const solver_state& state, const working_arrays& work,
                         const double* gram_row, const int32_t* classes,
                         int32_t count, const double* alpha, const double* beta,
                         const char* row_nonzero, double* scores) {
  const size_t m = size_t(state.num_train);
  const size_t num_classes = size_t(state.num_classes);
  for (int32_t p = 0; p < count; ++p) scores[p] = 0;
  // One sweep over the training instances serves every class; each sum
  // still adds its terms one at a time in increasing l.
  for (size_t l = 0; l < m; ++l) {
    if (row_nonzero && !row_nonzero[l]) continue;
    const double kernel = gram_row[l];
    const int32_t y_l = work.train_class[l];
    const double* alpha_row = alpha + l * num_classes;
    for (int32_t p = 0; p < count; ++p) {
      const int32_t c = classes[p];
      const double coefficient =
          c == y_l ? alpha_row[c] - beta[l] : alpha_row[c];
      scores[p] += kernel * coefficient;
    }
  }
}

double linear_class_score(const double* w, int32_t num_features, int32_t c,
                          const feature_entry* z) {
  const double* weights = w + size_t(c) * size_t(num_features);
  double sum = 0;
  for (; z->index != -1; ++z)
    if (z->index <= num_features) sum += weights[z->index - 1] * z->value;
  return sum;
}
