/*
 * Turns a fuzzer's bytes into one call of a MEX function, runs it, and aborts the process when the
 * call breaks a promise. The header and the inputs are decoded in a fixed order from one
 * byte_reader into a call_inputs, which also keeps a snapshot of the input values to compare after
 * the call. run_checked_call then sets the environment, arms the allocation failure, makes the
 * call and balances the test host's live-array count against the slots written. The put_ functions
 * write the same codec for seed files, so a change to a decoder needs the matching change there.
 * The environment is process-wide, so checked calls must not overlap.
 */
#include "tests/fuzz/fuzz_support.h"

#include <sys/stat.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "problem/problem.h"
#include "solver/records.h"

namespace fuzz_support {

// ---- reading bytes and stopping on a broken promise ------------------------

uint8_t read_byte(byte_reader& in) {
  // Past the end next stays at size, so a short input still decodes to a complete call, its tail
  // read as zeros.
  return in.next < in.size ? in.data[in.next++] : 0;
}

// Ends in abort() rather than an exception, so nothing on the call path can catch a broken promise
// and carry on.
void violation(const char* what) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

void require(bool condition, const char* what) {
  if (!condition) violation(what);
}

// Compares bits, not numbers: a NaN matches the same NaN, while 0.0 and -0.0 differ. The empty
// test keeps memcmp away from the data pointers of empty vectors, which may be null.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() &&
         (a.empty() || std::memcmp(a.data(), b.data(), a.size() * 8) == 0);
}

bool has_shape(const mxArray* array, size_t rows, size_t cols) {
  return test_host::rows(array) == rows && test_host::cols(array) == cols;
}

// ---- values ----------------------------------------------------------------

const double special_values[] = {
    -0.0,    INFINITY, -INFINITY, NAN,          1e10,        -1e10,
    1e300,   -1e300,   DBL_MAX,   -DBL_MAX,     5e-324,      DBL_MIN,
    0.1,     1.0 / 3,  -0.7,      1e-300,       4294967296.0, 2147483648.0};
// 18 values for the 48 bytes from special_first on, so they wrap: bytes 211 and 229 both give
// entry 3, NAN.
const size_t special_count = sizeof special_values / sizeof special_values[0];

constexpr double quarter = 0.25;
// A missing value byte reads as 0 and so decodes to (0 - 48) * 0.25 = -12, not to 0.
constexpr uint8_t zero_byte = 48;    // the quarter grid's 0
constexpr size_t label_steps = 24;   // labels 1 to 6.75 in quarter steps

double decode_value(uint8_t b) {
  if (b < zero_first) return (double(b) - zero_byte) * quarter;
  if (b < special_first) return 0.0;
  return special_values[(b - special_first) % special_count];
}

double decode_label(uint8_t b) {
  // Steps repeat every 24 bytes: byte 8 gives 1 + 8 * 0.25 = 3, byte 23 gives 6.75 and byte 24 is
  // 1 again.
  return b < zero_first ? 1 + double(b % label_steps) * quarter
                        : decode_value(b);
}

std::vector<double> read_values(byte_reader& in, size_t count, bool labels) {
  std::vector<double> values(count);
  for (double& value : values)
    value = labels ? decode_label(read_byte(in)) : decode_value(read_byte(in));
  return values;
}

// Inverse of decode_value for multiples of 0.25 from -12 to 27.75 only: 1 gives 4 + 48 = 52, but
// 28 would give 160, which decodes to 0.
uint8_t value_byte(double value) { return uint8_t(value / quarter + zero_byte); }

// Inverse of decode_label's first 24 bytes: 3 gives 8. The byte means something else to
// decode_value, where 8 is -10.
uint8_t label_byte(double label) { return uint8_t((label - 1) / quarter); }

// k must stay below special_count to name an entry directly; from 48 on the sum no longer fits in
// a byte.
uint8_t special_byte(size_t k) { return uint8_t(special_first + k); }

// ---- inputs ----------------------------------------------------------------

const char* const option_tokens[] = {
    "-k",   "-d", "-g",  "-c",    "-q",          " ",   "0",  "1", "2",  "3",
    "4",    "-1", "0.5", "1e308", "nan",         "inf", "-",  "x", "-z", "10",
    "1e-3", "  ", "-kq", "\t",    "99999999999", "-0",  "--", "q", "-e", "0.1"};
