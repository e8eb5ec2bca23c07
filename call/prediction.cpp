/*
 * Checks a prediction's arrays and copies them into the problem and model records, either from a
 * training set with alpha and beta or from w alone. Both loaders run kinds, then counts, then
 * products, and copy only once all checks have passed; the model form also has to pass the memory
 * plan. Each check returns a refusal, and the first one in list order is reported. The counts that
 * the checks store in problem are what the later steps size and index by.
 */
#include "call/prediction.h"

namespace {

// Variadic arguments are not converted to the type a format names, and uint64_t need not be
// unsigned long long, so counts printed by %llu are cast to this.
typedef unsigned long long count_text;  // a size as printf shows it

// 0 x 0 passes as an empty column, and so does 0 x 1; 0 x 5 and 1 x 0 do not.
bool is_double_column(const array_view& array) {
  return array.is_double && !array.is_sparse &&
         (array.cols == 1 || (array.rows == 0 && array.cols == 0));
}

bool is_full_double(const array_view& array) {
  return array.is_double && !array.is_sparse;
}

bool is_sparse_double(const array_view& array) {
  return array.is_double && array.is_sparse;
}

// The strict bound makes the later casts to int32_t lossless. It bounds each dimension alone, not
// their product.
bool size_fits(const array_view& array) {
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
  // The arguments follow the order of the format, giving for example: alpha has 9 rows; it must
  // have 10, one per training label.
  return refuse(count_mismatch, name, count_text(count), what,
                count_text(labels), label_name);
}

// The first refusal of a list of checks, or accepted.
refusal first_of(std::initializer_list<refusal> outcomes) {
  // The list is built before this runs, so every check in it is carried out, left to right, even
  // after one has refused. Checks listed together must therefore not rely on one another having
  // passed.
  for (const refusal& outcome : outcomes)
    if (is_refused(outcome)) return outcome;
  return refusal{};
}

// The test set: kinds, counts and sizes.
refusal check_test_set(const array_view& labels, const array_view& instances,
                       problem_set& problem) {
  const refusal kinds = first_of(
      {check_kind(is_double_column(labels), "testing_label",
                  "full double column"),
       check_kind(is_sparse_double(instances), "testing_instance",
                  "sparse double matrix")});
  if (is_refused(kinds)) return kinds;
  // Must come before the cast below, which would otherwise cut off a larger count.
  if (!set_counts_fit(labels, instances)) return refuse(counts_too_large);
  problem.num_test = int32_t(labels.rows);
  return check_count(instances.cols, "testing_instance", "columns",
                     uint64_t(problem.num_test), "testing label");
}

refusal check_model_kinds(const prediction_inputs& in) {
  return first_of({check_kind(is_double_column(in.train_labels),
                              "training_label", "full double column"),
                   check_kind(is_sparse_double(in.train_instances),
                              "training_instance", "sparse double matrix"),
                   check_kind(is_full_double(in.alpha), "alpha",
                              "full double matrix"),
                   check_kind(is_double_column(in.beta), "beta",
                              "full double column")});
}

// training_label, training_instance, alpha, beta. K is the column count of
// alpha and every training label must name one of its classes.
refusal check_model(const prediction_inputs& in, problem_set& problem) {
  const refusal kinds = check_model_kinds(in);
  if (is_refused(kinds)) return kinds;
  if (!set_counts_fit(in.train_labels, in.train_instances) ||
      !size_fits(in.alpha) || !size_fits(in.beta))
    return refuse(counts_too_large);
  // From here on the problem record holds the sizes, even if a later check refuses.
  problem.num_train = int32_t(in.train_labels.rows);
  problem.num_features = int32_t(in.train_instances.rows);
  const uint64_t m = uint64_t(problem.num_train);
  const refusal counts = first_of(
      {check_count(in.train_instances.cols, "training_instance", "columns", m,
                   "training label"),
       check_count(in.alpha.rows, "alpha", "rows", m, "training label"),
       check_count(in.beta.rows, "beta", "rows", m, "training label")});
  if (is_refused(counts)) return counts;
  // Reads the labels only after the kind check has shown they are full doubles. It leaves the
  // largest class number in num_classes for the comparison below.
  const refusal classes =
      read_class_count(in.train_labels, problem.num_train, problem);
  if (is_refused(classes)) return classes;
  const int32_t num_classes = int32_t(in.alpha.cols);
  // A largest label of 5 with 4 columns of alpha is refused. A largest label of 3 is accepted and
  // K becomes 4, since the stride of the copied alpha is its column count, not the largest label.
  if (problem.num_classes > num_classes)
    return refuse(class_beyond_alpha, problem.num_classes, num_classes);
  problem.num_classes = num_classes;
  // Walks num_train columns, which the count check above has matched to the matrix.
  if (!values_finite(in.train_instances, problem.num_train))
    return refuse(train_values_invalid);
  return refusal{};
}

// A rows x cols full matrix as a row-major copy: element (r, c) at
// r*cols + c.
void copy_row_major(const array_view& matrix, std::vector<double>& copy) {
  // The counts are widened to size_t so that the products are not taken in 32 bits. In a 2 x 3
  // matrix, element (1, 0) moves from values[1] to copy[3]. An empty matrix reads nothing.
  const size_t rows = matrix.rows, cols = matrix.cols;
  copy.resize(rows * cols);
  for (size_t r = 0; r < rows; ++r)
    for (size_t c = 0; c < cols; ++c)
      copy[r * cols + c] = matrix.values[r + c * rows];
}

}  // namespace

