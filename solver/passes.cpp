#include "solver/passes.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "console/interrupt.h"
#include "console/profile.h"
#include "problem/lanes.h"
#include "solver/block.h"
#include "solver/flights.h"
#include "solver/row_plan.h"

namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Per-series bookkeeping.
struct pass_series {
  int32_t active_n;  // active instances: visit_order[0 .. active_n-1]
  double pass_gap;   // largest block gap of the current pass
  bool profiled;     // KELVO_PROFILE=1: the visits are counted
  // The kernel row the next visit will most likely read (the instance
  // after the current one in the visit order), asked for from memory while
  // the current visit's sums run; values null: none.
  kernel_row next_row;
  visit_flights* flights;  // the visits in flight; null: one at a time
  int32_t slot;            // slot of the current visit
  // The kernel row the current visit's sums read; values null for the
  // linear kernel.
  kernel_row row;
};

// The rows a visit's sums add up, for the profile's floor.
void count_sum_rows(const solver_state& state, const row_walk& walk) {
  const size_t m = size_t(state.num_train);
  int64_t rows = int64_t(m);
  if (walk.listed) {
    rows = walk.listed_count;
  } else if (walk.nonzero_rows) {
    rows = 0;
    for (size_t word = 0; word * 64 < m; ++word)
      rows += __builtin_popcountll(walk.nonzero_rows[word]);
  }
  current_profile.sum_rows += rows;
}

double self_kernel(const solver_state& state, const working_arrays& work,
                   int32_t i) {
  const problem_set& problem = *state.problem;
  if (state.options->kernel_type == linear_kernel)
    return problem.train_sq_norms[size_t(i)];
  if (problem.rows_form) return row_self_kernel(work.rows, i);
  return train_self_kernel(problem, i);
}

// Whether the pass series' sums walk the list of rows work.sum_rows: the
// tabulated form with a finite Gram matrix (with a value that is not
// finite no row is skipped), and the rows form where its rows may skip the
// zero rows and the slots hold every row (the visits in flight read rows
// that must stay where they are). The list adds its rows in increasing
// order as the bits of work.nonzero_rows do; a row that has become zero
// in the pass stays in it, and adds a zero product to a sum that cannot
// be -0 (it starts at +0), which changes no bit.
bool lists_sum_rows(const solver_state& state, const working_arrays& work) {
  if (state.options->kernel_type == linear_kernel) return false;
  if (state.problem->rows_form)
    return rows_skip_zero(work.rows) &&
           (rows_all_held(work.rows) || rows_from_pairs_once(work.rows));
  return work.gram_finite;
}

// work.sum_rows anew from the rows whose bit is set, which leaves out the
// rows that have become zero.
void list_sum_rows(const solver_state& state, working_arrays& work) {
  const size_t m = size_t(state.num_train);
  work.sum_rows.resize(m);
  int32_t count = 0;
  for (size_t word = 0; word * 64 < m; ++word)
    for (uint64_t bits = work.nonzero_rows[word]; bits != 0; bits &= bits - 1)
      work.sum_rows[size_t(count++)] =
          int32_t(word * 64 + size_t(__builtin_ctzll(bits)));
  work.sum_row_count = count;
}

// Adds row i to work.sum_rows in its place, unless it is there already.
void add_sum_row(working_arrays& work, int32_t i) {
  int32_t* first = work.sum_rows.data();
  int32_t* last = first + work.sum_row_count;
  int32_t* at = std::lower_bound(first, last, i);
  if (at != last && *at == i) return;
  std::copy_backward(at, last, last + 1);
  *at = i;
  work.sum_row_count += 1;
}

// True when each of the count values is a finite number (the tests are
// independent of each other, so they overlap).
bool all_finite(const double* values, int32_t count) {
  bool finite = true;
  for (int32_t p = 0; p < count; ++p)
    finite = finite & std::isfinite(values[p]);
  return finite;
}

// True when the m kernel values of the training instances in row are
// finite numbers: at column l of the problem's own matrix or row, at
// column state.gram_columns[l] of a shared matrix's.
bool row_finite(const solver_state& state, const kernel_row& row) {
  if (!state.gram_columns && row.self < 0)
    return all_finite(row.values, state.num_train);
  bool finite = true;
  for (int32_t l = 0; l < state.num_train; ++l) {
    const size_t c =
        state.gram_columns ? size_t(state.gram_columns[size_t(l)]) : size_t(l);
    finite = finite & std::isfinite(kernel_row_value(row, c));
  }
  return finite;
}

