// Everything the host hands over is checked here before anything is
// allocated, so that the solver can rely on finite training data, class
// numbers from 1 to K and sizes whose products fit a 32-bit signed integer.
#include "call/training.h"

#include <cmath>

namespace {

// The first refusal of a list of checks, or accepted.
refusal first_of(std::initializer_list<refusal> outcomes) {
  // The braced list is built before this loop starts, so every check in it has already run. The
  // loop settles only which refusal wins, so checks grouped in one list must not depend on each
  // other passing.
  for (const refusal& outcome : outcomes)
    if (is_refused(outcome)) return outcome;
  return refusal{};
}

refusal check_run_settings(const training_request& request) {
  // Written as !(tol > 0) rather than tol <= 0 so that NaN is refused as well; isfinite then stops
  // infinity.
  if (!(request.tol > 0) || !std::isfinite(request.tol))
    return refuse(tol_invalid);
  if (request.max_passes < 1 || request.max_passes > INT32_MAX)
    return refuse(max_iter_invalid);
  return refusal{};
}

refusal check_doubles(const training_request& request) {
  // The test arrays are looked at only when has_test_set is true, so a request without a test set
  // may leave them at their defaults.
  const bool doubles =
      request.train_labels.holds_doubles &&
      request.train_instances.holds_doubles &&
      (!request.has_test_set || (request.test_labels.holds_doubles &&
                                 request.test_instances.holds_doubles));
  return doubles ? refusal{} : refuse(not_double);
}

refusal check_layouts(const training_request& request) {
  const bool taken = layout_taken(request.train_instances) &&
                     (!request.has_test_set ||
                      layout_taken(request.test_instances));
  return taken ? refusal{} : refuse(not_sparse);
}

// lambda, mu, theta: a full double array of three or more elements whose
// values make the training problem well defined.
refusal read_parameters(const number_array& params, problem_set& problem) {
  // Requiring three elements also guarantees rows is at least 1, which the divisions and
  // remainders below rely on.
  if (!params.holds_doubles || params.is_sparse ||
      params.rows * params.cols < 3)
    return refuse(params_not_array);
  // The first three in the array's own order (column-major for a matrix).
  const uint64_t rows = params.rows;
  // Element i sits at row i % rows, column i / rows. A 1x3 row vector is read at (0,0), (0,1),
  // (0,2), a 3x1 column at (0,0), (1,0), (2,0), and a 2x2 matrix at (0,0), (1,0), (0,1).
  problem.lambda = number_at(params, 0 % rows, 0 / rows);
  problem.mu = number_at(params, 1 % rows, 1 / rows);
  problem.theta = number_at(params, 2 % rows, 2 / rows);
  // A null result means the three values are acceptable; otherwise the returned text travels with
  // the refusal as its detail.
  if (const char* why =
          broken_parameter_rule(problem.lambda, problem.mu, problem.theta))
    return refuse(bad_parameter, why);
  return refusal{};
}

refusal check_columns(const training_request& request) {
  const bool columns =
      is_full_column(request.train_labels) &&
      (!request.has_test_set || is_full_column(request.test_labels));
  return columns ? refusal{} : refuse(label_not_column);
}

// The count of instances against the count of labels, in the host's
// words.
refusal check_length(request_host host, const instance_set& instances,
                     const number_array& labels, refusal_code mex_code) {
  // The Python host gets one code for either set, while the other host gets mex_code, which the
  // caller picks to tell the training set from the test set.
  if (uint64_t(instances.count) == labels.rows) return refusal{};
  return refuse(host == python_host ? class_count_misfit : mex_code);
}

// The class count: the largest label, or the count given when there is
// one (no label above it).
refusal read_classes(const number_array& labels, int32_t given,
                     problem_set& problem) {
  int32_t largest = 0;
  // Needs problem.num_train set beforehand, since that is how many labels are scanned.
  const refusal classes = read_class_count(labels, problem.num_train, largest);
  if (is_refused(classes)) return classes;
  // With labels up to 3, a given count of 5 yields 5 classes, two of them without instances; a
  // given count of 2 is refused, and 0 yields 3.
  if (given > 0 && largest > given) return refuse(class_beyond_count);
  problem.num_classes = given > 0 ? given : largest;
  return refusal{};
}

// Every check of a training call that needs no allocation, in the order
// the refusals take precedence. Fills the sizes and parameters of problem
// and the stored entries of both sets.
refusal check_training_request(const training_request& request,
                               const call_settings& settings,
                               problem_set& problem, int64_t& train_stored,
                               int64_t& test_stored) {
  const int32_t workers = settings.threads;
  // These four are independent of each other and can share one list. The later checks run one at a
  // time because they build on what earlier ones accepted or stored in problem.
  refusal outcome = first_of({check_run_settings(request),
                              check_doubles(request), request.options_outcome,
                              check_layouts(request)});
  if (is_refused(outcome)) return outcome;
  outcome = read_parameters(request.params, problem);
  if (is_refused(outcome)) return outcome;
  outcome = check_columns(request);
  if (is_refused(outcome)) return outcome;
  // The counts are checked while still 64-bit; the int32_t casts below come only after both sets
  // have been accepted, so keep this order.
  outcome = check_set_counts(request.train_labels, request.train_instances,
                             workers, counts_too_large, train_stored);
  if (!is_refused(outcome) && request.has_test_set)
    outcome = check_set_counts(request.test_labels, request.test_instances,
                               workers, counts_too_large, test_stored);
  if (is_refused(outcome)) return outcome;
  problem.num_train = int32_t(request.train_labels.rows);
  problem.num_features = int32_t(request.train_instances.features);
  problem.num_test =
      request.has_test_set ? int32_t(request.test_labels.rows) : 0;
  outcome = check_length(request.host, request.train_instances,
                         request.train_labels, train_length);
  if (!is_refused(outcome) && request.has_test_set)
    outcome = check_length(request.host, request.test_instances,
                           request.test_labels, test_length);
  if (is_refused(outcome)) return outcome;
  // The structure is checked before the stored values are scanned for finiteness further down, so
  // that scan works on entry lists already accepted.
  outcome = check_set_structure(request.train_instances);
  if (!is_refused(outcome) && request.has_test_set)
    outcome = check_set_structure(request.test_instances);
  if (is_refused(outcome)) return outcome;
  outcome = read_classes(request.train_labels, request.num_classes, problem);
  if (is_refused(outcome)) return outcome;
  if (!set_values_finite(request.train_instances, workers))
    return refuse(train_values_invalid);
  // Has to come last: it multiplies num_classes, which read_classes has only just set, with the
  // sizes stored above.
  if (!products_fit(problem)) return refuse(products_too_large);
  return refusal{};
}

}  // namespace

