// The cross-validation grid: its random stream against the C library's,
// its trainings against kelvo calls on the same folds, its table across
// thread counts and shares, its refusals and its interrupt.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "console/interrupt.h"
#include "tests/unit/load_fixtures.h"
#include "grid/folds.h"
#include "grid/grid.h"
#include "grid/progress.h"
#include "hosts/test/test_host.h"
#include "tests/unit/posix_shims.h"
#include "machine/memory.h"
#include "problem/kernels.h"
#include "solver/predict.h"
#include "solver/random_stream.h"

extern "C" void kelvo_cv_grid_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]);

namespace {

TEST(RandomStream, DrawsWhatRandDrawsAfterTheSameSeed) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the stream follows the rand() of the GNU C library";
#endif
  // 0 reads as 1; from 2^31 on the seed is negative as a 32-bit number.
  for (uint32_t seed : {0u, 1u, 7u, 12345u, 2147483647u, 2147483648u,
                        4294967295u}) {
    random_stream stream;
    seed_random_stream(stream, seed);
    std::srand(seed);
    int mismatch = -1;
    for (int k = 0; k < 20000 && mismatch < 0; ++k)
      if (next_random(stream) != std::rand()) mismatch = k;
    EXPECT_EQ(mismatch, -1) << "seed " << seed;
  }
}

// 48 instances of 3 classes (16 each) in 5 features, dense and
// column-major; the classes overlap, so that the folds' accuracies differ.
constexpr size_t d = 5, m = 48;

std::vector<double> grid_labels() {
  std::vector<double> labels(m);
  for (size_t i = 0; i < m; ++i) labels[i] = double(i % 3 + 1);
  return labels;
}

std::vector<double> grid_dense() {
  std::vector<double> dense(d * m, 0.0);
  uint32_t x = 2463534242u;
  for (size_t i = 0; i < m; ++i)
    for (size_t f = 0; f < d; ++f) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const double noise = double(x % 1000) / 1000.0;
      // Class c leans on feature c; one value in four is absent.
      const double lean = f == i % 3 ? 0.6 : 0.0;
      dense[i * d + f] = x % 4 == 0 ? 0.0 : lean + noise;
    }
  return dense;
}

// Stratified by position: instance i in fold i / 3 % k.
std::vector<double> grid_folds(size_t k) {
  std::vector<double> folds(m);
  for (size_t i = 0; i < m; ++i) folds[i] = double((i / 3) % k + 1);
  return folds;
}

struct grid_call {
  std::vector<double> params = {0.5, 1, 0.5, 5, 1, 0.2};  // n x 3, by row
  std::string options = "-k 2";
  std::vector<double> gammas = {0.3, 2};
  size_t folds = 4;
  double seed = 3;
  double shard = 1, shards = 1;
  bool drawn_folds = false;  // pass the fold count: the engine draws them
};

struct grid_output {
  std::vector<double> fold_acc, trained, fingerprint, folds;
  size_t rows = 0, cols = 0;
  std::string console;
};

// params as the host holds an n x 3 matrix: column-major.
mxArray* params_matrix(const std::vector<double>& by_row) {
  const size_t n = by_row.size() / 3;
  std::vector<double> values(by_row.size());
  for (size_t r = 0; r < n; ++r)
    for (size_t c = 0; c < 3; ++c) values[c * n + r] = by_row[r * 3 + c];
  return test_host::make_full(n, 3, values);
}

grid_output run_grid_call(const grid_call& c, bool verbose = false) {
  mxArray* in[9] = {
      test_host::make_column(grid_labels()),
      test_host::make_sparse_from_dense(d, m, grid_dense()),
      params_matrix(c.params),
      test_host::make_text(c.options),
      test_host::make_full(1, c.gammas.size(), c.gammas),
      c.drawn_folds ? test_host::make_full(1, 1, {double(c.folds)})
                    : test_host::make_column(grid_folds(c.folds)),
      test_host::make_full(1, 1, {c.seed}),
      test_host::make_full(1, 2, {c.shard, c.shards}),
      test_host::make_full(1, 1, {verbose ? 1.0 : 0.0})};
  mxArray* out[4] = {};
  test_host::clear_console();
  kelvo_cv_grid_mexFunction(4, out, 9, const_cast<const mxArray**>(in));
  grid_output result;
  result.console = test_host::console();
  result.fold_acc = test_host::values(out[0]);
  result.rows = test_host::rows(out[0]);
  result.cols = test_host::cols(out[0]);
  result.trained = test_host::values(out[1]);
  result.fingerprint = test_host::values(out[2]);
  result.folds = test_host::values(out[3]);
  test_host::release_all(out, 4);
  test_host::release_all(in, 9);
  return result;
}

// A kelvo call on fold (0-based) of the grid's data after srand(seed).
struct kelvo_fold {
  double accuracy = 0;
  std::vector<double> alpha, beta;
};

kelvo_fold run_kelvo_fold(size_t folds, size_t fold, const double* params,
                          const std::string& options, uint32_t seed) {
  const std::vector<double> labels = grid_labels(), dense = grid_dense();
  const std::vector<double> fold_of = grid_folds(folds);
  std::vector<double> train_labels, test_labels, train_dense, test_dense;
  for (size_t i = 0; i < m; ++i) {
    const bool test = size_t(fold_of[i]) - 1 == fold;
    (test ? test_labels : train_labels).push_back(labels[i]);
    std::vector<double>& to = test ? test_dense : train_dense;
    to.insert(to.end(), dense.begin() + long(i * d),
              dense.begin() + long(i * d + d));
  }
  mxArray* in[6] = {
      test_host::make_column(train_labels),
      test_host::make_sparse_from_dense(d, train_labels.size(), train_dense),
      test_host::make_column(test_labels),
      test_host::make_sparse_from_dense(d, test_labels.size(), test_dense),
      test_host::make_full(1, 3, {params[0], params[1], params[2]}),
      test_host::make_text(options + " -q")};
  mxArray* out[6] = {};
  std::srand(seed);
  mexFunction(6, out, 6, const_cast<const mxArray**>(in));
  kelvo_fold result;
  result.accuracy = test_host::values(out[0])[0];
  result.alpha = test_host::values(out[3]);
  result.beta = test_host::values(out[4]);
  test_host::release_all(out, 6);
  test_host::release_all(in, 6);
  return result;
}

bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 8) == 0);
}

std::string gamma_option(double gamma) {
  char text[40];
  std::snprintf(text, sizeof text, " -g %.17g", gamma);
  return text;
}

// Every fold's accuracy is that of a kelvo call on the fold after srand
// with the training's seed, for a gamma list and for the linear kernel.
TEST(Grid, FoldAccuracyIsKelvosOnTheFoldAfterSrandOfItsSeed) {
  grid_call rbf;
  grid_call linear;
  linear.options = "-k 0";
  linear.gammas = {};
  linear.folds = 3;
  for (const grid_call& c : {rbf, linear}) {
    const grid_output out = run_grid_call(c);
    const size_t rows = c.params.size() / 3;
    const size_t columns = c.gammas.empty() ? 1 : c.gammas.size();
    ASSERT_EQ(out.rows, rows) << out.console;
    ASSERT_EQ(out.cols, columns * c.folds);
    for (size_t row = 0; row < rows; ++row)
      for (size_t column = 0; column < columns; ++column)
        for (size_t fold = 0; fold < c.folds; ++fold) {
          const std::string options =
              c.options +
              (c.gammas.empty() ? "" : gamma_option(c.gammas[column]));
          const uint32_t seed = training_seed(
              c.seed, int32_t(row * columns + column), int32_t(fold));
          const kelvo_fold expected = run_kelvo_fold(
              c.folds, fold, &c.params[row * 3], options, seed);
          const size_t at = (fold * columns + column) * rows + row;
          EXPECT_EQ(out.trained[at], 1.0);
          EXPECT_EQ(out.fold_acc[at], expected.accuracy)
              << c.options << " row " << row << " column " << column
              << " fold " << fold;
        }
  }
}

// The grid's own records, loaded as kelvo_cv_grid loads them.
struct loaded_grid {
  problem_set data;
  grid_setup setup;
};

void load_grid(const grid_call& c, loaded_grid& grid) {
  mxArray* in[2] = {test_host::make_column(grid_labels()),
                    test_host::make_sparse_from_dense(d, m, grid_dense())};
  ASSERT_EQ(load_training_data(in[0], in[1], read_call_settings(), grid.data), 0);
  test_host::release_all(in, 2);
  grid.setup.data = &grid.data;
  grid.setup.kernel.kernel_type = rbf_kernel;
  grid.setup.params = c.params;
  grid.setup.gammas = c.gammas;
  for (double fold : grid_folds(c.folds))
    grid.setup.folds.push_back(int32_t(fold) - 1);
  grid.setup.fold_count = int32_t(c.folds);
  grid.setup.fold_seed = c.seed;
  grid.setup.workers = 3;
}

// The values a fold reads in place, row by row over its own columns: its
// training rows, then its test rows.
std::vector<double> fold_values(const problem_set& fold) {
  std::vector<double> values;
  const int32_t rows = fold.num_train + fold.num_test;
  for (int32_t r = 0; r < rows; ++r) {
    const kernel_row row = r < fold.num_train
                               ? train_kernel_row(fold, r)
                               : test_kernel_row(fold, r - fold.num_train);
    for (int32_t l = 0; l < fold.num_train; ++l)
      values.push_back(kernel_row_value(row, kernel_column(fold, l)));
  }
  return values;
}

// What a fold reads of the whole data's matrix is the bits the Gram
// builder gives a kelvo call on the fold, for every non-linear kernel.
TEST(Grid, FoldsReadTheBuildersBitsInPlace) {
  for (int32_t kernel : {polynomial_kernel, rbf_kernel, sigmoid_kernel}) {
      const grid_call c;
      loaded_grid grid;
      load_grid(c, grid);
      grid.setup.kernel.kernel_type = kernel;
      grid.setup.kernel.coef0 = 0.5;
      grid.setup.kernel.degree = 2;
      std::vector<fold_problem> folds(c.folds);
      grid_pairs pairs;
      build_fold_problems(grid.setup, pairs, 1, folds.data());
      EXPECT_EQ(pairs.kernels[1].size(), m * m);
      EXPECT_TRUE(grid.data.train_gram.empty()) << "the data was changed";
      for (size_t fold = 0; fold < c.folds; ++fold) {
        const problem_set& built = folds[fold].problem;
        EXPECT_TRUE(built.train_gram.empty() && built.test_gram.empty());
        problem_set own = built;
        own.shared_gram = nullptr;
        build_gram_matrices(own, folds[fold].options);
        std::vector<double> expected(own.train_gram.begin(),
                                     own.train_gram.end());
        expected.insert(expected.end(), own.test_gram.begin(),
                        own.test_gram.end());
        EXPECT_TRUE(same_bits(fold_values(built), expected))
            << "kernel " << kernel << " fold " << fold;
      }
    }
}

// A training whose stream is seeded with s ends with the alpha and beta
// of kelvo after srand(s).
TEST(Grid, TrainingMatchesKelvoAfterSrandBitForBit) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the stream follows the rand() of the GNU C library";
#endif
  const grid_call c;
  loaded_grid grid;
  load_grid(c, grid);
  const int32_t column = 1;
  std::vector<fold_problem> folds(c.folds);
  grid_pairs pairs;
  build_fold_problems(grid.setup, pairs, column, folds.data());
  for (size_t fold = 0; fold < c.folds; ++fold) {
    const problem_set& built = folds[fold].problem;
    const int32_t row = 1;
    solve_result result;
    train_fold(grid.setup, row, column, int32_t(fold), folds[fold], result);
    const uint32_t seed = training_seed(
        c.seed, row * int32_t(c.gammas.size()) + column, int32_t(fold));
    const kelvo_fold expected =
        run_kelvo_fold(c.folds, fold, &c.params[size_t(row) * 3],
                       c.options + gamma_option(c.gammas[column]), seed);
    // kelvo's alpha is m x K column-major; the solver's is row-major.
    const size_t m_f = size_t(built.num_train), k = size_t(built.num_classes);
    std::vector<double> alpha(m_f * k);
    for (size_t i = 0; i < m_f; ++i)
      for (size_t cls = 0; cls < k; ++cls)
        alpha[cls * m_f + i] = result.alpha[i * k + cls];
    EXPECT_TRUE(same_bits(alpha, expected.alpha)) << "fold " << fold;
    EXPECT_TRUE(same_bits(result.beta, expected.beta)) << "fold " << fold;
    EXPECT_EQ(result.accuracy, expected.accuracy);
  }
}

