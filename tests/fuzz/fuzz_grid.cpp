// A libFuzzer target of the grid engine's call, kelvo_cv_grid (its entry
// file is linked here, so its mexFunction is the one called): its bytes
// decode into one call on the test host, and every call must keep the
// gateway's promises, checked after it returns (abort() on a violation):
//   - exactly max(nlhs, 1) output slots are written (at most 4), none
//     beyond;
//   - on a refusal every output is 0x0; on success fold_acc and trained
//     are n x (g*k), trained holds 0 and 1, exactly the trainings dealt to
//     the share are 1, their accuracies lie in [0, 1] and the others are
//     0; the fingerprint is two 32-bit halves; the folds are m x 1, each
//     from 1 to k;
//   - the inputs are left as they were, and releasing the outputs brings
//     the host's live-array count back to where it was.
// A std::bad_alloc comes out only when the byte that arms the test host's
// allocation failure asked for one.
//
// Layout of the bytes (a missing byte reads as 0):
//   nlhs % 5, nrhs byte (below 240: all nine inputs, else b % 12), thread
//   byte (0: one thread, else 2 + b % 3), allocation failure (b >= 248:
//   fail after b - 248 matrix creations), m (instances, b % 9), d
//   (features, 1 + b % 6), then each input: a form byte (below 224: the
//   input's own well-formed shape, read from the bytes that follow; from
//   224 on: any kind of array, see decode_any) and its payload.
//
// Run with --write-seeds DIR to write the seed corpus.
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

