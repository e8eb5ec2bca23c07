#include "solver/flights.h"

#include <algorithm>
#include <limits>
#include <thread>

#include "console/profile.h"

namespace {

// Parts shorter than this many rows are not handed out: the hand-over
// costs more than they save.
constexpr int32_t least_part = 16;

inline void spin_pause() {
#if defined(__GNUC__) && (defined(__x86_64__) || defined(__i386__))
  __builtin_ia32_pause();
#endif
}

// A job's sums go in parts of this many rows, the cut looked at after
// each: the calling thread waits for one part at most when it takes over.
constexpr int32_t job_part = 512;

// The helper's job: the held visit's sums over [done, job_end) of the
// listed rows, going on from the sums so far, part by part until the job
// is cut.
void run_job(const solver_state& state, const working_arrays& work,
             flight_helper& helper) {
  flight& held = helper.held;
  int32_t from = held.done;
  while (from < held.job_end) {
    const int32_t to = std::min(held.job_end, from + job_part);
    row_walk walk;
    walk.listed = work.sum_rows.data();
    walk.listed_first = from;
    walk.listed_count = to;
    walk.resume = from > 0;
    if (held.few)
      kernel_walk_scores(state, held.gram_row, held.classes.data(), held.n,
                         work.score_coef.data(), walk, held.sums.data());
    else
      kernel_walk_sums(state, held.gram_row, work.score_coef.data(), walk,
                       held.sums.data());
    from = to;
    if (helper.cut.load(std::memory_order_acquire)) break;
  }
  held.reached = from;
}

// A helper's thread: each job as it is posted, until stopping. It spins
// while it waits, for jobs come every few microseconds, but lets other
// threads run once it has waited long (a helper of a pass series that
// does not post, or a loaded machine).
void helper_loop(visit_flights& flights, flight_helper& helper) {
  int64_t done = 0;
  while (true) {
    int64_t posted = helper.posted.load(std::memory_order_acquire);
    for (int32_t spins = 0; posted == done; ++spins) {
      if (flights.stopping.load(std::memory_order_acquire)) return;
      if (spins < 4096)
        spin_pause();
      else
        std::this_thread::yield();
      posted = helper.posted.load(std::memory_order_acquire);
    }
    run_job(*flights.state, *flights.work, helper);
    done = posted;
    helper.finished.store(done, std::memory_order_release);
  }
}

bool idle(const flight_helper& helper) {
  return helper.finished.load(std::memory_order_acquire) ==
         helper.posted.load(std::memory_order_relaxed);
}

// Waits until the helper has done every job handed out; then its flight
// is the calling thread's to read and change.
void wait_for(visit_flights& flights, flight_helper& helper) {
  if (!idle(helper)) {
    const double start = profile_clock();
    while (!idle(helper)) spin_pause();
    flights.wait_seconds += profile_clock() - start;
  }
  helper.held.done = helper.held.reached;
}

// Waits a while for the helper: true when it is done, false when it is
// still at its job after about patience_seconds (a helper the system has
// put aside: the calling thread then does the visit itself rather than
// wait for it).
bool wait_some(visit_flights& flights, flight_helper& helper,
                  double patience_seconds) {
  if (!idle(helper)) {
    const double start = profile_clock();
    for (int32_t spins = 1; !idle(helper); ++spins) {
      spin_pause();
      if (spins % 64 == 0 && profile_clock() - start > patience_seconds) {
        flights.wait_seconds += profile_clock() - start;
        return false;
      }
    }
    flights.wait_seconds += profile_clock() - start;
  }
  helper.held.done = helper.held.reached;
  return true;
}

// A flight whose helper may still be at its job and whose sums are not
// wanted: the helper is free once that job ends.
constexpr int32_t abandoned_slot = -2;

// Has the helper's job end at the end of the part it is at.
void cut_job(flight_helper& helper) {
  helper.cut.store(true, std::memory_order_release);
}

void abandon(visit_flights& flights, flight_helper& helper) {
  cut_job(helper);
  flights.given_up += 1;
  helper.held.slot = abandoned_slot;
  helper.held.instance = -1;
}

void drop(flight& held) {
  held.slot = -1;
  held.instance = -1;
  held.done = 0;
  held.job_end = 0;
  held.reached = 0;
}

// The place of instance i in the listed rows: the rows before it.
int32_t list_place(const working_arrays& work, int32_t i) {
  const int32_t* first = work.sum_rows.data();
  return int32_t(std::lower_bound(first, first + work.sum_row_count, i) -
                 first);
}

// The kernel row of instance i as a helper may read it now: the
// tabulated one, or in the rows form the row held whole; values null when
// it is not there yet.
kernel_row flight_row(const visit_flights& flights, int32_t i) {
  const problem_set& problem = *flights.state->problem;
  if (problem.rows_form) return ready_row(flights.work->rows, i);
  return train_kernel_row(problem, i);
}

// k(x_i, x_i) of instance i.
double flight_self_kernel(const visit_flights& flights, int32_t i) {
  const problem_set& problem = *flights.state->problem;
  if (problem.rows_form) return row_self_kernel(flights.work->rows, i);
  return train_self_kernel(problem, i);
}

// Takes up the visit at slot s, whose kernel row is gram_row, for held
// (its helper idle): nothing done yet.
void hold_visit(const visit_flights& flights, flight& held, int32_t s,
                const kernel_row& gram_row) {
  const solver_state& state = *flights.state;
  const working_arrays& work = *flights.work;
  const int32_t i = work.visit_order[size_t(s)];
  held.slot = s;
  held.instance = i;
  held.gram_row = gram_row;
  held.n = work.active_count[size_t(i)];
  const int32_t* classes =
      work.class_order.data() + size_t(i) * state.num_classes;
  std::copy(classes, classes + held.n, held.classes.begin());
  held.few = few_classes(state, held.n);
  held.done = 0;
  held.job_end = 0;
  held.reached = 0;
}

// The helper holding the visit at slot s, else null.
flight_helper* holder_of(visit_flights& flights, int32_t s) {
  for (const std::unique_ptr<flight_helper>& helper : flights.helpers)
    if (helper->held.slot == s) return helper.get();
  return nullptr;
}

// An idle helper that holds no visit, else null.
flight_helper* free_helper(visit_flights& flights) {
  for (const std::unique_ptr<flight_helper>& helper : flights.helpers)
    if (helper->held.slot < 0 && idle(*helper)) return helper.get();
  return nullptr;
}

}  // namespace

