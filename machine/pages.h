// Large arrays on large pages where they are read at random. An array
// read a little here and a little there costs a translation-cache miss on
// almost every read with the system's small pages; on 2 MiB pages far
// fewer. An array read along rows of many kilobytes gains next to nothing
// from them, and its first touch may cost more: in a virtual machine that
// hands freed memory back to its host, a fresh large page took about 1.1
// s a GB to touch, small pages 0.18 s (measured on 2 cores), so that a
// 10 000-instance matrix built on 2 cores took 1.7 s on large pages and
// 0.85 s on small ones. Where the system grants large pages only on
// request (Linux's transparent huge pages in "madvise" mode), the request
// is made for the arrays read at random alone (advise_large_array);
// Windows grants them to a process whose account may lock memory in RAM,
// and to no other.
#ifndef KELVO_MACHINE_PAGES_H
#define KELVO_MACHINE_PAGES_H

#include <cstddef>
#include <cstdint>
#include <new>
#include <utility>
#include <vector>

// The size of the large pages asked for (Linux on x86-64: 2 MiB).
constexpr size_t large_page_bytes = size_t(2) << 20;

// Asks that the whole 2 MiB pages within [start, start + bytes) be backed
// by large pages. Only a hint: nothing fails when it is not granted.
void advise_large_pages(void* start, size_t bytes);

// The same for the 2 MiB pages that lie wholly within values [count], an
// array read at random and not touched as yet: the system takes such a
// request only from a page boundary on.
template <typename T>
void advise_large_array(T* values, size_t count) {
  const uintptr_t page = uintptr_t(large_page_bytes);
  const uintptr_t first = (uintptr_t(values) + page - 1) / page * page;
  const uintptr_t end = uintptr_t(values + count) / page * page;
  if (end > first)
    advise_large_pages(reinterpret_cast<void*>(first), size_t(end - first));
}

// A block of bytes for a large array: on Windows straight from
// VirtualAlloc (large pages when the process may lock memory), elsewhere
// from operator new on a 2 MiB boundary, so that advise_large_array can
// cover it whole. Throws std::bad_alloc when no memory is left. Freed
// with release_pages and the same byte count.
void* allocate_pages(size_t bytes);
void release_pages(void* start, size_t bytes);

// The system's small pages, which return_pages hands back.
constexpr size_t small_page_bytes = 4096;

// Whether return_pages hands pages back on this system (Linux); where it
// does not, the array's free does all.
bool pages_returnable();

// Hands the whole 4 KiB pages within [start, start + bytes) back to the
// system, an array about to be freed: they read as zeros after. The free
// then has only the mapping left to undo. The system frees the pages of
// one range on the thread that asks, but several ranges side by side, so
// that the pages of a large array come back sooner in stretches on several
// threads than in one free.
void return_pages(void* start, size_t bytes);

// The element construction of an allocator whose arrays are written
// before they are read: a resize leaves the new elements as they are
// instead of zeroing them (an explicit value is still copied in), so that
// the workers that fill an array first-touch its pages, not the thread
// that sizes it.
struct unfilled_construction {
  template <typename U>
  void construct(U* place) {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
};

// Arrays of 4 MiB and more come from allocate_pages; smaller ones are
// allocated as usual. Resizing leaves the new elements as they are instead
// of zeroing them (an explicit value is still copied in), so that the
// workers that fill an array first-touch its pages.
template <typename T>
struct large_page_allocator : unfilled_construction {
  typedef T value_type;
  static constexpr size_t large_bytes = size_t(4) << 20;
  large_page_allocator() = default;
  template <typename U>
  large_page_allocator(const large_page_allocator<U>&) {}
  T* allocate(size_t count) {
    const size_t bytes = count * sizeof(T);
    if (bytes < large_bytes) return static_cast<T*>(::operator new(bytes));
    return static_cast<T*>(allocate_pages(bytes));
  }
  void deallocate(T* values, size_t count) {
    if (count * sizeof(T) < large_bytes)
      ::operator delete(values);
    else
      release_pages(values, count * sizeof(T));
  }
  bool operator==(const large_page_allocator&) const { return true; }
  bool operator!=(const large_page_allocator&) const { return false; }
};

template <typename T>
using large_page_vector = std::vector<T, large_page_allocator<T>>;

#endif