bool layout_taken(const instance_set& set) {
  return set.rule != as_stored || set.layout == compressed_layout;
}

refusal check_set_kinds(const number_array& labels,
                        const instance_set& instances) {
  if (!labels.holds_doubles || !instances.holds_doubles)
    return refuse(not_double);
  if (!layout_taken(instances)) return refuse(not_sparse);
  return refusal{};
}

bool products_fit(const problem_set& problem) {
  const uint64_t m = uint64_t(problem.num_train);
  const uint64_t k = uint64_t(problem.num_classes);
  // The operands are widened first, so the multiplication itself cannot overflow: two non-negative
  // int32_t values give less than 2^62. In 32 bits, 100000 instances times 30000 classes would
  // already exceed the signed range before the comparison. A product equal to size_limit is
  // refused.
  const uint64_t products[] = {m * k, uint64_t(problem.num_test) * k,
                               k * uint64_t(problem.num_features)};
  for (uint64_t product : products)
    if (product >= size_limit) return false;
  return true;
}

void apply_default_gamma(int32_t num_features, kernel_options& options) {
  // Only an exact 0 counts as "not given", and other kernels keep their gamma untouched. With 4
  // features gamma becomes 0.25; with none it stays 0, which avoids a division by zero.
  if (options.kernel_type == rbf_kernel && options.gamma == 0 &&
      num_features > 0)
    options.gamma = 1.0 / num_features;
}

// Works from sizes alone, so a call that does not fit is turned away before its arrays are copied.
// On refusal the form and cache budget in problem keep their previous values.
refusal plan_problem(problem_set& problem, int64_t train_stored,
                     int64_t test_stored, int32_t kernel_type,
                     bool prediction_only, const call_settings& settings) {
  call_sizes sizes;
  sizes.num_train = problem.num_train;
  sizes.num_features = problem.num_features;
  sizes.num_classes = problem.num_classes;
  sizes.num_test = problem.num_test;
  sizes.train_capacity = train_stored;
  sizes.test_capacity = test_stored;
  sizes.kernel_type = kernel_type;
  sizes.prediction_only = prediction_only;
  const call_plan plan = plan_call(sizes, settings);
  if (!plan.fits) return plan_refusal(plan, settings);
  problem.rows_form = plan.rows_form;
  problem.gram_once = plan.gram_once;
  problem.cache_bytes = plan.cache_bytes;
  return refusal{};
}

