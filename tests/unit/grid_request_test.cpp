// The grid's request as kelvo_cv_grid fills it: every case of the table
// that the Python search reads too (tests/unit/grid_refusals.table) gives
// its refusal's line, or the grid when none, on the test host.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "hosts/test/test_host.h"

extern "C" void kelvo_cv_grid_mexFunction(int nlhs, mxArray* plhs[], int nrhs,
                                          const mxArray* prhs[]);

namespace {

const char refusal_table[] =
#include "tests/unit/grid_refusals.table"
    ;

// One line of the table: the base grid with its changes.
struct grid_case {
  std::string name, sentence;
  std::vector<double> params = {1, 1, 0.5};  // rows of lambda, mu, theta
  double kernel = 2;
  std::vector<double> gammas = {0.5};
  double seed = 3;
  size_t instances = 6;
  double value = 0.25;              // instance 1's first feature
  std::vector<double> folds = {2};  // a count, or the fold of each instance
};

std::string trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(' ');
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(' ') - first + 1);
}

std::vector<double> numbers_of(const std::string& text) {
  std::vector<double> numbers;
  std::stringstream in(text);
  std::string item;
  while (std::getline(in, item, ','))
    numbers.push_back(item == "nan" ? NAN : std::strtod(item.c_str(), nullptr));
  return numbers;
}

void apply_change(const std::string& key, const std::string& value,
                  grid_case& c) {
  if (key == "params") {
    c.params.clear();
    std::stringstream rows(value);
    std::string row;
    while (std::getline(rows, row, ';'))
      for (double number : numbers_of(row)) c.params.push_back(number);
  } else if (key == "kernel") {
    c.kernel = numbers_of(value)[0];
  } else if (key == "gammas") {
    c.gammas = numbers_of(value);
  } else if (key == "seed") {
    c.seed = numbers_of(value)[0];
  } else if (key == "instances") {
    c.instances = size_t(numbers_of(value)[0]);
  } else if (key == "value") {
    c.value = numbers_of(value)[0];
  } else if (key == "folds" || key == "given") {
    c.folds = numbers_of(value);
  } else {
    ADD_FAILURE() << "no such change: " << key;
  }
}

std::vector<grid_case> table_cases() {
  std::vector<grid_case> cases;
  std::stringstream lines(refusal_table);
  std::string line;
  while (std::getline(lines, line)) {
    if (trimmed(line).empty() || line[0] == '#') continue;
    const size_t first = line.find('|'), second = line.find('|', first + 1);
    grid_case c;
    c.name = trimmed(line.substr(0, first));
    c.sentence = trimmed(line.substr(second + 1));
    std::stringstream changes(line.substr(first + 1, second - first - 1));
    std::string change;
    while (changes >> change) {
      const size_t equals = change.find('=');
      apply_change(change.substr(0, equals), change.substr(equals + 1), c);
    }
    cases.push_back(c);
  }
  return cases;
}

// The base data: class 1 2 1 2 1 2, each instance's two features.
std::vector<double> case_values(const grid_case& c) {
  std::vector<double> values;
  for (size_t i = 0; i < c.instances; ++i) {
    values.push_back(i == 0 ? c.value : 0.1 * double(i) + double(i % 2));
    values.push_back(1.0 - 0.15 * double(i));
  }
  return values;
}

// kelvo_cv_grid's console text and whether it handed back the grid.
struct grid_call_result {
  std::string console;
  bool filled = false;
};

grid_call_result call_kelvo_cv_grid(const grid_case& c) {
  std::vector<double> labels;
  for (size_t i = 0; i < c.instances; ++i) labels.push_back(double(i % 2 + 1));
  const size_t rows = c.params.size() / 3;
  std::vector<double> params(c.params.size());  // column-major
  for (size_t r = 0; r < rows; ++r)
    for (size_t k = 0; k < 3; ++k) params[k * rows + r] = c.params[r * 3 + k];
  char options[32];
  std::snprintf(options, sizeof options, "-k %g", c.kernel);
  mxArray* in[9] = {test_host::make_column(labels),
                    test_host::make_sparse_from_dense(2, c.instances,
                                                      case_values(c)),
                    test_host::make_full(rows, 3, params),
                    test_host::make_text(options),
                    test_host::make_full(1, c.gammas.size(), c.gammas),
                    test_host::make_column(c.folds),
                    test_host::make_full(1, 1, {c.seed}),
                    test_host::make_full(1, 2, {1, 1}),
                    test_host::make_full(1, 1, {0})};
  mxArray* out[4] = {};
  test_host::clear_console();
  kelvo_cv_grid_mexFunction(4, out, 9, const_cast<const mxArray**>(in));
  grid_call_result result;
  result.console = test_host::console();
  result.filled = test_host::rows(out[0]) * test_host::cols(out[0]) > 0;
  test_host::release_all(out, 4);
  test_host::release_all(in, 9);
  return result;
}

TEST(GridRequest, EveryTableCaseGivesItsRefusalLine) {
  const std::vector<grid_case> cases = table_cases();
  ASSERT_FALSE(cases.empty());
  for (const grid_case& c : cases) {
    const grid_call_result result = call_kelvo_cv_grid(c);
    EXPECT_EQ(result.console,
              c.sentence.empty() ? "" : "Error: " + c.sentence + "\n")
        << c.name;
    EXPECT_EQ(result.filled, c.sentence.empty()) << c.name;
  }
}

}  // namespace
