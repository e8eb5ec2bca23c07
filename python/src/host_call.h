// One call of the Python host: run without the GIL, one at a time (the
// core's message sink, interrupt poll and thread count are the
// process's), with Ctrl-C watched on the main thread; what it raised
// reaches Python as the exception of its kind.
#ifndef KELVO_PYTHON_HOST_CALL_H
#define KELVO_PYTHON_HOST_CALL_H

#include <functional>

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
