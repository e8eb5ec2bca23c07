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
