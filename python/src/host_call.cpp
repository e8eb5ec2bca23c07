/*
 * Runs the core's work for a Python call, one call at a time and without the GIL, and turns the
 * way it ended into a Python exception once the GIL is held again. Progress lines take the GIL
 * back just for their write.
 */
#include "python/src/host_call.h"

#include <pybind11/pybind11.h>

#include <exception>
#include <mutex>

#include "console/interrupt.h"
#include "console/messages.h"
#include "console/profile.h"
#include "python/src/calls.h"
#include "python/src/interrupt.h"

namespace py = pybind11;

namespace {

std::mutex call_lock;  // one call at a time

PyObject* exception_of(refusal_kind kind) {
  switch (kind) {
    case over_memory:
      return PyExc_MemoryError;
    case user_interrupt:
      return PyExc_KeyboardInterrupt;
    case call_failure:
      return PyExc_RuntimeError;
    default:
      return PyExc_ValueError;
  }
}

// Python's handler runs now; it raises KeyboardInterrupt unless the user
// installed another, and the call stopped for the key either way.
[[noreturn]] void raise_interrupt() {
  if (PyErr_CheckSignals() != 0) throw py::error_already_set();
  PyErr_SetNone(PyExc_KeyboardInterrupt);
  throw py::error_already_set();
}

// Only call_refused is translated here; any other exception leaves the function unchanged, for
// pybind11 to translate. The GIL must be held.
[[noreturn]] void raise_failure(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const call_refused& refused) {
    PyErr_SetString(exception_of(refused.outcome.kind),
                    refused.outcome.sentence.c_str());
    throw py::error_already_set();
  }
}

}  // namespace

void print_to_python(const char* text) {
  py::gil_scoped_acquire hold;
  try {
    py::module_::import("sys").attr("stdout").attr("write")(py::str(text));
  } catch (py::error_already_set& failure) {
    // A failing write, say to a closed stdout, is reported and dropped, so it does not end the
    // call.
    failure.discard_as_unraisable("kelvo progress line");
  }
}

void run_host_call(bool main_thread, bool verbose,
                   const std::function<void()>& work) {
  std::exception_ptr failure;
  bool interrupted = false;
  {
    // The GIL is released before waiting for call_lock: a waiter still holding it would block the
    // running call's print_to_python, and neither could go on. Destruction in reverse order frees
    // the lock before the GIL is retaken.
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> hold(call_lock);
    current_profile = call_profile{};
    set_print_function(verbose ? print_to_python : print_nothing);
    {
      interrupt_watch watch(main_thread);
      try {
        work();
      } catch (const call_interrupted&) {
        interrupted = true;
      } catch (...) {
        // The exception is kept, not passed on, because setting a Python error needs the GIL,
        // which is back only after this block.
        failure = std::current_exception();
      }
    }
    set_print_function(print_nothing);
    if (!interrupted && !failure) print_profile();
  }
  if (interrupted) raise_interrupt();
  if (failure) raise_failure(failure);
}
