// What the environment and the machine say about a call, read once at its
// start: every decision below takes it from this record, none reads the
// environment on its own.
#ifndef KELVO_CALL_SETTINGS_H
#define KELVO_CALL_SETTINGS_H

#include <cstdint>

// The form of the kernel values a call asks for (KELVO_GRAM).
enum gram_request : int32_t {
  auto_gram,       // tabulated where it fits (each pair once where only
                   // that fits), else rows on demand
  tabulated_gram,  // "tabulated": both matrices, whatever they take
  rows_gram,       // "rows": kernel rows on demand
  once_gram,       // "once": tabulated, the training matrix's pairs once
  gathered_gram    // "gathered": rows on demand taken from the training
                   // matrix with its pairs once
};

struct call_settings {
  int32_t threads = 1;             // threads the call may run, at least 1
  gram_request gram = auto_gram;   // the form asked for
  int64_t cache_bytes = -1;        // KELVO_CACHE_MB in bytes; -1: not given
  int64_t available = -1;          // memory left to the process, in bytes;
                                   // no_memory_figure without a figure
};

// KELVO_NUM_THREADS (else the cores this process may run on), KELVO_GRAM,
// KELVO_CACHE_MB (a number of megabytes above 0 and below 1e9; anything
// else counts as not given) and the memory figure of the platform.
call_settings read_call_settings();

#endif
