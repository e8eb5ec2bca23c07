"""Shared fixtures of the Python tests: small data sets and the bits of an
array (two float arrays are the same bits when their uint64 views are)."""
import numpy as np
import pytest
from sklearn.datasets import load_digits, load_iris, make_blobs


def bits(array):
    """The uint64 view of a float64 array, for bit-for-bit comparisons."""
    array = np.ascontiguousarray(array, dtype=np.float64)
    return array.view(np.uint64)


def assert_same_bits(a, b):
    assert np.shape(a) == np.shape(b)
    np.testing.assert_array_equal(bits(a), bits(b))


@pytest.fixture(scope="session")
def iris():
    return load_iris(return_X_y=True)


@pytest.fixture(scope="session")
def digits():
    return load_digits(return_X_y=True)


@pytest.fixture(scope="session")
def sparse_blobs():
    """120 instances of 30 features in 4 classes, about a third of the
    values zero, so that sparse forms differ from the dense one."""
    X, y = make_blobs(n_samples=120, n_features=30, centers=4, random_state=3)
    X[np.random.RandomState(0).rand(*X.shape) < 0.35] = 0
    return X, y
