/*
 * Obtains and gives back the memory of large arrays, with the functions for each system chosen by
 * the preprocessor. On Windows a block comes from VirtualAlloc, on large pages if the process
 * could enable its right to lock memory and on ordinary ones otherwise. Elsewhere it comes from
 * aligned operator new, and large pages are a separate request made as advice. On Linux, whole
 * pages inside a live block can also be handed back ahead of its release.
 */
#include "machine/pages.h"

#if defined(__linux__)
#include <sys/mman.h>
#elif defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#endif

void advise_large_pages(void* start, size_t bytes) {
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  madvise(start, bytes, MADV_HUGEPAGE);
#else
  (void)start;
  (void)bytes;
#endif
}

#if defined(__linux__) && defined(MADV_DONTNEED)
bool pages_returnable() { return true; }

void return_pages(void* start, size_t bytes) {
  const uintptr_t page = small_page_bytes;
  // Rounds inward, the start up and the end down, so that a page shared with neighbouring data
  // keeps its contents. With start 5000 and 10000 bytes, first is 8192 and end 12288: one page
  // goes back.
  const uintptr_t first = (uintptr_t(start) + page - 1) / page * page;
  const uintptr_t end = (uintptr_t(start) + bytes) / page * page;
  // A range without a whole page can put end below first, and the unsigned difference would wrap
  // to a huge length.
  if (end > first)
    madvise(reinterpret_cast<void*>(first), size_t(end - first), MADV_DONTNEED);
}
#else
bool pages_returnable() { return false; }

void return_pages(void*, size_t) {}
#endif

#if defined(_WIN32)
namespace {

// Windows maps large pages only for a process that has enabled its right
// to lock memory (SeLockMemoryPrivilege, which an administrator grants to
// an account). Enabled here once when the account holds it; the large
// page size then, else 0.
size_t enable_large_pages() {
  const size_t page = GetLargePageMinimum();
  HANDLE token = nullptr;
  if (page == 0 || !OpenProcessToken(GetCurrentProcess(),
                                     TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY,
                                     &token))
    return 0;
  TOKEN_PRIVILEGES privileges = {};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // AdjustTokenPrivileges succeeds without the right, saying so in the
  // last error.
  const bool enabled =
      LookupPrivilegeValueA(nullptr, "SeLockMemoryPrivilege",
                            &privileges.Privileges[0].Luid) &&
      AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) &&
      GetLastError() == ERROR_SUCCESS;
  // The last error has been read by now; closing the handle earlier could have overwritten it.
  CloseHandle(token);
  return enabled ? page : 0;
}

size_t granted_large_page_bytes() {
  // Runs once, even when first called from several threads; a result of 0 is kept too, so a
  // refusal is not retried.
  static const size_t bytes = enable_large_pages();
  return bytes;
}

}  // namespace

void* allocate_pages(size_t bytes) {
  const size_t page = granted_large_page_bytes();
  if (page != 0) {
    // A large-page request must be a multiple of the page size: 5 MiB on 2 MiB pages becomes 6
    // MiB.
    const size_t rounded = (bytes + page - 1) / page * page;
    void* start = VirtualAlloc(nullptr, rounded,
                               MEM_RESERVE | MEM_COMMIT | MEM_LARGE_PAGES,
                               PAGE_READWRITE);
    // Large pages can run out even when the right is held; ordinary pages are then tried before
    // giving up.
    if (start != nullptr) return start;
  }
  void* start =
      VirtualAlloc(nullptr, bytes, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
  if (start == nullptr) throw std::bad_alloc();
  return start;
}

// MEM_RELEASE demands a size of 0 and the exact address VirtualAlloc returned, and frees the whole
// block, whichever page size it has.
void release_pages(void* start, size_t) { VirtualFree(start, 0, MEM_RELEASE); }
#else
void* allocate_pages(size_t bytes) {
  // The alignment given here must be repeated in the matching operator delete.
  return ::operator new(bytes, std::align_val_t(large_page_bytes));
}

void release_pages(void* start, size_t) {
  ::operator delete(start, std::align_val_t(large_page_bytes));
}
#endif
