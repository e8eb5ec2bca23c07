// NumPy and SciPy arrays as the core reads them, where they lie, and the
// core's results as new NumPy arrays.
#ifndef KELVO_PYTHON_ARRAYS_H
#define KELVO_PYTHON_ARRAYS_H

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <string>
#include <vector>

#include "problem/kernels.h"
#include "python/src/calls.h"

namespace py = pybind11;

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

// A matrix of instances from its Python form: ("dense", array) with a 2-D
// float64 array, or ("csr", values, columns, row_starts, rows, columns)
// with scipy's CSR arrays (column numbers and row starts int32 or int64).
// The arrays stay referenced by the caller's tuple while the call runs.
instance_matrix read_matrix(const py::tuple& form);

kernel_options read_kernel(int32_t kernel_type, int32_t degree, double gamma,
                           double coef0);

// A rows x cols float64 array, row-major, copied from values.
py::array_t<double> make_array(const std::vector<double>& values, size_t rows,
                               size_t cols);

// A float64 vector of the first count values.
py::array_t<double> make_vector(const std::vector<double>& values,
                                size_t count);

// out[i, :] = X[rows[i], :] for a dense X (any strides) into the C-order
// out, on every core and without the GIL: the support instances of a fit.
void take_rows(const py::array& X, const py::array& rows, py::array& out);

#endif
