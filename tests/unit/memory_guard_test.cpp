// The memory guard against what calls really allocate: whole kelvo and
// kelvo_cv_grid calls on the test host, every byte they ask operator new
// for counted (hosts/test/allocations.h), and their busiest moment held
// against the footprint their plan computed. The footprint must cover it,
// and not by much more than its stated margin: a term that has drifted
// either way fails here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "call/footprint.h"
#include "call/plan.h"
#include "call/settings.h"
#include "gateway/load.h"
#include "grid/grid.h"
#include "hosts/test/allocations.h"
#include "hosts/test/test_host.h"
#include "machine/memory.h"
#include "parallel/parallel.h"
#include "problem/kernels.h"
#include "tests/unit/posix_shims.h"
#include "tests/unit/solver_fixtures.h"

extern "C" void mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]);
extern "C" void kelvo_cv_grid_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]);

namespace {

const double mib = 1024.0 * 1024.0;

// The kernel options of each kind, as a user writes them.
const char* const kernel_options_text[] = {
    "-k 0 -q", "-k 1 -g 0.5 -c 1 -d 2 -q", "-k 2 -q", "-k 3 -g 0.1 -c 0.2 -q"};

// Stored entries of a dense column-major matrix: what
// make_sparse_from_dense keeps.
int64_t nonzeros(const std::vector<double>& dense) {
  int64_t count = 0;
  for (double value : dense) count += value != 0;
  return count;
}

void set_variable(const char* name, const char* value) {  // null: clears
  if (value)
    setenv(name, value, 1);
  else
    unsetenv(name);
}

// counted: what a footprint counts of the arrays operator new sees. The
// largest excess measured is 29% of the peak, 0.43 MiB (4 threads, rows
// on demand in a small cache: not every thread holds its rows of the
// prediction at the busiest moment), the largest in bytes 0.48 MiB (a
// linear grid on 4 threads).
void expect_not_far_above(double counted, double peak) {
  EXPECT_LE(counted, 1.25 * peak + 0.5 * mib)
      << "counted " << counted << ", peak " << peak;
}

// A data set held by the host, made once for many calls.
struct host_data {
  mxArray* arrays[4] = {};  // training labels, instances, test labels,
                            // instances
  call_sizes sizes;         // its sizes, for the plan
};

void make_host_data(int32_t m, int32_t d, int32_t num_test, int32_t classes,
                    double density, host_data& data) {
  const solver_fixtures::data_set set = solver_fixtures::random_data_set(
      11, classes, m, d, num_test, density);
  data.arrays[0] = test_host::make_column(set.train_labels);
  data.arrays[1] =
      test_host::make_sparse_from_dense(size_t(d), size_t(m), set.train_dense);
  data.arrays[2] = test_host::make_column(set.test_labels);
  data.arrays[3] = test_host::make_sparse_from_dense(
      size_t(d), size_t(num_test), set.test_dense);
  data.sizes.num_train = m;
  data.sizes.num_features = d;
  data.sizes.num_classes = classes;
  data.sizes.num_test = num_test;
  data.sizes.train_capacity = nonzeros(set.train_dense);
  data.sizes.test_capacity = nonzeros(set.test_dense);
}

struct call_form {
  const char* gram;      // KELVO_GRAM
  const char* cache_mb;  // KELVO_CACHE_MB; null: the plan's own
};

// One kelvo call with six outputs on data, counted from its start to its
// end, against the footprint of its plan.
void expect_call_within_footprint(const host_data& data, int32_t kernel,
                                  const call_form& form, const char* threads) {
  set_variable("KELVO_GRAM", form.gram);
  set_variable("KELVO_CACHE_MB", form.cache_mb);
  set_variable("KELVO_NUM_THREADS", threads);
  call_sizes sizes = data.sizes;
  sizes.kernel_type = kernel;
  const call_settings settings = read_call_settings();
  const call_plan plan = plan_call(sizes, settings);
  ASSERT_EQ(plan.rows_form, std::string(form.gram) == "rows");
  mxArray* options = test_host::make_text(kernel_options_text[kernel]);
  mxArray* params = test_host::make_full(1, 3, {1, 1, 0.5});
  const mxArray* in[6] = {data.arrays[0], data.arrays[1], data.arrays[2],
                          data.arrays[3], params, options};
  mxArray* out[6] = {};
  test_host::start_counting_allocations();
  mexFunction(6, out, 6, in);
  test_host::stop_counting_allocations();
  EXPECT_EQ(test_host::rows(out[1]), size_t(sizes.num_test))
      << test_host::console();
  test_host::release_all(out, 6);
  test_host::release(options);
  test_host::release(params);
  // The footprint is the arrays, 1/32 of them and 32 MiB for what the
  // host allocates on its own (footprint.h); the test host allocates
  // nothing the arrays leave out. With rows on demand the arrays count the
  // address space of two helper stacks a thread, which the system maps
  // and operator new never sees.
  const double peak = double(test_host::peak_allocated_bytes());
  const double stacks =
      plan.rows_form ? 2 * double(settings.threads) * 8 * mib : 0;
  const double counted = (plan.needed_bytes - 32 * mib) * 32 / 33 - stacks;
  EXPECT_LE(peak, counted + counted / 32)
      << "footprint " << plan.needed_bytes << ", counted " << counted;
  expect_not_far_above(counted, peak);
}

class MemoryGuard : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test_host::allocations_counted())
      GTEST_SKIP() << "this build does not count allocations";
    // No memory figure: the plan takes the form asked for, and a cache of
    // the whole matrix when KELVO_CACHE_MB is not given.
    set_available_memory_override(no_memory_figure);
  }
  void TearDown() override {
    clear_available_memory_override();
    unsetenv("KELVO_GRAM");
    unsetenv("KELVO_CACHE_MB");
    unsetenv("KELVO_NUM_THREADS");
  }
};

