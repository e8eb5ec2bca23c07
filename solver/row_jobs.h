// The rows of the row cache computed on the helpers of the pass series:
// rows gathered into batches of row_batch_size, each batch one job that
// takes the entries other rows give (symmetry, see solver/row_cache.h) and
// computes the rest together, so that the rows of a job share the panels'
// trips through the cache. Calling thread only, but for the jobs.
#ifndef KELVO_SOLVER_ROW_JOBS_H
#define KELVO_SOLVER_ROW_JOBS_H

#include <cstdint>
#include <functional>

#include "solver/row_cache.h"

// Slot joins the batch, to be computed from column first on; a full batch
// goes to the helpers.
void add_to_batch(row_cache& cache, int32_t slot, int32_t first);

// The batch gathered so far goes to the helpers (urgent: before the jobs
// queued).
void flush_batch(row_cache& cache, bool urgent);

// True when slot waits in the batch not yet handed out.
bool in_batch(const row_cache& cache, int32_t slot);

// Gives instance i a slot, marked busy until its row is computed, waiting
// for the helpers when every slot is theirs.
int32_t claim_slot(row_cache& cache, int32_t i);

// The columns the held row in slot lacks, on the calling thread.
void complete_row(row_cache& cache, int32_t slot);

// Every row in the making is done: the batch handed out, every job ended.
void settle_rows(row_cache& cache);

// What a job does with its rows once they are computed, on the helper that
// ran it: values[r] the row of instances[r], r < count.
typedef std::function<void(int32_t helper, const int32_t* instances,
                           int32_t count, const double* const* values)>
    rows_use;

// One job: the whole rows of instances[0 .. count-1] (count <=
// row_batch_size), from the cache or computed into it, handed to use on
// the helper that computed them. The rows stay busy until use returns.
void hand_out_rows(row_cache& cache, const int32_t* instances, int32_t count,
                   const rows_use& use);

// Waits until every job handed out has ended, the calling thread running
// the jobs not yet started beside the helpers (as helper 0).
void wait_for_row_jobs(row_cache& cache);

// Drops the jobs not started and waits for the running ones.
void abandon_row_jobs(row_cache& cache);

#endif
