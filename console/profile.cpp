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
               "predict=%.3f threads=%d\n",
               p.gram_seconds, p.passes_seconds, p.outer_iterations,
               (long long)p.passes, p.predict_seconds, p.threads);
}
