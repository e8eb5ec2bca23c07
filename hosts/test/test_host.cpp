/*
 * Stands in for the numeric host inside the test process by keeping arrays in ordinary vectors and
 * strings. The array builders and the mxCreate functions end in one allocation helper, which
 * raises the live count that release lowers, so a test can check for leaks. The namespace
 * test_host is the test's side: it builds inputs, arms failures and reads back results, while the
 * extern "C" functions are the side the called code sees. Both sides share file-level counters and
 * the console text, which persist between calls, so a test must clear or re-arm them itself.
 */
#include "hosts/test/test_host.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

// The length of pr is the capacity of a sparse array, and the last element of jc is its stored
// count. The sparse flag is separate from kind because make_other can make a logical or single
// array sparse.
struct mxArray_tag {
  test_host::array_kind kind;
  size_t rows, cols;
  bool sparse;
  std::vector<double> pr;   // full: rows*cols; sparse: capacity
  std::vector<mwIndex> ir;  // sparse: capacity
  std::vector<mwIndex> jc;  // sparse: cols + 1
  std::string text;         // text: rows*cols characters, column-major
};

namespace {
long live_count = 0;
// Negative means disarmed, 0 means the next creation fails, and a positive value is the number of
// creations that still succeed.
long creations_left = -1;
std::string console_text;
long polls_before_interrupt = -1;
bool pending_interrupt = false;
long poll_count = 0;

mxArray* new_array(test_host::array_kind kind, size_t rows, size_t cols,
                   bool sparse) {
  mxArray* array = new mxArray_tag{kind, rows, cols, sparse, {}, {}, {}, {}};
  ++live_count;
  return array;
}

// The text printf would print for format and arguments.
std::string format_text(const char* format, va_list arguments) {
  // Measuring the length uses up an argument list, so that pass works on a copy and the original
  // stays fresh for the printing pass.
  va_list copy;
  va_copy(copy, arguments);
  const int length = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  // One extra char holds the terminating zero; a negative length, vsnprintf's error result, counts
  // as 0.
  std::vector<char> buffer(size_t(length > 0 ? length : 0) + 1);
  std::vsnprintf(buffer.data(), buffer.size(), format, arguments);
  return std::string(buffer.data());
}

// Throws std::bad_alloc when fail_creation_after's count has run out.
void count_creation() {
  if (creations_left == 0) {
    // Disarmed before throwing, so one creation fails and later ones succeed. With a count of 2,
    // two creations pass and the third throws.
    creations_left = -1;
    throw std::bad_alloc();
  }
  if (creations_left > 0) --creations_left;
}
}  // namespace

namespace test_host {

mxArray* make_full(size_t rows, size_t cols, const std::vector<double>& values) {
  mxArray* array = new_array(array_kind::full_double, rows, cols, false);
  array->pr = values;
  // Missing values become zeros, which is how mxCreateDoubleMatrix_730 gets a zero matrix from an
  // empty list.
  array->pr.resize(rows * cols);
  return array;
}

mxArray* make_column(const std::vector<double>& values) {
  return make_full(values.size(), 1, values);
}

mxArray* make_sparse(size_t rows, size_t cols, const std::vector<mwIndex>& jc,
                     const std::vector<mwIndex>& ir,
                     const std::vector<double>& pr, size_t capacity) {
  mxArray* array = new_array(array_kind::sparse_double, rows, cols, true);
  // Capacity never drops below the stored count: three values with capacity 0 get 3 slots, and no
  // values get 1.
  if (capacity < pr.size()) capacity = pr.size();
  if (capacity == 0) capacity = 1;  // a host keeps room for one entry
  array->pr = pr;
  array->pr.resize(capacity, 0.0);
  array->ir = ir;
  array->ir.resize(capacity, 0);
  array->jc = jc;
  return array;
}

mxArray* make_sparse_from_dense(size_t rows, size_t cols,
                                const std::vector<double>& dense,
                                size_t extra_capacity) {
  // For a 2 x 2 dense {5, 0, 0, 7}, jc becomes {0, 1, 2}, ir {0, 1} and pr {5, 7}.
  std::vector<mwIndex> jc(1, 0), ir;
  std::vector<double> pr;
  for (size_t c = 0; c < cols; ++c) {
    for (size_t r = 0; r < rows; ++r)
      if (dense[r + c * rows] != 0) {
        ir.push_back(r);
        pr.push_back(dense[r + c * rows]);
      }
    jc.push_back(ir.size());
  }
  return make_sparse(rows, cols, jc, ir, pr, pr.size() + extra_capacity);
}

mxArray* make_text(const std::string& text) {
  return make_text_matrix(text.empty() ? 0 : 1, text.size(), text);
}

mxArray* make_text_matrix(size_t rows, size_t cols, const std::string& text) {
  mxArray* array = new_array(array_kind::text, rows, cols, false);
  array->text = text;
  // Short text is padded with blanks and longer text is cut to rows * cols.
  array->text.resize(rows * cols, ' ');
  return array;
}

mxArray* make_other(array_kind kind, size_t rows, size_t cols, bool sparse) {
  mxArray* array = new_array(kind, rows, cols, sparse);
  if (sparse) {
    array->jc.assign(cols + 1, 0);
    array->pr.assign(1, 0.0);
    array->ir.assign(1, 0);
  } else {
    array->pr.assign(rows * cols, 0.0);
  }
  return array;
}

void release(mxArray* array) {
  if (!array) return;
  --live_count;
  delete array;
}

void release_all(mxArray* arrays[], int count) {
  for (int k = 0; k < count; ++k) {
    release(arrays[k]);
    // Nulling the slot makes a repeated release_all over the same array harmless, since release
    // ignores null.
    arrays[k] = nullptr;
  }
}

size_t rows(const mxArray* array) { return array->rows; }
size_t cols(const mxArray* array) { return array->cols; }
// For a sparse array this includes the unused slots; stored_values stops at the stored count.
std::vector<double> values(const mxArray* array) { return array->pr; }

std::vector<mwIndex> column_starts(const mxArray* array) { return array->jc; }

std::vector<mwIndex> row_indices(const mxArray* array) {
  // Needs a sparse array: jc is empty in a full one and has no last element.
  return std::vector<mwIndex>(array->ir.begin(),
                              array->ir.begin() + long(array->jc.back()));
}

std::vector<double> stored_values(const mxArray* array) {
  return std::vector<double>(array->pr.begin(),
                             array->pr.begin() + long(array->jc.back()));
}

long live_arrays() { return live_count; }

const std::string& console() { return console_text; }
void clear_console() { console_text.clear(); }

void fail_creation_after(long count) { creations_left = count; }

void raise_interrupt_after(long count) { polls_before_interrupt = count; }

void clear_interrupt() {
  polls_before_interrupt = -1;
  pending_interrupt = false;
  poll_count = 0;
}

bool interrupt_pending() { return pending_interrupt; }
long interrupt_polls() { return poll_count; }

}  // namespace test_host