namespace {

using fuzz_support::byte_reader;
using fuzz_support::has_shape;
using fuzz_support::read_byte;
using fuzz_support::require;
using fuzz_support::same_bits;
using fuzz_support::violation;

constexpr int grid_inputs = 9;
constexpr int max_inputs = 11;  // two past the nine, for the count check
constexpr int max_outputs = 4;  // nlhs % 5: the committed inputs keep their meaning
constexpr int slot_room = 7;  // slots past the four outputs stay untouched
mxArray* const sentinel = reinterpret_cast<mxArray*>(uintptr_t(0x5e41));

// Small sides: a point that never converges runs the whole pass budget,
// and a grid has up to rows * gammas * folds of them.
constexpr size_t max_rows = 3, max_gammas = 2;

const char* const tokens[] = {"-k", "-d", "-g", "-c", "-q", " ", "0",
                              "1",  "2",  "3",  "4",  "-1", "0.5", "1e308",
                              "nan", "inf", "x",  "-z", "  ", "-kq"};
constexpr size_t token_count = sizeof tokens / sizeof tokens[0];

const double special_values[] = {-0.0,  INFINITY, -INFINITY, NAN,
                                 1e10,  -1e10,    1e300,     DBL_MAX,
                                 5e-324, DBL_MIN, 0.1,       1.0 / 3,
                                 -0.7,  1e-300,   4294967296.0, 2147483648.0};
constexpr size_t special_count = sizeof special_values / sizeof special_values[0];

// Bytes 0-191: quarter steps from -8 to 39.75 (0 is byte 32, 1 byte 36);
// 192-239: 0; 240-255: special_values.
double decode_value(uint8_t b) {
  if (b < 192) return (double(b) - 32) * 0.25;
  if (b < 240) return 0.0;
  return special_values[(b - 240) % special_count];
}

std::vector<double> read_values(byte_reader& in, size_t count) {
  std::vector<double> values(count);
  for (double& value : values) value = decode_value(read_byte(in));
  return values;
}

// Any array: kind byte % 6 (full, sparse, text, logical, single, empty),
// rows and cols bytes % 9, then values or characters.
mxArray* decode_any(byte_reader& in) {
  const int kind = read_byte(in) % 6;
  const size_t rows = read_byte(in) % 9, cols = read_byte(in) % 9;
  switch (kind) {
    case 0:
      return test_host::make_full(rows, cols, read_values(in, rows * cols));
    case 1:
      return test_host::make_sparse_from_dense(rows, cols,
                                               read_values(in, rows * cols));
    case 2: {
      std::string text(cols, ' ');
      for (char& c : text) c = char(read_byte(in));
      return test_host::make_text(text);
    }
    case 3:
      return test_host::make_other(test_host::array_kind::logical, rows, cols);
    case 4:
      return test_host::make_other(test_host::array_kind::single, rows, cols);
    default:
      return test_host::make_full(0, 0, {});
  }
}

struct call_shape {
  size_t m = 0, d = 1;  // instances and features of the well-formed inputs
};

// Input position's well-formed shape, its values from the bytes: labels
// are class numbers 1..4 (byte % 4 + 1, or any value from byte 200 on),
// folds 1..k (byte % 4 + 1), shard [i n] from two bytes.
mxArray* decode_formed(byte_reader& in, int position, const call_shape& s) {
  switch (position) {
    case 0: {
      std::vector<double> labels(s.m);
      for (double& label : labels) {
        const uint8_t b = read_byte(in);
        label = b < 200 ? double(b % 4 + 1) : decode_value(b);
      }
      return test_host::make_column(labels);
    }
    case 1:
      return test_host::make_sparse_from_dense(s.d, s.m,
                                               read_values(in, s.d * s.m));
    case 2: {
      const size_t rows = 1 + read_byte(in) % max_rows;
      return test_host::make_full(rows, 3, read_values(in, rows * 3));
    }
    case 3: {
      std::string text;
      const size_t count = read_byte(in) % 9;
      for (size_t k = 0; k < count; ++k)
        text += tokens[read_byte(in) % token_count];
      return test_host::make_text(text);
    }
    case 4: {
      const size_t count = read_byte(in) % (max_gammas + 1);
      return test_host::make_full(1, count, read_values(in, count));
    }
    case 5: {
      std::vector<double> folds(s.m);
      for (double& fold : folds) fold = double(read_byte(in) % 4 + 1);
      return test_host::make_column(folds);
    }
    case 6:
      return test_host::make_full(1, 1, {decode_value(read_byte(in))});
    case 7: {
      const uint8_t count = read_byte(in), index = read_byte(in);
      return test_host::make_full(
          1, 2, {double(index % 6), double(count % 6)});
    }
    default:
      return test_host::make_full(1, 1, {double(read_byte(in) % 2)});
  }
}

struct call_inputs {
  int nrhs = 0, nlhs = 0;
  mxArray* in[max_inputs] = {};
  std::vector<double> before[max_inputs];  // [nrhs] values before the call
  long failure_after = -1;                 // armed allocation failure, or -1
};

// A successful call: the shapes, the share's trainings and their values.
void require_grid_outputs(const call_inputs& call, mxArray* const out[],
                          int written) {
  require(call.nrhs == grid_inputs, "success with a wrong nrhs");
  const size_t rows = test_host::rows(call.in[2]);
  const size_t gammas = test_host::rows(call.in[4]) * test_host::cols(call.in[4]);
  // A fold count, or the fold of every instance.
  const std::vector<double> folds = test_host::values(call.in[5]);
  double k = 0;
  for (double fold : folds) k = fold > k ? fold : k;
  const size_t m = test_host::rows(call.in[0]) * test_host::cols(call.in[0]);
  const size_t columns = gammas == 0 ? 1 : gammas;
  const size_t cols = columns * size_t(k);
  require(has_shape(out[0], rows, cols), "fold_acc of the wrong shape");
  const std::vector<double> acc = test_host::values(out[0]);
  if (written < 2) return;
  require(has_shape(out[1], rows, cols), "trained of the wrong shape");
  const std::vector<double> trained = test_host::values(out[1]);
  const std::vector<double> shard = test_host::values(call.in[7]);
  // Dealt point by point (row-major over rows and gammas), fold by fold.
  for (size_t fold = 0; fold < size_t(k); ++fold)
    for (size_t column = 0; column < columns; ++column)
      for (size_t row = 0; row < rows; ++row) {
        const size_t at = (fold * columns + column) * rows + row;
        const size_t dealt = (row * columns + column) * size_t(k) + fold;
        const bool ours = dealt % size_t(shard[1]) == size_t(shard[0]) - 1;
        require(trained[at] == (ours ? 1.0 : 0.0), "a training in the wrong share");
        require(ours ? acc[at] >= 0 && acc[at] <= 1 : acc[at] == 0,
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

int check_outputs(const call_inputs& call, mxArray* const out[], bool threw) {
  const int slot_count = call.nlhs < 1 ? 1 : (call.nlhs > 4 ? 4 : call.nlhs);
  int written = 0;
  while (written < slot_room && out[written] != sentinel) ++written;
  for (int slot = written; slot < slot_room; ++slot)
    require(out[slot] == sentinel, "written slots are not a prefix");
  for (int slot = 0; slot < written; ++slot)
    require(out[slot] != nullptr, "a null output");
  if (threw) {
    require(written < slot_count, "bad_alloc after every slot was written");
    return written;
  }
  require(written == slot_count, "not exactly max(nlhs, 1) slots written");
  if (has_shape(out[0], 0, 0)) {
    for (int slot = 0; slot < written; ++slot)
      require(has_shape(out[slot], 0, 0), "a refusal with a non-empty output");
  } else {
    require_grid_outputs(call, out, written);
  }
  return written;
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
  if (std::getenv("FUZZ_CALL_VERBOSE"))
    std::fprintf(stderr, "nrhs %d nlhs %d\n%s", call.nrhs, call.nlhs,
                 test_host::console().c_str());
  require(!threw || call.failure_after >= 0, "bad_alloc with nothing armed");
  const int written = check_outputs(call, out, threw);
  require(test_host::live_arrays() == live_before + written,
          "arrays created besides the outputs");
  for (int k = 0; k < call.nrhs; ++k)
    require(same_bits(test_host::values(call.in[k]), call.before[k]),
            "an input was changed");
  test_host::release_all(out, written);
  require(test_host::live_arrays() == live_before,
          "live arrays differ after releasing the outputs");
}

void decode_call(byte_reader& in, call_inputs& call, call_shape& shape) {
  call.nlhs = read_byte(in) % (max_outputs + 1);
  const uint8_t inputs = read_byte(in);
  call.nrhs = inputs < 240 ? grid_inputs : inputs % (max_inputs + 1);
  const uint8_t threads = read_byte(in);
  const std::string count = std::to_string(threads == 0 ? 1 : 2 + threads % 3);
  setenv("KELVO_NUM_THREADS", count.c_str(), 1);
  const uint8_t failure = read_byte(in);
  call.failure_after = failure >= 248 ? long(failure - 248) : -1;
  shape.m = read_byte(in) % 9;
  shape.d = 1 + read_byte(in) % 6;
  for (int k = 0; k < call.nrhs; ++k) {
    const uint8_t form = read_byte(in);
    call.in[k] = form < 224 && k < grid_inputs ? decode_formed(in, k, shape)
                                               : decode_any(in);
    call.before[k] = test_host::values(call.in[k]);
  }
}

// ---- the seed corpus ------------------------------------------------------

// The byte of a value on the quarter grid from -8 to 39.75.
uint8_t value_byte(double value) { return uint8_t(value / 0.25 + 32); }

struct seed_case {
  const char* name;     // file name in the corpus
  const char* options;  // token bytes of the option string, as indices
  std::vector<double> params;  // rows of [lambda, mu, theta]
  std::vector<double> gammas;
  uint8_t folds;   // k: instance i in fold i % k + 1
  uint8_t shard_index, shard_count;
  uint8_t nlhs, threads;
};

// 8 instances of 3 classes in 4 features.
std::vector<uint8_t> encode_seed(const seed_case& c) {
  std::vector<uint8_t> bytes = {c.nlhs, 0, c.threads, 0, 8, 3};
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
  for (int i = 0; i < 8; ++i) bytes.push_back(uint8_t(i % c.folds));
  bytes.insert(bytes.end(), {0, value_byte(3)});                  // seed
  bytes.insert(bytes.end(), {0, c.shard_count, c.shard_index});   // shard
  bytes.insert(bytes.end(), {0, 1});                              // verbose
  return bytes;
}

// Option strings as token indices ('a' is tokens[0]): "-k 2" is a f i.
std::vector<seed_case> seed_cases() {
  return {
      {"rbf_gammas", "afi", {1, 1, 0.5, 10, 1, 0.25}, {0.5, 2}, 4, 1, 1, 3, 1},
      {"linear", "afg", {1, 1, 0.5}, {}, 2, 1, 1, 3, 3},
      {"poly", "afhfbfi", {0.5, 2, 0}, {1}, 3, 1, 1, 2, 2},
      {"sigmoid_share", "afj", {1, 1, 0.5, 2, 1, 0.5}, {0.25, 1}, 4, 2, 3, 3, 4},
      {"bad_theta", "afi", {1, 1, 1}, {}, 2, 1, 1, 1, 1},
      {"gamma_linear", "", {1, 1, 0.5}, {1}, 2, 1, 1, 3, 1},
      {"shard_past_count", "afi", {1, 1, 0.5}, {}, 2, 4, 3, 3, 1},
      {"one_fold", "afi", {1, 1, 0.5}, {}, 1, 1, 1, 3, 1},
  };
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
  call_shape shape;
  const long baseline = test_host::live_arrays();
  decode_call(in, call, shape);
  run_call(call);
  test_host::release_all(call.in, call.nrhs);
  require(test_host::live_arrays() == baseline, "inputs not all released");
  return 0;
}
