#include "datafile/write.h"

#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <sys/stat.h>
#endif

namespace {

constexpr size_t flush_size = size_t(1) << 20;  // bytes gathered per write
constexpr int temporary_attempts = 100;         // names tried beside the target

// Rows must ascend in each column, or the file would not read back.
bool rows_ascend(const data_view& data, data_error& error) {
  for (uint64_t i = 0; i < data.num_instances; ++i)
    for (uint64_t k = data.col_start[i]; k < data.col_start[i + 1]; ++k) {
      const bool out_of_order = k > data.col_start[i] && data.row[k] <= data.row[k - 1];
      if (out_of_order || data.row[k] >= largest_feature_index) {
        error.line = 0;
        error.message = "instance " + std::to_string(i + 1) +
                        (out_of_order ? " has its rows out of order"
                                      : " has a row beyond the largest feature index");
        return false;
      }
    }
  return true;
}

// Appends x in 17 significant digits, as printf's "%.17g" would.
void append_number(std::string& text, double x) {
  char digits[32];
  const std::to_chars_result result = std::to_chars(
      digits, digits + sizeof digits, x, std::chars_format::general, 17);
  text.append(digits, result.ptr);
}

void append_index(std::string& text, uint64_t index) {
  char digits[24];
  const std::to_chars_result result =
      std::to_chars(digits, digits + sizeof digits, index);
  text.append(digits, result.ptr);
}

void append_line(std::string& text, const data_view& data, uint64_t i) {
  append_number(text, data.labels[i]);
  for (uint64_t k = data.col_start[i]; k < data.col_start[i + 1]; ++k) {
    text += ' ';
    append_index(text, data.row[k] + 1);
    text += ':';
    append_number(text, data.value[k]);
  }
  text += '\n';
}

// Writes every line; 0 on success, else the errno of the failed write.
int write_lines(std::FILE* file, const data_view& data) {
  std::string text;
  text.reserve(flush_size + 4096);
  for (uint64_t i = 0; i < data.num_instances; ++i) {
    append_line(text, data, i);
    if (text.size() >= flush_size || i + 1 == data.num_instances) {
      if (std::fwrite(text.data(), 1, text.size(), file) != text.size())
        return errno ? errno : EIO;
      text.clear();
    }
  }
  return 0;
}

// Opens name for writing only when no file of that name exists yet; null
// with errno EEXIST when one does. Windows' C runtime has no "x" mode.
std::FILE* open_new_file(const char* name) {
#ifdef _WIN32
  const int descriptor = _open(name, _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY,
                               _S_IREAD | _S_IWRITE);
  if (descriptor < 0) return nullptr;
  std::FILE* file = _fdopen(descriptor, "wb");
  if (!file) _close(descriptor);
  return file;
#else
  return std::fopen(name, "wbx");
#endif
}

// Creates a new file beside path, "<path>.partN" for the first free N.
std::FILE* open_temporary(const std::string& path, std::string& temporary) {
  for (int n = 0; n < temporary_attempts; ++n) {
    temporary = path + ".part" + std::to_string(n);
    errno = 0;
    std::FILE* file = open_new_file(temporary.c_str());
    if (file || errno != EEXIST) return file;
  }
  return nullptr;
}

// Puts the complete temporary in the place of path. 0 or the errno.
int replace_target(const std::string& temporary, const char* path) {
  if (std::rename(temporary.c_str(), path) == 0) return 0;
#ifdef _WIN32
  // Windows renames only onto a free name.
  if (std::remove(path) == 0 && std::rename(temporary.c_str(), path) == 0) return 0;
#endif
  return errno ? errno : EIO;
}

bool fail_to_write(data_error& error, int code) {
  error.line = 0;
  error.message = std::string("cannot write: ") + std::strerror(code);
  return false;
}

}  // namespace

bool write_data_file(const char* path, const data_view& data,
                     data_error& error) {
  if (!rows_ascend(data, error)) return false;
  std::string temporary;
  std::FILE* file = open_temporary(path, temporary);
  if (!file) return fail_to_write(error, errno ? errno : EEXIST);
  int code = write_lines(file, data);
  if (std::fclose(file) != 0 && code == 0) code = errno ? errno : EIO;
  if (code == 0) code = replace_target(temporary, path);
  if (code == 0) return true;
  std::remove(temporary.c_str());
  return fail_to_write(error, code);
}
