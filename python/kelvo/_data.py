"""The conversion layer: what the estimators hand the extension.

Inputs are validated with scikit-learn's own helpers first (so that its
messages and checks apply); what is left here is the form the extension
reads in place: a dense float64 array with any strides, or scipy's CSR
arrays as they are (values, column numbers and row starts, 32- or 64-bit).
Stored zeros, repeated columns and unsorted columns are the extension's to
read as the dense matrix of the same values.
"""
import os

import numpy as np
import scipy.sparse as sp

# Every scipy.sparse format is taken; those other than CSR become CSR
# (scikit-learn converts them, then checks the values).
ACCEPT_SPARSE = ["csr"]


def instance_form(X):
    """The extension's form of a validated instance matrix (rows are
    instances): ("dense", array) or ("csr", data, indices, indptr, rows,
    columns)."""
    if sp.issparse(X):
        if X.format != "csr":
            X = X.tocsr()
        data = X.data
        if data.dtype != np.float64:
            data = data.astype(np.float64)
        indices, indptr = X.indices, X.indptr
        if indices.dtype not in (np.int32, np.int64):
            indices = indices.astype(np.int64)
        if indptr.dtype not in (np.int32, np.int64):
            indptr = indptr.astype(np.int64)
        return ("csr", data, indices, indptr, X.shape[0], X.shape[1])
    X = np.asarray(X)
    if X.dtype != np.float64 or not X.flags.aligned:
        X = np.asarray(X, dtype=np.float64, order="C")
        if not X.flags.aligned:
            X = X.copy()
    return ("dense", X)


def encode_labels(y):
    """classes_ (sorted, as np.unique gives them) and the class number of
    every label, 1 .. K, as float64 (the Octave call's label column)."""
    classes, inverse = np.unique(y, return_inverse=True)
    return classes, (inverse + 1).astype(np.float64)


def thread_count(n_jobs):
    """The extension's thread count for n_jobs: 0 (every core the process
    may use, as the Octave module) for None and -1; n_jobs from 1 up; for
    -2 and below, that many cores fewer than all plus one (at least 1)."""
    if n_jobs is None or n_jobs == -1:
        return 0
    n_jobs = int(n_jobs)
    if n_jobs == 0:
        raise ValueError("n_jobs == 0 has no meaning; use None or -1 for "
                         "every core")
    if n_jobs > 0:
        return n_jobs
    return max(1, len(os.sched_getaffinity(0)) + 1 + n_jobs)


def refuse_broken_rows(X):
    """ValueError, with the extension's words, when a sparse X's compressed
    rows break their own rules (arrays set behind scipy's back): the
    steps in Python that read its entries (gamma='scale', the constant
    feature) see sound rows only. A dense X passes."""
    if not sp.issparse(X):
        return
    X = X if X.format == "csr" else sp.csr_matrix(X)
    rows, columns = X.shape
    starts, column_numbers = X.indptr, X.indices
    if starts.shape[0] != rows + 1:
        raise ValueError("the sparse matrix's row starts do not fit its rows")
    if starts[0] != 0:
        raise ValueError("the sparse matrix's first row does not start at 0")
    if np.any(starts[1:] < starts[:-1]):
        raise ValueError("the sparse matrix's row starts decrease")
    used = int(starts[-1])
    if used > min(X.data.shape[0], column_numbers.shape[0]):
        raise ValueError("the sparse matrix's rows end past its stored entries")
    used_columns = column_numbers[:used]
    if used and (used_columns.min() < 0 or used_columns.max() >= columns):
        raise ValueError(
            "the sparse matrix holds a column number outside its columns")


def _entry_form(X):
    """X as its values are read for the variance: a dense array as it is,
    a sparse one as canonical CSR (repeated entries summed, columns in
    order), so that a row's values come in the same order in every form."""
    if not sp.issparse(X):
        return np.asarray(X)
    X = sp.csr_matrix(X)
    if not X.has_canonical_format:
        X = X.copy()
        X.sum_duplicates()
    return X


def _row_blocks(shape):
    """Row ranges of about 2**20 values each (for every form of X alike)."""
    rows, columns = shape
    step = max(1, (1 << 20) // max(1, columns))
    return [(first, min(first + step, rows)) for first in range(0, rows, step)]


def _nonzero_values(X, first, last):
    """The values other than 0 of rows first .. last-1 of an _entry_form,
    row by row and, within a row, by column."""
    if sp.issparse(X):
        values = X.data[X.indptr[first]:X.indptr[last]]
    else:
        values = X[first:last]
    return values[values != 0]


def value_variance(X):
    """The variance of every value of X (zeros included), as ``X.var()``
    gives it up to rounding: the sums run over the values that are not 0,
    block of rows by block of rows, so that every form of X gives the same
    bits and no copy of X is made."""
    count = X.shape[0] * X.shape[1]
    X = _entry_form(X)
    blocks = _row_blocks(X.shape)
    with np.errstate(over="ignore", under="ignore"):  # kernel_gamma judges
        total = 0.0
        for first, last in blocks:
            total += float(np.sum(_nonzero_values(X, first, last)))
        mean = total / count
        squares, nonzero = 0.0, 0
        for first, last in blocks:
            values = _nonzero_values(X, first, last)
            squares += float(np.sum((values - mean) ** 2))
            nonzero += values.size
        return (squares + (count - nonzero) * (mean * mean)) / count


def kernel_gamma(gamma, X):
    """The kernel coefficient a fit on the validated X uses: for 'scale'
    1 / (n_features * X.var()) (1.0 when every value is the same), for
    'auto' 1 / n_features, a number as it is. ValueError when 'scale'
    gives no finite number above 0 (values too large or too close)."""
    n_features = X.shape[1]
    if not isinstance(gamma, str):
        return float(gamma)
    if gamma == "auto":
        return 1.0 / n_features
    variance = value_variance(X)
    if variance == 0:
        return 1.0
    value = 1.0 / (n_features * variance)
    if not (np.isfinite(value) and value > 0):
        raise ValueError(
            f"gamma='scale' is {value!r} for this X (the variance of its "
            f"values is {variance!r}); scale X or give gamma as a number")
    return value


def with_constant_feature(X, value):
    """The validated X with one more feature, value in every row, as its
    last column: a C-order float64 array, or CSR with the new entry last
    in every row."""
    rows, columns = X.shape
    if not sp.issparse(X):
        wider = np.empty((rows, columns + 1), dtype=np.float64)
        wider[:, :columns] = X
        wider[:, columns] = value
        return wider
    X = sp.csr_matrix(X)
    ends = X.indptr[1:]
    data = np.insert(np.asarray(X.data, dtype=np.float64), ends, value)
    indices = np.insert(X.indices, ends, columns)
    wide = X.nnz + rows >= np.iinfo(np.int32).max
    step = np.int64 if wide else X.indptr.dtype
    indptr = X.indptr.astype(step) + np.arange(rows + 1, dtype=step)
    return sp.csr_matrix((data, indices, indptr), shape=(rows, columns + 1))
