// Helper threads that stay for a stretch of one call (a pass series, say)
// and run jobs the calling thread hands them while it goes on with its own
// work. Every thread is started by start_crew and joined by stop_crew,
// which the crew_guard's destructor calls on every way out, so no thread
// outlives the call. Only the calling thread hands out jobs, waits and
// polls for an interrupt; a job that throws stops the crew, and the
// calling thread gets the exception at its next wait.
#ifndef KELVO_PARALLEL_CREW_H
#define KELVO_PARALLEL_CREW_H

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <exception>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

typedef std::function<void(int32_t helper)> crew_job;

struct crew {
  std::vector<std::thread> threads;  // [helpers] numbered 1 .. helpers
  std::mutex lock;                   // guards every field below
  std::condition_variable job_ready;  // a job was queued, or stopping
  std::condition_variable job_done;   // a job ended
  std::deque<crew_job> urgent;        // jobs taken before the others
  std::deque<crew_job> queue;         // jobs in the order handed out
  int64_t jobs_running = 0;           // jobs taken and not yet ended
  bool stopping = false;              // set by stop_crew
  std::exception_ptr failure;         // the first exception of a job
};

// Starts up to helpers threads (fewer when the system grants fewer; none
// is not an error: the calling thread then runs the jobs itself when it
// waits).
void start_crew(crew& team, int32_t helpers);

// Queues job; urgent jobs go before every other queued job.
void crew_submit(crew& team, crew_job job, bool urgent);

// Waits until done() holds (checked under the crew's lock, after every
// job that ends), polling for an interrupt every few milliseconds and
// rethrowing a job's failure. Without helpers the calling thread runs
// queued jobs itself until done() holds, polling after each.
void crew_wait(crew& team, const std::function<bool()>& done);

// Waits until no job is queued or running.
void crew_drain(crew& team);

// The same, the calling thread taking queued jobs itself meanwhile (as
// helper 0, which no helper thread is), polling for an interrupt after
// each: for work the caller has nothing else to do beside.
void crew_drain_sharing(crew& team);

// Drops the queued jobs and waits, without polling for an interrupt, until
// the running ones end: for a caller whose jobs use what it is about to
// release.
void crew_abandon(crew& team);

// Tells the threads to stop once their current job ends, drops the jobs
// not started and joins every thread. Safe to call twice.
void stop_crew(crew& team);

// Stops the crew when the scope that started it ends, whichever way.
struct crew_guard {
  crew& team;  // the crew to stop
  ~crew_guard() { stop_crew(team); }
};

#endif
