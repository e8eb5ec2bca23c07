#include "console/profile.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>

thread_local call_profile current_profile;

double profile_clock() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

void print_profile() {
  const char* setting = std::getenv("KELVO_PROFILE");
  if (!setting || std::strcmp(setting, "1") != 0) return;
  const call_profile& p = current_profile;
  const int64_t asked = p.cache_hits + p.cache_misses;
  const double hit_rate = asked > 0 ? double(p.cache_hits) / double(asked) : 0;
  std::fprintf(stderr,
               "kelvo-profile: gram=%.3f passes=%.3f outer=%d npasses=%lld "
               "predict=%.3f threads=%d form=%s cache_hits=%lld "
               "cache_misses=%lld rows_computed=%lld row_seconds=%.3f "
               "wait_seconds=%.3f sum_seconds=%.3f row_values=%lld columns=%d "
               "hit_rate=%.3f symmetric_values=%lld\n",
               p.gram_seconds, p.passes_seconds, p.outer_iterations,
               (long long)p.passes, p.predict_seconds, p.threads,
               p.rows_form ? "rows" : "tabulated", (long long)p.cache_hits,
               (long long)p.cache_misses, (long long)p.rows_computed,
               p.row_seconds, p.wait_seconds, p.sum_seconds,
               (long long)p.row_values, p.columns, hit_rate,
               (long long)p.mirrored_values);
}
