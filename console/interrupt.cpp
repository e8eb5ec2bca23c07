#include "console/interrupt.h"

namespace {
interrupt_poll_type interrupt_poll = nullptr;
}

void set_interrupt_poll(interrupt_poll_type poll) { interrupt_poll = poll; }

void check_interrupt() {
  if (interrupt_poll && interrupt_poll()) throw call_interrupted{};
}
