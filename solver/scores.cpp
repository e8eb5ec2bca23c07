#include <algorithm>
#include <cmath>
#include <vector>

#include "problem/lanes.h"
#include "solver/records.h"

// The sweeps below hold V*4 class sums in lanes; each lane adds its own
// terms in increasing l (or entry order), as a scalar sum would. They are
// compiled for wide lanes too, so they stay outside the anonymous
// namespace.

// Where a kernel row holds the value of training instance l: at l of the
// problem's own matrices, at column[l] of a shared one.
struct own_columns {
  KELVO_LANES_INLINE size_t operator()(size_t l) const { return l; }
};
struct mapped_columns {
  const int32_t* column;  // [m] state.gram_columns
  KELVO_LANES_INLINE size_t operator()(size_t l) const {
    return size_t(column[l]);
  }
};
// Row self of a matrix of n instances stored once (the row's values then
// point at the matrix): from the diagonal on in the row's panel, one line
// a column, at self_base + 8c; before it, in the panels of the columns.
struct once_columns {
  size_t self;       // the row's instance
  size_t self_base;  // once_place(self, c, n) - 8c for c >= self
  size_t n;          // instances of the matrix
  KELVO_LANES_INLINE size_t operator()(size_t c) const {
    return c >= self ? self_base + (c << 3) : once_place(c, self, n);
  }
};
// The same, of a shared matrix stored once: instance l at column[l].
struct mapped_once_columns {
  const int32_t* column;  // [m] state.gram_columns
  once_columns row;       // the row in the shared matrix
  KELVO_LANES_INLINE size_t operator()(size_t l) const {
    return row(size_t(column[l]));
  }
};

// once_columns of row self of a matrix of n instances stored once.
inline once_columns once_row_columns(size_t self, size_t n) {
  return once_columns{self, once_place(self, self, n) - (self << 3), n};
}

// Asks the memory system for the kernel values of instances row_start ..
// row_start+63 of row (8 cache lines of the problem's own), a stretch of
// a row the next sweep will read.
template <typename Columns>
KELVO_LANES_INLINE void fetch_word_ahead(const double* row, Columns columns,
                                         size_t row_start, size_t m) {
  const size_t end = row_start + 64 < m ? row_start + 64 : m;
  for (size_t l = row_start; l < end; l += 8) kelvo_prefetch(row + columns(l));
}

// visit(l) for the rows of walk in increasing order: those listed, else
// those whose bit is set, else every row l < m. Meanwhile the m values of
// walk.fetch_ahead (at ahead[columns(l)]) are asked for as the rows go
// by: a row read at random would otherwise come from memory at the pace
// of the sweep that reads it.
template <typename Columns, typename Visit>
KELVO_LANES_INLINE void for_each_row(size_t m, const double* ahead,
                                     Columns columns, const row_walk& walk,
                                     Visit& visit) {
  if (walk.listed) {
    // One hint for every four rows: four listed rows rarely span more than
    // the eight values of one cache line.
    const size_t count = size_t(walk.listed_count);
    for (size_t p = size_t(walk.listed_first); p < count; ++p) {
      const size_t l = size_t(walk.listed[p]);
      if (ahead && p % 4 == 0) kelvo_prefetch(ahead + columns(l));
      visit(l);
    }
    return;
  }
  for (size_t word = 0; word * 64 < m; ++word) {
    const size_t first = word * 64;
    if (ahead) fetch_word_ahead(ahead, columns, first, m);
    if (!walk.nonzero_rows) {
      const size_t end = first + 64 < m ? first + 64 : m;
      for (size_t l = first; l < end; ++l) visit(l);
      continue;
    }
    for (uint64_t bits = walk.nonzero_rows[word]; bits != 0; bits &= bits - 1)
      visit(first + size_t(__builtin_ctzll(bits)));
  }
}

