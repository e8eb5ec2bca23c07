// The Python module's grid search: every (grid point, fold) training of a
// data set in the project's grid engine, in one call, as kelvo_cv runs it
// in Octave (the same folds from the same seed, the same fold accuracies).
// Host-free; a refusal leaves as call_refused.
#ifndef KELVO_PYTHON_SEARCH_H
#define KELVO_PYTHON_SEARCH_H

#include <cstdint>
#include <vector>

#include "problem/kernels.h"
#include "python/src/calls.h"

struct search_inputs {
  instance_matrix instances;              // m rows of d features
  const double* class_numbers = nullptr;  // [m] class of row i, 1 .. K
  int32_t num_classes = 0;                // K
  std::vector<double> params;  // [rows*3] lambda, mu, theta of row r at 3r
  std::vector<double> gammas;  // [columns] empty: the kernel's gamma alone
  // [columns*k] the gamma of column c on fold f at c*k + f (each training
  // set's own, with host folds); empty: the column's on every fold.
  std::vector<double> fold_gammas;
  kernel_options kernel;       // gamma 0: the call's default
  int32_t fold_count = 0;      // k, from 2 up
  // [m] the fold 0 .. k-1 of every instance, given by the host; empty:
  // drawn from seed, stratified, as kelvo_cv draws them.
  std::vector<int32_t> folds;
  double seed = 0;             // draws the folds and seeds the trainings
  // True: every training's stream seeded with stream_seed, as a fit
  // seeded with it; false: each its own, mixed from seed as kelvo_cv's.
  bool one_stream_seed = false;
  uint32_t stream_seed = 0;
  bool keep_scores = false;     // hand back every test instance's scores
  bool score_training = false;  // predict each training set too
  // Each training numbers its own training set's classes, as a fit on it.
  bool own_classes = false;
  double tol = 0.01;            // every training's pass tolerance
  int32_t max_passes = 100000;  // the pass budget of each pass series
  int32_t threads = 0;         // threads of the call; 0: the settings' own
  // Called on the calling thread with one line per finished grid point
  // (null: none).
  void (*report)(const char* line) = nullptr;
};

struct search_outcome {
  int32_t rows = 0, columns = 0;  // params rows, gamma columns (at least 1)
  // [rows*columns*k] the accuracy of grid point (row r, column c) on fold
  // f at (f*columns + c)*rows + r: kelvo_cv's fold_acc, column-major.
  // NaN where the training failed (stops).
  std::vector<double> fold_acc;
  std::vector<training_stop> stops;  // [rows*columns*k] how each training
                                     // ended, at the places of fold_acc
  std::vector<int32_t> folds;  // [m] the fold 0 .. k-1 of every instance
  // The rest as grid_outcome (grid/grid.h) keeps them: per slot of
  // fold_acc the seconds of training and prediction and, score_training,
  // the training set's accuracy; keep_scores, the class scores and classes
  // of the test instances (and training sets).
  std::vector<double> fit_seconds, score_seconds, train_acc;
  std::vector<double> test_scores, test_labels, train_scores, train_labels;
};

// Runs the whole grid.
void run_search(const search_inputs& inputs, search_outcome& outcome);

#endif
