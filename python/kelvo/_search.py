"""KelvoGridSearchCV: every (grid point, fold) training of a grid in
kelvo's grid engine, in one call, with scikit-learn's GridSearchCV
attributes."""
import numbers
import time

import numpy as np
from scipy.stats import rankdata
from sklearn.base import BaseEstimator, ClassifierMixin, clone
from sklearn.model_selection import ParameterGrid
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _core
from ._classifier import (KelvoClassifier, _on_main_thread, kernel_number,
                          visit_seed)
from ._data import ACCEPT_SPARSE, encode_labels, instance_form, thread_count

# The parameters a grid may range over: the engine's rows and columns.
GRID_PARAMETERS = ("gamma", "lam", "mu", "theta")


def _grid_dicts(param_grid):
    """param_grid as a list of dicts of lists, validated as scikit-learn
    validates it."""
    ParameterGrid(param_grid)  # scikit-learn's own checks and messages
    grids = [param_grid] if isinstance(param_grid, dict) else list(param_grid)
    for grid in grids:
        unknown = sorted(set(grid) - set(GRID_PARAMETERS))
        if unknown:
            raise ValueError(
                f"KelvoGridSearchCV ranges over {', '.join(GRID_PARAMETERS)} "
                f"only; got {', '.join(unknown)}")
    return [{key: list(values) for key, values in grid.items()} for grid in grids]


def _engine_grid(grid, estimator):
    """One dict's grid as the engine takes it, kelvo_cv's params and gamma:
    every (lam, mu, theta), lam outermost and theta innermost, with the
    estimator's own value for a parameter the dict leaves out; and the
    gamma list (empty: the estimator's gamma alone)."""
    lams = grid.get("lam", [estimator.lam])
    mus = grid.get("mu", [estimator.mu])
    thetas = grid.get("theta", [estimator.theta])
    params = np.array([[lam, mu, theta] for lam in lams for mu in mus
                       for theta in thetas], dtype=np.float64).reshape(-1, 3)
    gammas = np.array(grid.get("gamma", []), dtype=np.float64)
    return params, gammas, (len(lams), len(mus), len(thetas))


def _engine_place(grid, index, shape):
    """The (row, column) of the engine's grid where ParameterGrid's
    index-th candidate of grid lies: its keys sorted, the last one varying
    fastest."""
    keys = sorted(grid)
    place = {}
    for key in reversed(keys):
        index, place[key] = divmod(index, len(grid[key]))
    _, mus, thetas = shape
    row = (place.get("lam", 0) * mus + place.get("mu", 0)) * thetas + place.get("theta", 0)
    return row, place.get("gamma", 0)


