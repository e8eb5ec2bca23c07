// The option string of a call: kernel settings and quiet mode.
#ifndef KELVO_GATEWAY_OPTIONS_H
#define KELVO_GATEWAY_OPTIONS_H

#include "call/refusals.h"
#include "gateway/host_api.h"
#include "problem/kernels.h"

// The sink that prints progress messages verbatim on the host console.
void print_to_host(const char* text);

// Resets options to the defaults, reads the option string text (null: no
// string, the defaults) and installs the chosen message sink. Returns the
// string's refusal (nothing installed then), to be printed before the
// usage text.
refusal read_options(const mxArray* text, kernel_options& options);

// read_options, its refusal printed: 0 on success, 1 when the string is
// refused (the caller then prints the usage text).
int parse_options(const mxArray* text, kernel_options& options);

// True for the refusals of an option string, which the usage text follows.
bool is_options_refusal(const refusal& outcome);

#endif