// With one stream seed, every training ends as kelvo does after srand of
// that seed, whatever its point and fold.
TEST(Grid, OneStreamSeedTrainsAsKelvoAfterThatSrand) {
#if !defined(__GLIBC__)
  GTEST_SKIP() << "the stream follows the rand() of the GNU C library";
#endif
  const grid_call c;
  loaded_grid grid;
  load_grid(c, grid);
  grid.setup.one_stream_seed = true;
  grid.setup.stream_seed = 5;
  std::vector<fold_problem> folds(c.folds);
  grid_pairs pairs;
  build_fold_problems(grid.setup, pairs, 0, folds.data());
  for (int32_t row : {0, 1})
    for (size_t fold : {size_t(0), size_t(3)}) {
      solve_result result;
      train_fold(grid.setup, row, 0, int32_t(fold), folds[fold], result);
      const kelvo_fold expected =
          run_kelvo_fold(c.folds, fold, &c.params[size_t(row) * 3],
                         c.options + gamma_option(c.gammas[0]), 5);
      EXPECT_TRUE(same_bits(result.beta, expected.beta))
          << "row " << row << " fold " << fold;
      EXPECT_EQ(result.accuracy, expected.accuracy);
    }
}

// What the Python search asks for changes no accuracy of kelvo_cv's
// table and agrees with it: each instance's class is the best of its
// handed-back scores and the accuracies count those classes; tabulated and
// from rows, the same bits.
TEST(Grid, HandedBackScoresAgreeWithTheTable) {
  const grid_call c;
  loaded_grid grid;
  load_grid(c, grid);
  call_settings settings;
  settings.available = no_memory_figure;
  settings.gram = tabulated_gram;
  settings.threads = grid.setup.workers = 3;
  grid_outcome plain, kept, rows;
  ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, plain)));
  grid.setup.keep_scores = grid.setup.score_training = true;
  ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, kept)));
  EXPECT_TRUE(same_bits(kept.fold_acc, plain.fold_acc));
  const size_t K = 3, points = 4, slots = points * c.folds;
  for (size_t s = 0; s < slots; ++s) {
    const size_t p = s % points;
    const int32_t fold = int32_t(s / points);
    int32_t right[2] = {0, 0}, count[2] = {0, 0};  // test, training set
    for (size_t i = 0; i < m; ++i) {
      const bool in_test = grid.setup.folds[i] == fold;
      const size_t at = in_test ? p * m + i : s * m + i;
      const double* scores =
          (in_test ? kept.test_scores : kept.train_scores).data() + at * K;
      const double label = (in_test ? kept.test_labels : kept.train_labels)[at];
      EXPECT_EQ(label, pick_class(scores, int32_t(K))) << "slot " << s;
      right[in_test ? 0 : 1] += label == grid.data.train_labels[i];
      ++count[in_test ? 0 : 1];
      if (in_test) {
        EXPECT_TRUE(std::isnan(kept.train_scores[(s * m + i) * K]));
      }
    }
    EXPECT_EQ(kept.fold_acc[s], double(right[0]) / count[0]) << "slot " << s;
    EXPECT_EQ(kept.train_acc[s], double(right[1]) / count[1]) << "slot " << s;
    EXPECT_GE(kept.fit_seconds[s], 0.0);
    EXPECT_GE(kept.score_seconds[s], 0.0);
  }
  settings.gram = rows_gram;
  ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, rows)));
  ASSERT_TRUE(rows.rows_form);
  for (auto part : {&grid_outcome::fold_acc, &grid_outcome::train_acc,
                    &grid_outcome::test_scores, &grid_outcome::test_labels,
                    &grid_outcome::train_scores, &grid_outcome::train_labels})
    EXPECT_TRUE(same_bits(rows.*part, kept.*part));
}

// own_classes: a training set without class 2 trains on classes 1 and 3
// alone, as a call on that set would, and hands back no score of class 2;
// the folds whose training sets hold every class train as before.
TEST(Grid, OwnClassesNumberEachTrainingSetsClasses) {
  const grid_call c;
  loaded_grid grid;
  load_grid(c, grid);
  for (size_t i = 0; i < m; ++i)  // fold 0 holds every instance of class 2
    grid.setup.folds[i] = i % 3 == 1 ? 0 : int32_t(1 + (i / 3) % 3);
  call_settings settings;
  settings.available = no_memory_figure;
  settings.threads = grid.setup.workers = 3;
  grid.setup.one_stream_seed = true;
  grid.setup.keep_scores = true;
  grid_outcome data_numbers, own;
  ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, data_numbers)));
  grid.setup.own_classes = true;
  ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, own)));
  const size_t K = 3, points = 4;
  for (size_t s = 0; s < points * c.folds; ++s) {
    const double expected = s / points != 0 ? data_numbers.fold_acc[s] : 0.0;
    EXPECT_EQ(own.fold_acc[s], expected) << "slot " << s;
  }
  for (size_t p = 0; p < points; ++p)
    for (size_t i = 1; i < m; i += 3) {  // the instances of fold 0
      EXPECT_TRUE(std::isnan(own.test_scores[(p * m + i) * K + 1]));
      EXPECT_FALSE(std::isnan(own.test_scores[(p * m + i) * K + 2]));
      const double label = own.test_labels[p * m + i];
      EXPECT_TRUE(label == 1 || label == 3) << label;
    }
}

