#include "console/profile.h"

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

thread_local call_profile current_profile;

double profile_clock() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

bool profile_enabled() {
  const char* setting = std::getenv("KELVO_PROFILE");
  return setting && std::strcmp(setting, "1") == 0;
}

namespace {

// The sum stays in a vector register, as in the class sums: the compiler
// would otherwise move it through a general register at every addition.
inline void keep_in_register(double& value) {
#if defined(__GNUC__) && defined(__x86_64__)
  __asm__("" : "+x"(value));
#else
  (void)value;
#endif
}

// The seconds of one addition in a chain of 2^24, each adding to the sum
// before it (a volatile step keeps the compiler from folding the chain).
double time_add_chain() {
  volatile double step_source = 1e-300;
  const double step = step_source;
  const int64_t count = int64_t(1) << 24;
  double sum = 0;
  const double start = profile_clock();
  for (int64_t k = 0; k < count; ++k) {
    sum = sum + step;
    keep_in_register(sum);
  }
  const double seconds = profile_clock() - start;
  volatile double sink = sum;
  (void)sink;
  return seconds / double(count);
}

// The form the kernel values took.
const char* form_name(const call_profile& p) {
  if (p.rows_form) return p.pairs_once ? "gathered" : "rows";
  return p.pairs_once ? "once" : "tabulated";
}

}  // namespace

double add_latency_seconds() {
  // The best of three, so that a chain the scheduler interrupts counts
  // less.
  static const double latency = [] {
    double best = time_add_chain();
    for (int k = 0; k < 2; ++k) best = std::min(best, time_add_chain());
    return best;
  }();
  return latency;
}

void print_profile() {
  if (!profile_enabled()) return;
  const call_profile& p = current_profile;
  const int64_t asked = p.cache_hits + p.cache_misses;
  const double hit_rate = asked > 0 ? double(p.cache_hits) / double(asked) : 0;
  // The floor of the visits' sums: each adds its rows one after another.
  const double floor_seconds = double(p.sum_rows) * p.add_seconds;
  // The passes' time outside the sums and the waits for rows: the visits'
  // own work (the blocks solved, the scores).
  const double rest_seconds =
      std::max(0.0, p.passes_seconds - p.sum_seconds - p.wait_seconds);
  // Rows form: cores the row work kept busy on average over the passes
  // and the prediction, the two that compute rows.
  const double row_span = p.passes_seconds + p.predict_seconds;
  const double row_cores = row_span > 0 ? p.row_seconds / row_span : 0.0;
  // Dense Gram build: pairs a nanosecond on each thread.
  const double gram_pair_rate =
      p.gram_seconds > 0 && p.threads > 0
          ? double(p.gram_pairs) / (p.gram_seconds * 1e9 * p.threads)
          : 0.0;
  std::fprintf(stderr,
               "kelvo-profile: gram=%.3f passes=%.3f outer=%d npasses=%lld "
               "predict=%.3f threads=%d form=%s cache_hits=%lld "
               "cache_misses=%lld rows_computed=%lld row_seconds=%.3f "
               "wait_seconds=%.3f sum_seconds=%.3f row_values=%lld columns=%d "
               "hit_rate=%.3f symmetric_values=%lld "
               "visits=%lld solves=%lld removals=%lld sum_rows=%lld ahead_rows=%lld "
               "ahead_wait_seconds=%.3f given_up=%lld late=%lld "
               "add_ns=%.3f floor_seconds=%.3f to_floor=%.2f "
               "gram_train=%.3f gram_test=%.3f gram_route=%s gram_lanes=%s "
               "gram_pairs=%lld gram_pairs_ns_thread=%.2f rest_seconds=%.3f "
               "row_cores=%.2f\n",
               p.gram_seconds, p.passes_seconds, p.outer_iterations,
               (long long)p.passes, p.predict_seconds, p.threads,
               form_name(p), (long long)p.cache_hits,
               (long long)p.cache_misses, (long long)p.rows_computed,
               p.row_seconds, p.wait_seconds, p.sum_seconds,
               (long long)p.row_values, p.columns, hit_rate,
               (long long)p.mirrored_values, (long long)p.visits,
               (long long)p.solves, (long long)p.removals,
               (long long)p.sum_rows, (long long)p.ahead_rows,
               p.ahead_wait_seconds, (long long)p.given_up, (long long)p.late,
               p.add_seconds * 1e9, floor_seconds,
               floor_seconds > 0 ? p.sum_seconds / floor_seconds : 0.0,
               p.gram_train_seconds, p.gram_test_seconds, p.gram_route,
               p.gram_lanes, (long long)p.gram_pairs, gram_pair_rate,
               rest_seconds, row_cores);
}
