"""The fitted model: what it keeps, its pickles, its decision values' bits
on every thread count and in every batch, and its place in scikit-learn's
own tools."""
import doctest
import pickle
import warnings

import numpy as np
import pytest
import scipy.sparse as sp
from sklearn.exceptions import ConvergenceWarning
from sklearn.model_selection import GridSearchCV, cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler

import kelvo._classifier
from conftest import assert_same_bits
from kelvo import KelvoClassifier

KERNELS = [dict(kernel="linear"), dict(kernel="poly", gamma=0.1, coef0=1.0),
           dict(kernel="rbf"), dict(kernel="sigmoid", gamma=0.01, coef0=-1.0)]
IDS = [k["kernel"] for k in KERNELS]


@pytest.mark.parametrize("kernel", KERNELS, ids=IDS)
def test_pickle_keeps_the_predictions(sparse_blobs, kernel):
    X, y = sparse_blobs
    clf = KelvoClassifier(random_state=1, **kernel).fit(X, y)
    copy = pickle.loads(pickle.dumps(clf))
    assert_same_bits(copy.decision_function(X), clf.decision_function(X))
    np.testing.assert_array_equal(copy.predict(X), clf.predict(X))
    assert copy.get_params() == clf.get_params()


@pytest.mark.parametrize("kernel", KERNELS, ids=IDS)
def test_support_and_fitted_arrays(sparse_blobs, kernel):
    X, y = sparse_blobs
    clf = KelvoClassifier(random_state=2, **kernel).fit(sp.csc_matrix(X), y)
    nonzero = np.flatnonzero((clf.alpha_ != 0).any(axis=1) | (clf.beta_ != 0))
    np.testing.assert_array_equal(clf.support_, nonzero)
    assert np.all(np.diff(clf.support_) > 0)
    assert sp.isspmatrix_csr(clf.support_vectors_)
    np.testing.assert_array_equal(clf.support_vectors_.toarray(), X[clf.support_])
    for name in ("alpha_", "beta_") + (("coef_",) if kernel["kernel"] == "linear" else ()):
        value = getattr(clf, name)
        assert isinstance(value, np.ndarray) and value.dtype == np.float64
    assert hasattr(clf, "coef_") == (kernel["kernel"] == "linear")
    assert clf.gamma is kernel.get("gamma", "scale")  # fit never changes a parameter
    if kernel["kernel"] == "rbf":
        assert clf.gamma_ == pytest.approx(1.0 / (X.shape[1] * X.var()), rel=1e-14)
    # A model fitted on all instances predicts as one fitted through its
    # support instances only would: the rest have no coefficient.
    assert clf.alpha_.shape == (X.shape[0], 4) and clf.beta_.shape == (X.shape[0],)


@pytest.mark.parametrize("kernel", KERNELS, ids=IDS)
def test_every_thread_count_and_batch_gives_the_same_bits(sparse_blobs, kernel):
    X, y = sparse_blobs
    fits = [KelvoClassifier(random_state=4, n_jobs=n, **kernel).fit(X, y)
            for n in (None, 1, 3, -2)]
    whole = fits[0].decision_function(X)
    for clf in fits[1:]:
        assert_same_bits(clf.alpha_, fits[0].alpha_)
        assert_same_bits(clf.decision_function(X), whole)
    for first, last in ((0, 1), (5, 6), (7, 40), (40, 120)):
        assert_same_bits(fits[1].decision_function(X[first:last]),
                         whole[first:last])


def test_two_classes_follow_scikit_learns_convention(iris):
    X, y = iris
    names = np.array(["no", "yes"])[(y[50:] == 2).astype(int)]
    clf = KelvoClassifier(kernel="rbf", random_state=0).fit(X[50:], names)
    decision = clf.decision_function(X)
    scores, _ = clf._scores(X)
    assert decision.shape == (150,)
    assert_same_bits(decision, scores[:, 1] - scores[:, 0])
    np.testing.assert_array_equal(clf.classes_[(decision > 0).astype(int)],
                                  clf.predict(X))


def test_a_spent_budget_warns(iris):
    """max_iter caps every pass series; a fit that spends it warns and says
    so in stop_, one that converges neither; n_iter_ counts the passes."""
    X, y = iris
    with pytest.warns(ConvergenceWarning, match="max_iter=2 passes"):
        capped = KelvoClassifier(max_iter=2, random_state=0).fit(X, y)
    assert capped.stop_ == "pass_budget" and 2 <= capped.n_iter_ <= 20
    scaled = StandardScaler().fit_transform(X)
    with warnings.catch_warnings():
        warnings.simplefilter("error", ConvergenceWarning)
        fitted = KelvoClassifier(random_state=0).fit(scaled, y)
    assert fitted.stop_ == "converged" and fitted.n_iter_ > 2
    loose = KelvoClassifier(tol=1.0, random_state=0).fit(scaled, y)
    assert loose.n_iter_ < fitted.n_iter_


def test_seeds_give_their_own_orders(iris):
    X, y = iris
    a = KelvoClassifier(kernel="rbf", random_state=5).fit(X, y)
    b = KelvoClassifier(kernel="rbf", random_state=5).fit(X, y)
    c = KelvoClassifier(kernel="rbf", random_state=6).fit(X, y)
    assert_same_bits(a.alpha_, b.alpha_)
    assert not np.array_equal(a.alpha_, c.alpha_)
    drawn = KelvoClassifier(kernel="rbf").fit(X, y)
    again = KelvoClassifier(kernel="rbf", random_state=drawn.seed_).fit(X, y)
    assert_same_bits(drawn.alpha_, again.alpha_)


def test_scikit_learns_own_tools(iris):
    X, y = iris
    pipeline = make_pipeline(StandardScaler(), KelvoClassifier(kernel="rbf",
                                                               random_state=0))
    assert cross_val_score(pipeline, X, y, cv=3).mean() > 0.85
    search = GridSearchCV(KelvoClassifier(kernel="rbf", random_state=0),
                          {"lam": [0.1, 10.0], "gamma": [0.1, 1.0]}, cv=3)
    search.fit(X, y)
    assert search.best_score_ > 0.85
    assert set(search.best_params_) == {"lam", "gamma"}


def test_verbose_prints_the_banner(iris, capsys):
    X, y = iris
    KelvoClassifier(kernel="rbf", random_state=0, verbose=1).fit(X, y)
    KelvoClassifier(random_state=0).fit(X, y)
    assert capsys.readouterr().out == "solve RBF kernel kelvo\n"


def test_docstring_example_runs():
    failures, tried = doctest.testmod(kelvo._classifier)
    assert tried > 0 and failures == 0
