// The worker threads: every task exactly once, a worker's failure handed
// to the caller as it is, an interrupt on the calling thread, and the
// thread count from the environment.
#include "parallel/crew.h"
#include "parallel/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <thread>
#include <vector>

#include "console/interrupt.h"
#include "machine/pages.h"
#include "tests/unit/posix_shims.h"

namespace {

TEST(Parallel, EveryTaskRunsOnceOnEveryWorkerCount) {
  for (int32_t workers : {1, 2, 3, 8, 40}) {
    for (size_t tasks : {size_t(0), size_t(1), size_t(7), size_t(1000)}) {
      std::vector<std::atomic<int>> runs(tasks);
      std::atomic<int32_t> highest_worker{0};
      run_tasks(workers, tasks, [&](size_t task, int32_t worker) {
        runs[task] += 1;
        int32_t seen = highest_worker;
        while (worker > seen &&
               !highest_worker.compare_exchange_weak(seen, worker)) {
        }
      });
      for (size_t t = 0; t < tasks; ++t)
        EXPECT_EQ(runs[t], 1) << workers << " workers, task " << t;
      EXPECT_LT(highest_worker, workers_for(workers, tasks));
    }
  }
}

TEST(Parallel, RangesCoverEveryItemOnce) {
  for (size_t count : {size_t(0), size_t(1), size_t(63), size_t(64),
                       size_t(65), size_t(1000)}) {
    std::vector<std::atomic<int>> runs(count);
    std::atomic<size_t> short_ranges{0};
    run_ranges(3, count, 64, [&](size_t first, size_t last, int32_t) {
      EXPECT_EQ(first % 64, 0u);
      EXPECT_LE(last, count);
      EXPECT_LT(first, last);
      if (last - first != 64) ++short_ranges;
      for (size_t k = first; k < last; ++k) runs[k] += 1;
    });
    for (size_t k = 0; k < count; ++k) EXPECT_EQ(runs[k], 1) << count;
    EXPECT_EQ(short_ranges, count % 64 ? 1u : 0u) << count;
    EXPECT_EQ(range_count(count, 64), (count + 63) / 64);
  }
}

// A failure on any thread, the calling one or a worker, reaches the caller
// with its own type once every thread has stopped; no task starts after it.
TEST(Parallel, AFailureReachesTheCallerWithItsType) {
  for (int32_t workers : {1, 4}) {
    std::atomic<int> started{0};
    EXPECT_THROW(run_tasks(workers, 100000,
                           [&](size_t task, int32_t) {
                             started += 1;
                             if (task == 50) throw std::bad_alloc();
                           }),
                 std::bad_alloc);
    EXPECT_LT(started, 100000);
    // The last worker throws: the others hold their tasks until it has
    // started one, so that it gets one however long the system takes to
    // start it (after a minute they give up, so that a pool that never
    // starts it fails here instead of hanging).
    std::atomic<bool> last_started{false};
    EXPECT_THROW(
        run_tasks(workers, 64,
                  [&](size_t, int32_t worker) {
                    if (worker == workers - 1) {
                      last_started = true;
                      throw std::runtime_error("worker");
                    }
                    const auto give_up = std::chrono::steady_clock::now() +
                                         std::chrono::minutes(1);
                    while (!last_started &&
                           std::chrono::steady_clock::now() < give_up)
                      std::this_thread::yield();
                  }),
        std::runtime_error);
  }
}

// The polls asked for and the thread that asked last.
std::atomic<int> interrupt_polls{0};
std::thread::id polling_thread;

bool always_interrupted() {
  polling_thread = std::this_thread::get_id();
  interrupt_polls += 1;
  return true;
}

// The calling thread polls before its first task and the interrupt stops
// every worker. The workers' tasks start only once the poll has been
// asked, so that the count below does not depend on how soon the calling
// thread runs: between the poll and the stop, each worker may take a task
// or two.
TEST(Parallel, TheCallingThreadPollsForAnInterrupt) {
  std::atomic<int> started{0};
  interrupt_polls = 0;
  set_interrupt_poll(always_interrupted);
  EXPECT_THROW(
      run_tasks(3, 10000,
                [&](size_t, int32_t) {
                  while (interrupt_polls == 0) std::this_thread::yield();
                  started += 1;
                  std::this_thread::sleep_for(std::chrono::milliseconds(1));
                }),
      call_interrupted);
  set_interrupt_poll(nullptr);
  EXPECT_EQ(interrupt_polls, 1);
  EXPECT_EQ(polling_thread, std::this_thread::get_id());
  EXPECT_LT(started, 1000) << "the workers went on after the interrupt";
}

// An array's pages handed back on several threads: the whole pages within
// the range read as zeros, the bytes around them (of the pages the range
// only shares, and past its ends) keep their values, and a pending
// interrupt is neither polled nor thrown, so that a destructor may hand
// pages back. One thread, or a short range, hands nothing back.
TEST(Parallel, PagesHandedBackOnlyWithinTheRange) {
  const size_t page = small_page_bytes;
  const size_t bytes = size_t(100) << 20;  // 100 MiB: four stretches
  large_page_vector<unsigned char> memory(bytes + 2 * page, 0xA5);
  const size_t start = page + 100;  // not on a page boundary
  const size_t length = bytes - 300;
  interrupt_polls = 0;
  set_interrupt_poll(always_interrupted);
  return_pages_in_parallel(memory.data() + start, length, 4);
  set_interrupt_poll(nullptr);
  EXPECT_EQ(interrupt_polls, 0);
  const size_t first = (start + page - 1) / page * page;  // relative to data
  const size_t end = (start + length) / page * page;
  const bool returned = pages_returnable();
  size_t wrong = 0;
  for (size_t k = 0; k < memory.size(); ++k) {
    const bool inside = k >= first && k < end && returned;
    wrong += memory[k] != (inside ? 0 : 0xA5);
  }
  EXPECT_EQ(wrong, 0u);

  large_page_vector<unsigned char> few(size_t(64) << 20, 0x5A);
  return_array_pages(few, 1);
  return_pages_in_parallel(few.data(), size_t(32) << 20, 8);
  size_t changed = 0;
  for (unsigned char value : few) changed += value != 0x5A;
  EXPECT_EQ(changed, 0u);
}

TEST(Parallel, ThreadCountComesFromTheEnvironmentOrTheAffinity) {
  unsetenv("KELVO_NUM_THREADS");
  const int32_t cores = thread_count();
  EXPECT_GE(cores, 1);
  const struct {
    const char* text;
    int32_t expected;
  } settings[] = {{"1", 1},       {"3", 3},      {"0", cores}, {"-2", cores},
                  {"two", cores}, {"4x", cores}, {"", cores},  {"99999", 1024}};
  for (const auto& setting : settings) {
    setenv("KELVO_NUM_THREADS", setting.text, 1);
    EXPECT_EQ(thread_count(), setting.expected) << '"' << setting.text << '"';
  }
  unsetenv("KELVO_NUM_THREADS");
}

// The crew: jobs run on its helpers (or on the calling thread without
// any), a failing job's exception reaches the caller at its next wait, and
// the guard joins every helper whichever way the scope is left.
TEST(Crew, RunsJobsAndHandsAFailureToTheCaller) {
  for (int32_t helpers : {0, 1, 3}) {
    SCOPED_TRACE(helpers);
    crew team;
    std::atomic<int> done{0};
    {
      crew_guard guard{team};
      start_crew(team, helpers);
      for (int job = 0; job < 50; ++job)
        crew_submit(team, [&](int32_t) { done += 1; }, job % 7 == 0);
      crew_drain(team);
      EXPECT_EQ(done.load(), 50);
      crew_submit(team, [](int32_t) { throw std::runtime_error("job"); },
                  false);
      EXPECT_THROW(crew_drain(team), std::runtime_error);
    }
    EXPECT_TRUE(team.threads.empty());
  }
}

// Draining while sharing: the calling thread takes queued jobs as helper
// 0 beside the helpers (the one here blocked in a job until the caller has
// taken one), every job runs once, and a failure reaches it as from
// crew_drain.
TEST(Crew, TheCallerTakesJobsWhileItDrainsSharing) {
  crew team;
  crew_guard guard{team};
  start_crew(team, 1);
  std::atomic<bool> helper_blocked{false}, caller_took{false};
  std::atomic<int> done{0};
  crew_submit(team, [&](int32_t) {
    helper_blocked = true;
    while (!caller_took.load()) std::this_thread::yield();
    done += 1;
  }, false);
  while (!helper_blocked.load()) std::this_thread::yield();
  for (int job = 0; job < 20; ++job)
    crew_submit(team, [&](int32_t helper) {
      if (helper == 0) caller_took = true;
      done += 1;
    }, false);
  crew_drain_sharing(team);
  EXPECT_TRUE(caller_took.load());
  EXPECT_EQ(done.load(), 21);
  crew_submit(team, [](int32_t) { throw std::runtime_error("job"); }, false);
  EXPECT_THROW(crew_drain_sharing(team), std::runtime_error);
}

}  // namespace