// Where a block's address goes, so that no allocation is optimised away.
void* volatile escaped = nullptr;

// The counter itself: blocks of every thread, aligned or not, from the
// start of counting on; a block from before that is freed meanwhile
// changes nothing.
TEST_F(MemoryGuard, CountsTheBlocksOfEveryThreadSinceCountingBegan) {
  std::vector<char>* earlier = new std::vector<char>(100000);
  escaped = earlier->data();
  test_host::start_counting_allocations();
  {
    std::vector<double> values(size_t(1) << 17);  // 1 MiB
    escaped = values.data();
    std::thread worker([] {
      std::vector<char> bytes(300000);
      escaped = bytes.data();
    });
    worker.join();
    delete earlier;
    void* aligned = ::operator new(4096, std::align_val_t(64));
    escaped = aligned;
    EXPECT_EQ(uintptr_t(aligned) % 64, 0u);
    EXPECT_EQ(test_host::live_allocated_bytes(), (int64_t(1) << 20) + 4096);
    ::operator delete(aligned, std::align_val_t(64));
  }
  test_host::stop_counting_allocations();
  EXPECT_EQ(test_host::live_allocated_bytes(), 0);
  // The thread's own record is small.
  EXPECT_GE(test_host::peak_allocated_bytes(), (int64_t(1) << 20) + 300000);
  EXPECT_LE(test_host::peak_allocated_bytes(),
            (int64_t(1) << 20) + 300000 + 4096);
}

// Every kernel, tabulated and with rows on demand in a small cache and in
// one of every row, on 1 and 4 threads.
TEST_F(MemoryGuard, CallPeakIsWithinTheFootprintOfItsPlan) {
  struct shape {
    int32_t m, d, num_test, classes;
    double density;
  };
  // Few features: the Gram matrices and the dense route's packed copy;
  // many sparse ones: the entry pools and the feature-major copy; more
  // than a dense copy may take: the scattered instances.
  const shape shapes[] = {{1000, 10, 250, 3, 0.6},
                          {400, 800, 100, 4, 0.05},
                          {600, 8000, 100, 3, 0.005}};
  const call_form forms[] = {
      {"tabulated", nullptr}, {"rows", "0.5"}, {"rows", nullptr}};
  for (const shape& s : shapes) {
    host_data data;
    make_host_data(s.m, s.d, s.num_test, s.classes, s.density, data);
    for (int32_t kernel = 0; kernel < 4; ++kernel)
      for (const call_form& form : forms) {
        if (kernel == linear_kernel && std::string(form.gram) == "rows")
          continue;
        for (const char* threads : {"1", "4"}) {
          SCOPED_TRACE("m " + std::to_string(s.m) + ", d " +
                       std::to_string(s.d) + ", kernel " +
                       std::to_string(kernel) + ", " + form.gram +
                       ", cache " + (form.cache_mb ? form.cache_mb : "planned") +
                       ", " + threads + " threads");
          expect_call_within_footprint(data, kernel, form, threads);
        }
      }
    test_host::release_all(data.arrays, 4);
  }
}

