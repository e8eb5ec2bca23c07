#include <cmath>

#include "problem/lanes.h"
#include "solver/records.h"

solve_result current_result;

// The sweeps below hold V*4 class sums in lanes; each lane adds its own
// terms in increasing l (or entry order), as a scalar sum would. They are
// compiled for wide lanes too, so they stay outside the anonymous
// namespace.

// sums[c] for c < 4V from the rows of coefficients (stride S) picked by
// nonzero_rows, or every row when it is null.
template <int V>
KELVO_WIDE_LANES void kelvo_kernel_sweep(const double* gram_row,
                                         const double* coefficients,
                                         size_t stride, size_t m,
                                         const uint64_t* nonzero_rows,
                                         double* sums) {
  lanes4 sum[V];
  for (int k = 0; k < V; ++k) sum[k] = lanes_zero();
  auto add_row = [&](size_t l) {
    const lanes4 kernel = lanes_splat(gram_row[l]);
    const double* row = coefficients + l * stride;
    for (int k = 0; k < V; ++k)
      sum[k] = lanes_add(sum[k], lanes_mul(kernel, lanes_load(row + 4 * k)));
  };
  if (nonzero_rows) {
    for (size_t word = 0; word * 64 < m; ++word)
      for (uint64_t bits = nonzero_rows[word]; bits != 0; bits &= bits - 1)
        add_row(word * 64 + size_t(__builtin_ctzll(bits)));
  } else {
    for (size_t l = 0; l < m; ++l) add_row(l);
  }
  for (int k = 0; k < V; ++k) lanes_store(sums + 4 * k, sum[k]);
}

// sums[c] for c < 4V over the entries of z (features above d skipped),
// from weights of stride S.
template <int V>
KELVO_WIDE_LANES void kelvo_linear_sweep(const double* w_lanes, size_t stride,
                                         int32_t num_features,
                                         const feature_entry* z,
                                         double* sums) {
  lanes4 sum[V];
  for (int k = 0; k < V; ++k) sum[k] = lanes_zero();
  for (; z->index != -1; ++z) {
    if (z->index > num_features) continue;
    const lanes4 value = lanes_splat(z->value);
    const double* weights = w_lanes + size_t(z->index - 1) * stride;
    for (int k = 0; k < V; ++k)
      sum[k] = lanes_add(sum[k], lanes_mul(lanes_load(weights + 4 * k), value));
  }
  for (int k = 0; k < V; ++k) lanes_store(sums + 4 * k, sum[k]);
}

// weights of 4V classes += change * value over the entries of x.
template <int V>
KELVO_WIDE_LANES void kelvo_weight_sweep(double* w_lanes, size_t stride,
                                         const double* change,
                                         const feature_entry* x) {
  lanes4 delta[V];
  for (int k = 0; k < V; ++k) delta[k] = lanes_load(change + 4 * k);
  for (; x->index != -1; ++x) {
    const lanes4 value = lanes_splat(x->value);
    double* weights = w_lanes + size_t(x->index - 1) * stride;
    for (int k = 0; k < V; ++k)
      lanes_store(weights + 4 * k,
                  lanes_add(lanes_load(weights + 4 * k),
                            lanes_mul(delta[k], value)));
  }
}

namespace {

// Classes are swept sixteen at a time at most (sixteen sums fill the
// registers); c0 is the first class of the chunk, the vectors of the
// chunk are (S - c0)/4 capped at 4.
int chunk_vectors(size_t stride, size_t c0) {
  const size_t left = (stride - c0) / 4;
  return left > 4 ? 4 : int(left);
}

}  // namespace

void kernel_class_sums(const solver_state& state, const double* gram_row,
                       const double* coefficients,
                       const uint64_t* nonzero_rows, double* sums) {
  const size_t m = size_t(state.num_train);
  const size_t stride = size_t(state.class_stride);
  for (size_t c0 = 0; c0 < stride; c0 += 16) {
    const double* chunk = coefficients + c0;
    switch (chunk_vectors(stride, c0)) {
      case 1: kelvo_kernel_sweep<1>(gram_row, chunk, stride, m, nonzero_rows, sums + c0); break;
      case 2: kelvo_kernel_sweep<2>(gram_row, chunk, stride, m, nonzero_rows, sums + c0); break;
      case 3: kelvo_kernel_sweep<3>(gram_row, chunk, stride, m, nonzero_rows, sums + c0); break;
      default: kelvo_kernel_sweep<4>(gram_row, chunk, stride, m, nonzero_rows, sums + c0); break;
    }
  }
}

