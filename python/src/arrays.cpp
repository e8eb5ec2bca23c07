/*
 * Checks NumPy arrays coming from Python and describes them to the core as raw pointers, sizes and
 * steps, and copies results into new arrays. The matrix description copies no elements, so the
 * arrays must outlive it. Types, shapes and row indices are checked while the GIL is held, because
 * a refusal raises a Python exception; only the row copy then runs without it.
 */
#include "python/src/arrays.h"

#include <algorithm>
#include <cstdint>

#include "parallel/parallel.h"

namespace {

bool is_int64(const py::array& array) { return holds<int64_t>(array); }

void require_index_array(const py::array& array, const char* name) {
  // Any type but int64 goes to the int32 check, which raises for everything else. After this
  // returns, is_int64 being false therefore means int32, which read_matrix relies on for its wide
  // flags.
  if (is_int64(array))
    require_array<int64_t>(array, 1, name);
  else
    require_array<int32_t>(array, 1, name);
}

}  // namespace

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
    // NumPy strides count bytes, these steps count doubles: a C-order 3 x 4 array has strides 32
    // and 8, hence steps 4 and 1.
    d.row_step = values.strides(0) / int64_t(sizeof(double));
    d.column_step = values.strides(1) / int64_t(sizeof(double));
    // sizeof makes the remainder unsigned, but a negative stride still tests correctly: -8 wraps
    // to 2^64 - 8, a multiple of 8.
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
  // The sign test is needed by itself: -1 rows with an empty start array would satisfy the
  // equality, 0 == -1 + 1.
  if (s.rows < 0 || starts.shape(0) != s.rows + 1)
    throw py::value_error("the sparse matrix's row starts do not fit its rows");
  // An entry needs both a value and a column number, so the shorter array sets the limit: 10
  // values with 8 columns give 8.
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

py::array_t<double> make_array(const std::vector<double>& values, size_t rows,
                               size_t cols) {
  py::array_t<double> array({rows, cols});
  // values must hold at least rows * cols elements in row-major order; any beyond that are
  // ignored.
  std::copy(values.begin(), values.begin() + rows * cols, array.mutable_data());
  return array;
}

py::array_t<double> make_vector(const std::vector<double>& values,
                                size_t count) {
  py::array_t<double> array(count);
  std::copy(values.begin(), values.begin() + count, array.mutable_data());
  return array;
}

void take_rows(const py::array& X, const py::array& rows, py::array& out) {
  require_array<double>(X, 2, "the dense matrix");
  require_array<int64_t>(rows, 1, "the rows");
  require_array<double>(out, 2, "the copy");
  const int64_t count = rows.shape(0), d = X.shape(1);
  // Row i is written at target + i*d, which is right only for a contiguous C-order out.
  if (out.shape(0) != count || out.shape(1) != d ||
      !(out.flags() & py::array::c_style) || !out.writeable())
    throw py::value_error("kelvo._core: the copy does not fit");
  const int64_t* row = static_cast<const int64_t*>(rows.data());
  // Every index is checked before the GIL goes and the copying starts. Negative indices are
  // refused, not counted from the end; repeated ones are allowed.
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
                 // Byte strides let any layout of X work: a Fortran-order 5 x 3 X has strides 8
                 // and 40, so element (2, 1) lies at byte 2*8 + 1*40 = 56. Each i writes its own
                 // row of the target, so ranges do not overlap.
                 const char* from = source + row[i] * row_step;
                 double* to = target + int64_t(i) * d;
                 for (int64_t f = 0; f < d; ++f)
                   to[f] = *reinterpret_cast<const double*>(from + f * column_step);
               }
             });
}

