#include "gateway/options.h"

#include <cstdlib>
#include <string>
#include <vector>

#include "console/messages.h"
#include "gateway/checks.h"

void print_to_host(const char* text) { mexPrintf("%s", text); }

namespace {

// Splits at spaces; runs of spaces give no empty tokens. Slot 0 stays
// empty, as argv[0] would, so option i is tokens[i].
std::vector<std::string> split_tokens(const std::string& text) {
  std::vector<std::string> tokens(1);
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(' ', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) tokens.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return tokens;
}

// Reads the options from tokens[1...]. 0 on success, 1 on failure.
int read_options(const std::vector<std::string>& tokens,
                 kernel_options& options, print_function_type& sink) {
  const size_t argc = tokens.size();
  size_t i = 1;
  while (i < argc) {
    const std::string& token = tokens[i];
    if (token[0] != '-') break;
    const char letter = token.size() > 1 ? token[1] : '\0';
    if (i == argc - 1 && letter != 'q') return 1;
    const char* value = i + 1 < argc ? tokens[i + 1].c_str() : "";
    switch (letter) {
      case 'k': options.kernel_type = std::atoi(value); break;
      case 'd': options.degree = std::atoi(value); break;
      case 'g': options.gamma = std::atof(value); break;
      case 'c': options.coef0 = std::atof(value); break;
      case 'q': sink = print_nothing; i += 1; continue;
      default: mexPrintf("unknown option\n"); return 1;
    }
    i += 2;
  }
  return 0;
}

}  // namespace

int parse_options(int nrhs, const mxArray* prhs[], kernel_options& options) {
  options = kernel_options{};
  print_function_type sink = print_to_host;
  if (nrhs == 6) {
    std::string text;
    if (!copy_text_row(prhs[5], text)) return 1;
    if (read_options(split_tokens(text), options, sink) != 0) return 1;
    // No formula exists for any other kernel number.
    if (options.kernel_type < linear_kernel ||
        options.kernel_type > sigmoid_kernel)
      return 1;
  }
  set_print_function(sink);
  return 0;
}
