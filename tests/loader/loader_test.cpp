// Loads the module as a shared library the way MATLAB does: dlopen (on
// Windows LoadLibrary), look up the two exports by name, ask for the API
// version, then call mexFunction. The first module named on the command
// line is kelvo's; a second one, when given, is kelvo_cv_grid's, whose
// whole call and allocation failures are checked too.
// The host operations the module needs come from the test host linked into
// this executable and exported from it (on Windows from the test host's
// libmx.dll, libmex.dll and libut.dll), so the module binds to them at load
// time exactly as it binds to the host's libraries inside MATLAB.
//
// Prints one line per check, "PASS <name>" or "FAIL <name>: <why>", and
// exits non-zero when any check failed.
#if defined(_WIN32)
#include <windows.h>
#include <psapi.h>
#else
#include <dlfcn.h>
#endif

#include <cstdio>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"

#ifndef KELVO_MODULE_PATH
#define KELVO_MODULE_PATH "libkelvo_module.so"
#endif
#ifndef KELVO_GRID_MODULE_PATH
#define KELVO_GRID_MODULE_PATH "libkelvo_cv_grid_module.so"
#endif

namespace {

typedef void (*entry_function)(int, mxArray*[], int, const mxArray*[]);
typedef void (*version_function)(unsigned int*, unsigned int*);

int failures = 0;

void report(bool ok, const std::string& name, const std::string& why) {
  if (ok) {
    std::printf("PASS %s\n", name.c_str());
  } else {
    std::printf("FAIL %s: %s\n", name.c_str(), why.c_str());
    ++failures;
  }
}

std::string shape_text(const mxArray* array) {
  if (array == nullptr) return "none";
  return std::to_string(test_host::rows(array)) + "x" +
         std::to_string(test_host::cols(array));
}

bool has_shape(const mxArray* array, size_t rows, size_t cols) {
  return array != nullptr && test_host::rows(array) == rows &&
         test_host::cols(array) == cols;
}

// Three well separated classes in four features: two training and one test
// instance per class, one column each.
struct call_inputs {
  mxArray* arrays[6];
};

call_inputs make_inputs(const char* options) {
  const std::vector<double> train = {
      4, 0, 0, 1,  5, 0, 1, 0,  0, 4, 0, 1,
      1, 5, 0, 0,  0, 1, 4, 0,  0, 0, 5, 1};
  const std::vector<double> test = {4, 1, 0, 0, 0, 5, 1, 0, 1, 0, 4, 0};
  call_inputs inputs;
  inputs.arrays[0] = test_host::make_column({1, 1, 2, 2, 3, 3});
  inputs.arrays[1] = test_host::make_sparse_from_dense(4, 6, train);
  inputs.arrays[2] = test_host::make_column({1, 2, 3});
  inputs.arrays[3] = test_host::make_sparse_from_dense(4, 3, test);
  inputs.arrays[4] = test_host::make_full(1, 3, {1, 1, 0.5});
  inputs.arrays[5] = test_host::make_text(options);
  return inputs;
}

void check_version(version_function version) {
  unsigned int built_by = 0, api = 0;
  version(&built_by, &api);
  char why[96];
  std::snprintf(why, sizeof why, "got 0x%X and 0x%08X", built_by, api);
  report(built_by == 0x2017A && api == 0x07300000, "api_version_words", why);
}

void check_whole_call(entry_function entry) {
  const long live_before = test_host::live_arrays();
  call_inputs inputs = make_inputs("");
  mxArray* outputs[6] = {};
  test_host::clear_console();
  entry(6, outputs, 6, const_cast<const mxArray**>(inputs.arrays));

  const size_t expected[6][2] = {{1, 1}, {3, 1}, {3, 3},
                                 {6, 3}, {6, 1}, {3, 4}};
  std::string shapes;
  bool shapes_ok = true;
  for (int k = 0; k < 6; ++k) {
    shapes_ok = shapes_ok &&
                has_shape(outputs[k], expected[k][0], expected[k][1]);
    shapes += (k ? " " : "") + shape_text(outputs[k]);
  }
  report(shapes_ok, "linear_call_output_shapes", "got " + shapes);

  if (has_shape(outputs[0], 1, 1)) {
    const double acc = test_host::values(outputs[0])[0];
    report(acc >= 0 && acc <= 1, "linear_call_accuracy_is_fraction",
           "got " + std::to_string(acc));
  } else {
    report(false, "linear_call_accuracy_is_fraction", "no 1x1 acc");
  }

  const std::string& console = test_host::console();
  report(console.find("solve LINEAR kernel kelvo\n") != std::string::npos &&
             console.find("Accuracy = ") != std::string::npos,
         "linear_call_prints_through_host_console", "console: " + console);

  test_host::release_all(outputs, 6);
  test_host::release_all(inputs.arrays, 6);
  report(test_host::live_arrays() == live_before, "linear_call_releases",
         std::to_string(test_host::live_arrays() - live_before) +
             " arrays left");
}

// MATLAB guarantees room for the outputs asked for, and at least one.
void check_single_output(entry_function entry) {
  call_inputs inputs = make_inputs("-k 2 -q");
  mxArray* sentinel = reinterpret_cast<mxArray*>(&failures);
  mxArray* outputs[6] = {nullptr, sentinel, sentinel,
                         sentinel, sentinel, sentinel};
  test_host::clear_console();
  entry(0, outputs, 6, const_cast<const mxArray**>(inputs.arrays));
  bool untouched = true;
  for (int k = 1; k < 6; ++k) untouched = untouched && outputs[k] == sentinel;
  report(has_shape(outputs[0], 1, 1) && untouched,
         "no_outputs_asked_fills_only_first_slot",
         "first " + std::string(outputs[0] ? shape_text(outputs[0]) : "none") +
             (untouched ? "" : ", later slots written"));
  report(test_host::console().empty(), "quiet_call_prints_nothing",
         "console: " + test_host::console());
  test_host::release_all(outputs, 1);
  test_host::release_all(inputs.arrays, 6);
}

void check_usage_call(entry_function entry) {
  call_inputs inputs = make_inputs("");
  mxArray* outputs[6] = {};
  test_host::clear_console();
  entry(6, outputs, 4, const_cast<const mxArray**>(inputs.arrays));
  bool empty = true;
  for (int k = 0; k < 6; ++k) empty = empty && has_shape(outputs[k], 0, 0);
  report(empty && test_host::console().rfind("Usage: [acc, pre", 0) == 0,
         "four_inputs_give_usage_and_empty_outputs",
         "console: " + test_host::console());
  test_host::release_all(outputs, 6);
  test_host::release_all(inputs.arrays, 6);
}

// MATLAB's interrupt poll, utIsInterruptPending, bound by its C name: a
// pending interrupt stops the call, and the interrupt stays pending.
void check_interrupted_call(entry_function entry) {
  call_inputs inputs = make_inputs("-k 2 -q");
  mxArray* outputs[6] = {};
  test_host::clear_console();
  test_host::raise_interrupt_after(0);
  entry(6, outputs, 6, const_cast<const mxArray**>(inputs.arrays));
  bool empty = true;
  for (int k = 0; k < 6; ++k) empty = empty && has_shape(outputs[k], 0, 0);
  report(empty && test_host::console() == "kelvo: interrupted\n" &&
             test_host::interrupt_pending(),
         "interrupt_stops_the_call", "console: " + test_host::console());
  test_host::clear_interrupt();
  test_host::release_all(outputs, 6);
  test_host::release_all(inputs.arrays, 6);
}

// An allocation failure while the outputs are made ends the call the
// platform's way (std::bad_alloc, or on Windows the host's error operation
// with kelvo's identifier), with every array the call made released.
void check_out_of_memory(entry_function entry) {
  const long live_before = test_host::live_arrays();
  call_inputs inputs = make_inputs("-q");
  mxArray* outputs[6] = {};
  test_host::fail_creation_after(1);
  std::string how = "returned";
  try {
    entry(6, outputs, 6, const_cast<const mxArray**>(inputs.arrays));
  } catch (const test_host::out_of_memory_error& error) {
    how = "out of memory";
#if defined(_WIN32)
    if (error.identifier != "kelvo:outOfMemory") how = error.identifier;
#else
    (void)error;
#endif
  }
  test_host::fail_creation_after(-1);
  test_host::release_all(outputs, 6);
  test_host::release_all(inputs.arrays, 6);
  report(how == "out of memory" && test_host::live_arrays() == live_before,
         "out_of_memory_ends_the_call",
         how + ", " + std::to_string(test_host::live_arrays() - live_before) +
             " arrays left");
}

// A linear problem of count instances in class_count classes with one
// feature each: alpha alone takes 8 * count * class_count bytes.
call_inputs make_large_inputs(size_t count, double class_count) {
  std::vector<double> labels(count, 1.0);
  labels.back() = class_count;
  std::vector<mwIndex> starts(count + 1), rows(count, 0);
  for (size_t i = 0; i <= count; ++i) starts[i] = i;
  const std::vector<double> values(count, 1.0);
  call_inputs inputs;
  inputs.arrays[0] = test_host::make_column(labels);
  inputs.arrays[1] = test_host::make_sparse(1, count, starts, rows, values);
  inputs.arrays[2] = test_host::make_column({1});
  inputs.arrays[3] = test_host::make_sparse(1, 1, {0, 1}, {0}, {1});
  inputs.arrays[4] = test_host::make_full(1, 3, {1, 1, 0.5});
  inputs.arrays[5] = test_host::make_text("-q");
  return inputs;
}

// The call is refused with the memory guard's line and empty outputs.
void check_refused_for_memory(entry_function entry, call_inputs& inputs,
                              const char* name) {
  mxArray* outputs[6] = {};
  test_host::clear_console();
  entry(6, outputs, 6, const_cast<const mxArray**>(inputs.arrays));
  bool empty = true;
  for (int k = 0; k < 6; ++k) empty = empty && has_shape(outputs[k], 0, 0);
  const std::string& console = test_host::console();
  report(empty && console.rfind("Error: kelvo needs ", 0) == 0 &&
             console.find(" of memory is available\n") != std::string::npos,
         name, "console: " + console);
  test_host::release_all(outputs, 6);
  test_host::release_all(inputs.arrays, 6);
}

// A million instances in 2 000 classes: 16 GB for alpha and as much again
// for its copy into the host's array, more than this process can have on
// the project's machines (24 GiB).
void check_memory_guard(entry_function entry) {
  call_inputs inputs = make_large_inputs(1000000, 2000);
  check_refused_for_memory(entry, inputs, "oversized_call_is_refused");
}

// kelvo_cv_grid's nine inputs: the six training instances above in two
// folds, one [lambda, mu, theta] row, the linear kernel, no gamma list,
// seed 1, the whole grid as one share, quiet.
struct grid_inputs {
  mxArray* arrays[9];
};

grid_inputs make_grid_inputs() {
  const std::vector<double> train = {
      4, 0, 0, 1,  5, 0, 1, 0,  0, 4, 0, 1,
      1, 5, 0, 0,  0, 1, 4, 0,  0, 0, 5, 1};
  grid_inputs inputs;
  inputs.arrays[0] = test_host::make_column({1, 1, 2, 2, 3, 3});
  inputs.arrays[1] = test_host::make_sparse_from_dense(4, 6, train);
  inputs.arrays[2] = test_host::make_full(1, 3, {1, 1, 0.5});
  inputs.arrays[3] = test_host::make_text("");
  inputs.arrays[4] = test_host::make_full(0, 0, {});
  inputs.arrays[5] = test_host::make_column({1, 2, 1, 2, 1, 2});
  inputs.arrays[6] = test_host::make_full(1, 1, {1});
  inputs.arrays[7] = test_host::make_full(1, 2, {1, 1});
  inputs.arrays[8] = test_host::make_full(1, 1, {0});
  return inputs;
}

// The whole grid: one point on two folds, fold_acc and trained 1x2, the
// fingerprint two doubles, every fold trained, nothing printed.
void check_grid_call(entry_function entry) {
  const long live_before = test_host::live_arrays();
  grid_inputs inputs = make_grid_inputs();
  mxArray* outputs[3] = {};
  test_host::clear_console();
  entry(3, outputs, 9, const_cast<const mxArray**>(inputs.arrays));
  const bool shapes_ok = has_shape(outputs[0], 1, 2) &&
                         has_shape(outputs[1], 1, 2) &&
                         has_shape(outputs[2], 1, 2);
  report(shapes_ok && test_host::values(outputs[1]) ==
                          std::vector<double>{1, 1},
         "grid_call_trains_every_fold",
         "got " + shape_text(outputs[0]) + " " + shape_text(outputs[1]) + " " +
             shape_text(outputs[2]) + ", console: " + test_host::console());
  test_host::release_all(outputs, 3);
  test_host::release_all(inputs.arrays, 9);
  report(test_host::live_arrays() == live_before, "grid_call_releases",
         std::to_string(test_host::live_arrays() - live_before) +
             " arrays left");
}

// "out of memory" for the platform's report of kelvo_cv_grid's allocation
// failure, else what the error says.
#if defined(_WIN32)
std::string grid_failure_text(const test_host::host_error& error) {
  const bool reported = error.identifier == "kelvo:outOfMemory" &&
                        error.message.rfind("kelvo_cv_grid ran out of memory",
                                            0) == 0;
  return reported ? "out of memory" : error.identifier + ": " + error.message;
}
#else
std::string grid_failure_text(const std::bad_alloc&) { return "out of memory"; }
#endif

// An allocation failure while kelvo_cv_grid makes its first, second or
// third output ends the call as kelvo's does: on Windows through the
// host's error operation with kelvo's identifier (no C++ exception may
// leave a module there), elsewhere as std::bad_alloc; no array is left
// behind once the caller has released the outputs made before it.
void check_grid_out_of_memory(entry_function entry) {
  for (long made_first = 0; made_first < 3; ++made_first) {
    const long live_before = test_host::live_arrays();
    grid_inputs inputs = make_grid_inputs();
    mxArray* outputs[3] = {};
    test_host::fail_creation_after(made_first);
    std::string how = "returned";
    try {
      entry(3, outputs, 9, const_cast<const mxArray**>(inputs.arrays));
    } catch (const test_host::out_of_memory_error& error) {
      how = grid_failure_text(error);
#if defined(_WIN32)
    } catch (const std::bad_alloc&) {
      how = "std::bad_alloc left the module";
#endif
    } catch (...) {
      how = "another exception left the module";
    }
    test_host::fail_creation_after(-1);
    test_host::release_all(outputs, 3);
    test_host::release_all(inputs.arrays, 9);
    report(how == "out of memory" && test_host::live_arrays() == live_before,
           "grid_out_of_memory_at_output_" + std::to_string(made_first + 1),
           how + ", " +
               std::to_string(test_host::live_arrays() - live_before) +
               " arrays left");
  }
}

#if defined(_WIN32)
// Under a job object's limit on the process's memory (256 MiB beyond what
// it uses now), a call that needs about 1 GiB is refused, though the
// machine has the memory. Last of the checks: the process stays in the
// job. A system that keeps no such limit (Wine) skips it with a SKIP line.
void check_job_memory_limit(entry_function entry) {
  PROCESS_MEMORY_COUNTERS counters;
  HANDLE job = CreateJobObjectA(nullptr, nullptr);
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits = {};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_PROCESS_MEMORY;
  const bool limited =
      job != nullptr &&
      K32GetProcessMemoryInfo(GetCurrentProcess(), &counters,
                              sizeof counters) &&
      (limits.ProcessMemoryLimit = counters.PagefileUsage + (size_t(256) << 20),
       SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits,
                               sizeof limits)) &&
      AssignProcessToJobObject(job, GetCurrentProcess());
  if (!limited) {
    report(false, "job_memory_limit_refuses_the_call",
           "no job limit, error " + std::to_string(GetLastError()));
    return;
  }
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION kept = {};
  QueryInformationJobObject(nullptr, JobObjectExtendedLimitInformation, &kept,
                            sizeof kept, nullptr);
  if (!(kept.BasicLimitInformation.LimitFlags &
        JOB_OBJECT_LIMIT_PROCESS_MEMORY)) {
    std::printf("SKIP job_memory_limit_refuses_the_call: the system keeps "
                "no job memory limit\n");
    return;
  }
  call_inputs inputs = make_large_inputs(1000000, 128);
  check_refused_for_memory(entry, inputs, "job_memory_limit_refuses_the_call");
}
#endif