// Why the block of the current visit, whose self-kernel value is a, has a
// gradient or a solution that is not finite: a kernel value that is not
// finite (the row is read only now, on the way out); or a kernel value so
// large that the block's terms b and c round to a, so that b*c - a*a, the
// divisor of the block step, is not above 0; or else multipliers grown
// without bound, the kernel not being positive semi-definite. The linear
// kernel is, so there its scores overflow only from values too large.
training_stop not_finite_cause(const solver_state& state,
                               const working_arrays& work,
                               const pass_series& series, double a) {
  const bool row_known =
      series.row.values &&
      !(state.problem->rows_form && rows_skip_zero(work.rows));
  if (!std::isfinite(a) || (row_known && !row_finite(state, series.row)))
    return stop_kernel_not_finite;
  if (state.options->kernel_type == linear_kernel) return stop_kernel_too_large;
  const double t =
      double(state.num_train) * (1 - state.theta) * (1 - state.theta);
  const double b = t / (state.lambda + state.lambda) + a;
  const double c = t / ((state.lambda + state.lambda) * state.mu) + a;
  if (!(b * c - a * a > 0)) return stop_kernel_too_large;
  return stop_diverged;
}

bool linear_visit(const solver_state& state) {
  return state.options->kernel_type == linear_kernel;
}

// Ends the training at the block of the current visit (see
// not_finite_cause).
[[noreturn]] void stop_not_finite(const solver_state& state,
                                  const working_arrays& work,
                                  const pass_series& series, double a) {
  throw training_not_finite{not_finite_cause(state, work, series, a)};
}

// The kernel row of instance i and the rows its sums add up.
struct gram_row_view {
  kernel_row values;  // k(x_i, x_l) of every training instance l
  row_walk walk;      // the rows the sums add up
};

gram_row_view visit_row(const solver_state& state, working_arrays& work,
                        const pass_series& series, int32_t i) {
  gram_row_view view;
  view.walk.fetch_ahead = series.next_row;
  if (!state.problem->rows_form) {
    view.values = train_kernel_row(*state.problem, i);
    if (lists_sum_rows(state, work)) {
      view.walk.listed = work.sum_rows.data();
      view.walk.listed_count = work.sum_row_count;
    }
    return view;
  }
  view.values = take_row(work.rows, i);
  if (lists_sum_rows(state, work)) {
    view.walk.listed = work.sum_rows.data();
    view.walk.listed_count = work.sum_row_count;
  } else if (rows_skip_zero(work.rows)) {
    view.walk.nonzero_rows = work.nonzero_rows.data();
  }
  return view;
}

// The current visit's class sums over the rows of walk, of instance i at
// series.slot: with visits in flight, from the part a helper did ahead,
// while the helpers go on with the visits after it.
void run_visit_sums(const solver_state& state, working_arrays& work,
                    const pass_series& series, int32_t i, int32_t n,
                    const int32_t* classes, const kernel_row& gram_row,
                    row_walk walk, double* sums) {
  if (series.flights) {
    take_flight(*series.flights, series.slot, i, walk, sums);
    schedule_flights(*series.flights, series.slot, series.active_n);
  }
  // Few active classes: their own sums only; otherwise every class at once
  // in lanes, then the active ones are picked.
  if (few_classes(state, n))
    kernel_walk_scores(state, gram_row, classes, n, work.score_coef.data(),
                       walk, sums);
  else
    kernel_walk_sums(state, gram_row, work.score_coef.data(), walk, sums);
}

