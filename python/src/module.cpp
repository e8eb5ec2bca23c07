// The extension kelvo._core: the Python host's entry. It reads NumPy and
// SciPy arrays where they lie, runs a call without the GIL, turns the
// user's Ctrl-C into the core's interrupt and KeyboardInterrupt, the
// core's refusals into ValueError or MemoryError, and hands back NumPy
// arrays. The estimators (python/kelvo/) do everything else in Python.
#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "console/interrupt.h"
#include "console/messages.h"
#include "console/profile.h"
#include "grid/folds.h"
#include "parallel/parallel.h"
#include "python/src/calls.h"
#include "python/src/search.h"
#include "solver/driver.h"

namespace py = pybind11;

namespace {

// One call at a time: the core's message sink, interrupt poll and thread
// count are the process's.
std::mutex call_lock;

// ---- Ctrl-C ---------------------------------------------------------------
// While a call runs on the main thread, SIGINT goes to a handler of ours
// that notes it for the core's poll and passes it on to the handler that
// was installed (Python's, which notes it for the interpreter). Once the
// call has let go, the interpreter runs its own handler: KeyboardInterrupt,
// or whatever the user installed.

std::atomic<bool> interrupt_seen{false};
struct sigaction handler_before;

void note_interrupt(int signal_number, siginfo_t* info, void* context) {
  interrupt_seen.store(true);
  if (handler_before.sa_flags & SA_SIGINFO) {
    if (handler_before.sa_sigaction)
      handler_before.sa_sigaction(signal_number, info, context);
  } else if (handler_before.sa_handler != SIG_DFL &&
             handler_before.sa_handler != SIG_IGN) {
    handler_before.sa_handler(signal_number);
  }
}

bool interrupt_pending() { return interrupt_seen.load(); }

// Installs note_interrupt for the call's span when the call runs on the
// main thread and SIGINT has a handler function (neither ignored nor the
// default action, which end or ignore the call as they would any code).
struct interrupt_watch {
  bool installed = false;
  explicit interrupt_watch(bool main_thread) {
    interrupt_seen.store(false);
    if (!main_thread) return;
    struct sigaction current;
    if (sigaction(SIGINT, nullptr, &current) != 0) return;
    const bool is_function = (current.sa_flags & SA_SIGINFO) ||
                             (current.sa_handler != SIG_DFL &&
                              current.sa_handler != SIG_IGN);
    if (!is_function) return;
    handler_before = current;
    struct sigaction ours;
    std::memset(&ours, 0, sizeof ours);
    ours.sa_sigaction = note_interrupt;
    ours.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&ours.sa_mask);
    installed = sigaction(SIGINT, &ours, nullptr) == 0;
    if (installed) set_interrupt_poll(interrupt_pending);
  }
  ~interrupt_watch() {
    set_interrupt_poll(nullptr);
    if (installed) sigaction(SIGINT, &handler_before, nullptr);
  }
};

// ---- messages -------------------------------------------------------------

// The core's progress lines on Python's sys.stdout (a notebook shows them).
void print_to_python(const char* text) {
  py::gil_scoped_acquire hold;
  try {
    py::module_::import("sys").attr("stdout").attr("write")(py::str(text));
  } catch (py::error_already_set& failure) {
    failure.discard_as_unraisable("kelvo progress line");
  }
}

double fit_started = 0;  // profile clock at the start of the current fit

// One line per outer iteration once a fit has run for a few seconds.
void print_iteration(int32_t iteration, int64_t passes) {
  const double seconds = profile_clock() - fit_started;
  if (seconds < 3) return;
  char line[128];
  std::snprintf(line, sizeof line,
                "kelvo: outer iteration %d done, %lld passes, %.1f s\n",
                iteration, static_cast<long long>(passes), seconds);
  print_to_python(line);
}

// ---- arrays ---------------------------------------------------------------

template <typename T>
bool holds(const py::array& array) {
  return py::detail::npy_api::get().PyArray_EquivTypes_(
             array.dtype().ptr(), py::dtype::of<T>().ptr()) != 0;
}

// Raises TypeError unless array holds dims dimensions of type T, aligned.
template <typename T>
void require_array(const py::array& array, int dims, const char* name) {
  if (!holds<T>(array) || array.ndim() != dims ||
      !(array.flags() & py::detail::npy_api::NPY_ARRAY_ALIGNED_))
    throw py::type_error(std::string("kelvo._core: ") + name +
                         " has the wrong type or shape");
}

