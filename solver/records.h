// The solver's records: the result handed back to the gateway, the state of
// one training run and the working arrays of the outer iterations.
//
// The model has, for every training instance l and class c, a multiplier
// alpha(l, c) and for every instance one further multiplier beta(l). With
// y_l the class index of instance l, the score of class c for an instance z
// is
//     s_c(z) = sum_l k(z, x_l) * (alpha(l, c) - [y_l = c] * beta(l)).
// For the linear kernel the weight vectors w_c hold the same sums, so that
// s_c(z) = sum over the entries of z of w[c*d + index - 1] * value.
#ifndef KELVO_SOLVER_RECORDS_H
#define KELVO_SOLVER_RECORDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "machine/pages.h"
#include "problem/kernels.h"
#include "problem/lanes.h"
#include "problem/problem.h"
#include "solver/random_stream.h"
#include "solver/row_cache.h"
#include "solver/stop.h"

struct solve_result {
  double accuracy = 0;  // fraction of test instances predicted right
  std::vector<double> predicted_labels;  // [num_test] 1-based class numbers
  std::vector<double> decision_values;   // [num_test*K] s_c(t_j) at j*K + c
  std::vector<double> alpha;             // [m*K] alpha(i, c) at i*K + c
  std::vector<double> beta;              // [m] beta(i)
  std::vector<double> w;  // [K*d] linear kernel only: class c, feature f at
                          // c*d + f; empty for the other kernels
  bool has_w = false;     // true when w belongs to the result (linear kernel)
  training_stop stop = stop_converged;  // how the training ended; a failure
                                        // leaves no prediction
  int64_t passes = 0;            // passes of every pass series together
  int32_t outer_iterations = 0;  // outer iterations begun
};

// K rounded up to a multiple of 4: the classes of an instance side by side
// in lanes of four.
inline int32_t class_stride_of(int32_t num_classes) {
  return (num_classes + 3) / 4 * 4;
}

// Where score_coef keeps the K coefficients of each row: the classes in
// lanes of four in main rows of coef_stride; where K % 4 is 1 or 2, the
// last one or two apart, in a pair for each row (the second 0 for K % 4 =
// 1), the pairs of all m rows after the main rows, from tail_offset (a
// cache line's start). Ten classes so take 80 bytes a row rather than 96,
// every load within a line: the sweeps wait on those bytes more than on
// their additions. After them, from columns_offset (a cache line's start),
// the same values class by class, [K][m]: the sums of a few classes read
// those, eight bytes a row for each class rather than a line.
void coefficient_layout(int32_t num_classes, int32_t m, int32_t& coef_stride,
                        bool& coef_tail, size_t& tail_offset,
                        size_t& columns_offset);

enum helper_wait : int32_t {
  wait_a_while,   // about the time of the sums; helpers that fall behind
                  // are given up for a while, then tried again
  wait_always,    // until the helper is done (tests)
  wait_never,     // only a helper already done counts (tests)
  wait_retrying   // as wait_a_while, but the helpers count as fallen
                  // behind at every check and are tried again at every
                  // pass (tests)
};

struct solver_state {
  const problem_set* problem = nullptr;
  const kernel_options* options = nullptr;
  double eps = 0.01;                   // pass tolerance
  std::vector<double> block_linear;    // [K] B: linear coefficients by position
  std::vector<double> block_gradient;  // [K] G: gradient entries by position
  std::vector<double> block_sorted;    // [K] scratch of the block sub-problem
  int32_t max_outer_iter = 10;
  int32_t max_passes = 100000;
  int32_t num_train = 0, num_features = 0, num_classes = 0, num_test = 0;
  // A problem that reads a shared matrix (problem.train_columns): [m] the
  // place of the kernel value of training instance l in a kernel row;
  // null: l itself.
  const int32_t* gram_columns = nullptr;
  // class_stride_of(K): the stride of the arrays that hold every class of
  // an instance or a feature side by side, in lanes.
  int32_t class_stride = 0;
  // The rows of score_coef and its snapshot (see coefficient_layout): the
  // main rows' stride, whether a tail pair follows them, and where the
  // pairs start.
  int32_t coef_stride = 0;
  bool coef_tail = false;
  size_t tail_offset = 0;
  size_t columns_offset = 0;  // where the classes' columns start
  int32_t workers = 1;  // threads for the loops outside the pass series
  // The pass series runs one visit at a time on the calling thread even
  // with more workers (the same bits either way).
  bool sequential_visits = false;
  // How long a visit in flight waits for the helper that runs it ahead
  // before it does its sums itself (the same bits either way).
  helper_wait wait_for_helpers = wait_a_while;
  // The visit order's draws: the C library's rand() when null, else this
  // training's own stream.
  random_stream* random = nullptr;
  double lambda = 0, mu = 0, theta = 0;
  // Called on the calling thread with iteration_context when outer
  // iteration `iteration` (from 1) has ended; null: nothing (the Python
  // module's progress lines).
  void (*iteration_done)(void* context, int32_t iteration) = nullptr;
  void* iteration_context = nullptr;
  bool predict_test_set = true;  // predicts the test set once trained
};

