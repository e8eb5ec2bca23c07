#include "parallel/parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#if defined(__linux__)
#include <sched.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

#include "console/interrupt.h"
#include "machine/pages.h"

namespace {

int32_t affinity_cores() {
#if defined(__linux__)
  cpu_set_t set;
  if (sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return count;
  }
#elif defined(_WIN32)
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process_mask,
                             &system_mask)) {
    const int count = __builtin_popcountll(process_mask);
    if (count > 0) return count;
  }
#endif
  // Reached when the affinity query fails or counts nothing; hardware_concurrency may itself
  // return 0 for unknown, hence the floor of 1.
  const unsigned count = std::thread::hardware_concurrency();
  return count > 0 ? int32_t(count) : 1;
}

// What the threads of one run_tasks share.
struct task_queue {
  std::atomic<size_t> next{0};       // the next task to hand out
  std::atomic<bool> stopped{false};  // set by the first failure
  std::mutex failure_lock;           // guards failure
  std::exception_ptr failure;        // the first exception thrown
};

void record_failure(task_queue& queue) {
  std::lock_guard<std::mutex> hold(queue.failure_lock);
  if (!queue.failure) queue.failure = std::current_exception();
  queue.stopped = true;
}

// polled: the calling thread (worker 0) polls for an interrupt before
// each task it takes.
void work_on_tasks(task_queue& queue, size_t task_count, int32_t worker,
                   bool polled,
                   const std::function<void(size_t, int32_t)>& task) {
  try {
    while (!queue.stopped) {
      if (worker == 0 && polled) check_interrupt();
      const size_t t = queue.next.fetch_add(1);
      if (t >= task_count) return;
      task(t, worker);
    }
  } catch (...) {
    record_failure(queue);
  }
}

}  // namespace

int32_t thread_count() {
  if (const char* text = std::getenv("KELVO_NUM_THREADS")) {
    char* end = nullptr;
    const long count = std::strtol(text, &end, 10);
    // "8" gives 8, while "8 cores", an empty text and "0" fall back to the affinity count; strtol
    // saturates on a huge number, which the cap turns into 1024.
    if (end != text && *end == '\0' && count >= 1)
      return count > 1024 ? 1024 : int32_t(count);
  }
  return affinity_cores();
}

int32_t workers_for(int32_t worker_count, size_t task_count) {
  // No tasks still gives 1, which keeps workers - 1 in run_tasks from going below 0.
  if (worker_count < 1 || task_count == 0) return 1;
  return task_count < size_t(worker_count) ? int32_t(task_count) : worker_count;
}

namespace {

void run_queue(int32_t worker_count, size_t task_count, bool polled,
               const std::function<void(size_t task, int32_t worker)>& task) {
  const int32_t workers = workers_for(worker_count, task_count);
  task_queue queue;
  std::vector<std::thread> threads;
  try {
    threads.reserve(size_t(workers - 1));
    for (int32_t worker = 1; worker < workers; ++worker)
      threads.emplace_back(work_on_tasks, std::ref(queue), task_count, worker,
                           polled, std::cref(task));
  } catch (...) {
    // No further thread to be had: the ones started and this one do the
    // work.
  }
  work_on_tasks(queue, task_count, 0, polled, task);
  for (std::thread& thread : threads) thread.join();
  if (queue.failure) std::rethrow_exception(queue.failure);
}

// Pages handed back by one task, and the threads beyond which handing
// back goes no faster: the system's own locks then set the pace (800 MB
// measured on a 15-core machine: 0.075 s on one thread, 0.047 s on two,
// 0.027 s on eight and on fifteen).
constexpr size_t returned_per_task = size_t(32) << 20;
constexpr int32_t returning_threads = 8;

}  // namespace

void run_tasks(int32_t worker_count, size_t task_count,
               const std::function<void(size_t task, int32_t worker)>& task) {
  run_queue(worker_count, task_count, true, task);
}

void return_pages_in_parallel(void* start, size_t bytes,
                              int32_t worker_count) {
  // The stretches from the first page boundary on, so that every page
  // lies wholly within one of them.
  const uintptr_t at = uintptr_t(start);
  const uintptr_t first = (at + small_page_bytes - 1) / small_page_bytes *
                          small_page_bytes;
  const size_t length = at + bytes > first ? size_t(at + bytes - first) : 0;
  const size_t tasks = range_count(length, returned_per_task);
  if (!pages_returnable() || worker_count < 2 || tasks < 2) return;
  try {
    run_queue(std::min(worker_count, returning_threads), tasks, false,
              [&](size_t task, int32_t) {
                const size_t from = task * returned_per_task;
                return_pages(reinterpret_cast<void*>(first + from),
                             std::min(returned_per_task, length - from));
              });
  } catch (...) {
    // Nothing was lost: the free hands back whatever is left.
  }
}

size_t range_count(size_t count, size_t per_range) {
  // Rounds up: 10 items by 4 give 3 ranges, the last being [8, 10). per_range must not be 0.
  return (count + per_range - 1) / per_range;
}

void run_ranges(int32_t worker_count, size_t count, size_t per_range,
                const std::function<void(size_t first, size_t last,
                                         int32_t worker)>& range) {
  run_tasks(worker_count, range_count(count, per_range),
            [&](size_t task, int32_t worker) {
              const size_t first = task * per_range;
              range(first, std::min(count, first + per_range), worker);
            });
}