bool is_int64(const py::array& array) { return holds<int64_t>(array); }

void require_index_array(const py::array& array, const char* name) {
  if (is_int64(array))
    require_array<int64_t>(array, 1, name);
  else
    require_array<int32_t>(array, 1, name);
}

// A matrix of instances from its Python form: ("dense", array) with a 2-D
// float64 array, or ("csr", values, columns, row_starts, rows, columns)
// with scipy's CSR arrays (column numbers and row starts int32 or int64).
// The arrays stay referenced by the caller's tuple while the call runs.
instance_matrix read_matrix(const py::tuple& form) {
  instance_matrix matrix;
  const std::string kind = form[0].cast<std::string>();
  if (kind == "dense") {
    const py::array values = form[1].cast<py::array>();
    require_array<double>(values, 2, "the dense matrix");
    matrix.dense = true;
    dense_rows& d = matrix.dense_form;
    d.rows = values.shape(0);
    d.columns = values.shape(1);
    d.values = static_cast<const double*>(values.data());
    d.row_step = values.strides(0) / int64_t(sizeof(double));
    d.column_step = values.strides(1) / int64_t(sizeof(double));
    if (values.strides(0) % sizeof(double) || values.strides(1) % sizeof(double))
      throw py::type_error("kelvo._core: the dense matrix's strides");
    return matrix;
  }
  if (kind != "csr") throw py::type_error("kelvo._core: unknown matrix form");
  const py::array values = form[1].cast<py::array>();
  const py::array columns = form[2].cast<py::array>();
  const py::array starts = form[3].cast<py::array>();
  require_array<double>(values, 1, "the sparse values");
  require_index_array(columns, "the sparse column numbers");
  require_index_array(starts, "the sparse row starts");
  sparse_rows& s = matrix.sparse_form;
  s.rows = form[4].cast<int64_t>();
  s.columns = form[5].cast<int64_t>();
  s.values = static_cast<const double*>(values.data());
  s.column = columns.data();
  s.wide_columns = is_int64(columns);
  s.row_start = starts.data();
  s.wide_starts = is_int64(starts);
  if (s.rows < 0 || starts.shape(0) != s.rows + 1)
    throw py::value_error("the sparse matrix's row starts do not fit its rows");
  s.stored = std::min<int64_t>(values.shape(0), columns.shape(0));
  if (const char* refusal = sparse_rows_refusal(s))
    throw py::value_error(refusal);
  return matrix;
}

kernel_options read_kernel(int32_t kernel_type, int32_t degree, double gamma,
                           double coef0) {
  kernel_options options;
  options.kernel_type = kernel_type;
  options.degree = degree;
  options.gamma = gamma;
  options.coef0 = coef0;
  return options;
}

// A rows x cols float64 array, row-major, copied from values.
py::array_t<double> make_array(const std::vector<double>& values, size_t rows,
                               size_t cols) {
  py::array_t<double> array({rows, cols});
  std::copy(values.begin(), values.begin() + rows * cols, array.mutable_data());
  return array;
}

py::array_t<double> make_vector(const std::vector<double>& values,
                                size_t count) {
  py::array_t<double> array(count);
  std::copy(values.begin(), values.begin() + count, array.mutable_data());
  return array;
}

// ---- one call -------------------------------------------------------------

// Runs work without the GIL, one call at a time, with the interrupt
// watched on the main thread; then raises what it raised, Python's way.
template <typename Work>
void run_call(bool main_thread, bool verbose, Work work) {
  std::exception_ptr failure;
  bool interrupted = false;
  {
    py::gil_scoped_release release;
    std::lock_guard<std::mutex> hold(call_lock);
    current_profile = call_profile{};
    set_print_function(verbose ? print_to_python : print_nothing);
    {
      interrupt_watch watch(main_thread);
      try {
        work();
      } catch (const call_interrupted&) {
        interrupted = true;
      } catch (...) {
        failure = std::current_exception();
      }
    }
    set_print_function(print_nothing);
    if (!interrupted && !failure) print_profile();
  }
  if (interrupted) {
    // Python's handler runs now; it raises KeyboardInterrupt unless the
    // user installed another, and the call stopped for the key either way.
    if (PyErr_CheckSignals() != 0) throw py::error_already_set();
    PyErr_SetNone(PyExc_KeyboardInterrupt);
    throw py::error_already_set();
  }
  if (!failure) return;
  try {
    std::rethrow_exception(failure);
  } catch (const call_refused& refused) {
    const bool memory = refused.outcome.kind == over_memory;
    PyErr_SetString(memory ? PyExc_MemoryError : PyExc_ValueError,
                    refused.outcome.sentence.c_str());
    throw py::error_already_set();
  }
}

