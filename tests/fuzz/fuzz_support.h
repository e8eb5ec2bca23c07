// What the fuzz targets of the module's functions share: reading their
// bytes, the codec of a whole call (its header of knobs, its inputs and
// their values), the environment a call runs in, running it and checking
// the promises every function keeps, and writing seeds in the same codec.
//
// The codec of a call (a missing byte reads as 0):
//   nrhs byte, nlhs byte (see decode_header), thread byte (its low six
//   bits b: one thread when b is 0, else 2 + b % 3; bit 5 also asks for
//   the training matrix with each pair once where the form has it; its top
//   two bits: the Gram form, see gram_form), rand() seed, allocation
//   failure (b >= 248: fail after b - 248 matrix creations); then the
//   target's inputs, each read by decode_input or by the target's own
//   rules.
// An input (decode_input): a kind byte (input_kind, modulo kind_count), a
// rows byte, a cols byte (both modulo max_side + 1), then its payload:
// one value byte per element, column-major (decode_value, or decode_label
// for training labels), a spare-capacity byte first for sparse_spare, or
// its characters.
#ifndef KELVO_TESTS_FUZZ_FUZZ_SUPPORT_H
#define KELVO_TESTS_FUZZ_FUZZ_SUPPORT_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "hosts/test/test_host.h"

