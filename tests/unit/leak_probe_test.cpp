// A deliberate leak, made only when KELVO_LEAK_PROBE is set: the test
// runner sets it in a separate run to prove that LeakSanitizer is active in
// this build, so that a clean run of the other tests means no leak.
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

char* make_block() {
  char* volatile block = new char[48];
  block[0] = 1;
  return block;
}

TEST(LeakProbe, LeaksABlockWhenAsked) {
  if (!std::getenv("KELVO_LEAK_PROBE")) GTEST_SKIP() << "KELVO_LEAK_PROBE unset";
  char* volatile block = make_block();
  block = nullptr;
  EXPECT_EQ(block, nullptr);
}

}  // namespace
