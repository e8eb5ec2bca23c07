// What every entry point does with host text and refusals: copying text,
// printing a refusal, reporting an allocation failure.
#ifndef KELVO_GATEWAY_CHECKS_H
#define KELVO_GATEWAY_CHECKS_H

#include <string>

#include "call/refusals.h"
#include "gateway/host_api.h"

// True where no C++ exception may leave mexFunction (Windows, whose MATLAB
// is built by another compiler): an out-of-memory failure is then reported
// with report_out_of_memory once everything is released. Elsewhere it
// leaves as std::bad_alloc and the host reports its own error.
#if defined(_WIN32)
constexpr bool report_memory_through_host = true;
#else
constexpr bool report_memory_through_host = false;
#endif

// Tells the host, through mexErrMsgIdAndTxt, that function ran out of
// memory. Does not return: the host ends the call.
void report_out_of_memory(const char* function);

// Prints the refusal's text on the host console verbatim; returns whether
// there was one, for "if (print_refusal(check(...))) return".
bool print_refusal(const refusal& outcome);

// Copies a character array of at most one row into copy; false when the
// array is not text or has more rows.
bool copy_text_row(const mxArray* text, std::string& copy);

#endif
