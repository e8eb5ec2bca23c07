// Stopping a call that the user interrupts. The gateway installs a poll
// that asks the host; the code below it calls check_interrupt on the
// calling thread at points where stopping is cheap.
#ifndef KELVO_CONSOLE_INTERRUPT_H
#define KELVO_CONSOLE_INTERRUPT_H

// Thrown by check_interrupt when the user has interrupted the call.
struct call_interrupted {};

typedef bool (*interrupt_poll_type)();

// Installs poll (null: none) for check_interrupt to ask.
void set_interrupt_poll(interrupt_poll_type poll);

// Throws call_interrupted when a poll is installed and says an interrupt
// is pending. Calling thread only.
void check_interrupt();

#endif