// The gradient of the block over its n active positions: G[p] starts at
// 1 - theta (the true position at m*alpha_y*(1 - theta)^2/(2 lambda)) and
// adds the score of class c_p under the current multipliers.
void fill_gradient(solver_state& state, working_arrays& work,
                   const solve_result& result, pass_series& series,
                   int32_t i, int32_t n) {
  const int32_t num_classes = state.num_classes;
  const int32_t y = work.train_class[size_t(i)];
  const double theta = state.theta;
  double* G = state.block_gradient.data();
  const int32_t* classes = work.class_order.data() + size_t(i) * num_classes;
  for (int32_t p = 0; p < n; ++p) G[p] = 1 - theta;
  G[work.true_pos[size_t(i)]] =
      double(state.num_train) * result.alpha[size_t(i) * num_classes + y] *
      (1 - theta) * (1 - theta) / (state.lambda + state.lambda);

  double* sums = work.class_sums.data();
  if (state.options->kernel_type == linear_kernel) {
    compact_class_sums(state, work.w_lanes.data(), work.class_slot.data(),
                       work.train_compact, i, classes, n, sums);
    for (int32_t p = 0; p < n; ++p)
      G[p] = G[p] + sums[work.class_slot[size_t(classes[p])]];
    return;
  }
  const gram_row_view row = visit_row(state, work, series, i);
  series.row = row.values;
  const bool timed = state.problem->rows_form || series.profiled;
  const double start = timed ? profile_clock() : 0;
  run_visit_sums(state, work, series, i, n, classes, row.values, row.walk,
                 sums);
  if (few_classes(state, n)) {
    for (int32_t p = 0; p < n; ++p) G[p] = G[p] + sums[p];
  } else {
    for (int32_t p = 0; p < n; ++p) G[p] = G[p] + sums[classes[p]];
  }
  if (timed) current_profile.sum_seconds += profile_clock() - start;
  if (series.profiled) count_sum_rows(state, row.walk);
}

bool shrinkable(const solver_state& state, const working_arrays& work,
                const solve_result& result, int32_t i, int32_t q,
                double min_gradient) {
  const size_t row = size_t(i) * size_t(state.num_classes);
  return q != work.true_pos[size_t(i)] &&
         result.alpha[row + size_t(work.class_order[row + size_t(q)])] == 0 &&
         state.block_gradient[size_t(q)] < min_gradient;
}

// Moves classes that cannot move out of the active range: each shrinkable
// position p takes the last active position that is not shrinkable.
void shrink_classes(solver_state& state, working_arrays& work,
                    const solve_result& result, int32_t i,
                    double min_gradient) {
  int32_t& count = work.active_count[size_t(i)];
  int32_t* classes = work.class_order.data() + size_t(i) * state.num_classes;
  double* G = state.block_gradient.data();
  for (int32_t p = 0; p < count; ++p) {
    if (!shrinkable(state, work, result, i, p, min_gradient)) continue;
    count = count - 1;
    for (int32_t q = count; q > p; q = count) {
      if (!shrinkable(state, work, result, i, q, min_gradient)) {
        std::swap(classes[p], classes[q]);
        std::swap(G[p], G[q]);
        if (work.true_pos[size_t(i)] == q) work.true_pos[size_t(i)] = p;
        break;
      }
      count = count - 1;
    }
  }
}

// Counts the pairs of classes active together in the block of instance i
// that is being solved, for the choice of slots; blocks with many active
// classes sweep many blocks anyway and are not counted.
void count_class_pairs(const solver_state& state, working_arrays& work,
                       int32_t i) {
  const int32_t n = work.active_count[size_t(i)];
  if (work.pair_count.empty() || n > 8) return;
  const int32_t num_classes = state.num_classes;
  const int32_t* classes = work.class_order.data() + size_t(i) * num_classes;
  for (int32_t p = 0; p < n; ++p)
    for (int32_t q = p + 1; q < n; ++q) {
      const int32_t a = std::min(classes[p], classes[q]);
      const int32_t b = std::max(classes[p], classes[q]);
      ++work.pair_count[size_t(a) * num_classes + b];
    }
}