// Tokens are chosen by index, so inserting or reordering entries changes what stored inputs mean.
const size_t option_token_count = sizeof option_tokens / sizeof option_tokens[0];

namespace {

constexpr size_t max_text_rows = 3;   // rows of a text_matrix
constexpr size_t max_text_cols = 16;  // its columns
constexpr size_t max_spare = 4;      // unused capacity of a sparse_spare

std::string read_raw_text(byte_reader& in, size_t length) {
  std::string text(length, ' ');
  // Bytes missing at the end become NUL characters; the length does not shrink.
  for (char& c : text) c = char(read_byte(in));
  return text;
}

// Tokens are joined with nothing between them, so blanks must be drawn as tokens too: bytes 0, 5,
// 8 give "-k 2", while 0, 8 give "-k2".
std::string read_token_text(byte_reader& in, size_t count) {
  std::string text;
  for (size_t k = 0; k < count; ++k)
    text += option_tokens[read_byte(in) % option_token_count];
  return text;
}

}  // namespace

// Text lengths come from the cols byte modulo their own limits.
mxArray* decode_input(byte_reader& in, bool labels, size_t max_side) {
  const int kind = read_byte(in) % kind_count;
  // Two declarators of one declaration are initialized in order, so the rows byte is read first.
  // As two arguments of one call their order would be unspecified.
  const uint8_t rows_byte = read_byte(in), cols_byte = read_byte(in);
  // Runs from 0 to max_side inclusive, so empty matrices come up as well.
  const size_t rows = rows_byte % (max_side + 1);
  const size_t cols = cols_byte % (max_side + 1);
  switch (kind) {
    case full_double:
      return test_host::make_full(rows, cols,
                                  read_values(in, rows * cols, labels));
    case sparse_double:
      return test_host::make_sparse_from_dense(
          rows, cols, read_values(in, rows * cols, labels));
    case sparse_spare: {
      // Read into a variable of its own because the spare byte precedes the values in the codec,
      // and argument evaluation order would not guarantee that.
      const size_t spare = 1 + read_byte(in) % max_spare;
      return test_host::make_sparse_from_dense(
          rows, cols, read_values(in, rows * cols, labels), spare);
    }
    case logical_full:
      // The logical and single kinds take no payload bytes; the next input starts right after the
      // cols byte.
      return test_host::make_other(test_host::array_kind::logical, rows, cols);
    case logical_sparse:
      return test_host::make_other(test_host::array_kind::logical, rows, cols,
                                   true);
    case single_full:
      return test_host::make_other(test_host::array_kind::single, rows, cols);
    case single_sparse:
      return test_host::make_other(test_host::array_kind::single, rows, cols,
                                   true);
    case text_raw:
      // Takes the undivided cols_byte, since cols is already cut to max_side, which would tie text
      // length to matrix size. A byte of 40 gives 40 % 33 = 7 characters.
      return test_host::make_text(
          read_raw_text(in, cols_byte % (max_text + 1)));
    case text_tokens:
      return test_host::make_text(
          read_token_text(in, cols_byte % (max_tokens + 1)));
    case text_matrix: {
      const size_t text_rows = rows_byte % (max_text_rows + 1);
      const size_t text_cols = cols_byte % (max_text_cols + 1);
      return test_host::make_text_matrix(
          text_rows, text_cols, read_raw_text(in, text_rows * text_cols));
    }
    default:
      // Reached by empty_double; the modulo above leaves no other kind without a case.
      return test_host::make_full(0, 0, {});
  }
}

// ---- the header of knobs and the environment -------------------------------

namespace {

constexpr uint8_t count_bits = 0x3f;  // the thread byte's thread count
// This bit is also part of the thread count, so pairs once implies at least two threads: byte 0x20
// gives 2 + 32 % 3 = 4 threads.
constexpr uint8_t once_bit = 0x20;    // and, among them, pairs once
constexpr int form_shift = 6;         // its Gram form
constexpr uint8_t failure_first = 248;

}  // namespace

