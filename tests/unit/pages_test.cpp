// Arrays on large pages: below 4 MiB from operator new, from 4 MiB on from
// allocate_pages (VirtualAlloc on Windows); each block is freed the way it
// was made (AddressSanitizer reports a mismatch) and keeps its contents
// when the vector grows from one kind of block into the other.
#include "machine/pages.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace {

TEST(LargePages, ArraysKeepTheirValuesAcrossBothKindsOfBlock) {
  const size_t small = (size_t(1) << 20) / sizeof(uint32_t);  // 1 MiB
  const size_t large = (size_t(5) << 20) / sizeof(uint32_t);  // 5 MiB
  large_page_vector<uint32_t> values;
  values.resize(small);
  for (size_t k = 0; k < small; ++k) values[k] = uint32_t(k * 2654435761u);
  values.resize(large, 7);
  bool kept = true;
  for (size_t k = 0; k < small; ++k)
    kept = kept && values[k] == uint32_t(k * 2654435761u);
  EXPECT_TRUE(kept);
  EXPECT_EQ(values[large - 1], 7u);
#if !defined(_WIN32)
  EXPECT_EQ(reinterpret_cast<uintptr_t>(values.data()) % large_page_bytes, 0u);
#endif
  for (size_t k = 0; k < large; ++k) values[k] = uint32_t(k);
  values.resize(2 * large);  // a second large block; the first is freed
  EXPECT_EQ(values[large - 1], uint32_t(large - 1));
  values.clear();
  values.shrink_to_fit();  // the large block is freed
  EXPECT_EQ(values.capacity(), 0u);
}

}  // namespace