// Solves the block of instance i over its n active positions and applies
// the change to alpha, beta and (linear kernel) w.
void solve_and_apply(solver_state& state, working_arrays& work,
                     solve_result& result, const pass_series& series,
                     int32_t i, double a) {
  const int32_t n = work.active_count[size_t(i)];
  const int32_t num_classes = state.num_classes;
  const int32_t y = work.train_class[size_t(i)];
  const int32_t true_pos = work.true_pos[size_t(i)];
  const int32_t* classes = work.class_order.data() + size_t(i) * num_classes;
  double* alpha = result.alpha.data() + size_t(i) * num_classes;
  const double* G = state.block_gradient.data();
  double* B = state.block_linear.data();
  const double lambda = state.lambda, theta = state.theta;

  const double t = double(state.num_train) * (1 - theta) * (1 - theta);
  const double b = t / (lambda + lambda) + a;
  const double c = t / ((lambda + lambda) * state.mu) + a;
  for (int32_t p = 0; p < n; ++p)
    B[p] = p == true_pos ? G[p] - b * alpha[y] + a * result.beta[size_t(i)]
                         : G[p] - a * alpha[classes[p]];
  const double d = work.competitor_score[size_t(i)] + 1 + theta - B[true_pos];
  double beta_new = 0;
  double* block_new = work.block_new.data();
  solve_block(state, a, true_pos, b, c, d, n, block_new, beta_new);
  if (!(all_finite(block_new, n) && std::isfinite(beta_new)))
    stop_not_finite(state, work, series, a);

  const bool linear = state.options->kernel_type == linear_kernel;
  // Linear kernel: the change of w by class, 0 for a class left alone.
  double* change = work.weight_change.data();
  if (linear)
    std::fill(work.weight_change.begin(), work.weight_change.end(), 0.0);
  for (int32_t p = 0; p < n; ++p) {
    double delta = block_new[p] - alpha[classes[p]];
    alpha[classes[p]] = block_new[p];
    if (p == true_pos) delta = delta - (beta_new - result.beta[size_t(i)]);
    if (linear && std::fabs(delta) >= 1e-12)
      change[work.class_slot[size_t(classes[p])]] = delta;
  }
  if (linear) {
    count_class_pairs(state, work, i);
    add_weight_change(state, work.w_lanes.data(), change, work.train_compact,
                      i);
  }
  result.beta[size_t(i)] = beta_new;
  if (linear) return;
  update_score_coef(state, work, result, i);
  const bool nonzero = (work.nonzero_rows[size_t(i) / 64] >> (i % 64)) & 1;
  if (nonzero && lists_sum_rows(state, work)) add_sum_row(work, i);
  if (state.problem->rows_form && nonzero)
    note_nonzero(work.rows, i);
}

// One visit of the instance at slot s. Returns true when s advances, false
// when the instance left the pass (the one swapped into s is next).
bool visit_instance(solver_state& state, working_arrays& work,
                    solve_result& result, pass_series& series, int32_t s) {
  const int32_t i = work.visit_order[size_t(s)];
  const double a = self_kernel(state, work, i);
  // Without a positive self-kernel value the block has no minimiser; one
  // that is not a number is a kernel that gives none.
  if (!(a > 0)) {
    if (a != a) stop_not_finite(state, work, series, a);
    return true;
  }
  const int32_t n = work.active_count[size_t(i)];
  if (series.profiled) current_profile.visits += 1;
  series.row = kernel_row();
  fill_gradient(state, work, result, series, i, n);

  const double* G = state.block_gradient.data();
  // A class score that is not finite (the kernel's). The linear kernel's
  // visit is too short for the test to be free; there a score that is not
  // finite either reaches the block's solution, which is tested, or leaves
  // the visit without a change, and the weights are tested once trained.
  if (!linear_visit(state) && !(all_finite(G, n) & (a < infinity)))
    stop_not_finite(state, work, series, a);
  const size_t row = size_t(i) * size_t(state.num_classes);
  double min_gradient = infinity, max_gradient = -infinity;
  for (int32_t p = 0; p < n; ++p) {
    if (result.alpha[row + size_t(work.class_order[row + size_t(p)])] < 0 &&
        G[p] < min_gradient)
      min_gradient = G[p];
    if (G[p] > max_gradient) max_gradient = G[p];
  }
  const double true_gradient = G[work.true_pos[size_t(i)]];
  if (true_gradient < min_gradient) min_gradient = true_gradient;

  shrink_classes(state, work, result, i, min_gradient);
  if (work.active_count[size_t(i)] <= 1) {
    if (series.profiled) current_profile.removals += 1;
    series.active_n = series.active_n - 1;
    std::swap(work.visit_order[size_t(s)],
              work.visit_order[size_t(series.active_n)]);
    if (series.flights) note_removal(*series.flights, s, series.active_n);
    return false;
  }
  const double gap = max_gradient - min_gradient;
  if (gap <= 1e-12) return true;
  if (gap > series.pass_gap) series.pass_gap = gap;
  if (series.profiled) current_profile.solves += 1;
  if (series.flights) settle_flights(*series.flights, i);
  solve_and_apply(state, work, result, series, i, a);
  return true;
}

