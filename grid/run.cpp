// Running a grid: the fold problems of each kernel setting, built while the
// trainings of the settings before it run as jobs of the crew's helpers,
// the calling thread waiting on them, polling for interrupts and printing
// the progress lines.
#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <vector>

#include "call/plan.h"
#include "console/interrupt.h"
#include "console/profile.h"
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
  seed_random_stream(stream, setup.one_stream_seed
                                 ? setup.stream_seed
                                 : training_seed(setup.fold_seed, point, fold));
  state.random = &stream;
  state.eps = setup.tol;
  state.max_passes = setup.max_passes;
  run_solver(state, result);
}

namespace {

// What the crew's jobs and the calling thread share while the grid runs.
struct batch_run {
  const grid_setup* setup = nullptr;
  const std::vector<grid_task>* tasks = nullptr;    // the share, longest first
  const std::vector<fold_problem>* folds = nullptr;  // [columns*k]
  // The jobs write their own slots of fit_seconds, score_seconds and what
  // they hand back (hand_back_scores) there; the calling thread the rest.
  grid_outcome* outcome = nullptr;
  std::atomic<bool> stop{false};  // set by the calling thread to end the jobs
  std::mutex lock;                // guards what follows
  std::vector<char> ready;        // [tasks] 1 once its fold problem is built
  std::vector<char> taken;        // [tasks] 1 once a job has taken it
  size_t ready_count = 0;         // tasks ready
  std::vector<double> accuracy;   // [tasks] accuracy of each finished task
  std::vector<training_stop> stops;  // [tasks] how each finished task ended
  std::vector<size_t> finished;   // tasks in the order they finished
  // [columns] seconds of building each setting's kernel values and fold
  // problems, over its trainings in the share: each training's charge,
  // set before its tasks are ready.
  std::vector<double> build_share;
};

// A helper's check_interrupt reads the run's stop flag while the job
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

// The longest ready task that no job has taken, now taken: one job is
// handed out for every task made ready, so there is one.
size_t take_task(batch_run& run) {
  std::lock_guard<std::mutex> hold(run.lock);
  size_t t = 0;
  while (!run.ready[t] || run.taken[t]) ++t;
  run.taken[t] = 1;
  return t;
}

// The crew's job: the longest task ready when it starts. A helper stopped
// by the calling thread ends quietly; every other failure reaches the
// calling thread through the crew.
void train_task(batch_run& run, int32_t helper) {
  const stop_flag_guard guard(&run.stop, helper != 0);
  const size_t t = take_task(run);
  const grid_task& task = (*run.tasks)[t];
  const size_t setting = size_t(task.column) * size_t(run.setup->fold_count) +
                         size_t(task.fold);
  const double build_share = run.build_share[size_t(task.column)];
  solve_result result;
  try {
    const double start = profile_clock();
    // A failed training predicts nothing and leaves it as it was.
    current_profile.predict_seconds = 0;
    train_fold(*run.setup, task.row, task.column, task.fold,
               (*run.folds)[setting], result);
    // run_solver left the seconds of its test prediction in this thread's
    // profile.
    const double predicted = current_profile.predict_seconds;
    run.outcome->fit_seconds[task.slot] =
        profile_clock() - start - predicted + build_share;
    run.outcome->score_seconds[task.slot] =
        predicted + hand_back_scores(*run.setup, task.slot, task.fold,
                                     (*run.folds)[setting], result,
                                     *run.outcome);
  } catch (const call_interrupted&) {
    if (helper == 0) throw;
    return;
  }
  std::lock_guard<std::mutex> hold(run.lock);
  run.accuracy[t] = stop_is_failure(result.stop)
                        ? std::numeric_limits<double>::quiet_NaN()
                        : result.accuracy;
  run.stops[t] = result.stop;
  run.finished.push_back(t);
}

// Takes the tasks finished since taken into outcome and prints the points
// they complete, counting down each setting's trainings left
// ([columns]); the calling thread only. Returns the count taken now.
size_t collect_finished(batch_run& run, size_t taken, point_progress& progress,
                        grid_outcome& outcome, std::vector<size_t>& left) {
  std::vector<size_t> finished;
  {
    std::lock_guard<std::mutex> hold(run.lock);
    finished.assign(run.finished.begin() + long(taken), run.finished.end());
  }
  for (size_t t : finished) {
    const grid_task& task = (*run.tasks)[t];
    outcome.fold_acc[task.slot] = run.accuracy[t];
    outcome.stops[task.slot] = run.stops[t];
    outcome.trained[task.slot] = 1;
    record_finished(*run.setup, task, outcome, progress);
    left[size_t(task.column)] -= 1;
  }
  return taken + finished.size();
}

// The fold problems of setting column, in the plan's form (rows on demand,
// computed or taken from the setting's matrix with each pair once, or
// tabulated): tabulated, each
// training with its share of the threads, the matrix built with the
// threads that the trainings running beside it leave, and never fewer
// than half of them: the trainings of the settings before may have nearly
// run out, and measured on 5 000 images (15 trainings of one thread each
// beside the build) a build on one thread kept the cores waiting for its
// trainings far longer than sharing them costs.
void build_setting(const grid_setup& setup, const grid_plan& plan,
                   int32_t column, int32_t running, grid_pairs& pairs,
                   std::vector<fold_problem>& folds) {
  fold_problem* target =
      folds.data() + size_t(column) * size_t(setup.fold_count);
  if (plan.rows_form && !plan.pairs_once) {
    build_fold_row_problems(setup, column, plan, target);
    return;
  }
  pairs.build_threads =
      std::max({setup.workers - running * plan.training_threads,
                setup.workers / 2, int32_t(1)});
  pairs.once = plan.pairs_once;
  build_fold_problems(setup, pairs, column, target);
  for (int32_t fold = 0; fold < setup.fold_count; ++fold) {
    problem_set& problem = target[fold].problem;
    problem.workers = plan.training_threads;
    // Rows on demand, taken from the matrix with each pair once.
    problem.rows_form = plan.rows_form;
    problem.cache_bytes = plan.rows_form ? plan.cache_bytes : 0;
  }
}

// The trainings running now: those handed out and not finished, as many
// as run at once.
int32_t trainings_running(batch_run& run, const grid_plan& plan) {
  std::lock_guard<std::mutex> hold(run.lock);
  return int32_t(std::min(run.ready_count - run.finished.size(),
                          size_t(plan.trainings_at_once)));
}

// Releases the fold problems of setting column and its kernel of every
// pair, whose pages go back on the threads the running trainings leave.
void release_setting(batch_run& run, const grid_plan& plan, int32_t column,
                     grid_pairs& pairs, std::vector<fold_problem>& folds) {
  const grid_setup& setup = *run.setup;
  for (int32_t fold = 0; fold < setup.fold_count; ++fold)
    release_problem(
        folds[size_t(column) * size_t(setup.fold_count) + size_t(fold)]
            .problem);
  const int32_t idle =
      setup.workers - trainings_running(run, plan) * plan.training_threads;
  release_pair_kernels(pairs, column, std::max(idle, int32_t(1)));
}

// Where the grid is: the settings built and held, and the trainings left.
struct pipeline {
  size_t next = 0;            // the next of the columns to build
  int32_t held = 0;           // settings built and not yet released
  size_t collected = 0;       // finished tasks taken into the outcome
  std::vector<size_t> left;   // [columns] trainings of each not finished
};

// Builds the settings from pipe.next on while fewer than the plan's are
// held, making their tasks ready and handing out a job for each.
void build_ahead(crew& team, batch_run& run, const grid_plan& plan,
                 const std::vector<int32_t>& columns, pipeline& pipe,
                 grid_pairs& pairs, std::vector<fold_problem>& folds) {
  const grid_setup& setup = *run.setup;
  const std::vector<grid_task>& tasks = *run.tasks;
  while (pipe.next < columns.size() && pipe.held < plan.settings_at_once) {
    const int32_t column = columns[pipe.next++];
    // The trainings that run beside the build.
    const int32_t running = trainings_running(run, plan);
    const double start = profile_clock();
    build_setting(setup, plan, column, running, pairs, folds);
    const double built = profile_clock() - start;
    pipe.held += 1;
    size_t count = 0;
    {
      std::lock_guard<std::mutex> hold(run.lock);
      for (size_t t = 0; t < tasks.size(); ++t)
        if (tasks[t].column == column) {
          run.ready[t] = 1;
          count += 1;
        }
      // The setting's kernel values and fold problems serve all its
      // trainings: each is charged an equal share of their seconds.
      run.build_share[size_t(column)] = built / double(count);
      run.ready_count += count;
    }
    for (size_t k = 0; k < count; ++k)
      crew_submit(team, [&run](int32_t helper) { train_task(run, helper); },
                  false);
  }
}

// Every task of the share on the crew, each setting built while the
// trainings of those before it run, as many held at once as the plan
// says, each released once its last training has finished; the calling
// thread collects the tasks as they finish.
void run_pipeline(crew& team, batch_run& run, const grid_plan& plan,
                  const std::vector<int32_t>& columns, grid_pairs& pairs,
                  std::vector<fold_problem>& folds, point_progress& progress,
                  grid_outcome& outcome) {
  const grid_setup& setup = *run.setup;
  const size_t count = run.tasks->size();
  pipeline pipe;
  pipe.left.assign(size_t(grid_columns(setup)), 0);
  for (const grid_task& task : *run.tasks) pipe.left[size_t(task.column)] += 1;
  while (pipe.collected < count) {
    build_ahead(team, run, plan, columns, pipe, pairs, folds);
    const size_t seen = pipe.collected;
    crew_wait(team, [&] {
      std::lock_guard<std::mutex> hold(run.lock);
      return run.finished.size() > seen;
    });
    std::vector<size_t> before = pipe.left;
    pipe.collected =
        collect_finished(run, pipe.collected, progress, outcome, pipe.left);
    for (size_t c = 0; c < pipe.left.size(); ++c)
      if (before[c] > 0 && pipe.left[c] == 0) {
        release_setting(run, plan, int32_t(c), pairs, folds);
        pipe.held -= 1;
      }
  }
  crew_drain(team);
}

// Frees the kernels of every pair still held on every way out of the
// grid (an interrupt or a failure leaves some), their pages handed back
// on threads threads once the trainings are gone.
struct pairs_guard {
  grid_pairs& pairs;  // the grid's kernels
  int32_t threads;    // the grid's threads
  ~pairs_guard() {
    for (size_t c = 0; c < pairs.kernels.size(); ++c)
      release_pair_kernels(pairs, int32_t(c), threads);
  }
};

}  // namespace

