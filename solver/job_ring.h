// The jobs the row cache hands to the helper threads of the pass series,
// numbered in the order they were handed out, and a ring of flags that
// tells which of them have ended: a slot emptied while jobs were out goes
// to another row only once every job that may still read it has ended
// (solver/row_slots.h). The calling thread alone hands out jobs, counts
// the ended ones and waits; a job only sets its own flag when it ends.
#ifndef KELVO_SOLVER_JOB_RING_H
#define KELVO_SOLVER_JOB_RING_H

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>

#include "parallel/crew.h"

// Jobs out at once, at most: one more waits for the helpers to finish.
constexpr int64_t job_ring_size = 4096;

struct job_ring {
  crew team;           // helpers of the pass series
  int64_t handed = 0;  // jobs handed out so far
  int64_t ended = 0;   // every job numbered below this has ended
  // [job_ring_size] set when job number n (at n % job_ring_size) has
  // ended.
  std::unique_ptr<std::atomic<uint8_t>[]> done;
};

// No job handed out yet, none ended.
void open_job_ring(job_ring& ring);

// Releases the flags (helpers must be stopped).
void close_job_ring(job_ring& ring);

// Starts up to helpers threads, and stops them (safe to call twice).
void start_ring_helpers(job_ring& ring, int32_t helpers);
void stop_ring_helpers(job_ring& ring);

// Hands work to the helpers as job number jobs_handed(ring); urgent work
// goes before the jobs queued.
void hand_out_job(job_ring& ring, std::function<void(int32_t)> work,
                  bool urgent);

// Jobs handed out so far.
int64_t jobs_handed(const job_ring& ring);

// Every job numbered below the number returned has ended (counted now).
int64_t count_ended_jobs(job_ring& ring);

// Waits until no job is queued or running.
void wait_for_jobs(job_ring& ring);

// The same, the calling thread running queued jobs too (as helper 0).
void wait_for_jobs_sharing(job_ring& ring);

// Waits until done() holds (see crew_wait).
void wait_for_jobs_until(job_ring& ring, const std::function<bool()>& done);

// Drops the queued jobs and waits for the running ones: for a caller whose
// jobs use what it is about to release.
void abandon_jobs(job_ring& ring);

#endif