// Visits between two interrupt polls: about 2^22 multiply-adds of class
// scores (a millisecond or so), and never more than 4096.
int32_t visits_per_poll(const solver_state& state) {
  const double per_instance =
      state.options->kernel_type == linear_kernel
          ? double(state.problem->train_pool.size()) /
                double(state.num_train > 0 ? state.num_train : 1)
          : double(state.num_train);
  const double visits =
      double(1 << 22) / (per_instance * state.num_classes + 1);
  return visits < 1 ? 1 : visits > 4096 ? 4096 : int32_t(visits);
}

// Asks the memory system early for the entries of training instance i,
// which the linear kernel's next visit reads: the visit order is random,
// so the hardware cannot guess where they start. Only the first lines of
// each array are asked for; once the sweep runs along them, the hardware
// fetches the rest ahead by itself, and further hints only take up the
// queue of pending misses (measured: 6 lines beat both 2 and all).
constexpr size_t prefetch_bytes = 384;

KELVO_LANES_INLINE void prefetch_entries(const compact_set& set, int32_t i) {
  const size_t first = set.start[size_t(i)];
  const size_t count = set.start[size_t(i) + 1] - first;
  const char* index =
      set.narrow_index
          ? reinterpret_cast<const char*>(set.index16.data() + first)
          : reinterpret_cast<const char*>(set.index32.data() + first);
  const size_t index_bytes = count * (set.narrow_index ? 2 : 4);
  for (size_t at = 0; at < index_bytes && at < prefetch_bytes; at += 64)
    kelvo_prefetch(index + at);
  const char* value =
      set.coded ? reinterpret_cast<const char*>(set.code.data() + first)
                : reinterpret_cast<const char*>(set.value.data() + first);
  const size_t value_bytes = count * (set.coded ? 1 : 8);
  for (size_t at = 0; at < value_bytes && at < prefetch_bytes; at += 64)
    kelvo_prefetch(value + at);
}

// Asks early for the per-instance records of the visit of instance i, a
// few visits ahead: they are read at random and miss the caches (measured
// on 5 000 images of ten classes, a kernel's visits too gain from it).
KELVO_LANES_INLINE void prefetch_records(const solver_state& state,
                                         const working_arrays& work,
                                         const solve_result& result,
                                         int32_t i) {
  const size_t at = size_t(i);
  const size_t row = at * size_t(state.num_classes);
  // Only the linear kernel's visit reads the squared norm and the compact
  // instance.
  if (state.options->kernel_type == linear_kernel) {
    kelvo_prefetch(&state.problem->train_sq_norms[at]);
    kelvo_prefetch(&work.train_compact.start[at]);
  }
  kelvo_prefetch(&work.active_count[at]);
  kelvo_prefetch(&work.true_pos[at]);
  kelvo_prefetch(&work.train_class[at]);
  kelvo_prefetch(&work.competitor_score[at]);
  kelvo_prefetch(&result.beta[at]);
  // A row of K values may straddle two cache lines.
  kelvo_prefetch(&result.alpha[row]);
  kelvo_prefetch(&result.alpha[row + size_t(state.num_classes) - 1]);
  kelvo_prefetch(&work.class_order[row]);
  kelvo_prefetch(&work.class_order[row + size_t(state.num_classes) - 1]);
}

// Asks early for k(x_i, x_i) of the tabulated form, which the visit of
// instance i reads first (and its flight before it): the visit order is
// random, so the diagonal value is a miss.
KELVO_LANES_INLINE void prefetch_self_kernel(const problem_set& problem,
                                             int32_t i) {
  const kernel_row row = train_kernel_row(problem, i);
  const size_t c = kernel_column(problem, i);
  kelvo_prefetch(row.self < 0 ? row.values + c
                              : row.values + once_place(size_t(row.self), c,
                                                        size_t(row.order)));
}

