"""KelvoGridSearchCV: every (candidate, fold) training of a grid search of
KelvoClassifier in kelvo's grid engine, in one call per kernel, with
scikit-learn's GridSearchCV contract."""
import numbers
import time
import traceback
import warnings
from collections import Counter

import numpy as np
from scipy.stats import rankdata
from sklearn.base import BaseEstimator, ClassifierMixin, clone
from sklearn.exceptions import ConvergenceWarning, FitFailedWarning
from sklearn.metrics import check_scoring, get_scorer
from sklearn.model_selection import ParameterGrid
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _core
from ._classifier import (KelvoClassifier, _on_main_thread, kernel_number,
                          visit_seed)
from ._compat import SparseInputTags, validate_data
from ._data import (ACCEPT_SPARSE, encode_labels, instance_form, kernel_gamma,
                    thread_count, with_constant_feature)

try:  # KelvoClassifier's parameter rules, one set for both estimators
    from ._params import check_params
except ImportError:  # until they are in: the engine's own checks
    check_params = None

# The parameters the engine ranges over in one call (its rows and
# columns), and those that take one call each.
ENGINE_PARAMETERS = ("gamma", "lam", "mu", "theta")
CALL_PARAMETERS = ("coef0", "degree", "intercept_scaling", "kernel", "max_iter",
                   "tol")
# The estimator's parameters that the engine's trainings follow, and those
# whose default the engine's trainings keep (a parameter in neither is
# refused: the trainings would not be the estimator's).
FOLLOWED = ENGINE_PARAMETERS + CALL_PARAMETERS + ("n_jobs", "random_state",
                                                  "verbose")
KEPT_AT_DEFAULT = ()
DEFAULT_FOLDS = 5
# The solver's pass tolerance and pass budget, where the estimator names
# none.
DEFAULT_TOL = 0.01
DEFAULT_MAX_ITER = 100000


def _grid_dicts(param_grid):
    """param_grid as a list of dicts of lists, validated as scikit-learn
    validates it."""
    ParameterGrid(param_grid)  # scikit-learn's own checks and messages
    grids = [param_grid] if isinstance(param_grid, dict) else list(param_grid)
    known = ENGINE_PARAMETERS + CALL_PARAMETERS
    for grid in grids:
        unknown = sorted(set(grid) - set(known))
        if unknown:
            raise ValueError(
                f"KelvoGridSearchCV ranges over {', '.join(sorted(known))} "
                f"only; got {', '.join(unknown)}")
    return [{key: list(values) for key, values in grid.items()} for grid in grids]


def _positions(grid, index):
    """The position in each list of grid of ParameterGrid's index-th
    candidate of grid: its keys sorted, the last one varying fastest."""
    place = {}
    for key in reversed(sorted(grid)):
        index, place[key] = divmod(index, len(grid[key]))
    return place


def _flat_position(grid, keys, place):
    """The place's number among the combinations of grid's keys (sorted,
    the last fastest), as ParameterGrid numbers them."""
    number = 0
    for key in sorted(keys):
        number = number * len(grid[key]) + place[key]
    return number


def _engine_grid(grid, estimator):
    """One dict's engine rows for the estimator, kelvo_cv's params: every
    (lam, mu, theta), lam outermost and theta innermost, the estimator's
    value for a parameter the dict leaves out."""
    lams = grid.get("lam", [estimator.lam])
    mus = grid.get("mu", [estimator.mu])
    thetas = grid.get("theta", [estimator.theta])
    params = np.array([[lam, mu, theta] for lam in lams for mu in mus
                       for theta in thetas], dtype=np.float64).reshape(-1, 3)
    return params


def gamma_value(gamma, X):
    """The gamma that a KelvoClassifier fit on X uses (kernel_gamma: a
    number as it is, 'scale' and 'auto' resolved from X as SVC resolves
    them, with the same bits for every form of X)."""
    return kernel_gamma(gamma, X)


def _per_fold(grid, estimator):
    """True when a gamma of the call is resolved from each training set."""
    return any(isinstance(g, str) for g in grid.get("gamma", [estimator.gamma]))


def _engine_gammas(X, grid, estimator, folds, n_splits):
    """A non-linear call's gamma list (the values on the whole X), its
    kernel gamma, and the gamma of every (column, fold) when one of them
    is resolved from each training set (else empty)."""
    values = grid.get("gamma", [estimator.gamma])
    listed = np.array([gamma_value(g, X) for g in grid.get("gamma", [])])
    own = gamma_value(estimator.gamma, X)
    if not _per_fold(grid, estimator) or folds is None:
        return listed, own, np.zeros(0)
    per_fold = [gamma_value(g, X[np.flatnonzero(folds != k)])
                for g in values for k in range(n_splits)]
    return listed, own, np.array(per_fold, dtype=np.float64)


