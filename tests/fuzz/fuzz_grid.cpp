// A libFuzzer target of the grid engine's call, kelvo_cv_grid: its bytes
// decode into one kelvo_cv_grid_mexFunction call on the test host, and
// every call must keep the gateway's promises, checked after it returns
// (abort() on a violation): those run_checked_call checks
// (fuzz_support.h), with four output slots, and on success fold_acc and
// trained are n x (g*k), trained holds 0 and 1, exactly the trainings
// dealt to the share are 1, their accuracies lie in [0, 1] (NaN for a
// training that is not finite) and the others are 0; the fingerprint is two 32-bit halves; the folds are m x 1, each
// from 1 to k, the ones given when they were given one by one. The forms
// of kelvo_cv's own checks (one input: params; two: params and options)
// answer as kelvo_cv reads them.
//
// Layout of the bytes: the codec of fuzz_support.h, nrhs all nine inputs
// for a byte below 240 (else b % 12) and nlhs % 5; then m (instances,
// b % 9) and d (features, 1 + b % 6); then each input: a form byte (below
// formed_below: the input's own well-formed shape, read by decode_formed
// from the bytes that follow; from it on: any input, by decode_input) and
// its payload.
//
// Run with --write-seeds DIR to write the seed corpus.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" void kelvo_cv_grid_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]);

