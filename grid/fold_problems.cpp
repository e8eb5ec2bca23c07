// The problems of the folds of one kernel setting: the setting's kernel
// of every pair, from the pair dot products the settings share, and each
// fold's training and test matrices taken from it.
#include <cstdint>
#include <vector>

#include "grid/grid.h"
#include "machine/pages.h"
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
// test sets; K is the largest training label, truncated, as kelvo's (or,
// own_classes, the training set's class count).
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

// Large pages for the 2 MiB pages that lie wholly within values [count]:
// the system takes such a request only from a page boundary on.
void advise_whole_pages(double* values, size_t count) {
  const uintptr_t page = uintptr_t(2) << 20;
  const uintptr_t first = (uintptr_t(values) + page - 1) / page * page;
  const uintptr_t end = (uintptr_t(values + count)) / page * page;
  if (end > first) advise_large_pages(reinterpret_cast<void*>(first), end - first);
}

// The setting's kernel of every pair from their dot products and squared
// norms: k(x_i, x_j) depends on the pair alone. The Gram builder takes the
// row's instance first; the RBF sum of the two norms is the same either
// way round.
void fill_pair_kernels(const grid_setup& setup, const grid_pairs& pairs,
                       const kernel_options& options, gram_vector& kernels) {
  const gram_vector& dots = pairs.dots;
  const std::vector<double>& norms = setup.data->train_sq_norms;
  const size_t m = size_t(setup.data->num_train);
  kernels.resize(m * m);
  advise_whole_pages(kernels.data(), m * m);
  run_ranges(setup.workers, m, 16, [&](size_t first, size_t last, int32_t) {
    for (size_t i = first; i < last; ++i)
      for (size_t j = 0; j < m; ++j)
        kernels[i * m + j] =
            kernel_value(options, dots[i * m + j], norms[i], norms[j]);
  });
}

// train_gram and test_gram of the fold, taken from the kernel of every
// pair.
void take_fold_gram(const grid_setup& setup, const gram_vector& kernels,
                    const std::vector<size_t>& train,
                    const std::vector<size_t>& test, problem_set& problem) {
  const size_t m = size_t(setup.data->num_train);
  const size_t m_f = train.size(), m_t = test.size();
  problem.train_gram.resize(m_f * m_f);
  problem.test_gram.resize(m_t * m_f);
  // Untouched as yet: on large pages the workers fill them with far fewer
  // page faults, and the trainings read their rows at random with far
  // fewer translation misses.
  advise_whole_pages(problem.train_gram.data(), m_f * m_f);
  advise_whole_pages(problem.test_gram.data(), m_t * m_f);
  run_ranges(setup.workers, m_f + m_t, 64,
             [&](size_t first, size_t last, int32_t) {
               for (size_t r = first; r < last; ++r) {
                 const bool is_train = r < m_f;
                 const double* from =
                     kernels.data() + (is_train ? train[r] : test[r - m_f]) * m;
                 double* to = is_train ? problem.train_gram.data() + r * m_f
                                       : problem.test_gram.data() +
                                             (r - m_f) * m_f;
                 for (size_t l = 0; l < m_f; ++l) to[l] = from[train[l]];
               }
             });
}

}  // namespace

void build_pair_dots(const grid_setup& setup, grid_pairs& pairs) {
  if (setup.kernel.kernel_type == linear_kernel || !pairs.dots.empty())
    return;
  // The Gram builder fills the train_gram of the problem it is given: here
  // a problem of the data's instances and norms alone, whose matrix then
  // becomes the pair dots. Every dot-product route gives the same bits;
  // without the data's entry pool the builder takes the merge where it
  // would scatter an instance of over 2^20 features.
  const problem_set& data = *setup.data;
  const size_t m = size_t(data.num_train);
  problem_set instances;
  instances.num_train = data.num_train;
  instances.num_features = data.num_features;
  instances.workers = data.workers;
  instances.train_instances = data.train_instances;
  instances.train_sq_norms = data.train_sq_norms;
  // The builder keeps the size and fills the pages untouched as yet.
  instances.train_gram.resize(m * m);
  advise_whole_pages(instances.train_gram.data(), m * m);
  kernel_options dot_only;  // the linear kernel's value is the dot product
  build_gram_matrices(instances, dot_only);
  pairs.dots.swap(instances.train_gram);
}

void release_pair_dots(grid_pairs& pairs) { gram_vector().swap(pairs.dots); }

void build_fold_problems(const grid_setup& setup, grid_pairs& pairs,
                         int32_t column, fold_problem* folds) {
  const kernel_options options = setting_options(setup, column);
  const bool linear = options.kernel_type == linear_kernel;
  // A gamma of each fold's own: every fold's kernel values anew.
  const bool per_fold = !setup.fold_gammas.empty();
  build_pair_dots(setup, pairs);
  gram_vector kernels;
  if (!linear && !per_fold) fill_pair_kernels(setup, pairs, options, kernels);
  std::vector<size_t> train, test;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold) {
    fold_problem& target = folds[fold];
    target.options = fold_options(setup, column, fold);
    split_instances(setup, fold, target, train, test);
    if (linear) continue;
    if (per_fold) fill_pair_kernels(setup, pairs, target.options, kernels);
    take_fold_gram(setup, kernels, train, test, target.problem);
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
