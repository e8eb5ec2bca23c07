// A libFuzzer target of the data-file reader: its bytes become the
// contents of a file that kelvo_read_mexFunction reads on the test host,
// with or without num_features, and every call must keep these promises,
// checked after it returns (abort() on a violation):
//   - exactly max(nlhs, 1) output slots are written, none beyond;
//   - on a refusal they are all 0x0 and the console holds one line,
//     "Error: ...", free of control characters;
//   - on success the console is silent, label is m x 1 and finite, and
//     instance a d x m sparse matrix whose column starts ascend from 0 to
//     its stored count, with rows strictly ascending within each column and
//     below d, and finite values; d is num_features when given, else the
//     largest index;
//   - the labels and values are those strtod reads from the text's tokens,
//     bit for bit, in the order of the text;
//   - read_data_file with a tiny block size (lines cut across blocks)
//     gives the same data, or the same error;
//   - kelvo_write of the outputs, read back with num_features d, gives the
//     same bits;
//   - releasing the outputs brings the host's live-array count back to
//     where it was.
//
// Layout of the bytes (a missing byte reads as 0):
//   num_features byte (% 3: 0 none, 1 a whole number from the next byte
//   modulo 40, 2 one of bad_counts, picked by the next byte), that next
//   byte, nlhs % 4, block-size byte (blocks of 1 + b bytes), then the
//   file's contents.
//
// Run with --write-seeds DIR to write the seed corpus.
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "datafile/read.h"
#include "hosts/test/test_host.h"
#include "tests/fuzz/fuzz_support.h"

extern "C" void kelvo_read_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                       const mxArray* prhs[]);
extern "C" void kelvo_write_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                        const mxArray* prhs[]);

