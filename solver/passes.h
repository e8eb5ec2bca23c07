// Randomised, shrinking coordinate-descent passes of one outer iteration.
#ifndef KELVO_SOLVER_PASSES_H
#define KELVO_SOLVER_PASSES_H

#include "solver/records.h"

// Optimises alpha, beta and (linear kernel) w of result block by block for
// the competitor scores of work, until a pass that began with every
// instance and class active has a gap below state.eps, or max_passes.
void run_pass_series(solver_state& state, working_arrays& work,
                     solve_result& result);

#endif
