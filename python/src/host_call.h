// One call of the Python host: run without the GIL, one at a time (the
// core's message sink, interrupt poll and thread count are the
// process's), with Ctrl-C watched on the main thread; what it raised
// reaches Python as the exception of its kind.
#ifndef KELVO_PYTHON_HOST_CALL_H
#define KELVO_PYTHON_HOST_CALL_H

#include <functional>

#include "call/refusals.h"
#include "call/settings.h"

// Thrown with the refusal of the call's checks, its memory plan or its
// training.
struct call_refused {
  refusal outcome;
};

// The call's settings from the environment, with threads in place of
// the settings' own when it is above 0 (and the profile's thread count).
call_settings call_settings_for(int32_t threads);

// Throws call_refused with outcome unless it is accepted.
void require_accepted(const refusal& outcome);

// Runs work so; verbose: the core's messages go to Python's sys.stdout
// (else nowhere). Raises KeyboardInterrupt (or what the user's SIGINT
// handler raises) after an interrupt, and a refusal (call_refused) as
// ValueError, MemoryError or RuntimeError by its kind; any other C++
// exception leaves as pybind11 translates it.
void run_host_call(bool main_thread, bool verbose,
                   const std::function<void()>& work);

// The core's progress lines on Python's sys.stdout (a notebook shows
// them); takes the GIL for the write.
void print_to_python(const char* text);

#endif