def _engine_slot(grid, place, linear):
    """The point p = column*rows + row of the engine's grid for a place."""
    _, mus, thetas = (len(grid.get(key, [0])) for key in ("lam", "mu", "theta"))
    row = (place.get("lam", 0) * mus + place.get("mu", 0)) * thetas + place.get("theta", 0)
    rows = len(grid.get("lam", [0])) * mus * thetas
    column = 0 if linear else place.get("gamma", 0)
    return column * rows + row


def _index_array(indices, count, what):
    """A split's train or test indices as an int64 array (a boolean mask
    becomes its indices); ValueError when one lies outside the data."""
    indices = np.asarray(indices)
    if indices.dtype == bool:
        if indices.shape != (count,):
            raise ValueError(f"a {what} mask must have one entry per instance")
        return np.flatnonzero(indices)
    if indices.ndim != 1 or (indices.size and indices.dtype.kind not in "iu"):
        raise ValueError(f"a split's {what} indices must be integers")
    indices = indices.astype(np.int64)
    if indices.size and (indices.min() < -count or indices.max() >= count):
        raise ValueError(f"a split's {what} indices must lie within the "
                         f"{count} instances")
    return np.where(indices < 0, indices + count, indices)


def folds_of_splits(splits, count):
    """The fold of every instance from (train, test) pairs whose test sets
    partition the data and whose training sets are the rest, as the engine
    trains them. ValueError naming the first split that breaks this."""
    if len(splits) < 2:
        raise ValueError(f"cv must give at least two splits; got {len(splits)}")
    folds = np.full(count, -1, dtype=np.int32)
    why = ("the engine trains each split on every instance outside its test "
           "set, so the test sets must partition the data")
    for k, split in enumerate(splits):
        try:
            train, test = split
        except (TypeError, ValueError):
            raise ValueError(f"split {k} of cv is not a (train, test) pair") from None
        test = _index_array(test, count, "test")
        train = _index_array(train, count, "train")
        if test.size == 0:
            raise ValueError(f"split {k} has an empty test set")
        if np.unique(test).size != test.size:
            raise ValueError(f"split {k} names an instance twice in its test set")
        taken = folds[test] >= 0
        if taken.any():
            i = int(test[np.argmax(taken)])
            raise ValueError(f"instance {i} is in the test sets of splits "
                             f"{folds[i]} and {k}: {why}")
        folds[test] = k
        outside = np.ones(count, dtype=bool)
        outside[test] = False
        if train.size != outside.sum() or not outside[train].all() or \
                np.unique(train).size != train.size:
            raise ValueError(f"split {k} does not train on exactly the "
                             f"instances outside its test set: {why}")
    missing = np.flatnonzero(folds < 0)
    if missing.size:
        raise ValueError(f"{missing.size} instances (the first: {missing[0]}) "
                         f"are in no test set: {why}")
    return folds


class _FoldModel(ClassifierMixin, BaseEstimator):
    """One training's predictions of the instances X of one of its sets,
    as KelvoClassifier would give them, for a scorer."""

    def _answer(self, X):
        if X is not self.X_:
            raise ValueError("a grid training's predictions answer only the "
                             "instances it was scored on")

    def decision_function(self, X):
        self._answer(X)
        if self.scores_.shape[1] == 2:
            return self.scores_[:, 1] - self.scores_[:, 0]
        if self.scores_.shape[1] == 1:
            return self.scores_[:, 0]
        return self.scores_

    def predict(self, X):
        self._answer(X)
        if self.scores_.shape[1] == 2:
            return self.classes_[(self.scores_[:, 1] - self.scores_[:, 0] > 0).astype(int)]
        return self.classes_[np.maximum(self.numbers_.astype(np.int64) - 1, 0)]


def _fold_model(X, classes, known, scores, numbers):
    """A _FoldModel of a training that knows the classes of the mask known
    (those of its training set), from the scores and class numbers of the
    data's classes."""
    model = _FoldModel()
    model.classes_ = classes[known]
    model.scores_ = scores[:, known]
    # The data's class numbers as the training's own, 1 .. K_f (0: none).
    own = np.concatenate([[0], np.cumsum(known)])
    model.numbers_ = own[numbers.astype(np.int64)]
    model.X_ = X
    return model