namespace {

using namespace fuzz_support;

constexpr int max_outputs = 3;  // one more than kelvo_read fills
constexpr size_t small_count_limit = 40;

// The files of this process: the fuzzer's bytes and the writer's copy.
std::string input_path, output_path;

// num_features inputs that must be refused, or that sit at the limits.
enum count_kind { count_double, count_sparse, count_pair, count_text };
struct bad_count {
  count_kind kind;  // how the input is stored
  double value;     // its value (both values of a pair)
};
const bad_count bad_counts[] = {{count_double, -1},
                                {count_double, 1.5},
                                {count_double, NAN},
                                {count_double, INFINITY},
                                {count_double, 2147483648.0},
                                {count_double, 2147483647.0},
                                {count_double, 0},
                                {count_double, -0.0},
                                {count_double, 1e300},
                                {count_sparse, 3},
                                {count_pair, 3},
                                {count_text, 3}};
constexpr size_t bad_count_count = sizeof bad_counts / sizeof bad_counts[0];

struct read_call {
  int nlhs = 0;                      // outputs asked for
  bool has_count = false;            // num_features is given
  bad_count count{count_double, 0};  // num_features when given
  size_t block_size = 1;             // of the direct read
  const char* text = nullptr;        // [length] the file's contents
  size_t length = 0;                 // bytes of text
};

mxArray* make_count(const bad_count& count) {
  switch (count.kind) {
    case count_sparse:
      return test_host::make_sparse_from_dense(1, 1, {count.value});
    case count_pair:
      return test_host::make_full(1, 2, {count.value, count.value});
    case count_text:
      return test_host::make_text("3");
    default:
      return test_host::make_full(1, 1, {count.value});
  }
}

void write_file(const std::string& path, const char* text, size_t length) {
  FILE* file = std::fopen(path.c_str(), "wb");
  require(file != nullptr, "cannot create the input file");
  require(std::fwrite(text, 1, length, file) == length,
          "cannot write the input file");
  require(std::fclose(file) == 0, "cannot close the input file");
}

// ---- the reference reading ------------------------------------------------

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The blank-separated tokens of a line, up to its comment.
std::vector<std::string> line_tokens(const std::string& line) {
  std::vector<std::string> tokens;
  const std::string text = line.substr(0, line.find('#'));
  size_t p = 0;
  while (p < text.size()) {
    while (p < text.size() && is_blank(text[p])) ++p;
    size_t end = p;
    while (end < text.size() && !is_blank(text[end])) ++end;
    if (end > p) tokens.push_back(text.substr(p, end - p));
    p = end;
  }
  return tokens;
}

// strtod of the whole token; a token it does not read whole is a fault.
double whole_number(const std::string& token) {
  require(
      !token.empty() && std::memchr(token.data(), 0, token.size()) == nullptr,
      "the reader took an empty token or one with a NUL as a number");
  char* end = nullptr;
  const double value = std::strtod(token.c_str(), &end);
  require(end == token.c_str() + token.size(),
          "the reader took a token strtod does not read whole");
  return value;
}

bool same_double(double a, double b) { return std::memcmp(&a, &b, 8) == 0; }

// Checks one instance line against column i of the result.
void check_line(const std::vector<std::string>& tokens, size_t i,
                const std::vector<double>& labels,
                const std::vector<mwIndex>& starts,
                const std::vector<mwIndex>& rows,
                const std::vector<double>& values) {
  require(same_double(whole_number(tokens[0]), labels[i]),
          "a label differs from the text's");
  mwIndex k = starts[i];
  for (size_t t = 1; t < tokens.size(); ++t) {
    const std::string& token = tokens[t];
    if (token.compare(0, 4, "qid:") == 0) continue;
    const size_t colon = token.find(':');
    require(colon != std::string::npos && k < starts[i + 1],
            "an entry of the text is missing");
    const unsigned long long index =
        std::strtoull(token.substr(0, colon).c_str(), nullptr, 10);
    require(rows[k] + 1 == index, "a row differs from the text's index");
    require(same_double(whole_number(token.substr(colon + 1)), values[k]),
            "a value differs from the text's");
    ++k;
  }
  require(k == starts[i + 1], "an instance has entries the text lacks");
}

// The text, line by line, against the outputs of a successful read.
void check_against_text(const read_call& call, mxArray* const out[]) {
  const std::vector<double> labels = test_host::values(out[0]);
  const std::vector<mwIndex> starts = test_host::column_starts(out[1]);
  const std::vector<mwIndex> rows = test_host::row_indices(out[1]);
  const std::vector<double> values = test_host::stored_values(out[1]);
  const std::string text(call.text, call.length);
  size_t i = 0, p = 0;
  while (p < text.size()) {
    size_t newline = text.find('\n', p);
    if (newline == std::string::npos) newline = text.size();
    const std::vector<std::string> tokens =
        line_tokens(text.substr(p, newline - p));
    if (!tokens.empty()) {
      require(i < labels.size(), "an instance line is missing");
      check_line(tokens, i, labels, starts, rows, values);
      ++i;
    }
    p = newline + 1;
  }
  require(i == labels.size(), "more instances than lines");
}

// ---- the checks -----------------------------------------------------------

void require_error_line(const std::string& console) {
  require(console.compare(0, 7, "Error: ") == 0, "a refusal without Error:");
  require(console.size() > 7 && console.back() == '\n',
          "a refusal line without its newline");
  for (size_t k = 0; k + 1 < console.size(); ++k)
    require(console[k] != '\n' && (unsigned char)(console[k]) >= 0x20 &&
                console[k] != 0x7f,
            "a refusal of more than one line, or with control characters");
}

// The label column and the sparse matrix: kinds, sizes and order.
void require_consistent(mxArray* const out[], int written, uint64_t d) {
  const std::vector<double> labels = test_host::values(out[0]);
  const size_t m = labels.size();
  require(has_shape(out[0], m, 1), "label is not a column");
  for (double label : labels)
    require(std::isfinite(label), "a label not finite");
  if (written < 2) return;
  require(mxIsSparse(out[1]) && has_shape(out[1], d, m),
          "instance is not a d x m sparse matrix");
  const std::vector<mwIndex> starts = test_host::column_starts(out[1]);
  const std::vector<mwIndex> rows = test_host::row_indices(out[1]);
  require(starts.size() == m + 1 && starts[0] == 0 && starts[m] == rows.size(),
          "column starts do not span the entries");
  for (size_t i = 0; i < m; ++i) {
    require(starts[i] <= starts[i + 1], "column starts descend");
    for (mwIndex k = starts[i]; k < starts[i + 1]; ++k)
      require(rows[k] < d && (k == starts[i] || rows[k] > rows[k - 1]),
              "rows out of order or beyond d");
  }
  for (double value : test_host::stored_values(out[1]))
    require(std::isfinite(value), "a value not finite");
}

// d when the call succeeded: num_features, else the largest index read.
uint64_t expected_rows(const read_call& call, mxArray* const out[]) {
  if (call.has_count) return uint64_t(call.count.value);
  const std::vector<mwIndex> starts = test_host::column_starts(out[1]);
  const std::vector<mwIndex> rows = test_host::row_indices(out[1]);
  uint64_t largest = 0;
  for (size_t i = 0; i + 1 < starts.size(); ++i)
    if (starts[i + 1] > starts[i] && rows[starts[i + 1] - 1] + 1 > largest)
      largest = rows[starts[i + 1] - 1] + 1;
  return largest;
}

// One kelvo_read call of path; checks its slots and arrays. Returns the
// slots written; out holds them.
int read_entry(const std::string& path, int nlhs, const bad_count* count,
               mxArray* out[]) {
  mxArray* in[2] = {test_host::make_text(path),
                    count ? make_count(*count) : nullptr};
  const int nrhs = count ? 2 : 1;
  clear_slots(out);
  const long live_before = test_host::live_arrays();
  test_host::clear_console();
  kelvo_read_mexFunction(nlhs, out, nrhs, const_cast<const mxArray**>(in));
  const int written = written_slots(out);
  require(written == (nlhs < 1 ? 1 : nlhs), "not exactly max(nlhs, 1) slots");
  require(test_host::live_arrays() == live_before + written,
          "arrays created besides the outputs");
  test_host::release_all(in, nrhs);
  return written;
}

// The read of the file in blocks of call.block_size bytes must agree with
// the entry's read: the same error, or the same data.
void check_block_read(const read_call& call, bool succeeded,
                      mxArray* const out[], int written) {
  if (call.has_count &&
      !(call.count.kind == count_double && call.count.value >= 0 &&
        call.count.value <= 2147483647.0 &&
        call.count.value == std::floor(call.count.value)))
    return;  // refused before any reading
  read_options options;
  options.has_num_features = call.has_count;
  options.num_features = call.has_count ? uint64_t(call.count.value) : 0;
  options.block_size = call.block_size;
  data_set data;
  data_error error;
  const bool ok = read_data_file(input_path.c_str(), options, data, error);
  require(ok == succeeded, "a block-wise read disagrees on success");
  if (!ok) {
    const std::string line =
        "Error: " + describe_data_error(input_path.c_str(), error) + "\n";
    require(line == test_host::console(), "a block-wise read fails otherwise");
    return;
  }
  require(same_bits(data.labels, test_host::values(out[0])),
          "a block-wise read gives other labels");
  if (written < 2) return;
  require(data.num_rows == test_host::rows(out[1]) &&
              same_bits(data.value, test_host::stored_values(out[1])),
          "a block-wise read gives other values");
  const std::vector<mwIndex> rows = test_host::row_indices(out[1]);
  require(std::vector<uint64_t>(rows.begin(), rows.end()) == data.row,
          "a block-wise read gives other rows");
}

// kelvo_write of the outputs, read back with num_features d.
void check_round_trip(mxArray* const out[]) {
  mxArray* in[3] = {test_host::make_text(output_path), out[0], out[1]};
  test_host::clear_console();
  kelvo_write_mexFunction(0, nullptr, 3, const_cast<const mxArray**>(in));
  require(test_host::console().empty(), "kelvo_write refused a read's outputs");
  test_host::release(in[0]);
  const bad_count count{count_double, double(test_host::rows(out[1]))};
  mxArray* back[slot_room];
  const int written = read_entry(output_path, 2, &count, back);
  require(written == 2 && test_host::console().empty(),
          "the written file does not read back");
  require(
      same_bits(test_host::values(back[0]), test_host::values(out[0])) &&
          has_shape(back[1], test_host::rows(out[1]),
                    test_host::cols(out[1])) &&
          test_host::column_starts(back[1]) ==
              test_host::column_starts(out[1]) &&
          test_host::row_indices(back[1]) == test_host::row_indices(out[1]) &&
          same_bits(test_host::stored_values(back[1]),
                    test_host::stored_values(out[1])),
      "the written file reads back as other bits");
  test_host::release_all(back, written);
}

void run_call(const read_call& call) {
  write_file(input_path, call.text, call.length);
  const long baseline = test_host::live_arrays();
  mxArray* out[slot_room];
  const int written = read_entry(input_path, call.nlhs,
                                 call.has_count ? &call.count : nullptr, out);
  if (std::getenv("FUZZ_CALL_VERBOSE"))
    std::fprintf(stderr, "nlhs %d%s\n%s", call.nlhs,
                 call.has_count ? " num_features" : "",
                 test_host::console().c_str());
  const bool refused = has_shape(out[0], 0, 0);
  if (refused) {
    require(all_empty(out, written), "a refusal with a non-empty output");
    if (call.nlhs <= 2) require_error_line(test_host::console());
  } else {
    require(call.nlhs <= 2, "a read with three outputs");
    require(test_host::console().empty(), "a successful read printed");
    if (written == 2) {
      require_consistent(out, written, expected_rows(call, out));
      check_against_text(call, out);
    } else {
      require_consistent(out, written, 0);
    }
  }
  if (call.nlhs <= 2) check_block_read(call, !refused, out, written);
  if (!refused && written == 2) check_round_trip(out);
  test_host::release_all(out, written);
  require(test_host::live_arrays() == baseline,
          "live arrays differ after releasing the outputs");
}

read_call decode_call(const uint8_t* data, size_t size) {
  byte_reader in{data, size, 0};
  read_call call;
  const uint8_t mode = read_byte(in) % 3, value = read_byte(in);
  call.has_count = mode != 0;
  if (mode == 1) call.count = {count_double, double(value % small_count_limit)};
  if (mode == 2) call.count = bad_counts[value % bad_count_count];
  call.nlhs = read_byte(in) % (max_outputs + 1);
  call.block_size = 1 + size_t(read_byte(in));
  call.text = reinterpret_cast<const char*>(data) + in.next;
  call.length = size > in.next ? size - in.next : 0;
  return call;
}

// ---- the seed corpus ------------------------------------------------------

struct seed_case {
  std::string name;  // file name in the corpus
  int count_mode;    // 0 none, 1 small whole number, 2 bad_counts
  uint8_t count;     // the number, or the index into bad_counts
  int nlhs;          // outputs asked for
  uint8_t block;     // block-size byte
  std::string text;  // the file's contents
};

std::vector<seed_case> seed_cases() {
  const std::string small = "1 1:0.5 3:-2\n2 2:1e-3\n-1 qid:4 1:7 4:0.25\n";
  return {
      {"small", 0, 0, 2, 3, small},
      {"small_one_output", 0, 0, 1, 0, small},
      {"small_no_outputs", 0, 0, 0, 9, small},
      {"num_features", 1, 6, 2, 5, small},
      {"num_features_too_small", 1, 3, 2, 5, small},
      {"empty_file", 0, 0, 2, 0, ""},
      {"comments_and_blanks", 0, 0, 2, 1,
       "# header\n\n  \t\n3 2:1 # tail\r\n4\n"},
      {"no_final_newline", 0, 0, 2, 2, "1 1:1\n2 5:2"},
      {"crlf", 0, 0, 2, 4, "1 1:1\r\n2 2:2\r\n"},
      {"signs_and_exponents", 0, 0, 2, 7,
       "+1 1:-0 2:+.5 3:1E+2 4:-1.e-3 5:5e-324 6:1.7976931348623157e308\n"},
      {"descending_index", 0, 0, 2, 3, "1 2:1 1:1\n"},
      {"zero_index", 0, 0, 2, 3, "1 0:1\n"},
      {"index_too_large", 0, 0, 2, 3, "1 2147483648:1\n"},
      {"largest_index", 0, 0, 2, 3, "1 2147483647:1\n"},
      {"bad_label", 0, 0, 2, 3, "1 1:1\nx 1:1\n"},
      {"nan_value", 0, 0, 2, 3, "1 1:nan\n"},
      {"value_out_of_range", 0, 0, 2, 3, "1 1:1e400\n"},
      {"missing_colon", 0, 0, 2, 3, "1 1:2 5\n"},
      {"three_outputs", 0, 0, 3, 3, small},
      {"bad_num_features", 2, 0, 2, 3, small},
      {"fractional_num_features", 2, 1, 2, 3, small},
      {"largest_num_features", 2, 5, 2, 3, small},
      {"sparse_num_features", 2, 9, 2, 3, small},
      {"text_num_features", 2, 11, 2, 3, small},
  };
}

void write_seeds(const char* directory) {
  std::vector<std::pair<std::string, std::vector<uint8_t>>> seeds;
  for (const seed_case& c : seed_cases()) {
    std::vector<uint8_t> bytes = {uint8_t(c.count_mode), c.count,
                                  uint8_t(c.nlhs), c.block};
    bytes.insert(bytes.end(), c.text.begin(), c.text.end());
    seeds.push_back({c.name, bytes});
  }
  write_seed_files(directory, seeds);
}

// A folder of this process for its two files, removed at exit.
std::string work_directory;

void remove_files() {
  std::remove(input_path.c_str());
  std::remove(output_path.c_str());
  rmdir(work_directory.c_str());
}

void make_files() {
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp && *tmp ? tmp : "/tmp") + "/kelvo_fuzz_read.XXXXXX";
  require(mkdtemp(&pattern[0]) != nullptr, "cannot make a work folder");
  work_directory = pattern;
  input_path = work_directory + "/input.txt";
  output_path = work_directory + "/written.txt";
  std::atexit(remove_files);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
  if (const char* directory = seed_directory(*argc, *argv)) {
    write_seeds(directory);
    std::exit(0);
  }
  make_files();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  run_call(decode_call(data, size));
  return 0;
}
