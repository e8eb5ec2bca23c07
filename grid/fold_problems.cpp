// The problems of the folds of one kernel setting: the setting's kernel
// of every pair, from the Gram builder, which every fold's training and
// test read in place; or, where each fold has a gamma of its own, each
// fold's own matrices.
#include <cmath>
#include <cstdint>
#include <vector>

#include "grid/grid.h"
#include "parallel/parallel.h"

namespace {

kernel_options setting_options(const grid_setup& setup, int32_t column) {
  kernel_options options = setup.kernel;
  if (!setup.gammas.empty()) options.gamma = setup.gammas[size_t(column)];
  return options;
}

// The kernel of column's trainings on fold.
kernel_options fold_options(const grid_setup& setup, int32_t column,
                            int32_t fold) {
  kernel_options options = setting_options(setup, column);
  if (!setup.fold_gammas.empty())
    options.gamma = setup.fold_gammas[size_t(column) * size_t(setup.fold_count) +
                                      size_t(fold)];
  return options;
}

// own_classes: the training set's classes numbered 1 .. K_f in order into
// its labels and the test labels (0, never predicted, for a class the
// training set lacks), and class_of [K_f] the data's number of each.
// The place of a class number 1 .. K in a table of K + 1; 0 for a label
// that names no class.
size_t class_place(double label, size_t K) {
  return label >= 1 && label <= double(K) ? size_t(label) : 0;
}

void number_own_classes(const grid_setup& setup, fold_problem& target) {
  problem_set& problem = target.problem;
  const size_t K = size_t(setup.data->num_classes);
  std::vector<double> own(K + 1, 0.0);  // [K+1] the own number, 0: absent
  for (double label : problem.train_labels) own[class_place(label, K)] = 1;
  own[0] = 0;
  target.class_of.clear();
  for (size_t c = 1; c <= K; ++c)
    if (own[c] != 0) {
      target.class_of.push_back(int32_t(c));
      own[c] = double(target.class_of.size());
    }
  for (double& label : problem.train_labels) label = own[class_place(label, K)];
  for (double& label : problem.test_labels) label = own[class_place(label, K)];
  problem.num_classes = int32_t(target.class_of.size());
}

// Labels, instance pointers and squared norms of the fold's training and
// test sets, and their places in the data (train and test, increasing);
// K is the largest training label, truncated, as kelvo's (or, own_classes,
// the training set's class count).
void split_instances(const grid_setup& setup, int32_t fold,
                     fold_problem& target, std::vector<size_t>& train,
                     std::vector<size_t>& test) {
  problem_set& problem = target.problem;
  const problem_set& data = *setup.data;
  train.clear();
  test.clear();
  for (size_t i = 0; i < size_t(data.num_train); ++i)
    (setup.folds[i] == fold ? test : train).push_back(i);
  problem.num_train = int32_t(train.size());
  problem.num_test = int32_t(test.size());
  problem.num_features = data.num_features;
  double largest = 0;
  for (size_t i : train) {
    problem.train_labels.push_back(data.train_labels[i]);
    problem.train_instances.push_back(data.train_instances[i]);
    problem.train_sq_norms.push_back(data.train_sq_norms[i]);
    if (data.train_labels[i] > largest) largest = data.train_labels[i];
  }
  for (size_t i : test) {
    problem.test_labels.push_back(data.train_labels[i]);
    problem.test_instances.push_back(data.train_instances[i]);
  }
  problem.num_classes = int32_t(largest);
  if (setup.own_classes) number_own_classes(setup, target);
}

// The setting's kernel of every pair from the Gram builder, as it builds
// a kelvo call's matrix: a problem of the data's instances and norms
// alone, whose training matrix becomes the pairs' (the upper triangle,
// each value the dot product and then the formula with the row's instance
// first, mirrored). Every dot-product route gives the same bits; without
// the data's entry pool the builder takes the merge where it would scatter
// an instance of over 2^20 features. Measured on 20 000 images: building
// each setting's matrix so takes about as long as taking it from dot
// products tabulated once, which would hold another m*m values (the fresh
// pages of each matrix cost the most).
void build_pair_kernels(const grid_setup& setup, const grid_pairs& pairs,
                        const kernel_options& options, gram_vector& kernels) {
  const problem_set& data = *setup.data;
  const size_t m = size_t(data.num_train);
  problem_set instances;
  instances.num_train = data.num_train;
  instances.num_features = data.num_features;
  instances.workers =
      pairs.build_threads > 0 ? pairs.build_threads : setup.workers;
  instances.train_instances.resize(m);
  instances.train_sq_norms.resize(m);
  for (size_t i = 0; i < m; ++i) {
    const size_t at = size_t(pairs.place[i]);
    instances.train_instances[at] = data.train_instances[i];
    instances.train_sq_norms[at] = data.train_sq_norms[i];
  }
  // The builder keeps the size and fills the pages untouched as yet.
  instances.gram_once = pairs.once;
  const size_t values = pairs.once ? once_size(m) : m * m;
  instances.train_gram.resize(values);
  build_gram_matrices(instances, options);
  kernels.swap(instances.train_gram);
}

// True when every value of kernels [count] is finite; the workers check
// stretches.
bool all_finite(const grid_setup& setup, const gram_vector& kernels) {
  const size_t per_task = size_t(1) << 16;
  std::vector<char> finite(range_count(kernels.size(), per_task), 1);
  run_ranges(setup.workers, kernels.size(), per_task,
             [&](size_t first, size_t last, int32_t) {
               for (size_t k = first; k < last; ++k)
                 if (!std::isfinite(kernels[k])) finite[first / per_task] = 0;
             });
  for (char stretch_finite : finite)
    if (!stretch_finite) return false;
  return true;
}

// The places of the instances in the kernels of every pair: fold by
// fold, each fold's in the data's order. A fold's training then reads a
// kernel row in k - 1 stretches that hold its own values alone (in the
// data's order its values lie among the test instances', and every cache
// line of the row comes from memory), while its sums still add them in
// the data's order.
void place_by_fold(const grid_setup& setup, grid_pairs& pairs) {
  const size_t m = setup.folds.size();
  std::vector<int32_t> next(size_t(setup.fold_count) + 1, 0);
  for (int32_t fold : setup.folds) next[size_t(fold) + 1] += 1;
  for (size_t f = 1; f < next.size(); ++f) next[f] += next[f - 1];
  pairs.place.resize(m);
  for (size_t i = 0; i < m; ++i)
    pairs.place[i] = next[size_t(setup.folds[i])]++;
}

// The fold reads the kernel of every pair in place: its training instance
// l is the matrix's row and column place[train[l]], its test instance j
// place[test[j]].
void share_pair_kernels(const grid_setup& setup, const grid_pairs& pairs,
                        int32_t column, const std::vector<size_t>& train,
                        const std::vector<size_t>& test,
                        problem_set& problem) {
  problem.shared_gram = pairs.kernels[size_t(column)].data();
  problem.shared_once = pairs.once;
  problem.shared_count = setup.data->num_train;
  problem.shared_finite = pairs.finite[size_t(column)] != 0;
  problem.train_columns.resize(train.size());
  problem.test_columns.resize(test.size());
  for (size_t l = 0; l < train.size(); ++l)
    problem.train_columns[l] = pairs.place[train[l]];
  for (size_t j = 0; j < test.size(); ++j)
    problem.test_columns[j] = pairs.place[test[j]];
}

// The fold's own training and test matrices, as the Gram builder builds
// them for a kelvo call on the fold with its kernel (a gamma of the
// fold's own, which no other fold shares).
void build_fold_gram(const grid_setup& setup, const grid_pairs& pairs,
                     fold_problem& target) {
  problem_set& problem = target.problem;
  const size_t m_f = size_t(problem.num_train);
  const size_t m_t = size_t(problem.num_test);
  problem.workers =
      pairs.build_threads > 0 ? pairs.build_threads : setup.workers;
  // The builder keeps the sizes and fills the pages untouched as yet.
  problem.train_gram.resize(m_f * m_f);
  problem.test_gram.resize(m_t * m_f);
  build_gram_matrices(problem, target.options);
}

}  // namespace