void linear_class_sums(const solver_state& state, const double* w_lanes,
                       const feature_entry* z, double* sums) {
  const size_t stride = size_t(state.class_stride);
  const int32_t d = state.num_features;
  for (size_t c0 = 0; c0 < stride; c0 += 16) {
    switch (chunk_vectors(stride, c0)) {
      case 1: kelvo_linear_sweep<1>(w_lanes + c0, stride, d, z, sums + c0); break;
      case 2: kelvo_linear_sweep<2>(w_lanes + c0, stride, d, z, sums + c0); break;
      case 3: kelvo_linear_sweep<3>(w_lanes + c0, stride, d, z, sums + c0); break;
      default: kelvo_linear_sweep<4>(w_lanes + c0, stride, d, z, sums + c0); break;
    }
  }
}

void add_weight_change(const solver_state& state, double* w_lanes,
                       const double* change, const feature_entry* x) {
  const size_t stride = size_t(state.class_stride);
  for (size_t c0 = 0; c0 < stride; c0 += 16) {
    bool moves = false;  // a chunk without any change is left alone
    for (size_t c = c0; c < c0 + 16 && c < stride; ++c)
      moves = moves || change[c] != 0;
    if (!moves) continue;
    switch (chunk_vectors(stride, c0)) {
      case 1: kelvo_weight_sweep<1>(w_lanes + c0, stride, change + c0, x); break;
      case 2: kelvo_weight_sweep<2>(w_lanes + c0, stride, change + c0, x); break;
      case 3: kelvo_weight_sweep<3>(w_lanes + c0, stride, change + c0, x); break;
      default: kelvo_weight_sweep<4>(w_lanes + c0, stride, change + c0, x); break;
    }
  }
}

void kernel_class_scores(const solver_state& state, const double* gram_row,
                         const int32_t* classes, int32_t count,
                         const double* coefficients,
                         const uint64_t* nonzero_rows, double* scores) {
  const size_t m = size_t(state.num_train);
  const size_t stride = size_t(state.class_stride);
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
    auto add_row = [&](size_t l) {
      const double kernel = gram_row[l];
      const double* row = coefficients + l * stride;
      s0 += kernel * row[c0];
      s1 += kernel * row[c1];
      s2 += kernel * row[c2];
      s3 += kernel * row[c3];
    };
    if (nonzero_rows) {
      for (size_t word = 0; word * 64 < m; ++word)
        for (uint64_t bits = nonzero_rows[word]; bits != 0; bits &= bits - 1)
          add_row(word * 64 + size_t(__builtin_ctzll(bits)));
    } else {
      for (size_t l = 0; l < m; ++l) add_row(l);
    }
    const double sums[4] = {s0, s1, s2, s3};
    for (int32_t p = 0; p < left; ++p) scores[p0 + p] = sums[p];
  }
}

void update_score_coef(const solver_state& state, working_arrays& work,
                       const solve_result& result, int32_t i) {
  const size_t num_classes = size_t(state.num_classes);
  const double* alpha = result.alpha.data() + size_t(i) * num_classes;
  double* row = work.score_coef.data() + size_t(i) * size_t(state.class_stride);
  const int32_t y = work.train_class[size_t(i)];
  bool nonzero = false;
  for (size_t c = 0; c < num_classes; ++c) {
    row[c] = int32_t(c) == y ? alpha[c] - result.beta[size_t(i)] : alpha[c];
    nonzero = nonzero || row[c] != 0;
  }
  uint64_t& word = work.nonzero_rows[size_t(i) / 64];
  const uint64_t bit = uint64_t(1) << (size_t(i) % 64);
  word = nonzero ? word | bit : word & ~bit;
}
