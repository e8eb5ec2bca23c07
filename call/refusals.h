// Every reason a call is refused, with its sentence and its kind, in one
// table. A check returns a refusal; the host prints its console line
// (Octave, MATLAB) or raises the sentence as the exception of its kind
// (Python).
#ifndef KELVO_CALL_REFUSALS_H
#define KELVO_CALL_REFUSALS_H

#include <cstdint>
#include <string>

#include "solver/stop.h"

enum refusal_code : int32_t {
  accepted = 0,
  // the inputs of a call
  not_double,            // label or instance input not double
  not_sparse,            // instance input not sparse
  params_not_array,      // [lambda, mu, theta] not a full double array of 3
  bad_parameter,         // %s: the broken parameter rule
  label_not_column,      // label input sparse or not a column
  counts_too_large,      // a count at or above 2^31
  train_length,          // training labels and instances differ in count
  test_length,           // testing labels and instances differ in count
  train_labels_invalid,  // a training label not a finite class number >= 1
  train_label_too_large, // a training label at or above 2^31
  train_values_invalid,  // a stored training value not finite
  products_too_large,    // an output array of 2^31 elements or more
  call_memory,           // %s needed, %s available
  // a training that met a value that is not finite
  training_kernel_not_finite,      // a kernel value not finite
  training_kernel_too_large,       // kernel values too large for the block
  training_diverged,               // the multipliers grew without bound
  training_parameters_not_finite,  // the block terms of lambda, mu, theta
  // the inputs of a prediction
  input_kind,            // %s must be a %s
  count_mismatch,        // %s has %llu %s; it must have %llu, one per %s
  class_beyond_alpha,    // a label beyond alpha's columns: %d, %d
  weight_not_linear,     // w with a non-linear kernel
  // the inputs of a cross-validation grid
  grid_params_shape,     // params not an n x 3 matrix
  grid_bad_row,          // row %llu of params: %s
  grid_options,          // the option string refused
  grid_gamma_vector,     // gamma not a full double vector
  grid_gamma_value,      // a gamma not finite and above 0
  grid_gamma_linear,     // a gamma list with the linear kernel
  grid_folds_vector,     // folds not one full double per instance
  grid_folds_numbers,    // folds not fold numbers from 1
  grid_folds_few,        // fewer than two folds
  grid_folds_empty,      // a fold between 1 and the largest holds nothing
  grid_seed,             // seed not a non-negative integer
  grid_shard,            // shard not [i n]
  grid_verbose,          // verbose not a double scalar
  grid_data_kind,        // label not double or instance not sparse double
  grid_too_few,          // fewer than two instances
  grid_memory,           // %s needed, %s available
  grid_rows_memory,      // the same for a training from kernel rows
  // the data files
  file_name,             // filename not a non-empty character row
  num_features_kind,     // num_features not one double
  num_features_value,    // num_features not a whole number in range
  data_file_error,       // %s: what went wrong with the file
  write_counts,          // a count at or above 2^31
  write_length,          // labels and instances differ in count
  write_labels,          // a label not finite
  write_values,          // a stored value not finite
  // any call
  unknown_option,        // an option letter no kernel setting has
  options_refused,       // an option string refused (the host prints
                         // its usage; no text of its own)
  unexpected_failure,    // %s: the function that stopped
  interrupted,           // %s: the function the user interrupted
  refusal_code_count
};

// How a host reports a refusal: as bad input (Python: ValueError), as a
// problem too large for the memory there is (MemoryError), as the user's
// interrupt (KeyboardInterrupt) or as a failure of the call itself.
enum refusal_kind : int32_t {
  bad_input = 0,
  over_memory,
  user_interrupt,
  call_failure,
};

struct refusal {
  refusal_code code = accepted;  // accepted: no refusal
  refusal_kind kind = bad_input;  // how the host reports it
  bool labelled = false;  // the console shows "Error: " before the sentence
  std::string sentence;   // what the user reads, without "Error: " and
                          // without a line's end; empty for
                          // options_refused, whose host prints its usage
};

// The refusal of code (a refusal_code), its table sentence formatted with the
// arguments that follow (printf conventions). Its code is a plain integer:
// the last named parameter before "..." must be a type that passing leaves
// as it is, which an enum is not. Called through refuse.
refusal refuse_formatted(int32_t code, ...);

// The refusal of code, its table sentence formatted with the arguments that
// the text's comment above lists (printf conventions).
template <typename... Arguments>
refusal refuse(refusal_code code, Arguments... arguments) {
  return refuse_formatted(code, arguments...);
}

inline bool is_refused(const refusal& outcome) {
  return outcome.code != accepted;
}

// The refusal of a training that ended in a failure (stop_is_failure(stop)).
refusal training_refusal(training_stop stop);

// True when every entry of the table stands at its code's place.
bool refusal_table_in_order();

// The table's printf format of code's sentence.
const char* refusal_format(refusal_code code);

// The refusal as the console shows it: "Error: " where it is labelled,
// the sentence, the line's end; empty for no refusal or no sentence.
std::string console_line(const refusal& outcome);

// The rules every [lambda, mu, theta] obeys. Null when they hold,
// otherwise the broken rule in words ("lambda must be a finite number
// above 0"), for the call's and the grid's texts alike.
const char* broken_parameter_rule(double lambda, double mu, double theta);

// "812.4 MiB" below 1 GiB, "17.3 GiB" from there on.
std::string memory_size_text(double bytes);

#endif
