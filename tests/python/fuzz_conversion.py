"""A randomised driver for the Python entry's conversion layer: arrays of
every dtype, shape, sparse format and index width, with stored zeros,
unsorted and repeated columns, NaN and infinity, broken compressed rows,
and labels of every kind, through KelvoClassifier's fit, decision_function
and predict.

Each case either is refused (ValueError or TypeError, as scikit-learn's
checks and the core's refusals raise them) or fits; a case that fits must
give, bit for bit, the model and decision values of the same values as a
dense float64 array with the same labels. Anything else is a finding: the
case's number and the exception are printed and the driver exits 1. The
case about to run is written first to --last (default
build/python/fuzz_last_case), so that a crash of the process leaves it
behind; `--case N` runs case N alone.

Usage: fuzz_conversion.py [--seconds S | --cases N] [--seed S] [--case N]
"""
import argparse
import os
import sys
import time
import traceback
import warnings

import numpy as np
import scipy.sparse as sp

from kelvo import KelvoClassifier

FORMATS = ["csr", "csc", "coo", "bsr", "lil", "dok", "dia"]
DTYPES = [np.float64, np.float32, np.float16, np.int64, np.int32, np.int16,
          np.int8, np.uint8, np.uint64, np.bool_, object]
KERNELS = [dict(kernel="linear"), dict(kernel="rbf"),
           dict(kernel="poly", gamma=0.1, coef0=1.0, degree=2),
           dict(kernel="sigmoid", gamma=0.01)]


def random_values(rng, n, d):
    """An n x d matrix with zeros, small integers, fractions, an
    occasional NaN or infinity."""
    kind = rng.randint(4)
    if kind == 0:
        X = rng.randint(-3, 4, size=(n, d)).astype(np.float64)
    elif kind == 1:
        X = np.round(rng.randn(n, d) * 8) / 8
    else:
        X = rng.randn(n, d)
    X[rng.rand(n, d) < rng.rand()] = 0
    if rng.rand() < 0.05 and X.size:
        X.flat[rng.randint(X.size)] = rng.choice([np.nan, np.inf, -np.inf])
    if rng.rand() < 0.05 and X.size:
        X.flat[rng.randint(X.size)] = -0.0
    return X


def random_labels(rng, n):
    classes = rng.randint(1, 5)
    numbers = rng.randint(classes, size=n)
    kind = rng.randint(6)
    if kind == 0:
        return numbers
    if kind == 1:
        return np.array(["ant", "bee", "cat", "dog", "eel"])[numbers]
    if kind == 2:
        return np.where(numbers % 2 == 0, -1, 1)
    if kind == 3:
        return numbers.astype(np.float64) * 2.5
    if kind == 4:
        return [str(k) for k in numbers]
    return numbers[:, None]  # a column: scikit-learn warns and goes on


def with_stored_zeros(rng, m):
    m = sp.coo_matrix(m)
    count = rng.randint(1, 4)
    rows = rng.randint(max(m.shape[0], 1), size=count) % max(m.shape[0], 1)
    cols = rng.randint(max(m.shape[1], 1), size=count) % max(m.shape[1], 1)
    if m.shape[0] == 0 or m.shape[1] == 0:
        return m.tocsr()
    out = sp.csr_matrix((np.concatenate([m.data, np.zeros(count)]),
                         (np.concatenate([m.row, rows]), np.concatenate([m.col, cols]))),
                        shape=m.shape)
    out.data[-count:] = 0  # the sum kept the entries: zero them again, stored
    return out


def shuffled_rows(rng, m):
    m = sp.csr_matrix(m, copy=True)
    for r in range(m.shape[0]):
        a, b = m.indptr[r], m.indptr[r + 1]
        order = rng.permutation(b - a)
        m.indices[a:b] = m.indices[a:b][order]
        m.data[a:b] = m.data[a:b][order]
    m.has_sorted_indices = False
    return m


def repeated_columns(rng, m):
    """Every entry split into two stored ones whose sum is its value."""
    m = sp.coo_matrix(m)
    part = np.round(m.data * rng.rand(len(m.data)) * 4) / 4
    data = np.concatenate([part, m.data - part])
    rows = np.concatenate([m.row, m.row])
    cols = np.concatenate([m.col, m.col])
    # CSR straight from the split entries, in a shuffled order in each row.
    order = np.lexsort((rng.rand(len(rows)), rows))
    indptr = np.concatenate([[0], np.cumsum(np.bincount(rows, minlength=m.shape[0]))])
    out = sp.csr_matrix((data[order], cols[order], indptr), shape=m.shape)
    out.has_canonical_format = False
    return out


def broken_rows(rng, m):
    """CSR whose arrays break its own rules (set behind scipy's back)."""
    m = sp.csr_matrix(m, copy=True)
    how = rng.randint(4) if m.nnz else 2
    if how == 0:
        m.indices[rng.randint(m.nnz)] = m.shape[1] + rng.randint(3)
    elif how == 1:
        m.indices[rng.randint(m.nnz)] = -1 - rng.randint(3)
    elif how == 2 or m.shape[0] < 2:
        m.indptr[-1] += 1 + rng.randint(3)  # rows end past the entries
    else:
        m.indptr[1] = m.indptr[2] + 1  # row starts decrease
    return m


