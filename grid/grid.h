// The cross-validation grid: every (grid point, fold) training of a data
// set, run side by side on the workers, each pass series on one thread
// with a random stream of its own, so that the table is the same bits for
// every thread count and on every run. Host-free: a host fills the grid's
// request (checks.h), which checks it, loads the data and runs the grid;
// the host installs the interrupt poll and prints or raises.
//
// A grid point is one row of params with one kernel setting (one gamma of
// the list, or the options' kernel alone). For each kernel setting the
// kernel values of every pair of instances are computed once, in one
// matrix of the whole data set, which every training and test of the
// setting's folds reads in place: the same bits as a kelvo call on that
// fold builds. A setting whose gamma is each fold's own (fold_gammas)
// builds each fold's training and test matrices instead, as a kelvo call
// on the fold does. Where that does not fit (or KELVO_GRAM asks for rows),
// every training computes its kernel rows on demand instead, in a row
// cache of its own: the same bits again.
//
// The rooms: checks.* is the grid's request; folds.* draws the folds from
// a seed; fold_problems.cpp builds each setting's kernel of every pair and
// every fold's problem; schedule.* orders the share's trainings; progress.* counts them and
// formats the progress lines; run.cpp builds the settings, as many held
// at once as call/plan.h's plan_grid lets fit, and trains their folds on
// the crew's helpers, each setting built while the trainings of those
// before it run; hand_back.cpp copies out what the trainings hand back
// beyond their accuracy; plan.cpp holds the grid's shape, shares, seeds,
// fingerprint and memory sizes.
#ifndef KELVO_GRID_GRID_H
#define KELVO_GRID_GRID_H

#include <cstdint>
#include <string>
#include <vector>

#include "call/settings.h"
#include "call/footprint.h"
#include "call/plan.h"
#include "call/refusals.h"
#include "problem/kernels.h"
#include "problem/problem.h"
#include "solver/records.h"

struct grid_setup {
  // Every instance as a training set (num_test 0, labels class numbers
  // from 1, train_sq_norms filled, no Gram matrix); read, never changed.
  const problem_set* data = nullptr;
  kernel_options kernel;       // the options' kernel (gamma resolved)
  std::vector<double> params;  // [rows*3] lambda, mu, theta of row r at 3r
  std::vector<double> gammas;  // [columns] empty: kernel.gamma alone
  // [columns*k] the gamma of column c on fold f at c*k + f, where the host
  // resolves it from each training set alone (the Python search); empty:
  // the column's gamma on every fold.
  std::vector<double> fold_gammas;
  std::vector<int32_t> folds;  // [m] fold of every instance, 0-based
  int32_t fold_count = 0;      // k: every fold 0 .. k-1 holds an instance
  // kelvo_cv's seed, an integer from 0 to 2^53: it draws the folds and,
  // without one_stream_seed, is mixed into every training's stream seed.
  double fold_seed = 0;
  int32_t shard_index = 0;     // the share run here, 0-based
  int32_t shard_count = 1;     // shares the trainings are cut into
  int32_t workers = 1;         // threads for the trainings and the kernels
  // Called on the calling thread with one line per finished grid point;
  // null: no lines.
  void (*report)(const char* line) = nullptr;
  // True: every training's stream is seeded with stream_seed, as one fit
  // seeded with it (the Python search); false: with training_seed from
  // fold_seed, as kelvo_cv's tables have it.
  bool one_stream_seed = false;
  uint32_t stream_seed = 0;  // the seed of every stream when one_stream_seed
  // What the trainings hand back beyond their test accuracy (the Python
  // search; kelvo_cv asks for none of it).
  bool keep_scores = false;     // every test instance's class scores and class
  bool score_training = false;  // each training set predicted by its model
  // True: each training numbers the classes of its own training set 1 ..
  // K_f in order, as a fit on that set alone does (a test instance of a
  // class it lacks is never right); false: the data's numbers, as kelvo_cv.
  bool own_classes = false;
  // Every training's pass tolerance and pass budget of each pass series;
  // the defaults are kelvo_cv's (the solver's own).
  double tol = 0.01;
  int32_t max_passes = 100000;
  // True: the host wants grid_fingerprint(setup), which is taken on a
  // thread of its own beside the trainings, into outcome.fingerprint.
  bool fingerprint = false;
};

