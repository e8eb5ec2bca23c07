/*
 * Reads a call's option string into kernel settings and selects where its progress messages go,
 * the host console or nowhere.
 */
#include "gateway/options.h"

#include <string>

#include "call/options.h"
#include "console/messages.h"
#include "gateway/checks.h"

void print_to_host(const char* text) { mexPrintf("%s", text); }

refusal read_options(const mxArray* text, kernel_options& options) {
  options = kernel_options{};
  bool quiet = false;
  if (text) {
    std::string copy;
    if (!copy_text_row(text, copy)) return refuse(options_refused);
    const refusal outcome = read_option_text(copy, options, quiet);
    if (is_refused(outcome)) return outcome;
  }
  // Reached only once the string is accepted, so a refused one leaves the message sink as it was.
  set_print_function(quiet ? print_nothing : print_to_host);
  return refusal{};
}

int parse_options(const mxArray* text, kernel_options& options) {
  return print_refusal(read_options(text, options)) ? 1 : 0;
}

bool is_options_refusal(const refusal& outcome) {
  return outcome.code == unknown_option || outcome.code == options_refused;
}
