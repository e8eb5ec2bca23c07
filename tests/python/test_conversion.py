"""The conversion layer: every input form of the same values gives the bits
of the dense float64 input, labels of any kind give the same model, and no
input is written to."""
import numpy as np
import pytest
import scipy.sparse as sp

from conftest import assert_same_bits
from kelvo import KelvoClassifier

PARAMS = dict(lam=10.0, mu=0.5, theta=0.2, random_state=11)
# The defaults: the linear kernel's constant feature, the RBF kernel's
# gamma='scale' computed from the values.
KERNELS = [dict(kernel="linear"), dict(kernel="rbf")]


def model_bits(X, y, Xt, **params):
    clf = KelvoClassifier(**PARAMS, **params).fit(X, y)
    return clf.alpha_, clf.beta_, clf.decision_function(Xt)


@pytest.fixture(scope="module")
def integral(sparse_blobs):
    """Values that every dtype holds exactly (multiples of 1/4)."""
    X, y = sparse_blobs
    return np.round(X * 4) / 4, y


def with_wide_indices(matrix):
    matrix = matrix.copy()
    matrix.indices = matrix.indices.astype(np.int64)
    matrix.indptr = matrix.indptr.astype(np.int64)
    return matrix


def with_stored_zeros(X):
    """CSR of X with explicit zeros stored: one in every row."""
    dense = np.array(X)
    rows, cols = np.nonzero(dense == 0)
    keep = np.unique(rows, return_index=True)[1]
    mask = dense != 0
    mask[rows[keep], cols[keep]] = True
    r, c = np.nonzero(mask)
    return sp.csr_matrix((dense[r, c], (r, c)), shape=dense.shape)


def with_unsorted_columns(X):
    """CSR of X with every row's columns stored in reverse order."""
    m = sp.csr_matrix(X)
    data, indices = m.data.copy(), m.indices.copy()
    for r in range(m.shape[0]):
        a, b = m.indptr[r], m.indptr[r + 1]
        data[a:b], indices[a:b] = data[a:b][::-1], indices[a:b][::-1]
    out = sp.csr_matrix((data, indices, m.indptr.copy()), shape=m.shape)
    out.has_sorted_indices = False
    return out


def read_only_map(X, folder):
    path = folder / "X.dat"
    stored = np.memmap(path, dtype=np.float64, mode="w+", shape=X.shape)
    stored[:] = X
    stored.flush()
    return np.memmap(path, dtype=np.float64, mode="r", shape=X.shape)


SPARSE_FORMATS = ["csr", "csc", "coo", "bsr", "lil", "dok", "dia"]

FORMS = {
    "fortran order": lambda X, tmp: np.asfortranarray(X),
    "strided view": lambda X, tmp: np.repeat(X, 2, axis=1)[:, ::2],
    "read-only map": read_only_map,
    "list": lambda X, tmp: X.tolist(),
    "float32": lambda X, tmp: X.astype(np.float32),
    "object": lambda X, tmp: X.astype(object),
    "stored zeros": lambda X, tmp: with_stored_zeros(X),
    "unsorted columns": lambda X, tmp: with_unsorted_columns(X),
    "64-bit csr": lambda X, tmp: with_wide_indices(sp.csr_matrix(X)),
    "64-bit csc": lambda X, tmp: with_wide_indices(sp.csc_matrix(X)),
    **{f"{name} matrix": (lambda name: lambda X, tmp: sp.csr_matrix(X).asformat(name))(name)
       for name in SPARSE_FORMATS},
}


@pytest.mark.parametrize("kernel", KERNELS, ids=lambda k: k["kernel"])
@pytest.mark.parametrize("form", list(FORMS))
def test_every_form_gives_the_dense_bits(integral, tmp_path, kernel, form):
    X, y = integral
    expected = model_bits(X, y, X, **kernel)
    converted = FORMS[form](X, tmp_path)
    got = model_bits(converted, y, converted, **kernel)
    for a, b in zip(got, expected):
        assert_same_bits(a, b)


def test_integers_give_the_bits_of_their_doubles(integral):
    X, y = integral
    scaled = (X * 4).astype(np.int64)
    expected = model_bits(scaled.astype(np.float64), y, scaled.astype(np.float64))
    for dtype in (np.int64, np.int32, np.uint8 if scaled.min() >= 0 else np.int16):
        got = model_bits(scaled.astype(dtype), y, scaled.astype(dtype))
        for a, b in zip(got, expected):
            assert_same_bits(a, b)