namespace {

using namespace fuzz_support;

constexpr int grid_inputs = 9;
constexpr int max_inputs = 11;  // two past the nine, for the count check
constexpr int max_outputs = 4;  // one past the grid's outputs but for nlhs 4
constexpr int grid_slots = 4;
constexpr header_rules header = {max_inputs, max_outputs, grid_inputs};
constexpr uint8_t formed_below = 224;

// Small sides: a point that never converges runs the whole pass budget,
// and a grid has up to rows * gammas * folds of them.
constexpr size_t max_side = 8;
constexpr size_t max_instances = 8, max_features = 6;
constexpr size_t max_rows = 3, max_gammas = 2;
constexpr size_t max_option_tokens = 8;
// Labels are class numbers 1 to max_classes, or any value from
// any_label_from on; folds 1 to max_folds for every instance, or from
// fold_count_from on a fold count below fold_count_limit; the shard's
// index and count below shard_limit.
constexpr uint8_t any_label_from = 200;
constexpr uint8_t fold_count_from = 192;
constexpr int max_classes = 4, max_folds = 4, fold_count_limit = 6;
constexpr int shard_limit = 6;

// The input positions of kelvo_cv_grid.
enum grid_input : int {
  labels_input,
  instances_input,
  params_input,
  options_input,
  gammas_input,
  folds_input,
  seed_input,
  shard_input,
  verbose_input,
};

struct call_shape {
  size_t m = 0, d = 1;  // instances and features of the well-formed inputs
};

// Input position's well-formed shape, its values from the bytes.
mxArray* decode_formed(byte_reader& in, int position, const call_shape& s) {
  switch (position) {
    case labels_input: {
      std::vector<double> labels(s.m);
      for (double& label : labels) {
        const uint8_t b = read_byte(in);
        label = b < any_label_from ? double(b % max_classes + 1)
                                   : decode_value(b);
      }
      return test_host::make_column(labels);
    }
    case instances_input:
      return test_host::make_sparse_from_dense(s.d, s.m,
                                               read_values(in, s.d * s.m, false));
    case params_input: {
      const size_t rows = 1 + read_byte(in) % max_rows;
      return test_host::make_full(rows, 3, read_values(in, rows * 3, false));
    }
    case options_input: {
      std::string text;
      const size_t count = read_byte(in) % (max_option_tokens + 1);
      for (size_t k = 0; k < count; ++k)
        text += option_tokens[read_byte(in) % option_token_count];
      return test_host::make_text(text);
    }
    case gammas_input: {
      const size_t count = read_byte(in) % (max_gammas + 1);
      return test_host::make_full(1, count, read_values(in, count, false));
    }
    case folds_input: {
      const uint8_t form = read_byte(in);
      if (form >= fold_count_from)
        return test_host::make_full(1, 1, {double(form % fold_count_limit)});
      std::vector<double> folds(s.m);
      for (double& fold : folds) fold = double(read_byte(in) % max_folds + 1);
      return test_host::make_column(folds);
    }
    case seed_input:
      return test_host::make_full(1, 1, {decode_value(read_byte(in))});
    case shard_input: {
      const uint8_t count = read_byte(in), index = read_byte(in);
      return test_host::make_full(
          1, 2, {double(index % shard_limit), double(count % shard_limit)});
    }
    default:
      return test_host::make_full(1, 1, {double(read_byte(in) % 2)});
  }
}

// kelvo_cv_grid(params): the refusal of params as one text row, the
// other slots 0x0 ('' for params it takes is 0x0 too).
void require_params_answer(mxArray* const out[], int written) {
  char text[1024];
  require(mxGetString_730(out[0], text, sizeof text) == 0 &&
              test_host::rows(out[0]) == 1,
          "the params check's answer is no text row");
  require(written == 1 || all_empty(out + 1, written - 1),
          "the params check fills a slot past its answer");
}

// kelvo_cv_grid(params, options): a whole kernel number, 0 or 1 for -g,
// then the params check's answer (a text row, or 0x0 for params it
// takes), the other slots 0x0.
void require_options_answer(mxArray* const out[], int written) {
  require(has_shape(out[0], 1, 1), "the options' kernel is no scalar");
  const double kernel = test_host::values(out[0])[0];
  require(kernel == std::floor(kernel), "the options' kernel is no whole number");
  if (written < 2) return;
  const std::vector<double> sets_gamma = test_host::values(out[1]);
  require(has_shape(out[1], 1, 1) && (sets_gamma[0] == 0 || sets_gamma[0] == 1),
          "sets_gamma is not 0 or 1");
  if (written < 3) return;
  char text[1024];
  require(has_shape(out[2], 0, 0) ||
              (mxGetString_730(out[2], text, sizeof text) == 0 &&
               test_host::rows(out[2]) == 1),
          "the params check's answer is no text row");
  require(written == 3 || all_empty(out + 3, written - 3),
          "the options check fills a slot past its answers");
}

// A successful call: the shapes, the share's trainings and their values.
void require_grid_outputs(const call_inputs& call, mxArray* const out[],
                          int written) {
  if (call.nrhs == 1) return require_params_answer(out, written);
  if (call.nrhs == 2) return require_options_answer(out, written);
  require(call.nrhs == grid_inputs, "success with a wrong nrhs");
  const size_t rows = test_host::rows(call.in[params_input]);
  const size_t gammas = test_host::rows(call.in[gammas_input]) *
                        test_host::cols(call.in[gammas_input]);
  // A fold count, or the fold of every instance.
  const std::vector<double> folds = test_host::values(call.in[folds_input]);
  double k = 0;
  for (double fold : folds) k = fold > k ? fold : k;
  const size_t m = test_host::rows(call.in[labels_input]) *
                   test_host::cols(call.in[labels_input]);
  const size_t columns = gammas == 0 ? 1 : gammas;
  const size_t cols = columns * size_t(k);
  require(has_shape(out[0], rows, cols), "fold_acc of the wrong shape");
  const std::vector<double> acc = test_host::values(out[0]);
  if (written < 2) return;
  require(has_shape(out[1], rows, cols), "trained of the wrong shape");
  const std::vector<double> trained = test_host::values(out[1]);
  const std::vector<double> shard = test_host::values(call.in[shard_input]);
  // Dealt point by point (row-major over rows and gammas), fold by fold.
  for (size_t fold = 0; fold < size_t(k); ++fold)
    for (size_t column = 0; column < columns; ++column)
      for (size_t row = 0; row < rows; ++row) {
        const size_t at = (fold * columns + column) * rows + row;
        const size_t dealt = (row * columns + column) * size_t(k) + fold;
        const bool ours = dealt % size_t(shard[1]) == size_t(shard[0]) - 1;
        require(trained[at] == (ours ? 1.0 : 0.0), "a training in the wrong share");
        // NaN: a training that stopped on a value that is not finite.
        require(ours ? std::isnan(acc[at]) || (acc[at] >= 0 && acc[at] <= 1)
                     : acc[at] == 0,
                "a fold accuracy out of range");
      }
  if (written < 3) return;
  require(has_shape(out[2], 1, 2), "fingerprint of the wrong shape");
  for (double half : test_host::values(out[2]))
    require(half >= 0 && half < 4294967296.0 && half == std::floor(half),
            "a fingerprint half that is no 32-bit number");
  if (written < 4) return;
  require(has_shape(out[3], m, 1), "folds of the wrong shape");
  const std::vector<double> drawn = test_host::values(out[3]);
  for (size_t i = 0; i < m; ++i)
    require(drawn[i] >= 1 && drawn[i] <= k && drawn[i] == std::floor(drawn[i]) &&
                (folds.size() == 1 || drawn[i] == folds[i]),
            "a fold out of 1..k, or not the one given");
}

constexpr output_rules rules = {grid_slots, require_grid_outputs};

// ---- the seed corpus ------------------------------------------------------

struct seed_case {
  const char* name;     // file name in the corpus
  const char* options;  // option tokens, as letters: 'a' is option_tokens[0]
  std::vector<double> params;  // rows of [lambda, mu, theta]
  std::vector<double> gammas;
  uint8_t folds;   // k: instance i in fold i % k + 1
  bool drawn;      // the fold count k instead, the engine draws the folds
  uint8_t shard_index, shard_count;
  int nlhs, threads;
};

// 8 instances of 3 classes in 4 features, every input well formed.
std::vector<uint8_t> encode_seed(const seed_case& c) {
  seed_writer w;
  put_header(w, grid_inputs, c.nlhs, c.threads);
  w.bytes.insert(w.bytes.end(), {8, 3});  // m 8, d 1 + 3
  std::vector<uint8_t>& bytes = w.bytes;
  bytes.push_back(0);  // labels
  for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(i % 3));
  bytes.push_back(0);  // instances, feature-major within each instance
  for (int i = 0; i < 8; ++i)
    for (int f = 0; f < 4; ++f)
      bytes.push_back(value_byte(f == i % 3 ? 1 : (i + f) % 3 * 0.25));
  bytes.push_back(0);
  bytes.push_back(uint8_t(c.params.size() / 3 - 1));
  // Column-major: every lambda, then every mu, then every theta.
  const size_t rows = c.params.size() / 3;
  for (size_t col = 0; col < 3; ++col)
    for (size_t row = 0; row < rows; ++row)
      bytes.push_back(value_byte(c.params[row * 3 + col]));
  bytes.push_back(0);
  bytes.push_back(uint8_t(std::strlen(c.options)));
  for (const char* t = c.options; *t; ++t) bytes.push_back(uint8_t(*t - 'a'));
  bytes.push_back(0);
  bytes.push_back(uint8_t(c.gammas.size()));
  for (double gamma : c.gammas) bytes.push_back(value_byte(gamma));
  bytes.push_back(0);
  if (c.drawn) {
    bytes.push_back(uint8_t(fold_count_from + c.folds));
  } else {
    bytes.push_back(0);
    for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(i % c.folds));
  }
  bytes.insert(bytes.end(), {0, value_byte(3)});                  // seed
  bytes.insert(bytes.end(), {0, c.shard_count, c.shard_index});   // shard
  bytes.insert(bytes.end(), {0, 1});                              // verbose
  return w.bytes;
}