refusal load_model_prediction(const prediction_inputs& in,
                              const call_settings& settings,
                              problem_set& problem, kernel_options& options,
                              prediction_model& model) {
  // Both checks run whatever the first returns; a refusal of the model is reported ahead of one of
  // the test set.
  const refusal checked = first_of(
      {check_model(in, problem),
       check_test_set(in.test_labels, in.test_instances, problem)});
  if (is_refused(checked)) return checked;
  // Needs the counts of both sets, so it follows both checks.
  if (!products_fit(problem)) return refuse(products_too_large);
  call_sizes sizes = sizes_of(problem, in.train_instances, in.test_instances,
                              options.kernel_type);
  // plan_call takes a copy of sizes, so this has to be set before the call.
  sizes.prediction_only = true;
  const call_plan plan = plan_call(sizes, settings);
  if (!plan.fits) return plan_refusal(plan, settings);
  problem.rows_form = plan.rows_form;
  problem.cache_bytes = plan.cache_bytes;
  // Fills in a gamma left at 0, so it must run before the test Gram matrix is built from the same
  // options.
  load_training_set(in.train_labels, in.train_instances, settings.threads,
                    problem, options);
  load_test_set(in.test_labels, in.test_instances, settings.threads, problem);
  copy_row_major(in.alpha, model.alpha);
  // beta was checked to have num_train rows, so this range covers it exactly.
  model.beta.assign(in.beta.values, in.beta.values + problem.num_train);
  if (options.kernel_type != linear_kernel && !problem.rows_form)
    build_test_gram(problem, options);
  return refusal{};
}

refusal load_weight_prediction(const prediction_inputs& in,
                               const call_settings& settings,
                               problem_set& problem, prediction_model& model) {
  const refusal checked = first_of(
      {check_kind(is_full_double(in.w), "w", "full double matrix"),
       check_test_set(in.test_labels, in.test_instances, problem)});
  if (is_refused(checked)) return checked;
  // Comes after the test set's checks, so their refusals take precedence over an oversized w.
  if (!size_fits(in.w)) return refuse(counts_too_large);
  // K and d come from w itself and must be set before the products are checked.
  problem.num_classes = int32_t(in.w.rows);
  problem.num_features = int32_t(in.w.cols);
  if (!products_fit(problem)) return refuse(products_too_large);
  load_test_set(in.test_labels, in.test_instances, settings.threads, problem);
  copy_row_major(in.w, model.w);
  return refusal{};
}
