// What the fuzz targets of the module's functions share: reading their
// bytes, stopping on a broken promise, and checking a call's output slots
// on the test host. Header-only: each target is one source file.
#ifndef KELVO_TESTS_FUZZ_FUZZ_SUPPORT_H
#define KELVO_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"

namespace fuzz_support {

// Written into every output slot before a call: a slot still holding it
// was not written.
inline mxArray* const sentinel = reinterpret_cast<mxArray*>(uintptr_t(0x5e41));
constexpr int slot_room = 8;  // slots handed to a call, spares included

struct byte_reader {
  const uint8_t* data;  // [size] the fuzzer's bytes
  size_t size;          // byte count
  size_t next;          // index of the next byte to read
};

// The next byte, or 0 past the end.
inline uint8_t read_byte(byte_reader& in) {
  return in.next < in.size ? in.data[in.next++] : 0;
}

[[noreturn]] inline void violation(const char* what) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

inline void require(bool condition, const char* what) {
  if (!condition) violation(what);
}

inline bool same_bits(const std::vector<double>& a,
                      const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 8) == 0);
}

inline bool has_shape(const mxArray* array, size_t rows, size_t cols) {
  return test_host::rows(array) == rows && test_host::cols(array) == cols;
}

inline void clear_slots(mxArray* out[]) {
  for (int slot = 0; slot < slot_room; ++slot) out[slot] = sentinel;
}

// The slots a call wrote: a prefix of non-null arrays, the sentinel in
// every slot after it. Returns the prefix's length.
inline int written_slots(mxArray* const out[]) {
  int written = 0;
  while (written < slot_room && out[written] != sentinel) ++written;
  for (int slot = written; slot < slot_room; ++slot)
    require(out[slot] == sentinel, "written slots are not a prefix");
  for (int slot = 0; slot < written; ++slot)
    require(out[slot] != nullptr, "a null output");
  return written;
}

inline bool all_empty(mxArray* const out[], int count) {
  for (int slot = 0; slot < count; ++slot)
    if (!has_shape(out[slot], 0, 0)) return false;
  return true;
}

// Writes each (name, bytes) pair as a file of directory, made if missing.
inline void write_seed_files(
    const char* directory,
    const std::vector<std::pair<std::string, std::vector<uint8_t>>>& seeds) {
  mkdir(directory, 0755);
  for (const auto& seed : seeds) {
    const std::string path = std::string(directory) + "/" + seed.first;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
      std::perror(path.c_str());
      std::exit(1);
    }
    std::fwrite(seed.second.data(), 1, seed.second.size(), file);
    std::fclose(file);
  }
}

// The directory after --write-seeds among the arguments, or null.
inline const char* seed_directory(int argc, char** argv) {
  for (int k = 1; k + 1 < argc; ++k)
    if (std::strcmp(argv[k], "--write-seeds") == 0) return argv[k + 1];
  return nullptr;
}

}  // namespace fuzz_support

#endif
