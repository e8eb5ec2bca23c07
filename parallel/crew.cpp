/*
 * Runs jobs on a set of helper threads fed from two queues, with one mutex guarding the queues,
 * the running count and the failure. Submitting wakes one helper, which takes a job, runs it
 * unlocked, then counts it as ended and wakes the waiters. The waits share one loop that rethrows
 * a job's failure, tests its condition, and either runs a job itself or sleeps briefly before
 * polling for an interrupt.
 */
#include "parallel/crew.h"

#include <chrono>
#include <utility>

#include "console/interrupt.h"

namespace {

// Takes the next job, urgent ones first; false when stopping.
bool next_job(crew& team, std::unique_lock<std::mutex>& held, crew_job& job) {
  team.job_ready.wait(held, [&] {
    return team.stopping || !team.urgent.empty() || !team.queue.empty();
  });
  // Tested before the queues are, so a stopping crew starts no further job even if one is queued.
  if (team.stopping) return false;
  std::deque<crew_job>& from = team.urgent.empty() ? team.queue : team.urgent;
  job = std::move(from.front());
  from.pop_front();
  // Raised under the same hold of the lock as the removal, so that nothing_left cannot miss a job
  // between queue and run.
  team.jobs_running += 1;
  return true;
}

// Runs job outside the lock; a failure stops the crew's work.
void run_job(crew& team, std::unique_lock<std::mutex>& held, crew_job& job,
             int32_t helper) {
  held.unlock();
  std::exception_ptr failure;
  try {
    job(helper);
  } catch (...) {
    failure = std::current_exception();
  }
  // Destroys what the job captured while the lock is free and before the count drops, so a waiter
  // that sees no job running may release what those captures referred to.
  job = nullptr;
  held.lock();
  team.jobs_running -= 1;
  // Later failures, from jobs that were already running, are dropped.
  if (failure && !team.failure) {
    team.failure = failure;
    team.urgent.clear();
    team.queue.clear();
  }
  team.job_done.notify_all();
}

void helper_loop(crew& team, int32_t helper) {
  std::unique_lock<std::mutex> held(team.lock);
  crew_job job;
  while (next_job(team, held, job)) run_job(team, held, job, helper);
}

}  // namespace

void start_crew(crew& team, int32_t helpers) {
  team.stopping = false;
  try {
    team.threads.reserve(size_t(helpers > 0 ? helpers : 0));
    for (int32_t helper = 1; helper <= helpers; ++helper)
      team.threads.emplace_back(helper_loop, std::ref(team), helper);
  } catch (...) {
    // Fewer threads than asked for: those started do the work.
  }
}

void crew_submit(crew& team, crew_job job, bool urgent) {
  std::lock_guard<std::mutex> held(team.lock);
  // A failed crew discards new jobs silently; the caller learns why at its next wait.
  if (team.failure) return;
  (urgent ? team.urgent : team.queue).push_back(std::move(job));
  team.job_ready.notify_one();
}

namespace {

// Waits until done() holds, as crew_wait says; the calling thread runs
// queued jobs itself (as helper 0) when it has no helpers or when
// take_jobs, polling for an interrupt after each.
void wait_until(crew& team, const std::function<bool()>& done,
                bool take_jobs) {
  std::unique_lock<std::mutex> held(team.lock);
  while (true) {
    // Comes before done(), so a failure is reported even when the awaited condition already holds.
    if (team.failure) std::rethrow_exception(team.failure);
    if (done()) return;
    if ((take_jobs || team.threads.empty()) &&
        (!team.urgent.empty() || !team.queue.empty())) {
      crew_job job;
      std::deque<crew_job>& from =
          team.urgent.empty() ? team.queue : team.urgent;
      job = std::move(from.front());
      from.pop_front();
      team.jobs_running += 1;
      run_job(team, held, job, 0);
    } else {
      // The time limit keeps the interrupt poll going while a long job runs and nothing signals.
      team.job_done.wait_for(held, std::chrono::milliseconds(5));
    }
    // The poll may throw and need not hold up the helpers, so it runs without the lock; done() is
    // tested again once the lock is back.
    held.unlock();
    check_interrupt();
    held.lock();
  }
}

bool nothing_left(const crew& team) {
  // Reads the shared fields without locking: the caller must hold team.lock, as wait_until does
  // when it calls done().
  return team.jobs_running == 0 && team.urgent.empty() && team.queue.empty();
}

}  // namespace

void crew_wait(crew& team, const std::function<bool()>& done) {
  wait_until(team, done, false);
}

void crew_drain(crew& team) {
  wait_until(team, [&] { return nothing_left(team); }, false);
}

void crew_drain_sharing(crew& team) {
  wait_until(team, [&] { return nothing_left(team); }, true);
}

void crew_abandon(crew& team) {
  std::unique_lock<std::mutex> held(team.lock);
  team.urgent.clear();
  team.queue.clear();
  // Only the end of running jobs counts here; a stored failure is not rethrown.
  team.job_done.wait(held, [&] { return team.jobs_running == 0; });
}

void stop_crew(crew& team) {
  {
    std::lock_guard<std::mutex> held(team.lock);
    team.stopping = true;
    team.urgent.clear();
    team.queue.clear();
    team.job_ready.notify_all();
  }
  // Joined outside the block above, since a helper needs the lock to finish its job and to see
  // stopping. Clearing the list afterwards leaves a second call nothing to join.
  for (std::thread& thread : team.threads)
    if (thread.joinable()) thread.join();
  team.threads.clear();
}
