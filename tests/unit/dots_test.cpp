// The dense tiles on every lane route this processor runs: each value is
// the plain sum of its products in ascending feature order, whatever the
// route's register tiling, so every route has the bits of the scalar loop
// (overflow, subnormals and -0 included); nothing outside the asked block
// is written. KELVO_LANES names the route a build takes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "problem/dots.h"
#include "problem/lanes.h"
#include "tests/unit/posix_shims.h"

namespace {

// Values that tell the orders of sums and products apart: wide
// exponents, subnormals, signed zeros, products that overflow.
double awkward_value(std::mt19937& random) {
  static const double values[] = {1e300, -1e300, 1e-310, -1e-310, -0.0, 0.0,
                                  3.0,   -7.5,   1e-20,  1e20,    0.1,  -0.3};
  std::uniform_int_distribution<int> pick(0, 2 * int(std::size(values)) - 1);
  const int k = pick(random);
  if (k < int(std::size(values))) return values[k];
  return std::uniform_real_distribution<double>(-1, 1)(random);
}

bool same_bits(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

TEST(DotPanels, EveryRouteGivesTheBitsOfTheScalarSum) {
  const size_t w = dot_panel_width;
  const double sentinel = 12345.5;
  std::mt19937 random(31);
  for (size_t d : {0, 1, 5, 37}) {
    for (size_t panels : {1, 2, 3, 4, 5, 7}) {
      const size_t panel_stride = d * w + 8;  // panels apart, as a gap
      lane_vector rows(d * w + 1), cols(panels * panel_stride + 1);
      for (double& v : rows) v = awkward_value(random);
      for (double& v : cols) v = awkward_value(random);
      const size_t out_stride = panels * w + 3;
      for (int32_t r = 0; r < lane_route_count; ++r) {
        const lane_route lanes = lane_route(r);
        if (!lanes_supported(lanes)) continue;
        SCOPED_TRACE(std::string(lane_route_name(lanes)) + " d=" +
                     std::to_string(d) + " panels=" + std::to_string(panels));
        std::vector<double> out(w * out_stride, sentinel);
        dot_panels(lanes, rows.data(), cols.data(), panel_stride, panels, d,
                   out.data(), out_stride);
        size_t differing = 0;
        for (size_t i = 0; i < w; ++i)
          for (size_t c = 0; c < out_stride; ++c) {
            double expected = sentinel;
            if (c < panels * w) {
              expected = 0;
              for (size_t f = 0; f < d; ++f)
                expected =
                    expected + rows[f * w + i] *
                                   cols[(c / w) * panel_stride + f * w + c % w];
            }
            differing += !same_bits(out[i * out_stride + c], expected);
          }
        EXPECT_EQ(differing, 0u);
      }
    }
  }
}

// KELVO_LANES caps the route at the one it names; other values leave the
// widest route the processor runs.
TEST(DotPanels, LanesSettingNamesTheRoute) {
  const char* saved = std::getenv("KELVO_LANES");
  const std::string kept = saved ? saved : "";
  lane_route widest = baseline_lanes;
  for (int32_t r = 0; r < lane_route_count; ++r)
    if (lanes_supported(lane_route(r))) widest = lane_route(r);
  const struct {
    const char* setting;
    lane_route at_most;
  } cases[] = {{"baseline", baseline_lanes},
               {"avx2", avx2_lanes},
               {"avx512", avx512_lanes},
               {"widest please", avx512_lanes}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting);
    setenv("KELVO_LANES", c.setting, 1);
    const lane_route chosen = chosen_lanes();
    EXPECT_TRUE(lanes_supported(chosen));
    EXPECT_EQ(chosen, c.at_most < widest ? c.at_most : widest);
  }
  if (saved)
    setenv("KELVO_LANES", kept.c_str(), 1);
  else
    unsetenv("KELVO_LANES");
  EXPECT_EQ(chosen_lanes(), widest);
}

}  // namespace