bool start_flights(visit_flights& flights, const solver_state& state,
                   const working_arrays& work, int32_t count) {
  flights.state = &state;
  flights.work = &work;
  flights.stopping.store(false);
  flights.helpers.clear();  // those of an earlier start, stopped
  start_crew(flights.team, count);
  const size_t started = flights.team.threads.size();
  for (size_t h = 0; h < started; ++h) {
    flights.helpers.emplace_back(new flight_helper);
    flights.helpers.back()->held.sums.assign(size_t(state.class_stride), 0.0);
    flights.helpers.back()->held.classes.assign(size_t(state.num_classes), 0);
  }
  for (size_t h = 0; h < started; ++h) {
    flight_helper* helper = flights.helpers[h].get();
    crew_submit(
        flights.team,
        [&flights, helper](int32_t) { helper_loop(flights, *helper); }, false);
  }
  return started > 0;
}

void stop_flights(visit_flights& flights) {
  flights.stopping.store(true, std::memory_order_release);
  stop_crew(flights.team);
}

// Whether the helper holding the current visit is done with it, after
// waiting as state.wait_for_helpers says.
bool helper_done(visit_flights& flights, flight_helper& helper) {
  switch (flights.state->wait_for_helpers) {
    case wait_always:
      wait_for(flights, helper);
      return true;
    case wait_never:
      return wait_some(flights, helper, 0.0);
    default:
      // About the time of a visit's sums (a few nanoseconds a row): past
      // that, doing them here is quicker than waiting.
      return wait_some(flights, helper,
                       5e-7 + 2e-9 * double(flights.work->sum_row_count));
  }
}

