"""KelvoGridSearchCV: scikit-learn's GridSearchCV attributes in its order
of candidates, a list of grids, the refit, its refusals, and the same bits
on every thread count."""
import pickle

import numpy as np
import pytest
from sklearn.exceptions import NotFittedError
from sklearn.model_selection import GridSearchCV

from conftest import assert_same_bits
from kelvo import KelvoClassifier, KelvoGridSearchCV

GRID = {"lam": [0.1, 10.0], "mu": [0.5, 1.0], "gamma": [0.1, 1.0]}


@pytest.fixture(scope="module")
def search(iris):
    X, y = iris
    return KelvoGridSearchCV(KelvoClassifier(kernel="rbf", random_state=2), GRID,
                             cv=3, random_state=4).fit(X, y)


def test_results_in_scikit_learns_layout(iris, search):
    X, y = iris
    results = search.cv_results_
    # The candidates in GridSearchCV's own order, with its keys.
    reference = GridSearchCV(KelvoClassifier(kernel="rbf"), GRID, cv=3).fit(X, y)
    assert results["params"] == reference.cv_results_["params"]
    for key in ("param_lam", "param_mu", "param_gamma"):
        np.testing.assert_array_equal(results[key], reference.cv_results_[key])
    splits = np.array([results[f"split{k}_test_score"] for k in range(3)]).T
    assert "split3_test_score" not in results
    np.testing.assert_allclose(results["mean_test_score"], splits.mean(axis=1))
    np.testing.assert_allclose(results["std_test_score"], splits.std(axis=1))
    best = np.flatnonzero(results["mean_test_score"] == results["mean_test_score"].max())
    assert search.best_index_ == best[0]
    assert results["rank_test_score"][best].tolist() == [1] * len(best)
    assert search.best_params_ == results["params"][search.best_index_]
    assert search.best_score_ == results["mean_test_score"][search.best_index_]
    # Every fold holds each class's count over 3, rounded down or up.
    counts = np.array([np.bincount(y[search.folds_ == f]) for f in range(3)])
    assert set(counts.ravel()) <= {16, 17}


def test_refit_is_the_best_estimator(iris, search):
    X, y = iris
    best = KelvoClassifier(kernel="rbf", random_state=2, **search.best_params_).fit(X, y)
    assert_same_bits(search.decision_function(X), best.decision_function(X))
    np.testing.assert_array_equal(search.predict(X), best.predict(X))
    assert search.score(X, y) == best.score(X, y)
    copy = pickle.loads(pickle.dumps(search))
    np.testing.assert_array_equal(copy.predict(X), search.predict(X))


def test_same_bits_on_every_thread_count_and_for_each_dict(iris, search):
    X, y = iris
    one = KelvoGridSearchCV(KelvoClassifier(kernel="rbf"), GRID, cv=3, random_state=4,
                            n_jobs=1, refit=False).fit(X, y)
    for key in ("split0_test_score", "split1_test_score", "split2_test_score"):
        assert_same_bits(one.cv_results_[key], search.cv_results_[key])
    # A list of grids: each dict's candidates, one after the other; the same
    # engine grid gives the same scores.
    listed = KelvoGridSearchCV(KelvoClassifier(kernel="rbf"),
                               [{"lam": [5.0]}, GRID], cv=3, random_state=4,
                               refit=False).fit(X, y)
    assert listed.cv_results_["params"][0] == {"lam": 5.0}
    assert listed.cv_results_["params"][1:] == search.cv_results_["params"]
    assert_same_bits(listed.cv_results_["split1_test_score"][1:],
                     search.cv_results_["split1_test_score"])
    np.testing.assert_array_equal(listed.folds_, search.folds_)


@pytest.mark.parametrize("estimator, grid, cv, error, text", [
    (KelvoClassifier(), {"lam": [1.0], "gamma": [0.1]}, 3, ValueError,
     "a gamma list needs the polynomial, RBF or sigmoid kernel"),
    (KelvoClassifier(kernel="rbf"), {"lam": [1.0, -1.0]}, 3, ValueError,
     "row 2 of params: lambda must be a finite number above 0"),
    (KelvoClassifier(kernel="rbf"), {"gamma": [0.0]}, 3, ValueError,
     "every gamma must be finite and above 0"),
    (KelvoClassifier(), {"C": [1.0]}, 3, ValueError, "ranges over gamma, lam, mu, theta"),
    (KelvoClassifier(), {"lam": []}, 3, ValueError, "non-empty"),
    (KelvoClassifier(), {"lam": [1.0]}, 1, ValueError, "at least two folds"),
    (KelvoClassifier(), {"lam": [1.0]}, 200, ValueError, "every fold from 1 up must hold"),
    (KelvoClassifier(), {"lam": [1.0]}, "5", ValueError, "cv must be the number of folds"),
    (GridSearchCV(KelvoClassifier(), {}), {"lam": [1.0]}, 3, TypeError,
     "searches a KelvoClassifier"),
])
def test_refusals(iris, estimator, grid, cv, error, text):
    X, y = iris
    with pytest.raises(error, match=text):
        KelvoGridSearchCV(estimator, grid, cv=cv).fit(X, y)


def test_not_fitted_and_no_refit(iris):
    X, y = iris
    with pytest.raises(NotFittedError):
        KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0]}).predict(X)
    search = KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0, 2.0]}, cv=3,
                               refit=False).fit(X, y)
    assert not hasattr(search, "best_estimator_")
    with pytest.raises(AttributeError, match="refit=True"):
        search.predict(X)


def test_verbose_prints_the_progress(iris, capsys):
    X, y = iris
    KelvoGridSearchCV(KelvoClassifier(kernel="rbf"), {"gamma": [0.1, 1.0]}, cv=3,
                      random_state=0, refit=False, verbose=1).fit(X, y)
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 2 and all(line.startswith("kelvo_cv: point ") for line in lines)
