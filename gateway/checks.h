// Input checks and text copies shared by the entry points, so that kelvo,
// kelvo_write and the others refuse the same inputs with the same words.
#ifndef KELVO_GATEWAY_CHECKS_H
#define KELVO_GATEWAY_CHECKS_H

#include <cstdint>
#include <string>

#include "gateway/host_api.h"

constexpr uint64_t size_limit = uint64_t(1) << 31;  // every count stays below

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

// Prints text on the host console verbatim; always false, for "return
// print_refusal(...)" in a check.
bool print_refusal(const char* text);

// A label input is read as mxGetM doubles, so it must be stored full and
// hold at least that many.
bool is_full_column(const mxArray* labels);

// The label count and the instance matrix's rows, columns and stored
// entries plus columns all stay below size_limit: feature numbers are
// 32-bit row numbers + 1.
bool set_counts_fit(const mxArray* labels, const mxArray* instances);

// The first mxGetM values of a full label array are finite.
bool labels_finite(const mxArray* labels);

// The stored values of the first count columns of a sparse matrix are
// finite.
bool values_finite(const mxArray* instances, int32_t count);

// Copies a character array of at most one row into copy; false when the
// array is not text or has more rows.
bool copy_text_row(const mxArray* text, std::string& copy);

#endif
