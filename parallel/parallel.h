// Running the independent tasks of one loop on several standard threads.
// Every thread is started and joined inside run_tasks; the calling thread
// works on tasks too and is the only one that polls for an interrupt.
#ifndef KELVO_PARALLEL_PARALLEL_H
#define KELVO_PARALLEL_PARALLEL_H

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

// The threads a call may use: KELVO_NUM_THREADS when it holds a number
// from 1 up, otherwise the cores this process may run on (its CPU
// affinity), at least 1. Read anew at every call.
int32_t thread_count();

// Runs task(t, worker) for every t from 0 to task_count - 1 on up to
// worker_count threads (worker 0 is the calling thread, the others are
// numbered 1 ...); tasks are handed out in increasing order as threads
// become free. The first exception thrown by any task (or by the interrupt
// poll between tasks on the calling thread) stops the handing out of
// further tasks; once every thread is joined it is rethrown to the caller.
void run_tasks(int32_t worker_count, size_t task_count,
               const std::function<void(size_t task, int32_t worker)>& task);

// The workers run_tasks would start for task_count tasks: never more than
// there are tasks.
int32_t workers_for(int32_t worker_count, size_t task_count);

// run_tasks over the items [0, count) cut into ranges of per_range items
// (the last one may be shorter): range(first, last, worker) for each.
void run_ranges(int32_t worker_count, size_t count, size_t per_range,
                const std::function<void(size_t first, size_t last,
                                         int32_t worker)>& range);

// The number of ranges run_ranges cuts count items into.
size_t range_count(size_t count, size_t per_range);

// Hands the pages of [start, start + bytes), an array about to be freed,
// back to the system in stretches on up to worker_count threads (see
// return_pages), so that a large array is gone sooner than its free alone
// would take. An array of one stretch (32 MiB) or less, one thread, or a
// system where pages are not handed back: nothing is done, and the free
// does it all. Never polls for an interrupt and never throws, so that a
// destructor may call it.
void return_pages_in_parallel(void* start, size_t bytes, int32_t worker_count);

// The same for the elements of values.
template <typename T, typename Allocator>
void return_array_pages(std::vector<T, Allocator>& values,
                        int32_t worker_count) {
  return_pages_in_parallel(values.data(), values.size() * sizeof(T),
                           worker_count);
}

#endif
