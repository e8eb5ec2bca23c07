// The closed-form solution of one training instance's block.
#ifndef KELVO_SOLVER_BLOCK_H
#define KELVO_SOLVER_BLOCK_H

#include <cstdint>

#include "solver/records.h"

// qsort order for decreasing doubles: -1 when x > y, 1 when x < y, else 0.
int compare_descending(const void* x, const void* y);

// Minimises, over the n active multipliers alpha_p and beta,
//
//   1/2 a sum_{p != y} alpha_p^2 + 1/2 b alpha_y^2 + sum_p B[p] alpha_p
//     + 1/2 c beta^2 - a alpha_y beta + d beta
//
// subject to sum_p alpha_p = 0, alpha_p <= 0 for p != y, beta >= 0, with
// B = state.block_linear[0 .. n-1]. Writes the minimiser to
// block_new[0 .. n-1] and beta_new. Assumes a > 0, b > 0 and n >= 2.
void solve_block(solver_state& state, double a, int32_t y, double b, double c,
                 double d, int32_t n, double* block_new, double& beta_new);

#endif
