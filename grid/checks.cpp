/*
 * Tests the inputs of a grid without changing them, stopping at the first broken rule; a
 * default-constructed refusal stands for acceptance.
 */
#include "grid/checks.h"

#include <cmath>

#include "call/inputs.h"

refusal check_grid_rows(const std::vector<double>& params) {
  // Rows are reported from 1: a fault in params[3..5] (r = 1) names row 2.
  for (size_t r = 0; 3 * r + 2 < params.size(); ++r)
    if (const char* why = broken_parameter_rule(params[3 * r], params[3 * r + 1],
                                                params[3 * r + 2]))
      return refuse(grid_bad_row, static_cast<unsigned long long>(r + 1), why);
  return refusal{};
}

refusal check_grid_gammas(const std::vector<double>& gammas,
                          const kernel_options& kernel) {
  for (double gamma : gammas)
    if (!(std::isfinite(gamma) && gamma > 0)) return refuse(grid_gamma_value);
  if (!gammas.empty() && kernel.kernel_type == linear_kernel)
    return refuse(grid_gamma_linear);
  return refusal{};
}

refusal check_grid_data(const problem_set& data) {
  if (data.num_train < 2) return refuse(grid_too_few);
  return refusal{};
}

refusal check_grid_folds(const std::vector<int32_t>& folds, int32_t fold_count) {
  // A negative count would convert to a huge size, hence the 0. With fold_count 3, folds {0, 2, 2}
  // leave used[1] at 0 and are refused.
  std::vector<char> used(size_t(fold_count > 0 ? fold_count : 0), 0);
  for (int32_t fold : folds)
    if (fold >= 0 && fold < fold_count) used[size_t(fold)] = 1;
  for (char fold_used : used)
    if (!fold_used) return refuse(grid_folds_empty);
  return refusal{};
}
