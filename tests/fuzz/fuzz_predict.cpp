// A libFuzzer target of kelvo_predict's call: its bytes decode into one
// kelvo_predict_mexFunction call on the test host, in either form (the
// training set, alpha and beta with a test set and the training call's
// options; or w with a test set and '-q'), and every call must keep these
// promises, checked after it returns (abort() on a violation):
//   - exactly min(max(nlhs, 1), 3) output slots are written, none beyond;
//   - on a refusal they are all 0x0; on success pre is m_test x 1,
//     pre_value m_test x K (K: alpha's columns, or w's rows) and acc 1x1;
//   - each pre is the first class of the largest non-NaN score of its
//     pre_value row, 0 when the row holds none; acc is the share of
//     labels pre names, truncated, 0 never right (NaN for an empty test
//     set);
//   - one thread and several, and the Gram forms (KELVO_GRAM tabulated,
//     rows with a 1 MB cache, or unset), give the same bits;
//   - the inputs are left as they were, the problem and result records
//     are empty again, and releasing the outputs brings the host's
//     live-array count back to where it was.
// A std::bad_alloc comes out only when the byte that arms the test host's
// allocation failure asked for one; the slots written before it form a
// prefix of the requested ones.
//
// Layout of the bytes (a missing byte reads as 0):
//   nrhs % 9, nlhs % 5, thread byte (0: one thread, else 2 + b % 3), form
//   byte (% 3: KELVO_GRAM unset, tabulated, or rows with KELVO_CACHE_MB=1),
//   allocation failure (b >= 248: fail after b - 248 matrix creations),
//   then nrhs inputs, each a kind byte, a rows byte, a cols byte and its
//   payload (see decode_input).
//
// Run with --write-seeds DIR to write the seed corpus.
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"
#include "problem/problem.h"
#include "solver/records.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" void kelvo_predict_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]);