def test_repeated_columns_sum_as_the_dense_copy():
    # Row 0 stores column 1 three times and column 0 twice, unsorted.
    data = np.array([0.1, 0.7, 0.2, -0.3, 0.4, 1.0, 2.0, -1.0])
    indices = np.array([1, 0, 1, 0, 1, 2, 0, 2])
    indptr = np.array([0, 5, 6, 8])
    X = sp.csr_matrix((data, indices, indptr), shape=(3, 3))
    X.has_canonical_format = False
    Xt = np.eye(3)
    y = [0, 1, 1]
    dense = X.toarray()
    for a, b in zip(model_bits(X, y, Xt), model_bits(dense, y, Xt)):
        assert_same_bits(a, b)


def test_inputs_are_not_written(integral):
    X, y = integral
    unsorted = with_unsorted_columns(X)
    before = (unsorted.data.copy(), unsorted.indices.copy(), unsorted.indptr.copy())
    dense = np.asfortranarray(X)
    dense_before = dense.copy()
    labels = np.array(y)
    for kernel in KERNELS:
        KelvoClassifier(**PARAMS, **kernel).fit(unsorted, labels).predict(unsorted)
        KelvoClassifier(**PARAMS, **kernel).fit(dense, labels).predict(dense)
    for a, b in zip((unsorted.data, unsorted.indices, unsorted.indptr), before):
        np.testing.assert_array_equal(a, b)
    assert not unsorted.has_sorted_indices
    np.testing.assert_array_equal(dense, dense_before)
    np.testing.assert_array_equal(labels, y)


# Labels in the order of the class numbers 1, 2, 3: the same problem.
@pytest.mark.parametrize("labels", [
    lambda y: np.array(["setosa", "versicolor", "virginica"])[y],
    lambda y: y * 10 - 7,
    lambda y: (y + 1).astype(np.float64),
    lambda y: [("a", "b", "c")[k] for k in y],
], ids=["strings", "integers", "floats", "list of strings"])
def test_labels_of_any_kind_give_one_model(iris, labels):
    X, y = iris
    reference = KelvoClassifier(**PARAMS).fit(X, y)
    named = labels(y)
    clf = KelvoClassifier(**PARAMS).fit(X, named)
    np.testing.assert_array_equal(clf.classes_, np.unique(named))
    assert_same_bits(clf.alpha_, reference.alpha_)
    assert_same_bits(clf.beta_, reference.beta_)
    np.testing.assert_array_equal(clf.predict(X),
                                  clf.classes_[reference.predict(X)])


def test_plus_minus_one_labels(iris):
    X, y = iris
    two = y[:100]
    signs = np.where(two == 1, 1, -1)
    reference = KelvoClassifier(**PARAMS).fit(X[:100], two)
    clf = KelvoClassifier(**PARAMS).fit(X[:100], signs)
    np.testing.assert_array_equal(clf.classes_, [-1, 1])
    assert_same_bits(clf.decision_function(X), reference.decision_function(X))
    np.testing.assert_array_equal(clf.predict(X) == 1, reference.predict(X) == 1)


def test_randomised_conversion_cases():
    """A short run of the randomised driver (tests/python/fuzz_conversion.py
    runs it for as long as one likes): every input either refused or the
    dense input's bits."""
    import fuzz_conversion
    import warnings
    with warnings.catch_warnings(), np.errstate(all="ignore"):
        warnings.simplefilter("ignore")
        outcomes = [fuzz_conversion.run_case(number, 20261225) for number in range(400)]
    findings = [o for o in outcomes if o not in (None, "fitted")]
    assert not findings, findings[0]
    assert outcomes.count("fitted") > 100


def test_scale_gamma_has_the_same_bits_in_every_form():
    """gamma='scale' sums the values block of rows by block of rows; with
    rows this wide the blocks are 3 rows, and with magnitudes from 1e-5 to
    1e5 the order of the sums shows in the last bits: every form still
    gives the dense input's bits, close to 1 / (n_features * X.var())."""
    from kelvo._data import kernel_gamma
    rng = np.random.RandomState(5)
    X = rng.standard_normal((9, 300000)) * np.exp(rng.uniform(-12, 12, (9, 300000))) + 1
    X[rng.rand(*X.shape) < 0.6] = 0
    dense = kernel_gamma("scale", X)
    assert dense == pytest.approx(1 / (X.shape[1] * X.var()), rel=1e-12)
    unsorted = with_unsorted_columns(X[:, :1000])
    assert_same_bits(kernel_gamma("scale", unsorted), kernel_gamma("scale", X[:, :1000]))
    for form in (np.asfortranarray(X), X[:, ::-1][:, ::-1], sp.csr_matrix(X),
                 sp.csc_matrix(X), sp.coo_matrix(X)):
        assert_same_bits(kernel_gamma("scale", form), dense)