def random_form(rng, X):
    """X in one of the forms Python users hand over; the name says which.
    Forms whose values differ from X's say so with a copy of their own
    values (float32 and float16 round)."""
    choice = rng.randint(12)
    if choice == 0:
        return "dense", X
    if choice == 1:
        return "fortran", np.asfortranarray(X)
    if choice == 2:
        return "strided", np.repeat(X, 2, axis=1)[:, ::2]
    if choice == 3:
        dtype = DTYPES[rng.randint(len(DTYPES))]
        if dtype not in (np.float64, np.float32, np.float16, object):
            return f"dtype {np.dtype(dtype).name}", np.nan_to_num(X).astype(dtype)
        return f"dtype {np.dtype(dtype).name}", X.astype(dtype)
    if choice == 4:
        return "list", X.tolist()
    if choice == 5:
        readonly = X.copy()
        readonly.setflags(write=False)
        return "read-only", readonly
    matrix = sp.csr_matrix(X)
    if choice == 6:
        name = FORMATS[rng.randint(len(FORMATS))]
        matrix = matrix.asformat(name)
        if name in ("csr", "csc", "bsr") and rng.rand() < 0.5:
            matrix.indices = matrix.indices.astype(np.int64)
            matrix.indptr = matrix.indptr.astype(np.int64)
            name += " 64-bit"
        return f"sparse {name}", matrix
    if choice == 7:
        return "stored zeros", with_stored_zeros(rng, matrix)
    if choice == 8:
        return "unsorted", shuffled_rows(rng, matrix)
    if choice == 9:
        return "repeated", repeated_columns(rng, matrix)
    if choice == 10:
        return "broken", broken_rows(rng, matrix)
    return "3-d", X[None]


def dense_twin(X):
    """The dense float64 array with the values a form holds."""
    if sp.issparse(X):
        return X.toarray().astype(np.float64)
    return np.asarray(X, dtype=np.float64)


def same_bits(a, b):
    a, b = np.asarray(a, dtype=np.float64), np.asarray(b, dtype=np.float64)
    return a.shape == b.shape and np.array_equal(
        np.ascontiguousarray(a).view(np.uint64), np.ascontiguousarray(b).view(np.uint64))


def run_case(number, seed):
    """One case; returns None (refused), "fitted", or the finding's text."""
    rng = np.random.RandomState([seed, number])
    n, d = rng.randint(0, 25), rng.randint(0, 12)
    X = random_values(rng, n, d)
    name, form = random_form(rng, X)
    y = random_labels(rng, n if rng.rand() > 0.03 else n + 1)
    params = dict(KERNELS[rng.randint(len(KERNELS))], random_state=int(rng.randint(2**32)),
                  lam=float(rng.choice([0.1, 1.0, 10.0])), mu=0.5, theta=0.2)
    clf = KelvoClassifier(**params)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            clf.fit(form, y)
            decision = clf.decision_function(form)
            predicted = clf.predict(form)
    except (ValueError, TypeError):
        return None
    except Exception:  # a finding: nothing else may leave a fit
        return f"case {number} ({name}): {traceback.format_exc()}"
    if name == "broken":
        return f"case {number} ({name}): a broken matrix was not refused"
    twin = KelvoClassifier(**params)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        twin.fit(dense_twin(form), np.ravel(np.asarray(y)))
    checks = [("alpha", clf.alpha_, twin.alpha_), ("beta", clf.beta_, twin.beta_),
              ("decision", decision, twin.decision_function(dense_twin(form)))]
    for what, got, expected in checks:
        if not same_bits(got, expected):
            return f"case {number} ({name}): {what} differs from the dense input's"
    if not np.array_equal(predicted, twin.predict(dense_twin(form))):
        return f"case {number} ({name}): predict differs from the dense input's"
    return "fitted"


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--seconds", type=float, default=None)
    parser.add_argument("--cases", type=int, default=None)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--case", type=int, default=None)
    parser.add_argument("--last", default=os.path.join("build", "python", "fuzz_last_case"))
    args = parser.parse_args()
    np.seterr(all="ignore")
    warnings.simplefilter("ignore")
    if args.case is not None:
        outcome = run_case(args.case, args.seed)
        print(f"case {args.case}: {outcome or 'refused'}")
        return 0 if outcome in (None, "fitted") else 1
    os.makedirs(os.path.dirname(args.last) or ".", exist_ok=True)
    stop = time.monotonic() + (args.seconds or 0)
    number = fitted = 0
    while (args.cases is not None and number < args.cases) or (
            args.cases is None and time.monotonic() < stop):
        with open(args.last, "w") as last:
            last.write(f"--seed {args.seed} --case {number}\n")
        outcome = run_case(number, args.seed)
        if outcome not in (None, "fitted"):
            print(outcome)
            return 1
        fitted += outcome == "fitted"
        number += 1
    print(f"fuzz_conversion: {number} cases ({fitted} fitted, the others "
          f"refused), seed {args.seed}, no finding")
    return 0


if __name__ == "__main__":
    sys.exit(main())