// sums[c] for c < 4V from the rows of coefficients (stride the main
// stride) that walk picks, and with T = 2 sums[4V] and sums[4V+1] from the
// rows of tail (two a row), each of those a single sum that adds its terms
// as a lane does; the value of row l at gram_row[columns(l)], that of the
// row ahead at ahead[ahead_columns(l)].
template <int V, int T, typename Columns>
KELVO_WIDE_LANES void kelvo_kernel_sweep(const double* gram_row,
                                         Columns columns, const double* ahead,
                                         Columns ahead_columns,
                                         const double* coefficients,
                                         size_t stride, const double* tail,
                                         size_t m, const row_walk& walk,
                                         double* sums) {
  lanes4 sum[V > 0 ? V : 1];
  for (int k = 0; k < V; ++k) {
    if (walk.resume)
      lanes_load(sum[k], sums + 4 * k);
    else
      lanes_set_zero(sum[k]);
  }
  // The pair's two sums side by side, each a lane of its own.
  lanes2 tail_sum;
  if (T > 0 && walk.resume)
    lanes_load(tail_sum, sums + 4 * V);
  else
    pair_set_zero(tail_sum);
  auto add_row = [&](size_t l) {
    lanes4 kernel;
    lanes_set_splat(kernel, gram_row[columns(l)]);
    const double* row = coefficients + l * stride;
    for (int k = 0; k < V; ++k) {
      lanes4 coefficient;
      lanes_load(coefficient, row + 4 * k);
      lanes_add_product(sum[k], kernel, coefficient);
    }
    if (T > 0) {
      lanes2 kernel_pair, coefficient_pair;
      pair_from_lanes(kernel_pair, kernel);
      lanes_load(coefficient_pair, tail + 2 * l);
      pair_add_product(tail_sum, kernel_pair, coefficient_pair);
    }
  };
  for_each_row(m, ahead, ahead_columns, walk, add_row);
  for (int k = 0; k < V; ++k) lanes_store(sums + 4 * k, sum[k]);
  if (T > 0) lanes_store(sums + 4 * V, tail_sum);
}

// sums[4k .. 4k+3] for the classes of blocks[k], k < B, over the entries of
// z (features above d skipped); each block holds four classes per feature.
template <int B>
KELVO_WIDE_LANES void kelvo_linear_sweep(const double* const* blocks,
                                         int32_t num_features,
                                         const feature_entry* z, double* sums) {
  lanes4 sum[B];
  const double* block[B];
  for (int k = 0; k < B; ++k) {
    lanes_set_zero(sum[k]);
    block[k] = blocks[k];
  }
  for (; z->index != -1; ++z) {
    if (z->index > num_features) continue;
    lanes4 value;
    lanes_set_splat(value, z->value);
    const size_t at = size_t(z->index - 1) * 4;
    for (int k = 0; k < B; ++k) {
      lanes4 weights;
      lanes_load(weights, block[k] + at);
      lanes_add_product(sum[k], weights, value);
    }
  }
  for (int k = 0; k < B; ++k) lanes_store(sums + 4 * k, sum[k]);
}

// The values of a compact instance: each entry's byte names its value in
// a table, or the entries hold the values themselves.
struct coded_values {
  const uint8_t* code;  // [entries] positions in table
  const double* table;  // [at most 256] the distinct values
  double operator[](size_t e) const { return table[code[e]]; }
};
struct plain_values {
  const double* value;  // [entries] the values
  double operator[](size_t e) const { return value[e]; }
};

// sums[4k .. 4k+3] for the classes of blocks[k], k < B, over the count
// entries of a compact instance (0-based features in index).
template <int B, typename Index, typename Values>
KELVO_WIDE_LANES void kelvo_compact_sweep(const double* const* blocks,
                                          const Index* index, Values values,
                                          size_t count, double* sums) {
  lanes4 sum[B];
  const double* block[B];
  for (int k = 0; k < B; ++k) {
    lanes_set_zero(sum[k]);
    block[k] = blocks[k];
  }
  for (size_t e = 0; e < count; ++e) {
    lanes4 value;
    lanes_set_splat(value, values[e]);
    const size_t at = size_t(index[e]) * 4;
    for (int k = 0; k < B; ++k) {
      lanes4 weights;
      lanes_load(weights, block[k] + at);
      lanes_add_product(sum[k], weights, value);
    }
  }
  for (int k = 0; k < B; ++k) lanes_store(sums + 4 * k, sum[k]);
}

