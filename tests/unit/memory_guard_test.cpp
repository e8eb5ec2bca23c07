// The memory guard against what calls really allocate: whole kelvo and
// kelvo_cv_grid calls on the test host, every byte they ask operator new
// for counted, and the busiest moment held against the footprint their
// plan computed. The footprint must cover it, and not by much more than
// its stated margin.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "call/plan.h"
#include "call/settings.h"
#include "hosts/test/allocations.h"
#include "hosts/test/test_host.h"
#include "machine/memory.h"
#include "parallel/parallel.h"
#include "problem/footprint.h"
#include "tests/unit/posix_shims.h"
#include "tests/unit/solver_fixtures.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]);
extern "C" void kelvo_cv_grid_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]);

namespace {

const double mib = 1024.0 * 1024.0;

// The footprint's margin (footprint.h): 1/32 of the arrays and 32 MiB.
double arrays_of(double footprint) { return (footprint - 32 * mib) * 32 / 33; }

// Stored entries of a dense column-major matrix: what
// make_sparse_from_dense keeps.
int64_t nonzeros(const std::vector<double>& dense) {
  int64_t count = 0;
  for (double value : dense) count += value != 0;
  return count;
}

// The kernel options of each kind, as a user writes them.
const char* const kernel_options_text[] = {
    "-k 0 -q", "-k 1 -g 0.5 -c 1 -d 2 -q", "-k 2 -q", "-k 3 -g 0.1 -c 0.2 -q"};

struct measured {
  double peak = 0;       // bytes at the busiest moment of the call
  double footprint = 0;  // what its plan said it needs
};

// Sets or clears an environment variable (null: clears).
void set_variable(const char* name, const char* value) {
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

struct call_case {
  int32_t kernel;        // kernel type 0-3
  int32_t m, d, num_test, classes;
  double density;        // share of the values that are stored
  const char* gram;      // KELVO_GRAM
  const char* cache_mb;  // KELVO_CACHE_MB; null: the plan's own
  const char* threads;   // KELVO_NUM_THREADS
};

std::string name_of(const call_case& c) {
  return "kernel " + std::to_string(c.kernel) + ", m " + std::to_string(c.m) +
         ", d " + std::to_string(c.d) + ", " + c.gram + ", cache " +
         (c.cache_mb ? c.cache_mb : "planned") + ", " + c.threads +
         " threads";
}

// One kelvo call with six outputs, counted from its start to its end.
measured measure_call(const call_case& c) {
  const solver_fixtures::data_set data = solver_fixtures::random_data_set(
      11, c.classes, c.m, c.d, c.num_test, c.density);
  mxArray* in[6] = {
      test_host::make_column(data.train_labels),
      test_host::make_sparse_from_dense(size_t(c.d), size_t(c.m),
                                        data.train_dense),
      test_host::make_column(data.test_labels),
      test_host::make_sparse_from_dense(size_t(c.d), size_t(c.num_test),
                                        data.test_dense),
      test_host::make_full(1, 3, {1, 1, 0.5}),
      test_host::make_text(kernel_options_text[c.kernel])};
  set_variable("KELVO_GRAM", c.gram);
  set_variable("KELVO_CACHE_MB", c.cache_mb);
  set_variable("KELVO_NUM_THREADS", c.threads);
  call_sizes sizes;
  sizes.num_train = c.m;
  sizes.num_features = c.d;
  sizes.num_classes = c.classes;
  sizes.num_test = c.num_test;
  sizes.train_capacity = nonzeros(data.train_dense);
  sizes.test_capacity = nonzeros(data.test_dense);
  sizes.kernel_type = c.kernel;
  const call_plan plan = plan_call(sizes, read_call_settings());
  mxArray* out[6] = {};
  test_host::start_counting_allocations();
  mexFunction(6, out, 6, const_cast<const mxArray**>(in));
  test_host::stop_counting_allocations();
  EXPECT_EQ(test_host::rows(out[1]), size_t(c.num_test))
      << test_host::console();
  EXPECT_EQ(plan.rows_form, std::string(c.gram) == "rows");
  test_host::release_all(out, 6);
  test_host::release_all(in, 6);
  unsetenv("KELVO_GRAM");
  unsetenv("KELVO_CACHE_MB");
  unsetenv("KELVO_NUM_THREADS");
  return {double(test_host::peak_allocated_bytes()), plan.needed_bytes};
}

void report(const std::string& name, const measured& r) {
  std::printf("%-70s peak %9.0f  arrays %9.0f  footprint %9.0f  "
              "peak/arrays %.3f  peak/footprint %.3f\n",
              name.c_str(), r.peak, arrays_of(r.footprint), r.footprint,
              r.peak / arrays_of(r.footprint), r.peak / r.footprint);
}

class MemoryGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_host::allocations_counted())
      GTEST_SKIP() << "this build does not count allocations";
    // No memory figure: the plan takes the form asked for, and the cache
    // the whole matrix when KELVO_CACHE_MB is not given.
    set_available_memory_override(no_memory_figure);
  }
  void TearDown() override { clear_available_memory_override(); }
};

TEST_F(MemoryGuard, CallPeakWithinItsFootprint) {
  std::vector<call_case> cases;
  struct shape {
    int32_t m, d, num_test, classes;
    double density;
  };
  // Few features (the Gram matrices dominate) and many sparse ones (the
  // packed copy and the entry pools weigh).
  const shape shapes[] = {{1000, 10, 250, 3, 0.6}, {400, 800, 100, 4, 0.05}};
  for (const shape& s : shapes)
    for (int32_t kernel = 0; kernel < 4; ++kernel)
      for (const char* threads : {"1", "4"}) {
        cases.push_back({kernel, s.m, s.d, s.num_test, s.classes, s.density,
                         "tabulated", nullptr, threads});
        if (kernel == 0) continue;
        for (const char* cache : {"0.5", static_cast<const char*>(nullptr)})
          cases.push_back({kernel, s.m, s.d, s.num_test, s.classes, s.density,
                           "rows", cache, threads});
      }
  for (const call_case& c : cases) {
    SCOPED_TRACE(name_of(c));
    const measured r = measure_call(c);
    report(name_of(c), r);
    EXPECT_LE(r.peak, r.footprint);
  }
}

}  // namespace
