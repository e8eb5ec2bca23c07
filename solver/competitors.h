// The competitor scores of an outer iteration: for every training
// instance, the best snapshot score among its wrong classes, which the
// pass series then holds fixed.
#ifndef KELVO_SOLVER_COMPETITORS_H
#define KELVO_SOLVER_COMPETITORS_H

#include "solver/records.h"

// work.competitor_score from the snapshot (work.prev_score_coef, or
// w_prev for the linear kernel); the instances are independent and
// shared out among the workers, or in the rows form swept batch by batch
// on the row cache's helpers.
void refresh_competitor_scores(solver_state& state, working_arrays& work);

#endif