// The weights of blocks[k], k < B, += change[4k .. 4k+3] * value over the
// count entries of a compact instance.
template <int B, typename Index, typename Values>
KELVO_WIDE_LANES void kelvo_weight_sweep(double* const* blocks,
                                         const double* change,
                                         const Index* index, Values values,
                                         size_t count) {
  lanes4 delta[B];
  double* block[B];  // local, so that the stores cannot move them
  for (int k = 0; k < B; ++k) {
    lanes_load(delta[k], change + 4 * k);
    block[k] = blocks[k];
  }
  for (size_t e = 0; e < count; ++e) {
    lanes4 value;
    lanes_set_splat(value, values[e]);
    const size_t at = size_t(index[e]) * 4;
    for (int k = 0; k < B; ++k) {
      lanes4 weights;
      lanes_load(weights, block[k] + at);
      lanes_add_product(weights, delta[k], value);
      lanes_store(block[k] + at, weights);
    }
  }
}

namespace {

// action(index, values, count) on the entries of compact instance i, with
// the index and value types the set was packed with.
template <typename Action>
void with_compact_instance(const compact_set& set, int32_t i, Action&& action) {
  const size_t first = set.start[size_t(i)];
  const size_t count = set.start[size_t(i) + 1] - first;
  if (set.narrow_index) {
    const uint16_t* index = set.index16.data() + first;
    if (set.coded)
      action(index,
             coded_values{set.code.data() + first, set.value_table.data()},
             count);
    else
      action(index, plain_values{set.value.data() + first}, count);
    return;
  }
  const uint32_t* index = set.index32.data() + first;
  if (set.coded)
    action(index, coded_values{set.code.data() + first, set.value_table.data()},
           count);
  else
    action(index, plain_values{set.value.data() + first}, count);
}

// The blocks of w_lanes that hold classes[0 .. count-1] (every block when
// classes is null), in increasing order, handed to sweep(first, taken) four
// at a time at most.
template <typename Sweep>
void for_wanted_blocks(const solver_state& state, const int32_t* class_slot,
                       const int32_t* classes, int32_t count, Sweep&& sweep) {
  const int32_t block_count = state.class_stride / 4;
  uint64_t wanted_small = 0;
  std::vector<char> wanted_large;
  const bool small = block_count <= 64;
  if (!small) wanted_large.assign(size_t(block_count), classes ? 0 : 1);
  for (int32_t p = 0; classes && p < count; ++p) {
    const int32_t block = class_slot[classes[p]] / 4;
    if (small)
      wanted_small |= uint64_t(1) << block;
    else
      wanted_large[size_t(block)] = 1;
  }
  int32_t first[4];
  int taken = 0;
  for (int32_t b = 0; b < block_count; ++b) {
    const bool wanted = !classes || (small ? (wanted_small >> b) & 1
                                           : wanted_large[size_t(b)] != 0);
    if (!wanted) continue;
    first[taken++] = b;
    if (taken == 4) {
      sweep(first, taken);
      taken = 0;
    }
  }
  if (taken > 0) sweep(first, taken);
}

}  // namespace

void kernel_class_sums(const solver_state& state, const kernel_row& gram_row,
                       const double* coefficients, const uint64_t* nonzero_rows,
                       double* sums) {
  row_walk walk;
  walk.nonzero_rows = nonzero_rows;
  kernel_walk_sums(state, gram_row, coefficients, walk, sums);
}

