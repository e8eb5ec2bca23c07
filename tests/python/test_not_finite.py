"""Trainings that meet a value that is not finite raise ValueError with the
core's cause, in a fit and, per (grid point, fold), in the grid search;
how a training that ends well stopped (_core.fit's stop and its tol and
max_iter)."""
import numpy as np
import pytest
from sklearn.exceptions import FitFailedWarning
from sklearn.datasets import make_blobs

from kelvo import KelvoClassifier, KelvoGridSearchCV, _core
from kelvo._classifier import instance_form

KERNEL = ("training stopped: a kernel value is not a finite number; use a "
          "smaller gamma, degree or coef0, or scale the instances down")
LARGE = ("training stopped: the kernel values are too large for the block "
         "step in double precision; use a smaller gamma, degree or coef0, or "
         "scale the instances down")
DIVERGED = ("training stopped: the multipliers grew without bound, as the "
            "kernel is not positive semi-definite with these settings; use "
            "another gamma or coef0, a smaller lambda, or the RBF kernel")
PARAMETERS = ("training stopped: m*(1-theta)^2/(2*lambda), or that over mu, "
              "is not a finite number; use a larger lambda or mu, or a theta "
              "nearer 1")

# Seven instances whose sigmoid kernel (gamma 1, coef0 0) is not positive
# semi-definite.
SIGMOID_X = np.array([[-2.5, -0.5], [-1.5, -2.5], [-2.5, 0.0], [-1.5, 4.0],
                      [0.0, 0.5], [0.0, -1.5], [1.5, 1.0]])
SIGMOID_Y = np.arange(7) % 2
SMALL_X = (np.arange(1, 37).reshape(12, 3) * 7 % 11) / 10
SMALL_Y = np.arange(12) % 3


def blobs(centers, seed):
    return make_blobs(200, centers=centers, random_state=seed)


@pytest.mark.parametrize("data, params, text", [
    ((SIGMOID_X, SIGMOID_Y), dict(kernel="sigmoid", gamma=1.0), DIVERGED),
    # One of the cases: make_blobs, sigmoid with coef0 -0.5.
    (blobs(3, 0), dict(kernel="sigmoid", gamma=1.0, coef0=-0.5), DIVERGED),
    ((SMALL_X, SMALL_Y), dict(kernel="poly", gamma=1e300, coef0=1.0), KERNEL),
    ((3 * SMALL_X, SMALL_Y), dict(kernel="poly", gamma=3.0, coef0=1.0, degree=40,
                                  intercept_scaling=0.0), LARGE),
    ((SMALL_X, SMALL_Y), dict(kernel="rbf", lam=1e-310), PARAMETERS),
])
def test_training_not_finite_raises_its_cause(data, params, text):
    X, y = data
    clf = KelvoClassifier(random_state=0, **params)
    with pytest.raises(ValueError) as raised:
        clf.fit(X, y)
    assert str(raised.value) == text
    assert not hasattr(clf, "alpha_")


def test_search_scores_not_finite_trainings_nan(iris):
    X, y = iris
    base = KelvoClassifier(kernel="poly", coef0=1.0, random_state=1)
    with pytest.warns(FitFailedWarning):
        search = KelvoGridSearchCV(
            base, {"lam": [1.0, 10.0], "gamma": [0.1, 1e300]}, cv=3,
            random_state=2).fit(X, y)
    results = search.cv_results_
    failed = np.array([p["gamma"] == 1e300 for p in results["params"]])
    assert np.isnan(results["mean_test_score"][failed]).all()
    assert np.isfinite(results["mean_test_score"][~failed]).all()
    assert search.best_params_["gamma"] == 0.1
    assert (results["rank_test_score"][failed] > (~failed).sum()).all()

    from kelvo._classifier import encode_labels
    classes, numbers = encode_labels(y)
    out = _core.search(
        instances=instance_form(X), class_numbers=numbers,
        num_classes=len(classes), params=np.array([[1.0, 1.0, 0.5]]),
        gammas=np.array([0.1, 1e300]), kernel_type=1, degree=3, gamma=0.0,
        coef0=1.0, fold_gammas=np.empty(0), fold_count=3,
        folds=np.empty(0, dtype=np.int32), fold_seed=2.0, stream_seed=None,
        keep_scores=False, score_training=False, own_classes=False, tol=0.01,
        max_iter=100000, threads=2, verbose=0, main_thread=True)
    rows, columns = out["rows"], out["columns"]
    fold_acc = out["fold_acc"].reshape((rows, columns, 3), order="F")
    stops = np.array(out["stops"]).reshape((rows, columns, 3), order="F")
    assert (stops[:, 1, :] == "kernel_not_finite").all()
    assert np.isin(stops[:, 0, :], ["converged", "pass_budget",
                                    "outer_iterations"]).all()
    assert np.isnan(fold_acc[:, 1, :]).all() and np.isfinite(fold_acc[:, 0, :]).all()
    assert set(out["failure_texts"][s] for s in range(len(out["stops"]))
               if out["failed"][s]) == {KERNEL}
    assert _core.stop_text("kernel_not_finite") == KERNEL
    assert _core.stop_text("converged") is None

    with pytest.raises(ValueError, match="a kernel value is not a finite"):
        KelvoGridSearchCV(base, {"gamma": [1e300]}, cv=3).fit(X, y)


def core_fit(X, y, kernel, gamma, lam=1.0, theta=0.5, **limits):
    classes = np.unique(y)
    numbers = (np.searchsorted(classes, y) + 1).astype(np.float64)
    return _core.fit(instance_form(X), numbers, len(classes), lam, 1.0, theta,
                     kernel, 3, gamma, 0.0, 5, 2, 0, True, **limits)


@pytest.mark.parametrize("kernel, gamma, lam, theta, limits, stop", [
    (2, 0.5, 1.0, 0.5, {}, "converged"),
    (0, 0.0, 1.0, 0.5, {}, "converged"),
    (2, 0.5, 1.0, 0.5, dict(max_iter=1), "pass_budget"),
    (0, 0.0, 1.0, 0.5, dict(max_iter=1), "pass_budget"),
    (2, 0.5, 1000.0, -1.0, {}, "outer_iterations"),
    (0, 0.0, 10.0, -1.0, {}, "outer_iterations"),
])
def test_fit_tells_how_the_training_stopped(iris, kernel, gamma, lam, theta,
                                            limits, stop):
    X, y = iris
    result = core_fit(X, y, kernel, gamma, lam, theta, **limits)
    assert result[4] == stop
    if "max_iter" in limits:
        # One pass a series: as many passes as outer iterations, at most 10.
        assert 1 <= result[5] <= 10


def test_tol_and_max_iter_defaults_are_the_octave_calls(iris):
    X, y = iris
    default = core_fit(X, y, 2, 0.5)
    explicit = core_fit(X, y, 2, 0.5, tol=0.01, max_iter=100000)
    assert np.array_equal(default[0].view(np.uint64), explicit[0].view(np.uint64))
    loose = core_fit(X, y, 2, 0.5, tol=1.0)
    assert loose[5] < default[5]
    for limits in (dict(tol=0.0), dict(tol=np.nan), dict(max_iter=0)):
        with pytest.raises(ValueError):
            core_fit(X, y, 2, 0.5, **limits)
