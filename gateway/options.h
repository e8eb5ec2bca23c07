// The option string of a call: kernel settings and quiet mode.
#ifndef KELVO_GATEWAY_OPTIONS_H
#define KELVO_GATEWAY_OPTIONS_H

#include "gateway/host_api.h"
#include "problem/kernels.h"

// The sink that prints progress messages verbatim on the host console.
void print_to_host(const char* text);

// Resets options to the defaults, reads the option string text (null: no
// string, the defaults) and installs the chosen message sink. 0 on
// success, 1 when the string is refused (the caller then prints the usage
// text; an unknown option letter is said first).
int parse_options(const mxArray* text, kernel_options& options);

#endif
