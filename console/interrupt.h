// Stopping a long call when the user interrupts it. The gateway installs a
// poll that asks the host whether an interrupt is pending; the long loops
// below it call check_interrupt at points where the cost of asking is lost
// in the work between two of them. Only the calling thread polls.
#ifndef KELVO_CONSOLE_INTERRUPT_H
#define KELVO_CONSOLE_INTERRUPT_H

// Thrown by check_interrupt; the gateway catches it, releases the call's
// arrays and returns empty outputs.
struct call_interrupted {};

typedef bool (*interrupt_poll_type)();

// Installs poll (null: none, and check_interrupt never throws).
void set_interrupt_poll(interrupt_poll_type poll);

// Throws call_interrupted when a poll is installed and reports an
// interrupt.
void check_interrupt();

#endif
