// The row cache as the pass series asks it, calling thread only: a pass
// visits its active instances once each in an order known when it starts,
// so the rows of the next visits, and of the last active ones that a
// removal brings forward, are asked of the helpers ahead of the visits.
#ifndef KELVO_SOLVER_ROW_PLAN_H
#define KELVO_SOLVER_ROW_PLAN_H

#include <cstdint>

#include "solver/row_cache.h"

// A new pass, whose visits are visit_order[0 .. active_n-1], forgets the
// plan and orders the rows held for eviction.
void start_row_plan(row_cache& cache, const int32_t* visit_order,
                    int32_t active_n);

// Before the visit at slot s of visit_order (active_n instances active):
// asks the helpers for the rows of the next visits and of the last active
// slots, which a removal brings forward.
void plan_rows(row_cache& cache, const int32_t* visit_order, int32_t s,
               int32_t active_n);

// The row of training instance i, computed now if it must be. Valid until
// the next call that plans or takes rows.
const double* take_row(row_cache& cache, int32_t i);

// Instance l's coefficients became non-zero: rows from now on hold it.
void note_nonzero(row_cache& cache, int32_t l);

#endif
