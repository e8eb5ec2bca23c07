/*
 * Runs numbered jobs on a crew; finished jobs raise flags, which the caller's count consumes in
 * number order.
 */
#include "solver/job_ring.h"

void open_job_ring(job_ring& ring) {
  ring.done.reset(new std::atomic<uint8_t>[size_t(job_ring_size)]());
  ring.handed = 0;
  ring.ended = 0;
}

void close_job_ring(job_ring& ring) { ring.done.reset(); }

void start_ring_helpers(job_ring& ring, int32_t helpers) {
  start_crew(ring.team, helpers);
}

void stop_ring_helpers(job_ring& ring) { stop_crew(ring.team); }

int64_t jobs_handed(const job_ring& ring) { return ring.handed; }

int64_t count_ended_jobs(job_ring& ring) {
  // Stops at the first job still out: with 5 and 7 ended and 6 running, the count is 6.
  while (ring.ended < ring.handed &&
         ring.done[size_t(ring.ended % job_ring_size)].load()) {
    // Cleared for reuse, as job 4101 shares slot 5 with job 5.
    ring.done[size_t(ring.ended % job_ring_size)].store(0);
    ring.ended += 1;
  }
  return ring.ended;
}

void hand_out_job(job_ring& ring, std::function<void(int32_t)> work,
                  bool urgent) {
  count_ended_jobs(ring);
  // Two jobs out must not share a flag, so a full ring is drained first.
  if (ring.handed - ring.ended >= job_ring_size) {
    crew_drain(ring.team);
    count_ended_jobs(ring);
  }
  const int64_t number = ring.handed++;
  // The job keeps this raw pointer, so the flags must outlive it.
  std::atomic<uint8_t>* done = ring.done.get();
  crew_submit(
      ring.team,
      [done, number, work](int32_t helper) {
        work(helper);
        done[size_t(number % job_ring_size)].store(1);
      },
      urgent);
}

void wait_for_jobs(job_ring& ring) { crew_drain(ring.team); }

void wait_for_jobs_sharing(job_ring& ring) { crew_drain_sharing(ring.team); }

void wait_for_jobs_until(job_ring& ring, const std::function<bool()>& done) {
  crew_wait(ring.team, done);
}

void abandon_jobs(job_ring& ring) { crew_abandon(ring.team); }