// Trains; returns (alpha, beta, w or None, gamma used, stop, passes), stop
// being "converged", "pass_budget" (the last pass series ran max_iter
// passes) or "outer_iterations" (10 outer iterations ran without the
// change falling below 0.01), passes those of every series together. tol
// is the pass tolerance, max_iter the pass budget of each series; the
// defaults are the Octave call's. A training that is not finite raises
// ValueError with its cause.
py::tuple fit(const py::tuple& instances, const py::array& class_numbers,
              int32_t num_classes, double lambda, double mu, double theta,
              int32_t kernel_type, int32_t degree, double gamma, double coef0,
              uint32_t seed, int32_t threads, int32_t verbose,
              bool main_thread, double tol, int64_t max_iter) {
  if (!(tol > 0) || !std::isfinite(tol))
    throw py::value_error("kelvo._core: tol must be a finite number above 0");
  if (max_iter < 1 || max_iter > INT32_MAX)
    throw py::value_error(
        "kelvo._core: max_iter must be an integer from 1 to 2147483647");
  fit_inputs inputs;
  inputs.tol = tol;
  inputs.max_passes = int32_t(max_iter);
  inputs.instances = read_matrix(instances);
  require_array<double>(class_numbers, 1, "the class numbers");
  if (class_numbers.shape(0) != matrix_rows(inputs.instances))
    throw py::value_error("kelvo._core: one class number per instance");
  inputs.class_numbers = static_cast<const double*>(class_numbers.data());
  inputs.num_classes = num_classes;
  inputs.lambda = lambda;
  inputs.mu = mu;
  inputs.theta = theta;
  inputs.options = read_kernel(kernel_type, degree, gamma, coef0);
  inputs.seed = seed;
  inputs.threads = threads;
  inputs.iteration_report = verbose > 0 ? print_iteration : nullptr;
  solve_result result;
  kernel_options used;
  run_call(main_thread, verbose > 0, [&] {
    fit_started = profile_clock();
    if (const char* banner = kernel_banner(inputs.options.kernel_type))
      print_message("%s", banner);
    set_print_function(print_nothing);  // no accuracy line: no test set
    fit_model(inputs, result, used);
  });
  const size_t m = size_t(matrix_rows(inputs.instances));
  const size_t k = size_t(num_classes);
  const size_t d = size_t(matrix_columns(inputs.instances));
  py::object w = py::none();
  if (result.has_w) w = make_array(result.w, k, d);
  return py::make_tuple(make_array(result.alpha, m, k),
                        make_vector(result.beta, m), w, used.gamma,
                        stop_name(result.stop), result.passes);
}

py::tuple decide(const py::tuple& support, const py::array& support_classes,
                 const py::array& alpha, const py::array& beta,
                 const py::object& w, int32_t num_classes,
                 int32_t num_features, int32_t kernel_type, int32_t degree,
                 double gamma, double coef0, const py::tuple& test,
                 int32_t threads, bool main_thread) {
  predict_inputs inputs;
  inputs.options = read_kernel(kernel_type, degree, gamma, coef0);
  inputs.num_classes = num_classes;
  inputs.num_features = num_features;
  inputs.test = read_matrix(test);
  py::array weights;
  if (kernel_type == linear_kernel) {
    weights = w.cast<py::array>();
    require_array<double>(weights, 2, "w");
    if (weights.shape(0) != num_classes || weights.shape(1) != num_features ||
        !(weights.flags() & py::array::c_style))
      throw py::value_error("kelvo._core: w must be K x d, C order");
    inputs.w = static_cast<const double*>(weights.data());
  } else {
    inputs.support = read_matrix(support);
    const int64_t m = matrix_rows(inputs.support);
    require_array<double>(support_classes, 1, "the support classes");
    require_array<double>(alpha, 2, "alpha");
    require_array<double>(beta, 1, "beta");
    if (support_classes.shape(0) != m || alpha.shape(0) != m ||
        alpha.shape(1) != num_classes || beta.shape(0) != m ||
        !(alpha.flags() & py::array::c_style))
      throw py::value_error("kelvo._core: the model's arrays do not fit");
    inputs.support_classes = static_cast<const double*>(support_classes.data());
    inputs.alpha = static_cast<const double*>(alpha.data());
    inputs.beta = static_cast<const double*>(beta.data());
  }
  inputs.threads = threads;
  solve_result result;
  run_call(main_thread, false, [&] { predict_model(inputs, result); });
  const size_t n = size_t(matrix_rows(inputs.test));
  return py::make_tuple(make_array(result.decision_values, n, size_t(num_classes)),
                        make_vector(result.predicted_labels, n));
}