// A gamma of each fold's own trains each fold as a grid of that gamma
// does; the column's own gamma on every fold is the table without them.
TEST(Grid, FoldGammasTrainEachFoldWithItsOwn) {
  const grid_call c;
  loaded_grid grid;
  load_grid(c, grid);
  grid.setup.one_stream_seed = true;
  call_settings settings;
  settings.available = no_memory_figure;
  settings.threads = grid.setup.workers = 3;
  for (auto gram : {tabulated_gram, rows_gram}) {
    settings.gram = gram;
    grid.setup.fold_gammas.clear();
    grid_outcome plain, same, swapped;
    ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, plain)));
    // Column 0 takes gamma 0.3 on folds 0 and 2 and 2 on folds 1 and 3.
    grid.setup.fold_gammas = {0.3, 0.3, 0.3, 0.3, 2, 2, 2, 2};
    ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, same)));
    EXPECT_TRUE(same_bits(same.fold_acc, plain.fold_acc));
    grid.setup.fold_gammas = {0.3, 2, 0.3, 2, 2, 2, 2, 2};
    ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, swapped)));
    for (int32_t row : {0, 1})
      for (int32_t fold = 0; fold < 4; ++fold)
        EXPECT_EQ(swapped.fold_acc[grid_slot(grid.setup, row, 0, fold)],
                  plain.fold_acc[grid_slot(grid.setup, row, fold % 2, fold)])
            << "row " << row << " fold " << fold << " gram " << gram;
  }
}

// The same table, bit for bit, for every thread count and on every run;
// the shares of any count together give it, each training in one share.
TEST(Grid, TableIsTheSameForEveryThreadCountRunAndShareCount) {
  const grid_call whole;
  const char* saved = std::getenv("KELVO_NUM_THREADS");
  const std::string saved_text = saved ? saved : "";
  setenv("KELVO_NUM_THREADS", "1", 1);
  const grid_output reference = run_grid_call(whole);
  ASSERT_EQ(reference.fold_acc.size(), 2 * 2 * whole.folds);
  for (const char* threads : {"2", "15", "15"}) {
    setenv("KELVO_NUM_THREADS", threads, 1);
    const grid_output again = run_grid_call(whole);
    EXPECT_TRUE(same_bits(again.fold_acc, reference.fold_acc))
        << threads << " threads";
  }
  for (double shards : {2.0, 3.0, 20.0}) {
    std::vector<double> merged(reference.fold_acc.size(), 0.0);
    std::vector<double> times_trained(reference.fold_acc.size(), 0.0);
    std::vector<double> fingerprint;
    for (double shard = 1; shard <= shards; ++shard) {
      grid_call part = whole;
      part.shard = shard;
      part.shards = shards;
      const grid_output out = run_grid_call(part);
      ASSERT_EQ(out.fold_acc.size(), merged.size()) << out.console;
      if (fingerprint.empty()) fingerprint = out.fingerprint;
      EXPECT_EQ(out.fingerprint, fingerprint) << "shares of one grid";
      for (size_t at = 0; at < merged.size(); ++at)
        if (out.trained[at] == 1) {
          merged[at] = out.fold_acc[at];
          times_trained[at] += 1;
        }
    }
    EXPECT_TRUE(same_bits(merged, reference.fold_acc)) << shards << " shares";
    EXPECT_EQ(times_trained, std::vector<double>(merged.size(), 1.0));
  }
  if (saved)
    setenv("KELVO_NUM_THREADS", saved_text.c_str(), 1);
  else
    unsetenv("KELVO_NUM_THREADS");
}

TEST(Grid, FingerprintTellsGridsAndShareCountsApart) {
  const grid_call base;
  const std::vector<double> reference = run_grid_call(base).fingerprint;
  ASSERT_EQ(reference.size(), 2u);
  grid_call other_seed = base, other_gamma = base, other_folds = base,
            other_shares = base, other_params = base;
  other_seed.seed = 4;
  other_gamma.gammas[1] = 2.5;
  other_folds.folds = 3;
  other_shares.shards = 2;
  other_params.params[4] = 0.9;
  for (const grid_call& c :
       {other_seed, other_gamma, other_folds, other_shares, other_params})
    EXPECT_NE(run_grid_call(c).fingerprint, reference);
}

// Given the fold count, the engine draws the folds from the labels and the
// seed and returns them; the table and the fingerprint are those of the
// same folds given one by one. Given folds come back as they went in.
TEST(Grid, FoldCountDrawsTheFoldsFromLabelsAndSeed) {
  grid_call drawn;
  drawn.drawn_folds = true;
  drawn.folds = 5;
  const grid_output out = run_grid_call(drawn);
  const std::vector<double> labels = grid_labels();
  const std::vector<int32_t> expected =
      draw_stratified_folds(labels.data(), m, 5, drawn.seed);
  ASSERT_EQ(out.folds.size(), m) << out.console;
  for (size_t i = 0; i < m; ++i)
    EXPECT_EQ(out.folds[i], double(expected[i] + 1)) << i;
  // The same folds, given one by one.
  mxArray* in[9] = {
      test_host::make_column(grid_labels()),
      test_host::make_sparse_from_dense(d, m, grid_dense()),
      params_matrix(drawn.params),
      test_host::make_text(drawn.options),
      test_host::make_full(1, drawn.gammas.size(), drawn.gammas),
      test_host::make_column(out.folds),
      test_host::make_full(1, 1, {drawn.seed}),
      test_host::make_full(1, 2, {1, 1}),
      test_host::make_full(1, 1, {0})};
  mxArray* again[4] = {};
  kelvo_cv_grid_mexFunction(4, again, 9, const_cast<const mxArray**>(in));
  EXPECT_TRUE(same_bits(test_host::values(again[0]), out.fold_acc));
  EXPECT_EQ(test_host::values(again[2]), out.fingerprint);
  EXPECT_EQ(test_host::values(again[3]), out.folds);
  test_host::release_all(again, 4);
  test_host::release_all(in, 9);
}

TEST(Grid, ProgressLineForEveryPointOnTheCallingThread) {
  const grid_output out = run_grid_call(grid_call{}, true);
  // Four points, each line once, numbered in the order they finished.
  for (const char* text : {"point 1 of 4, ", "point 4 of 4, ",
                           "[5, 1, 0.2], gamma 2: accuracy "})
    EXPECT_NE(out.console.find(text), std::string::npos) << out.console;
  size_t lines = 0;
  for (size_t at = 0; (at = out.console.find("kelvo_cv: point", at)) !=
                      std::string::npos;
       ++at)
    ++lines;
  EXPECT_EQ(lines, 4u) << out.console;
}

