// Progress messages: the sink that decides whether the kernel banner and
// the accuracy line reach the console. Error and usage texts never pass
// through here; they go to the host console directly. The host console
// sink, print_to_host, belongs to the gateway (gateway/options.h).
#ifndef KELVO_CONSOLE_MESSAGES_H
#define KELVO_CONSOLE_MESSAGES_H

typedef void (*print_function_type)(const char* text);

void print_nothing(const char* text);    // quiet mode
void print_to_stdout(const char* text);  // process standard output, flushed

// Installs f as the sink, or print_to_stdout when f is null.
void set_print_function(print_function_type f);

// Lets GCC and clang check the arguments of print_message against its
// format; other compilers (MATLAB on Windows) do without.
#if defined(__GNUC__)
#define KELVO_PRINTF_FORMAT __attribute__((format(printf, 1, 2)))
#else
#define KELVO_PRINTF_FORMAT
#endif

// printf-style formatting into a 512-byte buffer, handed to the sink.
void print_message(const char* format, ...) KELVO_PRINTF_FORMAT;

#endif
