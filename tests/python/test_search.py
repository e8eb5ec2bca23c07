"""KelvoGridSearchCV as a drop-in for GridSearchCV(KelvoClassifier(), ...):
every cv form against GridSearchCV's own scores, the refused splits,
scoring, refit, error_score and return_train_score, cv_results_'s keys,
the refit, its refusals, and the same bits on every thread count."""
import pickle

import numpy as np
import pytest
from sklearn.datasets import make_blobs
from sklearn.exceptions import (ConvergenceWarning, FitFailedWarning,
                                NotFittedError)
from sklearn.metrics import top_k_accuracy_score
from sklearn.model_selection import (GridSearchCV, GroupKFold, KFold,
                                     PredefinedSplit, ShuffleSplit,
                                     StratifiedKFold)

from conftest import assert_same_bits
from kelvo import KelvoClassifier, KelvoGridSearchCV

GRID = {"lam": [0.1, 10.0], "mu": [0.5, 1.0], "gamma": [0.1, 1.0]}
SMALL = {"lam": [0.1, 10.0], "gamma": [0.5]}


@pytest.fixture(scope="module")
def search(iris):
    X, y = iris
    return KelvoGridSearchCV(KelvoClassifier(kernel="rbf", random_state=2), GRID,
                             cv=3, random_state=4).fit(X, y)


def assert_same_results(ours, theirs):
    """Every key of GridSearchCV's cv_results_ is ours, with the same
    values bit for bit, the timings alone aside."""
    assert sorted(ours) == sorted(theirs)
    for key, value in theirs.items():
        if key.endswith("_time"):
            assert np.all(np.isfinite(ours[key])) and np.all(ours[key] >= 0)
        elif key == "params":
            assert ours[key] == value
        elif key.startswith("param_"):
            np.testing.assert_array_equal(ours[key], value)
        else:
            assert_same_bits(ours[key], value)


def _pairs(X, y):
    return list(StratifiedKFold(3, shuffle=True, random_state=5).split(X, y))


# cv as the search takes it, and as GridSearchCV takes it for the same
# splits (None: PredefinedSplit of the engine's folds).
CV_FORMS = {
    "None": (lambda X, y: None, None),
    "int": (lambda X, y: 4, None),
    "KFold unshuffled, a class missing from each training set":
        (lambda X, y: KFold(3), "same"),
    "StratifiedKFold": (lambda X, y: StratifiedKFold(4), "same"),
    "GroupKFold": (lambda X, y: GroupKFold(3), "same"),
    "PredefinedSplit": (lambda X, y: PredefinedSplit(np.arange(len(y)) % 3), "same"),
    "list of pairs": (_pairs, "same"),
}


@pytest.mark.parametrize("form", CV_FORMS)
def test_every_cv_form_scores_as_grid_search_cv(iris, form):
    X, y = iris
    make, theirs = CV_FORMS[form]
    cv = make(X, y)
    groups = np.arange(len(y)) % 7
    search = KelvoGridSearchCV(KelvoClassifier(kernel="rbf"), SMALL, cv=cv,
                               random_state=3).fit(X, y, groups=groups)
    reference = GridSearchCV(
        KelvoClassifier(kernel="rbf", random_state=3), SMALL,
        cv=PredefinedSplit(search.folds_) if theirs is None else cv,
    ).fit(X, y, groups=groups)
    assert_same_results(search.cv_results_, reference.cv_results_)
    assert search.n_splits_ == reference.n_splits_ == (5 if cv is None else
                                                        reference.n_splits_)
    # folds_ names the split whose test set holds each instance.
    splits = PredefinedSplit(search.folds_) if theirs is None else cv
    for k, (_, test) in enumerate(splits.split(X, y, groups) if hasattr(splits, "split")
                                  else splits):
        assert set(np.flatnonzero(search.folds_ == k)) == set(test)


def _top_two(estimator, X, y):
    """A scorer of the decision values of every class."""
    return top_k_accuracy_score(y, estimator.decision_function(X), k=2,
                                labels=estimator.classes_)


