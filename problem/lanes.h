// Four doubles side by side, each lane an independent value: adding or
// multiplying two of them does in each lane exactly what the scalar
// operation does, so a sum kept in a lane gets the same bits as the same
// sum kept in a scalar. No lane ever mixes with another.
#ifndef KELVO_PROBLEM_LANES_H
#define KELVO_PROBLEM_LANES_H

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <vector>

#include "machine/pages.h"

// Every helper takes and gives its lanes by reference and returns nothing,
// so that no four-lane vector is ever a call's argument or result: the
// calling convention of 32-byte vectors, which AVX changes (the compilers'
// -Wpsabi notes), never matters, and the helpers are always inlined too.
#if defined(__GNUC__)
#define KELVO_LANES_INLINE inline __attribute__((always_inline))
typedef double lanes4 __attribute__((vector_size(32)));

// value = +0 in every lane.
KELVO_LANES_INLINE void lanes_set_zero(lanes4& value) {
  value = lanes4{0.0, 0.0, 0.0, 0.0};
}
// value = the same number in every lane. Built from memory rather than as
// a vector of four: a vector built in a helper is broken into two halves
// before the helper is inlined into a wide-lane function, which then
// joins them again (two instructions for every splat of a sweep); four
// copies in memory become one broadcast load.
KELVO_LANES_INLINE void lanes_set_splat(lanes4& value, double number) {
  const double copies[4] = {number, number, number, number};
  std::memcpy(&value, copies, sizeof value);
}
// value = value + a * b in each lane: the product rounded, then the sum.
KELVO_LANES_INLINE void lanes_add_product(lanes4& value, const lanes4& a,
                                          const lanes4& b) {
  const lanes4 product = a * b;
  value = value + product;
}

// Two doubles side by side, as the first two lanes of four.
typedef double lanes2 __attribute__((vector_size(16)));

// value = +0 in both lanes.
KELVO_LANES_INLINE void pair_set_zero(lanes2& value) {
  value = lanes2{0.0, 0.0};
}
// value = the first two lanes of four: the lower half of the same
// register, so that a sweep's splat serves a pair too without a second
// splat.
KELVO_LANES_INLINE void pair_from_lanes(lanes2& value, const lanes4& four) {
  std::memcpy(&value, &four, sizeof value);
}
// value = value + a * b in each lane: the product rounded, then the sum.
KELVO_LANES_INLINE void pair_add_product(lanes2& value, const lanes2& a,
                                         const lanes2& b) {
  const lanes2 product = a * b;
  value = value + product;
}
#else
#define KELVO_LANES_INLINE inline
struct lanes4 {
  double lane[4];  // [4] one independent value per lane
};

KELVO_LANES_INLINE void lanes_set_zero(lanes4& value) {
  value = lanes4{{0.0, 0.0, 0.0, 0.0}};
}
KELVO_LANES_INLINE void lanes_set_splat(lanes4& value, double number) {
  value = lanes4{{number, number, number, number}};
}
KELVO_LANES_INLINE void lanes_add_product(lanes4& value, const lanes4& a,
                                          const lanes4& b) {
  for (int k = 0; k < 4; ++k) {
    const double product = a.lane[k] * b.lane[k];
    value.lane[k] = value.lane[k] + product;
  }
}

struct lanes2 {
  double lane[2];  // [2] one independent value per lane
};

KELVO_LANES_INLINE void pair_set_zero(lanes2& value) {
  value = lanes2{{0.0, 0.0}};
}
KELVO_LANES_INLINE void pair_from_lanes(lanes2& value, const lanes4& four) {
  value = lanes2{{four.lane[0], four.lane[1]}};
}
KELVO_LANES_INLINE void pair_add_product(lanes2& value, const lanes2& a,
                                         const lanes2& b) {
  for (int k = 0; k < 2; ++k) {
    const double product = a.lane[k] * b.lane[k];
    value.lane[k] = value.lane[k] + product;
  }
}
#endif

