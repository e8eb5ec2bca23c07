// The dot-product routes that the Gram builder and the row values share.
// Every route gives the bits of sparse_dot: the terms of the matched
// features added in ascending feature order to a sum that starts at 0;
// the terms a route adds beyond those are exact zeros (a finite value
// times 0) and a sum that starts at +0 never holds -0, so they change
// nothing. The routes other than the merge need u finite at every feature
// they read. Every route is symmetric bit for bit on finite instances:
// u . x and x . u multiply the same pairs (a product does not depend on
// the order of its factors) and add them in the same ascending order.
#ifndef KELVO_PROBLEM_DOTS_H
#define KELVO_PROBLEM_DOTS_H

#include <cstddef>
#include <cstdint>

#include "problem/lanes.h"
#include "problem/problem.h"

// Training instances per packed panel of the dense route.
constexpr size_t dot_panel_width = 8;

// Panels of dot_panel_width that hold count instances.
size_t dot_panel_count(size_t count);

// out[r*out_stride + 8p + c] = sum over f < d of rows[f*8 + r] *
// cols[p*panel_stride + f*8 + c] for r < 8, c < 8 and p < panels: the
// eight instances of one packed panel (pack_dot_panel) against as many
// packed panels, every product on its own, each sum in its own lane and
// adding its terms in ascending f from 0, on the lanes given (each route
// tiles its registers in its own way; the bits are the same on all).
void dot_panels(lane_route lanes, const double* rows, const double* cols,
                size_t panel_stride, size_t panels, size_t d, double* out,
                size_t out_stride);

// dots[k] = dots[k] + value * feature[k] for k < count: one feature of u
// against a run of training instances, each sum in its own lane.
void kelvo_add_feature(double value, const double* feature, size_t count,
                       double* dots);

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

// True when a dense copy of d features by m instances may be made: at most
// a quarter of the memory of the training Gram matrix, or at most 32 MiB.
bool dense_copy_fits(size_t d, size_t m);

// True when one instance may be scattered into d doubles: at most 2^20
// features, or no more than the training set's entry slots.
bool scattered_instance_fits(size_t d, size_t pool_entries);

// True when every value of u at a feature 1..d is finite.
bool finite_within(const feature_entry* u, int32_t d);

// target[offset + (f-1)*stride] = value for every entry (f, value) of u
// with f <= d; the other places are left as they are. With zero in place
// of each value it clears them again.
void scatter_entries(const feature_entry* u, int32_t d, double* target,
                     size_t offset, size_t stride);
void clear_entries(const feature_entry* u, int32_t d, double* target,
                   size_t offset, size_t stride);

// Panel of dot_panel_width instances, [d*8]: feature f (0-based) of
// instances[c] at f*8 + c for c < count (count <= 8), 0 where absent and
// past the last instance.
void pack_dot_panel(const feature_entry* const* instances, size_t count,
                    size_t d, double* panel);

// u . x with u scattered into a dense array (feature f at u[f - 1]).
double scattered_dot(const double* u, const feature_entry* x);

// Four of them at once, x[0..3] into sums[0..3]: the four sums are
// independent, so their additions overlap; each adds its own terms in its
// own order.
void scattered_dot4(const double* v, const feature_entry* const x[4],
                    double sums[4]);

// dots[k] = v . x[k] for k < count, v scattered, four at a time.
void scattered_dots(const double* v, const feature_entry* const* x,
                    size_t count, double* dots);

#endif