// Expects num_train and workers to be set in problem. The norms are computed from the copied
// entries, so the copy has to precede them.
void load_training_set(const number_array& labels,
                       const instance_set& instances, int64_t stored,
                       problem_set& problem) {
  copy_labels(labels, problem.num_train, problem.train_labels);
  copy_instances(instances, stored, problem.workers, problem.train_pool,
                 problem.train_instances);
  fill_squared_norms(problem.train_instances, problem.workers,
                     problem.train_sq_norms);
}

void load_test_set(const number_array* labels, const instance_set& instances,
                   int64_t stored, problem_set& problem) {
  // Without labels the vector is still filled to num_test zeros, so code that indexes it per test
  // instance needs no special case.
  if (labels)
    copy_labels(*labels, problem.num_test, problem.test_labels);
  else
    problem.test_labels.assign(size_t(problem.num_test), 0.0);
  copy_instances(instances, stored, problem.workers, problem.test_pool,
                 problem.test_instances);
}

// Runs in stages: check everything, plan the memory, copy the data, then tabulate. Both early
// returns come before the load functions, and each stage reads fields of problem that the one
// before has filled.
refusal load_training_request(const training_request& request,
                              const call_settings& settings,
                              problem_set& problem, kernel_options& options) {
  int64_t train_stored = 0, test_stored = 0;
  const refusal checked = check_training_request(
      request, settings, problem, train_stored, test_stored);
  if (is_refused(checked)) return checked;
  // Copied only once the checks have passed, so a refused request leaves the caller's options
  // alone; a refusal by the plan comes after this and does not.
  options = request.options;
  const refusal planned = plan_problem(problem, train_stored, test_stored,
                                       options.kernel_type, false, settings);
  if (is_refused(planned)) return planned;
  // The load functions and the Gram build take their thread count from problem, not from settings,
  // so this must precede them.
  problem.workers = settings.threads;
  load_training_set(request.train_labels, request.train_instances,
                    train_stored, problem);
  // Must happen before the Gram matrices are built, since kernel values computed with gamma still
  // at 0 would not match the options handed back.
  apply_default_gamma(problem.num_features, options);
  if (request.has_test_set)
    load_test_set(&request.test_labels, request.test_instances, test_stored,
                  problem);
  // rows_form alone computes rows on demand and needs no matrix. With gram_once also set, the rows
  // are taken from the tabulated training matrix, so it is built after all. The linear kernel
  // skips the build whatever the plan chose.
  if (options.kernel_type != linear_kernel &&
      (!problem.rows_form || problem.gram_once))
    build_gram_matrices(problem, options);
  return refusal{};
}

refusal load_training_data(const number_array& labels,
                           const instance_set& instances,
                           int32_t num_classes, const call_settings& settings,
                           problem_set& problem) {
  if (!is_full_column(labels)) return refuse(label_not_column);
  int64_t stored = 0;
  refusal outcome = check_set_counts(labels, instances, settings.threads,
                                     counts_too_large, stored);
  if (is_refused(outcome)) return outcome;
  if (uint64_t(instances.count) != labels.rows) return refuse(train_length);
  outcome = check_set_structure(instances);
  if (is_refused(outcome)) return outcome;
  // Stored before read_classes, which scans num_train labels, and before products_fit, which
  // multiplies both sizes.
  problem.num_train = int32_t(labels.rows);
  problem.num_features = int32_t(instances.features);
  outcome = read_classes(labels, num_classes, problem);
  if (is_refused(outcome)) return outcome;
  if (!set_values_finite(instances, settings.threads))
    return refuse(train_values_invalid);
  // num_test is not assigned in this function, so the test product uses whatever the caller's
  // record already holds.
  if (!products_fit(problem)) return refuse(products_too_large);
  problem.workers = settings.threads;
  load_training_set(labels, instances, stored, problem);
  return refusal{};
}

refusal check_data_set(const number_array& labels,
                       const instance_set& instances) {
  const refusal kinds = check_set_kinds(labels, instances);
  if (is_refused(kinds)) return kinds;
  if (!is_full_column(labels)) return refuse(label_not_column);
  int64_t stored = 0;
  // Passes 1 as the worker count, and the stored count is needed only as an output argument, as
  // nothing is copied here.
  const refusal counts =
      check_set_counts(labels, instances, 1, write_counts, stored);
  if (is_refused(counts)) return counts;
  if (uint64_t(instances.count) != labels.rows) return refuse(write_length);
  // Labels such as 0, -1 or 2.5 pass here because read_classes is not involved; only NaN and
  // infinities are refused. The labels are scanned before the instance values, so a bad label is
  // reported first when both are at fault.
  for (uint64_t i = 0; i < labels.rows; ++i)
    if (!std::isfinite(number_at(labels, i, 0))) return refuse(write_labels);
  if (!set_values_finite(instances, 1)) return refuse(write_values);
  return refusal{};
}