// Whether the visits of the pass series fly: more than one worker, not
// pinned to one visit at a time, and the sums walk the list of rows. In
// the rows form only where the slots hold every row: elsewhere the row
// helpers are at work all through the passes, and flights beside them
// only take their cores (a 20 000-instance training on 5 cores, rows
// copied, a 500 MB cache: 25.0 s of passes with flights, 9.3 s without).
bool visits_fly(const solver_state& state, const working_arrays& work) {
  return state.workers > 1 && !state.sequential_visits &&
         lists_sum_rows(state, work) &&
         (!state.problem->rows_form || rows_all_held(work.rows));
}

// The helpers that hold later visits: one per spare worker, at most three
// (further visits ahead have ever smaller parts that are final).
int32_t flight_helpers(const solver_state& state) {
  return std::min(state.workers - 1, 3);
}

// The helpers' record at a point of the series, to judge them by later.
struct flights_mark {
  double start = 0;         // profile_clock() then
  double wait_seconds = 0;  // flights.wait_seconds then
};

flights_mark mark_flights(const visit_flights& flights) {
  return {profile_clock(), flights.wait_seconds};
}

// True when the helpers did not keep up since mark: the calling thread
// spent more than an eighth of the time waiting for them (a loaded
// machine puts threads aside for milliseconds). A visit that gives up its
// helper counts its wait too. Judged over a fifth of a second at least,
// so that hiccups do not count: right after a sweep of the row helpers,
// the flights' threads may stall for a few milliseconds now and then,
// which over the first 20 ms looked like helpers left behind and ran
// whole series one visit at a time.
bool helpers_fall_behind(const visit_flights& flights,
                         const flights_mark& mark) {
  const double seconds = profile_clock() - mark.start;
  return seconds > 0.2 &&
         8 * (flights.wait_seconds - mark.wait_seconds) > seconds;
}

// Seconds a series runs one visit at a time once its helpers fell
// behind, before it tries them again at a pass's start. The load that put
// them aside may pass: a grid builds its next kernel matrix beside its
// first trainings, whose helpers all fell behind within their first fifth
// of a second and then sat idle for the rest of their series (20 000
// images, two gammas: 4.6-4.8 s with them idle; tried again after 0.2 s
// 3.8 s, after 0.25 s 3.9 s, after 0.5 s 3.9-4.0 s, after 1 s 4.1 s). On
// a machine that stays loaded, each try is judged as the first, so the
// helpers lag for a fifth of a second in every 0.45 s at most, each visit
// then waiting about the time of its sums.
constexpr double helpers_retry_seconds = 0.25;

// Judges the helpers by what they did since mark (their start): on a
// loaded machine, where they fall behind, the series runs one visit at a
// time rather than wait for helpers the system puts aside, until it tries
// them again (retry_flights); mark then holds the time they stopped.
void check_helpers(const solver_state& state, pass_series& series,
                   flights_mark& mark) {
  visit_flights& flights = *series.flights;
  const helper_wait wait = state.wait_for_helpers;
  if ((wait == wait_a_while && helpers_fall_behind(flights, mark)) ||
      wait == wait_retrying) {
    land_flights(flights);
    stop_flights(flights);
    series.flights = nullptr;
    mark = mark_flights(flights);
  }
}

// At a pass's start, where the helpers were stopped (stopped) at least
// helpers_retry_seconds ago: new ones, judged from now on.
void retry_flights(const solver_state& state, const working_arrays& work,
                   pass_series& series, visit_flights& flights, bool& stopped,
                   flights_mark& mark) {
  if (!stopped || (state.wait_for_helpers != wait_retrying &&
                   profile_clock() - mark.start < helpers_retry_seconds))
    return;
  stopped = false;
  if (!visits_fly(state, work)) return;
  if (!start_flights(flights, state, work, flight_helpers(state))) return;
  series.flights = &flights;
  mark = mark_flights(flights);
}

// The kernel row of the instance at slot s of the visit order: the
// tabulated one, or in the rows form the row held whole where the slots
// hold every row (elsewhere it may not be there yet, or not stay); none
// past the active ones.
kernel_row next_gram_row(const solver_state& state, const working_arrays& work,
                         int32_t s, int32_t active_n) {
  if (s >= active_n || state.options->kernel_type == linear_kernel)
    return kernel_row();
  if (state.problem->rows_form)
    return rows_all_held(work.rows)
               ? kernel_row(ready_row(work.rows, work.visit_order[size_t(s)]))
               : kernel_row();
  return train_kernel_row(*state.problem, work.visit_order[size_t(s)]);
}

