// A libFuzzer target of kelvo_predict's call: its bytes decode into one
// kelvo_predict_mexFunction call on the test host, in either form (the
// training set, alpha and beta with a test set and the training call's
// options; or w with a test set and '-q'), and every call must keep these
// promises, checked after it returns (abort() on a violation): those
// run_checked_call checks (fuzz_support.h), with three output slots, and
//   - on success pre is m_test x 1, pre_value m_test x K (K: alpha's
//     columns, or w's rows) and acc 1x1;
//   - each pre is the first class of the largest non-NaN score of its
//     pre_value row, 0 when the row holds none; acc is the share of
//     labels pre names, truncated, 0 never right (NaN for an empty test
//     set);
//   - one thread and several, and the Gram forms, give the same bits.
//
// Layout of the bytes: the codec of fuzz_support.h, nrhs % 9 and
// nlhs % 5, then nrhs inputs by decode_input, input 0 as training labels
// unless the call has the w form.
//
// Run with --write-seeds DIR to write the seed corpus.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" void kelvo_predict_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]);

namespace {

using namespace fuzz_support;

constexpr int max_inputs = 8;
constexpr int max_outputs = 4;  // one more than kelvo_predict fills
constexpr int prediction_slots = 3;
constexpr header_rules header = {max_inputs, max_outputs, 0};
// Rows and columns of numeric inputs: a prediction runs no solver, so
// sides up to 20 cost little and reach past the four-lane blocks and, in
// K, past the sixteen class sums of one sweep.
constexpr size_t max_side = 20;

bool weight_form(const call_inputs& call) {
  return call.nrhs == 3 || call.nrhs == 4;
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

constexpr output_rules rules = {prediction_slots, require_result};

// The call as decoded; unless it ran on one thread with the tabulated
// form, again so, which must give the same bits.
void run_call(const call_inputs& call) {
  const auto values = run_checked_call(kelvo_predict_mexFunction, call, rules);
  if ((call.threads == 1 && call.form == form_tabulated) || values.empty())
    return;
  require_reference_bits(kelvo_predict_mexFunction, call, rules, values,
                         "threads or the Gram form change the bits");
}

// ---- the seed corpus ------------------------------------------------------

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

void put_test_set(seed_writer& w, size_t num_test, seed_fault fault) {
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
  std::vector<uint8_t> bytes;
  for (double value : test) bytes.push_back(value_byte(value));
  if (fault == inf_test_value && !bytes.empty()) bytes[0] = special_byte(1);
  put_bytes(w, fault == dense_test ? full_double : sparse_double,
            fault == wide_test ? 7 : 6, num_test, bytes);
}

void put_model(seed_writer& w, size_t m, seed_fault fault) {
  put_labels(w, {seed_train_labels.begin(), seed_train_labels.begin() + m});
  put_matrix(w, sparse_double, 6, m,
             {seed_train.begin(), seed_train.begin() + 6 * m});
  const size_t k = fault == few_alpha_columns ? 2 : 3;
  std::vector<uint8_t> alpha;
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
  const gram_form variant_forms[] = {form_unset, form_tabulated, form_rows,
                                     form_rows};
  for (int kernel = 0; kernel < 4; ++kernel)
    for (int variant = 0; variant < 4; ++variant)
      cases.push_back(
          {"k" + std::to_string(kernel) + "_" + std::to_string(variant), false,
           "-k " + std::to_string(kernel) + variants[variant], 3,
           variant % 2 ? 3 : 1, 5, 4, no_fault, -1,
           variant_forms[variant]});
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

std::vector<uint8_t> encode_seed(const seed_case& c) {
  seed_writer w;
  const bool options = c.options != "(none)";
  const int nrhs = (c.weight ? 3 : 6) + (options ? 1 : 0);
  put_header(w, nrhs, c.nlhs, c.threads, c.form, c.failure_after);
  if (c.weight)
    put_matrix(w, full_double, 3, 6, seed_w);
  else
    put_model(w, c.m, c.fault);
  put_test_set(w, c.num_test, c.fault);
  if (options) put_text(w, c.options);
  return w.bytes;
}

seed_list seed_corpus() {
  seed_list seeds;
  for (const seed_case& c : seed_cases())
    seeds.push_back({c.name, encode_seed(c)});
  return seeds;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  write_seeds_if_asked(*argc, *argv, seed_corpus);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_reader in{data, size, 0};
  call_inputs call;
  decode_header(in, header, call);
  const long baseline = test_host::live_arrays();
  for (int k = 0; k < call.nrhs; ++k)
    set_input(call, k, decode_input(in, k == 0 && !weight_form(call), max_side));
  run_call(call);
  release_inputs(call, baseline);
  return 0;
}
