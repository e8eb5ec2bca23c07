#include "machine/pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#endif

void advise_large_pages(void* start, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(start, bytes, MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
#endif
}
