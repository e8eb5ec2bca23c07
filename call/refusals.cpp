/*
 * Turns a refusal code and its values into the record a host reports: the kind, the console label
 * and the finished sentence. All three come from one constant table that is indexed by the code
 * itself, so the order of its entries has to be that of the enum. refuse_formatted builds the
 * record and console_line lays it out for a console. Two helpers supply wording for sentences that
 * take text: the broken rule of a parameter triple and a readable memory size.
 */
#include "call/refusals.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

// Whether the console shows "Error: " before the sentence.
enum console_label : bool { bare = false, labelled = true };

struct refusal_entry {
  refusal_code code;    // the entry's code, for the table's own check
  refusal_kind kind;    // how the hosts report it
  console_label label;  // the console's "Error: " before it
  const char* format;   // printf format of the bare sentence
};

// A new code needs its entry at the same place as in the enum. The conversions in a format fix
// what refuse must be given, in number, order and type: count_mismatch takes text, unsigned long
// long, text, unsigned long long, text. Sentences without arguments go through vsnprintf too, so a
// literal percent sign has to be doubled.
const refusal_entry refusal_table[] = {
    {accepted, bad_input, bare,
     ""},
    {not_double, bad_input, labelled,
     "label vector and instance matrix must be double"},
    {not_sparse, bad_input, labelled,
     "instance matrix must be sparse"},
    {params_not_array, bad_input, labelled,
     "[lambda, mu, theta] must be a full double array with at "
     "least three elements"},
    {bad_parameter, bad_input, labelled,
     "%s"},
    {label_not_column, bad_input, labelled,
     "label vector must be a full (not sparse) double column"},
    {counts_too_large, bad_input, labelled,
     "problem too large: every count must stay below 2^31"},
    {train_length, bad_input, bare,
     "Length of training label vector does not match # of "
     "training instances"},
    {test_length, bad_input, bare,
     "Length of testing label vector does not match # of "
     "testing instances"},
    {train_labels_invalid, bad_input, labelled,
     "training labels must be finite class numbers of at least 1"},
    {train_label_too_large, bad_input, labelled,
     "training label too large"},
    {train_values_invalid, bad_input, labelled,
     "training instance values must be finite"},
    {products_too_large, bad_input, labelled,
     "problem too large: every array must hold fewer than 2^31 "
     "elements"},
    {call_memory, over_memory, labelled,
     "kelvo needs %s for this problem; %s of memory is available"},
    {training_kernel_not_finite, bad_input, labelled,
     "training stopped: a kernel value is not a finite number; "
     "use a smaller gamma, degree or coef0, or scale the "
     "instances down"},
    {training_kernel_too_large, bad_input, labelled,
     "training stopped: the kernel values are too large for the "
     "block step in double precision; use a smaller gamma, "
     "degree or coef0, or scale the instances down"},
    {training_diverged, bad_input, labelled,
     "training stopped: the multipliers grew without bound, as "
     "the kernel is not positive semi-definite with these "
     "settings; use another gamma or coef0, a smaller lambda, "
     "or the RBF kernel"},
    {training_parameters_not_finite, bad_input, labelled,
     "training stopped: m*(1-theta)^2/(2*lambda), or that over "
     "mu, is not a finite number; use a larger lambda or mu, or "
     "a theta nearer 1"},
    {input_kind, bad_input, labelled,
     "%s must be a %s"},
    {count_mismatch, bad_input, labelled,
     "%s has %llu %s; it must have %llu, one per %s"},
    {class_beyond_alpha, bad_input, labelled,
     "training_label holds class %d, but alpha has %d columns, "
     "one per class"},
    {weight_not_linear, bad_input, labelled,
     "w is a linear model: kelvo_predict(w, ...) takes no other "
     "kernel"},
    {grid_params_shape, bad_input, labelled,
     "params must be a full double n x 3 matrix of [lambda, mu, "
     "theta] rows"},
    {grid_bad_row, bad_input, labelled,
     "row %llu of params: %s"},
    {grid_options, bad_input, labelled,
     "options must be one row of kelvo options (see help kelvo)"},
    {grid_gamma_vector, bad_input, labelled,
     "gamma must be a full double vector"},
    {grid_gamma_value, bad_input, labelled,
     "every gamma must be finite and above 0"},
    {grid_gamma_linear, bad_input, labelled,
     "a gamma list needs the polynomial, RBF or sigmoid kernel"},
    {grid_folds_vector, bad_input, labelled,
     "folds must be a full double vector, one fold per instance"},
    {grid_folds_numbers, bad_input, labelled,
     "folds must hold fold numbers from 1"},
    {grid_folds_few, bad_input, labelled,
     "folds must hold at least two folds"},
    {grid_folds_empty, bad_input, labelled,
     "every fold from 1 up must hold an instance"},
    {grid_seed, bad_input, labelled,
     "seed must be a non-negative integer"},
    {grid_shard, bad_input, labelled,
     "shard must be [i n], integers with 1 <= i <= n"},
    {grid_verbose, bad_input, labelled,
     "verbose must be a double scalar"},
    {grid_data_kind, bad_input, labelled,
     "label must be a double column and instance a sparse "
     "double matrix"},
    {grid_too_few, bad_input, labelled,
     "cross-validation needs at least two instances"},
    {grid_memory, over_memory, labelled,
     "kelvo_cv needs %s for one training beside one kernel "
     "setting's matrices; %s of memory is available"},
    {grid_rows_memory, over_memory, labelled,
     "kelvo_cv needs %s for one training from kernel rows on "
     "demand; %s of memory is available"},
    {file_name, bad_input, labelled,
     "filename must be a non-empty character row"},
    {num_features_kind, bad_input, labelled,
     "num_features must be one double"},
    {num_features_value, bad_input, labelled,
     "num_features must be a whole number from 0 to 2147483647"},
    {data_file_error, bad_input, labelled,
     "%s"},
    {write_counts, bad_input, labelled,
     "data too large: every count must stay below 2^31"},
    {write_length, bad_input, labelled,
     "length of label vector does not match # of instances"},
    {write_labels, bad_input, labelled,
     "labels must be finite"},
    {write_values, bad_input, labelled,
     "instance values must be finite"},
    {unknown_option, bad_input, bare,
     "unknown option"},
    {options_refused, bad_input, bare,
     ""},
    {unexpected_failure, call_failure, labelled,
     "%s stopped on an unexpected failure"},
    {interrupted, user_interrupt, bare,
     "%s: interrupted"},
};

