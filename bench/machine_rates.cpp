// What one core of this machine does without kelvo's tricks, for reading
// the benchmark's figures against: the rate of a plain multiply-then-add
// loop over data in the first-level cache (one sum, each step waiting for
// the last, as a plain dot product does), and the rate at which one core
// and every core read memory in a stream.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

double seconds_since(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() -
                                       start)
      .count();
}

// Multiply-adds per second of s = s + a[i]*b[i] over 1024 doubles.
double plain_loop_rate() {
  std::vector<double> a(1024), b(1024);
  for (size_t i = 0; i < a.size(); ++i) a[i] = 1 + 1e-9 * double(i), b[i] = 1e-3;
  const int rounds = 200000;
  double s = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int r = 0; r < rounds; ++r) {
    for (size_t i = 0; i < a.size(); ++i) s = s + a[i] * b[i];
    b[r % 1024] = s * 1e-300;  // keeps each round's work needed
  }
  const double rate = double(rounds) * double(a.size()) / seconds_since(start);
  if (s == 42) std::printf(" ");
  return rate;
}

// Bytes per second that count threads read from their own 1 GiB / count
// slices of one array, eight sums each so that latency does not bound them.
double read_rate(int count) {
  const size_t total = size_t(1) << 27;  // doubles: 1 GiB
  std::vector<double> data(total, 1.0);  // first touch before timing
  std::vector<double> sums(static_cast<size_t>(count), 0.0);
  std::vector<std::thread> threads;
  const auto start = std::chrono::steady_clock::now();
  for (int t = 0; t < count; ++t)
    threads.emplace_back([&, t] {
      const size_t first = total / size_t(count) * size_t(t);
      const size_t last = first + total / size_t(count);
      double s[8] = {};
      for (size_t i = first; i < last; i += 8)
        for (int k = 0; k < 8; ++k) s[k] += data[i + size_t(k)];
      sums[size_t(t)] = s[0] + s[1] + s[2] + s[3] + s[4] + s[5] + s[6] + s[7];
    });
  for (std::thread& thread : threads) thread.join();
  const double rate = double(total) * sizeof(double) / seconds_since(start);
  if (sums[0] == 42) std::printf(" ");
  return rate;
}

}  // namespace

int main() {
  const int cores = int(std::thread::hardware_concurrency());
  std::printf("machine: plain multiply-then-add loop, one core: %.2f G/s\n",
              plain_loop_rate() / 1e9);
  std::printf("machine: memory read rate, one core: %.1f GB/s; %d cores: "
              "%.1f GB/s\n",
              read_rate(1) / 1e9, cores, read_rate(cores) / 1e9);
  return 0;
}