// value = source[0 .. 3] (lanes4), or source[0 .. 1] (lanes2).
template <typename Lanes>
KELVO_LANES_INLINE void lanes_load(Lanes& value, const double* source) {
  Lanes loaded;
  std::memcpy(&loaded, source, sizeof loaded);
  value = loaded;
}
// target[0 .. 3] = value (lanes4), or target[0 .. 1] (lanes2).
template <typename Lanes>
KELVO_LANES_INLINE void lanes_store(double* target, const Lanes& value) {
  std::memcpy(target, &value, sizeof value);
}

// Arrays that lanes are loaded from start on a cache line, so that no load
// of four lanes at a multiple of four doubles straddles two lines.
template <typename T>
struct cache_line_allocator {
  typedef T value_type;
  cache_line_allocator() = default;
  template <typename U>
  cache_line_allocator(const cache_line_allocator<U>&) {}
  T* allocate(size_t count) {
    return static_cast<T*>(
        ::operator new(count * sizeof(T), std::align_val_t(64)));
  }
  void deallocate(T* values, size_t) {
    ::operator delete(values, std::align_val_t(64));
  }
  bool operator==(const cache_line_allocator&) const { return true; }
  bool operator!=(const cache_line_allocator&) const { return false; }
};
typedef std::vector<double, cache_line_allocator<double>> lane_vector;

// The same for an array whose every element is written before it is read
// (see unfilled_construction).
template <typename T>
struct unfilled_cache_line_allocator : cache_line_allocator<T>,
                                       unfilled_construction {
  template <typename U>
  struct rebind {
    typedef unfilled_cache_line_allocator<U> other;
  };
  unfilled_cache_line_allocator() = default;
  template <typename U>
  unfilled_cache_line_allocator(const unfilled_cache_line_allocator<U>&) {}
};
typedef std::vector<double, unfilled_cache_line_allocator<double>>
    unfilled_lane_vector;

// A hint that the cache line holding address will be read soon. GCC takes
// a function whose only work is such hints for one without effect and
// drops its calls; a function that gives hints is therefore always
// inlined, with KELVO_LANES_INLINE, like this one.
KELVO_LANES_INLINE void kelvo_prefetch(const void* address) {
#if defined(__GNUC__)
  __builtin_prefetch(address);
#else
  (void)address;
#endif
}

// Hot loops are compiled twice on x86-64 Linux with GCC, for AVX2 and for
// the baseline, and the loader picks the one the processor runs. AVX2
// brings wider lanes only: fused multiply-adds stay off. Windows' loader
// cannot pick function copies: there the whole module is compiled twice
// instead (scripts/windows.cmake, gateway/windows/dispatch.cpp), so a
// function marked here gets its AVX2 copy too and the mark expands to
// nothing.
#if defined(__GNUC__) && !defined(__clang__) && defined(__x86_64__) && \
    defined(__linux__)
#define KELVO_WIDE_LANES __attribute__((target_clones("avx2", "default")))
#else
#define KELVO_WIDE_LANES
#endif

// Functions compiled for a named set of lanes beside the baseline, called
// by the route chosen at run time (chosen_lanes below): GCC and clang on
// x86-64, outside Windows.
#if defined(__GNUC__) && defined(__x86_64__) && !defined(_WIN32)
#define KELVO_LANE_ROUTES 1
#define KELVO_TARGET(name) __attribute__((target(name)))
#else
#define KELVO_LANE_ROUTES 0
#define KELVO_TARGET(name)
#endif

// The lanes a Gram build's dot products run on, chosen at run time: the
// widest the processor has, or fewer when KELVO_LANES names fewer
// ("baseline", "avx2", "avx512"; any other value leaves the choice to the
// processor). Every route gives the same bits: no route fuses a multiply
// and an add. On Windows the module itself is compiled twice and its
// entry picks the copy (gateway/windows/dispatch.cpp): there this choice
// is always baseline_lanes, which is what that copy was compiled for.
enum lane_route : int32_t {
  baseline_lanes = 0,  // what the compiler targets by default
  avx2_lanes = 1,      // 4 doubles a register, 16 registers
  avx512_lanes = 2,    // 8 doubles a register, 32 registers
};
constexpr int32_t lane_route_count = 3;

// True when this processor (and this build) runs the route.
bool lanes_supported(lane_route route);

// The widest supported route at most the one KELVO_LANES names.
lane_route chosen_lanes();

// The route's name as KELVO_LANES spells it.
const char* lane_route_name(lane_route route);

#endif
