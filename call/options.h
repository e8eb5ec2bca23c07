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

// The option letters of text, in order, as far as read_option_text reads
// them ("kg" for "-k 2 -g 0.5"): which settings the string gives itself.
std::string option_letters(const std::string& text);

#endif
