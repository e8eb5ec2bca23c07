// The process's operator new and delete, replaced: every block comes from
// malloc (posix_memalign for a stricter alignment) with a header in front
// of it that holds the size asked for, the counting round it was allocated
// in and where the malloc'd block starts. AddressSanitizer sees the
// malloc'd blocks, so that overruns past a block, use after free, double
// frees and leaks are still reported.
#include "hosts/test/allocations.h"

#if defined(_WIN32)

// The modules of the Windows build take their large arrays from
// VirtualAlloc, which no replacement of operator new sees.
namespace test_host {
bool allocations_counted() { return false; }
void start_counting_allocations() {}
void stop_counting_allocations() {}
int64_t live_allocated_bytes() { return 0; }
int64_t peak_allocated_bytes() { return 0; }
}  // namespace test_host

#else

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace {

// In front of every block, right before the address handed out.
struct block_header {
  uint64_t size;    // bytes asked for
  uint32_t round;   // the counting round it was allocated in; 0: none
  uint32_t offset;  // from the malloc'd start to the address handed out
};
static_assert(sizeof(block_header) == 16, "the header keeps 16-byte alignment");

// The counting round under way, 0 while nothing is counted; every start
// begins a new one, so that blocks of an earlier round are not counted
// when they are freed.
std::atomic<uint32_t> current_round{0};
uint32_t last_round = 0;  // the caller's thread alone changes it
std::atomic<int64_t> live_bytes{0};
std::atomic<int64_t> peak_bytes{0};

void count_allocation(uint64_t size) {
  const int64_t now = live_bytes.fetch_add(int64_t(size)) + int64_t(size);
  int64_t peak = peak_bytes.load();
  while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
  }
}

// A block of size bytes at a multiple of alignment; null when malloc has
// none.
void* allocate_block(size_t size, size_t alignment) {
  const size_t offset =
      alignment <= sizeof(block_header) ? sizeof(block_header) : alignment;
  if (size > size_t(-1) - offset) return nullptr;
  void* start = nullptr;
  if (alignment <= alignof(std::max_align_t))
    start = std::malloc(size + offset);
  else if (posix_memalign(&start, alignment, size + offset) != 0)
    start = nullptr;
  if (!start) return nullptr;
  char* block = static_cast<char*>(start) + offset;
  block_header* header = reinterpret_cast<block_header*>(block) - 1;
  header->size = size;
  header->round = current_round.load();
  header->offset = uint32_t(offset);
  if (header->round != 0) count_allocation(size);
  return block;
}

void free_block(void* block) {
  if (!block) return;
  block_header* header = static_cast<block_header*>(block) - 1;
  if (header->round != 0 && header->round == current_round.load())
    live_bytes.fetch_sub(int64_t(header->size));
  std::free(static_cast<char*>(block) - header->offset);
}

// As operator new must: the new handler asked for room until it gives up.
void* allocate_or_throw(size_t size, size_t alignment) {
  for (;;) {
    if (void* block = allocate_block(size, alignment)) return block;
    std::new_handler handler = std::get_new_handler();
    if (!handler) throw std::bad_alloc();
    handler();
  }
}

void* allocate_or_null(size_t size, size_t alignment) noexcept {
  try {
    return allocate_or_throw(size, alignment);
  } catch (...) {
    return nullptr;
  }
}

constexpr size_t plain = alignof(std::max_align_t);

}  // namespace

namespace test_host {

bool allocations_counted() { return true; }

void start_counting_allocations() {
  current_round.store(0);
  live_bytes.store(0);
  peak_bytes.store(0);
  last_round = last_round == uint32_t(-1) ? 1 : last_round + 1;
  current_round.store(last_round);
}

void stop_counting_allocations() { current_round.store(0); }

int64_t live_allocated_bytes() { return live_bytes.load(); }
int64_t peak_allocated_bytes() { return peak_bytes.load(); }

}  // namespace test_host

void* operator new(size_t size) { return allocate_or_throw(size, plain); }
void* operator new[](size_t size) { return allocate_or_throw(size, plain); }
void* operator new(size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, plain);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
  return allocate_or_null(size, plain);
}
void* operator new(size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment) {
  return allocate_or_throw(size, size_t(alignment));
}
void* operator new(size_t size, std::align_val_t alignment,
                   const std::nothrow_t&) noexcept {
  return allocate_or_null(size, size_t(alignment));
}
void* operator new[](size_t size, std::align_val_t alignment,
                     const std::nothrow_t&) noexcept {
  return allocate_or_null(size, size_t(alignment));
}

void operator delete(void* block) noexcept { free_block(block); }
void operator delete[](void* block) noexcept { free_block(block); }
void operator delete(void* block, size_t) noexcept { free_block(block); }
void operator delete[](void* block, size_t) noexcept { free_block(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept {
  free_block(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
  free_block(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
  free_block(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
  free_block(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
  free_block(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
  free_block(block);
}
void operator delete(void* block, std::align_val_t,
                     const std::nothrow_t&) noexcept {
  free_block(block);
}
void operator delete[](void* block, std::align_val_t,
                       const std::nothrow_t&) noexcept {
  free_block(block);
}

#endif
