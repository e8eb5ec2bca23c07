// The few POSIX calls the unit tests use, for the Windows build of the
// tests (MinGW-w64's C runtime has none of them under these names).
// Included after the system headers.
#ifndef KELVO_TESTS_UNIT_POSIX_SHIMS_H
#define KELVO_TESTS_UNIT_POSIX_SHIMS_H

#if defined(_WIN32)
#include <direct.h>
#include <io.h>
#include <windows.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>

inline int setenv(const char* name, const char* value, int) {
  return _putenv_s(name, value);
}
// An empty value removes the variable on Windows.
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
// The trailing XXXXXX become six random letters and digits, tried until a
// new folder is made (_mktemp_s has 26 names per process id only, and
// Wine gives the first process the same id every time).
inline char* mkdtemp(char* pattern) {
  const size_t length = std::strlen(pattern);
  if (length < 6) return nullptr;
  static std::mt19937_64 random(std::random_device{}() ^
                                uint64_t(GetTickCount64()));
  const char symbols[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  for (int attempt = 0; attempt < 1000; ++attempt) {
    for (size_t k = length - 6; k < length; ++k)
      pattern[k] = symbols[random() % (sizeof symbols - 1)];
    if (_mkdir(pattern) == 0) return pattern;
    if (errno != EEXIST) return nullptr;
  }
  return nullptr;
}
#define mkdir(path, mode) _mkdir(path)
#endif

#endif