void take_flight(visit_flights& flights, int32_t s, int32_t i, row_walk& walk,
                 double* sums) {
  for (const std::unique_ptr<flight_helper>& helper : flights.helpers) {
    flight& held = helper->held;
    if (held.slot < 0 || held.slot > s) continue;
    const bool wanted = held.slot == s && held.instance == i;
    // The rest of the visit's sums are done here, from where the helper
    // has got to.
    if (wanted) cut_job(*helper);
    const bool done = wanted && helper_done(flights, *helper);
    if (done && held.done > 0) {
      std::copy(held.sums.begin(), held.sums.end(), sums);
      walk.listed_first = held.done;
      walk.resume = true;
      flights.ahead_rows += held.done;
    }
    if (wanted && !done) flights.late += 1;
    if (idle(*helper))
      drop(held);
    else
      abandon(flights, *helper);
  }
}

void schedule_flights(visit_flights& flights, int32_t s, int32_t active_n) {
  const solver_state& state = *flights.state;
  const working_arrays& work = *flights.work;
  const int32_t ahead = int32_t(flights.helpers.size());
  // The sums of the visit at slot t are final before the places of the
  // instances of slots s .. t-1, which are not done yet.
  int32_t bound = std::numeric_limits<int32_t>::max();
  for (int32_t t = s + 1; t <= s + ahead && t < active_n; ++t) {
    bound = std::min(bound, list_place(work, work.visit_order[size_t(t - 1)]));
    flight_helper* helper = holder_of(flights, t);
    if (!helper) {
      const int32_t i = work.visit_order[size_t(t)];
      // Without a positive self-kernel value the visit has no sums.
      if (!(flight_self_kernel(flights, i) > 0) || bound < least_part)
        continue;
      const kernel_row gram_row = flight_row(flights, i);
      if (!gram_row.values) continue;
      helper = free_helper(flights);
      if (!helper) continue;
      hold_visit(flights, helper->held, t, gram_row);
    }
    if (!idle(*helper)) continue;
    flight& held = helper->held;
    held.done = held.reached;
    if (bound - held.done < least_part) continue;
    // A row of the rows form holds the columns there were when it was
    // completed; the part goes on once it holds the columns added since.
    if (state.problem->rows_form &&
        !flight_row(flights, held.instance).values)
      continue;
    held.job_end = bound;
    helper->cut.store(false, std::memory_order_relaxed);
    // Only this thread writes posted: a plain store, which does not wait
    // for the line the helper spins on as an atomic addition would.
    helper->posted.store(helper->posted.load(std::memory_order_relaxed) + 1,
                         std::memory_order_release);
  }
}

void note_removal(visit_flights& flights, int32_t s, int32_t last) {
  const working_arrays& work = *flights.work;
  const int32_t place = list_place(work, work.visit_order[size_t(s)]);
  for (const std::unique_ptr<flight_helper>& helper : flights.helpers) {
    flight& held = helper->held;
    if (held.slot < 0) continue;
    // What the helper has done or is doing reaches job_end at most.
    if (held.slot == last || held.job_end > place) {
      if (idle(*helper))
        drop(held);
      else
        abandon(flights, *helper);
    }
  }
}

void settle_flights(visit_flights& flights, int32_t i) {
  int32_t place = -1;  // row i's place, looked up for the first given up
  for (const std::unique_ptr<flight_helper>& helper : flights.helpers) {
    flight& held = helper->held;
    if (held.slot != abandoned_slot) continue;
    if (place < 0) place = list_place(*flights.work, i);
    if (idle(*helper)) {
      drop(held);
    } else if (place < held.job_end) {
      // Row i, or the entries of the list that make room for it, lie in
      // the part the helper reads.
      wait_for(flights, *helper);
      drop(held);
    }
  }
}

void land_flights(visit_flights& flights) {
  for (const std::unique_ptr<flight_helper>& helper : flights.helpers)
    cut_job(*helper);
  for (const std::unique_ptr<flight_helper>& helper : flights.helpers) {
    wait_for(flights, *helper);
    drop(helper->held);
  }
}
