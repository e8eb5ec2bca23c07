// A stand-in module for the test of the Windows module check
// (tests/windows/test_module_check.sh). Built with gateway/windows/module.def
// and the host's import libraries it passes the check; each fixture build
// breaks one rule: FIXTURE_IMPORT names a host operation to call that
// gateway/windows/libmx.def does not list (its import library made from
// tests/windows/check_*.def, by name or by ordinal),
// FIXTURE_EXTRA_EXPORT exports one more function, FIXTURE_RUNTIME uses the
// C++ runtime, which the build then takes from MinGW's DLLs.
#include "gateway/host_api.h"

#ifdef FIXTURE_RUNTIME
#include <stdexcept>
#include <string>
#endif

#ifdef FIXTURE_IMPORT
extern "C" bool FIXTURE_IMPORT(const mxArray* array);
#endif

#ifdef FIXTURE_EXTRA_EXPORT
extern "C" __declspec(dllexport) int kelvo_stray(void) { return 1; }
#endif

extern "C" void mexFunction(int, mxArray* plhs[], int nrhs,
                            const mxArray* prhs[]) {
  plhs[0] = nullptr;
  if (nrhs > 0 && mxIsDouble(prhs[0]))
    plhs[0] = mxCreateString("double");
#ifdef FIXTURE_IMPORT
  if (nrhs > 0 && FIXTURE_IMPORT(prhs[0]))
    plhs[0] = nullptr;
#endif
#ifdef FIXTURE_RUNTIME
  try {
    throw std::runtime_error(std::string("fixture ") + (nrhs > 0 ? "a" : "b"));
  } catch (const std::runtime_error& error) {
    mexPrintf("%s\n", error.what());
  }
#endif
}

extern "C" void mexfilerequiredapiversion(unsigned int* built_by_release,
                                          unsigned int* target_api_version) {
  *built_by_release = 0;
  *target_api_version = 0;
}
