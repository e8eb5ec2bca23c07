/*
 * Checks a prediction's arrays, plans its memory and copies them into the problem and model the
 * solver reads. load_prediction_request runs one of two check chains, for w or for the training
 * set with alpha and beta, then the plan, then the load; a refusal at one stage ends the call. The
 * checks also write the counts of classes, features and instances into the shared problem, where
 * the later stages find them, so the stages cannot change places.
 */
#include "call/prediction.h"

namespace {

// Variadic arguments are not converted to what the format names, and %llu reads an unsigned long
// long, which uint64_t need not be, so counts are cast to this type.
typedef unsigned long long count_text;  // a size as printf shows it

// An empty 0 x 0 array passes as a column without rows, while 0 x 3 and a 1 x 5 row are refused.
bool is_double_column(const number_array& array) {
  return array.holds_doubles && !array.is_sparse &&
         (array.cols == 1 || (array.rows == 0 && array.cols == 0));
}

bool is_full_double(const number_array& array) {
  return array.holds_doubles && !array.is_sparse;
}

// The layout matters only for a set that is as_stored, which must then be compressed; under
// another rule it is not looked at.
bool is_sparse_double(const instance_set& set) {
  return set.holds_doubles && (set.rule != as_stored ||
                               set.layout == compressed_layout);
}

bool size_fits(const number_array& array) {
  return array.rows < size_limit && array.cols < size_limit;
}

// One check of an input's kind: name is the input's name in the usage text.
refusal check_kind(bool fits, const char* name, const char* kind) {
  return fits ? refusal{} : refuse(input_kind, name, kind);
}

// A count of rows or columns that must match the count of labels.
refusal check_count(uint64_t count, const char* name, const char* what,
                    uint64_t labels, const char* label_name) {
  if (count == labels) return refusal{};
  return refuse(count_mismatch, name, count_text(count), what,
                count_text(labels), label_name);
}

// The first refusal of a list of checks, or accepted.
refusal first_of(std::initializer_list<refusal> outcomes) {
  // The braced list is evaluated in full, left to right, before this loop, so checks behind a
  // refused one have run as well. A check in a list must not count on an earlier one having
  // passed; its place decides whose refusal is reported.
  for (const refusal& outcome : outcomes)
    if (is_refused(outcome)) return outcome;
  return refusal{};
}

// The test set: kinds, counts and sizes.
refusal check_test_set(const prediction_request& in, problem_set& problem,
                       int64_t& stored) {
  const refusal kinds = first_of(
      {check_kind(!in.has_test_labels || is_double_column(in.test_labels),
                  "testing_label", "full double column"),
       check_kind(is_sparse_double(in.test_instances), "testing_instance",
                  "sparse double matrix")});
  if (is_refused(kinds)) return kinds;
  // A local copy, so that a call without test labels can be given a matching row count: with 50
  // instances labels.rows becomes 50, num_test follows from it and the length check holds.
  number_array labels = in.test_labels;
  if (!in.has_test_labels) labels.rows = uint64_t(in.test_instances.count);
  const refusal counts = check_set_counts(labels, in.test_instances,
                                          problem.workers, counts_too_large,
                                          stored);
  if (is_refused(counts)) return counts;
  problem.num_test = int32_t(labels.rows);
  const refusal length =
      check_count(uint64_t(in.test_instances.count), "testing_instance",
                  "columns", uint64_t(problem.num_test), "testing label");
  if (is_refused(length)) return length;
  return check_set_structure(in.test_instances);
}

refusal check_model_kinds(const prediction_request& in) {
  return first_of({check_kind(is_double_column(in.train_labels),
                              "training_label", "full double column"),
                   check_kind(is_sparse_double(in.train_instances),
                              "training_instance", "sparse double matrix"),
                   check_kind(is_full_double(in.alpha), "alpha",
                              "full double matrix"),
                   check_kind(is_double_column(in.beta), "beta",
                              "full double column")});
}

// The model's counts against m, and alpha's columns against a K given, in
// the host's words.
refusal check_model_counts(const prediction_request& in, uint64_t m) {
  if (in.host == python_host) {
    const bool fit = in.train_labels.rows == m && in.alpha.rows == m &&
                     in.beta.rows == m &&
                     in.alpha.cols == uint64_t(in.num_classes);
    return fit ? refusal{} : refuse(model_arrays_misfit);
  }
  // Here m is the label count. With 99 labels and 100 instances the user reads "training_instance
  // has 100 columns; it must have 99, one per training label".
  return first_of({check_count(uint64_t(in.train_instances.count),
                               "training_instance", "columns", m,
                               "training label"),
                   check_count(in.alpha.rows, "alpha", "rows", m,
                               "training label"),
                   check_count(in.beta.rows, "beta", "rows", m,
                               "training label")});
}

// training_label, training_instance, alpha, beta. K is the column count of
// alpha and every training label must name one of its classes.
refusal check_model(const prediction_request& in, problem_set& problem,
                    int64_t& stored) {
  const refusal kinds = check_model_kinds(in);
  if (is_refused(kinds)) return kinds;
  number_array labels = in.train_labels;
  // For Python m is the instance count, and check_model_counts holds the labels against it; for
  // the other hosts m stays the label count and the instances are held against that.
  if (in.host == python_host) labels.rows = uint64_t(in.train_instances.count);
  const refusal counts = check_set_counts(labels, in.train_instances,
                                          problem.workers, counts_too_large,
                                          stored);
  if (is_refused(counts)) return counts;
  // Has to precede the cast of alpha's columns to int32_t further down, which would change a count
  // that does not fit.
  if (!size_fits(in.alpha) || !size_fits(in.beta))
    return refuse(counts_too_large);
  problem.num_train = int32_t(labels.rows);
  problem.num_features = in.num_features > 0
                             ? in.num_features
                             : int32_t(in.train_instances.features);
  const refusal matched = first_of(
      {check_model_counts(in, uint64_t(problem.num_train)),
       check_set_structure(in.train_instances)});
  if (is_refused(matched)) return matched;
  int32_t largest = 0;
  const refusal classes =
      read_class_count(in.train_labels, problem.num_train, largest);
  if (is_refused(classes)) return classes;
  // K is alpha's width, not the largest label, so a class without training instances is kept:
  // labels up to 2 with 3 columns give num_classes 3, while a label 4 with 3 columns is refused.
  const int32_t num_classes = int32_t(in.alpha.cols);
  if (largest > num_classes)
    return refuse(class_beyond_alpha, largest, num_classes);
  problem.num_classes = num_classes;
  if (!set_values_finite(in.train_instances, problem.workers))
    return refuse(train_values_invalid);
  return refusal{};
}

// w: its kind, its sizes and (given K and d) its shape.
refusal check_weights(const prediction_request& in, problem_set& problem) {
  const refusal kind =
      check_kind(is_full_double(in.w), "w", "full double matrix");
  if (is_refused(kind)) return kind;
  if (in.host == python_host &&
      (in.w.rows != uint64_t(in.num_classes) ||
       in.w.cols != uint64_t(in.num_features)))
    return refuse(weights_misfit);
  problem.num_classes = int32_t(in.w.rows);
  problem.num_features = int32_t(in.w.cols);
  return refusal{};
}

// The model's refusal is reported before the test set's. The products come last, as they need the
// counts both checks write into problem.
refusal check_model_form(const prediction_request& in, problem_set& problem,
                         int64_t& train_stored, int64_t& test_stored) {
  const refusal checked =
      first_of({check_model(in, problem, train_stored),
                check_test_set(in, problem, test_stored)});
  if (is_refused(checked)) return checked;
  if (!products_fit(problem)) return refuse(products_too_large);
  return refusal{};
}

refusal check_weight_form(const prediction_request& in, problem_set& problem,
                          int64_t& test_stored) {
  const refusal checked = first_of(
      {check_weights(in, problem), check_test_set(in, problem, test_stored)});
  if (is_refused(checked)) return checked;
  // Confirms that the int32_t counts check_weights took from w are exact before products_fit
  // relies on them.
  if (!size_fits(in.w)) return refuse(counts_too_large);
  if (!products_fit(problem)) return refuse(products_too_large);
  return refusal{};
}

}  // namespace