namespace {

using namespace fuzz_support;

constexpr int max_inputs = 8;
constexpr int max_outputs = 4;  // one more than kelvo_predict fills
constexpr int prediction_slots = 3;
// Rows and columns of numeric inputs: a prediction runs no solver, so
// sides up to 16 cost little and reach past the four-lane blocks.
constexpr size_t max_side = 16;
constexpr size_t max_text = 32;  // characters of a text row

enum input_kind : uint8_t {
  full_double,
  sparse_double,
  sparse_spare,  // sparse double with unused capacity
  logical_full,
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
    "-k",   "-d", "-g",  "-c",    "-q",          " ",   "0",  "1", "2",  "3",
    "4",    "-1", "0.5", "1e308", "nan",         "inf", "-",  "x", "-z", "10",
    "1e-3", "  ", "-kq", "\t",    "99999999999", "-0",  "--", "q", "-e", "0.1"};
constexpr size_t token_count = sizeof tokens / sizeof tokens[0];

// Values of the bytes 208 to 255: zeros, extremes and non-numbers.
const double special_values[] = {
    -0.0,    INFINITY, -INFINITY, NAN,     1e10, -1e10,   1e300, -1e300,
    DBL_MAX, -DBL_MAX, 5e-324,    DBL_MIN, 0.1,  1.0 / 3, -0.7,  1e-300};
constexpr size_t special_count =
    sizeof special_values / sizeof special_values[0];

// ---- decoding -------------------------------------------------------------

// Bytes 0-159: quarter steps from -12 to 27.75 (1 is byte 52); 160-207: 0;
// 208-255: special_values.
double decode_value(uint8_t b) {
  if (b < 160) return (double(b) - 48) * 0.25;
  if (b < 208) return 0.0;
  return special_values[(b - 208) % special_count];
}

// Training labels: bytes 0-159 are class numbers and fractions from 1 to
// 6.75, the others as in decode_value.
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
// each), a spare-capacity byte for sparse_spare, or its characters.
mxArray* decode_input(byte_reader& in, bool labels) {
  const int kind = read_byte(in) % kind_count;
  const uint8_t rows_byte = read_byte(in), cols_byte = read_byte(in);
  const size_t rows = rows_byte % (max_side + 1);
  const size_t cols = cols_byte % (max_side + 1);
  switch (kind) {
    case full_double:
      return test_host::make_full(rows, cols,
                                  read_values(in, rows * cols, labels));
    case sparse_double:
      return test_host::make_sparse_from_dense(
          rows, cols, read_values(in, rows * cols, labels));
    case sparse_spare: {
      const size_t spare = 1 + read_byte(in) % 4;
      return test_host::make_sparse_from_dense(
          rows, cols, read_values(in, rows * cols, labels), spare);
    }
    case logical_full:
      return test_host::make_other(test_host::array_kind::logical, rows, cols);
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

// The Gram form a call is asked for through the environment.
enum gram_form : uint8_t { form_unset, form_tabulated, form_rows, form_count };

struct call_inputs {
  int nrhs = 0;                            // inputs handed to the call
  int nlhs = 0;                            // outputs asked for
  int threads = 1;                         // KELVO_NUM_THREADS of the call
  gram_form form = form_unset;             // KELVO_GRAM of the call
  mxArray* in[max_inputs] = {};            // [nrhs] the inputs
  std::vector<double> before[max_inputs];  // [nrhs] their values before
  long failure_after = -1;                 // armed allocation failure, or -1
};

bool weight_form(const call_inputs& call) {
  return call.nrhs == 3 || call.nrhs == 4;
}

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

// 1 + the first class of the largest non-NaN score, 0 when all are NaN.
double expected_label(const std::vector<double>& scores, size_t j,
                      size_t num_test, size_t k) {
  double label = 0, best = 0;
  for (size_t c = 0; c < k; ++c) {
    const double score = scores[j + c * num_test];
    if (!std::isnan(score) && (label == 0 || score > best)) {
      best = score;
      label = double(c + 1);
    }
  }
  return label;
}

// A successful call: the shapes, each label against its scores and the
// accuracy against the labels.
void require_result(const call_inputs& call, mxArray* const out[],
                    int written) {
  require(weight_form(call) || call.nrhs == 6 || call.nrhs == 7,
          "success with a wrong nrhs");
  const mxArray* test_labels = call.in[weight_form(call) ? 1 : 4];
  const size_t num_test = test_host::rows(test_labels);
  const size_t k = weight_form(call) ? test_host::rows(call.in[0])
                                     : test_host::cols(call.in[2]);
  require(has_shape(out[0], num_test, 1), "pre of the wrong shape");
  const std::vector<double> pre = test_host::values(out[0]);
  if (written > 1) {
    require(has_shape(out[1], num_test, k), "pre_value of the wrong shape");
    const std::vector<double> scores = test_host::values(out[1]);
    for (size_t j = 0; j < num_test; ++j)
      require(pre[j] == expected_label(scores, j, num_test, k),
              "pre is not the class of the largest score");
  }
  if (written > 2) {
    require(has_shape(out[2], 1, 1), "acc of the wrong shape");
    const std::vector<double> labels = test_host::values(test_labels);
    size_t correct = 0;
    for (size_t j = 0; j < num_test; ++j)
      correct += pre[j] != 0 && std::trunc(labels[j]) == pre[j];
    const double acc = test_host::values(out[2])[0];
    require(num_test == 0 ? std::isnan(acc)
                          : acc == double(correct) / double(num_test),
            "acc is not the share of right labels");
  }
}

// Checks the slots after a call; returns how many were written.
int check_outputs(const call_inputs& call, mxArray* const out[], bool threw) {
  const int wanted = call.nlhs < 1                  ? 1
                     : call.nlhs > prediction_slots ? prediction_slots
                                                    : call.nlhs;
  const int written = written_slots(out);
  if (threw) {
    require(written < wanted, "bad_alloc after every slot was written");
    return written;
  }
  require(written == wanted, "not exactly min(max(nlhs, 1), 3) slots written");
  if (has_shape(out[0], 0, 0)) {
    require(all_empty(out, written), "a refusal with a non-empty output");
    return written;
  }
  require_result(call, out, written);
  return written;
}

void set_environment(int threads, gram_form form) {
  setenv("KELVO_NUM_THREADS", std::to_string(threads).c_str(), 1);
  if (form == form_unset) {
    unsetenv("KELVO_GRAM");
    unsetenv("KELVO_CACHE_MB");
  } else {
    setenv("KELVO_GRAM", form == form_rows ? "rows" : "tabulated", 1);
    if (form == form_rows)
      setenv("KELVO_CACHE_MB", "1", 1);
    else
      unsetenv("KELVO_CACHE_MB");
  }
}

// With FUZZ_CALL_VERBOSE set: the call, its console text and its outputs.
void show_call(const call_inputs& call, mxArray* const out[], bool threw) {
  std::fprintf(stderr, "nrhs %d nlhs %d threads %s gram %s%s\n", call.nrhs,
               call.nlhs, std::getenv("KELVO_NUM_THREADS"),
               std::getenv("KELVO_GRAM") ? std::getenv("KELVO_GRAM") : "unset",
               threw ? " bad_alloc" : "");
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
    std::fprintf(stderr, "  out %d: %zux%zu\n", slot,
                 test_host::rows(out[slot]), test_host::cols(out[slot]));
}

// The values of the written outputs, one vector per slot.
std::vector<std::vector<double>> output_values(mxArray* const out[],
                                               int written) {
  std::vector<std::vector<double>> values;
  for (int slot = 0; slot < written; ++slot)
    values.push_back(test_host::values(out[slot]));
  return values;
}

// One call with threads threads, the Gram form form and failure_after
// armed; checks its slots,
// the arrays it left and its inputs; returns its outputs' values (none
// after a bad_alloc) and releases them.
std::vector<std::vector<double>> run_once(const call_inputs& call, int threads,
                                          gram_form form, long failure_after) {
  mxArray* out[slot_room];
  clear_slots(out);
  const long live_before = test_host::live_arrays();
  set_environment(threads, form);
  test_host::clear_console();
  test_host::fail_creation_after(failure_after);
  bool threw = false;
  try {
    kelvo_predict_mexFunction(call.nlhs, out, call.nrhs,
                              const_cast<const mxArray**>(call.in));
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  test_host::fail_creation_after(-1);
  if (std::getenv("FUZZ_CALL_VERBOSE")) show_call(call, out, threw);
  require(!threw || failure_after >= 0, "bad_alloc with nothing armed");
  const int written = check_outputs(call, out, threw);
  require(test_host::live_arrays() == live_before + written,
          "arrays created besides the outputs");
  require_records_released();
  for (int k = 0; k < call.nrhs; ++k)
    require(same_bits(test_host::values(call.in[k]), call.before[k]),
            "an input was changed");
  std::vector<std::vector<double>> values;
  if (!threw) values = output_values(out, written);
  test_host::release_all(out, written);
  require(test_host::live_arrays() == live_before,
          "live arrays differ after releasing the outputs");
  return values;
}

// The call as decoded; unless it ran on one thread with the tabulated
// form, again so, which must give the same bits.
void run_call(const call_inputs& call) {
  const auto values =
      run_once(call, call.threads, call.form, call.failure_after);
  if ((call.threads == 1 && call.form == form_tabulated) || values.empty())
    return;
  const auto reference = run_once(call, 1, form_tabulated, -1);
  for (size_t slot = 0; slot < values.size(); ++slot)
    require(same_bits(values[slot], reference[slot]),
            "threads or the Gram form change the bits");
}

void decode_header(byte_reader& in, call_inputs& call) {
  call.nrhs = read_byte(in) % (max_inputs + 1);
  call.nlhs = read_byte(in) % (max_outputs + 1);
  const uint8_t threads = read_byte(in);
  call.threads = threads == 0 ? 1 : 2 + threads % 3;
  call.form = gram_form(read_byte(in) % form_count);
  const uint8_t failure = read_byte(in);
  call.failure_after = failure >= 248 ? long(failure - 248) : -1;
}

// ---- the seed corpus ------------------------------------------------------

typedef std::vector<uint8_t> byte_string;

// The byte of a value on the quarter grid from -12 to 27.75.
uint8_t value_byte(double value) { return uint8_t(value / 0.25 + 48); }
// The byte of a training label from 1 to 6.75.
uint8_t label_byte(double label) { return uint8_t((label - 1) / 0.25); }
// The byte of special_values[k].
uint8_t special_byte(size_t k) { return uint8_t(208 + k); }

void put_header(byte_string& w, int nrhs, int nlhs, int threads, gram_form form,
                int failure_after) {
  w.insert(w.end(), {uint8_t(nrhs), uint8_t(nlhs),
                     uint8_t(threads <= 1 ? 0 : threads - 2), uint8_t(form),
                     uint8_t(failure_after < 0 ? 0 : 248 + failure_after)});
}

// A matrix of value bytes, column-major.
void put_bytes(byte_string& w, input_kind kind, size_t rows, size_t cols,
               const byte_string& values) {
  w.insert(w.end(), {uint8_t(kind), uint8_t(rows), uint8_t(cols)});
  if (kind == sparse_spare) w.push_back(2);  // three spare slots
  w.insert(w.end(), values.begin(), values.end());
}

void put_matrix(byte_string& w, input_kind kind, size_t rows, size_t cols,
                const std::vector<double>& values) {
  byte_string bytes;
  for (double value : values) bytes.push_back(value_byte(value));
  put_bytes(w, kind, rows, cols, bytes);
}

void put_text(byte_string& w, const std::string& text) {
  w.insert(w.end(), {uint8_t(text_raw), 1, uint8_t(text.size())});
  w.insert(w.end(), text.begin(), text.end());
}

// The seed model: 3 classes, 6 features, 5 training and 4 test instances,
// alpha and beta on the quarter grid.
const std::vector<double> seed_train_labels = {1, 2, 3, 1, 2};
const std::vector<double> seed_train = {
    1, 0.5, 0,    0,    0,   0.25, 0, 0, 1, 0.5, 0, 0.25, 0, 0, 0,
    0, 1,   0.75, 0.75, 0.5, 0,    0, 0, 0, 0,   0, 0.75, 1, 0, 0.5};
const std::vector<double> seed_alpha = {  // 5 x 3, column-major
    0.5,   -0.25, -0.25, 0.25,  0,    -0.25, 0.5, 0,
    -0.25, 0.25,  -0.25, -0.25, 0.25, 0,     0};
const std::vector<double> seed_beta = {0.5, 0.5, 0.25, 0.25, 0.25};
const std::vector<double> seed_test_labels = {1, 2, 3, 2};
const std::vector<double> seed_test = {1, 0.25, 0, 0,   0,   0,    0, 0,
                                       1, 0.25, 0, 0.5, 0,   0,    0, 0.25,
                                       1, 0.5,  0, 0,   0.5, 0.75, 0, 0};
const std::vector<double> seed_w = {  // 3 x 6, column-major
    1, -0.5, 0, 0.5, 0,     -0.25, -0.5, 1, 0,
    0, 0.75, 0, 0,   -0.25, 1,     0.25, 0, 0.5};

// Which of the model's parts a seed spoils.
enum seed_fault {
  no_fault,
  few_alpha_columns,  // alpha has 2 columns for labels of 3 classes
  nan_alpha,          // alpha holds NaN and Inf
  inf_test_value,     // a test value is Inf
  wide_test,          // the test matrix has more rows than the training one
  dense_test,         // the test matrix is full
};

void put_test_set(byte_string& w, size_t num_test, seed_fault fault) {
  put_matrix(w, full_double, num_test, 1,
             {seed_test_labels.begin(), seed_test_labels.begin() + num_test});
  std::vector<double> test(seed_test.begin(), seed_test.begin() + 6 * num_test);
  if (fault == wide_test) {
    test.clear();
    for (size_t j = 0; j < num_test; ++j) {
      test.insert(test.end(), seed_test.begin() + 6 * j,
                  seed_test.begin() + 6 * j + 6);
      test.push_back(0.5);
    }
  }
  byte_string bytes;
  for (double value : test) bytes.push_back(value_byte(value));
  if (fault == inf_test_value && !bytes.empty()) bytes[0] = special_byte(1);
  put_bytes(w, fault == dense_test ? full_double : sparse_double,
            fault == wide_test ? 7 : 6, num_test, bytes);
}

void put_model(byte_string& w, size_t m, seed_fault fault) {
  w.insert(w.end(), {uint8_t(full_double), uint8_t(m), 1});
  for (size_t i = 0; i < m; ++i) w.push_back(label_byte(seed_train_labels[i]));
  put_matrix(w, sparse_double, 6, m,
             {seed_train.begin(), seed_train.begin() + 6 * m});
  const size_t k = fault == few_alpha_columns ? 2 : 3;
  byte_string alpha;
  for (size_t c = 0; c < k; ++c)
    for (size_t i = 0; i < m; ++i)
      alpha.push_back(value_byte(seed_alpha[i + c * 5]));
  if (fault == nan_alpha && m > 1) {
    alpha[0] = special_byte(3);
    alpha[m + 1] = special_byte(1);
  }
  put_bytes(w, full_double, m, k, alpha);
  put_matrix(w, full_double, m, 1, {seed_beta.begin(), seed_beta.begin() + m});
}

struct seed_case {
  std::string name;     // file name in the corpus
  bool weight;          // the w form
  std::string options;  // option text; "(none)" for no option input
  int nlhs;             // outputs asked for
  int threads;          // KELVO_NUM_THREADS
  size_t m, num_test;   // instances of the seed problem, up to 5 and 4
  seed_fault fault;     // what the seed spoils
  int failure_after;    // armed allocation failure, or -1
  gram_form form;       // KELVO_GRAM of the call
};

std::vector<seed_case> seed_cases() {
  std::vector<seed_case> cases;
  const char* variants[] = {"", " -q", " -g 0.5 -c 1 -d 2",
                            " -q -g 2 -c -0.5 -d 3"};
  for (int kernel = 0; kernel < 4; ++kernel)
    for (int variant = 0; variant < 4; ++variant)
      cases.push_back(
          {"k" + std::to_string(kernel) + "_" + std::to_string(variant), false,
           "-k " + std::to_string(kernel) + variants[variant], 3,
           variant % 2 ? 3 : 1, 5, 4, no_fault, -1,
           variant >= 2 ? form_rows : gram_form(variant)});
  cases.push_back({"w", true, "(none)", 3, 1, 0, 4, no_fault, -1, form_unset});
  cases.push_back({"w_quiet", true, "-q", 3, 3, 0, 4, no_fault, -1, form_rows});
  cases.push_back(
      {"w_kernel", true, "-k 2", 3, 1, 0, 4, no_fault, -1, form_unset});
  cases.push_back(
      {"w_empty_test", true, "-q", 3, 1, 0, 0, no_fault, -1, form_unset});
  cases.push_back(
      {"w_wide_test", true, "-q", 3, 1, 0, 4, wide_test, -1, form_unset});
  cases.push_back(
      {"six_inputs", false, "(none)", 3, 1, 5, 4, no_fault, -1, form_unset});
  cases.push_back(
      {"one_output", false, "-k 2", 1, 2, 5, 4, no_fault, -1, form_rows});
  cases.push_back(
      {"no_outputs", false, "-k 1", 0, 1, 5, 4, no_fault, -1, form_unset});
  cases.push_back(
      {"four_outputs", false, "-k 3", 4, 1, 5, 4, no_fault, -1, form_unset});
  cases.push_back(
      {"empty_train", false, "-k 2", 3, 1, 0, 4, no_fault, -1, form_unset});
  cases.push_back(
      {"empty_test", false, "-k 0", 3, 1, 5, 0, no_fault, -1, form_unset});
  cases.push_back({"few_alpha_columns", false, "-k 2", 3, 1, 5, 4,
                   few_alpha_columns, -1, form_unset});
  cases.push_back(
      {"nan_alpha", false, "-k 2", 3, 2, 5, 4, nan_alpha, -1, form_rows});
  cases.push_back({"inf_test_value", false, "-k 1 -d 3", 3, 1, 5, 4,
                   inf_test_value, -1, form_rows});
  cases.push_back(
      {"wide_test", false, "-k 2", 3, 1, 5, 4, wide_test, -1, form_unset});
  cases.push_back(
      {"dense_test", false, "-k 0", 3, 1, 5, 4, dense_test, -1, form_unset});
  cases.push_back(
      {"bad_kernel", false, "-k 7", 3, 1, 5, 4, no_fault, -1, form_unset});
  cases.push_back(
      {"unknown_option", false, "-x 1", 3, 1, 5, 4, no_fault, -1, form_unset});
  cases.push_back(
      {"failure_first", false, "-k 2", 3, 1, 5, 4, no_fault, 0, form_unset});
  cases.push_back(
      {"failure_last", false, "-k 2", 3, 1, 5, 4, no_fault, 2, form_rows});
  return cases;
}

byte_string encode_seed(const seed_case& c) {
  byte_string w;
  const bool options = c.options != "(none)";
  const int nrhs = (c.weight ? 3 : 6) + (options ? 1 : 0);
  put_header(w, nrhs, c.nlhs, c.threads, c.form, c.failure_after);
  if (c.weight)
    put_matrix(w, full_double, 3, 6, seed_w);
  else
    put_model(w, c.m, c.fault);
  put_test_set(w, c.num_test, c.fault);
  if (options) put_text(w, c.options);
  return w;
}

void write_seeds(const char* directory) {
  std::vector<std::pair<std::string, byte_string>> seeds;
  for (const seed_case& c : seed_cases())
    seeds.push_back({c.name, encode_seed(c)});
  write_seed_files(directory, seeds);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const char* directory = seed_directory(*argc, *argv)) {
    write_seeds(directory);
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
    call.in[k] = decode_input(in, k == 0 && !weight_form(call));
    call.before[k] = test_host::values(call.in[k]);
  }
  run_call(call);
  test_host::release_all(call.in, call.nrhs);
  require(test_host::live_arrays() == baseline, "inputs not all released");
  return 0;
}
