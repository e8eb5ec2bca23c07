// Running a grid: the fold problems of each kernel setting, then every
// training of the share on the workers, the calling thread polling for
// interrupts and printing the progress lines.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "call/plan.h"
#include "console/interrupt.h"
#include "console/profile.h"
#include "grid/grid.h"
#include "machine/memory.h"
#include "machine/pages.h"
#include "parallel/parallel.h"
#include "solver/driver.h"
#include "solver/random_stream.h"

namespace {

// One (grid point, fold) training.
struct grid_task {
  int32_t row = 0, column = 0, fold = 0;
  size_t slot = 0;        // place in fold_acc
  double lambda = 0;      // the point's lambda: the larger, the more passes
  int32_t train_size = 0; // instances of the fold's training set
};

kernel_options setting_options(const grid_setup& setup, int32_t column) {
  kernel_options options = setup.kernel;
  if (!setup.gammas.empty()) options.gamma = setup.gammas[size_t(column)];
  return options;
}

// Labels, instance pointers and squared norms of the fold's training and
// test sets; K is the largest training label, truncated, as kelvo's.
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

// The setting's kernel of every pair from their dot products (the data's
// train_gram) and squared norms: k(x_i, x_j) depends on the pair alone.
// The Gram builder takes the row's instance first; the RBF sum of the two
// norms is the same either way round.
void fill_pair_kernels(const grid_setup& setup, const kernel_options& options,
                       gram_vector& kernels) {
  const gram_vector& dots = setup.data->train_gram;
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

void build_pair_dots(const grid_setup& setup) {
  if (setup.kernel.kernel_type == linear_kernel ||
      !setup.data->train_gram.empty())
    return;
  kernel_options dot_only;  // the linear kernel's value is the dot product
  // The builder keeps the size and fills the pages untouched as yet.
  const size_t m = size_t(setup.data->num_train);
  setup.data->train_gram.resize(m * m);
  advise_whole_pages(setup.data->train_gram.data(), m * m);
  build_gram_matrices(*setup.data, dot_only);
}

void build_fold_problems(const grid_setup& setup, int32_t column,
                         fold_problem* folds) {
  const kernel_options options = setting_options(setup, column);
  const bool linear = options.kernel_type == linear_kernel;
  build_pair_dots(setup);
  gram_vector kernels;
  if (!linear) fill_pair_kernels(setup, options, kernels);
  std::vector<size_t> train, test;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold) {
    fold_problem& target = folds[fold];
    target.options = options;
    split_instances(setup, fold, target.problem, train, test);
    if (!linear) take_fold_gram(setup, kernels, train, test, target.problem);
  }
}

void train_fold(const grid_setup& setup, int32_t row, int32_t column,
                int32_t fold, const fold_problem& problem,
                solve_result& result) {
  solver_state state;
  prepare_solver(problem.problem, problem.options, state, result);
  state.workers = 1;
  state.lambda = setup.params[size_t(row) * 3];
  state.mu = setup.params[size_t(row) * 3 + 1];
  state.theta = setup.params[size_t(row) * 3 + 2];
  random_stream stream;
  const int32_t point = row * grid_columns(setup) + column;
  seed_random_stream(stream, training_seed(setup.seed, point, fold));
  state.random = &stream;
  run_solver(state, result);
}

namespace {

// What the workers and the calling thread share while trainings run.
struct grid_run {
  const grid_setup* setup = nullptr;
  const std::vector<grid_task>* tasks = nullptr;
  const std::vector<fold_problem>* folds = nullptr;
  std::atomic<size_t> next{0};       // the next task to hand out
  std::atomic<bool> stop{false};     // set on an interrupt or a failure
  std::mutex lock;                   // guards what follows
  std::condition_variable changed;   // a task finished or failed
  std::vector<double> accuracy;      // [tasks] accuracy of each finished task
  std::vector<size_t> finished;      // tasks in the order they finished
  std::exception_ptr failure;        // the first failure of a worker
};

void work_on_grid(grid_run& run) {
  set_thread_stop_flag(&run.stop);
  const std::vector<grid_task>& tasks = *run.tasks;
  while (!run.stop) {
    const size_t t = run.next.fetch_add(1);
    if (t >= tasks.size()) break;
    const grid_task& task = tasks[t];
    try {
      const size_t setting = size_t(task.column) *
                                 size_t(run.setup->fold_count) +
                             size_t(task.fold);
      solve_result result;
      train_fold(*run.setup, task.row, task.column, task.fold,
                 (*run.folds)[setting], result);
      std::lock_guard<std::mutex> hold(run.lock);
      run.accuracy[t] = result.accuracy;
      run.finished.push_back(t);
    } catch (const call_interrupted&) {
      break;  // stopped by the calling thread or by another failure
    } catch (...) {
      std::lock_guard<std::mutex> hold(run.lock);
      if (!run.failure) run.failure = std::current_exception();
      run.stop = true;
    }
    run.changed.notify_one();
  }
  set_thread_stop_flag(nullptr);
  run.changed.notify_one();
}

// Per grid point: its trainings in this run and those finished.
struct point_progress {
  std::vector<int32_t> expected;  // [points] trainings of the point here
  std::vector<int32_t> done;      // [points] finished
  std::vector<double> sum;        // [points] their accuracies, fold order
  int32_t points = 0;             // points with any training here
  int32_t points_done = 0;
  size_t tasks = 0, tasks_done = 0;
  double start = 0;               // profile_clock() at the grid's start
};

// The shortest decimal text that reads back as exactly value.
void exact_text(double value, char* text, size_t size) {
  std::snprintf(text, size, "%.15g", value);
  if (std::strtod(text, nullptr) != value)
    std::snprintf(text, size, "%.17g", value);
}

void report_point(const grid_setup& setup, point_progress& progress,
                  const grid_outcome& outcome, int32_t row, int32_t column) {
  progress.points_done += 1;
  if (!setup.report) return;
  // The point's mean over its folds, each added in fold order.
  double sum = 0;
  int32_t count = 0;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold) {
    const size_t slot = grid_slot(setup, row, column, fold);
    if (outcome.trained[slot] == 0) continue;
    sum = sum + outcome.fold_acc[slot];
    count += 1;
  }
  char where[160], lambda[32], mu[32], theta[32], gamma[32];
  exact_text(setup.params[size_t(row) * 3], lambda, sizeof lambda);
  exact_text(setup.params[size_t(row) * 3 + 1], mu, sizeof mu);
  exact_text(setup.params[size_t(row) * 3 + 2], theta, sizeof theta);
  std::snprintf(where, sizeof where, "[%s, %s, %s]", lambda, mu, theta);
  if (!setup.gammas.empty()) {
    exact_text(setup.gammas[size_t(column)], gamma, sizeof gamma);
    std::snprintf(where + std::strlen(where), sizeof where - std::strlen(where),
                  ", gamma %s", gamma);
  }
  const double seconds = profile_clock() - progress.start;
  const double left = seconds / double(progress.tasks_done) *
                      double(progress.tasks - progress.tasks_done);
  char line[320];
  std::snprintf(line, sizeof line,
                "kelvo_cv: point %d of %d, %s: accuracy %.2f%%, %.1f s so far, "
                "about %.1f s left\n",
                progress.points_done, progress.points, where,
                100 * (sum / double(count)), seconds, left);
  setup.report(line);
}

// Takes the finished tasks into outcome and prints the points they
// complete; the calling thread only.
void collect_finished(grid_run& run, const std::vector<size_t>& finished,
                      point_progress& progress, grid_outcome& outcome) {
  const grid_setup& setup = *run.setup;
  for (size_t t : finished) {
    const grid_task& task = (*run.tasks)[t];
    outcome.fold_acc[task.slot] = run.accuracy[t];
    outcome.trained[task.slot] = 1;
    progress.tasks_done += 1;
    const size_t point =
        size_t(task.row) * size_t(grid_columns(setup)) + size_t(task.column);
    if (++progress.done[point] == progress.expected[point])
      report_point(setup, progress, outcome, task.row, task.column);
  }
}

// Starts workers threads on tasks and waits for them, polling for an
// interrupt every 20 ms; every thread is joined on every path.
void run_tasks_of_batch(const grid_setup& setup,
                        const std::vector<grid_task>& tasks,
                        const std::vector<fold_problem>& folds,
                        int32_t workers, point_progress& progress,
                        grid_outcome& outcome) {
  grid_run run;
  run.setup = &setup;
  run.tasks = &tasks;
  run.folds = &folds;
  run.accuracy.assign(tasks.size(), 0.0);
  std::vector<std::thread> threads;
  std::exception_ptr stopped_by;
  try {
    for (int32_t w = 0; w < workers; ++w) {
      try {
        threads.emplace_back(work_on_grid, std::ref(run));
      } catch (const std::system_error&) {
        if (threads.empty()) throw;
        break;  // no further thread to be had: the ones started do the work
      }
    }
    std::vector<size_t> finished;
    size_t taken = 0;
    for (;;) {
      bool ended;
      {
        std::unique_lock<std::mutex> hold(run.lock);
        run.changed.wait_for(hold, std::chrono::milliseconds(20));
        finished.assign(run.finished.begin() + long(taken),
                        run.finished.end());
        taken = run.finished.size();
        ended = taken == tasks.size() || run.failure;
      }
      collect_finished(run, finished, progress, outcome);
      if (ended) break;
      check_interrupt();
    }
  } catch (...) {
    stopped_by = std::current_exception();
  }
  run.stop = true;
  for (std::thread& thread : threads) thread.join();
  if (run.failure) std::rethrow_exception(run.failure);
  if (stopped_by) std::rethrow_exception(stopped_by);
}

// The trainings of the share, longest expected first: the larger lambda
// the more passes (measured on 5000 images: lambda 1000 trains five to ten
// times as long as lambda 1),
// and among equal lambdas the larger training sets.
bool longer_first(const grid_task& a, const grid_task& b) {
  if (a.lambda != b.lambda) return a.lambda > b.lambda;
  return a.train_size > b.train_size;
}

std::vector<grid_task> share_tasks(const grid_setup& setup) {
  std::vector<int64_t> fold_sizes(size_t(setup.fold_count), 0);
  for (int32_t fold : setup.folds) ++fold_sizes[size_t(fold)];
  std::vector<grid_task> tasks;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold)
    for (int32_t column = 0; column < grid_columns(setup); ++column)
      for (int32_t row = 0; row < grid_rows(setup); ++row) {
        grid_task task;
        task.row = row;
        task.column = column;
        task.fold = fold;
        task.slot = grid_slot(setup, row, column, fold);
        if (!in_share(setup, row, column, fold)) continue;
        task.lambda = setup.params[size_t(row) * 3];
        task.train_size = int32_t(setup.folds.size()) -
                          int32_t(fold_sizes[size_t(fold)]);
        tasks.push_back(task);
      }
  std::stable_sort(tasks.begin(), tasks.end(), longer_first);
  return tasks;
}

}  // namespace

