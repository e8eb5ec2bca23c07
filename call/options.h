// The option string of a call: kernel settings and quiet mode.
#ifndef KELVO_CALL_OPTIONS_H
#define KELVO_CALL_OPTIONS_H

#include <string>

#include "call/refusals.h"
#include "problem/kernels.h"

// Resets options to the defaults and reads text ("-k 2 -g 0.5 -q"):
// tokens split at spaces, each option letter followed by its value.
// quiet is set when -q is there. Refused (unknown_option, whose text is
// printed before the usage, or options_refused) when a letter is unknown,
// a value is missing or the kernel number has no formula.
refusal read_option_text(const std::string& text, kernel_options& options,
                         bool& quiet);

#endif
