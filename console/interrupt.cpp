/*
 * Stops long loops by throwing, on a per-thread flag or else on the poll shared by all threads.
 */
#include "console/interrupt.h"

namespace {
interrupt_poll_type interrupt_poll = nullptr;
thread_local const std::atomic<bool>* thread_stop_flag = nullptr;
}  // namespace

void set_interrupt_poll(interrupt_poll_type poll) { interrupt_poll = poll; }

void set_thread_stop_flag(const std::atomic<bool>* flag) {
  thread_stop_flag = flag;
}

void check_interrupt() {
  if (thread_stop_flag) {
    if (thread_stop_flag->load(std::memory_order_relaxed))
      throw call_interrupted{};
    // A clear flag ends the check too, which keeps this thread off the poll.
    return;
  }
  if (interrupt_poll && interrupt_poll()) throw call_interrupted{};
}