struct grid_case {
  int32_t kernel;        // kernel type 0-3
  int32_t m, d, classes;
  double density;        // share of the values that are stored
  int32_t folds;         // k, instance i in fold i % k
  int32_t gammas;        // kernel settings (none for the linear kernel)
  bool one_setting;      // memory for one setting's matrix at a time
};

// One kelvo_cv_grid call of two parameter rows, counted from its start to
// its end, against the footprint of what its plan holds at once.
void expect_grid_within_footprint(const grid_case& c, const char* threads) {
  const solver_fixtures::data_set data = solver_fixtures::random_data_set(
      13, c.classes, c.m, c.d, 0, c.density);
  std::vector<double> gammas, folds(size_t(c.m));
  for (int32_t g = 0; g < c.gammas; ++g) gammas.push_back(0.05 * (g + 1));
  for (int32_t i = 0; i < c.m; ++i) folds[size_t(i)] = double(i % c.folds + 1);
  mxArray* in[9] = {
      test_host::make_column(data.train_labels),
      test_host::make_sparse_from_dense(size_t(c.d), size_t(c.m),
                                        data.train_dense),
      test_host::make_full(2, 3, {0.5, 5, 1, 1, 0.5, 0.2}),
      test_host::make_text(kernel_options_text[c.kernel]),
      test_host::make_full(1, gammas.size(), gammas),
      test_host::make_column(folds),
      test_host::make_full(1, 1, {3}),
      test_host::make_full(1, 2, {1, 1}),
      test_host::make_full(1, 1, {0})};
  set_variable("KELVO_NUM_THREADS", threads);
  call_settings settings = read_call_settings();
  grid_sizes sizes;
  sizes.num_instances = c.m;
  sizes.num_features = c.d;
  sizes.num_classes = c.classes;
  sizes.largest_training = c.m - c.m / c.folds;  // the smallest fold out
  sizes.fold_count = c.folds;
  sizes.pool_entries = nonzeros(data.train_dense) + c.m;
  sizes.kernel_type = c.kernel;
  sizes.workers = settings.threads;
  const int32_t columns = std::max(c.gammas, int32_t(1));
  const size_t trainings = size_t(2 * columns * c.folds);
  if (c.one_setting) {
    // The trainings of one setting side by side, each with its share of
    // the threads, and not a byte more.
    const int32_t at_once =
        std::min(settings.threads, int32_t(trainings) / columns);
    set_available_memory_override(int64_t(std::ceil(grid_footprint_bytes(
        sizes, 1, at_once, std::max(settings.threads / at_once, 1)))));
    settings = read_call_settings();
  }
  const grid_plan plan =
      plan_grid(sizes, settings, columns, int32_t(trainings));
  EXPECT_EQ(plan.settings_at_once, c.one_setting ? 1 : columns);
  mxArray* out[3] = {};
  test_host::start_counting_allocations();
  kelvo_cv_grid_mexFunction(3, out, 9, const_cast<const mxArray**>(in));
  test_host::stop_counting_allocations();
  EXPECT_EQ(test_host::rows(out[0]), 2u) << test_host::console();
  test_host::release_all(out, 3);
  test_host::release_all(in, 9);
  // Each training holds a call's margin, with its 32 MiB for the host:
  // the rest is at most what the arrays count.
  const double peak = double(test_host::peak_allocated_bytes());
  const double footprint =
      grid_footprint_bytes(sizes, plan.settings_at_once, plan.trainings_at_once,
                           plan.training_threads);
  EXPECT_LE(peak, footprint);
  // How many of the trainings side by side hold their arrays at the same
  // moment is up to the machine's load (a loaded machine runs them more
  // one after another), so the bound from below holds for one at a time.
  if (plan.trainings_at_once == 1)
    expect_not_far_above(
        (footprint - plan.trainings_at_once * 32 * mib) * 32 / 33, peak);
}

