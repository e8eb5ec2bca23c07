// Stopping a long call when the user interrupts it. The gateway installs a
// poll that asks the host whether an interrupt is pending; the long loops
// below it call check_interrupt at points where the cost of asking is lost
// in the work between two of them. Only the calling thread polls the host:
// a thread that works on a call's tasks of its own (a grid's trainings)
// reads a stop flag instead, which the calling thread sets.
#ifndef KELVO_CONSOLE_INTERRUPT_H
#define KELVO_CONSOLE_INTERRUPT_H

#include <atomic>

// Thrown by check_interrupt; the gateway catches it, releases the call's
// arrays and returns empty outputs.
struct call_interrupted {};

typedef bool (*interrupt_poll_type)();

// Installs poll (null: none, and check_interrupt never throws).
void set_interrupt_poll(interrupt_poll_type poll);

// On the thread that calls it: check_interrupt reads flag instead of
// polling the host (null: polls again, as on the calling thread).
void set_thread_stop_flag(const std::atomic<bool>* flag);

// Throws call_interrupted when this thread's stop flag is set, or, on a
// thread without one, when a poll is installed and reports an interrupt.
void check_interrupt();

#endif
