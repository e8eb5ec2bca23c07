// The extension kelvo._core: the Python host's entry, its functions and
// their named arguments. Each reads its arrays (arrays.h), runs its call
// (host_call.h) and hands back NumPy arrays; the estimators
// (python/kelvo/) do everything else in Python.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "call/prediction.h"
#include "call/settings.h"
#include "call/training.h"
#include "console/messages.h"
#include "console/profile.h"
#include "grid/request.h"
#include "grid/folds.h"
#include "grid/grid.h"
#include "python/src/arrays.h"
#include "python/src/convert.h"
#include "python/src/host_call.h"
#include "solver/driver.h"
#include "solver/random_stream.h"

namespace py = pybind11;

namespace {

// A fit's progress lines: when it started on the profile clock.
struct fit_progress {
  double started = 0;
};

// One line per outer iteration once a fit has run for a few seconds.
void print_iteration(void* context, int32_t iteration) {
  const fit_progress& progress = *static_cast<const fit_progress*>(context);
  const double seconds = profile_clock() - progress.started;
  if (seconds < 3) return;
  char line[128];
  std::snprintf(line, sizeof line,
                "kelvo: outer iteration %d done, %lld passes, %.1f s\n",
                iteration, static_cast<long long>(current_profile.passes),
                seconds);
  print_to_python(line);
}

// Trains; returns (alpha, beta, w or None, gamma used, stop, passes), stop
// being "converged", "pass_budget" (the last pass series ran max_iter
// passes) or "outer_iterations" (10 outer iterations ran without the
// change falling below 0.01), passes those of every series together. tol
// is the pass tolerance, max_iter the pass budget of each series; the
// defaults are the Octave call's. The visit order is drawn from the
// project's stream seeded with seed, as the Octave call after
// kelvo_seed(seed) draws it. A training that is not finite raises
// ValueError with its cause.
py::tuple fit(const py::tuple& instances, const py::array& class_numbers,
              int32_t num_classes, double lambda, double mu, double theta,
              int32_t kernel_type, int32_t degree, double gamma, double coef0,
              uint32_t seed, int32_t threads, int32_t verbose,
              bool main_thread, double tol, int64_t max_iter) {
  const double params[3] = {lambda, mu, theta};
  const instance_set set = read_matrix(instances);
  const training_request request = fit_request(
      set, read_vector(class_numbers, "the class numbers"), num_classes,
      params, read_kernel(kernel_type, degree, gamma, coef0), tol, max_iter);
  kernel_options used;
  solve_result result;
  run_host_call(main_thread, verbose > 0, [&] {
    fit_progress progress{profile_clock()};
    problem_set problem;
    const call_settings settings = call_settings_for(threads);
    require_accepted(
        load_training_request(request, settings, problem, used));
    random_stream stream;
    seed_random_stream(stream, seed);
    training_run run;
    run.predict_test_set = false;
    run.random = &stream;
    run.eps = tol;
    run.max_passes = int32_t(max_iter);
    run.iteration_done = verbose > 0 ? print_iteration : nullptr;
    run.iteration_context = &progress;
    run_training(problem, used, run, result);
    if (stop_is_failure(result.stop))
      throw call_refused{training_refusal(result.stop)};
  });
  const size_t m = size_t(set.count);
  const size_t k = size_t(num_classes);
  const size_t d = size_t(set.features);
  py::object w = py::none();
  if (result.has_w) w = make_array(result.w, k, d);
  return py::make_tuple(make_array(result.alpha, m, k),
                        make_vector(result.beta, m), w, used.gamma,
                        stop_name(result.stop), result.passes);
}

// Scores the instances of test with a fitted model: (decision values,
// predicted class numbers 1 .. K), the bits the Octave call gives its test
// set.
py::tuple decide(const py::tuple& support, const py::array& support_classes,
                 const py::array& alpha, const py::array& beta,
                 const py::object& w, int32_t num_classes,
                 int32_t num_features, int32_t kernel_type, int32_t degree,
                 double gamma, double coef0, const py::tuple& test,
                 int32_t threads, bool main_thread) {
  const kernel_options options = read_kernel(kernel_type, degree, gamma, coef0);
  const instance_set test_set = read_matrix(test);
  instance_set support_set;
  number_array classes, alphas, betas, weights;
  if (kernel_type == linear_kernel) {
    weights = read_numbers(w.cast<py::array>(), "w");
  } else {
    support_set = read_matrix(support);
    classes = read_vector(support_classes, "the support classes");
    alphas = read_numbers(alpha, "alpha");
    betas = read_vector(beta, "beta");
  }
  const prediction_request request =
      decide_request(support_set, classes, alphas, betas, weights,
                     num_classes, num_features, options, test_set);
  solve_result result;
  run_host_call(main_thread, false, [&] {
    problem_set problem;
    kernel_options used;
    prediction_model model;
    require_accepted(load_prediction_request(request, call_settings_for(threads),
                                             problem, used, model));
    predict_with_model(problem, used, model.alpha.data(), model.beta.data(),
                       request.weight_form ? model.w.data() : nullptr, result);
  });
  const size_t n = size_t(test_set.count);
  return py::make_tuple(make_array(result.decision_values, n, size_t(num_classes)),
                        make_vector(result.predicted_labels, n));
}

// Every double of a 1-D float64 array, read at its stride.
std::vector<double> read_doubles(const py::array& values, const char* name) {
  const number_array column = read_vector(values, name);
  std::vector<double> out;
  copy_labels(column, int32_t(column.rows), out);
  return out;
}

// The host's fold 0 .. k-1 of every instance as the request's fold
// numbers from 1.
std::vector<double> read_fold_numbers(const py::array& folds) {
  std::vector<double> numbers(size_t(folds.shape(0)));
  const char* bytes = static_cast<const char*>(folds.data());
  for (size_t i = 0; i < numbers.size(); ++i)
    numbers[i] = double(*reinterpret_cast<const int32_t*>(
                     bytes + py::ssize_t(i) * folds.strides(0))) + 1;
  return numbers;
}

// A dict of the grid's flat arrays (grid/grid.h's grid_outcome says where
// each value lies), its rows, columns and the fold 0 .. k-1 of every
// instance; a training that is not finite: failed, with the text its fit
// raises.
py::dict search_results(const grid_setup& setup, const grid_outcome& outcome) {
  py::array_t<int32_t> fold_of(setup.folds.size());
  std::copy(setup.folds.begin(), setup.folds.end(), fold_of.mutable_data());
  py::dict out;
  out["rows"] = grid_rows(setup);
  out["columns"] = grid_columns(setup);
  out["folds"] = fold_of;
  const std::pair<const char*, const std::vector<double>*> arrays[] = {
      {"fold_acc", &outcome.fold_acc},         {"fit_seconds", &outcome.fit_seconds},
      {"score_seconds", &outcome.score_seconds}, {"train_acc", &outcome.train_acc},
      {"test_scores", &outcome.test_scores},   {"test_labels", &outcome.test_labels},
      {"train_scores", &outcome.train_scores}, {"train_labels", &outcome.train_labels}};
  for (const auto& named : arrays)
    out[named.first] = make_vector(*named.second, named.second->size());
  py::array_t<double> failed(outcome.stops.size());
  py::list failure_texts, stops;
  for (size_t s = 0; s < outcome.stops.size(); ++s) {
    const training_stop stop = outcome.stops[s];
    failed.mutable_data()[s] = stop_is_failure(stop) ? 1.0 : 0.0;
    failure_texts.append(
        stop_is_failure(stop) ? training_refusal(stop).sentence
                              : std::string());
    stops.append(stop_name(stop));
  }
  out["failed"] = failed;
  out["failure_texts"] = failure_texts;
  out["stops"] = stops;
  return out;
}

// The grid search. fold_gammas: [columns*k] the gamma of column c on
// fold f at c*k + f, or empty for the column's own. folds: the host's
// fold of every instance (int32), or empty to draw fold_count folds from
// fold_seed; stream_seed: every training's stream seeded with it, None:
// each its own, mixed from fold_seed (kelvo_cv's); own_classes: each
// training numbers its own training set's classes; tol and max_iter each
// training's pass tolerance and pass budget. Hands back search_results.
py::dict search(const py::tuple& instances, const py::array& class_numbers,
                int32_t num_classes, const py::array& params,
                const py::array& gammas, int32_t kernel_type, int32_t degree,
                double gamma, double coef0, const py::array& fold_gammas,
                int32_t fold_count, const py::array& folds, double fold_seed,
                std::optional<uint32_t> stream_seed,
                bool keep_scores, bool score_training, bool own_classes,
                double tol, int64_t max_iter, int32_t threads,
                int32_t verbose, bool main_thread) {
  const instance_set matrix = read_matrix(instances);
  require_array<double>(class_numbers, 1, "the class numbers");
  require_array<double>(params, 2, "params");
  require_array<double>(gammas, 1, "gammas");
  require_array<int32_t>(folds, 1, "the folds");
  require_array<double>(fold_gammas, 1, "the folds' gammas");
  if (class_numbers.shape(0) != matrix.count ||
      params.shape(1) != 3 || !(params.flags() & py::array::c_style) ||
      (folds.shape(0) != 0 && folds.shape(0) != matrix.count) ||
      (fold_gammas.shape(0) != 0 &&
       (folds.shape(0) == 0 || fold_count < 1 ||
        fold_gammas.shape(0) !=
            std::max<py::ssize_t>(gammas.shape(0), 1) * fold_count)))
    throw py::value_error("kelvo._core: the grid's arrays do not fit");
  if (!(tol > 0) || !std::isfinite(tol))
    throw py::value_error("kelvo._core: tol must be a finite number above 0");
  if (max_iter < 1 || max_iter > INT32_MAX)
    throw py::value_error(
        "kelvo._core: max_iter must be an integer from 1 to 2147483647");
  grid_request request;
  request.params = static_cast<const double*>(params.data());
  request.param_rows = uint64_t(params.shape(0));
  grid_setup& grid = request.grid;
  grid.kernel = read_kernel(kernel_type, degree, gamma, coef0);
  grid.gammas = read_doubles(gammas, "gammas");
  grid.fold_gammas = read_doubles(fold_gammas, "the folds' gammas");
  grid.fold_seed = fold_seed;
  grid.report = verbose > 0 ? print_to_python : nullptr;
  grid.one_stream_seed = stream_seed.has_value();
  grid.stream_seed = stream_seed.value_or(0);
  grid.keep_scores = keep_scores;
  grid.score_training = score_training;
  grid.own_classes = own_classes;
  grid.tol = tol;
  grid.max_passes = int32_t(max_iter);
  request.labels = read_vector(class_numbers, "the class numbers");
  request.instances = matrix;
  request.num_classes = num_classes;
  request.given_folds = read_fold_numbers(folds);
  request.fold_count = double(fold_count);
  grid_setup setup;
  grid_outcome outcome;
  run_host_call(main_thread, false, [&] {
    problem_set data;
    const call_settings settings = call_settings_for(threads);
    refusal refused = run_grid_request(request, settings, data, setup, outcome);
    require_accepted(refused);
  });
  return search_results(setup, outcome);
}

// The engine's stratified folds of the class numbers (float64) drawn from
// fold_seed, as the grid search draws them; fold_count from 2 up.
py::array_t<int32_t> draw_folds(const py::array& class_numbers,
                                int32_t fold_count, double fold_seed) {
  require_array<double>(class_numbers, 1, "the class numbers");
  if (fold_count < 2 || !(class_numbers.flags() & py::array::c_style))
    throw py::value_error("kelvo._core: folds need a count from 2 up");
  const std::vector<int32_t> folds = draw_stratified_folds(
      static_cast<const double*>(class_numbers.data()),
      size_t(class_numbers.shape(0)), fold_count, fold_seed);
  py::array_t<int32_t> out(folds.size());
  std::copy(folds.begin(), folds.end(), out.mutable_data());
  return out;
}

// The refusal text of a failed training's stop name ("diverged", ...), as
// fit raises it; None for the stops of a model that is finite.
py::object stop_text(const std::string& name) {
  for (int32_t code = 0; code < training_stop_count; ++code) {
    const training_stop stop = training_stop(code);
    if (name != stop_name(stop)) continue;
    if (!stop_is_failure(stop)) return py::none();
    return py::str(training_refusal(stop).sentence);
  }
  throw py::value_error("kelvo._core: no such stop: " + name);
}

}  // namespace