namespace {

// action(columns, ahead_columns): where row and the row ahead (walk's)
// hold the value of training instance l.
template <typename Action>
void with_row_columns(const solver_state& state, const kernel_row& row,
                      const kernel_row& ahead, Action&& action) {
  const int32_t* column = state.gram_columns;
  if (row.self < 0) {
    if (column)
      action(mapped_columns{column}, mapped_columns{column});
    else
      action(own_columns{}, own_columns{});
    return;
  }
  // A row of a matrix stored once is the problem's own or the larger
  // set's, whose columns the training instances' places name (also in
  // the rows form, whose own rows are over the training instances).
  const problem_set& problem = *state.problem;
  if (problem.shared_gram) column = problem.train_columns.data();
  const size_t n = size_t(row.order);
  const once_columns own = once_row_columns(size_t(row.self), n);
  const once_columns later = once_row_columns(
      ahead.values && ahead.self >= 0 ? size_t(ahead.self) : 0, n);
  if (column)
    action(mapped_once_columns{column, own},
           mapped_once_columns{column, later});
  else
    action(own, later);
}

// kelvo_kernel_sweep for vectors vectors of four classes (1 to 4), and the
// pair of the tail when tail is given (then 0 to 3 vectors).
template <typename Columns>
void sweep_chunk(const double* gram_row, Columns columns, const double* ahead,
                 Columns ahead_columns, const double* chunk, size_t stride,
                 const double* tail, size_t m, const row_walk& walk,
                 size_t vectors, double* sums) {
  typedef void (*sweep)(const double*, Columns, const double*, Columns,
                        const double*, size_t, const double*, size_t,
                        const row_walk&, double*);
  // [vectors], then [5 + vectors] with the pair.
  static const sweep sweeps[9] = {
      nullptr,
      kelvo_kernel_sweep<1, 0, Columns>,
      kelvo_kernel_sweep<2, 0, Columns>,
      kelvo_kernel_sweep<3, 0, Columns>,
      kelvo_kernel_sweep<4, 0, Columns>,
      kelvo_kernel_sweep<0, 2, Columns>,
      kelvo_kernel_sweep<1, 2, Columns>,
      kelvo_kernel_sweep<2, 2, Columns>,
      kelvo_kernel_sweep<3, 2, Columns>};
  sweeps[vectors + (tail ? 5 : 0)](gram_row, columns, ahead, ahead_columns,
                                   chunk, stride, tail, m, walk, sums);
}

// The sums of every class, sixteen at a time at most (sixteen sums fill
// the registers): the main rows' classes four to a vector, the tail's
// pair with the last vectors when there are three at most, else alone.
template <typename Columns>
void walk_sums(const solver_state& state, const double* gram_row,
               Columns columns, const double* ahead, Columns ahead_columns,
               const double* coefficients, const row_walk& walk,
               double* sums) {
  const size_t m = size_t(state.num_train);
  const size_t stride = size_t(state.coef_stride);
  // Without training instances there are no coefficients to point into
  // (the array may be null), and the sweep reads none.
  const double* tail = !state.coef_tail ? nullptr
                       : m == 0        ? coefficients
                                       : coefficients + state.tail_offset;
  for (size_t c0 = 0; c0 < stride || tail; c0 += 16) {
    const double* chunk = m == 0 ? coefficients : coefficients + c0;
    // The row ahead is asked for once, by the first chunk of classes.
    const double* chunk_ahead = c0 == 0 ? ahead : nullptr;
    const size_t vectors = c0 < stride ? std::min(stride - c0, size_t(16)) / 4
                                       : 0;
    const double* chunk_tail = vectors < 4 ? tail : nullptr;
    sweep_chunk(gram_row, columns, chunk_ahead, ahead_columns, chunk, stride,
                chunk_tail, m, walk, vectors, sums + c0);
    if (chunk_tail) break;
  }
}

}  // namespace

void kernel_walk_sums(const solver_state& state, const kernel_row& gram_row,
                      const double* coefficients, const row_walk& walk,
                      double* sums) {
  with_row_columns(state, gram_row, walk.fetch_ahead,
                   [&](auto columns, auto ahead_columns) {
                     walk_sums(state, gram_row.values, columns,
                               walk.fetch_ahead.values, ahead_columns,
                               coefficients, walk, sums);
                   });
}

// The sums of up to four blocks of weights at once: blocks[k] is block
// first[k] of w_lanes, its sums go to sums[4*first[k] ...].
void linear_block_sums(const double* w_lanes, size_t d, int32_t num_features,
                       const feature_entry* z, const int32_t* first, int count,
                       double* sums) {
  const double* blocks[4] = {};
  double block_sums[16];
  for (int k = 0; k < count; ++k)
    blocks[k] = w_lanes + size_t(first[k]) * d * 4;
  switch (count) {
    case 1:
      kelvo_linear_sweep<1>(blocks, num_features, z, block_sums);
      break;
    case 2:
      kelvo_linear_sweep<2>(blocks, num_features, z, block_sums);
      break;
    case 3:
      kelvo_linear_sweep<3>(blocks, num_features, z, block_sums);
      break;
    default:
      kelvo_linear_sweep<4>(blocks, num_features, z, block_sums);
      break;
  }
  for (int k = 0; k < count; ++k)
    for (int lane = 0; lane < 4; ++lane)
      sums[size_t(first[k]) * 4 + lane] = block_sums[4 * k + lane];
}

