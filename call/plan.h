// The memory plan of a call: from its sizes and the settings, how the
// kernel values are held, how large the row cache is, what the call needs
// at its busiest and whether that fits in what the process may still use.
// A call too large is refused before anything is allocated: the system
// would grant the arrays and then end the host process when they are
// touched.
#ifndef KELVO_CALL_PLAN_H
#define KELVO_CALL_PLAN_H

#include <cstdint>

#include "call/refusals.h"
#include "call/settings.h"
#include "call/footprint.h"

struct call_plan {
  bool rows_form = false;   // non-linear: kernel rows on demand
  bool gram_once = false;   // non-linear: the training matrix with its
                            // pairs once (see call_sizes), which the rows
                            // form takes its rows from
  int64_t cache_bytes = 0;  // rows form: the row cache's budget
  double needed_bytes = 0;  // the call at its busiest in that form
  bool fits = true;         // needed_bytes within settings.available, or
                            // no figure to hold it against
};

// The form KELVO_GRAM asks for; without a request, tabulated where both
// matrices fit, else rows on demand taken from the training matrix with
// its pairs once where that fits, else rows on demand computed, unless a
// small problem needs less tabulated. sizes' thread_count, rows_form,
// gram_once and cache_bytes are the plan's to set.
call_plan plan_call(call_sizes sizes, const call_settings& settings);

// The refusal of a plan that does not fit (accepted when it fits).
refusal plan_refusal(const call_plan& plan, const call_settings& settings);

// The row cache's budget: KELVO_CACHE_MB when given; otherwise 40% of
// what is left of the available memory once the rest of the call is
// counted (20% for rows taken from the matrix with its pairs once; 1 GiB
// without a figure), never more than every row in full and never less
// than the smallest cache.
int64_t plan_cache_bytes(call_sizes sizes, const call_settings& settings);

struct grid_plan {
  bool rows_form = false;         // non-linear: every training from kernel
                                  // rows on demand, nothing tabulated
  int32_t settings_at_once = 1;   // kernel settings held at once (tabulated:
                                  // each one kernel matrix of the whole data)
  int32_t trainings_at_once = 1;  // trainings side by side
  int32_t training_threads = 1;   // threads of each training
  int64_t cache_bytes = 0;        // rows form: each training's row cache
  // The whole data's matrix of each setting held with each pair once;
  // in the rows form the trainings take their rows from it.
  bool pairs_once = false;
  double needed_bytes = 0;        // the grid at its busiest in this plan
  bool fits = true;               // that much fits
};

// Tabulated (each setting's kernel of every pair, which every training of
// the setting reads in place) where one setting beside one training fits,
// or KELVO_GRAM asks for it: every setting at once (at most
// settings_wanted) where that fits, else fewer settings at once; as many
// trainings side by side as the threads and the settings held have (at
// most trainings_wanted, the share's trainings), each with an equal share
// of the threads. Otherwise, or when KELVO_GRAM asks for rows, the rows
// form: as many trainings as fit (at most trainings_wanted and the
// threads), each with its share of the call's threads (rounded up, and
// one more where the share has row helpers) and its row cache
// (KELVO_CACHE_MB each when given, else 40% of what the trainings leave,
// shared out, never more than every row of the fold and never less than
// the smallest cache). Without a memory figure, everything wanted.
//
// Where neither the tabulated form fits nor KELVO_GRAM asks for a form
// (or where it asks for "gathered"), the rows form with the rows taken
// from each setting's matrix of the whole data with each pair once, where
// one setting's fits beside the trainings: as many settings at once as
// fit, their caches a fifth of what is left. KELVO_GRAM=once: tabulated
// with each pair once, read in place.
grid_plan plan_grid(grid_sizes sizes, const call_settings& settings,
                    int32_t settings_wanted, int32_t trainings_wanted);

// The refusal of a grid plan that does not fit (accepted when it fits).
refusal grid_plan_refusal(const grid_plan& plan,
                          const call_settings& settings);

#endif