class KelvoGridSearchCV(ClassifierMixin, BaseEstimator):
    """Exhaustive search over lam, mu, theta and gamma of a KelvoClassifier
    by stratified k-fold cross-validation, every (grid point, fold) training
    side by side in kelvo's grid engine, in one call.

    With ``random_state=s`` the folds and every fold's accuracy are, bit
    for bit, those of Octave's ``kelvo_cv(label, instance, params, options,
    'seed', s, 'folds', cv, 'gamma', gammas)`` on the same data, with
    ``params`` every (lam, mu, theta) of a dict of ``param_grid`` (lam
    outermost, theta innermost) and ``gammas`` its gamma list.

    Parameters
    ----------
    estimator : KelvoClassifier
        Gives the kernel, degree, coef0, and the values of lam, mu, theta
        and gamma that the grid leaves out.
    param_grid : dict or list of dicts
        Lists of values of ``lam``, ``mu``, ``theta`` and ``gamma``; a list
        of dicts searches each dict's grid.
    cv : int, default=5
        The number of folds, drawn by the engine, each class spread over
        them as evenly as it goes.
    random_state : int or None, default=None
        Draws the folds and seeds every training's visit order; None draws
        a seed.
    refit : bool, default=True
        Refit the estimator with the best parameters on the whole data.
    n_jobs : int or None, default=None
        Threads: None or -1 for every core; every value gives the same bits.
    verbose : int, default=0
        1 prints one progress line per finished grid point.

    Attributes
    ----------
    cv_results_ : dict of ndarrays
        ``params``, ``param_<name>``, ``split<k>_test_score``,
        ``mean_test_score``, ``std_test_score``, ``rank_test_score``, in
        scikit-learn's order of candidates (ParameterGrid's).
    best_index_ : int
        The candidate of the highest mean accuracy (the first one on ties).
    best_params_ : dict
    best_score_ : float
    best_estimator_ : KelvoClassifier
        Refit on the whole data (refit=True only).
    folds_ : ndarray of shape (n_samples,)
        The fold 0 .. cv-1 of every instance.
    seed_ : int
        The seed of the folds and trainings.
    n_splits_ : int
    classes_ : ndarray of shape (n_classes,)
    n_features_in_ : int
    refit_time_ : float
        Seconds of the refit.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from kelvo import KelvoClassifier, KelvoGridSearchCV
    >>> X, y = load_iris(return_X_y=True)
    >>> search = KelvoGridSearchCV(KelvoClassifier(kernel='rbf'),
    ...                            {'lam': [1, 10], 'gamma': [0.1, 1.0]},
    ...                            cv=3, random_state=1)
    >>> search.fit(X, y).best_score_ > 0.9
    True
    >>> sorted(search.best_params_)
    ['gamma', 'lam']
    """

    def __init__(self, estimator, param_grid, cv=5, random_state=None,
                 refit=True, n_jobs=None, verbose=0):
        self.estimator = estimator
        self.param_grid = param_grid
        self.cv = cv
        self.random_state = random_state
        self.refit = refit
        self.n_jobs = n_jobs
        self.verbose = verbose

    def _fold_count(self):
        if not isinstance(self.cv, numbers.Integral) or isinstance(self.cv, bool):
            raise ValueError(
                "cv must be the number of folds, an integer from 2 up: the "
                f"folds are drawn by kelvo's grid engine; got {self.cv!r}")
        return int(self.cv)

    def fit(self, X, y):
        """Run the grid on X, y and, with refit, fit the best estimator.

        Returns
        -------
        self : KelvoGridSearchCV
        """
        if not isinstance(self.estimator, KelvoClassifier):
            raise TypeError("KelvoGridSearchCV searches a KelvoClassifier; "
                            "use scikit-learn's GridSearchCV for another")
        X, y = self._validate_data(X, y, accept_sparse=ACCEPT_SPARSE,
                                   dtype=np.float64, order=None)
        check_classification_targets(y)
        grids = _grid_dicts(self.param_grid)
        folds = self._fold_count()
        seed = visit_seed(self.random_state)
        base = self.estimator
        kernel = kernel_number(base.kernel)
        gamma = 0.0 if base.gamma is None else float(base.gamma)
        classes, class_numbers = encode_labels(y)
        form = instance_form(X)
        candidates, scores, failures = [], [], []
        for grid in grids:
            params, gammas, shape = _engine_grid(grid, base)
            flat, rows, columns, fold_of, stops = _core.search(
                form, class_numbers, len(classes), params, gammas, kernel,
                int(base.degree), gamma, float(base.coef0), folds, float(seed),
                thread_count(self.n_jobs), int(self.verbose), _on_main_thread())
            fold_acc = flat.reshape((rows, columns, folds), order="F")
            failures += [stop for stop in stops
                         if _core.stop_text(stop) is not None]
            for index, candidate in enumerate(ParameterGrid(grid)):
                row, column = _engine_place(grid, index, shape)
                candidates.append(candidate)
                scores.append(fold_acc[row, column, :])
        scores = np.array(scores).reshape(-1, folds)
        if np.isnan(scores).any(axis=1).all():
            # Every candidate has a training that is not finite.
            raise ValueError(_core.stop_text(failures[0]))
        self._store_results(candidates, scores)
        self.folds_ = fold_of.astype(np.int64)
        self.seed_ = seed
        self.n_splits_ = folds
        self.classes_ = classes
        if self.refit:
            started = time.perf_counter()
            self.best_estimator_ = clone(base).set_params(**self.best_params_)
            self.best_estimator_.set_params(n_jobs=self.n_jobs)
            self.best_estimator_.fit(X, y)
            self.refit_time_ = time.perf_counter() - started
        elif hasattr(self, "best_estimator_"):
            del self.best_estimator_
        return self

    def _store_results(self, candidates, scores):
        """cv_results_ and the best candidate, as GridSearchCV keeps them."""
        results = {"params": candidates}
        for name in sorted({key for c in candidates for key in c}):
            column = np.ma.MaskedArray(np.empty(len(candidates), dtype=object),
                                       mask=True)
            for i, candidate in enumerate(candidates):
                if name in candidate:
                    column[i] = candidate[name]
            results[f"param_{name}"] = column
        for k in range(scores.shape[1]):
            results[f"split{k}_test_score"] = scores[:, k]
        means = scores.mean(axis=1)
        results["mean_test_score"] = means
        results["std_test_score"] = scores.std(axis=1)
        # A candidate with a training that is not finite (NaN) ranks last.
        ranked = np.where(np.isnan(means), np.inf, -means)
        results["rank_test_score"] = rankdata(ranked, method="min").astype(np.int32)
        self.cv_results_ = results
        self.best_index_ = int(results["rank_test_score"].argmin())
        self.best_params_ = candidates[self.best_index_]
        self.best_score_ = float(means[self.best_index_])

    def _best(self):
        check_is_fitted(self, "cv_results_")
        if not self.refit:
            raise AttributeError("predictions need refit=True")
        return self.best_estimator_

    def predict(self, X):
        """The best estimator's predictions."""
        return self._best().predict(X)

    def decision_function(self, X):
        """The best estimator's decision values."""
        return self._best().decision_function(X)

    def score(self, X, y):
        """The best estimator's accuracy on X, y."""
        return self._best().score(X, y)
