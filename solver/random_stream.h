// A private random stream for the visit order of one training, so that
// trainings running side by side each draw their own sequence. It is the
// additive feedback generator that the GNU C library's rand() uses by
// default: seeded with s, its draws are those of rand() after srand(s).
#ifndef KELVO_SOLVER_RANDOM_STREAM_H
#define KELVO_SOLVER_RANDOM_STREAM_H

#include <cstdint>

constexpr int32_t random_lag = 31;  // the longer lag: draws the ring holds

struct random_stream {
  // [31] the last 31 sums r(i-31) .. r(i-1), r(j) at j % 31; every step
  // adds r(i-31) and r(i-3) modulo 2^32 and hands out the sum without its
  // lowest bit.
  uint32_t ring[random_lag];
  int32_t next = 0;  // slot of r(i-31), which the next sum replaces
};

// The state after seed: r(0) = seed (1 when seed is 0), r(j) = 16807 r(j-1)
// mod (2^31 - 1) for j < 31 (r(0) read as a signed 32-bit number), r(31 .. 33) = r(0 .. 2), and the first 310
// draws after those thrown away.
void seed_random_stream(random_stream& stream, uint32_t seed);

// The next draw, from 0 to 2^31 - 1.
int32_t next_random(random_stream& stream);

#endif