refusal load_prediction_request(const prediction_request& in,
                                const call_settings& settings,
                                problem_set& problem, kernel_options& options,
                                prediction_model& model) {
  if (is_refused(in.options_outcome)) return in.options_outcome;
  // With w there are no training instances to evaluate a kernel against, so only the linear kernel
  // can be applied.
  if (in.weight_form && in.options.kernel_type != linear_kernel)
    return refuse(weight_not_linear);
  problem.workers = settings.threads;
  options = in.options;
  int64_t train_stored = 0, test_stored = 0;
  const refusal checked =
      in.weight_form
          ? check_weight_form(in, problem, test_stored)
          : check_model_form(in, problem, train_stored, test_stored);
  if (is_refused(checked)) return checked;
  // The arrays are copied only once the plan is accepted. In the w form train_stored is still 0
  // here.
  const refusal planned = plan_problem(problem, train_stored, test_stored,
                                       options.kernel_type, true, settings);
  if (is_refused(planned)) return planned;
  const number_array* test_labels =
      in.has_test_labels ? &in.test_labels : nullptr;
  if (in.weight_form) {
    load_test_set(test_labels, in.test_instances, test_stored, problem);
    copy_row_major(in.w, model.w);
    return refusal{};
  }
  load_training_set(in.train_labels, in.train_instances, train_stored,
                    problem);
  // The default depends on num_features, which the checks have set, and has to be in options
  // before build_test_gram takes them.
  apply_default_gamma(problem.num_features, options);
  load_test_set(test_labels, in.test_instances, test_stored, problem);
  copy_row_major(in.alpha, model.alpha);
  model.beta.resize(size_t(problem.num_train));
  // The checks made beta's rows equal num_train, so each index is in range.
  for (int32_t i = 0; i < problem.num_train; ++i)
    model.beta[size_t(i)] = number_at(in.beta, uint64_t(i), 0);
  // Done last, since it needs the loaded sets and the resolved gamma; the linear kernel and the
  // rows form skip it.
  if (options.kernel_type != linear_kernel && !problem.rows_form)
    build_test_gram(problem, options);
  return refusal{};
}