namespace fuzz_support {

// ---- reading bytes and stopping on a broken promise ------------------------

struct byte_reader {
  const uint8_t* data;  // [size] the fuzzer's bytes
  size_t size;          // byte count
  size_t next;          // index of the next byte to read
};

// The next byte, or 0 past the end.
uint8_t read_byte(byte_reader& in);

[[noreturn]] void violation(const char* what);
void require(bool condition, const char* what);

bool same_bits(const std::vector<double>& a, const std::vector<double>& b);
bool has_shape(const mxArray* array, size_t rows, size_t cols);

// ---- values ----------------------------------------------------------------

// Bytes from special_first on decode to these in turn: zeros, extremes,
// non-numbers and the powers of two at the 32-bit limits.
extern const double special_values[];
extern const size_t special_count;

constexpr uint8_t zero_first = 160;     // bytes 160-207 decode to 0
constexpr uint8_t special_first = 208;  // bytes 208-255 to special_values

// Bytes below zero_first: quarter steps from -12 to 27.75 (0 is byte 48, 1
// is byte 52); then 0, then special_values. Class numbers stay below 28, so
// K stays small; the huge values are refused as labels.
double decode_value(uint8_t b);

// Training labels: bytes below zero_first are class numbers and fractions
// from 1 to 6.75 (K stays at 6 or below), the others as in decode_value.
double decode_label(uint8_t b);

// count values of the next count bytes, by decode_label when labels.
std::vector<double> read_values(byte_reader& in, size_t count, bool labels);

// The bytes that decode to a value on the quarter grid, to a training label
// from 1 to 6.75 on it, and to special_values[k].
uint8_t value_byte(double value);
uint8_t label_byte(double label);
uint8_t special_byte(size_t k);

// ---- inputs ----------------------------------------------------------------

// Input kinds, one per value of the kind byte (modulo their count).
enum input_kind : uint8_t {
  full_double,
  sparse_double,
  sparse_spare,  // sparse double with unused capacity
  logical_full,
  logical_sparse,
  single_full,
  single_sparse,
  text_raw,     // one row of the payload bytes as characters
  text_tokens,  // one row joined from option tokens, one byte each
  text_matrix,  // rows x cols characters, column-major
  empty_double,
  kind_count
};

constexpr size_t max_text = 32;    // characters of a text_raw row
constexpr size_t max_tokens = 16;  // tokens of a text_tokens row

// Option tokens for text rows: letters, numbers and junk.
extern const char* const option_tokens[];
extern const size_t option_token_count;

// One input in the codec above, rows and cols below max_side + 1; labels
// takes its values from decode_label.
mxArray* decode_input(byte_reader& in, bool labels, size_t max_side);

// ---- the header of knobs and the environment -------------------------------

// The Gram form of a call, from the thread byte's top two bits: KELVO_GRAM
// unset, kernel rows on demand with a cache of 1 MB or the smallest cache,
// or the tabulated matrices.
enum gram_form : uint8_t {
  form_unset,
  form_rows,
  form_rows_smallest,
  form_tabulated,
};

constexpr int input_room = 12;  // inputs a call may hold
constexpr int slot_room = 8;    // output slots handed to a call, spares too

struct call_inputs {
  int nrhs = 0;                            // inputs handed to the function
  int nlhs = 0;                            // outputs asked for
  int threads = 1;                         // KELVO_NUM_THREADS
  gram_form form = form_unset;             // KELVO_GRAM and KELVO_CACHE_MB
  bool pairs_once = false;  // rows: taken from the training matrix with
                            // each pair once; tabulated: that matrix
  unsigned rand_seed = 0;                  // rand() is seeded with it
  long failure_after = -1;                 // armed allocation failure, or -1
  mxArray* in[input_room] = {};            // [nrhs] the inputs
  std::vector<double> before[input_room];  // [nrhs] their values before
};

// How a target reads the header's counts: nrhs is the byte modulo
// max_inputs + 1, or usual_inputs for every byte below usual_below when
// usual_inputs is not 0; nlhs is the byte modulo max_outputs + 1.
struct header_rules {
  int max_inputs;
  int max_outputs;
  int usual_inputs;
};
constexpr uint8_t usual_below = 240;

void decode_header(byte_reader& in, const header_rules& rules,
                   call_inputs& call);

// Sets KELVO_NUM_THREADS, KELVO_GRAM and KELVO_CACHE_MB for a call.
void set_environment(int threads, gram_form form, bool pairs_once = false);

// Input position of call becomes array, its values kept to compare.
void set_input(call_inputs& call, int position, mxArray* array);

// Releases the inputs; the host's live-array count must then be baseline.
void release_inputs(call_inputs& call, long baseline);

// ---- the call and its checks -----------------------------------------------

typedef void (*mex_function)(int nlhs, mxArray* plhs[], int nrhs,
                             const mxArray* prhs[]);

// What a target's function promises beyond what every function does.
struct output_rules {
  int slots_filled;  // outputs it fills at most
  // Checks the outputs of a call that succeeded (out[0] is not 0x0);
  // written slots were written.
  void (*check_success)(const call_inputs& call, mxArray* const out[],
                        int written);
};

// Runs function on call in call's environment, with its allocation failure
// armed, and checks what every function promises (abort() on a violation):
//   - exactly min(max(nlhs, 1), slots_filled) output slots are written,
//     a prefix, none beyond (fewer after a bad_alloc, which comes out only
//     when armed);
//   - on a refusal every output is 0x0, on success rules.check_success
//     holds;
//   - no arrays are created besides the outputs, the inputs are left as
//     they were, the records are released, and releasing the outputs
//     brings the host's live-array count back to where it was.
// With FUZZ_CALL_VERBOSE set it prints the call, its console text and its
// outputs. Returns the values of the outputs (none after a bad_alloc).
std::vector<std::vector<double>> run_checked_call(mex_function function,
                                                  const call_inputs& call,
                                                  const output_rules& rules);

// Runs call again on one thread with the tabulated matrices whole and no
// allocation failure, and requires (promise) that it gives values, the
// outputs of call, bit for bit.
void require_reference_bits(mex_function function, const call_inputs& call,
                            const output_rules& rules,
                            const std::vector<std::vector<double>>& values,
                            const char* promise);

// The slot helpers run_checked_call uses, for targets with calls of their
// own: slots set to the sentinel, the length of the written prefix (every
// slot after it still the sentinel, none in it null), all 0x0.
void clear_slots(mxArray* out[]);
int written_slots(mxArray* const out[]);
bool all_empty(mxArray* const out[], int count);

// ---- the seed corpus -------------------------------------------------------

// Bytes of a call in the codec, written by a target's seed mode.
struct seed_writer {
  std::vector<uint8_t> bytes;  // the encoded call so far
};

// The header; threads and form as the thread byte gives them, rand() seed 1.
void put_header(seed_writer& w, int nrhs, int nlhs, int threads,
                gram_form form = form_unset, int failure_after = -1);
// A matrix of kind full_double, sparse_double or sparse_spare (three spare
// slots) from its value bytes, column-major; or from its values on the
// quarter grid.
void put_bytes(seed_writer& w, input_kind kind, size_t rows, size_t cols,
               const std::vector<uint8_t>& bytes);
void put_matrix(seed_writer& w, input_kind kind, size_t rows, size_t cols,
                const std::vector<double>& values);
// A column of training labels from 1 to 6.75 on the quarter grid.
void put_labels(seed_writer& w, const std::vector<double>& labels);
// A text row of up to max_text characters.
void put_text(seed_writer& w, const std::string& text);

// Seeds by file name: (name, bytes) pairs.
typedef std::vector<std::pair<std::string, std::vector<uint8_t>>> seed_list;

// Writes each seed as a file of directory, made if missing.
void write_seed_files(const char* directory, const seed_list& seeds);

// The directory after --write-seeds among the arguments, or null.
const char* seed_directory(int argc, char** argv);

// With --write-seeds DIR among the arguments, writes the seeds corpus()
// gives into DIR and ends the process.
void write_seeds_if_asked(int argc, char** argv, seed_list (*corpus)());

}  // namespace fuzz_support

#endif
