// Visits in flight: the class sums of the next visits of a pass run ahead
// on helper threads while the calling thread does the current visit.
//
// A visit reads, of the earlier visits of its pass, only their instances'
// coefficient rows, and each class sum adds its rows in increasing order.
// So the part of a later visit's sums over the listed rows before the
// instance of every earlier visit not yet done is final: it is what the
// sequential loop adds there too. Each helper holds one later visit (its
// flight) and takes its sums, part by part, up to that bound as the
// visits before it are done; the calling thread goes on from there when
// the visit's turn comes. The calling thread alone decides, solves and
// commits, in the sequential order, so the bits are those of one visit at
// a time.
//
// Wherever work.sum_rows lists the rows. A commit inserts its instance
// into work.sum_rows at the instance's place, which moves only the entries
// at or after it: every part a helper reads lies before it.
//
// In the rows form a visit is taken up once its row is held whole
// (ready_row), and each part goes on only while the row holds every
// column: a column comes with a commit, at the place of the committed
// instance, so the entries added to a row while a helper reads it lie
// past the part it reads. Visits fly there only where the slots hold
// every row, so that a row stays in its slot.
#ifndef KELVO_SOLVER_FLIGHTS_H
#define KELVO_SOLVER_FLIGHTS_H

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "parallel/crew.h"
#include "solver/records.h"

// One later visit held by a helper, and the part of its sums done so far.
struct flight {
  int32_t slot = -1;      // the visit's slot in visit_order; -1: none held
  int32_t instance = -1;  // its instance
  kernel_row gram_row;  // the instance's kernel row
  std::vector<int32_t> classes;  // [K] its active classes, the first n
  int32_t n = 0;                 // its active classes
  bool few = false;  // summed class by class (kernel_walk_scores)
  // The sums cover work.sum_rows[0 .. done-1] once the helper has no job.
  int32_t done = 0;
  lane_vector sums;  // [S] the sums, as the sum functions leave them
  // The job: the sums go on over [done, job_end) (the caller sets it
  // before posting and moves done to reached once the job has finished).
  int32_t job_end = 0;
  // Where the job ended: job_end, or short of it where the job was cut
  // (written by the helper before it finishes the job).
  int32_t reached = 0;
};

// A helper thread and the visit it holds. The calling thread writes the
// flight only while the helper has no job (finished == posted).
struct flight_helper {
  flight held;
  std::atomic<int64_t> posted{0};    // jobs handed out
  std::atomic<int64_t> finished{0};  // jobs done
  // Set by the calling thread to have the job end at the next part's end:
  // the visit's turn has come, or its sums are no longer wanted. Cleared
  // before each job is posted.
  std::atomic<bool> cut{false};
};

struct visit_flights {
  const solver_state* state = nullptr;
  const working_arrays* work = nullptr;
  std::vector<std::unique_ptr<flight_helper>> helpers;  // [helpers]
  std::atomic<bool> stopping{false};  // set to end the helpers' loops
  crew team;                          // their threads
  int64_t ahead_rows = 0;  // rows the visits taken had done ahead
  int64_t given_up = 0;    // visits given up while their helper was at them
  int64_t late = 0;        // of those, visits whose turn came first
  double wait_seconds = 0;  // the calling thread waiting for a helper
};

// Starts up to count helpers for the pass series of state and work; false
// (and none running) when no thread could be started. Flights stopped
// before may be started again.
bool start_flights(visit_flights& flights, const solver_state& state,
                   const working_arrays& work, int32_t count);

// Ends the helpers' loops and joins their threads. Safe to call twice.
void stop_flights(visit_flights& flights);

// Stops the helpers on every way out of the scope that started them.
struct flights_guard {
  visit_flights& flights;
  ~flights_guard() { stop_flights(flights); }
};

// The visit at slot s, of instance i, is the current one: when a helper
// holds it, waits for its job, puts the sums it has into sums and has walk
// go on from there (listed_first, resume); the flights of earlier slots
// are dropped.
void take_flight(visit_flights& flights, int32_t s, int32_t i, row_walk& walk,
                 double* sums);

// The current visit is at slot s of the active_n: hands every helper
// without a job the part of its visit's sums that is final now, taking up
// the visits after s that no helper holds yet.
void schedule_flights(visit_flights& flights, int32_t s, int32_t active_n);

// The visit at slot s took its instance out, and the instance from slot
// last (the last active one before) came to s and is visited next: drops
// the flight of slot last and restarts those whose done part holds that
// instance's row.
void note_removal(visit_flights& flights, int32_t s, int32_t last);

// The calling thread is about to write the coefficient row of instance i
// and make room for it in the list: waits for the helpers whose visits
// were given up while they were at them and who may still read there.
void settle_flights(visit_flights& flights, int32_t i);

// Waits for every job and drops every flight: nothing runs past the pass.
void land_flights(visit_flights& flights);

#endif