PYBIND11_MODULE(_core, module) {
  module.doc() = "kelvo's core: training and prediction (internal).";
  module.def("fit", &fit, py::arg("instances"), py::arg("class_numbers"),
             py::arg("num_classes"), py::arg("lambda_"), py::arg("mu"),
             py::arg("theta"), py::arg("kernel_type"), py::arg("degree"),
             py::arg("gamma"), py::arg("coef0"), py::arg("seed"),
             py::arg("threads"), py::arg("verbose"), py::arg("main_thread"),
             py::arg("tol") = 0.01, py::arg("max_iter") = 100000);
  module.def("decide", &decide, py::arg("support"),
             py::arg("support_classes"), py::arg("alpha"), py::arg("beta"),
             py::arg("w"), py::arg("num_classes"), py::arg("num_features"),
             py::arg("kernel_type"), py::arg("degree"), py::arg("gamma"),
             py::arg("coef0"), py::arg("test"), py::arg("threads"),
             py::arg("main_thread"));
  module.def("take_rows", &take_rows, py::arg("X"), py::arg("rows"),
             py::arg("out"));
  module.def("search", &search, py::arg("instances"),
             py::arg("class_numbers"), py::arg("num_classes"),
             py::arg("params"), py::arg("gammas"), py::arg("kernel_type"),
             py::arg("degree"), py::arg("gamma"), py::arg("coef0"),
             py::arg("fold_gammas"), py::arg("fold_count"), py::arg("folds"),
             py::arg("fold_seed"), py::arg("stream_seed"), py::arg("keep_scores"),
             py::arg("score_training"), py::arg("own_classes"),
             py::arg("tol"), py::arg("max_iter"), py::arg("threads"),
             py::arg("verbose"), py::arg("main_thread"));
  module.def("stop_text", &stop_text, py::arg("name"));
  module.def("draw_folds", &draw_folds, py::arg("class_numbers"),
             py::arg("fold_count"), py::arg("fold_seed"));
}
