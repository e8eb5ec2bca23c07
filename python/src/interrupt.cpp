/*
 * Notes a SIGINT in an atomic flag, which the core reads through its poll, then hands the signal
 * on to the handler found at construction. The constructor installs note_interrupt and the
 * destructor puts the earlier handler back. Flag and saved handler are shared by the whole
 * process, so two watches must not overlap.
 */
#include "python/src/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstring>

#include "console/interrupt.h"

namespace {

std::atomic<bool> interrupt_seen{false};
struct sigaction handler_before;

void note_interrupt(int signal_number, siginfo_t* info, void* context) {
  interrupt_seen.store(true);
  if (handler_before.sa_flags & SA_SIGINFO) {
    if (handler_before.sa_sigaction)
      handler_before.sa_sigaction(signal_number, info, context);
  } else if (handler_before.sa_handler != SIG_DFL &&
             handler_before.sa_handler != SIG_IGN) {
    handler_before.sa_handler(signal_number);
  }
}

bool interrupt_pending() { return interrupt_seen.load(); }

bool has_handler_function(const struct sigaction& action) {
  return (action.sa_flags & SA_SIGINFO) ||
         (action.sa_handler != SIG_DFL && action.sa_handler != SIG_IGN);
}

}  // namespace

interrupt_watch::interrupt_watch(bool main_thread) {
  interrupt_seen.store(false);
  if (!main_thread) return;
  struct sigaction current;
  if (sigaction(SIGINT, nullptr, &current) != 0) return;
  if (!has_handler_function(current)) return;
  // Saved before ours goes in, because note_interrupt reads it from the first signal on.
  handler_before = current;
  struct sigaction ours;
  std::memset(&ours, 0, sizeof ours);
  ours.sa_sigaction = note_interrupt;
  ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&ours.sa_mask);
  installed = sigaction(SIGINT, &ours, nullptr) == 0;
  if (installed) set_interrupt_poll(interrupt_pending);
}

interrupt_watch::~interrupt_watch() {
  // The poll goes first, even if nothing was installed.
  set_interrupt_poll(nullptr);
  if (installed) sigaction(SIGINT, &handler_before, nullptr);
}