// refusal_code_count stands last in the enum and so equals the number of codes. This catches a
// missing or surplus entry, but not two that changed places; refusal_table_in_order finds those.
static_assert(sizeof refusal_table / sizeof refusal_table[0] ==
                  size_t(refusal_code_count),
              "one table entry per refusal code");

}  // namespace

// Meant for stops that are failures: the default takes whatever the three cases leave, so a stop
// that is no failure would also be reported as bad parameters.
refusal training_refusal(training_stop stop) {
  switch (stop) {
    case stop_kernel_not_finite:
      return refuse(training_kernel_not_finite);
    case stop_kernel_too_large:
      return refuse(training_kernel_too_large);
    case stop_diverged:
      return refuse(training_diverged);
    default:
      return refuse(training_parameters_not_finite);
  }
}

bool refusal_table_in_order() {
  for (int32_t code = 0; code < refusal_code_count; ++code)
    if (refusal_table[code].code != code) return false;
  return true;
}

// The text still holds its conversions. It is a string literal, so the pointer stays valid and
// must not be freed.
const char* refusal_format(refusal_code code) {
  return refusal_table[code].format;
}

// options_refused is a refusal with an empty sentence, so it gives no line either. A bare entry
// such as unknown_option gives "unknown option" and a line's end, without the prefix.
std::string console_line(const refusal& outcome) {
  if (!is_refused(outcome) || outcome.sentence.empty()) return std::string();
  return (outcome.labelled ? "Error: " : "") + outcome.sentence + "\n";
}

// code indexes the table directly and must lie from 0 to refusal_code_count - 1.
refusal refuse_formatted(int32_t code, ...) {
  refusal outcome;
  outcome.code = refusal_code(code);
  outcome.kind = refusal_table[code].kind;
  outcome.labelled = refusal_table[code].label == labelled;
  const char* format = refusal_table[code].format;
  va_list args;
  va_start(args, code);
  va_list again;
  // The measuring pass uses up args, so the writing pass needs a copy made before it. Each of the
  // two lists has to be closed with its own va_end.
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  // vsnprintf counts without the terminator, hence the extra character: "instance matrix must be
  // sparse" measures 30 and gets 31. A negative result, which reports a formatting error, leaves
  // room for the terminator alone and so an empty sentence.
  std::vector<char> text(size_t(length > 0 ? length : 0) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  outcome.sentence = text.data();
  return outcome;
}

// The rules are tried in the order lambda, mu, theta, and only the first broken one is returned.
// NaN and the infinities fail isfinite; zero and negative values fail the comparison for lambda
// and mu. theta may be negative or above 1, but at exactly 1 the factor (1-theta)^2 would vanish.
const char* broken_parameter_rule(double lambda, double mu, double theta) {
  if (!std::isfinite(lambda) || !(lambda > 0))
    return "lambda must be a finite number above 0";
  if (!std::isfinite(mu) || !(mu > 0))
    return "mu must be a finite number above 0";
  if (!std::isfinite(theta) || theta == 1)
    return "theta must be a finite number other than 1";
  return nullptr;
}

std::string memory_size_text(double bytes) {
  const double mib = 1024.0 * 1024.0;
  char text[32];
  if (bytes < 1024 * mib)
    std::snprintf(text, sizeof text, "%.1f MiB", bytes / mib);
  else
    std::snprintf(text, sizeof text, "%.1f GiB", bytes / (1024 * mib));
  return text;
}