@pytest.mark.parametrize("kernel, grid, seeds, gram", [
    ("rbf", GRID, (None, 7), "tabulated"),
    ("rbf", GRID, (None, 7), "rows"),
    ("linear", {"lam": [0.1, 1.0], "theta": [0.2, 0.5], "gamma": [1.0, 2.0]}, (2, 7),
     "tabulated"),
    ("poly", {"gamma": [0.5], "degree": [2, 3], "coef0": [0.0, 1.0]}, (None, 7),
     "tabulated"),
], ids=["rbf", "rbf, kernel rows on demand", "linear, gamma ignored",
        "poly over degree and coef0"])
def test_predefined_split_gives_grid_search_cvs_scores(iris, monkeypatch, kernel,
                                                       grid, seeds, gram):
    # Every training is seeded as KelvoClassifier(random_state=t).fit: t is
    # the estimator's own random_state, else the search's seed.
    monkeypatch.setenv("KELVO_GRAM", gram)
    X, y = iris
    own, searched = seeds
    scoring = {"accuracy": "accuracy", "f1": "f1_macro", "top two": _top_two}
    search = KelvoGridSearchCV(KelvoClassifier(kernel=kernel, random_state=own),
                               grid, cv=4, random_state=searched, scoring=scoring,
                               refit="f1", return_train_score=True).fit(X, y)
    reference = GridSearchCV(
        KelvoClassifier(kernel=kernel, random_state=searched if own is None else own),
        grid, cv=PredefinedSplit(search.folds_), scoring=scoring, refit="f1",
        return_train_score=True).fit(X, y)
    assert_same_results(search.cv_results_, reference.cv_results_)
    assert np.all(np.isfinite(search.cv_results_["mean_test_top two"]))
    assert search.best_index_ == reference.best_index_
    assert search.best_score_ == reference.best_score_
    assert_same_bits(search.decision_function(X),
                     reference.best_estimator_.decision_function(X))


@pytest.mark.parametrize("cv", [3, StratifiedKFold(3, shuffle=True, random_state=0)],
                         ids=["the engine's folds", "a splitter's"])
@pytest.mark.parametrize("sparse", [False, True], ids=["dense", "sparse"])
def test_gamma_resolved_on_each_training_set(iris, cv, sparse):
    # 'scale' and 'auto', as a fit on each training set alone resolves them.
    import scipy.sparse as sp
    from kelvo._search import gamma_value
    X, y = iris
    X = sp.csr_matrix(X) if sparse else X
    search = KelvoGridSearchCV(KelvoClassifier(kernel="rbf"),
                               {"gamma": ["scale", "auto", 0.5], "lam": [1.0, 10.0]},
                               cv=cv, random_state=3, refit=False).fit(X, y)
    for i, params in enumerate(search.cv_results_["params"]):
        for k in range(3):
            train, test = (np.flatnonzero(search.folds_ != k),
                           np.flatnonzero(search.folds_ == k))
            gamma = gamma_value(params["gamma"], X[train])
            fit = KelvoClassifier(kernel="rbf", gamma=gamma, lam=params["lam"],
                                  random_state=3).fit(X[train], y[train])
            assert fit.score(X[test], y[test]) == \
                search.cv_results_[f"split{k}_test_score"][i]
    assert gamma_value("scale", np.ones((3, 2))) == 1.0
    assert gamma_value("auto", X) == 0.25


def test_two_classes_and_sparse_input(iris):
    import scipy.sparse as sp
    X, y = iris
    X, y = sp.csr_matrix(X[50:]), y[50:]
    search = KelvoGridSearchCV(KelvoClassifier(kernel="rbf"), SMALL, cv=3,
                               random_state=1, scoring="roc_auc",
                               return_train_score=True).fit(X, y)
    reference = GridSearchCV(KelvoClassifier(kernel="rbf", random_state=1), SMALL,
                             cv=PredefinedSplit(search.folds_), scoring="roc_auc",
                             return_train_score=True).fit(X, y)
    assert_same_results(search.cv_results_, reference.cv_results_)


def _overlapping(X, y):
    return [(np.arange(100, 150), np.arange(0, 100)),
            (np.arange(0, 50), np.arange(50, 150))]


def _not_covering(X, y):
    return [(np.arange(50, 150), np.arange(0, 50)),
            (np.r_[0:50, 100:150], np.arange(50, 100))]


