/*
 * Formats progress text and hands it to one replaceable sink, standard output until another is
 * installed.
 */
#include "console/messages.h"

#include <cstdarg>
#include <cstdio>

namespace {
print_function_type print_function = print_to_stdout;
}

void print_nothing(const char*) {}

void print_to_stdout(const char* text) {
  std::fputs(text, stdout);
  std::fflush(stdout);
}

void set_print_function(print_function_type f) {
  print_function = f ? f : print_to_stdout;
}

void print_message(const char* format, ...) {
  char buffer[512];
  va_list arguments;
  va_start(arguments, format);
  // Longer text is cut to 511 bytes plus the terminator.
  std::vsnprintf(buffer, sizeof buffer, format, arguments);
  va_end(arguments);
  print_function(buffer);
}