// The line of a completed point: its mean over the folds trained here (in
// fold order), the seconds so far and the time left at that pace.
TEST(Grid, ProgressLineText) {
  const grid_call c;
  loaded_grid grid;
  load_grid(c, grid);
  grid_outcome outcome;
  outcome.fold_acc.assign(2 * 2 * c.folds, 0.0);
  outcome.trained.assign(2 * 2 * c.folds, 0.0);
  const double accuracies[] = {0.75, 1.0, 0.5};  // folds 0, 1, 3
  const int32_t trained_folds[] = {0, 1, 3};
  for (int k = 0; k < 3; ++k) {
    const size_t slot = grid_slot(grid.setup, 1, 1, trained_folds[k]);
    outcome.fold_acc[slot] = accuracies[k];
    outcome.trained[slot] = 1;
  }
  grid.setup.params[5] = 0.1 + 0.2;  // needs 17 digits to read back
  point_progress progress;
  progress.points = 4;
  progress.points_done = 2;
  progress.tasks = 12;
  progress.tasks_done = 4;
  char line[320];
  format_point_line(grid.setup, progress, outcome, 1, 1, 1.5, line,
                    sizeof line);
  EXPECT_STREQ(line,
               "kelvo_cv: point 2 of 4, [5, 1, 0.30000000000000004], gamma 2: "
               "accuracy 75.00%, 1.5 s so far, about 3.0 s left\n");
}

// One line naming what is wrong and 0x0 outputs.
TEST(Grid, RefusesBadCallsWithOneLine) {
  struct refusal {
    const char* name;
    void (*change)(grid_call&);
    const char* message;
  };
  const refusal cases[] = {
      {"lambda", [](grid_call& c) { c.params[3] = 0; },
       "Error: row 2 of params: lambda must be a finite number above 0\n"},
      {"theta", [](grid_call& c) { c.params[5] = 1; },
       "Error: row 2 of params: theta must be a finite number other than 1\n"},
      {"options", [](grid_call& c) { c.options = "-k 7"; },
       "Error: options must be one row of kelvo options (see help kelvo)\n"},
      {"gamma", [](grid_call& c) { c.gammas[0] = -1; },
       "Error: every gamma must be finite and above 0\n"},
      {"gamma_linear", [](grid_call& c) { c.options = "-k 0"; },
       "Error: a gamma list needs the polynomial, RBF or sigmoid kernel\n"},
      {"seed", [](grid_call& c) { c.seed = 1.5; },
       "Error: seed must be a non-negative integer\n"},
      {"shard_past_count", [](grid_call& c) { c.shard = 3, c.shards = 2; },
       "Error: shard must be [i n], integers with 1 <= i <= n\n"},
      {"shard_zero", [](grid_call& c) { c.shard = 0; },
       "Error: shard must be [i n], integers with 1 <= i <= n\n"},
      {"one_fold", [](grid_call& c) { c.folds = 1; },
       "Error: folds must hold at least two folds\n"},
      {"fold_count_one", [](grid_call& c) { c.drawn_folds = true, c.folds = 1; },
       "Error: folds must hold at least two folds\n"},
      {"fold_count_past_instances",
       [](grid_call& c) { c.drawn_folds = true, c.folds = m + 1; },
       "Error: every fold from 1 up must hold an instance\n"},
  };
  for (const refusal& r : cases) {
    grid_call c;
    r.change(c);
    const grid_output out = run_grid_call(c);
    EXPECT_EQ(out.console, r.message) << r.name;
    EXPECT_EQ(out.rows + out.cols + out.fingerprint.size(), 0u) << r.name;
  }
}

TEST(Grid, RefusesFoldsWithAGapOrAFraction) {
  for (double bad : {2.5, 0.0, 9.0}) {
    loaded_grid grid;
    mxArray* in[9] = {
        test_host::make_column(grid_labels()),
        test_host::make_sparse_from_dense(d, m, grid_dense()),
        params_matrix({1, 1, 0.5}),
        test_host::make_text("-k 2"),
        test_host::make_full(0, 0, {}),
        nullptr,
        test_host::make_full(1, 1, {1}),
        test_host::make_full(1, 2, {1, 1}),
        test_host::make_full(1, 1, {0})};
    std::vector<double> folds = grid_folds(4);
    folds[5] = bad;
    in[5] = test_host::make_column(folds);
    mxArray* out[1] = {};
    test_host::clear_console();
    kelvo_cv_grid_mexFunction(1, out, 9, const_cast<const mxArray**>(in));
    EXPECT_EQ(test_host::rows(out[0]), 0u) << bad;
    EXPECT_NE(test_host::console().find("Error: "), std::string::npos);
    test_host::release_all(out, 1);
    test_host::release_all(in, 9);
  }
}

// kelvo_cv_grid(params) answers in its first output and leaves every
// further one asked for 0x0.
TEST(Grid, ParamsCheckFillsEveryOutputAskedFor) {
  for (const std::vector<double>& row :
       {std::vector<double>{1, 1, 0.5}, std::vector<double>{1, -1, 0.5}}) {
    mxArray* in[1] = {params_matrix(row)};
    mxArray* out[3] = {};
    kelvo_cv_grid_mexFunction(3, out, 1, const_cast<const mxArray**>(in));
    ASSERT_NE(out[0], nullptr);
    EXPECT_EQ(test_host::cols(out[0]), row[1] > 0 ? 0u : 51u);
    for (int slot = 1; slot < 3; ++slot) {
      ASSERT_NE(out[slot], nullptr) << slot;
      EXPECT_EQ(test_host::rows(out[slot]) * test_host::cols(out[slot]), 0u);
    }
    test_host::release_all(out, 3);
    test_host::release_all(in, 1);
  }
}

