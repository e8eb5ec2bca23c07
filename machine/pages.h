// Large arrays on large pages. An array read at random, a little here and
// a little there, costs a translation-cache miss on almost every read with
// the system's small pages; on 2 MiB pages far fewer. Where the system
// grants large pages only on request (Linux's transparent huge pages in
// "madvise" mode), the request is made here; elsewhere it is a no-op.
#ifndef KELVO_MACHINE_PAGES_H
#define KELVO_MACHINE_PAGES_H

#include <cstddef>
#include <new>
#include <utility>
#include <vector>

// Asks that the whole 2 MiB pages within [start, start + bytes) be backed
// by large pages. Only a hint: nothing fails when it is not granted.
void advise_large_pages(void* start, size_t bytes);

// Arrays of 4 MiB and more start on a 2 MiB boundary and ask for large
// pages; smaller ones are allocated as usual. Resizing leaves the new
// elements as they are instead of zeroing them (an explicit value is still
// copied in), so that the workers that fill an array first-touch its pages.
template <typename T>
struct large_page_allocator {
  typedef T value_type;
  static constexpr size_t large_bytes = size_t(4) << 20;
  static constexpr size_t page_bytes = size_t(2) << 20;
  large_page_allocator() = default;
  template <typename U>
  large_page_allocator(const large_page_allocator<U>&) {}
  T* allocate(size_t count) {
    const size_t bytes = count * sizeof(T);
    if (bytes < large_bytes) return static_cast<T*>(::operator new(bytes));
    void* start = ::operator new(bytes, std::align_val_t(page_bytes));
    advise_large_pages(start, bytes);
    return static_cast<T*>(start);
  }
  void deallocate(T* values, size_t count) {
    if (count * sizeof(T) < large_bytes)
      ::operator delete(values);
    else
      ::operator delete(values, std::align_val_t(page_bytes));
  }
  template <typename U>
  void construct(U* place) {
    ::new (static_cast<void*>(place)) U;
  }
  template <typename U, typename... Arguments>
  void construct(U* place, Arguments&&... arguments) {
    ::new (static_cast<void*>(place)) U(std::forward<Arguments>(arguments)...);
  }
  bool operator==(const large_page_allocator&) const { return true; }
  bool operator!=(const large_page_allocator&) const { return false; }
};

template <typename T>
using large_page_vector = std::vector<T, large_page_allocator<T>>;

#endif
