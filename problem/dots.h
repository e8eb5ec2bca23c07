// The dot-product routes that the Gram builder and the kernel rows share.
// Every route gives the bits of sparse_dot: the terms of the matched
// features added in ascending feature order to a sum that starts at 0;
// the terms a route adds beyond those are exact zeros (a finite value
// times 0) and a sum that starts at +0 never holds -0, so they change
// nothing. The routes other than the merge need u finite at every feature
// they read.
#ifndef KELVO_PROBLEM_DOTS_H
#define KELVO_PROBLEM_DOTS_H

#include <cstddef>
#include <cstdint>

#include "problem/problem.h"

// Training instances per packed panel of the dense route.
constexpr size_t dot_panel_width = 8;
// Instances per row tile of the dense route.
constexpr size_t dot_tile_rows = 4;

// out[r*8 + c] = sum over f < d of rows[f*row_stride + r] * cols[f*8 + c]
// for r < 4 and c < 8: 32 dot products at once, each in its own lane and
// each adding its terms in ascending f from 0.
void kelvo_dot_tile(const double* rows, size_t row_stride, const double* cols,
                    size_t d, double* out);

// How the dot products are taken, chosen once from the training set:
// dense panels when the set is dense and a dense copy is small enough,
// otherwise a feature-major copy, a scattered instance or the merge.
enum dot_route {
  dense_route,
  feature_major_route,
  scattered_route,
  merge_route
};
dot_route choose_route(const problem_set& problem);

// True when every value of u at a feature 1..d is finite.
bool finite_within(const feature_entry* u, int32_t d);

// u . x with u scattered into a dense array (feature f at u[f - 1]).
double scattered_dot(const double* u, const feature_entry* x);

// Four of them at once, x[0..3] into sums[0..3]: the four sums are
// independent, so their additions overlap; each adds its own terms in its
// own order.
void scattered_dot4(const double* v, const feature_entry* const x[4],
                    double sums[4]);

#endif
