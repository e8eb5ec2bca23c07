#include "call/refusals.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <vector>

namespace {

struct refusal_entry {
  refusal_code code;   // the entry's code, for the table's own check
  const char* format;  // printf format of the text
};

const refusal_entry refusal_table[] = {
    {accepted, ""},
    {not_double, "Error: label vector and instance matrix must be double\n"},
    {not_sparse, "Error: instance matrix must be sparse\n"},
    {params_not_array,
     "Error: [lambda, mu, theta] must be a full double array with at least "
     "three elements\n"},
    {bad_parameter, "Error: %s\n"},
    {label_not_column,
     "Error: label vector must be a full (not sparse) double column\n"},
    {counts_too_large,
     "Error: problem too large: every count must stay below 2^31\n"},
    {train_length,
     "Length of training label vector does not match # of training "
     "instances\n"},
    {test_length,
     "Length of testing label vector does not match # of testing "
     "instances\n"},
    {train_labels_invalid,
     "Error: training labels must be finite class numbers of at least 1\n"},
    {train_label_too_large, "Error: training label too large\n"},
    {train_values_invalid, "Error: training instance values must be finite\n"},
    {products_too_large,
     "Error: problem too large: every array must hold fewer than 2^31 "
     "elements\n"},
    {call_memory,
     "Error: kelvo needs %s for this problem; %s of memory is available\n"},
    {training_kernel_not_finite,
     "Error: training stopped: a kernel value is not a finite number; use a "
     "smaller gamma, degree or coef0, or scale the instances down\n"},
    {training_kernel_too_large,
     "Error: training stopped: the kernel values are too large for the "
     "block step in double precision; use a smaller gamma, degree or coef0, "
     "or scale the instances down\n"},
    {training_diverged,
     "Error: training stopped: the multipliers grew without bound, as the "
     "kernel is not positive semi-definite with these settings; use another "
     "gamma or coef0, a smaller lambda, or the RBF kernel\n"},
    {training_parameters_not_finite,
     "Error: training stopped: m*(1-theta)^2/(2*lambda), or that over mu, is "
     "not a finite number; use a larger lambda or mu, or a theta nearer 1\n"},
    {input_kind, "Error: %s must be a %s\n"},
    {count_mismatch, "Error: %s has %llu %s; it must have %llu, one per %s\n"},
    {class_beyond_alpha,
     "Error: training_label holds class %d, but alpha has %d columns, one "
     "per class\n"},
    {weight_not_linear,
     "Error: w is a linear model: kelvo_predict(w, ...) takes no other "
     "kernel\n"},
    {grid_params_shape,
     "Error: params must be a full double n x 3 matrix of [lambda, mu, "
     "theta] rows\n"},
    {grid_bad_row, "Error: row %llu of params: %s\n"},
    {grid_options,
     "Error: options must be one row of kelvo options (see help kelvo)\n"},
    {grid_gamma_vector, "Error: gamma must be a full double vector\n"},
    {grid_gamma_value, "Error: every gamma must be finite and above 0\n"},
    {grid_gamma_linear,
     "Error: a gamma list needs the polynomial, RBF or sigmoid kernel\n"},
    {grid_folds_vector,
     "Error: folds must be a full double vector, one fold per instance\n"},
    {grid_folds_numbers, "Error: folds must hold fold numbers from 1\n"},
    {grid_folds_few, "Error: folds must hold at least two folds\n"},
    {grid_folds_empty, "Error: every fold from 1 up must hold an instance\n"},
    {grid_seed, "Error: seed must be a non-negative integer\n"},
    {grid_shard, "Error: shard must be [i n], integers with 1 <= i <= n\n"},
    {grid_verbose, "Error: verbose must be a double scalar\n"},
    {grid_data_kind,
     "Error: label must be a double column and instance a sparse double "
     "matrix\n"},
    {grid_too_few, "Error: cross-validation needs at least two instances\n"},
    {grid_memory,
     "Error: kelvo_cv needs %s for one training beside one kernel setting's "
     "matrices; %s of memory is available\n"},
    {grid_rows_memory,
     "Error: kelvo_cv needs %s for one training from kernel rows on demand; "
     "%s of memory is available\n"},
    {file_name, "Error: filename must be a non-empty character row\n"},
    {num_features_kind, "Error: num_features must be one double\n"},
    {num_features_value,
     "Error: num_features must be a whole number from 0 to 2147483647\n"},
    {data_file_error, "Error: %s\n"},
    {write_counts, "Error: data too large: every count must stay below 2^31\n"},
    {write_length,
     "Error: length of label vector does not match # of instances\n"},
    {write_labels, "Error: labels must be finite\n"},
    {write_values, "Error: instance values must be finite\n"},
    {unknown_option, "unknown option\n"},
    {options_refused, ""},
    {unexpected_failure, "Error: %s stopped on an unexpected failure\n"},
    {interrupted, "%s: interrupted\n"},
};

static_assert(sizeof refusal_table / sizeof refusal_table[0] ==
                  size_t(refusal_code_count),
              "one table entry per refusal code");

}  // namespace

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

const char* refusal_format(refusal_code code) {
  return refusal_table[code].format;
}

refusal refuse_formatted(int32_t code, ...) {
  refusal outcome;
  outcome.code = refusal_code(code);
  const char* format = refusal_table[code].format;
  va_list args;
  va_start(args, code);
  va_list again;
  va_copy(again, args);
  const int length = std::vsnprintf(nullptr, 0, format, args);
  va_end(args);
  std::vector<char> text(size_t(length > 0 ? length : 0) + 1, '\0');
  std::vsnprintf(text.data(), text.size(), format, again);
  va_end(again);
  outcome.text = text.data();
  return outcome;
}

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