@pytest.mark.parametrize("cv, text", [
    (_overlapping, "instance 50 is in the test sets of splits 0 and 1: the engine "
                   "trains each split on every instance outside its test set"),
    (_not_covering, "50 instances \\(the first: 100\\) are in no test set"),
    (lambda X, y: ShuffleSplit(2, test_size=0.5, random_state=0),
     "in the test sets of splits|does not train on exactly"),
    (lambda X, y: [(np.arange(50, 150), np.arange(0, 60)),
                   (np.arange(0, 60), np.arange(60, 150))],
     "split 0 does not train on exactly the instances outside its test set"),
    (lambda X, y: [(np.arange(75, 150), np.arange(0, 75))], "at least two splits"),
    (lambda X, y: [(np.arange(75, 150), np.arange(0, 75)),
                   (np.arange(0, 75), np.arange(75, 151))], "within the 150 instances"),
    (lambda X, y: "5", "cv must be None, an integer, a splitter or an iterable"),
    (lambda X, y: 1, "at least two folds"),
], ids=["overlapping", "not covering", "ShuffleSplit", "train not the rest",
        "one split", "outside the data", "a string", "one fold"])
def test_refused_splits_say_why(iris, cv, text):
    X, y = iris
    with pytest.raises(ValueError, match=text):
        KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0]}, cv=cv(X, y)).fit(X, y)


def test_results_layout_and_timings(iris, search):
    X, y = iris
    results = search.cv_results_
    reference = GridSearchCV(KelvoClassifier(kernel="rbf"), GRID, cv=3).fit(X, y)
    assert sorted(results) == sorted(reference.cv_results_)
    assert results["params"] == reference.cv_results_["params"]
    for key in ("param_lam", "param_mu", "param_gamma"):
        np.testing.assert_array_equal(results[key], reference.cv_results_[key])
    for key in ("mean_fit_time", "mean_score_time"):
        assert np.all(results[key] > 0) and np.all(np.isfinite(results[key]))
    best = np.flatnonzero(results["mean_test_score"] == results["mean_test_score"].max())
    assert search.best_index_ == best[0]
    assert results["rank_test_score"][best].tolist() == [1] * len(best)
    assert search.best_params_ == results["params"][search.best_index_]
    assert search.best_score_ == results["mean_test_score"][search.best_index_]
    # Every fold holds each class's count over 3, rounded down or up.
    counts = np.array([np.bincount(y[search.folds_ == f]) for f in range(3)])
    assert set(counts.ravel()) <= {16, 17}


def test_refit_forms(iris, search):
    X, y = iris
    best = KelvoClassifier(kernel="rbf", random_state=2, **search.best_params_).fit(X, y)
    assert_same_bits(search.decision_function(X), best.decision_function(X))
    np.testing.assert_array_equal(search.predict(X), best.predict(X))
    assert search.score(X, y) == best.score(X, y)
    copy = pickle.loads(pickle.dumps(search))
    np.testing.assert_array_equal(copy.predict(X), search.predict(X))
    # A callable picks the best index; there is no best score then.
    chosen = KelvoGridSearchCV(KelvoClassifier(kernel="rbf", random_state=2), GRID,
                               cv=3, random_state=4, refit=lambda r: 5).fit(X, y)
    assert chosen.best_index_ == 5 and not hasattr(chosen, "best_score_")
    assert chosen.best_estimator_.get_params()["lam"] == chosen.cv_results_["params"][5]["lam"]
    with pytest.raises(IndexError, match="out of range"):
        KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0]}, cv=3,
                          refit=lambda r: 3).fit(X, y)
    # Several metrics: refit names one of them.
    with pytest.raises(ValueError, match="refit must be set to a scorer key"):
        KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0]}, cv=3,
                          scoring=["accuracy", "f1_macro"]).fit(X, y)
    # The refit of a search without a seed of the estimator's own is seeded
    # with the search's.
    unseeded = KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0]}, cv=3,
                                 random_state=8).fit(X, y)
    assert unseeded.best_estimator_.seed_ == unseeded.seed_ == 8


def test_not_fitted_and_no_refit(iris):
    X, y = iris
    with pytest.raises(NotFittedError):
        KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0]}).predict(X)
    search = KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0, 2.0]}, cv=3,
                               refit=False).fit(X, y)
    assert not hasattr(search, "best_estimator_")
    with pytest.raises(AttributeError, match="refit=True"):
        search.predict(X)