void shuffle_active(solver_state& state, working_arrays& work,
                    int32_t active_n) {
  for (int32_t s = 0; s < active_n; ++s) {
    const int32_t draw =
        state.random ? next_random(*state.random) : std::rand();
    const int32_t r = s + draw % (active_n - s);
    std::swap(work.visit_order[size_t(s)], work.visit_order[size_t(r)]);
  }
}

}  // namespace

bool run_pass_series(solver_state& state, working_arrays& work,
                     solve_result& result) {
  const int32_t m = state.num_train;
  pass_series series{m,       -infinity, profile_enabled(), kernel_row(),
                     nullptr, 0,         kernel_row()};
  bool settled = false;
  visit_flights flights;
  flights_guard guard{flights};
  if (visits_fly(state, work) &&
      start_flights(flights, state, work, flight_helpers(state)))
    series.flights = &flights;
  if (series.profiled) current_profile.add_seconds = add_latency_seconds();
  // The helpers are judged every visits_per_mark visits.
  const int32_t visits_per_mark = 128;
  int32_t visits_since_mark = 0;
  flights_mark mark = mark_flights(flights);
  bool stopped = false;  // the helpers fell behind and were stopped
  double shrink_tol = std::max(10 * state.eps, 1.0);
  bool fresh_start = true;
  const int32_t poll_period = visits_per_poll(state);
  const bool linear = state.options->kernel_type == linear_kernel;
  int32_t visits_until_poll = poll_period;
  for (int32_t pass = 0; pass < state.max_passes;) {
    check_interrupt();
    retry_flights(state, work, series, flights, stopped, mark);
    shuffle_active(state, work, series.active_n);
    series.pass_gap = -infinity;
    if (lists_sum_rows(state, work)) list_sum_rows(state, work);
    const bool rows_form = state.problem->rows_form;
    if (rows_form)
      start_row_plan(work.rows, work.visit_order.data(), series.active_n);
    for (int32_t s = 0; s < series.active_n;) {
      if (--visits_until_poll == 0) {
        visits_until_poll = poll_period;
        check_interrupt();
      }
      if (rows_form)
        plan_rows(work.rows, work.visit_order.data(), s, series.active_n);
      if (s + 2 < series.active_n)
        prefetch_records(state, work, result, work.visit_order[size_t(s) + 2]);
      if (linear && s + 1 < series.active_n)
        prefetch_entries(work.train_compact, work.visit_order[size_t(s) + 1]);
      if (!linear && !rows_form && s + 5 < series.active_n)
        prefetch_self_kernel(*state.problem, work.visit_order[size_t(s) + 5]);
      series.next_row = next_gram_row(state, work, s + 1, series.active_n);
      series.slot = s;
      if (visit_instance(state, work, result, series, s)) ++s;
      if (series.flights && ++visits_since_mark == visits_per_mark) {
        check_helpers(state, series, mark);
        stopped = series.flights == nullptr;
        visits_since_mark = 0;
      }
    }
    // Nothing runs ahead past the pass: the next one lists its rows anew,
    // and what follows the pass reads what its visits wrote.
    if (series.flights) land_flights(*series.flights);
    pass = pass + 1;
    current_profile.passes += 1;
    result.passes += 1;
    // The classes' slots follow what the passes have seen, ever less often.
    if (linear && (pass & (pass - 1)) == 0) arrange_classes(state, work);

    if (series.pass_gap < shrink_tol) {
      if (series.pass_gap < state.eps && fresh_start) {
        settled = true;
        break;
      }
      series.active_n = m;
      for (int32_t i = 0; i < m; ++i)
        work.active_count[size_t(i)] = state.num_classes;
      shrink_tol = std::max(shrink_tol * 0.5, state.eps);
      fresh_start = true;
    } else {
      fresh_start = false;
    }
  }
  current_profile.ahead_rows += flights.ahead_rows;
  current_profile.ahead_wait_seconds += flights.wait_seconds;
  current_profile.given_up += flights.given_up;
  current_profile.late += flights.late;
  return settled;
}