void decode_header(byte_reader& in, const header_rules& rules,
                   call_inputs& call) {
  // These five reads must keep the order in which put_header writes its bytes.
  const uint8_t inputs = read_byte(in);
  // With max_inputs 9 and usual_inputs 6, byte 3 gives 6 inputs and byte 243 gives 243 % 10 = 3.
  // Most inputs thus get past a check of the argument count.
  call.nrhs = rules.usual_inputs != 0 && inputs < usual_below
                  ? rules.usual_inputs
                  : inputs % (rules.max_inputs + 1);
  call.nlhs = read_byte(in) % (rules.max_outputs + 1);
  const uint8_t threads = read_byte(in);
  const uint8_t count = threads & count_bits;
  call.threads = count == 0 ? 1 : 2 + count % 3;
  // Two bits remain after the shift, so the value is one of the four enumerators.
  call.form = gram_form(threads >> form_shift);
  call.pairs_once = (threads & once_bit) != 0;
  call.rand_seed = read_byte(in);
  const uint8_t failure = read_byte(in);
  // Byte 250 lets two creations pass before the failure; bytes below 248 arm nothing.
  call.failure_after = failure >= failure_first ? long(failure - failure_first)
                                                : -1;
}

// Variables outlive the call, so every form sets or unsets both KELVO_GRAM and KELVO_CACHE_MB; one
// left out would keep the previous call's value.
void set_environment(int threads, gram_form form, bool pairs_once) {
  setenv("KELVO_NUM_THREADS", std::to_string(threads).c_str(), 1);
  switch (form) {
    case form_unset:
      unsetenv("KELVO_GRAM");
      unsetenv("KELVO_CACHE_MB");
      break;
    case form_rows:
      setenv("KELVO_GRAM", pairs_once ? "gathered" : "rows", 1);
      setenv("KELVO_CACHE_MB", "1", 1);
      break;
    case form_rows_smallest:
      setenv("KELVO_GRAM", pairs_once ? "gathered" : "rows", 1);
      setenv("KELVO_CACHE_MB", "0.001", 1);
      break;
    case form_tabulated:
      setenv("KELVO_GRAM", pairs_once ? "once" : "tabulated", 1);
      unsetenv("KELVO_CACHE_MB");
      break;
  }
}

// The snapshot is taken here, so an array must not be altered between this and the call, or the
// change is blamed on the function. position must be below input_room.
void set_input(call_inputs& call, int position, mxArray* array) {
  call.in[position] = array;
  call.before[position] = test_host::values(array);
}

// baseline is the count from before the inputs were made. Just the first nrhs positions are
// released, so an array set beyond them would make the check fail.
void release_inputs(call_inputs& call, long baseline) {
  test_host::release_all(call.in, call.nrhs);
  require(test_host::live_arrays() == baseline, "inputs not all released");
}

// ---- the call and its checks -----------------------------------------------

namespace {

// Written into every output slot before a call: a slot still holding it
// was not written.
mxArray* const sentinel = reinterpret_cast<mxArray*>(uintptr_t(0x5e41));

// Indexed by gram_form, so the order must follow the enum.
const char* const form_names[] = {"unset", "rows", "rows, smallest cache",
                                  "tabulated"};

// The call, its console text and its outputs.
void show_call(const call_inputs& call, mxArray* const out[], bool threw) {
  std::fprintf(stderr, "nrhs %d nlhs %d threads %d gram %s%s%s\n",
               call.nrhs, call.nlhs, call.threads, form_names[call.form],
               call.pairs_once ? ", pairs once" : "",
               threw ? " bad_alloc" : "");
  for (int k = 0; k < call.nrhs; ++k) {
    std::fprintf(stderr, "  in %d: %zux%zu", k, test_host::rows(call.in[k]),
                 test_host::cols(call.in[k]));
    for (double value : call.before[k]) std::fprintf(stderr, " %.17g", value);
    // Room for the longest text_raw row and its terminator. A token row can be longer; text is
    // printed only when the host reports success with 0.
    char text[max_text + 1];
    if (mxGetString_730(call.in[k], text, sizeof text) == 0)
      std::fprintf(stderr, " '%s'", text);
    std::fprintf(stderr, "\n");
  }
  std::fprintf(stderr, "%s", test_host::console().c_str());
  for (int slot = 0; slot < slot_room && out[slot] != sentinel; ++slot) {
    std::fprintf(stderr, "  out %d: %zux%zu\n", slot,
                 test_host::rows(out[slot]), test_host::cols(out[slot]));
    std::fprintf(stderr, "    values");
    for (double value : test_host::values(out[slot]))
      std::fprintf(stderr, " %.17g", value);
    std::fprintf(stderr, "\n");
  }
}

// Checks the slots after a call; returns how many were written.
int check_outputs(const call_inputs& call, mxArray* const out[], bool threw,
                  const output_rules& rules) {
  // Even with nlhs 0 a MEX function may fill one output: nlhs 0 wants 1 slot, and nlhs 5 with
  // slots_filled 3 wants 3.
  const int asked = call.nlhs < 1 ? 1 : call.nlhs;
  const int wanted = asked < rules.slots_filled ? asked : rules.slots_filled;
  const int written = written_slots(out);
  if (threw) {
    // A failed creation must leave at least one wanted slot unwritten. The slots filled before it
    // still count, so that the caller can release them.
    require(written < wanted, "bad_alloc after every slot was written");
    return written;
  }
  require(written == wanted,
          "not exactly min(max(nlhs, 1), slots filled) slots written");
  // The first output tells a refusal from a success: 0x0 there requires 0x0 in all the written
  // slots.
  if (has_shape(out[0], 0, 0))
    require(all_empty(out, written), "a refusal with a non-empty output");
  else
    rules.check_success(call, out, written);
  return written;
}

}  // namespace