grid_plan plan_setup(const grid_setup& setup, const call_settings& settings) {
  const std::vector<grid_task> tasks = share_tasks(setup);
  const std::vector<int32_t> columns = task_columns(setup, tasks);
  return plan_grid(grid_sizes_of(setup), settings, int32_t(columns.size()),
                   int32_t(tasks.size()));
}

refusal run_grid(const grid_setup& setup, const call_settings& settings,
                 grid_outcome& outcome) {
  const size_t slots = size_t(grid_rows(setup)) * size_t(grid_columns(setup)) *
                       size_t(setup.fold_count);
  const std::vector<grid_task> tasks = share_tasks(setup);
  const std::vector<int32_t> columns = task_columns(setup, tasks);
  const grid_plan plan = plan_setup(setup, settings);
  if (!plan.fits) return grid_plan_refusal(plan, settings);
  outcome.settings_at_once = plan.settings_at_once;
  outcome.trainings_at_once = plan.trainings_at_once;
  outcome.rows_form = plan.rows_form;
  outcome.fold_acc.assign(slots, 0.0);
  outcome.trained.assign(slots, 0.0);
  allocate_hand_back(setup, outcome);
  point_progress progress;
  start_progress(setup, tasks, progress);

  grid_pairs pairs;
  pairs_guard pairs_release{pairs, setup.workers};
  std::vector<fold_problem> folds(size_t(grid_columns(setup)) *
                                  size_t(setup.fold_count));
  batch_run run;
  run.setup = &setup;
  run.tasks = &tasks;
  run.folds = &folds;
  run.outcome = &outcome;
  run.ready.assign(tasks.size(), 0);
  run.taken.assign(tasks.size(), 0);
  run.accuracy.assign(tasks.size(), 0.0);
  run.stops.assign(tasks.size(), stop_converged);
  run.build_share.assign(size_t(grid_columns(setup)), 0.0);
  crew team;
  crew_guard guard{team};
  start_crew(team, outcome.trainings_at_once);
  // On an interrupt or a failure the running jobs are told to stop and
  // every helper is joined before the exception goes on; a job's own
  // failure goes before the interrupt.
  try {
    run_pipeline(team, run, plan, columns, pairs, folds, progress, outcome);
  } catch (...) {
    run.stop = true;
    stop_crew(team);
    if (team.failure) std::rethrow_exception(team.failure);
    throw;
  }
  return refusal{};
}