// The grid search. fold_gammas: [columns*k] the gamma of column c on
// fold f at c*k + f, or empty for the column's own. folds: the host's
// fold of every instance (int32), or
// empty to draw them from seed; stream_seed from 0: every training's
// stream seeded with it, -1: each its own (kelvo_cv's); own_classes: each
// training numbers its own training set's classes; tol and max_iter each
// training's pass tolerance and pass budget. Hands back a dict
// of flat arrays (grid/grid.h's grid_outcome says where each value lies).
py::dict search(const py::tuple& instances, const py::array& class_numbers,
                int32_t num_classes, const py::array& params,
                const py::array& gammas, int32_t kernel_type, int32_t degree,
                double gamma, double coef0, const py::array& fold_gammas,
                int32_t fold_count, const py::array& folds, double seed,
                int64_t stream_seed,
                bool keep_scores, bool score_training, bool own_classes,
                double tol, int64_t max_iter, int32_t threads,
                int32_t verbose, bool main_thread) {
  search_inputs inputs;
  inputs.instances = read_matrix(instances);
  require_array<double>(class_numbers, 1, "the class numbers");
  require_array<double>(params, 2, "params");
  require_array<double>(gammas, 1, "gammas");
  require_array<int32_t>(folds, 1, "the folds");
  require_array<double>(fold_gammas, 1, "the folds' gammas");
  if (class_numbers.shape(0) != matrix_rows(inputs.instances) ||
      params.shape(1) != 3 || !(params.flags() & py::array::c_style) ||
      (folds.shape(0) != 0 && folds.shape(0) != matrix_rows(inputs.instances)) ||
      (fold_gammas.shape(0) != 0 &&
       (folds.shape(0) == 0 || fold_count < 1 ||
        fold_gammas.shape(0) !=
            std::max<py::ssize_t>(gammas.shape(0), 1) * fold_count)) ||
      stream_seed < -1 || stream_seed > int64_t(UINT32_MAX))
    throw py::value_error("kelvo._core: the grid's arrays do not fit");
  inputs.class_numbers = static_cast<const double*>(class_numbers.data());
  inputs.num_classes = num_classes;
  const double* rows = static_cast<const double*>(params.data());
  inputs.params.assign(rows, rows + params.shape(0) * 3);
  const double* values = static_cast<const double*>(gammas.data());
  for (py::ssize_t j = 0; j < gammas.shape(0); ++j)
    inputs.gammas.push_back(values[j * gammas.strides(0) / 8]);
  const char* fold_bytes = static_cast<const char*>(folds.data());
  for (py::ssize_t i = 0; i < folds.shape(0); ++i)
    inputs.folds.push_back(
        *reinterpret_cast<const int32_t*>(fold_bytes + i * folds.strides(0)));
  const char* gamma_bytes = static_cast<const char*>(fold_gammas.data());
  for (py::ssize_t j = 0; j < fold_gammas.shape(0); ++j)
    inputs.fold_gammas.push_back(*reinterpret_cast<const double*>(
        gamma_bytes + j * fold_gammas.strides(0)));
  inputs.kernel = read_kernel(kernel_type, degree, gamma, coef0);
  inputs.fold_count = fold_count;
  inputs.seed = seed;
  inputs.one_stream_seed = stream_seed >= 0;
  inputs.stream_seed = inputs.one_stream_seed ? uint32_t(stream_seed) : 0;
  inputs.keep_scores = keep_scores;
  inputs.score_training = score_training;
  inputs.own_classes = own_classes;
  if (!(tol > 0) || !std::isfinite(tol))
    throw py::value_error("kelvo._core: tol must be a finite number above 0");
  if (max_iter < 1 || max_iter > INT32_MAX)
    throw py::value_error(
        "kelvo._core: max_iter must be an integer from 1 to 2147483647");
  inputs.tol = tol;
  inputs.max_passes = int32_t(max_iter);
  inputs.threads = threads;
  inputs.report = verbose > 0 ? print_to_python : nullptr;
  search_outcome outcome;
  run_call(main_thread, false, [&] { run_search(inputs, outcome); });
  py::array_t<int32_t> fold_of(outcome.folds.size());
  std::copy(outcome.folds.begin(), outcome.folds.end(), fold_of.mutable_data());
  py::dict out;
  out["rows"] = outcome.rows;
  out["columns"] = outcome.columns;
  out["folds"] = fold_of;
  const std::pair<const char*, const std::vector<double>*> arrays[] = {
      {"fold_acc", &outcome.fold_acc},         {"fit_seconds", &outcome.fit_seconds},
      {"score_seconds", &outcome.score_seconds}, {"train_acc", &outcome.train_acc},
      {"test_scores", &outcome.test_scores},   {"test_labels", &outcome.test_labels},
      {"train_scores", &outcome.train_scores}, {"train_labels", &outcome.train_labels}};
  for (const auto& named : arrays)
    out[named.first] = make_vector(*named.second, named.second->size());
  // A training that is not finite: failed, with the text its fit raises.
  py::array_t<double> failed(outcome.stops.size());
  py::list failure_texts;
  for (size_t s = 0; s < outcome.stops.size(); ++s) {
    const training_stop stop = outcome.stops[s];
    failed.mutable_data()[s] = stop_is_failure(stop) ? 1.0 : 0.0;
    failure_texts.append(
        stop_is_failure(stop) ? training_refusal(stop).sentence
                              : std::string());
  }
  out["failed"] = failed;
  out["failure_texts"] = failure_texts;
  py::list stops;
  for (training_stop stop : outcome.stops) stops.append(stop_name(stop));
  out["stops"] = stops;
  return out;
}