// Rows and columns of the grid, its points and its trainings.
int32_t grid_rows(const grid_setup& setup);
int32_t grid_columns(const grid_setup& setup);

// Where fold_acc keeps (row, column, fold): the n x g x k array of the
// host, column-major.
size_t grid_slot(const grid_setup& setup, int32_t row, int32_t column,
                 int32_t fold);

// The seed of the random stream of the training of grid point (row,
// column) on fold (0-based): mixed from the grid's fold_seed, the point and
// the fold, so that no two trainings of a grid share a stream.
uint32_t training_seed(double fold_seed, int32_t point, int32_t fold);

// True when the training of grid point (row, column) on fold belongs to
// the setup's share: the trainings are dealt out in turn, point by point
// and within a point fold by fold, so that every share holds points of
// every kind (and with as many shares as folds, one fold of every point).
bool in_share(const grid_setup& setup, int32_t row, int32_t column,
              int32_t fold);

// A fingerprint of what the table depends on: the data, the kernel, the
// grid, the folds, the seed and the share count, as 16 hex digits.
std::string grid_fingerprint(const grid_setup& setup);

// The sizes the grid's memory depends on.
grid_sizes grid_sizes_of(const grid_setup& setup);

// One fold of one kernel setting, as a kelvo call on that fold loads it:
// the instances outside the fold train, the fold's own test, each in the
// data's order. The instances point into the data's entry pool; a
// non-linear kernel's values are read in place from the setting's kernel
// of every pair (the problem's shared_gram, its columns the places of the
// fold's instances in it), or, with a gamma of each fold's own, from the
// fold's own train_gram and test_gram: the same bits as the Gram builder
// gives a kelvo call on the fold.
struct fold_problem {
  problem_set problem;     // the fold's sets and, non-linear, their columns
                           // or their matrices
  kernel_options options;  // the setting's kernel (the fold's gamma)
  // [K_f] own_classes: the data's class number of each of the training's
  // classes; empty otherwise (the numbers are the data's).
  std::vector<int32_t> class_of;
};

// The values of every pair of instances that a run of the grid computes
// once per kernel setting and shares between the setting's folds.
struct grid_pairs {
  int32_t build_threads = 0;  // threads of the Gram builder; 0: the setup's
  // [m] the row and column of data instance i in the kernels below: the
  // instances fold by fold, each fold's in the data's order.
  std::vector<int32_t> place;
  // [columns] the kernel of every pair of setting c, k(x_i, x_j) at
  // place[i]*m + place[j], which its folds read; empty until built and
  // once released.
  std::vector<gram_vector> kernels;
  std::vector<char> finite;  // [columns] 1: every value of kernels[c] finite
  // The kernels hold each pair once, k(x_i, x_j) at
  // once_place(place[i], place[j], m), instead.
  bool once = false;
};

// Fills folds[0 .. k-1] for kernel setting column (a gamma's place in the
// list, 0 without one): the setting's kernel of every pair into
// pairs.kernels[column] (unless there already), by the Gram builder, and
// every fold's sets, which read it in place: the same bits as the Gram
// builder gives a kelvo call on the fold. The folds' problems point into
// pairs.kernels[column] until it is released. With fold_gammas, each
// fold's own matrices instead, by the Gram builder with the fold's gamma
// on pairs.build_threads threads.
void build_fold_problems(const grid_setup& setup, grid_pairs& pairs,
                         int32_t column, fold_problem* folds);
// Frees pairs.kernels[column], its pages handed back on threads threads
// first.
void release_pair_kernels(grid_pairs& pairs, int32_t column,
                          int32_t threads);