extern "C" {

bool mxIsDouble(const mxArray* array) {
  return array->kind == test_host::array_kind::full_double ||
         array->kind == test_host::array_kind::sparse_double;
}

bool mxIsSparse(const mxArray* array) { return array->sparse; }

size_t mxGetM(const mxArray* array) { return array->rows; }

size_t mxGetN(const mxArray* array) { return array->cols; }

double* mxGetPr(const mxArray* array) {
  return const_cast<double*>(array->pr.data());
}

mwIndex* mxGetIr_730(const mxArray* array) {
  return const_cast<mwIndex*>(array->ir.data());
}

mwIndex* mxGetJc_730(const mxArray* array) {
  return const_cast<mwIndex*>(array->jc.data());
}

mwSize mxGetNzmax_730(const mxArray* array) { return array->pr.size(); }

// As the hosts do: 1 and nothing written when the array is not text or the
// text and its zero do not fit.
int mxGetString_730(const mxArray* array, char* buffer, mwSize buffer_size) {
  if (array->kind != test_host::array_kind::text) return 1;
  if (buffer_size == 0 || array->text.size() + 1 > buffer_size) return 1;
  std::memcpy(buffer, array->text.c_str(), array->text.size() + 1);
  return 0;
}

mxArray* mxCreateDoubleMatrix_730(mwSize rows, mwSize cols, mxComplexity) {
  // Counted before anything is built, so a simulated failure leaves the live count unchanged.
  count_creation();
  return test_host::make_full(rows, cols, {});
}

// As the hosts do: room for at least one entry, every column empty.
mxArray* mxCreateSparse_730(mwSize rows, mwSize cols, mwSize nzmax,
                            mxComplexity) {
  count_creation();
  return test_host::make_sparse(rows, cols, std::vector<mwIndex>(cols + 1, 0),
                                {}, {}, nzmax);
}

mxArray* mxCreateString(const char* text) {
  count_creation();
  return test_host::make_text(text);
}

bool utIsInterruptPending(void) {
  ++poll_count;
  // Tested before the decrement: with a count of 2, two polls answer false and the third turns the
  // interrupt on.
  if (polls_before_interrupt == 0) {
    polls_before_interrupt = -1;
    pending_interrupt = true;
  }
  if (polls_before_interrupt > 0) --polls_before_interrupt;
  return pending_interrupt;
}

int mexPrintf(const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  const std::string text = format_text(format, arguments);
  va_end(arguments);
  console_text += text;
  return int(text.size());
}

void mexErrMsgIdAndTxt(const char* identifier, const char* format, ...) {
  va_list arguments;
  va_start(arguments, format);
  test_host::host_error error{identifier, format_text(format, arguments)};
  va_end(arguments);
  // Thrown by value with its own strings, so it stays valid after the caller's buffers are
  // unwound.
  throw error;
}
}