std::vector<std::vector<double>> run_checked_call(mex_function function,
                                                  const call_inputs& call,
                                                  const output_rules& rules) {
  mxArray* out[slot_room];
  clear_slots(out);
  // Counted after the inputs exist, so any growth comes from the call itself.
  const long live_before = test_host::live_arrays();
  set_environment(call.threads, call.form, call.pairs_once);
  std::srand(call.rand_seed);
  test_host::clear_console();
  // Armed last before the call and disarmed right after it, so that the failure hits the
  // function's creations and not the harness's.
  test_host::fail_creation_after(call.failure_after);
  bool threw = false;
  try {
    // The cast only adds const to the pointed-to arrays, a conversion C++ does not make implicitly
    // at this depth.
    function(call.nlhs, out, call.nrhs, const_cast<const mxArray**>(call.in));
  } catch (const std::bad_alloc&) {
    threw = true;
  }
  test_host::fail_creation_after(-1);
  // Printed before the checks, because a failed check aborts and the call would go unseen.
  if (std::getenv("FUZZ_CALL_VERBOSE")) show_call(call, out, threw);
  require(!threw || call.failure_after >= 0, "bad_alloc with nothing armed");
  const int written = check_outputs(call, out, threw, rules);
  // Each written slot accounts for one array; a surplus is a leaked temporary, and one array put
  // in two slots shows as a shortfall.
  require(test_host::live_arrays() == live_before + written,
          "arrays created besides the outputs");
  for (int k = 0; k < call.nrhs; ++k)
    require(same_bits(test_host::values(call.in[k]), call.before[k]),
            "an input was changed");
  std::vector<std::vector<double>> values;
  // Values are copied out before the arrays are released. After a bad_alloc nothing is copied, but
  // the outputs already made are still released below.
  for (int slot = 0; slot < written && !threw; ++slot)
    values.push_back(test_host::values(out[slot]));
  test_host::release_all(out, written);
  require(test_host::live_arrays() == live_before,
          "live arrays differ after releasing the outputs");
  return values;
}

void require_reference_bits(mex_function function, const call_inputs& call,
                            const output_rules& rules,
                            const std::vector<std::vector<double>>& values,
                            const char* promise) {
  // Copies the array pointers, not the arrays: the inputs still belong to call and are released
  // once, through it. The rand() seed is kept, so both runs draw the same numbers.
  call_inputs reference = call;
  reference.threads = 1;
  reference.form = form_tabulated;
  reference.pairs_once = false;
  reference.failure_after = -1;
  const auto reference_values = run_checked_call(function, reference, rules);
  // Equal nlhs and rules make both runs fill the same number of slots, so the index stays in
  // range. Empty values, as after a bad_alloc, compare nothing.
  for (size_t slot = 0; slot < values.size(); ++slot)
    require(same_bits(values[slot], reference_values[slot]), promise);
}

// Writes slot_room entries whatever the call asks for, so out must have that many.
void clear_slots(mxArray* out[]) {
  for (int slot = 0; slot < slot_room; ++slot) out[slot] = sentinel;
}

