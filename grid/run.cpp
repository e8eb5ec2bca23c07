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
#include <thread>
#include <vector>

#include "console/interrupt.h"
#include "console/profile.h"
#include "grid/grid.h"
#include "machine/memory.h"
#include "parallel/parallel.h"
#include "solver/driver.h"
#include "solver/random_stream.h"

namespace {

// One (grid point, fold) training.
struct grid_task {
  int32_t row = 0, column = 0, fold = 0;
  size_t slot = 0;    // place in fold_acc
  double cost = 0;    // expected work, for the order of the trainings
};

kernel_options setting_options(const grid_spec& spec, int32_t column) {
  kernel_options options = spec.kernel;
  if (!spec.gammas.empty()) options.gamma = spec.gammas[size_t(column)];
  return options;
}

// Labels, instance pointers and squared norms of the fold's training and
// test sets; K is the largest training label, truncated, as kelvo's.
void split_instances(const grid_spec& spec, int32_t fold,
                     problem_set& problem, std::vector<size_t>& train,
                     std::vector<size_t>& test) {
  const problem_set& data = *spec.data;
  train.clear();
  test.clear();
  for (size_t i = 0; i < size_t(data.num_train); ++i)
    (spec.folds[i] == fold ? test : train).push_back(i);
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

// train_gram and test_gram of the fold from the data's matrix of every
// pair: k(x_i, x_j) depends on the pair alone.
void take_fold_gram(const grid_spec& spec, const std::vector<size_t>& train,
                    const std::vector<size_t>& test, problem_set& problem) {
  const gram_vector& whole = spec.data->train_gram;
  const size_t m = size_t(spec.data->num_train);
  const size_t m_f = train.size(), m_t = test.size();
  problem.train_gram.resize(m_f * m_f);
  problem.test_gram.resize(m_t * m_f);
  run_ranges(spec.workers, m_f + m_t, 64,
             [&](size_t first, size_t last, int32_t) {
               for (size_t r = first; r < last; ++r) {
                 const bool is_train = r < m_f;
                 const double* from =
                     whole.data() + (is_train ? train[r] : test[r - m_f]) * m;
                 double* to = is_train ? problem.train_gram.data() + r * m_f
                                       : problem.test_gram.data() +
                                             (r - m_f) * m_f;
                 for (size_t l = 0; l < m_f; ++l) to[l] = from[train[l]];
               }
             });
}

}  // namespace

void build_fold_problems(const grid_spec& spec, int32_t column,
                         fold_problem* folds) {
  const kernel_options options = setting_options(spec, column);
  const bool linear = options.kernel_type == linear_kernel;
  if (!linear) build_gram_matrices(*spec.data, options);
  std::vector<size_t> train, test;
  for (int32_t fold = 0; fold < spec.fold_count; ++fold) {
    fold_problem& target = folds[fold];
    target.options = options;
    split_instances(spec, fold, target.problem, train, test);
    if (!linear) take_fold_gram(spec, train, test, target.problem);
  }
  gram_vector().swap(spec.data->train_gram);
  gram_vector().swap(spec.data->test_gram);
}

void train_fold(const grid_spec& spec, int32_t row, int32_t column,
                int32_t fold, const fold_problem& problem,
                solve_result& result) {
  solver_state state;
  prepare_solver(problem.problem, problem.options, state, result);
  state.workers = 1;
  state.lambda = spec.params[size_t(row) * 3];
  state.mu = spec.params[size_t(row) * 3 + 1];
  state.theta = spec.params[size_t(row) * 3 + 2];
  random_stream stream;
  const int32_t point = row * grid_columns(spec) + column;
  seed_random_stream(stream, training_seed(spec.seed, point, fold));
  state.random = &stream;
  run_solver(state, result);
}

namespace {

// What the workers and the calling thread share while trainings run.
struct grid_run {
  const grid_spec* spec = nullptr;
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
      const size_t setting =
          size_t(task.column) * size_t(run.spec->fold_count) + size_t(task.fold);
      solve_result result;
      train_fold(*run.spec, task.row, task.column, task.fold,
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

void report_point(const grid_spec& spec, point_progress& progress,
                  const grid_outcome& outcome, int32_t row, int32_t column) {
  progress.points_done += 1;
  if (!spec.report) return;
  // The point's mean over its folds, each added in fold order.
  double sum = 0;
  int32_t count = 0;
  for (int32_t fold = 0; fold < spec.fold_count; ++fold) {
    const size_t slot = grid_slot(spec, row, column, fold);
    if (outcome.trained[slot] == 0) continue;
    sum = sum + outcome.fold_acc[slot];
    count += 1;
  }
  char where[160], lambda[32], mu[32], theta[32], gamma[32];
  exact_text(spec.params[size_t(row) * 3], lambda, sizeof lambda);
  exact_text(spec.params[size_t(row) * 3 + 1], mu, sizeof mu);
  exact_text(spec.params[size_t(row) * 3 + 2], theta, sizeof theta);
  std::snprintf(where, sizeof where, "[%s, %s, %s]", lambda, mu, theta);
  if (!spec.gammas.empty()) {
    exact_text(spec.gammas[size_t(column)], gamma, sizeof gamma);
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
  spec.report(line);
}

// Takes the finished tasks into outcome and prints the points they
// complete; the calling thread only.
void collect_finished(grid_run& run, const std::vector<size_t>& finished,
                      point_progress& progress, grid_outcome& outcome) {
  const grid_spec& spec = *run.spec;
  for (size_t t : finished) {
    const grid_task& task = (*run.tasks)[t];
    outcome.fold_acc[task.slot] = run.accuracy[t];
    outcome.trained[task.slot] = 1;
    progress.tasks_done += 1;
    const size_t point =
        size_t(task.row) * size_t(grid_columns(spec)) + size_t(task.column);
    if (++progress.done[point] == progress.expected[point])
      report_point(spec, progress, outcome, task.row, task.column);
  }
}

// Starts workers threads on tasks and waits for them, polling for an
// interrupt every 20 ms; every thread is joined on every path.
void run_tasks_of_batch(const grid_spec& spec,
                        const std::vector<grid_task>& tasks,
                        const std::vector<fold_problem>& folds,
                        int32_t workers, point_progress& progress,
                        grid_outcome& outcome) {
  grid_run run;
  run.spec = &spec;
  run.tasks = &tasks;
  run.folds = &folds;
  run.accuracy.assign(tasks.size(), 0.0);
  std::vector<std::thread> threads;
  std::exception_ptr stopped_by;
  try {
    for (int32_t w = 0; w < workers; ++w)
      threads.emplace_back(work_on_grid, std::ref(run));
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

// The trainings of the share, longest expected first; the training sets
// of a grid differ in size by at most one fold's share, and the larger
// lambda the more passes.
std::vector<grid_task> share_tasks(const grid_spec& spec) {
  std::vector<int64_t> fold_sizes(size_t(spec.fold_count), 0);
  for (int32_t fold : spec.folds) ++fold_sizes[size_t(fold)];
  const double m = double(spec.folds.size());
  std::vector<grid_task> tasks;
  for (int32_t fold = 0; fold < spec.fold_count; ++fold)
    for (int32_t column = 0; column < grid_columns(spec); ++column)
      for (int32_t row = 0; row < grid_rows(spec); ++row) {
        grid_task task;
        task.row = row;
        task.column = column;
        task.fold = fold;
        task.slot = grid_slot(spec, row, column, fold);
        if (!in_share(spec, row, column, fold)) continue;
        const double m_f = m - double(fold_sizes[size_t(fold)]);
        task.cost = m_f * m_f;
        tasks.push_back(task);
      }
  std::stable_sort(tasks.begin(), tasks.end(),
                   [](const grid_task& a, const grid_task& b) {
                     return a.cost > b.cost;
                   });
  return tasks;
}

// The settings held at once and the trainings run at once that fit in
// available bytes: as many settings as fit with one training, then as
// many trainings as fit beside them. False when one of each does not fit.
bool plan_memory(const grid_spec& spec, int64_t available, int32_t settings,
                 int32_t trainings, grid_outcome& outcome) {
  outcome.settings_at_once = settings;
  outcome.trainings_at_once = trainings;
  if (available == no_memory_figure) return true;
  const double room = double(available);
  if (grid_footprint_bytes(spec, 1, 1) > room) return false;
  while (outcome.settings_at_once > 1 &&
         grid_footprint_bytes(spec, outcome.settings_at_once, 1) > room)
    outcome.settings_at_once -= 1;
  while (outcome.trainings_at_once > 1 &&
         grid_footprint_bytes(spec, outcome.settings_at_once,
                              outcome.trainings_at_once) > room)
    outcome.trainings_at_once -= 1;
  return true;
}

}  // namespace

bool run_grid(const grid_spec& spec, int64_t available, grid_outcome& outcome) {
  const size_t slots = size_t(grid_rows(spec)) * size_t(grid_columns(spec)) *
                       size_t(spec.fold_count);
  const std::vector<grid_task> tasks = share_tasks(spec);
  // The kernel settings the share needs, in column order.
  std::vector<int32_t> columns;
  for (int32_t column = 0; column < grid_columns(spec); ++column)
    for (const grid_task& task : tasks)
      if (task.column == column) {
        columns.push_back(column);
        break;
      }
  const int32_t settings = int32_t(columns.size());
  const int32_t trainings = workers_for(spec.workers, tasks.size());
  if (!plan_memory(spec, available, std::max(settings, int32_t(1)), trainings,
                   outcome))
    return false;
  outcome.fold_acc.assign(slots, 0.0);
  outcome.trained.assign(slots, 0.0);

  point_progress progress;
  const size_t points = size_t(grid_rows(spec)) * size_t(grid_columns(spec));
  progress.expected.assign(points, 0);
  progress.done.assign(points, 0);
  for (const grid_task& task : tasks) {
    const size_t point =
        size_t(task.row) * size_t(grid_columns(spec)) + size_t(task.column);
    if (progress.expected[point]++ == 0) progress.points += 1;
  }
  progress.tasks = tasks.size();
  progress.start = profile_clock();

  std::vector<fold_problem> folds(size_t(grid_columns(spec)) *
                                  size_t(spec.fold_count));
  for (size_t first = 0; first < columns.size();
       first += size_t(outcome.settings_at_once)) {
    const size_t last = std::min(columns.size(),
                                 first + size_t(outcome.settings_at_once));
    std::vector<grid_task> batch;
    for (size_t c = first; c < last; ++c) {
      build_fold_problems(
          spec, columns[c],
          folds.data() + size_t(columns[c]) * size_t(spec.fold_count));
      for (const grid_task& task : tasks)
        if (task.column == columns[c]) batch.push_back(task);
    }
    std::stable_sort(batch.begin(), batch.end(),
                     [](const grid_task& a, const grid_task& b) {
                       return a.cost > b.cost;
                     });
    run_tasks_of_batch(spec, batch, folds,
                       workers_for(outcome.trainings_at_once, batch.size()),
                       progress, outcome);
    for (size_t c = first; c < last; ++c)
      for (int32_t fold = 0; fold < spec.fold_count; ++fold) {
        fold_problem& done = folds[size_t(columns[c]) *
                                       size_t(spec.fold_count) +
                                   size_t(fold)];
        done.problem = problem_set{};
      }
  }
  return true;
}