def _failing_scorer(estimator, X, y):
    raise RuntimeError("no score here")


def _other_instances(estimator, X, y):
    return float(np.mean(estimator.predict(X[:5]) == y[:5]))


@pytest.mark.parametrize("scorer", [_failing_scorer, _other_instances],
                         ids=["the scorer fails", "it asks of other instances"])
def test_error_score(iris, scorer):
    X, y = iris
    with pytest.warns(UserWarning, match="Scoring failed.*set to -1"):
        search = KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0, 2.0]}, cv=3,
                                   scoring=scorer, error_score=-1).fit(X, y)
    assert search.cv_results_["split1_test_score"].tolist() == [-1.0, -1.0]
    with pytest.raises((RuntimeError, ValueError)):
        KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0]}, cv=3, scoring=scorer,
                          error_score="raise").fit(X, y)


def test_fit_failures_follow_error_score():
    # The sigmoid kernel with coef0 -0.5 diverges on these blobs for gamma
    # 0.5 and 1: those fits fail as KelvoClassifier's do in GridSearchCV.
    X, y = make_blobs(200, centers=3, random_state=0)
    base = KelvoClassifier(kernel="sigmoid", coef0=-0.5)
    grid = {"gamma": [0.1, 0.5, 1.0]}
    with pytest.warns(FitFailedWarning, match="6 fits failed out of a total of 9"):
        search = KelvoGridSearchCV(base, grid, cv=3, random_state=0,
                                   scoring=["accuracy", "f1_macro"],
                                   refit="accuracy", error_score=-2).fit(X, y)
    with pytest.warns(FitFailedWarning, match="6 fits failed out of a total of 9"):
        reference = GridSearchCV(base.set_params(random_state=0), grid,
                                 cv=PredefinedSplit(search.folds_),
                                 scoring=["accuracy", "f1_macro"], refit="accuracy",
                                 error_score=-2).fit(X, y)
    assert_same_results(search.cv_results_, reference.cv_results_)
    assert search.cv_results_["split1_test_f1_macro"].tolist()[1:] == [-2, -2]
    base.set_params(random_state=None)
    with pytest.raises(ValueError, match="^training stopped: the multipliers grew"):
        KelvoGridSearchCV(base, grid, cv=3, error_score="raise").fit(X, y)
    with pytest.raises(ValueError, match="All the 6 fits failed"):
        KelvoGridSearchCV(base, {"gamma": [0.5, 1.0]}, cv=3).fit(X, y)


@pytest.mark.parametrize("settings, error, text", [
    (dict(error_score="nan"), ValueError, "error_score must be the string 'raise'"),
    (dict(scoring=lambda e, X, y: "high"), ValueError, "scoring must return a number"),
    (dict(scoring=["accuracy", "accuracy"]), ValueError, "distinct metrics"),
    (dict(scoring="no such metric"), ValueError, "not a valid scoring value"),
    (dict(trainings="some"), ValueError, "trainings must be 'as_fit' or 'kelvo_cv'"),
])
def test_search_settings_refused(iris, settings, error, text):
    X, y = iris
    with pytest.raises(error, match=text):
        KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0]}, cv=3, **settings).fit(X, y)


def test_same_bits_on_every_thread_count_and_for_each_dict(iris, search):
    X, y = iris
    one = KelvoGridSearchCV(KelvoClassifier(kernel="rbf", random_state=2), GRID,
                            cv=3, random_state=4, n_jobs=1, refit=False).fit(X, y)
    for key in ("split0_test_score", "split1_test_score", "split2_test_score"):
        assert_same_bits(one.cv_results_[key], search.cv_results_[key])
    # A list of grids: each dict's candidates, one after the other; the same
    # engine grid gives the same scores.
    listed = KelvoGridSearchCV(KelvoClassifier(kernel="rbf", random_state=2),
                               [{"lam": [5.0]}, GRID], cv=3, random_state=4,
                               refit=False).fit(X, y)
    assert listed.cv_results_["params"][0] == {"lam": 5.0}
    assert listed.cv_results_["params"][1:] == search.cv_results_["params"]
    assert_same_bits(listed.cv_results_["split1_test_score"][1:],
                     search.cv_results_["split1_test_score"])
    np.testing.assert_array_equal(listed.folds_, search.folds_)


