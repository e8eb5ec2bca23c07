// A libFuzzer target of the whole call: its bytes decode into one
// mexFunction call on the test host, and every call must keep the
// gateway's promises, checked after it returns (abort() on a violation):
//   - exactly max(nlhs, 1) output slots are written, none beyond;
//   - the outputs are six 0x0 matrices on a refusal, or of the result's
//     shapes on success (acc 1x1, pre m_test x 1, pre_value m_test x K,
//     alpha m x K, beta m x 1, w K x d for the linear kernel, else 0x0);
//   - the inputs are left as they were;
//   - the problem and result records are empty again, and releasing the
//     outputs brings the host's live-array count back to where it was.
// A std::bad_alloc comes out only when the byte that arms the test host's
// allocation failure asked for one; the slots written before it form a
// prefix of the requested ones.
//
// Layout of the bytes (a missing byte reads as 0):
//   nrhs % 8, nlhs % 7, thread byte (0: one thread, else 2 + b % 3; bit 7
//   asks for kernel rows on demand with the smallest cache, bit 6 with a
//   cache of 1 MB),
//   rand() seed, allocation failure (b >= 248: fail after b - 248 matrix
//   creations), then nrhs inputs, each a kind byte, a rows byte, a cols
//   byte and its payload (see decode_input).
//
// Run with --write-seeds DIR to write the seed corpus: valid calls of every
// kernel and edge calls.
#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"
#include "tests/fuzz/fuzz_support.h"
#include "problem/problem.h"
#include "solver/records.h"