void release_pair_dots(const grid_setup& setup) {
  gram_vector().swap(setup.data->train_gram);
  gram_vector().swap(setup.data->test_gram);
}

bool run_grid(const grid_setup& setup, const call_settings& settings,
              grid_outcome& outcome) {
  const size_t slots = size_t(grid_rows(setup)) * size_t(grid_columns(setup)) *
                       size_t(setup.fold_count);
  const std::vector<grid_task> tasks = share_tasks(setup);
  // The kernel settings the share needs, in column order.
  std::vector<int32_t> columns;
  for (int32_t column = 0; column < grid_columns(setup); ++column)
    for (const grid_task& task : tasks)
      if (task.column == column) {
        columns.push_back(column);
        break;
      }
  const grid_plan plan =
      plan_grid(grid_sizes_of(setup), settings, int32_t(columns.size()),
                workers_for(setup.workers, tasks.size()));
  if (!plan.fits) return false;
  outcome.settings_at_once = plan.settings_at_once;
  outcome.trainings_at_once = plan.trainings_at_once;
  outcome.fold_acc.assign(slots, 0.0);
  outcome.trained.assign(slots, 0.0);

  point_progress progress;
  const size_t points = size_t(grid_rows(setup)) * size_t(grid_columns(setup));
  progress.expected.assign(points, 0);
  progress.done.assign(points, 0);
  for (const grid_task& task : tasks) {
    const size_t point =
        size_t(task.row) * size_t(grid_columns(setup)) + size_t(task.column);
    if (progress.expected[point]++ == 0) progress.points += 1;
  }
  progress.tasks = tasks.size();
  progress.start = profile_clock();

  std::vector<fold_problem> folds(size_t(grid_columns(setup)) *
                                  size_t(setup.fold_count));
  for (size_t first = 0; first < columns.size();
       first += size_t(outcome.settings_at_once)) {
    const size_t last = std::min(columns.size(),
                                 first + size_t(outcome.settings_at_once));
    std::vector<grid_task> batch;
    for (size_t c = first; c < last; ++c) {
      build_fold_problems(
          setup, columns[c],
          folds.data() + size_t(columns[c]) * size_t(setup.fold_count));
      for (const grid_task& task : tasks)
        if (task.column == columns[c]) batch.push_back(task);
    }
    if (last == columns.size()) release_pair_dots(setup);
    std::stable_sort(batch.begin(), batch.end(), longer_first);
    run_tasks_of_batch(setup, batch, folds,
                       workers_for(outcome.trainings_at_once, batch.size()),
                       progress, outcome);
    for (size_t c = first; c < last; ++c)
      for (int32_t fold = 0; fold < setup.fold_count; ++fold) {
        fold_problem& done = folds[size_t(columns[c]) *
                                       size_t(setup.fold_count) +
                                   size_t(fold)];
        done.problem = problem_set{};
      }
  }
  release_pair_dots(setup);
  return true;
}