// kelvo_cv_grid(params, options): the kernel number and -g as kelvo's
// parser reads them (as far as it reads a string it refuses), then the
// params check's answer, and 0x0 past them.
TEST(Grid, OptionsCheckAnswersAsKelvoReadsTheString) {
  struct answer {
    const char* options;
    double kernel, sets_gamma;
  };
  const answer cases[] = {
      {"", 0, 0},          {"-k 2 -g 1", 2, 1}, {"-q -k 3", 3, 0},
      {"-k 5", 5, 0},      {"-k 2 -z 1", 2, 0}, {"-g 0 -k 1", 1, 1},
      {"-k", 0, 0},
  };
  for (const answer& a : cases) {
    mxArray* in[2] = {params_matrix({1, -1, 0.5}), test_host::make_text(a.options)};
    mxArray* out[4] = {};
    kelvo_cv_grid_mexFunction(4, out, 2, const_cast<const mxArray**>(in));
    EXPECT_EQ(test_host::values(out[0]), std::vector<double>{a.kernel}) << a.options;
    EXPECT_EQ(test_host::values(out[1]), std::vector<double>{a.sets_gamma})
        << a.options;
    EXPECT_EQ(test_host::cols(out[2]), 51u) << a.options;
    EXPECT_EQ(test_host::rows(out[3]) * test_host::cols(out[3]), 0u);
    test_host::release_all(out, 4);
    test_host::release_all(in, 2);
  }
}

// An allocation failure at each creation of kelvo_cv_grid(params) with four
// outputs leaves the call with the slots written so far a prefix: the
// answer first, then the 0x0 ones.
TEST(Grid, ParamsCheckLeavesAPrefixWhenACreationFails) {
  mxArray* const unwritten = reinterpret_cast<mxArray*>(uintptr_t(0x5e41));
  for (const std::vector<double>& row :
       {std::vector<double>{1, 1, 0.5}, std::vector<double>{1, -1, 0.5}}) {
    mxArray* in[1] = {params_matrix(row)};
    for (int made = 0; made < 4; ++made) {
      SCOPED_TRACE(std::string(row[1] > 0 ? "taken" : "refused") +
                   " params, failing after " + std::to_string(made));
      const long before = test_host::live_arrays();
      mxArray* out[4] = {unwritten, unwritten, unwritten, unwritten};
      test_host::fail_creation_after(made);
      EXPECT_THROW(
          kelvo_cv_grid_mexFunction(4, out, 1, const_cast<const mxArray**>(in)),
          test_host::out_of_memory_error);
      test_host::fail_creation_after(-1);
      for (int slot = 0; slot < 4; ++slot)
        EXPECT_EQ(out[slot] != unwritten, slot < made) << "slot " << slot;
      if (made > 0) {  // the answer: '' (0x0) or the refusal's text
        EXPECT_EQ(test_host::cols(out[0]), row[1] > 0 ? 0u : 51u);
      }
      EXPECT_EQ(test_host::live_arrays(), before + made);
      test_host::release_all(out, made);
    }
    test_host::release_all(in, 1);
  }
}

// Too little memory for one training: refused before anything is built;
// room for one training at a time: fewer at once, the same table. So
// tabulated, and so from rows on demand (KELVO_GRAM=rows, the smallest
// cache), each form with its own figure and text.
TEST(Grid, MemoryDecidesTheTrainingsAtOnce) {
  const grid_call c;
  const std::vector<double> reference = run_grid_call(c).fold_acc;
  loaded_grid grid;
  load_grid(c, grid);
  call_settings settings = read_call_settings();
  settings.cache_bytes = 0;
  // Trainings side by side take a thread each: two at least, whatever the
  // machine.
  settings.threads = std::max(settings.threads, int32_t(2));
  struct form_case {
    gram_request gram;
    const char* env;
    const char* text;
  } forms[] = {{tabulated_gram, "tabulated", "matrices; "},
               {rows_gram, "rows", "from kernel rows on demand; "}};
  for (const form_case& form : forms) {
    SCOPED_TRACE(form.env);
    settings.gram = form.gram;
    settings.available = no_memory_figure;
    const grid_plan free = plan_setup(grid.setup, settings);
    ASSERT_EQ(free.rows_form, form.gram == rows_gram);
    ASSERT_GT(free.trainings_at_once, 1);
    settings.available = 1;
    const double one = plan_setup(grid.setup, settings).needed_bytes;
    settings.available = int64_t(one) + 1;
    const grid_plan single = plan_setup(grid.setup, settings);
    ASSERT_TRUE(single.fits);
    grid_outcome outcome;
    ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, outcome)));
    EXPECT_EQ(outcome.rows_form, form.gram == rows_gram);
    EXPECT_EQ(outcome.trainings_at_once, 1);
    EXPECT_TRUE(same_bits(outcome.fold_acc, reference));

    setenv("KELVO_GRAM", form.env, 1);
    setenv("KELVO_CACHE_MB", "0.001", 1);
    // Well below the least plan: the tabulated plan's figure at no memory
    // is not its least by a few bytes on one or two threads, where the
    // builder's share of the threads changes what a training holds.
    set_available_memory_override(int64_t(one) / 2);
    const grid_output refused = run_grid_call(c);
    clear_available_memory_override();
    unsetenv("KELVO_CACHE_MB");
    unsetenv("KELVO_GRAM");
    EXPECT_EQ(refused.console.find("Error: kelvo_cv needs "), 0u)
        << refused.console;
    EXPECT_NE(refused.console.find(form.text), std::string::npos)
        << refused.console;
    EXPECT_TRUE(refused.fold_acc.empty());
  }
}

// A larger data set for the rows form, so that the smallest cache holds
// fewer rows than a fold trains on: 4 classes in 7 features, 240
// instances, column-major dense.
constexpr size_t rows_d = 7, rows_m = 240;

