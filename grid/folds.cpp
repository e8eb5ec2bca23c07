// Drawing the folds of a grid.
#include "grid/folds.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

namespace {

constexpr double modulus = 2147483647.0;  // 2^31 - 1, a prime
constexpr double multiplier = 16807.0;

// x mod y for a positive integer y, as Octave computes it: x - y
// floor(x / y), with the sign of y unless x is y. Exact while x is an
// integer below 2^53 whose quotient by y does not round to the next
// integer; the seeds near 2^53 round, and their remainders are Octave's.
double octave_mod(double x, double y) {
  const double quotient = x / y;
  const double whole = std::floor(quotient);
  const double product = y * whole;
  const double remainder = x - product;
  return x != y ? std::copysign(remainder, y) : remainder;
}

}  // namespace

double next_fold_state(double state) {
  return octave_mod(multiplier * state, modulus);
}

double first_fold_state(double seed) {
  double state = octave_mod(seed, modulus - 1) + 1;
  for (int step = 0; step < 8; ++step) state = next_fold_state(state);
  return state;
}

std::vector<size_t> shuffled_order(size_t count, double& state) {
  std::vector<size_t> order(count);
  for (size_t i = 0; i < count; ++i) order[i] = i;
  for (size_t place = count; place >= 2; --place) {
    state = next_fold_state(state);
    const size_t drawn = size_t(std::floor(state / modulus * double(place)));
    std::swap(order[place - 1], order[drawn]);
  }
  return order;
}

std::vector<int32_t> draw_stratified_folds(const double* labels, size_t count,
                                           int32_t fold_count, double seed) {
  // Every instance by class, the classes in ascending order and each
  // class's instances in their own order.
  std::vector<size_t> by_class(count);
  for (size_t i = 0; i < count; ++i) by_class[i] = i;
  std::stable_sort(by_class.begin(), by_class.end(),
                   [&](size_t a, size_t b) { return labels[a] < labels[b]; });
  std::vector<int32_t> folds(count, 0);
  double state = first_fold_state(seed);
  for (size_t first = 0; first < count;) {
    size_t last = first + 1;
    while (last < count && labels[by_class[last]] == labels[by_class[first]])
      ++last;
    const std::vector<size_t> order = shuffled_order(last - first, state);
    // The deal goes on where the class before left it.
    for (size_t t = 0; t < order.size(); ++t)
      folds[by_class[first + order[t]]] =
          int32_t((first + t) % size_t(fold_count));
    first = last;
  }
  return folds;
}
