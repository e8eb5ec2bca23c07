// The user's Ctrl-C while a call of the Python host runs: noted for the
// core's interrupt poll and passed on to the handler that was installed
// (Python's, which notes it for the interpreter). Once the call has let
// go, the interpreter runs its own handler: KeyboardInterrupt, or
// whatever the user installed.
#ifndef KELVO_PYTHON_INTERRUPT_H
#define KELVO_PYTHON_INTERRUPT_H

// Installs the noting handler for the span of one call (the object's
// life) when the call runs on the main thread and SIGINT has a handler
// function (neither ignored nor the default action, which end or ignore
// the call as they would any code), and sets the core's poll to it.
struct interrupt_watch {
  bool installed = false;  // the handler before ours is to be put back
  explicit interrupt_watch(bool main_thread);
  ~interrupt_watch();
};

#endif
