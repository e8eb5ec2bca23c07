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
  std::fprintf(stderr,
               "kelvo-profile: gram=%.3f passes=%.3f outer=%d npasses=%lld "
               "predict=%.3f threads=%d form=%s cache_hits=%lld "
               "cache_misses=%lld rows_computed=%lld row_seconds=%.3f "
               "wait_seconds=%.3f sum_seconds=%.3f row_values=%lld columns=%d\n",
               p.gram_seconds, p.passes_seconds, p.outer_iterations,
               (long long)p.passes, p.predict_seconds, p.threads,
               p.rows_form ? "rows" : "tabulated", (long long)p.cache_hits,
               (long long)p.cache_misses, (long long)p.rows_computed,
               p.row_seconds, p.wait_seconds, p.sum_seconds,
               (long long)p.row_values, p.columns);
}
