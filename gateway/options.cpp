/*
 * Options restart from defaults on each call, and the message sink is replaced only once the text
 * is accepted, so a refused string leaves the earlier sink installed.
 */
#include "gateway/options.h"

#include <string>

#include "call/options.h"
#include "console/messages.h"
#include "gateway/checks.h"

void print_to_host(const char* text) { mexPrintf("%s", text); }

int parse_options(const mxArray* text, kernel_options& options) {
  options = kernel_options{};
  bool quiet = false;
  if (text) {
    std::string copy;
    if (!copy_text_row(text, copy)) return 1;
    if (print_refusal(read_option_text(copy, options, quiet))) return 1;
  }
  set_print_function(quiet ? print_nothing : print_to_host);
  return 0;
}
