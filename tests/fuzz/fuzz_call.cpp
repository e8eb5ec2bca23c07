// A libFuzzer target of the whole call: its bytes decode into one
// mexFunction call on the test host, and every call must keep the
// gateway's promises, checked after it returns (abort() on a violation):
// those run_checked_call checks (fuzz_support.h), with six output slots;
// on success the outputs are of the result's shapes (acc 1x1, pre
// m_test x 1, pre_value m_test x K, alpha m x K, beta m x 1, w K x d for
// the linear kernel, else 0x0), acc in [0, 1] (NaN without test
// instances) and the labels whole classes up to K.
//
// Layout of the bytes: the codec of fuzz_support.h, nrhs % 8 and
// nlhs % 7, then nrhs inputs by decode_input, input 0 as training labels.
//
// Run with --write-seeds DIR to write the seed corpus: valid calls of every
// kernel and edge calls.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"
#include "tests/fuzz/fuzz_support.h"

namespace {

using namespace fuzz_support;

constexpr int max_inputs = 7;
constexpr int max_outputs = 6;
constexpr header_rules header = {max_inputs, max_outputs, 0};
// Rows and columns of numeric inputs. A call that never converges runs the
// solver's full pass budget (10 x 100000 passes) whatever its size, so its
// time grows with every visit's cost, m*K block work: sides of 8 and at
// most 6 classes keep such calls to seconds.
constexpr size_t max_side = 8;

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

constexpr output_rules rules = {max_outputs, require_result_shapes};

// ---- the seed corpus ------------------------------------------------------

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

// The call as decoded; a call that asks for the training matrix with
// each pair once and trains, again on one thread with both matrices
// whole, which must give the same bits.
void run_call(const call_inputs& call) {
  const auto values = run_checked_call(mexFunction, call, rules);
  if (!call.pairs_once || call.form == form_unset || values.empty() ||
      call.failure_after >= 0)
    return;
  require_reference_bits(mexFunction, call, rules, values,
                         "the matrix with each pair once changes the bits");
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  byte_reader in{data, size, 0};
  call_inputs call;
  decode_header(in, header, call);
  const long baseline = test_host::live_arrays();
  for (int k = 0; k < call.nrhs; ++k)
    set_input(call, k, decode_input(in, k == 0, max_side));
  run_call(call);
  release_inputs(call, baseline);
  return 0;
}
