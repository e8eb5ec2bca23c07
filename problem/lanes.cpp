/*
 * Settles which register width the dot products use: KELVO_LANES sets an upper limit, and the
 * processor's abilities may lower it further.
 */
#include "problem/lanes.h"

#include <cstdlib>
#include <cstring>

namespace {

// The route KELVO_LANES names, or the widest one when it names none.
lane_route requested_lanes() {
  const char* setting = std::getenv("KELVO_LANES");
  if (setting == nullptr) return avx512_lanes;
  // Matching goes through lane_route_name, so a name has one spelling; an unknown one ends at the
  // widest route.
  for (int32_t r = 0; r < lane_route_count; ++r)
    if (std::strcmp(setting, lane_route_name(lane_route(r))) == 0)
      return lane_route(r);
  return avx512_lanes;
}

}  // namespace

const char* lane_route_name(lane_route route) {
  switch (route) {
    case avx2_lanes:
      return "avx2";
    case avx512_lanes:
      return "avx512";
    default:
      return "baseline";
  }
}

bool lanes_supported(lane_route route) {
  if (route == baseline_lanes) return true;
#if KELVO_LANE_ROUTES
  __builtin_cpu_init();
  if (route == avx2_lanes) return __builtin_cpu_supports("avx2");
  if (route == avx512_lanes) return __builtin_cpu_supports("avx512f");
#endif
  return false;
}

lane_route chosen_lanes() {
  int32_t route = requested_lanes();
  // Routes are numbered narrow to wide: avx512 (2) wanted where only AVX2 runs stops at 1, and
  // baseline (0) ends the loop.
  while (route > baseline_lanes && !lanes_supported(lane_route(route)))
    --route;
  return lane_route(route);
}
