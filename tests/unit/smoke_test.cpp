/*
 * Calls mexFunction with four null inputs and expects usage text.
 */
#include <gtest/gtest.h>

#include "hosts/test/test_host.h"

TEST(Smoke, FourInputsPrintUsage) {
  // Earlier console output could otherwise satisfy the search below.
  test_host::clear_console();
  const mxArray* inputs[4] = {};
  mxArray* outputs[6] = {};
  mexFunction(6, outputs, 4, inputs);
  EXPECT_NE(test_host::console().find("Usage:"), std::string::npos);
  test_host::release_all(outputs, 6);
}