#if defined(_WIN32)
typedef HMODULE module_handle;
module_handle open_module(const char* path, std::string& why) {
  module_handle module = LoadLibraryA(path);
  if (module == nullptr) why = "error " + std::to_string(GetLastError());
  return module;
}
void* module_symbol(module_handle module, const char* name) {
  return reinterpret_cast<void*>(GetProcAddress(module, name));
}
void close_module(module_handle module) { FreeLibrary(module); }
#else
typedef void* module_handle;
module_handle open_module(const char* path, std::string& why) {
  void* module = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  const char* error = module == nullptr ? dlerror() : nullptr;
  if (error != nullptr) why = error;
  return module;
}
void* module_symbol(module_handle module, const char* name) {
  return dlsym(module, name);
}
void close_module(module_handle module) { dlclose(module); }
#endif

// Loads the module at path and finds its two exports; prefix names the
// checks. Null entry when the module does not load (reported).
module_handle load_module(const char* path, const std::string& prefix,
                          entry_function& entry, version_function& version) {
  std::string why;
  entry = nullptr;
  version = nullptr;
  module_handle module = open_module(path, why);
  if (module == nullptr) {
    report(false, prefix + "module_loads", std::string(path) + ": " + why);
    return nullptr;
  }
  report(true, prefix + "module_loads", "");
  version = reinterpret_cast<version_function>(
      module_symbol(module, "mexfilerequiredapiversion"));
  entry =
      reinterpret_cast<entry_function>(module_symbol(module, "mexFunction"));
  report(version != nullptr && entry != nullptr, prefix + "exports_found",
         "mexfilerequiredapiversion or mexFunction missing");
  return module;
}

