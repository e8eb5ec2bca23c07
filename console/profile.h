// Where the time of a call goes, printed to standard error at the end of
// the call when the environment variable KELVO_PROFILE is 1. For
// benchmarks; nothing reads it.
#ifndef KELVO_CONSOLE_PROFILE_H
#define KELVO_CONSOLE_PROFILE_H

#include <cstdint>

struct call_profile {
  double gram_seconds = 0;       // building both Gram matrices
  double gram_train_seconds = 0;  // of those, the training matrix
  double gram_test_seconds = 0;   // of those, the test matrix
  // The Gram build's dot products: how they were taken ("dense",
  // "feature-major", "scattered", "merge"; "-" with no build) and, on the
  // dense route, on which lanes (lane_route_name), "-" otherwise.
  const char* gram_route = "-";
  const char* gram_lanes = "-";
  // Dense route: products added to their sums in the tiles, the entries
  // left of the diagonal and past the last instance included.
  int64_t gram_pairs = 0;
  double passes_seconds = 0;     // every outer iteration (scores and passes)
  double predict_seconds = 0;    // scoring the test set
  int32_t outer_iterations = 0;  // outer iterations run
  int64_t passes = 0;            // passes over all series
  int32_t threads = 0;           // worker threads the call could use
  // Kernel rows computed on demand instead of the tabulated matrices.
  bool rows_form = false;
  // The training matrix with each pair once: read in place, or the rows
  // of the rows form taken from it.
  bool pairs_once = false;
  int64_t cache_hits = 0;        // rows asked for and found in the cache
  int64_t cache_misses = 0;      // rows asked for and computed
  int64_t rows_computed = 0;     // rows computed, streamed ones included
  double row_seconds = 0;        // all threads computing rows
  double wait_seconds = 0;       // the pass series waiting for rows
  double sum_seconds = 0;        // the pass series' class sums
  int64_t row_values = 0;        // kernel values computed for rows
  int32_t columns = 0;           // training instances the rows held at last
  int64_t mirrored_values = 0;   // row entries taken from other rows
  // The pass series' visits, with KELVO_PROFILE=1 only.
  int64_t visits = 0;          // visits of an instance
  int64_t solves = 0;          // visits that solved their block
  int64_t removals = 0;        // visits that took their instance out
  int64_t sum_rows = 0;        // rows the visits' class sums added up
  int64_t ahead_rows = 0;      // of those, rows added up ahead on a helper
  double ahead_wait_seconds = 0;  // the visits waiting for what ran ahead
  int64_t given_up = 0;  // visits in flight given up while a helper was at them
  int64_t late = 0;      // of those, visits whose turn came first
  double add_seconds = 0;      // latency of one dependent double addition
};

// The profile of the current call; reset by the gateway at its start. Each
// thread has its own, so that trainings side by side on the workers of a
// grid each count into theirs; a call reads the calling thread's.
extern thread_local call_profile current_profile;

// Seconds on a steady clock, for differences.
double profile_clock();

// True when KELVO_PROFILE is 1.
bool profile_enabled();

// The latency of one addition that waits on the one before, timed over a
// long chain on the calling thread once per process: the least time a
// sum of n terms in a fixed order takes is n times this.
double add_latency_seconds();

// Prints current_profile as one "kelvo-profile:" line when KELVO_PROFILE
// is 1.
void print_profile();

#endif