namespace {

using fuzz_support::byte_reader;
using fuzz_support::has_shape;
using fuzz_support::read_byte;
using fuzz_support::require;
using fuzz_support::same_bits;
using fuzz_support::violation;
using fuzz_support::sentinel;
using fuzz_support::slot_room;  // two spare slots that must stay untouched
using fuzz_support::written_slots;

constexpr int max_inputs = 7;
constexpr int max_outputs = 6;
// Rows and columns of numeric inputs. A call that never converges runs the
// solver's full pass budget (10 x 100000 passes) whatever its size, so its
// time grows with every visit's cost, m*K block work: sides of 8 and at
// most 6 classes keep such calls to seconds.
constexpr size_t max_side = 8;
constexpr size_t max_text = 32;      // characters of a text row

// Input kinds, one per value of the kind byte (modulo their count).
enum input_kind : uint8_t {
  full_double,
  sparse_double,
  sparse_spare,  // sparse double with unused capacity
  logical_full,
  logical_sparse,
  single_full,
  single_sparse,
  text_raw,     // one row of the payload bytes as characters
  text_tokens,  // one row joined from option tokens, one byte each
  text_matrix,  // rows x cols characters, column-major
  empty_double,
  kind_count
};

// Option tokens for text_tokens rows: letters, numbers and junk.
const char* const tokens[] = {
    "-k", "-d", "-g", "-c", "-q", " ", "0", "1", "2", "3", "4", "-1",
    "0.5", "1e308", "nan", "inf", "-", "x", "-z", "10", "1e-3", "  ",
    "-kq", "\t", "99999999999", "-0", "--", "q"};
constexpr size_t token_count = sizeof tokens / sizeof tokens[0];

// Values of the bytes 208 to 255: zeros, extremes and non-numbers.
const double special_values[] = {
    -0.0,    INFINITY, -INFINITY, NAN,     1e10,    -1e10,
    1e300,   -1e300,   DBL_MAX,   -DBL_MAX, 5e-324, DBL_MIN,
    0.1,     1.0 / 3,  -0.7,      1e-300};
constexpr size_t special_count = sizeof special_values / sizeof special_values[0];

// ---- decoding -------------------------------------------------------------

// Bytes 0-159: quarter steps from -12 to 27.75 (1 is byte 52); 160-207: 0;
// 208-255: special_values. Class numbers stay below 28, so K stays small;
// the huge values are refused as labels.
double decode_value(uint8_t b) {
  if (b < 160) return (double(b) - 48) * 0.25;
  if (b < 208) return 0.0;
  return special_values[(b - 208) % special_count];
}

// Values of the first input, the training labels: bytes 0-159 are class
// numbers and fractions from 1 to 6.75 (K stays at 6 or below), the others
// as in decode_value.
double decode_label(uint8_t b) {
  return b < 160 ? 1 + (b % 24) * 0.25 : decode_value(b);
}

std::vector<double> read_values(byte_reader& in, size_t count, bool labels) {
  std::vector<double> values(count);
  for (double& value : values)
    value = labels ? decode_label(read_byte(in)) : decode_value(read_byte(in));
  return values;
}

std::string read_raw_text(byte_reader& in, size_t length) {
  std::string text(length, ' ');
  for (char& c : text) c = char(read_byte(in));
  return text;
}

std::string read_token_text(byte_reader& in, size_t count) {
  std::string text;
  for (size_t k = 0; k < count; ++k)
    text += tokens[read_byte(in) % token_count];
  return text;
}

// One input: kind, rows, cols, then its values (column-major, one byte
// each), a spare-capacity byte for sparse_spare, or its characters (text
// lengths come from the cols byte modulo their own limits). Input
// 0 takes its values from decode_label.
mxArray* decode_input(byte_reader& in, int position) {
  const bool labels = position == 0;
  const int kind = read_byte(in) % kind_count;
  const uint8_t rows_byte = read_byte(in), cols_byte = read_byte(in);
  const size_t rows = rows_byte % (max_side + 1);
  const size_t cols = cols_byte % (max_side + 1);
  switch (kind) {
    case full_double:
      return test_host::make_full(rows, cols, read_values(in, rows * cols, labels));
    case sparse_double:
      return test_host::make_sparse_from_dense(rows, cols,
                                               read_values(in, rows * cols, labels));
    case sparse_spare: {
      const size_t spare = 1 + read_byte(in) % 4;
      return test_host::make_sparse_from_dense(
          rows, cols, read_values(in, rows * cols, labels), spare);
    }
    case logical_full:
      return test_host::make_other(test_host::array_kind::logical, rows, cols);
    case logical_sparse:
      return test_host::make_other(test_host::array_kind::logical, rows, cols,
                                   true);
    case single_full:
      return test_host::make_other(test_host::array_kind::single, rows, cols);
    case single_sparse:
      return test_host::make_other(test_host::array_kind::single, rows, cols,
                                   true);
    case text_raw:
      return test_host::make_text(
          read_raw_text(in, cols_byte % (max_text + 1)));
    case text_tokens:
      return test_host::make_text(read_token_text(in, cols_byte % 17));
    case text_matrix: {
      const size_t text_rows = rows_byte % 4, text_cols = cols_byte % 17;
      return test_host::make_text_matrix(
          text_rows, text_cols, read_raw_text(in, text_rows * text_cols));
    }
    default:
      return test_host::make_full(0, 0, {});
  }
}

// ---- the call and its checks ----------------------------------------------

struct call_inputs {
  int nrhs = 0;                       // inputs handed to mexFunction
  int nlhs = 0;                       // outputs asked for
  mxArray* in[max_inputs] = {};       // [nrhs] the inputs
  std::vector<double> before[max_inputs];  // [nrhs] their values before
  long failure_after = -1;            // armed allocation failure, or -1
};

void require_records_released() {
  const problem_set& p = current_problem;
  require(p.train_labels.empty() && p.test_labels.empty() &&
              p.train_instances.empty() && p.test_instances.empty() &&
              p.train_gram.capacity() == 0 && p.test_gram.capacity() == 0 &&
              p.train_sq_norms.empty() && p.test_sq_norms.empty() &&
              p.train_pool.capacity() == 0 && p.test_pool.capacity() == 0,
          "problem record still holds arrays");
  const solve_result& r = current_result;
  require(r.predicted_labels.capacity() == 0 &&
              r.decision_values.capacity() == 0 && r.alpha.capacity() == 0 &&
              r.beta.capacity() == 0 && r.w.capacity() == 0,
          "result record still holds arrays");
}

// The number of classes a successful call found: the largest of the m
// training labels (the first column's), truncated; 0 when m is 0.
size_t class_count(const mxArray* labels, size_t m) {
  const std::vector<double> values = test_host::values(labels);
  double largest = 0;
  for (size_t i = 0; i < m; ++i)
    if (values[i] > largest) largest = values[i];
  return size_t(largest);
}

// A successful call: the shapes of the result and values in range.
void require_result_shapes(const call_inputs& call, mxArray* const out[],
                           int written) {
  require(call.nrhs == 5 || call.nrhs == 6, "success with a wrong nrhs");
  const size_t m = test_host::rows(call.in[0]);
  const size_t d = test_host::rows(call.in[1]);
  const size_t num_test = test_host::rows(call.in[2]);
  const size_t k = class_count(call.in[0], m);
  const size_t shapes[5][2] = {
      {1, 1}, {num_test, 1}, {num_test, k}, {m, k}, {m, 1}};
  for (int slot = 0; slot < written && slot < 5; ++slot)
    require(has_shape(out[slot], shapes[slot][0], shapes[slot][1]),
            "an output of the wrong shape");
  // w: K x d for the linear kernel, 0x0 for the others.
  if (written == 6)
    require(has_shape(out[5], k, d) || has_shape(out[5], 0, 0),
            "w of the wrong shape");
  const double acc = test_host::values(out[0])[0];
  require(num_test == 0 ? std::isnan(acc) : (acc >= 0 && acc <= 1),
          "accuracy out of range");
  if (written > 1)
    for (double label : test_host::values(out[1]))
      require(label == std::trunc(label) && label >= 0 && label <= double(k),
              "a predicted label out of range");
}

// Checks the slots after a call; returns how many were written.
int check_outputs(const call_inputs& call, mxArray* const out[], bool threw) {
  const int slot_count = call.nlhs < 1 ? 1 : call.nlhs;
  const int written = written_slots(out);
  if (threw) {
    require(written < slot_count, "bad_alloc after every slot was written");
    return written;
  }
  require(written == slot_count, "not exactly max(nlhs, 1) slots written");
  if (has_shape(out[0], 0, 0)) {
    for (int slot = 0; slot < written; ++slot)
      require(has_shape(out[slot], 0, 0), "a refusal with a non-empty output");
  } else {
    require_result_shapes(call, out, written);
  }
  return written;
}

// With FUZZ_CALL_VERBOSE set: the call, its console text and its outputs.
void show_call(const call_inputs& call, mxArray* const out[], bool threw) {
  std::fprintf(stderr, "nrhs %d nlhs %d threads %s%s\n", call.nrhs, call.nlhs,
               std::getenv("KELVO_NUM_THREADS"), threw ? " bad_alloc" : "");
  for (int k = 0; k < call.nrhs; ++k) {
    std::fprintf(stderr, "  in %d: %zux%zu", k, test_host::rows(call.in[k]),
                 test_host::cols(call.in[k]));
    for (double value : call.before[k]) std::fprintf(stderr, " %.17g", value);
    char text[max_text + 1];
    if (mxGetString_730(call.in[k], text, sizeof text) == 0)
      std::fprintf(stderr, " '%s'", text);
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr, "%s", test_host::console().c_str());
  for (int slot = 0; slot < slot_room && out[slot] != sentinel; ++slot)
    std::fprintf(stderr, "  out %d: %zux%zu\n", slot, test_host::rows(out[slot]),
                 test_host::cols(out[slot]));
}

void run_call(call_inputs& call) {
  mxArray* out[slot_room];
  for (mxArray*& slot : out) slot = sentinel;
  const long live_before = test_host::live_arrays();
  test_host::clear_console();
  test_host::fail_creation_after(call.failure_after);
  bool threw = false;
  try {
    mexFunction(call.nlhs, out, call.nrhs,
                const_cast<const mxArray**>(call.in));
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  test_host::fail_creation_after(-1);
  if (std::getenv("FUZZ_CALL_VERBOSE")) show_call(call, out, threw);
  require(!threw || call.failure_after >= 0, "bad_alloc with nothing armed");
  const int written = check_outputs(call, out, threw);
  require(test_host::live_arrays() == live_before + written,
          "arrays created besides the outputs");
  require_records_released();
  for (int k = 0; k < call.nrhs; ++k)
    require(same_bits(test_host::values(call.in[k]), call.before[k]),
            "an input was changed");
  test_host::release_all(out, written);
  require(test_host::live_arrays() == live_before,
          "live arrays differ after releasing the outputs");
}

void decode_header(byte_reader& in, call_inputs& call) {
  call.nrhs = read_byte(in) % (max_inputs + 1);
  call.nlhs = read_byte(in) % (max_outputs + 1);
  const uint8_t threads = read_byte(in);
  const std::string count = std::to_string(threads == 0 ? 1 : 2 + threads % 3);
  setenv("KELVO_NUM_THREADS", count.c_str(), 1);
  // Bit 7: kernel rows on demand with the smallest cache; bit 6 with 1 MB.
  if (threads & 0xc0) {
    setenv("KELVO_GRAM", "rows", 1);
    setenv("KELVO_CACHE_MB", threads & 0x80 ? "0.001" : "1", 1);
  } else {
    unsetenv("KELVO_GRAM");
    unsetenv("KELVO_CACHE_MB");
  }
  std::srand(read_byte(in));
  const uint8_t failure = read_byte(in);
  call.failure_after = failure >= 248 ? long(failure - 248) : -1;
}

// ---- the seed corpus ------------------------------------------------------

// Bytes of a call in the layout above, written by the seed mode.
struct seed_writer {
  std::vector<uint8_t> bytes;  // the encoded call so far
};

void put_header(seed_writer& w, int nrhs, int nlhs, int threads) {
  w.bytes.insert(w.bytes.end(),
                 {uint8_t(nrhs), uint8_t(nlhs),
                  uint8_t(threads <= 1 ? 0 : threads - 2), 1, 0});
}

// The byte of a value on the quarter grid from -12 to 27.75.
uint8_t value_byte(double value) {
  return uint8_t(value / 0.25 + 48);
}

// The byte of a training label from 1 to 6.75 on the quarter grid.
uint8_t label_byte(double label) {
  return uint8_t((label - 1) / 0.25);
}

// kind is full_double, sparse_double or sparse_spare; values column-major.
void put_matrix(seed_writer& w, input_kind kind, size_t rows, size_t cols,
                const std::vector<double>& values) {
  w.bytes.insert(w.bytes.end(), {uint8_t(kind), uint8_t(rows), uint8_t(cols)});
  if (kind == sparse_spare) w.bytes.push_back(2);  // three spare slots
  for (double value : values) w.bytes.push_back(value_byte(value));
}

void put_labels(seed_writer& w, const std::vector<double>& labels) {
  w.bytes.insert(w.bytes.end(),
                 {uint8_t(full_double), uint8_t(labels.size()), 1});
  for (double label : labels) w.bytes.push_back(label_byte(label));
}

// A text row of up to max_text characters.
void put_text(seed_writer& w, const std::string& text) {
  w.bytes.insert(w.bytes.end(), {uint8_t(text_raw), 1, uint8_t(text.size())});
  w.bytes.insert(w.bytes.end(), text.begin(), text.end());
}

// A 3-class problem: 6 features, 5 training and 4 test instances, values
// on the quarter grid, each class owning two features.
const std::vector<double> seed_train_labels = {1, 2, 3, 1, 2};
const std::vector<double> seed_train = {
    1, 0.5, 0, 0, 0, 0.25,  0, 0, 1, 0.5, 0, 0.25,  0, 0, 0, 0, 1, 0.75,
    0.75, 0.5, 0, 0, 0, 0,  0, 0, 0.75, 1, 0, 0.5};
const std::vector<double> seed_test_labels = {1, 2, 3, 2};
const std::vector<double> seed_test = {
    1, 0.25, 0, 0, 0, 0,  0, 0, 1, 0.25, 0, 0.5,
    0, 0, 0, 0.25, 1, 0.5,  0, 0, 0.5, 0.75, 0, 0};

// The five numeric inputs of the seed problem, with m training instances.
void put_problem(seed_writer& w, size_t m, size_t num_test, input_kind kind) {
  const std::vector<double> train(seed_train.begin(),
                                  seed_train.begin() + 6 * m);
  const std::vector<double> test(seed_test.begin(),
                                 seed_test.begin() + 6 * num_test);
  put_labels(w, {seed_train_labels.begin(), seed_train_labels.begin() + m});
  put_matrix(w, kind, 6, m, train);
  put_matrix(w, full_double, num_test, 1,
             {seed_test_labels.begin(), seed_test_labels.begin() + num_test});
  put_matrix(w, kind, 6, num_test, test);
  put_matrix(w, full_double, 1, 3, {1, 1, 0.5});
}

struct seed_case {
  std::string name;     // file name in the corpus
  std::string options;  // option text; "(none)" for five inputs
  int nrhs;             // 4, 5 or 6
  int nlhs;             // outputs asked for
  int threads;          // KELVO_NUM_THREADS
  size_t m, num_test;   // instances of the seed problem, up to 5 and 4
  input_kind kind;      // storage of the instance matrices
};

std::vector<seed_case> seed_cases() {
  std::vector<seed_case> cases;
  const char* kernel_options[] = {"", " -q", " -g 0.5 -c 1 -d 2",
                                  " -q -g 2 -c -0.5 -d 3"};
  for (int kernel = 0; kernel < 4; ++kernel)
    for (int variant = 0; variant < 4; ++variant) {
      std::string name = "k" + std::to_string(kernel) + "_" +
                         std::to_string(variant);
      std::string options = "-k " + std::to_string(kernel) +
                            kernel_options[variant];
      cases.push_back({name, options, 6, 6,
                       variant % 2 ? 3 : 1, 5, 4,
                       variant == 2 ? sparse_spare : sparse_double});
    }
  cases.push_back({"five_inputs", "", 5, 6, 1, 5, 4, sparse_double});
  cases.push_back({"four_inputs", "", 4, 6, 1, 5, 4, sparse_double});
  cases.push_back({"no_outputs", "-k 2", 6, 0, 2, 5, 4, sparse_double});
  cases.push_back({"one_output", "-k 1 -q", 6, 1, 1, 5, 4, sparse_double});
  cases.push_back({"empty_train", "-k 2", 6, 6, 1, 0, 4, sparse_double});
  cases.push_back({"empty_test", "-k 0", 6, 6, 1, 5, 0, sparse_double});
  cases.push_back({"empty_both", "-k 3", 6, 6, 1, 0, 0, sparse_double});
  cases.push_back({"full_instances", "", 6, 6, 1, 5, 4, full_double});
  cases.push_back({"unknown_option", "-x 1", 6, 6, 1, 5, 4, sparse_double});
  cases.push_back({"bad_kernel", "-k 7", 6, 6, 1, 5, 4, sparse_double});
  cases.push_back({"dangling_value", "-k", 6, 6, 1, 5, 4, sparse_double});
  cases.push_back({"spaces", "  -k  1   -d 4 ", 6, 6, 4, 5, 4,
                   sparse_double});
  return cases;
}

std::vector<uint8_t> encode_seed(const seed_case& c) {
  seed_writer w;
  put_header(w, c.nrhs, c.nlhs, c.threads);
  put_problem(w, c.m, c.num_test, c.kind);
  if (c.nrhs == 6) put_text(w, c.options);
  return w.bytes;
}

void write_seeds(const char* directory) {
  mkdir(directory, 0755);
  for (const seed_case& c : seed_cases()) {
    const std::string path = std::string(directory) + "/" + c.name;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
      std::perror(path.c_str());
      std::exit(1);
    }
    const std::vector<uint8_t> bytes = encode_seed(c);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  for (int k = 1; k + 1 < *argc; ++k)
    if (std::strcmp((*argv)[k], "--write-seeds") == 0) {
      write_seeds((*argv)[k + 1]);
      std::exit(0);
    }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_reader in{data, size, 0};
  call_inputs call;
  decode_header(in, call);
  const long baseline = test_host::live_arrays();
  for (int k = 0; k < call.nrhs; ++k) {
    call.in[k] = decode_input(in, k);
    call.before[k] = test_host::values(call.in[k]);
  }
  run_call(call);
  test_host::release_all(call.in, call.nrhs);
  require(test_host::live_arrays() == baseline, "inputs not all released");
  return 0;
}