// Instance outlier (none: rows_m) has a first feature of 1e110: the
// polynomial kernel of every pair it is in overflows. Instance i is in fold
// (i / 4) % 3.
void load_rows_grid(loaded_grid& grid, int32_t kernel, size_t params_rows,
                    size_t outlier = rows_m) {
  std::vector<double> labels(rows_m), dense(rows_d * rows_m, 0.0);
  uint32_t x = 88675123u;
  for (size_t i = 0; i < rows_m; ++i) {
    labels[i] = double(i % 4 + 1);
    for (size_t f = 0; f < rows_d; ++f) {
      x ^= x << 13;
      x ^= x >> 17;
      x ^= x << 5;
      const double lean = f == i % 4 ? 0.5 : 0.0;
      dense[i * rows_d + f] = x % 3 == 0 ? 0.0 : lean + double(x % 997) / 997.0;
    }
  }
  if (outlier < rows_m) dense[outlier * rows_d] = 1e110;
  mxArray* in[2] = {test_host::make_column(labels),
                    test_host::make_sparse_from_dense(rows_d, rows_m, dense)};
  ASSERT_EQ(load_training_data(in[0], in[1], read_call_settings(), grid.data),
            0);
  test_host::release_all(in, 2);
  grid.setup.data = &grid.data;
  grid.setup.kernel.kernel_type = kernel;
  grid.setup.kernel.degree = 3;
  grid.setup.kernel.coef0 = 0.5;
  const std::vector<double> params = {0.5, 1, 0.5, 5, 1, 0.2};
  grid.setup.params.assign(params.begin(),
                           params.begin() + long(3 * params_rows));
  grid.setup.gammas = {0.1, 0.7};
  if (params_rows == 1) grid.setup.gammas = {0.7};  // 3 trainings
  for (size_t i = 0; i < rows_m; ++i)
    grid.setup.folds.push_back(int32_t((i / 4) % 3));
  grid.setup.fold_count = 3;
  grid.setup.fold_seed = 11;
}

// Trained from rows on demand (computed, or taken from each setting's
// matrix with each pair once), or from that matrix read in place, the
// table is the tabulated one bit for bit, whatever the cache and the
// threads: with one training per thread and
// with fewer trainings than threads (3 on 8, 3 threads each), each then computing its rows
// on helpers of its own.
TEST(Grid, RowsFormGivesTheTabulatedTable) {
  for (int32_t kernel : {rbf_kernel, polynomial_kernel})
    for (size_t params_rows : {size_t(2), size_t(1)}) {
      loaded_grid grid;
      load_rows_grid(grid, kernel, params_rows);
      call_settings settings;
      settings.available = no_memory_figure;
      settings.gram = tabulated_gram;
      settings.threads = grid.setup.workers = 1;
      grid_outcome reference;
      ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, reference)));
      ASSERT_FALSE(reference.rows_form);
      for (gram_request form : {rows_gram, gathered_gram, once_gram})
        for (int32_t threads : {1, 3, 8})
          for (int64_t cache : {int64_t(-1), int64_t(0), int64_t(100000)}) {
            settings.threads = grid.setup.workers = threads;
            settings.gram = form;
            settings.cache_bytes = cache;
            grid_outcome rows;
            ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, rows)));
            EXPECT_EQ(rows.rows_form, form != once_gram);
            EXPECT_EQ(plan_setup(grid.setup, settings).pairs_once,
                      form != rows_gram);
            EXPECT_TRUE(same_bits(rows.fold_acc, reference.fold_acc))
                << "kernel " << kernel << ", " << params_rows
                << " params rows, " << threads << " threads, cache " << cache
                << ", form " << form;
            EXPECT_EQ(rows.trained, reference.trained);
            if (form == once_gram) continue;
            // Each training's share of the threads, rounded up, and a
            // row helper more where the share has helpers.
            const int32_t trainings = params_rows == 1 ? 3 : 12;
            const int32_t share = (threads + std::min(threads, trainings) - 1) /
                                  std::min(threads, trainings);
            EXPECT_EQ(plan_setup(grid.setup, settings).training_threads,
                      share > 1 ? share + 1 : share);
          }
    }
}

// The training of a fold from its own matrices, as a kelvo call on the
// fold builds them, on one thread.
solve_result train_on_own_matrices(const loaded_grid& grid, int32_t row,
                                   int32_t column, int32_t fold,
                                   const fold_problem& shared) {
  fold_problem own = shared;
  own.problem.shared_gram = nullptr;
  own.problem.workers = 1;
  build_gram_matrices(own.problem, own.options);
  solve_result result;
  train_fold(grid.setup, row, column, fold, own, result);
  return result;
}

// Every training that reads the whole data's matrix gives the bits and the
// stop of the same training on its fold's own matrices, on 1, 3 and 8
// threads (the visits in flight), and so do the table of the grid and its
// stops: also where the matrix holds values that are not finite, in a
// fold's training columns (the folds that train on the outlier stop on
// it, its value among their columns anywhere in the row) or only in
// columns that are not its own (the outlier's fold tests it); the grid
// the same with the matrix holding each pair once.
TEST(Grid, OneMatrixGridIsThePerFoldGrid) {
  struct data_case {
    int32_t kernel;
    size_t outlier;  // instance (fold (i / 4) % 3); rows_m: none
  } cases[] = {{rbf_kernel, rows_m},
               {polynomial_kernel, rows_m},
               {sigmoid_kernel, rows_m},
               {polynomial_kernel, 5},
               {polynomial_kernel, 9}};
  for (const data_case& k : cases) {
    SCOPED_TRACE("kernel " + std::to_string(k.kernel) + ", outlier " +
                 std::to_string(k.outlier));
    loaded_grid grid;
    load_rows_grid(grid, k.kernel, 2, k.outlier);
    const int32_t rows = grid_rows(grid.setup), columns = 2, folds = 3;
    grid_pairs pairs;
    std::vector<fold_problem> problems(size_t(columns * folds));
    std::vector<double> table(size_t(rows * columns * folds));
    std::vector<training_stop> stops(table.size(), stop_converged);
    for (int32_t column = 0; column < columns; ++column) {
      build_fold_problems(grid.setup, pairs, column,
                          problems.data() + column * folds);
      for (int32_t row = 0; row < rows; ++row)
        for (int32_t fold = 0; fold < folds; ++fold) {
          fold_problem& shared = problems[size_t(column * folds + fold)];
          const solve_result expected =
              train_on_own_matrices(grid, row, column, fold, shared);
          const size_t slot = grid_slot(grid.setup, row, column, fold);
          table[slot] = stop_is_failure(expected.stop)
                            ? std::numeric_limits<double>::quiet_NaN()
                            : expected.accuracy;
          stops[slot] = expected.stop;
          if (row != 1) continue;
          for (int32_t threads : {1, 3, 8}) {
            shared.problem.workers = threads;
            solve_result result;
            train_fold(grid.setup, row, column, fold, shared, result);
            EXPECT_TRUE(same_bits(result.alpha, expected.alpha) &&
                        same_bits(result.beta, expected.beta) &&
                        same_bits(result.decision_values,
                                  expected.decision_values))
                << "column " << column << " fold " << fold << ", "
                << threads << " threads";
            EXPECT_EQ(result.stop, expected.stop)
                << "column " << column << " fold " << fold << ", "
                << threads << " threads";
          }
        }
    }
    // The same from the matrix with each pair once, read in place or
    // through the rows taken from it.
    call_settings settings;
    settings.available = no_memory_figure;
    for (gram_request form : {tabulated_gram, once_gram, gathered_gram})
      for (int32_t threads : {1, 3, 8}) {
        settings.gram = form;
        settings.threads = grid.setup.workers = threads;
        grid_outcome outcome;
        ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, outcome)));
        EXPECT_EQ(outcome.rows_form, form == gathered_gram);
        EXPECT_TRUE(same_bits(outcome.fold_acc, table))
            << threads << " threads, form " << form;
        EXPECT_EQ(outcome.stops, stops) << threads << " threads, form " << form;
      }
  }
}