int written_slots(mxArray* const out[]) {
  int written = 0;
  while (written < slot_room && out[written] != sentinel) ++written;
  // Finds gaps: with slots 0 and 2 written and slot 1 not, the prefix ends at 1 and slot 2 fails
  // here.
  for (int slot = written; slot < slot_room; ++slot)
    require(out[slot] == sentinel, "written slots are not a prefix");
  // A null differs from the sentinel, so it counted as written above and has to be ruled out
  // separately.
  for (int slot = 0; slot < written; ++slot)
    require(out[slot] != nullptr, "a null output");
  return written;
}

bool all_empty(mxArray* const out[], int count) {
  for (int slot = 0; slot < count; ++slot)
    if (!has_shape(out[slot], 0, 0)) return false;
  return true;
}

// ---- the seed corpus -------------------------------------------------------

void put_header(seed_writer& w, int nrhs, int nlhs, int threads,
                gram_form form, int failure_after) {
  // The smallest count bits b > 0 with 2 + b % 3 threads.
  const int count = threads <= 1 ? 0 : threads % 3 + 1;
  // Four threads give count 4 % 3 + 1 = 2, read back as 2 + 2 % 3 = 4; only 1 to 4 threads can be
  // expressed. Count stays at 3 or below, which leaves once_bit clear. A failure_after of 2
  // becomes byte 250 and must not exceed 7, while a negative one becomes 0, which arms nothing.
  w.bytes.insert(
      w.bytes.end(),
      {uint8_t(nrhs), uint8_t(nlhs), uint8_t(count | form << form_shift), 1,
       uint8_t(failure_after < 0 ? 0 : failure_first + failure_after)});
}

void put_bytes(seed_writer& w, input_kind kind, size_t rows, size_t cols,
               const std::vector<uint8_t>& bytes) {
  // Sizes are stored as they are, so they must not exceed the max_side the target decodes with, or
  // the modulo changes the shape.
  w.bytes.insert(w.bytes.end(), {uint8_t(kind), uint8_t(rows), uint8_t(cols)});
  if (kind == sparse_spare) w.bytes.push_back(2);  // three spare slots
  w.bytes.insert(w.bytes.end(), bytes.begin(), bytes.end());
}

// values must hold exactly rows * cols entries: with fewer, the decoder would take the next
// input's bytes as the rest.
void put_matrix(seed_writer& w, input_kind kind, size_t rows, size_t cols,
                const std::vector<double>& values) {
  std::vector<uint8_t> bytes;
  for (double value : values) bytes.push_back(value_byte(value));
  put_bytes(w, kind, rows, cols, bytes);
}

// The target must read this input with labels set, or the bytes decode on the other grid.
void put_labels(seed_writer& w, const std::vector<double>& labels) {
  std::vector<uint8_t> bytes;
  for (double label : labels) bytes.push_back(label_byte(label));
  put_bytes(w, full_double, labels.size(), 1, bytes);
}

void put_text(seed_writer& w, const std::string& text) {
  // The rows byte is a filler that text_raw does not use. Text over max_text would have its length
  // cut by the modulo and its remaining characters read as the next input.
  w.bytes.insert(w.bytes.end(), {uint8_t(text_raw), 1, uint8_t(text.size())});
  w.bytes.insert(w.bytes.end(), text.begin(), text.end());
}

void write_seed_files(const char* directory, const seed_list& seeds) {
  // The result is not needed: an existing directory also makes mkdir fail, and one that could not
  // be made shows up when fopen fails. Parent directories are not created.
  mkdir(directory, 0755);
  for (const auto& seed : seeds) {
    const std::string path = std::string(directory) + "/" + seed.first;
    FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) {
      std::perror(path.c_str());
      std::exit(1);
    }
    std::fwrite(seed.second.data(), 1, seed.second.size(), file);
    std::fclose(file);
  }
}

const char* seed_directory(int argc, char** argv) {
  // The bound leaves room for the value, so a trailing --write-seeds without a directory gives
  // null.
  for (int k = 1; k + 1 < argc; ++k)
    if (std::strcmp(argv[k], "--write-seeds") == 0) return argv[k + 1];
  return nullptr;
}

// Must run before the fuzzing starts; without the flag it returns and corpus is not called.
void write_seeds_if_asked(int argc, char** argv, seed_list (*corpus)()) {
  if (const char* directory = seed_directory(argc, argv)) {
    write_seed_files(directory, corpus());
    std::exit(0);
  }
}

}  // namespace fuzz_support