def _scorer_table(scoring, estimator):
    """{name: scorer} with None for the accuracy the engine counts, and
    whether scoring names several metrics."""
    if scoring is None or (isinstance(scoring, str) and scoring == "accuracy"):
        return {"score": None}, False
    if isinstance(scoring, str) or callable(scoring):
        return {"score": check_scoring(estimator, scoring=scoring)}, False
    if isinstance(scoring, (list, tuple, set)):
        names = list(scoring)
        if not names or not all(isinstance(n, str) for n in names) or \
                len(set(names)) != len(names):
            raise ValueError("scoring as a list must name distinct metrics "
                             f"by their strings; got {scoring!r}")
        scoring = {name: name for name in names}
    if isinstance(scoring, dict) and scoring and all(isinstance(k, str) for k in scoring):
        table = {}
        for name, scorer in scoring.items():
            table[name] = None if isinstance(scorer, str) and scorer == "accuracy" \
                else (get_scorer(scorer) if isinstance(scorer, str) else scorer)
        return table, True
    raise ValueError(f"scoring must be None, a metric's name, a callable, a list "
                     f"of names or a dict of names to scorers; got {scoring!r}")


def _call_score(scorer, model, X, y, error_score):
    """scorer(model, X, y) as GridSearchCV scores a fold: error_score (with
    its warning) in place of a scorer's failure unless it is 'raise'."""
    try:
        score = scorer(model, X, y)
    except Exception:
        if isinstance(error_score, str):
            raise
        warnings.warn("Scoring failed. The score on this train-test partition "
                      f"for these parameters will be set to {error_score}. "
                      f"Details: \n{traceback.format_exc()}", UserWarning)
        return error_score
    if hasattr(score, "item"):
        score = score.item()
    if not isinstance(score, numbers.Number):
        raise ValueError(f"scoring must return a number, got {score} "
                         f"({type(score)}) instead")
    return score


def _failed_trainings(outcome, slots):
    """Which trainings of slots failed in the engine (their model is not
    made of finite numbers), and the text of each failure, the one that a
    fit on its training set raises."""
    failed = np.asarray(outcome["failed"])[slots] != 0
    texts = outcome["failure_texts"]
    return failed, [texts[s] for s, bad in zip(slots, failed) if bad]


def _warn_or_raise(failures, count, error_score):
    """GridSearchCV's report of failed fits: the first one raised with
    error_score 'raise', a ValueError when every fit failed, else a
    FitFailedWarning."""
    if not failures:
        return
    summary = "\n".join(f"{'-' * 80}\n{n} fits failed with the following "
                        f"error:\n{text}" for text, n in Counter(failures).items())
    if error_score == "raise":  # the first failure, as the fit raised it
        raise ValueError(failures[0])
    if len(failures) == count:
        raise ValueError(f"\nAll the {count} fits failed.\nIt is very likely "
                         "that your model is misconfigured.\nYou can try to debug "
                         "the error by setting error_score='raise'.\n\nBelow are "
                         f"more details about the failures:\n{summary}")
    warnings.warn(f"\n{len(failures)} fits failed out of a total of {count}.\n"
                  "The score on these train-test partitions for these parameters "
                  f"will be set to {error_score}.\nIf these failures are not "
                  "expected, you can try to debug them by setting "
                  "error_score='raise'.\n\nBelow are more details about the "
                  f"failures:\n{summary}", FitFailedWarning)


def _warn_unconverged(outcomes):
    """One ConvergenceWarning for the trainings that stopped on a budget."""
    stops = Counter(stop for outcome in outcomes.values()
                    for stop in outcome["stops"])
    budget, outer = stops["pass_budget"], stops["outer_iterations"]
    if budget or outer:
        warnings.warn(
            f"{budget + outer} of {sum(stops.values())} trainings stopped "
            f"before converging ({budget} spent the pass budget max_iter, "
            f"{outer} ran every outer iteration); raise max_iter or tol, or "
            "scale the instances", ConvergenceWarning)


def _same_setting(a, b):
    """True when two parameter values are the same setting."""
    try:
        return a is b or bool(a == b)
    except (TypeError, ValueError):
        return False


def _mean_std(values):
    """GridSearchCV's mean and standard deviation over the splits."""
    means = np.average(values, axis=1)
    return means, np.sqrt(np.average((values - means[:, None]) ** 2, axis=1))


