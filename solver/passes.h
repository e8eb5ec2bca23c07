// Randomised, shrinking coordinate-descent passes of one outer iteration.
#ifndef KELVO_SOLVER_PASSES_H
#define KELVO_SOLVER_PASSES_H

#include "solver/records.h"

// Thrown by the pass series when a block's gradient or solution is not
// made of finite numbers (the model is left as it was before that block);
// stop says why.
struct training_not_finite {
  training_stop stop;
};

// Optimises alpha, beta and (linear kernel) w of result block by block for
// the competitor scores of work, until a pass that began with every
// instance and class active has a gap below state.eps (returns true), or
// max_passes (returns false).
bool run_pass_series(solver_state& state, working_arrays& work,
                     solve_result& result);

#endif