// Every kernel on 1 and 4 threads. The kernel of every pair of the last
// grid outweighs one training beside it, and the footprint has no 32 MiB
// to spare there.
TEST_F(MemoryGuard, GridPeakIsWithinTheFootprintOfItsPlan) {
  std::vector<grid_case> cases;
  for (int32_t kernel = 0; kernel < 4; ++kernel) {
    const int32_t gammas = kernel == linear_kernel ? 0 : 2;
    cases.push_back({kernel, 480, 10, 3, 0.6, 4, gammas, false});
    cases.push_back({kernel, 300, 800, 3, 0.05, 5, gammas, false});
  }
  cases.push_back({rbf_kernel, 2100, 40, 3, 1.0, 2, 1, false});
  // One setting's matrix at a time: each released before the next is
  // built.
  cases.push_back({rbf_kernel, 1500, 40, 3, 1.0, 3, 3, true});
  for (const grid_case& c : cases)
    for (const char* threads : {"1", "4"}) {
      SCOPED_TRACE("grid, m " + std::to_string(c.m) + ", d " +
                   std::to_string(c.d) + ", kernel " +
                   std::to_string(c.kernel) + ", k " +
                   std::to_string(c.folds) + ", " + threads + " threads");
      expect_grid_within_footprint(c, threads);
    }
}

// A grid whose gammas are each fold's own (the Python search's 'scale'):
// each fold's own matrices, the folds' m (k - 1) m values a setting,
// against the footprint of what its plan holds at once, on 1 and 4
// threads.
TEST_F(MemoryGuard, GridOfFoldGammasPeakIsWithinTheFootprintOfItsPlan) {
  const int32_t m = 1500, d = 40, k = 3;
  const solver_fixtures::data_set set =
      solver_fixtures::random_data_set(13, 3, m, d, 0, 1.0);
  mxArray* in[2] = {test_host::make_column(set.train_labels),
                    test_host::make_sparse_from_dense(size_t(d), size_t(m),
                                                      set.train_dense)};
  for (const char* threads : {"1", "4"}) {
    SCOPED_TRACE(std::string(threads) + " threads");
    set_variable("KELVO_NUM_THREADS", threads);
    const call_settings settings = read_call_settings();
    test_host::start_counting_allocations();
    {
      problem_set data;
      ASSERT_EQ(load_training_data(in[0], in[1], settings, data), 0);
      grid_setup setup;
      setup.data = &data;
      setup.kernel.kernel_type = rbf_kernel;
      setup.params = {0.5, 1, 0.5, 5, 1, 0.2};
      setup.gammas = {0.05, 0.1};
      setup.fold_gammas = {0.05, 0.06, 0.07, 0.1, 0.11, 0.12};
      // Every class in every fold (instance i is of class i % 3 + 1).
      for (int32_t i = 0; i < m; ++i) setup.folds.push_back((i / 2) % k);
      setup.fold_count = k;
      setup.workers = settings.threads;
      const grid_plan plan = plan_setup(setup, settings);
      EXPECT_FALSE(plan.rows_form);
      grid_outcome outcome;
      ASSERT_FALSE(is_refused(run_grid(setup, settings, outcome)));
      test_host::stop_counting_allocations();
      const double peak = double(test_host::peak_allocated_bytes());
      const double footprint = grid_footprint_bytes(
          grid_sizes_of(setup), plan.settings_at_once, plan.trainings_at_once,
          plan.training_threads);
      EXPECT_LE(peak, footprint);
      // As above: from below only for one training at a time.
      if (plan.trainings_at_once == 1)
        expect_not_far_above(
            (footprint - plan.trainings_at_once * 32 * mib) * 32 / 33, peak);
    }
  }
  test_host::release_all(in, 2);
}

}  // namespace
