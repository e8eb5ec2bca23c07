// Running a grid: the fold problems of each batch of kernel settings, then
// the batch's trainings as jobs of the crew's helpers, the calling thread
// waiting on them, polling for interrupts and printing the progress lines.
#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <vector>

#include "call/plan.h"
#include "console/interrupt.h"
#include "grid/grid.h"
#include "grid/progress.h"
#include "grid/schedule.h"
#include "parallel/crew.h"
#include "parallel/parallel.h"
#include "solver/driver.h"
#include "solver/random_stream.h"

void train_fold(const grid_setup& setup, int32_t row, int32_t column,
                int32_t fold, const fold_problem& problem,
                solve_result& result) {
  solver_state state;
  prepare_solver(problem.problem, problem.options, state, result);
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

// What the crew's jobs and the calling thread share while a batch runs.
struct batch_run {
  const grid_setup* setup = nullptr;
  const std::vector<grid_task>* tasks = nullptr;    // the batch
  const std::vector<fold_problem>* folds = nullptr;  // [columns*k]
  std::atomic<bool> stop{false};  // set by the calling thread to end the jobs
  std::mutex lock;                // guards what follows
  std::vector<double> accuracy;   // [tasks] accuracy of each finished task
  std::vector<size_t> finished;   // tasks in the order they finished
};

// A helper's check_interrupt reads the batch's stop flag while the job
// runs; the calling thread, when it runs a job itself, polls the host.
struct stop_flag_guard {
  bool set;  // true on a helper
  stop_flag_guard(const std::atomic<bool>* flag, bool helper) : set(helper) {
    if (set) set_thread_stop_flag(flag);
  }
  ~stop_flag_guard() {
    if (set) set_thread_stop_flag(nullptr);
  }
};

// The crew's job for task t of the batch. A helper stopped by the calling
// thread ends quietly; every other failure reaches the calling thread
// through the crew.
void train_task(batch_run& run, size_t t, int32_t helper) {
  const stop_flag_guard guard(&run.stop, helper != 0);
  const grid_task& task = (*run.tasks)[t];
  const size_t setting = size_t(task.column) * size_t(run.setup->fold_count) +
                         size_t(task.fold);
  solve_result result;
  try {
    train_fold(*run.setup, task.row, task.column, task.fold,
               (*run.folds)[setting], result);
  } catch (const call_interrupted&) {
    if (helper == 0) throw;
    return;
  }
  std::lock_guard<std::mutex> hold(run.lock);
  run.accuracy[t] = result.accuracy;
  run.finished.push_back(t);
}

// Takes the tasks finished since taken into outcome and prints the points
// they complete; the calling thread only. Returns the count taken now.
size_t collect_finished(batch_run& run, size_t taken, point_progress& progress,
                        grid_outcome& outcome) {
  std::vector<size_t> finished;
  {
    std::lock_guard<std::mutex> hold(run.lock);
    finished.assign(run.finished.begin() + long(taken), run.finished.end());
  }
  for (size_t t : finished) {
    const grid_task& task = (*run.tasks)[t];
    outcome.fold_acc[task.slot] = run.accuracy[t];
    outcome.trained[task.slot] = 1;
    record_finished(*run.setup, task, outcome, progress);
  }
  return taken + finished.size();
}

// Hands the batch's tasks to the crew and waits until every one has
// finished, collecting them as they do.
void wait_for_batch(crew& team, batch_run& run, point_progress& progress,
                    grid_outcome& outcome) {
  const size_t count = run.tasks->size();
  for (size_t t = 0; t < count; ++t)
    crew_submit(team, [&run, t](int32_t helper) { train_task(run, t, helper); },
                false);
  size_t taken = 0;
  while (taken < count) {
    crew_wait(team, [&] {
      std::lock_guard<std::mutex> hold(run.lock);
      return run.finished.size() > taken;
    });
    taken = collect_finished(run, taken, progress, outcome);
  }
  crew_drain(team);
}

// The batch's trainings on the crew. On an interrupt or a failure the
// running jobs are told to stop and every helper is joined before the
// exception goes on; a job's own failure goes before the interrupt.
void run_batch(crew& team, const grid_setup& setup,
               const std::vector<grid_task>& tasks,
               const std::vector<fold_problem>& folds,
               point_progress& progress, grid_outcome& outcome) {
  batch_run run;
  run.setup = &setup;
  run.tasks = &tasks;
  run.folds = &folds;
  run.accuracy.assign(tasks.size(), 0.0);
  try {
    wait_for_batch(team, run, progress, outcome);
  } catch (...) {
    run.stop = true;
    stop_crew(team);
    if (team.failure) std::rethrow_exception(team.failure);
    throw;
  }
}

}  // namespace

grid_plan plan_setup(const grid_setup& setup, const call_settings& settings) {
  const std::vector<grid_task> tasks = share_tasks(setup);
  const std::vector<int32_t> columns = task_columns(setup, tasks);
  return plan_grid(grid_sizes_of(setup), settings, int32_t(columns.size()),
                   int32_t(tasks.size()));
}

namespace {

// The fold problems of the settings columns[first, last), in the plan's
// form: tabulated, each training with its share of the threads.
void build_batch(const grid_setup& setup, const grid_plan& plan,
                 const std::vector<int32_t>& columns, size_t first,
                 size_t last, grid_pairs& pairs,
                 std::vector<fold_problem>& folds) {
  for (size_t c = first; c < last; ++c) {
    fold_problem* target =
        folds.data() + size_t(columns[c]) * size_t(setup.fold_count);
    if (plan.rows_form) {
      build_fold_row_problems(setup, columns[c], plan, target);
      continue;
    }
    build_fold_problems(setup, pairs, columns[c], target);
    for (int32_t fold = 0; fold < setup.fold_count; ++fold)
      target[fold].problem.workers = plan.training_threads;
  }
}

}  // namespace

bool run_grid(const grid_setup& setup, const call_settings& settings,
              grid_outcome& outcome) {
  const size_t slots = size_t(grid_rows(setup)) * size_t(grid_columns(setup)) *
                       size_t(setup.fold_count);
  const std::vector<grid_task> tasks = share_tasks(setup);
  const std::vector<int32_t> columns = task_columns(setup, tasks);
  const grid_plan plan = plan_setup(setup, settings);
  if (!plan.fits) return false;
  outcome.settings_at_once = plan.settings_at_once;
  outcome.trainings_at_once = plan.trainings_at_once;
  outcome.rows_form = plan.rows_form;
  outcome.fold_acc.assign(slots, 0.0);
  outcome.trained.assign(slots, 0.0);
  point_progress progress;
  start_progress(setup, tasks, progress);

  grid_pairs pairs;
  std::vector<fold_problem> folds(size_t(grid_columns(setup)) *
                                  size_t(setup.fold_count));
  crew team;
  crew_guard guard{team};
  start_crew(team, outcome.trainings_at_once);
  const size_t per_batch = size_t(outcome.settings_at_once);
  for (size_t first = 0; first < columns.size(); first += per_batch) {
    const size_t last = std::min(columns.size(), first + per_batch);
    build_batch(setup, plan, columns, first, last, pairs, folds);
    run_batch(team, setup, batch_tasks(tasks, columns, first, last), folds,
              progress, outcome);
    for (size_t c = first; c < last; ++c) {
      for (int32_t fold = 0; fold < setup.fold_count; ++fold)
        folds[size_t(columns[c]) * size_t(setup.fold_count) + size_t(fold)]
            .problem = problem_set{};
      release_pair_kernels(pairs, columns[c]);
    }
  }
  return true;
}