// The engine's stratified folds of the class numbers (float64) drawn from
// seed, as the grid search draws them; fold_count from 2 up.
py::array_t<int32_t> draw_folds(const py::array& class_numbers,
                                int32_t fold_count, double seed) {
  require_array<double>(class_numbers, 1, "the class numbers");
  if (fold_count < 2 || !(class_numbers.flags() & py::array::c_style))
    throw py::value_error("kelvo._core: folds need a count from 2 up");
  const std::vector<int32_t> folds = draw_stratified_folds(
      static_cast<const double*>(class_numbers.data()),
      size_t(class_numbers.shape(0)), fold_count, seed);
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

// out[i, :] = X[rows[i], :] for a dense X (any strides) into the C-order
// out, on every core and without the GIL: the support instances of a fit.
void take_rows(const py::array& X, const py::array& rows, py::array& out) {
  require_array<double>(X, 2, "the dense matrix");
  require_array<int64_t>(rows, 1, "the rows");
  require_array<double>(out, 2, "the copy");
  const int64_t count = rows.shape(0), d = X.shape(1);
  if (out.shape(0) != count || out.shape(1) != d ||
      !(out.flags() & py::array::c_style) || !out.writeable())
    throw py::value_error("kelvo._core: the copy does not fit");
  const int64_t* row = static_cast<const int64_t*>(rows.data());
  for (int64_t i = 0; i < count; ++i)
    if (row[i] < 0 || row[i] >= X.shape(0))
      throw py::value_error("kelvo._core: a row outside the matrix");
  const char* source = static_cast<const char*>(X.data());
  const int64_t row_step = X.strides(0), column_step = X.strides(1);
  double* target = static_cast<double*>(out.mutable_data());
  py::gil_scoped_release release;
  run_ranges(thread_count(), size_t(count), 64,
             [&](size_t first, size_t last, int32_t) {
               for (size_t i = first; i < last; ++i) {
                 const char* from = source + row[i] * row_step;
                 double* to = target + int64_t(i) * d;
                 for (int64_t f = 0; f < d; ++f)
                   to[f] = *reinterpret_cast<const double*>(from + f * column_step);
               }
             });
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
  module.def("decide", &decide);
  module.def("take_rows", &take_rows);
  module.def("search", &search);
  module.def("stop_text", &stop_text);
  module.def("draw_folds", &draw_folds);
}