// The training instances once more, in fewer bytes, for the linear
// kernel's sweeps, which read every entry of an instance at each visit.
// Entries keep their stored order. A feature number takes 16 bits when d
// allows it; a value takes one byte naming it in value_table when the whole
// set holds at most 256 distinct values (told apart by their bits).
struct compact_set {
  std::vector<size_t> start;  // [m+1] instance i: entries start[i] ..
                              // start[i+1]-1
  bool narrow_index = true;   // feature numbers in index16, else index32
  large_page_vector<uint16_t>
      index16;  // [entries] 0-based feature, when narrow
  large_page_vector<uint32_t> index32;  // [entries] 0-based feature, when not
  bool coded = true;                    // values in code, else in value
  large_page_vector<uint8_t> code;      // [entries] position in value_table
  large_page_vector<double> value;      // [entries] the values, when not coded
  std::vector<double> value_table;      // [at most 256] distinct values, coded
};

// Fills set from the training instances of problem, the instances shared
// out among workers threads.
void pack_training_set(const problem_set& problem, int32_t workers,
                       compact_set& set);

struct working_arrays {
  std::vector<double> alpha_prev;  // [m*K] alpha at the iteration start
  std::vector<double> beta_prev;   // [m] beta at the iteration start
  // Linear kernel, [d*S] with S = class_stride: w feature-major in blocks
  // of four slots, class c of feature f at weight_index(d, f,
  // class_slot[c]) (the slots without a class stay 0); copied into the
  // result's class-major w when training ends.
  lane_vector w_lanes;
  compact_set train_compact;  // linear: the training set for the sweeps
  // Linear: [K] the slot of class c in w_lanes. Classes that are often
  // active together share a block of four, so that a visit sweeps fewer
  // blocks; the slots change only between passes.
  std::vector<int32_t> class_slot;
  // Linear: [K*K] at a*K + b, a < b, the solved visits in which classes a
  // and b were both active; it decides class_slot.
  std::vector<int64_t> pair_count;
  lane_vector w_prev;                    // [d*S] w_lanes at the start
  std::vector<double> competitor_score;  // [m] best wrong-class snapshot score
  std::vector<int32_t> visit_order;      // [m] instances; first active_n active
  std::vector<int32_t> active_count;     // [m] active classes of each instance
  std::vector<int32_t> class_order;      // [m*K] row i: permutation of classes
  std::vector<int32_t> true_pos;         // [m] position of y_i in its row
  std::vector<double> block_new;         // [K] new multipliers of a block
  std::vector<int32_t> train_class;      // [m] y_l = (int)label - 1
  std::vector<double> class_sums;     // [S] class scores of a block (linear: by
                                      // slot)
  std::vector<double> weight_change;  // [S] linear: a block's change by slot
  // Non-linear kernels: the factor of k(z, x_l) in s_c(z), alpha(l, c) -
  // [y_l = c] * beta(l), kept up to date with every block, in the rows of
  // coefficient_layout ([m*C] the main rows, C = coef_stride, then [2m]
  // the tail pairs, the places past K staying 0; then [K*m] the columns).
  lane_vector score_coef;
  lane_vector prev_score_coef;  // the same for the snapshot
  // [(m+63)/64] bit l%64 of word l/64 set when row l of score_coef may hold
  // a non-zero; a zero row adds nothing to a score when every Gram value
  // is finite.
  std::vector<uint64_t> nonzero_rows;
  std::vector<uint64_t> prev_nonzero_rows;  // the same for the snapshot
  // Tabulated form with a finite Gram matrix: the rows the pass series'
  // sums add up, in increasing order, the first sum_row_count in use: every
  // row whose bit is set in nonzero_rows, and perhaps some that have become
  // zero since the list was last made (see row_walk).
  std::vector<int32_t> sum_rows;  // [m]
  int32_t sum_row_count = 0;
  bool gram_finite = false;                 // every train_gram entry is finite
  // Rows form: the kernel rows the sums read instead of train_gram and
  // test_gram (problem.rows_form).
  row_cache rows;
};

