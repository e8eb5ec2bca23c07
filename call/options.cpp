#include "call/options.h"

#include <cstdlib>
#include <vector>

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

// Reads the options from tokens[1...]; letters (unless null) gets each
// option letter read, in order.
refusal read_tokens(const std::vector<std::string>& tokens,
                    kernel_options& options, bool& quiet,
                    std::string* letters) {
  const size_t argc = tokens.size();
  size_t i = 1;
  while (i < argc) {
    const std::string& token = tokens[i];
    if (token[0] != '-') break;
    const char letter = token.size() > 1 ? token[1] : '\0';
    if (i == argc - 1 && letter != 'q') return refuse(options_refused);
    const char* value = i + 1 < argc ? tokens[i + 1].c_str() : "";
    switch (letter) {
      case 'k': options.kernel_type = std::atoi(value); break;
      case 'd': options.degree = std::atoi(value); break;
      case 'g': options.gamma = std::atof(value); break;
      case 'c': options.coef0 = std::atof(value); break;
      case 'q': quiet = true; break;
      default: return refuse(unknown_option);
    }
    if (letters) letters->push_back(letter);
    i += letter == 'q' ? 1 : 2;
  }
  return refusal{};
}

}  // namespace

refusal read_option_text(const std::string& text, kernel_options& options,
                         bool& quiet) {
  options = kernel_options{};
  quiet = false;
  const refusal outcome =
      read_tokens(split_tokens(text), options, quiet, nullptr);
  if (is_refused(outcome)) return outcome;
  // No formula exists for any other kernel number.
  if (options.kernel_type < linear_kernel ||
      options.kernel_type > sigmoid_kernel)
    return refuse(options_refused);
  return refusal{};
}

std::string option_letters(const std::string& text) {
  kernel_options options;
  bool quiet = false;
  std::string letters;
  read_tokens(split_tokens(text), options, quiet, &letters);
  return letters;
}
