// Whole calls whose six outputs must keep their exact bits, with one worker
// thread and with several: every change to the arithmetic's layout, order
// or threading has to reproduce these digests. The cases cover every
// dot-product route of the Gram builder (feature-major, scattered, merge),
// class counts that are not multiples of the SIMD width, test instances
// with non-finite values or features beyond the training rows, instances
// without features and K = 1, and for the linear kernel training sets with
// few distinct values and with more than 65 536 features.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <ostream>
#include <random>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"
#include "tests/unit/posix_shims.h"

namespace {

struct digest_case {
  const char* name;
  uint32_t seed;
  int32_t classes, m, d, num_test;
  double density;
  const char* options;
  double lambda, mu, theta;
  int32_t extra_test_rows;  // test matrix rows beyond d
  bool odd_test_values;     // some test values are Inf, -Inf or NaN
  int32_t levels;           // values rounded to multiples of 1/levels; 0: not
  uint64_t digest;          // FNV-1a over the bytes of all six outputs
};

// Random sparse data: feature f of an instance of class c is non-zero with
// probability density, shifted up on the features c owns. Every seventh
// training instance has no features at all.
struct call_data {
  std::vector<double> train_labels, test_labels;
  std::vector<double> train_dense, test_dense;  // column-major
};

call_data make_data(const digest_case& c) {
  std::mt19937 random(c.seed);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  call_data data;
  const int32_t test_rows = c.d + c.extra_test_rows;
  auto fill = [&](int32_t count, int32_t rows, bool training,
                  std::vector<double>& labels, std::vector<double>& dense) {
    for (int32_t i = 0; i < count; ++i) {
      const int32_t label = 1 + int32_t(random() % uint32_t(c.classes));
      labels.push_back(training ? label : label + (i % 5 == 0 ? 0.5 : 0));
      const bool empty = training && i % 7 == 3;
      for (int32_t f = 0; f < rows; ++f) {
        double v = 0;
        if (!empty && unit(random) < c.density)
          v = -1 + 2 * unit(random) + (f % c.classes == label - 1 ? 1.5 : 0);
        if (c.levels > 0) v = std::round(v * c.levels) / c.levels;
        if (!training && c.odd_test_values && v != 0 && i % 4 == 1 && f < 3)
          v = f == 0 ? INFINITY : (f == 1 ? -INFINITY : NAN);
        dense.push_back(v);
      }
    }
  };
  fill(c.m, c.d, true, data.train_labels, data.train_dense);
  fill(c.num_test, test_rows, false, data.test_labels, data.test_dense);
  return data;
}

// Every NaN is hashed as the one quiet NaN: which NaN an operation with
// NaN operands gives (its sign, its payload) is the compiler's choice of
// operand order, not the arithmetic's (clang 21 and GCC differ there).
void add_bytes(uint64_t& hash, const std::vector<double>& values) {
  for (double value : values) {
    const double hashed =
        std::isnan(value) ? std::numeric_limits<double>::quiet_NaN() : value;
    unsigned char bytes[sizeof(double)];
    std::memcpy(bytes, &hashed, sizeof(double));
    for (unsigned char byte : bytes) {
      hash ^= byte;
      hash *= 1099511628211ull;
    }
  }
}

// One call through mexFunction into out, after srand of the case's seed.
void run_call(const digest_case& c, mxArray* out[6]) {
  const call_data data = make_data(c);
  const size_t test_rows = size_t(c.d + c.extra_test_rows);
  mxArray* in[6] = {test_host::make_column(data.train_labels),
                    test_host::make_sparse_from_dense(size_t(c.d), size_t(c.m),
                                                      data.train_dense),
                    test_host::make_column(data.test_labels),
                    test_host::make_sparse_from_dense(
                        test_rows, size_t(c.num_test), data.test_dense),
                    test_host::make_full(1, 3, {c.lambda, c.mu, c.theta}),
                    test_host::make_text(c.options)};
  std::srand(c.seed);
  mexFunction(6, out, 6, const_cast<const mxArray**>(in));
  test_host::release_all(in, 6);
}

// The digest covers every output's shape and values in the host's layout.
uint64_t call_digest(const digest_case& c) {
  mxArray* out[6] = {};
  run_call(c, out);
  // A refused call would digest six empty arrays.
  EXPECT_EQ(test_host::rows(out[3]), size_t(c.m)) << c.name;
  if (std::getenv("KELVO_PRINT_DIGESTS"))
    std::printf("%-20s accuracy %g\n", c.name, test_host::values(out[0])[0]);
  uint64_t hash = 1469598103934665603ull;
  for (mxArray* array : out) {
    if (!array) continue;
    add_bytes(hash,
              {double(test_host::rows(array)), double(test_host::cols(array))});
    add_bytes(hash, test_host::values(array));
  }
  test_host::release_all(out, 6);
  return hash;
}

const digest_case cases[] = {
    // name, seed, K, m, d, num_test, density, options, lambda, mu, theta,
    // extra test rows, odd test values, levels, digest
    {"linear dense", 1, 10, 240, 40, 60, 0.5, "-q", 100, 0.5, 0.2, 0, false, 0,
     0x4e25cdd30b651fe8ull},
    {"linear sparse wide", 2, 7, 200, 900, 50, 0.02, "-q", 10, 1, -1, 3, true,
     0, 0x18e314117c673befull},
    {"linear few values", 11, 10, 240, 40, 60, 0.5, "-q", 100, 0.5, 0.2, 0,
     false, 16, 0x7006e30ee4304accull},
    {"linear many rows", 12, 5, 150, 70000, 40, 0.0006, "-q", 10, 0.5, 0.2, 2,
     true, 0, 0xb6b9d41d97deff11ull},
    {"linear many rows few values", 13, 4, 150, 70000, 40, 0.0006, "-q", 10,
     0.5, 0.2, 0, false, 3, 0xe1a6f6b109db059dull},
    {"linear one class", 3, 1, 50, 12, 10, 0.5, "-q", 1, 1, 0.5, 0, false, 0,
     0x8d1bd242df973213ull},
    {"rbf feature-major", 4, 10, 260, 30, 70, 0.6, "-k 2 -g 0.05 -q", 1000, 0.5,
     0.2, 0, false, 0, 0x7dcb40cdedd62464ull},
    {"rbf scattered", 5, 13, 220, 20000, 40, 0.01, "-k 2 -g 0.02 -q", 50, 0.5,
     0.2, 2, true, 0, 0x064b9af5b5bb8481ull},
    {"rbf default gamma", 6, 3, 120, 20, 30, 0.7, "-k 2 -q", 1, 1, 0.5, 0, true,
     0, 0x338fe10c99c59bfdull},
    {"poly", 7, 5, 180, 25, 45, 0.5, "-k 1 -g 0.5 -c 1 -d 2 -q", 10, 1, -1, 0,
     false, 0, 0xa36f3183e2809675ull},
    {"poly odd test", 8, 6, 90, 700, 30, 0.04, "-k 1 -g 0.2 -c 0.5 -d 3 -q", 5,
     2, 0.3, 4, true, 0, 0x172fab72fd919cb2ull},
    {"sigmoid", 9, 4, 160, 18, 40, 0.6, "-k 3 -g 0.1 -c 0.2 -q", 20, 1, 0.5, 0,
     false, 0, 0x2c3381b176eecc8dull},
    {"rbf two classes", 10, 2, 300, 16, 80, 0.5, "-k 2 -g 0.3 -q", 100, 0.5,
     -0.5, 0, false, 0, 0x1f0087c1dcaa9632ull},
    {"rbf many instances", 15, 6, 900, 24, 60, 0.5, "-k 2 -g 0.08 -q", 300, 0.5,
     0.2, 0, true, 0, 0xc02246cb2adaf573ull},
};

// Calls whose model was never finite: their outputs once held NaN
// multipliers and NaN decision values (accuracy 0). kelvo refuses them
// with the training's cause and six empty outputs, in every setting.
struct refused_case {
  digest_case call;     // the call; its digest is not used
  const char* console;  // the one line kelvo prints (the calls are quiet)
};
const refused_case refused_cases[] = {
    {{"poly overflow", 14, 4, 150, 20, 40, 0.5, "-k 1 -g 3 -c 1 -d 40 -q", 10,
      1, 0.5, 0, false, 0, 0},
     "Error: training stopped: the kernel values are too large for the block "
     "step in double precision; use a smaller gamma, degree or coef0, or "
     "scale the instances down\n"},
    {{"sigmoid sparse", 16, 3, 400, 3000, 50, 0.004, "-k 3 -g 0.4 -c -0.1 -q",
      30, 1, 0.3, 1, false, 0, 0},
     "Error: training stopped: the multipliers grew without bound, as the "
     "kernel is not positive semi-definite with these settings; use another "
     "gamma or coef0, a smaller lambda, or the RBF kernel\n"},
};

// Windows' C library draws another random sequence (RAND_MAX is 32 767
// there) and has its own exp and tanh: the same cases have digests of
// their own there, the same for every thread count and for the baseline
// and the AVX2 copy of the module.
#if defined(_WIN32)
struct platform_digest {
  const char* name;  // the case's name
  uint64_t digest;   // FNV-1a over the bytes of all six outputs
};
const platform_digest windows_digests[] = {
    {"linear dense", 0x0acbf840d81ab8f7ull},
    {"linear sparse wide", 0x6196e51b4887b390ull},
    {"linear few values", 0x95a67555fc051ce6ull},
    {"linear many rows", 0x92fbe9b7e680af58ull},
    {"linear many rows few values", 0x5791c2824ab4904aull},
    {"linear one class", 0x8d1bd242df973213ull},
    {"rbf feature-major", 0xd78b346c2ca44331ull},
    {"rbf scattered", 0x2a7d9f8a0eec865aull},
    {"rbf default gamma", 0xf4835aca53aa312cull},
    {"poly", 0x9e1d0ea19e172725ull},
    {"poly odd test", 0x475f70f62d9b92ccull},
    {"sigmoid", 0xbeaca110f679d2a9ull},
    {"rbf two classes", 0xe074f5966037d331ull},
    {"rbf many instances", 0x6b18082b408e2c7dull},
};
#endif

// The digest the case must have on this platform; 0 when none is recorded.
uint64_t expected_digest(const digest_case& c) {
#if defined(_WIN32)
  for (const platform_digest& known : windows_digests)
    if (std::string(known.name) == c.name) return known.digest;
  return 0;
#else
  return c.digest;
#endif
}


// How a run holds its kernel values: threads, KELVO_GRAM ("once": the
// training matrix with each pair once, the test matrix after it;
// "gathered": rows on demand taken from that matrix) and, for the
// rows form, KELVO_CACHE_MB (0.001: the smallest cache, which evicts and
// recomputes rows all the time); KELVO_LANES, the lanes of the Gram
// build's tiles ("": the widest the processor runs).
struct digest_setting {
  const char* threads;
  const char* gram;
  const char* cache_mb;
  const char* lanes = "";
};

void PrintTo(const digest_setting& s, std::ostream* out) {
  *out << s.threads << " threads, " << s.gram << " " << s.cache_mb;
  if (*s.lanes) *out << ", lanes " << s.lanes;
}

class DigestTest : public ::testing::TestWithParam<digest_setting> {};

// The rows form computes the kernel values of the non-linear kernels when
// they are needed instead of tabulating them: the same bits either way.
TEST_P(DigestTest, EveryOutputKeepsItsBits) {
  const digest_setting& setting = GetParam();
  setenv("KELVO_NUM_THREADS", setting.threads, 1);
  setenv("KELVO_GRAM", setting.gram, 1);
  setenv("KELVO_CACHE_MB", setting.cache_mb, 1);
  if (*setting.lanes) setenv("KELVO_LANES", setting.lanes, 1);
  for (const digest_case& c : cases) {
    const uint64_t digest = call_digest(c);
    if (std::getenv("KELVO_PRINT_DIGESTS"))
      std::printf("%-20s 0x%016llxull\n", c.name, (unsigned long long)digest);
    EXPECT_EQ(digest, expected_digest(c)) << c.name;
  }
  for (const refused_case& c : refused_cases) {
    mxArray* out[6] = {};
    test_host::clear_console();
    run_call(c.call, out);
    EXPECT_EQ(test_host::console(), c.console) << c.call.name;
    for (mxArray* array : out)
      EXPECT_EQ(test_host::rows(array) * test_host::cols(array), 0u)
          << c.call.name;
    test_host::release_all(out, 6);
  }
  unsetenv("KELVO_NUM_THREADS");
  unsetenv("KELVO_GRAM");
  unsetenv("KELVO_CACHE_MB");
  unsetenv("KELVO_LANES");
}

INSTANTIATE_TEST_SUITE_P(
    Settings, DigestTest,
    ::testing::Values(digest_setting{"1", "tabulated", ""},
                      digest_setting{"3", "tabulated", ""},
                      digest_setting{"8", "tabulated", ""},
                      digest_setting{"3", "tabulated", "", "baseline"},
                      digest_setting{"8", "tabulated", "", "avx2"},
                      digest_setting{"1", "once", ""},
                      digest_setting{"3", "once", ""},
                      digest_setting{"8", "once", "", "baseline"},
                      digest_setting{"1", "gathered", "0.001"},
                      digest_setting{"3", "gathered", "1000"},
                      digest_setting{"8", "gathered", "0.001"},
                      digest_setting{"1", "rows", "0.001"},
                      digest_setting{"2", "rows", "0.001"},
                      digest_setting{"8", "rows", "0.001"},
                      digest_setting{"2", "rows", "0.001", "baseline"},
                      digest_setting{"3", "rows", "1000", "avx2"},
                      digest_setting{"3", "rows", "1000"},
                      digest_setting{"15", "rows", "64"}));

}  // namespace
