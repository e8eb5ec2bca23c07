// What a call allocates, as the unit tests' host sees it: every operator
// new and delete of the process (the call's workers and the host's arrays
// included) passes through the test host, which counts, while a test asks
// it to, the bytes of the blocks allocated since it began counting and
// not yet freed, and the most of them at any moment. Blocks that were
// there before counting began are not counted when they are freed.
//
// Linked into the unit tests alone. Thread stacks and memory the system
// maps on its own are not counted. On Windows nothing is replaced and
// nothing is counted (allocations_counted says so).
#ifndef KELVO_HOSTS_TEST_ALLOCATIONS_H
#define KELVO_HOSTS_TEST_ALLOCATIONS_H

#include <cstdint>

namespace test_host {

// True where this build counts allocations.
bool allocations_counted();

// Begins counting from zero (live and peak both 0), forgetting every
// block allocated before.
void start_counting_allocations();
// Ends counting; live_bytes and peak_bytes keep their last values.
void stop_counting_allocations();

// Bytes asked for by the blocks allocated since counting began and not
// freed since.
int64_t live_allocated_bytes();
// The largest live_allocated_bytes since counting began.
int64_t peak_allocated_bytes();

}  // namespace test_host

#endif