void linear_class_sums(const solver_state& state, const double* w_lanes,
                       const int32_t* class_slot, const feature_entry* z,
                       const int32_t* classes, int32_t count, double* sums) {
  for_wanted_blocks(
      state, class_slot, classes, count, [&](const int32_t* first, int taken) {
        linear_block_sums(w_lanes, size_t(state.num_features),
                          state.num_features, z, first, taken, sums);
      });
}

void compact_class_sums(const solver_state& state, const double* w_lanes,
                        const int32_t* class_slot, const compact_set& set,
                        int32_t i, const int32_t* classes, int32_t count,
                        double* sums) {
  const size_t d = size_t(state.num_features);
  for_wanted_blocks(
      state, class_slot, classes, count, [&](const int32_t* first, int taken) {
        const double* blocks[4] = {};
        double block_sums[16];
        for (int k = 0; k < taken; ++k)
          blocks[k] = w_lanes + size_t(first[k]) * d * 4;
        with_compact_instance(
            set, i, [&](auto index, auto values, size_t size) {
              switch (taken) {
                case 1:
                  kelvo_compact_sweep<1>(blocks, index, values, size,
                                         block_sums);
                  break;
                case 2:
                  kelvo_compact_sweep<2>(blocks, index, values, size,
                                         block_sums);
                  break;
                case 3:
                  kelvo_compact_sweep<3>(blocks, index, values, size,
                                         block_sums);
                  break;
                default:
                  kelvo_compact_sweep<4>(blocks, index, values, size,
                                         block_sums);
                  break;
              }
            });
        for (int k = 0; k < taken; ++k)
          for (int lane = 0; lane < 4; ++lane)
            sums[size_t(first[k]) * 4 + lane] = block_sums[4 * k + lane];
      });
}

void add_weight_change(const solver_state& state, double* w_lanes,
                       const double* change, const compact_set& set,
                       int32_t i) {
  const int32_t block_count = state.class_stride / 4;
  const size_t d = size_t(state.num_features);
  double* blocks[4] = {};
  double block_change[16];
  int taken = 0;
  auto sweep = [&](auto index, auto values, size_t size) {
    switch (taken) {
      case 1:
        kelvo_weight_sweep<1>(blocks, block_change, index, values, size);
        break;
      case 2:
        kelvo_weight_sweep<2>(blocks, block_change, index, values, size);
        break;
      case 3:
        kelvo_weight_sweep<3>(blocks, block_change, index, values, size);
        break;
      default:
        kelvo_weight_sweep<4>(blocks, block_change, index, values, size);
        break;
    }
  };
  for (int32_t b = 0; b <= block_count; ++b) {
    const bool moves =
        b < block_count && (change[4 * b] != 0 || change[4 * b + 1] != 0 ||
                            change[4 * b + 2] != 0 || change[4 * b + 3] != 0);
    if (moves) {
      blocks[taken] = w_lanes + size_t(b) * d * 4;
      for (int lane = 0; lane < 4; ++lane)
        block_change[4 * taken + lane] = change[4 * b + lane];
      ++taken;
    }
    if (taken == 4 || (b == block_count && taken > 0)) {
      with_compact_instance(set, i, sweep);
      taken = 0;
    }
  }
}

void kernel_class_scores(const solver_state& state,
                         const kernel_row& gram_row, const int32_t* classes,
                         int32_t count, const double* coefficients,
                         const uint64_t* nonzero_rows, double* scores) {
  row_walk walk;
  walk.nonzero_rows = nonzero_rows;
  kernel_walk_scores(state, gram_row, classes, count, coefficients, walk,
                     scores);
}