def _ranks(means):
    """GridSearchCV's ranks: NaN means tie with the worst."""
    if np.isnan(means).all():
        return np.ones_like(means, dtype=np.int32)
    filled = np.nan_to_num(means, nan=np.nanmin(means) - 1)
    return rankdata(-filled, method="min").astype(np.int32)


class KelvoGridSearchCV(SparseInputTags, ClassifierMixin, BaseEstimator):
    """Exhaustive search over the parameters of a KelvoClassifier by
    cross-validation, every (candidate, fold) training side by side in
    kelvo's grid engine: a drop-in for ``GridSearchCV(KelvoClassifier(),
    ...)``.

    Parameters
    ----------
    estimator : KelvoClassifier
        Gives every parameter that the grid leaves out.
    param_grid : dict or list of dicts
        Lists of values of ``lam``, ``mu``, ``theta`` and ``gamma`` (one
        engine call trains them all) and of ``kernel``, ``degree``,
        ``coef0``, and ``tol`` and ``max_iter`` where the estimator has
        them (one engine call for each combination); a list of dicts
        searches each dict's grid, as GridSearchCV does. A gamma of
        ``'scale'`` or ``'auto'`` is resolved on each training set, as a fit
        on that set resolves it.
    scoring : str, callable, list, tuple, dict or None, default=None
        None or ``'accuracy'``: the accuracy, counted in the engine. Any
        other scorer (a name, a callable ``scorer(estimator, X, y)``, a list
        of names or a dict of names to scorers for several metrics) is
        computed from every training's class scores and predictions of its
        test fold, which the engine hands back: n_candidates x n_samples x
        n_classes doubles (times n_splits more with return_train_score),
        beyond what the engine's memory plan counts.
    n_jobs : int or None, default=None
        Threads: None or -1 for every core; every value gives the same bits.
    refit : bool, str or callable, default=True
        Refit the estimator with the best parameters on the whole data. With
        several metrics, the name of the one that picks the best; a callable
        takes ``cv_results_`` and returns ``best_index_``.
    cv : int, cross-validation generator, iterable or None, default=None
        None (5 folds) or an integer k: the engine draws k stratified folds
        from the seed, each class spread over them as evenly as it goes
        (GridSearchCV would take ``StratifiedKFold(k)``; pass that for its
        folds). A splitter (``split(X, y, groups)``) or an iterable of
        (train, test) index pairs: its test sets must partition the data,
        each split training on every instance outside its test set.
    verbose : int, default=0
        1 prints one progress line per finished grid point of the engine.
    pre_dispatch : int or str, default='2*n_jobs'
        Accepted for GridSearchCV's signature; the engine queues nothing.
    error_score : 'raise' or float, default=np.nan
        The score of a (candidate, fold) whose training or scoring fails,
        with GridSearchCV's warning; 'raise' raises the failure.
    return_train_score : bool, default=False
        Score each training on its own training set too (the engine
        predicts it, from the kernel rows computed anew).
    random_state : int, RandomState instance or None, default=None
        The search's seed ``seed_``: draws the folds of an integer cv and
        seeds the trainings that the estimator's random_state leaves
        unseeded (see Notes); None draws one.
    trainings : {'as_fit', 'kelvo_cv'}, default='as_fit'
        'as_fit': every training as GridSearchCV's fit of the estimator on
        its training set trains (the same seed, the classes of that set
        numbered alone; see Notes). 'kelvo_cv': as Octave's kelvo_cv trains
        them (each its own stream, the data's class numbers).

    Attributes
    ----------
    cv_results_ : dict of ndarrays
        GridSearchCV's keys in its order of candidates: ``params``,
        ``param_<name>``, ``split<k>_test_<metric>``,
        ``mean_test_<metric>``, ``std_test_<metric>``, ``rank_test_<metric>``
        (``<metric>`` is ``score`` for one metric), with
        ``return_train_score`` the ``_train_`` ones, and ``mean_fit_time``,
        ``std_fit_time``, ``mean_score_time``, ``std_score_time``.
    best_index_, best_params_, best_score_
        The best candidate (the first on ties), its parameters and mean
        score (not with a callable refit).
    best_estimator_ : KelvoClassifier
        Refit on the whole data (refit only).
    refit_time_ : float
        Seconds of the refit.
    scorer_ : callable or dict
        The scorer (or dict of them) the search used.
    multimetric_ : bool
    folds_ : ndarray of shape (n_samples,)
        The split 0 .. n_splits_-1 whose test set holds each instance.
    seed_ : int
        The search's seed.
    n_splits_ : int
    classes_ : ndarray of shape (n_classes,)
    n_features_in_ : int

    Notes
    -----
    **Seeds.** With ``trainings='as_fit'`` every training's visit order
    is drawn from the stream that ``KelvoClassifier(random_state=t).fit``
    seeds with t: t is the estimator's random_state when that is an integer
    (a RandomState instance gives the one seed that each of its clones
    draws first), else ``seed_``. So with ``cv=PredefinedSplit(folds_)``,
    ``GridSearchCV(KelvoClassifier(random_state=t), ...)`` gives the same
    split scores bit for bit (the training and test scores, of every
    scorer). The refit is seeded the same way.

    **Octave.** With ``random_state=s``, an integer cv and
    ``trainings='kelvo_cv'``, the folds and every fold's accuracy are
    those of Octave's ``kelvo_cv(label, instance, params, options, 'seed',
    s, 'folds', cv, 'gamma', gammas)``, with ``params`` every (lam, mu,
    theta) of a dict (lam outermost, theta innermost) and ``gammas`` its
    gamma list; there the training of grid point ``p = row * columns +
    column`` on fold f draws from a stream seeded with a mix of s, p and f.
    The folds are kelvo_cv's either way. There a class that a training set
    lacks keeps its number and column, where a fit on that set alone would
    not know the class.

    **Timings.** The engine times each (candidate, fold) training and its
    predictions on the thread that runs it; each training's fit time also
    holds an equal share of the seconds spent computing the kernel values
    and fold matrices of the batch of kernel settings it belongs to, which
    its trainings share. A scorer computed in Python adds its own seconds
    to the score time. Trainings run side by side, so the times add up to
    more than the wall time.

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

    def __init__(self, estimator, param_grid, *, scoring=None, n_jobs=None,
                 refit=True, cv=None, verbose=0, pre_dispatch="2*n_jobs",
                 error_score=np.nan, return_train_score=False,
                 random_state=None, trainings="as_fit"):
        self.estimator = estimator
        self.param_grid = param_grid
        self.scoring = scoring
        self.n_jobs = n_jobs
        self.refit = refit
        self.cv = cv
        self.verbose = verbose
        self.pre_dispatch = pre_dispatch
        self.error_score = error_score
        self.return_train_score = return_train_score
        self.random_state = random_state
        self.trainings = trainings

    # ---- what fit reads --------------------------------------------------

    def _check_search_parameters(self):
        if not isinstance(self.estimator, KelvoClassifier):
            raise TypeError("KelvoGridSearchCV searches a KelvoClassifier; "
                            "use scikit-learn's GridSearchCV for another")
        if not (isinstance(self.error_score, numbers.Number) or
                (isinstance(self.error_score, str) and self.error_score == "raise")):
            raise ValueError("error_score must be the string 'raise' or a "
                             f"numeric value; got {self.error_score!r}")
        defaults = type(self.estimator)().get_params()
        for name, value in self.estimator.get_params().items():
            if name in FOLLOWED:
                continue
            if name not in KEPT_AT_DEFAULT:
                raise ValueError(
                    f"KelvoGridSearchCV cannot train with the estimator's "
                    f"{name}: the grid engine does not follow it (use "
                    "scikit-learn's GridSearchCV)")
            if not _same_setting(value, defaults[name]):
                raise ValueError(
                    f"KelvoGridSearchCV trains with {name}={defaults[name]!r} "
                    f"alone, the grid engine's; got {name}={value!r} (use "
                    "scikit-learn's GridSearchCV for it)")
        if self.trainings not in ("as_fit", "kelvo_cv"):
            raise ValueError("trainings must be 'as_fit' or 'kelvo_cv'; "
                             f"got {self.trainings!r}")

    def _splits(self, X, y, groups):
        """The folds handed to the engine (None: drawn there) and their
        count, from cv."""
        cv = DEFAULT_FOLDS if self.cv is None else self.cv
        if isinstance(cv, numbers.Integral) and not isinstance(cv, bool):
            return None, int(cv)
        if isinstance(cv, (str, bytes)) or not hasattr(cv, "__iter__") and \
                not hasattr(cv, "split"):
            raise ValueError("cv must be None, an integer, a splitter or an "
                             f"iterable of (train, test) pairs; got {cv!r}")
        if hasattr(cv, "split"):
            splits = list(cv.split(X, y, groups))
        else:
            splits = list(cv)
        folds = folds_of_splits(splits, X.shape[0])
        return folds, len(splits)

    def _stream_seed(self, seed):
        """The seed of every training's stream, an integer from 0 to
        2**32 - 1 (None: each its own, mixed from the fold seed)."""
        if self.trainings == "kelvo_cv":
            return None
        own = clone(self.estimator).random_state
        return seed if own is None else visit_seed(own)

    def _candidates(self, grids):
        """Every candidate with its dict, its call (the combination of the
        call parameters) and its engine point, each checked by
        KelvoClassifier's rules."""
        found = []
        for g, grid in enumerate(grids):
            calls = [key for key in grid if key in CALL_PARAMETERS]
            for index, candidate in enumerate(ParameterGrid(grid)):
                place = _positions(grid, index)
                estimator = clone(self.estimator).set_params(**candidate)
                if check_params is not None:
                    check_params(estimator)
                found.append((candidate, g, _flat_position(grid, calls, place),
                              place, estimator.kernel == "linear"))
        return found

    # ---- the engine --------------------------------------------------------

    def _run_calls(self, X, data, grids, folds, n_splits, seed, stream_seed, keep):
        """{(dict, call): the engine's outcome} for every call of every dict."""
        form, class_numbers, num_classes = data
        outcomes = {}
        for g, grid in enumerate(grids):
            calls = {key: grid[key] for key in grid if key in CALL_PARAMETERS}
            for c, setting in enumerate(ParameterGrid(calls)):
                base = clone(self.estimator).set_params(**setting)
                params = _engine_grid(grid, base)
                gammas, gamma, fold_gammas = np.zeros(0), 0.0, np.zeros(0)
                if base.kernel != "linear":
                    if folds is None and n_splits >= 2 and _per_fold(grid, base):
                        folds = _core.draw_folds(class_numbers, n_splits,
                                                 fold_seed=float(seed))
                    gammas, gamma, fold_gammas = _engine_gammas(
                        X, grid, base, folds, n_splits)
                constant = base._constant_value()  # the fit's constant feature
                call_form = (instance_form(with_constant_feature(X, constant))
                             if constant else form)
                outcomes[g, c] = _core.search(
                    instances=call_form, class_numbers=class_numbers,
                    num_classes=num_classes, params=params, gammas=gammas,
                    kernel_type=kernel_number(base.kernel),
                    degree=int(base.degree), gamma=gamma,
                    coef0=float(base.coef0), fold_gammas=fold_gammas,
                    fold_count=n_splits,
                    folds=np.zeros(0, np.int32) if folds is None else folds,
                    fold_seed=float(seed), stream_seed=stream_seed,
                    keep_scores=keep,
                    score_training=bool(self.return_train_score),
                    own_classes=self.trainings == "as_fit",
                    tol=float(getattr(base, "tol", DEFAULT_TOL)),
                    max_iter=int(getattr(base, "max_iter", DEFAULT_MAX_ITER)),
                    threads=thread_count(self.n_jobs), verbose=int(self.verbose),
                    main_thread=_on_main_thread())
        return outcomes

    # ---- the scores ----------------------------------------------------------

    def _fold_sets(self, X, y, folds, n_splits, train):
        """Per split the instances of its test (or training) set, their rows
        of X, their labels and the mask of the classes its training set
        holds, taken once for every candidate."""
        sets = []
        numbers_ = np.unique(y, return_inverse=True)[1]
        for k in range(n_splits):
            rows = np.flatnonzero((folds != k) if train else (folds == k))
            known = np.bincount(numbers_[folds != k],
                                minlength=numbers_.max() + 1) > 0
            if self.trainings != "as_fit":  # the data's numbers, kelvo_cv's
                known = np.arange(known.size) <= np.flatnonzero(known).max()
            sets.append((rows, X[rows], y[rows], known))
        return sets

    def _python_scores(self, scorer, outcome, point, sets, classes, train,
                       failed):
        """A Python scorer over every split of one engine point (NaN where
        the training failed), and its seconds per split."""
        m, K = outcome["folds"].size, len(classes)
        scores, seconds = [], []
        points = outcome["fold_acc"].size // len(sets)
        for k, (rows, X_k, y_k, known) in enumerate(sets):
            if failed[k]:
                scores.append(np.nan)
                seconds.append(0.0)
                continue
            started = time.perf_counter()
            if train:
                base = (k * points + point) * m
                values = outcome["train_scores"][base * K:(base + m) * K].reshape(m, K)
                numbers_ = outcome["train_labels"][base:base + m]
            else:
                values = outcome["test_scores"][point * m * K:(point + 1) * m * K].reshape(m, K)
                numbers_ = outcome["test_labels"][point * m:(point + 1) * m]
            model = _fold_model(X_k, classes, known, values[rows], numbers_[rows])
            scores.append(_call_score(scorer, model, X_k, y_k, self.error_score))
            seconds.append(time.perf_counter() - started)
        return scores, seconds

    def _collect(self, candidates, grids, outcomes, scorers, X, y, classes,
                 folds, n_splits):
        """The split scores of every metric ({(metric, 'test' or 'train'):
        [candidates x splits]}) and the fit and score seconds."""
        sets = {part: self._fold_sets(X, y, folds, n_splits, part == "train")
                for part in ("test", "train")
                if part == "test" or self.return_train_score}
        table = {(name, part): [] for name in scorers for part in sets}
        fit_times, score_times, failures = [], [], []
        for candidate, g, c, place, linear in candidates:
            outcome = outcomes[g, c]
            grid = grids[g]
            point = _engine_slot(grid, place, linear)
            points = outcome["fold_acc"].size // n_splits
            slots = [k * points + point for k in range(n_splits)]
            failed, why = _failed_trainings(outcome, slots)
            failures += why
            fit_times.append(outcome["fit_seconds"][slots])
            extra = np.zeros(n_splits)
            for name, scorer in scorers.items():
                for part in sets:
                    if scorer is None:
                        key = "fold_acc" if part == "test" else "train_acc"
                        scores = outcome[key][slots]
                    else:
                        scores, seconds = self._python_scores(
                            scorer, outcome, point, sets[part], classes,
                            part == "train", failed)
                        extra += seconds
                    table[name, part].append(
                        np.where(failed, np.nan, scores) if isinstance(
                            self.error_score, str) else
                        np.where(failed, self.error_score, scores))
            score_times.append(outcome["score_seconds"][slots] + extra)
        _warn_or_raise(failures, len(candidates) * n_splits, self.error_score)
        _warn_unconverged(outcomes)
        table = {key: np.array(rows, dtype=np.float64).reshape(-1, n_splits)
                 for key, rows in table.items()}
        return table, np.array(fit_times), np.array(score_times)

    def _store_results(self, candidates, table, fit_times, score_times,
                       scorers, n_splits):
        """cv_results_ in GridSearchCV's layout."""
        params = [candidate for candidate, *_ in candidates]
        results = {}
        for name, values in (("fit_time", fit_times), ("score_time", score_times)):
            means, stds = _mean_std(values)
            results[f"mean_{name}"] = means
            results[f"std_{name}"] = stds
        for name in sorted({key for c in params for key in c}):
            column = np.ma.MaskedArray(np.empty(len(params), dtype=object),
                                       mask=True)
            for i, candidate in enumerate(params):
                if name in candidate:
                    column[i] = candidate[name]
            results[f"param_{name}"] = column
        results["params"] = params
        for metric in scorers:
            for part in ("test", "train"):
                if (metric, part) not in table:
                    continue
                values = table[metric, part]
                for k in range(n_splits):
                    results[f"split{k}_{part}_{metric}"] = values[:, k]
                means, stds = _mean_std(values)
                results[f"mean_{part}_{metric}"] = means
                results[f"std_{part}_{metric}"] = stds
                if part == "test":
                    results[f"rank_test_{metric}"] = _ranks(means)
        return results

    def _refit_metric(self, scorers, multimetric):
        if not multimetric:
            return "score"
        if callable(self.refit) or self.refit is False:
            return None
        if not isinstance(self.refit, str) or self.refit not in scorers:
            raise ValueError(
                "For multi-metric scoring, the parameter refit must be set to "
                "a scorer key or a callable to refit an estimator with the "
                "best parameter setting on the whole data and make the "
                f"best_* attributes available for that metric; got {self.refit!r}")
        return self.refit

    def _choose_best(self, results, metric, multimetric):
        for stale in ("best_index_", "best_score_", "best_params_"):
            if hasattr(self, stale):
                delattr(self, stale)
        if not (self.refit or not multimetric):
            return
        if callable(self.refit):
            best = self.refit(results)
            if not isinstance(best, numbers.Integral):
                raise TypeError("best_index_ returned is not an integer")
            if not 0 <= best < len(results["params"]):
                raise IndexError("best_index_ index out of range")
            self.best_index_ = int(best)
        else:
            self.best_index_ = int(results[f"rank_test_{metric}"].argmin())
            self.best_score_ = float(results[f"mean_test_{metric}"][self.best_index_])
        self.best_params_ = results["params"][self.best_index_]

    def fit(self, X, y, groups=None):
        """Train every (candidate, split) in the engine, score them and, with
        refit, fit the best candidate on the whole data.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            The instances, dense or any scipy.sparse format.
        y : array-like of shape (n_samples,)
            The labels, of any kind.
        groups : array-like of shape (n_samples,), default=None
            Group labels handed to a splitter's ``split`` (GroupKFold and the
            like).

        Returns
        -------
        self : KelvoGridSearchCV

        Raises
        ------
        ValueError
            For a grid, a cv, a scoring or a parameter that kelvo refuses,
            with the reason; for a training that is not finite or a
            scorer's failure when error_score is 'raise'; when every
            training failed.
        TypeError
            When the estimator is not a KelvoClassifier.
        MemoryError
            When even one training does not fit in the memory left.
        KeyboardInterrupt
            On Ctrl-C, with every training stopped.

        Warns
        -----
        FitFailedWarning
            When some trainings were not finite (their scores are
            error_score).
        ConvergenceWarning
            Once, when trainings stopped on their pass budget or their outer
            iterations rather than converging.
        UserWarning
            For each scoring that failed (its score is error_score).
        """
        self._check_search_parameters()
        X, y = validate_data(self, X, y, accept_sparse=ACCEPT_SPARSE,
                             dtype=np.float64, order=None)
        check_classification_targets(y)
        grids = _grid_dicts(self.param_grid)
        candidates = self._candidates(grids)
        scorers, multimetric = _scorer_table(self.scoring, self.estimator)
        metric = self._refit_metric(scorers, multimetric)
        seed = visit_seed(self.random_state)
        folds, n_splits = self._splits(X, y, groups)
        classes, class_numbers = encode_labels(y)
        data = (instance_form(X), class_numbers, len(classes))
        keep = any(scorer is not None for scorer in scorers.values())
        outcomes = self._run_calls(X, data, grids, folds, n_splits, seed,
                                   self._stream_seed(seed), keep)
        folds = next(iter(outcomes.values()))["folds"].astype(np.int64)
        table, fit_times, score_times = self._collect(
            candidates, grids, outcomes, scorers, X, y, classes, folds, n_splits)
        self.cv_results_ = self._store_results(candidates, table, fit_times,
                                               score_times, scorers, n_splits)
        self._choose_best(self.cv_results_, metric, multimetric)
        self.folds_ = folds
        self.seed_ = seed
        self.n_splits_ = n_splits
        self.classes_ = classes
        self.multimetric_ = multimetric
        self.scorer_ = {name: (get_scorer("accuracy") if s is None else s)
                        for name, s in scorers.items()}
        if not multimetric:
            self.scorer_ = self.scorer_["score"]
        self._refit_best(X, y, seed)
        return self

    def _refit_best(self, X, y, seed):
        if not self.refit:
            if hasattr(self, "best_estimator_"):
                del self.best_estimator_
            return
        started = time.perf_counter()
        best = clone(self.estimator).set_params(**clone(self.best_params_, safe=False))
        if best.random_state is None and self.trainings == "as_fit":
            best.set_params(random_state=seed)
        best.set_params(n_jobs=self.n_jobs)
        self.best_estimator_ = best.fit(X, y)
        self.refit_time_ = time.perf_counter() - started

    # ---- the best estimator ----------------------------------------------------

    def _best(self):
        check_is_fitted(self, "cv_results_")
        if not self.refit:
            raise AttributeError("predictions need refit=True")
        return self.best_estimator_

    def predict(self, X):
        """The best estimator's predictions.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)

        Returns
        -------
        labels : ndarray of shape (n_samples,)

        Raises
        ------
        NotFittedError
            Before fit.
        AttributeError
            When the search ran with refit=False.
        """
        return self._best().predict(X)

    def decision_function(self, X):
        """The best estimator's class scores.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)

        Returns
        -------
        scores : ndarray of shape (n_samples, n_classes), or (n_samples,)
            As KelvoClassifier.decision_function gives them.

        Raises
        ------
        NotFittedError
            Before fit.
        AttributeError
            When the search ran with refit=False.
        """
        return self._best().decision_function(X)

    def score(self, X, y):
        """The best estimator's score on X, y by the search's scorer (the
        refit metric's with several).

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
        y : array-like of shape (n_samples,)

        Returns
        -------
        score : float

        Raises
        ------
        NotFittedError
            Before fit.
        AttributeError
            When the search ran with refit=False.
        """
        best = self._best()
        scorer = self.scorer_[self.refit] if self.multimetric_ else self.scorer_
        return scorer(best, X, y)
