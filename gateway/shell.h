// The one shell around every MEX function's work: the output slots the
// host has room for, the call's settings, the profile, the interrupt poll,
// the catch ladder and the release of whatever the call held, whichever
// way it ends.
#ifndef KELVO_GATEWAY_SHELL_H
#define KELVO_GATEWAY_SHELL_H

#include "call/settings.h"
#include "gateway/host_api.h"

// What the work of one call receives.
struct mex_call {
  int nlhs = 0;                    // outputs asked for
  int slot_count = 0;              // output slots to fill (see mex_function)
  mxArray** plhs = nullptr;        // [slot_count] the output slots
  int nrhs = 0;                    // inputs given
  const mxArray** prhs = nullptr;  // [nrhs] the inputs
  call_settings settings;          // read once as the call starts
};

// One MEX function as the shell runs it.
struct mex_function {
  const char* name;            // in "Error: NAME stopped on ..." and the
                               // out-of-memory error
  const char* interrupt_name;  // in "NAME: interrupted"
  // Output slots filled at most: the host's slots are those asked for,
  // and always one, up to this many; 0 for a function without outputs
  // (it fills those asked for, if any, with empty matrices).
  int output_count;
  bool interruptible;   // polls the host for Ctrl-C while it works
  bool prints_profile;  // prints the KELVO_PROFILE line at the end
  // Fills call.plhs[0 .. slot_count - 1] in order, slot 0 first, so the
  // slots written when a creation fails part way are a prefix.
  void (*work)(mex_call& call);
  void (*release)();             // frees what the work holds; may be null
};

// A 0x0 double matrix in each of the call's slots: every failure ends so.
void fill_empty_outputs(mex_call& call);

// Runs function's work. An interrupt releases the call and prints "NAME:
// interrupted"; any other failure releases it and prints that NAME
// stopped; an allocation failure leaves as std::bad_alloc where the host
// reports its own, and through the host's error call (after the release)
// where no C++ exception may leave the module.
void run_mex_function(const mex_function& function, int nlhs, mxArray* plhs[],
                      int nrhs, const mxArray* prhs[]);

#endif
