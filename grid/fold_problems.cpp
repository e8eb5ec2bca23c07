// The problems of the folds of one kernel setting: the setting's kernel
// of every pair, from the Gram builder, which every fold's training and
// test read in place.
#include <cmath>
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

// Labels, instance pointers and squared norms of the fold's training and
// test sets, and their places in the data (train and test, increasing);
// K is the largest training label, truncated, as kelvo's.
void split_instances(const grid_setup& setup, int32_t fold,
                     problem_set& problem, std::vector<size_t>& train,
                     std::vector<size_t>& test) {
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
}

// Large pages for the 2 MiB pages that lie wholly within values [count]:
// the system takes such a request only from a page boundary on.
void advise_whole_pages(double* values, size_t count) {
  const uintptr_t page = uintptr_t(2) << 20;
  const uintptr_t first = (uintptr_t(values) + page - 1) / page * page;
  const uintptr_t end = (uintptr_t(values + count)) / page * page;
  if (end > first) advise_large_pages(reinterpret_cast<void*>(first), end - first);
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
  instances.train_gram.resize(m * m);
  advise_whole_pages(instances.train_gram.data(), m * m);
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
  problem.shared_count = setup.data->num_train;
  problem.shared_finite = pairs.finite[size_t(column)] != 0;
  problem.train_columns.resize(train.size());
  problem.test_columns.resize(test.size());
  for (size_t l = 0; l < train.size(); ++l)
    problem.train_columns[l] = pairs.place[train[l]];
  for (size_t j = 0; j < test.size(); ++j)
    problem.test_columns[j] = pairs.place[test[j]];
}

}  // namespace

void release_pair_kernels(grid_pairs& pairs, int32_t column) {
  if (size_t(column) < pairs.kernels.size())
    gram_vector().swap(pairs.kernels[size_t(column)]);
}

void build_fold_problems(const grid_setup& setup, grid_pairs& pairs,
                         int32_t column, fold_problem* folds) {
  const kernel_options options = setting_options(setup, column);
  const bool linear = options.kernel_type == linear_kernel;
  const size_t columns = size_t(grid_columns(setup));
  pairs.kernels.resize(columns);
  pairs.finite.resize(columns, 0);
  gram_vector& kernels = pairs.kernels[size_t(column)];
  if (!linear && pairs.place.empty()) place_by_fold(setup, pairs);
  if (!linear && kernels.empty()) {
    build_pair_kernels(setup, pairs, options, kernels);
    pairs.finite[size_t(column)] = all_finite(setup, kernels);
  }
  std::vector<size_t> train, test;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold) {
    fold_problem& target = folds[fold];
    target.options = options;
    target.problem = problem_set{};
    split_instances(setup, fold, target.problem, train, test);
    if (!linear)
      share_pair_kernels(setup, pairs, column, train, test, target.problem);
  }
}

void build_fold_row_problems(const grid_setup& setup, int32_t column,
                             const grid_plan& plan, fold_problem* folds) {
  const kernel_options options = setting_options(setup, column);
  std::vector<size_t> train, test;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold) {
    fold_problem& target = folds[fold];
    target.options = options;
    split_instances(setup, fold, target.problem, train, test);
    target.problem.rows_form = true;
    target.problem.cache_bytes = plan.cache_bytes;
    target.problem.workers = plan.training_threads;
  }
}