// A training that is not finite (a polynomial kernel with gamma 1e300
// overflows) is no error of the grid: its fold accuracy is NaN, its stop
// says why and its point's progress line says so; every other training
// keeps the bits it has in a grid without it, in both forms.
TEST(Grid, TrainingNotFiniteScoresNaNAndLeavesTheOthersAlone) {
  grid_call finite;
  finite.options = "-k 1 -c 1";
  finite.gammas = {0.3, 2};
  grid_call failing = finite;
  failing.gammas = {0.3, 1e300};
  const grid_output reference = run_grid_call(finite);
  const grid_output out = run_grid_call(failing, true);
  ASSERT_EQ(out.fold_acc.size(), reference.fold_acc.size()) << out.console;
  const size_t rows = 2, columns = 2;
  for (size_t fold = 0; fold < failing.folds; ++fold)
    for (size_t row = 0; row < rows; ++row) {
      const size_t good = (fold * columns) * rows + row;
      const size_t bad = (fold * columns + 1) * rows + row;
      EXPECT_TRUE(same_bits({out.fold_acc[good]}, {reference.fold_acc[good]}));
      EXPECT_TRUE(std::isnan(out.fold_acc[bad]));
      EXPECT_EQ(out.trained[bad], 1.0);
    }
  EXPECT_NE(out.console.find("[5, 1, 0.2], gamma 1e+300: accuracy NaN (a "
                             "training not finite), "),
            std::string::npos)
      << out.console;

  for (gram_request gram : {tabulated_gram, rows_gram}) {
    loaded_grid grid;
    load_grid(failing, grid);
    grid.setup.kernel.kernel_type = polynomial_kernel;
    grid.setup.kernel.coef0 = 1;
    call_settings settings;
    settings.available = no_memory_figure;
    settings.gram = gram;
    grid_outcome outcome;
    ASSERT_FALSE(is_refused(run_grid(grid.setup, settings, outcome)));
    for (int32_t fold = 0; fold < grid.setup.fold_count; ++fold)
      for (int32_t row = 0; row < 2; ++row) {
        EXPECT_FALSE(
            stop_is_failure(outcome.stops[grid_slot(grid.setup, row, 0, fold)]));
        EXPECT_EQ(outcome.stops[grid_slot(grid.setup, row, 1, fold)],
                  stop_kernel_not_finite);
      }
  }
}

// A thread with a stop flag reads the flag and never asks the host.
TEST(Grid, WorkerThreadsReadTheStopFlagNotTheHost) {
  set_interrupt_poll([] { return utIsInterruptPending(); });
  test_host::clear_interrupt();
  test_host::raise_interrupt_after(0);
  std::atomic<bool> stop{false};
  bool threw_before = false, threw_after = false;
  std::thread worker([&] {
    set_thread_stop_flag(&stop);
    try {
      check_interrupt();
    } catch (const call_interrupted&) {
      threw_before = true;
    }
    stop = true;
    try {
      check_interrupt();
    } catch (const call_interrupted&) {
      threw_after = true;
    }
  });
  worker.join();
  EXPECT_FALSE(threw_before) << "the host's pending interrupt was read";
  EXPECT_TRUE(threw_after);
  EXPECT_EQ(test_host::interrupt_polls(), 0);
  EXPECT_THROW(check_interrupt(), call_interrupted);  // the calling thread
  EXPECT_EQ(test_host::interrupt_polls(), 1);
  set_interrupt_poll(nullptr);
  test_host::clear_interrupt();
}

// An interrupt seen by the calling thread, while the kernel values are
// built or while the trainings run (from the matrices or from rows on
// demand), stops the grid; the outputs are empty and the interrupt stays
// pending for the host.
TEST(Grid, InterruptStopsTheGrid) {
  grid_call c;
  // Slow points (many passes each). A grid that ended before its poll
  // number polls + 1 (a fast machine runs it in fewer polls) gives its
  // whole table; the same again with twice the points.
  for (const char* form : {"tabulated", "rows"})
    for (long polls : {0L, 3L, 10L}) {
      setenv("KELVO_GRAM", form, 1);
      bool interrupted = false;
      for (int rows = 8; rows <= 256 && !interrupted; rows *= 2) {
        c.params.clear();
        for (int row = 0; row < rows; ++row)
          c.params.insert(c.params.end(), {1e9, 1, -10});
        test_host::clear_interrupt();
        test_host::raise_interrupt_after(polls);
        const grid_output out = run_grid_call(c);
        interrupted = test_host::interrupt_pending();
        if (!interrupted) {
          EXPECT_EQ(out.fold_acc.size(),
                    size_t(rows) * c.gammas.size() * c.folds)
              << form << " " << polls;
          continue;
        }
        EXPECT_EQ(out.console, "kelvo_cv: interrupted\n")
            << form << " " << polls;
        EXPECT_TRUE(out.fold_acc.empty());
      }
      unsetenv("KELVO_GRAM");
      EXPECT_TRUE(interrupted)
          << form << ": no grid stopped at poll " << polls;
      test_host::clear_interrupt();
    }
}

}  // namespace
