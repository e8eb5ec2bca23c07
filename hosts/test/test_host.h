// An in-process host for the unit tests: the host operations of
// gateway/host_api.h on plain C++ storage, with helpers to build the
// caller's arrays, read back outputs and capture the console.
#ifndef KELVO_HOSTS_TEST_TEST_HOST_H
#define KELVO_HOSTS_TEST_TEST_HOST_H

#include <cstddef>
#include <new>
#include <string>
#include <vector>

#include "gateway/host_api.h"

namespace test_host {

enum class array_kind { full_double, sparse_double, text, logical, single };

// Column-major full double matrix.
mxArray* make_full(size_t rows, size_t cols, const std::vector<double>& values);
// A column of doubles.
mxArray* make_column(const std::vector<double>& values);
// Sparse double matrix from compressed columns; capacity 0 means exactly
// the stored count.
mxArray* make_sparse(size_t rows, size_t cols, const std::vector<mwIndex>& jc,
                     const std::vector<mwIndex>& ir,
                     const std::vector<double>& pr, size_t capacity = 0);
// Sparse double matrix holding the non-zeros of a column-major dense one,
// with extra_capacity unused slots.
mxArray* make_sparse_from_dense(size_t rows, size_t cols,
                                const std::vector<double>& dense,
                                size_t extra_capacity = 0);
// Character array of one row (or rows x cols, column-major text).
mxArray* make_text(const std::string& text);
mxArray* make_text_matrix(size_t rows, size_t cols, const std::string& text);
// Arrays that are not double: logical or single, full or sparse.
mxArray* make_other(array_kind kind, size_t rows, size_t cols,
                    bool sparse = false);

void release(mxArray* array);
void release_all(mxArray* arrays[], int count);  // skips null slots

// Read back an array.
size_t rows(const mxArray* array);
size_t cols(const mxArray* array);
std::vector<double> values(const mxArray* array);  // column-major
// Of a sparse array: the column starts (cols + 1), the row of every stored
// entry and the stored values (each as many as jc's last element).
std::vector<mwIndex> column_starts(const mxArray* array);
std::vector<mwIndex> row_indices(const mxArray* array);
std::vector<double> stored_values(const mxArray* array);

// Arrays created and not yet released (outputs included).
long live_arrays();

// What mexErrMsgIdAndTxt throws out of the call: the host unwinds it, as
// MATLAB's own error does.
struct host_error {
  std::string identifier;  // the error's identifier, "component:name"
  std::string message;     // the formatted message
};

// What an allocation failure in a call makes leave mexFunction: the
// module's std::bad_alloc, or on Windows, where the module reports it
// through mexErrMsgIdAndTxt, host_error.
#if defined(_WIN32)
typedef host_error out_of_memory_error;
#else
typedef std::bad_alloc out_of_memory_error;
#endif

// Everything mexPrintf printed since the last clear.
const std::string& console();
void clear_console();

// After count further successful mxCreateDoubleMatrix_730,
// mxCreateSparse_730 or mxCreateString calls, the next one throws
// std::bad_alloc (negative: never).
void fail_creation_after(long count);

// After count further polls of utIsInterruptPending that answer false, an
// interrupt becomes pending and stays so until clear_interrupt (negative:
// never). Clearing also resets the poll count.
void raise_interrupt_after(long count);
void clear_interrupt();
bool interrupt_pending();
long interrupt_polls();  // utIsInterruptPending calls since clear_interrupt

}  // namespace test_host

#endif