// Option strings as token letters: "-k 2" is a f i.
std::vector<seed_case> seed_cases() {
  return {
      {"rbf_gammas", "afi", {1, 1, 0.5, 10, 1, 0.25}, {0.5, 2}, 4, false, 1, 1, 3, 3},
      {"linear", "afg", {1, 1, 0.5}, {}, 2, false, 1, 1, 3, 2},
      {"poly", "afhfbfi", {0.5, 2, 0}, {1}, 3, false, 1, 1, 2, 4},
      {"sigmoid_share", "afj", {1, 1, 0.5, 2, 1, 0.5}, {0.25, 1}, 4, false, 2, 3, 3, 3},
      {"bad_theta", "afi", {1, 1, 1}, {}, 2, false, 1, 1, 1, 3},
      {"gamma_linear", "", {1, 1, 0.5}, {1}, 2, false, 1, 1, 3, 3},
      {"shard_past_count", "afi", {1, 1, 0.5}, {}, 2, false, 4, 3, 3, 3},
      {"one_fold", "afi", {1, 1, 0.5}, {}, 1, false, 1, 1, 3, 3},
      {"drawn_folds", "afi", {1, 1, 0.5}, {0.5}, 3, true, 1, 1, 4, 3},
      {"given_folds_back", "afj", {1, 1, 0.5}, {}, 2, false, 1, 1, 4, 2},
      {"drawn_many_folds", "afi", {1, 1, 0.5}, {}, 5, true, 1, 1, 4, 3},
  };
}

// kelvo_cv_grid(params) with nlhs outputs: one input, a full params
// matrix in decode_input's codec.
std::vector<uint8_t> encode_params_check(const std::vector<double>& params,
                                         int nlhs) {
  seed_writer w;
  put_header(w, 1, nlhs, 1);
  w.bytes[0] = usual_below + 1;  // 241 % 12: one input
  w.bytes.insert(w.bytes.end(), {0, 0, formed_below});  // m, d, any input
  std::vector<double> columns;  // column-major
  for (size_t col = 0; col < 3; ++col)
    for (size_t row = 0; row < params.size() / 3; ++row)
      columns.push_back(params[row * 3 + col]);
  put_matrix(w, full_double, params.size() / 3, 3, columns);
  return w.bytes;
}

seed_list seed_corpus() {
  seed_list seeds;
  for (const seed_case& c : seed_cases())
    seeds.push_back({c.name, encode_seed(c)});
  seeds.push_back({"params_check", encode_params_check({1, 1, 0.5}, 1)});
  seeds.push_back(
      {"params_check_refused", encode_params_check({1, 1, 0.5, 1, -1, 0}, 2)});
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
  call_shape shape;
  shape.m = read_byte(in) % (max_instances + 1);
  shape.d = 1 + read_byte(in) % max_features;
  const long baseline = test_host::live_arrays();
  for (int k = 0; k < call.nrhs; ++k) {
    const uint8_t form = read_byte(in);
    set_input(call, k,
              form < formed_below && k < grid_inputs
                  ? decode_formed(in, k, shape)
                  : decode_input(in, false, max_side));
  }
  run_checked_call(kelvo_cv_grid_mexFunction, call, rules);
  release_inputs(call, baseline);
  return 0;
}