// The same in the rows form (a non-linear kernel): every fold's training
// and test sets alone, trained from kernel rows on demand with the plan's
// threads and row cache, the same bits as from the matrices.
void build_fold_row_problems(const grid_setup& setup, int32_t column,
                             const grid_plan& plan, fold_problem* folds);

// The training of grid point (row, column) on fold of problem, and the
// prediction of its test set, into result: kelvo's solver on the calling
// thread alone (the rows form: with the problem's workers computing its
// rows), its visit order drawn from a stream seeded with training_seed.
void train_fold(const grid_setup& setup, int32_t row, int32_t column,
                int32_t fold, const fold_problem& problem,
                solve_result& result);

struct grid_outcome;

// What the training at slot of problem hands back beyond its accuracy, as
// setup asks (keep_scores, score_training), into outcome: its own slot and
// the rows of its instances, which no other training writes, so that the
// crew's jobs may call it side by side. Returns the seconds spent
// predicting the training set.
double hand_back_scores(const grid_setup& setup, size_t slot, int32_t fold,
                        const fold_problem& problem, solve_result& result,
                        grid_outcome& outcome);

// Sizes outcome's arrays for setup's requests (NaN and 0 where nothing is
// written).
void allocate_hand_back(const grid_setup& setup, grid_outcome& outcome);

// The memory plan of the setup's share with these settings (call/plan.h's
// plan_grid): its form, trainings at once, threads and caches.
grid_plan plan_setup(const grid_setup& setup, const call_settings& settings);

struct grid_outcome {
  std::vector<double> fold_acc;  // [rows*columns*k] at grid_slot: the fold's
                                 // accuracy, 0 where not trained here, NaN
                                 // where the training failed (its stop)
  std::vector<double> trained;   // [rows*columns*k] 1 where trained here
  // [rows*columns*k] at grid_slot: seconds of the training, its share of
  // the kernel values its setting's folds were built from included; and
  // seconds of the predictions (the test fold, and with score_training
  // the training set too). 0 where not trained here.
  std::vector<double> fit_seconds;
  std::vector<double> score_seconds;
  // [rows*columns*k] at grid_slot: how each training here ended
  // (stop_converged where not trained here).
  std::vector<training_stop> stops;
  // score_training: [rows*columns*k] at grid_slot, the accuracy of the
  // training on its own training set.
  std::vector<double> train_acc;
  // grid_fingerprint(setup) where setup.fingerprint asks for it, else
  // empty.
  std::string fingerprint;
  // keep_scores, with p = grid_slot(row, column, 0) the point's place, m
  // instances and K = data->num_classes: test_scores [points*m*K] holds
  // s_c of instance i at (p*m + i)*K + c, from the training whose test fold
  // holds i, and test_labels [points*m] its class number at p*m + i (0:
  // none), both in the data's numbers of the classes. A class the training
  // does not know scores NaN.
  std::vector<double> test_scores;
  std::vector<double> test_labels;
  // keep_scores and score_training: the same for the training sets, of
  // the training at slot s = grid_slot(row, column, fold): train_scores
  // [slots*m*K] at (s*m + i)*K + c and train_labels [slots*m] at s*m + i,
  // NaN and 0 for the instances of the fold.
  std::vector<double> train_scores;
  std::vector<double> train_labels;
  int32_t trainings_at_once = 0;  // trainings that ran side by side
  int32_t settings_at_once = 0;   // kernel settings held at once
  bool rows_form = false;         // trained from kernel rows on demand
};

// Runs the trainings of the setup's share in the memory that settings say
// is left (plan_setup). Returns the plan's refusal, leaving outcome empty,
// when even one training does not fit in the plan's form. A training that is not
// finite (stop_is_failure) is no error of the grid: its accuracy is NaN
// and its stop says why. Interrupts (from the
// calling thread's poll) and failures of any training stop every worker
// and are rethrown here.
refusal run_grid(const grid_setup& setup, const call_settings& settings,
                 grid_outcome& outcome);

#endif