@pytest.mark.parametrize("estimator, grid, error, text", [
    (KelvoClassifier(kernel="rbf"), {"lam": [1.0, -1.0]}, ValueError,
     "row 2 of params: lambda must be a finite number above 0"),
    (KelvoClassifier(kernel="rbf"), {"gamma": [0.0]}, ValueError,
     "every gamma must be finite and above 0"),
    (KelvoClassifier(), {"C": [1.0]}, ValueError, "ranges over coef0, degree, gamma"),
    (KelvoClassifier(), {"lam": []}, ValueError, "non-empty"),
    (KelvoClassifier(), {"kernel": ["linear", "cubic"]}, ValueError,
     "kernel must be one of"),
    (GridSearchCV(KelvoClassifier(), {}), {"lam": [1.0]}, TypeError,
     "searches a KelvoClassifier"),
])
def test_grid_refusals(iris, estimator, grid, error, text):
    X, y = iris
    with pytest.raises(error, match=text):
        KelvoGridSearchCV(estimator, grid, cv=3).fit(X, y)


class _WithIntercept(KelvoClassifier):
    """An estimator with a setting that the engine does not follow."""

    def __init__(self, lam=1.0, intercept_scaling=0.0):
        super().__init__(lam=lam)
        self.intercept_scaling = intercept_scaling


class _WithBudget(KelvoClassifier):
    """An estimator with the solver's tolerance and pass budget."""

    def __init__(self, kernel="rbf", lam=1.0, tol=0.01, max_iter=100000):
        super().__init__(kernel=kernel, lam=lam)
        self.tol = tol
        self.max_iter = max_iter


def test_settings_the_engine_cannot_follow_are_refused(iris, monkeypatch):
    import kelvo._search as search_module
    X, y = iris
    with pytest.raises(ValueError,
                       match="cannot train with the estimator's intercept_scaling"):
        KelvoGridSearchCV(_WithIntercept(), {"lam": [1.0]}, cv=3).fit(X, y)
    # A setting whose default the engine's trainings keep: that default alone.
    monkeypatch.setattr(search_module, "KEPT_AT_DEFAULT", ("intercept_scaling",))
    KelvoGridSearchCV(_WithIntercept(), {"lam": [1.0]}, cv=3, refit=False).fit(X, y)
    with pytest.raises(ValueError, match="trains with intercept_scaling=0.0 alone"):
        KelvoGridSearchCV(_WithIntercept(intercept_scaling=1.0), {"lam": [1.0]},
                          cv=3).fit(X, y)


def test_the_pass_budget_reaches_every_training(iris):
    X, y = iris
    grid = {"lam": [1.0, 100.0], "max_iter": [1, 100000]}
    with pytest.warns(ConvergenceWarning, match="6 of 12 trainings stopped before "
                                                "converging \\(6 spent the pass budget"):
        search = KelvoGridSearchCV(_WithBudget(), grid, cv=3, random_state=0,
                                   refit=False).fit(X, y)
    scores = search.cv_results_["mean_test_score"]
    assert scores[1] != scores[3]  # lam 100 with one pass and with them all
    with pytest.raises(ValueError, match="tol must be a finite number above 0"):
        KelvoGridSearchCV(_WithBudget(tol=0.0), {"lam": [1.0]}, cv=3).fit(X, y)


def test_fold_with_too_few_instances(iris):
    X, y = iris
    with pytest.raises(ValueError, match="every fold from 1 up must hold"):
        KelvoGridSearchCV(KelvoClassifier(), {"lam": [1.0]}, cv=200).fit(X, y)


def test_verbose_prints_the_progress(iris, capsys):
    X, y = iris
    KelvoGridSearchCV(KelvoClassifier(kernel="rbf"), {"gamma": [0.1, 1.0]}, cv=3,
                      random_state=0, refit=False, verbose=1).fit(X, y)
    lines = capsys.readouterr().out.splitlines()
    assert len(lines) == 2 and all(line.startswith("kelvo_cv: point ") for line in lines)