void check_kelvo_module(const char* path) {
  entry_function entry;
  version_function version;
  module_handle module = load_module(path, "", entry, version);
  if (module == nullptr) return;
  if (version != nullptr) check_version(version);
  if (entry != nullptr) {
    check_whole_call(entry);
    check_single_output(entry);
    check_usage_call(entry);
    check_interrupted_call(entry);
    check_out_of_memory(entry);
    check_memory_guard(entry);
#if defined(_WIN32)
    check_job_memory_limit(entry);
#endif
  }
  close_module(module);
}

void check_grid_module(const char* path) {
  entry_function entry;
  version_function version;
  module_handle module = load_module(path, "grid_", entry, version);
  if (module == nullptr) return;
  if (entry != nullptr) {
    check_grid_call(entry);
    check_grid_out_of_memory(entry);
  }
  close_module(module);
}

}  // namespace

// loader_test [kelvo-module [kelvo_cv_grid-module]]: without arguments,
// the two modules this build made; with one, kelvo's module alone.
int main(int argc, char** argv) {
  check_kelvo_module(argc > 1 ? argv[1] : KELVO_MODULE_PATH);
  if (argc != 2) check_grid_module(argc > 2 ? argv[2] : KELVO_GRID_MODULE_PATH);
  return failures == 0 ? 0 : 1;
}
