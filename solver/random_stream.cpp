#include "solver/random_stream.h"

int32_t next_random(random_stream& stream) {
  const int32_t oldest = stream.next;
  const int32_t third_last = (oldest + random_lag - 3) % random_lag;
  const uint32_t sum = stream.ring[oldest] + stream.ring[third_last];
  stream.ring[oldest] = sum;
  stream.next = (oldest + 1) % random_lag;
  return int32_t(sum >> 1);
}

void seed_random_stream(random_stream& stream, uint32_t seed) {
  if (seed == 0) seed = 1;
  // The first value keeps the seed's bits; the others are 16807 times the
  // one before modulo 2^31 - 1, in 0 .. 2^31 - 2, the first step taken on
  // the seed read as a signed 32-bit number (negative from 2^31 on).
  stream.ring[0] = seed;
  int64_t word = int64_t(int32_t(seed));
  for (int32_t j = 1; j < random_lag; ++j) {
    word = word * 16807 % 2147483647;
    if (word < 0) word += 2147483647;
    stream.ring[j] = uint32_t(word);
  }
  // r(31 .. 33) repeat r(0 .. 2), which the ring holds in slots 0 .. 2
  // already: r(i) for i >= 34 goes to slot i % 31, the first to slot 3.
  // Draws start at r(344): the 310 sums before it are thrown away.
  stream.next = 34 % random_lag;
  for (int32_t k = 0; k < 310; ++k) next_random(stream);
}