void release_pair_kernels(grid_pairs& pairs, int32_t column,
                          int32_t threads) {
  if (size_t(column) >= pairs.kernels.size()) return;
  gram_vector& kernels = pairs.kernels[size_t(column)];
  return_array_pages(kernels, threads);
  gram_vector().swap(kernels);
}

void build_fold_problems(const grid_setup& setup, grid_pairs& pairs,
                         int32_t column, fold_problem* folds) {
  const kernel_options options = setting_options(setup, column);
  const bool linear = options.kernel_type == linear_kernel;
  // A gamma of each fold's own: each fold's matrices of its own.
  const bool per_fold = !linear && !setup.fold_gammas.empty();
  const size_t columns = size_t(grid_columns(setup));
  pairs.kernels.resize(columns);
  pairs.finite.resize(columns, 0);
  gram_vector& kernels = pairs.kernels[size_t(column)];
  if (!linear && !per_fold && pairs.place.empty()) place_by_fold(setup, pairs);
  if (!linear && !per_fold && kernels.empty()) {
    build_pair_kernels(setup, pairs, options, kernels);
    pairs.finite[size_t(column)] = all_finite(setup, kernels);
  }
  std::vector<size_t> train, test;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold) {
    fold_problem& target = folds[fold];
    target.options = fold_options(setup, column, fold);
    target.problem = problem_set{};
    split_instances(setup, fold, target, train, test);
    if (per_fold)
      build_fold_gram(setup, pairs, target);
    else if (!linear)
      share_pair_kernels(setup, pairs, column, train, test, target.problem);
  }
}

void build_fold_row_problems(const grid_setup& setup, int32_t column,
                             const grid_plan& plan, fold_problem* folds) {
  std::vector<size_t> train, test;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold) {
    fold_problem& target = folds[fold];
    target.options = fold_options(setup, column, fold);
    split_instances(setup, fold, target, train, test);
    target.problem.rows_form = true;
    target.problem.cache_bytes = plan.cache_bytes;
    target.problem.workers = plan.training_threads;
  }
}
