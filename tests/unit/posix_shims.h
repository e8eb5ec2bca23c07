// The few POSIX calls the unit tests use, for the Windows build of the
// tests (MinGW-w64's C runtime has none of them under these names).
// Included after the system headers.
#ifndef KELVO_TESTS_UNIT_POSIX_SHIMS_H
#define KELVO_TESTS_UNIT_POSIX_SHIMS_H

#if defined(_WIN32)
#include <direct.h>
#include <io.h>

#include <cstdlib>
#include <cstring>

inline int setenv(const char* name, const char* value, int) {
  return _putenv_s(name, value);
}
// An empty value removes the variable on Windows.
inline int unsetenv(const char* name) { return _putenv_s(name, ""); }
inline char* mkdtemp(char* pattern) {
  if (_mktemp_s(pattern, std::strlen(pattern) + 1) != 0) return nullptr;
  return _mkdir(pattern) == 0 ? pattern : nullptr;
}
#define mkdir(path, mode) _mkdir(path)
#endif

#endif