// s_c(z) for every class c of the coefficient rows (coef_stride, and the
// tail pair) into sums[c], the others up to S left as they are, from
// gram_row (the m kernel values k(z, x_l), at state.gram_columns[l] where
// given) and coefficients (score_coef or its snapshot, laid out as
// coefficient_layout says). Each sum starts at 0 and adds
// its terms in increasing l; the classes are summed side by side in
// lanes. nonzero_rows may be null; when given, rows marked zero are
// skipped, which changes no sum as long as gram_row is finite (the
// entries of the rows skipped are not read).
void kernel_class_sums(const solver_state& state, const kernel_row& gram_row,
                       const double* coefficients, const uint64_t* nonzero_rows,
                       double* sums);

// The same for only the classes c_p = classes[p], p < count, into
// scores[p]: cheaper than every class when few are asked for.
void kernel_class_scores(const solver_state& state,
                         const kernel_row& gram_row, const int32_t* classes,
                         int32_t count, const double* coefficients,
                         const uint64_t* nonzero_rows, double* scores);

// The rows of score_coef a class sum adds up, in increasing l: the listed
// ones when listed is given, else those whose bit is set in nonzero_rows
// when that is given, else every row. Leaving out a row whose
// coefficients are all zero changes no sum as long as the kernel values
// are finite: a sum starts at +0 and never becomes -0, so adding a +-0
// product leaves it as it is; for the same reason a list may hold rows
// that have become zero.
struct row_walk {
  const uint64_t* nonzero_rows = nullptr;  // [(m+63)/64] bit l: row l
  const int32_t* listed = nullptr;         // [listed_count] increasing rows
  int32_t listed_first = 0;  // the listed rows from this position on only
  int32_t listed_count = 0;
  // The sums (or scores) passed in hold the sums of the rows before
  // listed_first, and the walk goes on from them; else they start at 0.
  bool resume = false;
  // The kernel row a next sweep will read, asked for from memory on the
  // way; values null: none.
  kernel_row fetch_ahead;
};

// kernel_class_sums and kernel_class_scores over the rows of walk.
void kernel_walk_sums(const solver_state& state, const kernel_row& gram_row,
                      const double* coefficients, const row_walk& walk,
                      double* sums);
void kernel_walk_scores(const solver_state& state, const kernel_row& gram_row,
                        const int32_t* classes, int32_t count,
                        const double* coefficients, const row_walk& walk,
                        double* scores);

// Whether the sums of n classes are summed class by class from the
// columns (kernel_walk_scores) rather than every class at once in lanes.
inline bool few_classes(const solver_state& state, int32_t n) {
  return 4 * n <= state.class_stride;
}

// The doubles score_coef takes in the layout of state (coefficient_layout)
// for its m training instances.
size_t coefficient_count(const solver_state& state);

// Recomputes row i of work.score_coef and its bit in work.nonzero_rows
// from the multipliers of result.
void update_score_coef(const solver_state& state, working_arrays& work,
                       const solve_result& result, int32_t i);

// Where w_lanes keeps slot s of feature f (0-based), d features: the four
// slots of block s/4 lie side by side, each block feature-major, so that
// one entry of an instance meets the weights of four classes in one load.
inline size_t weight_index(size_t d, size_t f, size_t slot) {
  return ((slot / 4) * d + f) * 4 + slot % 4;
}

// s_c(z) = sum over the entries of z of w(c, index - 1) * value, in entry
// order, ignoring feature numbers above d, into sums[class_slot[c]] for
// every class c that shares a block of four slots with one of classes[0 ..
// count-1] (every class when classes is null); the other sums are left as
// they are.
void linear_class_sums(const solver_state& state, const double* w_lanes,
                       const int32_t* class_slot, const feature_entry* z,
                       const int32_t* classes, int32_t count, double* sums);

// The same for training instance i, read from its compact copy.
void compact_class_sums(const solver_state& state, const double* w_lanes,
                        const int32_t* class_slot, const compact_set& set,
                        int32_t i, const int32_t* classes, int32_t count,
                        double* sums);

// w += change[s] * value at slot s of every entry's feature, for every
// entry of training instance i (its compact copy in set) and every slot
// whose block of four has a change. A slot whose change is exactly 0 keeps
// its weights: w never holds -0 (it starts at +0 and only sums are
// stored), so adding the +-0 product leaves it as it is.
void add_weight_change(const solver_state& state, double* w_lanes,
                       const double* change, const compact_set& set, int32_t i);

// Linear: new slots for the classes from work.pair_count, and w_lanes and
// w_prev moved to them. No weight changes its value.
void arrange_classes(const solver_state& state, working_arrays& work);

#endif
