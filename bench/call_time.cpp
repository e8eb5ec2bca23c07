// Times kelvo calls the way a host makes them, for comparing the Windows
// module under Wine with the Linux build on the same machine: reads a
// training and a test file, builds the host's arrays with the test host,
// and calls mexFunction once, timing the call alone. Prints one line:
//   seconds <call time> accuracy <acc> digest <FNV-1a of the six outputs>
// Built for Windows (loads kelvo.mexw64 with LoadLibrary, the host being
// the test host's libmx.dll, libmex.dll and libut.dll) and for Linux (the
// module linked in); bench/windows_bench.sh builds and runs both.
//
// Usage: call_time TRAIN.svm TEST.svm "LAMBDA MU THETA" "OPTIONS" [MODULE]
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "datafile/read.h"
#include "hosts/test/test_host.h"

namespace {

typedef void (*entry_function)(int, mxArray*[], int, const mxArray*[]);

bool read_set(const char* path, const read_options& options, data_set& data) {
  data_error error;
  if (read_data_file(path, options, data, error)) return true;
  std::fprintf(stderr, "%s\n", describe_data_error(path, error).c_str());
  return false;
}

mxArray* sparse_of(const data_set& data) {
  return test_host::make_sparse(
      data.num_rows, data.labels.size(),
      std::vector<mwIndex>(data.col_start.begin(), data.col_start.end()),
      std::vector<mwIndex>(data.row.begin(), data.row.end()), data.value);
}

uint64_t digest_of(mxArray* outputs[6]) {
  uint64_t hash = 1469598103934665603ull;
  for (int k = 0; k < 6; ++k) {
    if (outputs[k] == nullptr) continue;
    const std::vector<double> values = test_host::values(outputs[k]);
    const unsigned char* bytes =
        reinterpret_cast<const unsigned char*>(values.data());
    for (size_t b = 0; b < values.size() * sizeof(double); ++b) {
      hash ^= bytes[b];
      hash *= 1099511628211ull;
    }
  }
  return hash;
}

entry_function find_entry(const char* module) {
#if defined(_WIN32)
  HMODULE library = LoadLibraryA(module);
  if (library == nullptr) return nullptr;
  return reinterpret_cast<entry_function>(
      reinterpret_cast<void*>(GetProcAddress(library, "mexFunction")));
#else
  (void)module;
  return mexFunction;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 5) {
    std::fprintf(stderr, "usage: call_time TRAIN TEST \"L M T\" OPTIONS [MODULE]\n");
    return 2;
  }
  data_set train, test;
  if (!read_set(argv[1], {}, train)) return 1;
  read_options test_options;
  test_options.has_num_features = true;
  test_options.num_features = train.num_rows;
  if (!read_set(argv[2], test_options, test)) return 1;
  double params[3] = {0, 0, 0};
  if (std::sscanf(argv[3], "%lf %lf %lf", &params[0], &params[1], &params[2]) != 3)
    return 2;
  const entry_function entry = find_entry(argc > 5 ? argv[5] : "kelvo.mexw64");
  if (entry == nullptr) {
    std::fprintf(stderr, "cannot load the module\n");
    return 1;
  }
  mxArray* inputs[6] = {test_host::make_column(train.labels), sparse_of(train),
                        test_host::make_column(test.labels), sparse_of(test),
                        test_host::make_full(1, 3, {params[0], params[1], params[2]}),
                        test_host::make_text(argv[4])};
  mxArray* outputs[6] = {};
  const auto start = std::chrono::steady_clock::now();
  entry(6, outputs, 6, const_cast<const mxArray**>(inputs));
  const std::chrono::duration<double> seconds =
      std::chrono::steady_clock::now() - start;
  if (outputs[0] == nullptr || test_host::rows(outputs[0]) != 1) {
    std::fprintf(stderr, "the call failed: %s\n", test_host::console().c_str());
    return 1;
  }
  std::printf("seconds %.3f accuracy %.4f digest %016llx\n", seconds.count(),
              test_host::values(outputs[0])[0],
              (unsigned long long)digest_of(outputs));
  return 0;
}
