"""What the estimator refuses and how: a broken parameter as
scikit-learn's InvalidParameterError naming it, scikit-learn's own
validation of the data, SVC's words for one class, MemoryError with the
plan's message before anything is allocated."""
import os
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from sklearn.exceptions import NotFittedError

from kelvo import KelvoClassifier
from kelvo._compat import InvalidParameterError

X = np.array([[0.0, 1.0], [1.0, 0.0], [1.0, 1.0], [2.0, 0.5]])
y = np.array([0, 1, 1, 0])


@pytest.mark.parametrize("name, value", [
    ("lam", 0.0), ("lam", -1.0), ("lam", np.inf), ("lam", np.nan), ("lam", "1"),
    ("mu", 0.0), ("mu", np.nan),
    ("theta", 1.0), ("theta", np.inf), ("theta", -np.inf),
    ("kernel", "laplacian"), ("kernel", 2),
    ("degree", 0), ("degree", -1), ("degree", 2.5), ("degree", 2.0),
    ("gamma", -1.0), ("gamma", 0.0), ("gamma", np.nan), ("gamma", np.inf),
    ("gamma", "Scale"), ("gamma", None),
    ("coef0", np.nan), ("coef0", np.inf),
    ("intercept_scaling", -1.0), ("intercept_scaling", np.nan),
    ("tol", 0.0), ("tol", np.inf), ("max_iter", 0), ("max_iter", 2.5),
    ("max_iter", 2**31),
    ("random_state", 2**32), ("random_state", -1),
    ("n_jobs", 0), ("n_jobs", 1.5),
    ("verbose", -1),
])
def test_parameter_refusals(name, value):
    """Each broken value is refused at fit, naming the parameter, on the
    kernel that uses it, and leaves the parameters as they were."""
    kernel = "linear" if name == "kernel" else "poly"
    params = {"kernel": kernel, name: value}
    clf = KelvoClassifier(**params)
    with pytest.raises(InvalidParameterError,
                       match=f"The '{name}' parameter of KelvoClassifier must be"):
        clf.fit(X, y)
    assert set(clf.get_params()) == set(KelvoClassifier().get_params())
    assert clf.get_params()[name] is value


@pytest.mark.parametrize("data, labels, match", [
    ([[0.0, np.nan], [1.0, 0.0]], [0, 1], "NaN"),
    ([[0.0, np.inf], [1.0, 0.0]], [0, 1], "infinity"),
    ([[1.0, 2.0], [3.0, 4.0]], [0, 1, 1], "inconsistent numbers of samples"),
    ([1.0, 2.0, 3.0], [0, 1, 1], "Expected 2D array"),
    (np.zeros((3, 0)), [0, 1, 1], "0 feature"),
    (np.array([[1.0 + 1j, 2.0], [3.0, 4.0]]), [0, 1], "Complex data not supported"),
    ([[1.0, 2.0], [3.0, 4.0]], [0.5, 1.5], "Unknown label type"),
    ([[1.0, 2.0], [3.0, 4.0]], ["a", "a"],
     "^The number of classes has to be greater than one; got 1 class$"),
    ([[1.0, 2.0], [3.0, 4.0]], None, "requires y to be passed"),
])
def test_data_refusals(data, labels, match):
    with pytest.raises(ValueError, match=match):
        KelvoClassifier().fit(data, labels)


@pytest.mark.parametrize("values", [[[1e200, 0.0], [0.0, -1e200]],
                                    [[0.0, 0.0], [0.0, 1e-154]]],
                         ids=["variance overflows", "gamma overflows"])
def test_scale_gamma_that_cannot_be_used(values):
    with pytest.raises(ValueError, match="gamma='scale' is .* scale X or give gamma"):
        KelvoClassifier(kernel="rbf").fit(values, [0, 1])


def test_model_without_support_refused(iris):
    X, y = iris
    with pytest.raises(ValueError, match="every alpha and beta 0.*theta=1.5 is above 1"):
        KelvoClassifier(theta=1.5, random_state=0).fit(X, y)


def test_prediction_refusals():
    with pytest.raises(NotFittedError):
        KelvoClassifier().predict(X)
    clf = KelvoClassifier(random_state=0).fit(X, y)
    with pytest.raises(ValueError, match="X has 3 features, but KelvoClassifier "
                       "is expecting 2 features"):
        clf.predict(np.ones((2, 3)))
    with pytest.raises(ValueError, match="NaN"):
        clf.decision_function([[np.nan, 0.0]])
    # Still usable after every refusal.
    np.testing.assert_array_equal(clf.predict(X), clf.predict(X))


def test_memory_refusal_before_allocating(tmp_path):
    """A tabulated RBF fit of 40 000 instances needs some 13 GiB: under an
    address-space limit of 1.5 GiB more than the process holds, the plan
    refuses it with its message, and a small fit still works."""
    script = textwrap.dedent("""
        import resource, sys
        import numpy as np
        from kelvo import KelvoClassifier
        held = int(open('/proc/self/statm').read().split()[0]) * 4096
        limit = held + (3 << 29)
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))
        X = np.random.RandomState(0).rand(40000, 4)
        y = np.arange(40000) % 3
        try:
            KelvoClassifier(kernel='rbf').fit(X, y)
        except MemoryError as error:
            print('MemoryError:', error)
        print(KelvoClassifier().fit(X[:50], y[:50]).score(X[:50], y[:50]) > 0)
    """)
    env = dict(os.environ, KELVO_GRAM="tabulated")
    out = subprocess.run([sys.executable, "-c", script], env=env,
                         capture_output=True, text=True, timeout=300)
    assert out.returncode == 0, out.stderr
    lines = out.stdout.splitlines()
    assert lines[0].startswith("MemoryError: kelvo needs ")
    assert " GiB for this problem; " in lines[0]
    assert lines[0].endswith(" of memory is available")
    assert lines[1] == "True"
