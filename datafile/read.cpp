#include "datafile/read.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <system_error>

namespace {

constexpr size_t shown_token_length = 40;        // longer tokens are cut

// Everything a line needs besides its own text.
struct parse_state {
  const read_options& options;  // the feature count, when given
  data_set& data;               // grows by one column per instance line
  data_error& error;            // filled on the first fault
  uint64_t line;                // 1-based number of the line being parsed
  uint64_t largest_index;       // largest feature index read so far
};

inline bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A token ends at a blank, at a comment or at the end of its line.
inline bool ends_token(const char* p, const char* end) {
  return p == end || is_blank(*p) || *p == '#';
}

const char* token_end(const char* p, const char* end) {
  while (!ends_token(p, end)) ++p;
  return p;
}

// The bytes [start, stop) as a console shows them in one line: control
// bytes and DEL (a NUL would end the printed text) as \xHH.
std::string printable_text(const char* start, const char* stop) {
  static const char hex[] = "0123456789ABCDEF";
  std::string text;
  for (const char* p = start; p != stop; ++p) {
    const unsigned char c = static_cast<unsigned char>(*p);
    if (c >= 0x20 && c != 0x7f) {
      text += char(c);
    } else {
      text += "\\x";
      text += hex[c >> 4];
      text += hex[c & 15];
    }
  }
  return text;
}

// The token at start, quoted, cut to shown_token_length bytes.
std::string quoted_token(const char* start, const char* end) {
  const char* stop = token_end(start, end);
  const bool cut = size_t(stop - start) > shown_token_length;
  if (cut) stop = start + shown_token_length;
  return "\"" + printable_text(start, stop) + (cut ? "...\"" : "\"");
}

bool fail(parse_state& state, const std::string& message) {
  state.error.line = state.line;
  state.error.message = message;
  return false;
}

enum number_status { number_ok, number_bad, number_out_of_range, number_infinite_or_nan };

// Reads one decimal number token at p into out, correctly rounded (the
// double strtod gives): an optional sign, '+' included, then digits with an
// optional point and exponent. Moves p past the token on success or when
// the token is a well-formed number out of range.
number_status read_number(const char*& p, const char* end, double& out) {
  const char* start = p;
  if (start != end && *start == '+') {
    ++start;
    if (start != end && *start == '-') return number_bad;
  }
  const std::from_chars_result result = std::from_chars(start, end, out);
  if (result.ec == std::errc::invalid_argument) return number_bad;
  if (!ends_token(result.ptr, end)) return number_bad;
  p = result.ptr;
  if (result.ec == std::errc::result_out_of_range) return number_out_of_range;
  if (!std::isfinite(out)) return number_infinite_or_nan;
  return number_ok;
}

bool read_label(const char*& p, const char* end, parse_state& state,
                double& label) {
  const char* start = p;
  switch (read_number(p, end, label)) {
    case number_ok: return true;
    case number_bad: return fail(state, "bad label " + quoted_token(start, end));
    case number_out_of_range:
      return fail(state, "label " + quoted_token(start, end) + " out of range");
    case number_infinite_or_nan:
      return fail(state, "label " + quoted_token(start, end) +
                             " is not a finite number");
  }
  return false;
}

// Reads "index:" at p; checks the index against the previous one of the
// line and the feature count.
bool read_index(const char*& p, const char* end, uint64_t previous,
                parse_state& state, uint64_t& index) {
  const char* start = p;
  index = 0;
  while (p != end && unsigned(*p - '0') < 10) {
    if (index <= largest_feature_index) index = index * 10 + unsigned(*p - '0');
    ++p;
  }
  if (p == start || (p != end && *p != ':' && !ends_token(p, end)))
    return fail(state, "bad feature index " + quoted_token(start, end));
  if (p == end || *p != ':')
    return fail(state, "missing ':' after feature index " +
                           quoted_token(start, end));
  if (index > largest_feature_index)
    return fail(state, "feature index " + std::string(start, p) +
                           " out of range (at most " +
                           std::to_string(largest_feature_index) + ")");
  if (index == 0) return fail(state, "feature index 0 (indices start at 1)");
  if (index <= previous)
    return fail(state, "feature index " + std::to_string(index) +
                           " after " + std::to_string(previous) +
                           " (indices must ascend)");
  if (state.options.has_num_features && index > state.options.num_features)
    return fail(state, "feature index " + std::to_string(index) +
                           " above num_features " +
                           std::to_string(state.options.num_features));
  ++p;  // the colon
  return true;
}

bool fail_on_value(number_status status, const char* start, const char* end,
                   uint64_t index, parse_state& state) {
  const std::string token = quoted_token(start, end);
  const std::string feature = " of feature " + std::to_string(index);
  if (status == number_bad) return fail(state, "bad value " + token + feature);
  if (status == number_out_of_range)
    return fail(state, "value " + token + feature + " out of range");
  return fail(state, "value " + token + feature + " is not a finite number");
}

inline bool read_value(const char*& p, const char* end, uint64_t index,
                       parse_state& state, double& value) {
  const char* start = p;
  const number_status status = read_number(p, end, value);
  if (status == number_ok) return true;
  return fail_on_value(status, start, end, index, state);
}

inline const char* skip_blanks(const char* p, const char* end) {
  while (p != end && is_blank(*p)) ++p;
  return p;
}

inline bool is_qid(const char* p, const char* end) {
  return end - p >= 4 && std::memcmp(p, "qid:", 4) == 0;
}

// Parses one line [p, end), end at its newline or at the end of the text.
// A line holding only blanks or a comment adds no instance.
bool parse_line(const char* p, const char* end, parse_state& state) {
  p = skip_blanks(p, end);
  if (p == end || *p == '#') return true;
  double label;
  if (!read_label(p, end, state, label)) return false;
  data_set& data = state.data;
  uint64_t previous = 0;
  for (;;) {
    p = skip_blanks(p, end);
    if (p == end || *p == '#') break;
    if (is_qid(p, end)) {
      p = token_end(p, end);
      continue;
    }
    uint64_t index;
    double value;
    if (!read_index(p, end, previous, state, index)) return false;
    if (!read_value(p, end, index, state, value)) return false;
    data.row.push_back(index - 1);
    data.value.push_back(value);
    previous = index;
  }
  if (previous > state.largest_index) state.largest_index = previous;
  data.labels.push_back(label);
  data.col_start.push_back(data.row.size());
  return true;
}

// Parses the whole lines of [p, end); the last one may lack its newline.
bool parse_lines(const char* p, const char* end, parse_state& state) {
  while (p < end) {
    const char* newline =
        static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
    const char* line_end = newline ? newline : end;
    if (!parse_line(p, line_end, state)) return false;
    ++state.line;
    p = line_end + 1;
  }
  return true;
}

void start_data(data_set& data) {
  data = data_set{};
  data.col_start.push_back(0);
}

void finish_data(const parse_state& state) {
  state.data.num_rows = state.options.has_num_features
                            ? state.options.num_features
                            : state.largest_index;
}

bool fail_on_file(data_error& error, const char* what, int code) {
  error.line = 0;
  error.message = std::string(what) + ": " + std::strerror(code);
  return false;
}

// Reads from file into buffer after its first kept bytes; grows the buffer
// when it is full. Returns the bytes now held; at_end on end of file.
bool fill_buffer(std::FILE* file, std::vector<char>& buffer, size_t kept,
                 size_t& held, bool& at_end, data_error& error) {
  if (kept == buffer.size()) buffer.resize(buffer.size() * 2);
  const size_t wanted = buffer.size() - kept;
  const size_t got = std::fread(buffer.data() + kept, 1, wanted, file);
  held = kept + got;
  at_end = got < wanted;
  if (at_end && std::ferror(file)) return fail_on_file(error, "cannot read", errno);
  return true;
}

// The buffer's first size: a block, or the whole file and one byte more
// when that is smaller (so that a small file costs no block-sized buffer
// and is read in one go). A file whose size is unknown gets a block.
size_t first_buffer_size(std::FILE* file, size_t block_size) {
  if (block_size == 0) block_size = 1;
  if (std::fseek(file, 0, SEEK_END) != 0) return block_size;
  const long size = std::ftell(file);
  if (std::fseek(file, 0, SEEK_SET) != 0) return block_size;
  if (size < 0 || uint64_t(size) >= block_size) return block_size;
  return size_t(size) + 1;
}

// Parses the file block by block: each block up to its last newline, the
// rest kept for the next one.
bool parse_file(std::FILE* file, parse_state& state) {
  std::vector<char> buffer(first_buffer_size(file, state.options.block_size));
  size_t kept = 0;
  for (;;) {
    size_t held;
    bool at_end;
    if (!fill_buffer(file, buffer, kept, held, at_end, state.error)) return false;
    const char* begin = buffer.data();
    const char* cut = begin + held;
    if (!at_end) {
      while (cut != begin && cut[-1] != '\n') --cut;
      if (cut == begin) {  // one line fills the buffer: read on
        kept = held;
        continue;
      }
    }
    if (!parse_lines(begin, cut, state)) return false;
    if (at_end) return true;
    kept = size_t(begin + held - cut);
    std::memmove(buffer.data(), cut, kept);
  }
}

}  // namespace

bool parse_data_text(const char* text, size_t length,
                     const read_options& options, data_set& data,
                     data_error& error) {
  start_data(data);
  parse_state state{options, data, error, 1, 0};
  if (!parse_lines(text, text + length, state)) return false;
  finish_data(state);
  return true;
}

bool read_data_file(const char* path, const read_options& options,
                    data_set& data, data_error& error) {
  start_data(data);
  std::FILE* file = std::fopen(path, "rb");
  if (!file) return fail_on_file(error, "cannot open", errno);
  parse_state state{options, data, error, 1, 0};
  const bool ok = parse_file(file, state);
  std::fclose(file);
  if (ok) finish_data(state);
  return ok;
}

std::string describe_data_error(const char* path, const data_error& error) {
  if (error.line == 0) return std::string(path) + ": " + error.message;
  return std::string(path) + ", line " + std::to_string(error.line) + ": " +
         error.message;
}
