// The folds of a cross-validation grid, drawn from a seed: each class's
// instances, in an order shuffled by the folds' own generator, are dealt
// out to the folds in turn, the deal going on from one class to the next
// (classes in ascending label order), so that every fold holds each
// class's count over k, rounded down or up, and the fold sizes differ by
// at most 1. The same seed gives the same folds on every host.
//
// The generator is the multiplicative congruential one of Park and
// Miller, x <- 16807 x mod (2^31 - 1), worked in doubles with the
// remainder as Octave's mod takes it, so that these are the folds that
// kelvo_cv drew in Octave before the engine drew them, bit for bit.
#ifndef KELVO_GRID_FOLDS_H
#define KELVO_GRID_FOLDS_H

#include <cstddef>
#include <cstdint>
#include <vector>

// The fold 0 .. fold_count - 1 of each of the count instances, from their
// labels (any finite values; equal values are one class) and seed (a
// non-negative integer of at most 2^53). fold_count from 1 up; a fold
// stays empty when there are fewer instances than folds.
std::vector<int32_t> draw_stratified_folds(const double* labels, size_t count,
                                           int32_t fold_count, double seed);

// The generator's state after seeding: seed mod (2^31 - 2) + 1, then
// eight steps, which mix small seeds.
double first_fold_state(double seed);

// One step of the generator.
double next_fold_state(double state);

// A permutation of 0 .. count - 1 (Fisher-Yates, from the last place
// down, each place swapped with one drawn from those up to it), advancing
// state by count - 1 steps.
std::vector<size_t> shuffled_order(size_t count, double& state);

#endif
