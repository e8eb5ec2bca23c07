// The Gram build's rate in product-sum pairs a cycle a core, on every
// lane route this processor runs, for reading against the unfused peak of
// those lanes. Run by hand (never by a test): build/<dir>/gram_rate
// [m test d density threads...], by default a dense set like the
// benchmark's RBF 10k/2k (10 000 training and 2 000 test instances, 784
// features, half of them non-zero) on 1 and 2 threads. Pin it with
// taskset -c 0,1 on a shared machine.
//
// The cycles are counted by chains of dependent integer additions (one a
// cycle on every x86-64 core) timed on the calling thread right before
// each build, so the rate follows the clock the core runs at. A pair is
// one product of a training (or test) value with a training value added
// to its sum: (m (m + 1) / 2 + test m) d for the build, the values left of
// the diagonal and the kernel function not counted. The same figure is
// given for the tile alone on panels that stay in the first-level cache:
// what the lanes reach without waiting for memory.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "console/profile.h"
#include "problem/dots.h"
#include "problem/kernels.h"
#include "problem/lanes.h"
#include "problem/problem.h"

namespace {

double now() {
  return std::chrono::duration<double>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

// Cycles a second of the calling thread's core: the fastest of five
// chains of 2*10^7 dependent additions (a chain the scheduler interrupts
// only looks slower).
double cycles_per_second() {
  double best = 0;
  for (int chain = 0; chain < 5; ++chain) {
    uint64_t x = 0;
    const double start = now();
    for (int k = 0; k < 200000; ++k) {
#if defined(__x86_64__)
      __asm__ volatile(".rept 100\n\taddq $1, %0\n\t.endr" : "+r"(x));
#else
      x += 100;
#endif
    }
    best = std::max(best, double(x) / (now() - start));
  }
  return best;
}

// A dense set: each of d features present with probability density, its
// value k/255 as in the images.
void fill_instances(size_t count, size_t d, double density, std::mt19937& rng,
                    entry_pool& pool,
                    std::vector<const feature_entry*>& instances) {
  std::uniform_real_distribution<double> uniform(0, 1);
  std::vector<size_t> starts;
  pool.clear();
  for (size_t l = 0; l < count; ++l) {
    starts.push_back(pool.size());
    for (size_t f = 1; f <= d; ++f)
      if (uniform(rng) < density)
        pool.push_back({int32_t(f), double(1 + int(uniform(rng) * 254)) / 255});
    pool.push_back({-1, 0});
  }
  instances.clear();
  for (size_t l = 0; l < count; ++l)
    instances.push_back(pool.data() + starts[l]);
}

uint64_t digest(const double* values, size_t count) {
  uint64_t hash = 1469598103934665603ull;
  const unsigned char* bytes = reinterpret_cast<const unsigned char*>(values);
  for (size_t k = 0; k < count * sizeof(double); ++k)
    hash = (hash ^ bytes[k]) * 1099511628211ull;
  return hash;
}

#if defined(KELVO_LANE_ROUTES)
// Pairs a cycle of dot_panels on panels of 64 features, 3 column panels:
// 16 KiB, in the first-level cache.
double tile_rate(lane_route lanes) {
  const size_t d = 64, panels = 3;
  lane_vector rows(d * dot_panel_width, 0.5),
      cols(panels * d * dot_panel_width, 0.25);
  double out[dot_panel_width * panels * dot_panel_width];
  const int rounds = 200000;
  const double cycles = cycles_per_second();
  const double start = now();
  for (int k = 0; k < rounds; ++k) {
    dot_panels(lanes, rows.data(), cols.data(), d * dot_panel_width, panels, d,
               out, panels * dot_panel_width);
    rows[size_t(k) % rows.size()] = out[k % 64] * 1e-300;
  }
  const double seconds = now() - start;
  const double pairs = double(rounds) * double(d * 64 * panels);
  return pairs / (seconds * cycles);
}
#endif

// The best of three builds on each thread count, with its rate and the
// digests of both matrices.
void time_builds(problem_set& problem, const kernel_options& options,
                 const std::vector<int32_t>& threads, const char* lanes,
                 double pairs) {
  const size_t m = size_t(problem.num_train), test = size_t(problem.num_test);
  for (int32_t t : threads) {
    problem.workers = t;
    double best = 1e300, best_rate = 0, ghz = 0;
    for (int run = 0; run < 3; ++run) {
      // Fresh matrices, as every call has: their pages first touched
      // within the build.
      gram_vector().swap(problem.train_gram);
      gram_vector().swap(problem.test_gram);
      const double cycles = cycles_per_second();
      const double start = now();
      build_gram_matrices(problem, options);
      const double seconds = now() - start;
      if (seconds < best) {
        best = seconds;
        ghz = cycles / 1e9;
        best_rate = pairs / (seconds * double(t) * cycles);
      }
    }
    std::printf(
        "%-8s %2d threads: %.3f s (last: training %.3f s, test %.3f s) "
        "at %.2f GHz, %.2f pairs/cycle/core, train %016llx test %016llx\n",
        lanes, t, best, current_profile.gram_train_seconds,
        current_profile.gram_test_seconds, ghz, best_rate,
        (unsigned long long)digest(problem.train_gram.data(), m * m),
        (unsigned long long)digest(problem.test_gram.data(), test * m));
  }
}

}  // namespace

int main(int argc, char** argv) {
  const size_t m = argc > 1 ? size_t(std::atol(argv[1])) : 10000;
  const size_t test = argc > 2 ? size_t(std::atol(argv[2])) : 2000;
  const size_t d = argc > 3 ? size_t(std::atol(argv[3])) : 784;
  const double density = argc > 4 ? std::atof(argv[4]) : 0.5;
  std::vector<int32_t> threads;
  for (int k = 5; k < argc; ++k) threads.push_back(int32_t(std::atoi(argv[k])));
  if (threads.empty()) threads = {1, 2};

  std::mt19937 rng(1);
  problem_set problem;
  problem.num_train = int32_t(m);
  problem.num_test = int32_t(test);
  problem.num_features = int32_t(d);
  fill_instances(m, d, density, rng, problem.train_pool,
                 problem.train_instances);
  fill_instances(test, d, density, rng, problem.test_pool,
                 problem.test_instances);
  for (size_t l = 0; l < m; ++l)
    problem.train_sq_norms.push_back(
        sparse_dot(problem.train_instances[l], problem.train_instances[l]));
  kernel_options options;
  options.kernel_type = rbf_kernel;
  options.gamma = 0.0127;
  const double pairs =
      (double(m) * double(m + 1) / 2 + double(test) * double(m)) * double(d);
  std::printf("gram_rate: m=%zu test=%zu d=%zu density=%.2f, %.3g pairs\n", m,
              test, d, density, pairs);
#if defined(KELVO_LANE_ROUTES)
  const char* saved = std::getenv("KELVO_LANES");
  for (int32_t r = 0; r < lane_route_count; ++r) {
    const lane_route lanes = lane_route(r);
    if (!lanes_supported(lanes)) continue;
    setenv("KELVO_LANES", lane_route_name(lanes), 1);
    std::printf("%-8s tile in cache: %.2f pairs/cycle\n",
                lane_route_name(lanes), tile_rate(lanes));
    time_builds(problem, options, threads, lane_route_name(lanes), pairs);
  }
  if (saved)
    setenv("KELVO_LANES", saved, 1);
  else
    unsetenv("KELVO_LANES");
#else
  time_builds(problem, options, threads, "picked", pairs);
#endif
  return 0;
}
