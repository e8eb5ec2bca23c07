#include "gateway/shell.h"

#include <new>

#include "call/refusals.h"
#include "console/interrupt.h"
#include "console/profile.h"
#include "gateway/checks.h"
#include "gateway/outputs.h"

namespace {

bool host_interrupt_pending() { return utIsInterruptPending(); }

// With output_count 2, nlhs 0 gives 1 slot and nlhs 3 gives 2; with output_count 0, nlhs 3 gives
// 3.
int slot_count_of(const mex_function& function, int nlhs) {
  if (function.output_count == 0) return nlhs > 0 ? nlhs : 0;
  if (nlhs < 1) return 1;
  return nlhs > function.output_count ? function.output_count : nlhs;
}

// The poll is cleared first, so none is installed while release runs.
void release_call(const mex_function& function) {
  set_interrupt_poll(nullptr);
  if (function.release) function.release();
}

}  // namespace

void fill_empty_outputs(mex_call& call) {
  write_empty_outputs(call.plhs, call.slot_count);
}

namespace {

// The empty outputs of a call that failed. Returns false when even those
// ran out of memory and the host is still to be told (Windows); elsewhere
// that std::bad_alloc passes on to the host, which reports its own.
bool filled_empty_outputs(mex_call& call) {
  try {
    fill_empty_outputs(call);
    return true;
  } catch (const std::bad_alloc&) {
    if (!report_memory_through_host) throw;
    return false;
  }
}

}  // namespace

void run_mex_function(const mex_function& function, int nlhs, mxArray* plhs[],
                      int nrhs, const mxArray* prhs[]) {
  mex_call call;
  call.nlhs = nlhs;
  call.slot_count = slot_count_of(function, nlhs);
  call.plhs = plhs;
  call.nrhs = nrhs;
  call.prhs = prhs;
  bool out_of_memory = false;
  try {
    call.settings = read_call_settings();
    current_profile = call_profile{};
    current_profile.threads = call.settings.threads;
    if (function.interruptible) set_interrupt_poll(host_interrupt_pending);
    function.work(call);
  } catch (const call_interrupted&) {
    // The interrupt stays pending: the host handles it once we return.
    release_call(function);
    print_refusal(refuse(interrupted, function.interrupt_name));
    out_of_memory = !filled_empty_outputs(call);
    if (!out_of_memory) return;
  } catch (const std::bad_alloc&) {
    release_call(function);
    if (!report_memory_through_host) throw;  // the host reports its own
    out_of_memory = true;
  } catch (...) {
    release_call(function);
    print_refusal(refuse(unexpected_failure, function.name));
    out_of_memory = !filled_empty_outputs(call);
    if (!out_of_memory) return;
  }
  // Reported once the exception is gone: the host's error does not return.
  if (out_of_memory) report_out_of_memory(function.name);
  release_call(function);
  if (function.prints_profile) print_profile();
}