namespace {

// The sums of the N classes whose columns of coefficients are given (N
// from 1 to 4), held in registers over one sweep of the training
// instances; each adds its terms one at a time in increasing l. With
// ahead, the row ahead is asked for on the way.
template <int N, typename Columns>
void walk_class_group(size_t m, const double* gram_row, Columns columns,
                      const double* ahead, Columns ahead_columns,
                      const double* const* class_columns,
                      const row_walk& walk, double* scores) {
  double s[N];
  const double* column[N];
  for (int k = 0; k < N; ++k) {
    s[k] = walk.resume ? scores[k] : 0;
    column[k] = class_columns[k];
  }
  auto add_row = [&](size_t l) {
    const double kernel = gram_row[columns(l)];
    for (int k = 0; k < N; ++k) s[k] += kernel * column[k][l];
  };
  for_each_row(m, ahead, ahead_columns, walk, add_row);
  for (int k = 0; k < N; ++k) scores[k] = s[k];
}

template <typename Columns>
void walk_scores(const solver_state& state, const double* gram_row,
                 Columns columns, const double* ahead, Columns ahead_columns,
                 const int32_t* classes, int32_t count,
                 const double* coefficients, const row_walk& walk,
                 double* scores) {
  const size_t m = size_t(state.num_train);
  const double* first_column = coefficients + state.columns_offset;
  // Four classes at a time, fewer in the last group; the row ahead is
  // asked for once, by the first group.
  for (int32_t p0 = 0; p0 < count; p0 += 4) {
    const int32_t left = count - p0 < 4 ? count - p0 : 4;
    const double* class_columns[4];
    for (int32_t k = 0; k < left; ++k)
      class_columns[k] = first_column + size_t(classes[p0 + k]) * m;
    const double* group_ahead = p0 == 0 ? ahead : nullptr;
    double* group_scores = scores + p0;
    switch (left) {
      case 1:
        walk_class_group<1>(m, gram_row, columns, group_ahead, ahead_columns,
                            class_columns, walk, group_scores);
        break;
      case 2:
        walk_class_group<2>(m, gram_row, columns, group_ahead, ahead_columns,
                            class_columns, walk, group_scores);
        break;
      case 3:
        walk_class_group<3>(m, gram_row, columns, group_ahead, ahead_columns,
                            class_columns, walk, group_scores);
        break;
      default:
        walk_class_group<4>(m, gram_row, columns, group_ahead, ahead_columns,
                            class_columns, walk, group_scores);
        break;
    }
  }
}

}  // namespace

void kernel_walk_scores(const solver_state& state, const kernel_row& gram_row,
                        const int32_t* classes, int32_t count,
                        const double* coefficients, const row_walk& walk,
                        double* scores) {
  with_row_columns(state, gram_row, walk.fetch_ahead,
                   [&](auto columns, auto ahead_columns) {
                     walk_scores(state, gram_row.values, columns,
                                 walk.fetch_ahead.values, ahead_columns,
                                 classes, count, coefficients, walk, scores);
                   });
}

void coefficient_layout(int32_t num_classes, int32_t m, int32_t& coef_stride,
                        bool& coef_tail, size_t& tail_offset,
                        size_t& columns_offset) {
  const int32_t left = num_classes % 4;
  coef_tail = left == 1 || left == 2;
  coef_stride = coef_tail ? num_classes - left : class_stride_of(num_classes);
  // The pairs and the columns start on a cache line: eight doubles.
  const size_t main = size_t(m) * size_t(coef_stride);
  tail_offset = coef_tail ? (main + 7) / 8 * 8 : main;
  const size_t rows_end = tail_offset + (coef_tail ? 2 * size_t(m) : 0);
  columns_offset = (rows_end + 7) / 8 * 8;
}

size_t coefficient_count(const solver_state& state) {
  return state.columns_offset +
         size_t(state.num_classes) * size_t(state.num_train);
}

void update_score_coef(const solver_state& state, working_arrays& work,
                       const solve_result& result, int32_t i) {
  const size_t num_classes = size_t(state.num_classes);
  const double* alpha = result.alpha.data() + size_t(i) * num_classes;
  const size_t stride = size_t(state.coef_stride);
  double* row = work.score_coef.data() + size_t(i) * stride;
  // Without a tail pair every class lies in the main row.
  double* tail = state.coef_tail ? work.score_coef.data() + state.tail_offset +
                                       2 * size_t(i)
                                 : row;
  double* columns = work.score_coef.data() + state.columns_offset + size_t(i);
  const size_t m = size_t(state.num_train);
  const int32_t y = work.train_class[size_t(i)];
  bool nonzero = false;
  for (size_t c = 0; c < num_classes; ++c) {
    const double value =
        int32_t(c) == y ? alpha[c] - result.beta[size_t(i)] : alpha[c];
    (c < stride ? row[c] : tail[c - stride]) = value;
    columns[c * m] = value;
    nonzero = nonzero || value != 0;
  }
  uint64_t& word = work.nonzero_rows[size_t(i) / 64];
  const uint64_t bit = uint64_t(1) << (size_t(i) % 64);
  word = nonzero ? word | bit : word & ~bit;
}
