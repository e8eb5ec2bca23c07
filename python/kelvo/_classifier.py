"""KelvoClassifier: kelvo's multi-class kernel classifier as a scikit-learn
estimator."""
import numbers
import threading
import warnings

import numpy as np
import scipy.sparse as sp
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.exceptions import ConvergenceWarning
from sklearn.utils import check_random_state
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _core
from ._compat import SparseInputTags, validate_data
from ._data import (ACCEPT_SPARSE, encode_labels, instance_form, kernel_gamma,
                    refuse_broken_rows, thread_count, with_constant_feature)
from ._params import (KERNELS, PARAMETER_CONSTRAINTS, check_class_count,
                      check_params)

# The kernels that take the constant feature of intercept_scaling: the
# others gain nothing from it (RBF distances do not change; the sigmoid's
# coef0 is the same shift).
CONSTANT_FEATURE_KERNELS = ("linear", "poly")


def _on_main_thread():
    return threading.current_thread() is threading.main_thread()


def kernel_number(kernel):
    """The core's number of a kernel name; ValueError for another name."""
    if not isinstance(kernel, str) or kernel not in KERNELS:
        raise ValueError(
            f"kernel must be one of {', '.join(map(repr, KERNELS))}; "
            f"got {kernel!r}")
    return KERNELS[kernel]


def visit_seed(random_state):
    """The seed of the visit order's stream: random_state itself when it is
    an integer (0 .. 2**32 - 1, as kelvo_seed takes it), else one drawn
    from it as scikit-learn draws (None: NumPy's global generator)."""
    if isinstance(random_state, numbers.Integral) and not isinstance(
            random_state, bool):
        if not 0 <= random_state < 2**32:
            raise ValueError(
                f"random_state must be from 0 to 2**32 - 1; got {random_state}")
        return int(random_state)
    return int(check_random_state(random_state).randint(0, 2**32,
                                                        dtype=np.int64))


def _support_instances(X, support):
    """The rows support of the validated X: CSR for a sparse X, else a
    dense C-order copy made on every core."""
    if sp.issparse(X):
        return sp.csr_matrix(X)[support]
    rows = np.empty((len(support), X.shape[1]), dtype=np.float64)
    _core.take_rows(X, support.astype(np.int64), rows)
    return rows


def _budget_text(stop, passes, tol, max_iter):
    """The ConvergenceWarning's text for a training that ran out of a
    budget."""
    spent = (f"a series of passes ran its budget of max_iter={max_iter} "
             f"passes before its largest block gap fell below tol={tol}"
             if stop == "pass_budget" else
             "its 10 outer iterations ran with the change of the multipliers "
             "staying at 0.01 or above")
    return (f"kelvo: {spent} ({passes} passes in all); the model may be far "
            "from the optimum: scale X (StandardScaler), or raise max_iter "
            "or tol")


def _refuse_empty_model(theta):
    """ValueError for a training that ended with every multiplier 0: such a
    model scores every instance 0 and predicts classes_[0] for all."""
    cause = (f"theta={theta!r} is above 1; take theta below 1" if theta > 1
             else "raise lam or scale X")
    raise ValueError("the training ended with every alpha and beta 0, a model "
                     "with no support instance that predicts one class for "
                     f"every instance: {cause}")


class KelvoClassifier(SparseInputTags, ClassifierMixin, BaseEstimator):
    """Multi-class kernel classifier trained by randomised, shrinking
    coordinate descent on every core.

    Every training instance gets one dual multiplier per class (``alpha_``)
    and one more (``beta_``). The class scores of an instance z are
    ``s_c(z) = sum_l k(z, x_l) * (alpha_[l, c] - [y_l = c] * beta_[l])``;
    the predicted class is the one with the largest score.

    Parameters
    ----------
    lam : float, default=1.0
        The model's lambda (``lambda`` is a Python keyword), a finite
        number above 0: the inverse of the regularisation, as SVC's
        ``C``. Raising it fits the training set more closely, with fewer
        support instances. Scaled digits, RBF kernel, 5-fold accuracy:
        0.898 at 0.1, 0.902 at 1, 0.934 at 10, 0.954 at 100 (every
        instance a support instance up to 10, 1449 of 1797 at 100).
    mu : float, default=1.0
        The model's mu, a finite number above 0: raising it loosens the
        penalty on ``beta_``. It acts only on a model whose ``beta_`` is
        not all 0, which with the other defaults it is on the bundled
        data sets (every mu from 0.01 to 100 gives the same model on
        scaled iris and wine). With theta=-3 every ``beta_`` is non-zero,
        and a large mu can make the model worse than chance: scaled iris,
        RBF, 0.913 at mu=0.01, 0.927 at 1, 0.000 at 100.
    theta : float, default=0.5
        The model's theta, any finite number other than 1: it shifts the
        margin. Raising it towards 1 acts as a larger lam (the penalty is
        scaled by ``(1 - theta)**2``): scaled digits, RBF, 0.900 at 0,
        0.902 at 0.5, 0.945 at 0.9. Below 0 it brings ``beta_`` in
        (theta=-3 on scaled iris: every ``beta_`` non-zero, linear kernel
        0.667). Above 1 the training ends with every multiplier 0, which
        fit refuses.
    kernel : {'linear', 'poly', 'rbf', 'sigmoid'}, default='linear'
        ``k(u, v)``: ``u'v``, ``(gamma u'v + coef0)^degree``,
        ``exp(-gamma |u-v|^2)`` or ``tanh(gamma u'v + coef0)``. The
        sigmoid kernel is not positive semi-definite.
    degree : int, default=3
        Degree of the polynomial kernel, an integer from 1.
    gamma : {'scale', 'auto'} or float, default='scale'
        Kernel coefficient of the 'poly', 'rbf' and 'sigmoid' kernels:
        'scale' is ``1 / (n_features * X.var())`` as SVC has it (1.0 when
        every value of X is the same; the variance taken over the values
        that are not 0 in row order and the zeros' count, so that dense
        and every sparse form of X give the same bits), 'auto' is
        ``1 / n_features``, a float is used as it is (finite, above 0).
        The value used is ``gamma_``.
    coef0 : float, default=0.0
        Additive constant of the polynomial and sigmoid kernels, finite.
    intercept_scaling : float, default=10.0
        For the 'linear' and 'poly' kernels, a constant feature of this
        value appended to every instance (the model has no intercept of
        its own); 0 appends none. Being a feature like the others, its
        weight is regularised by lam: a larger value makes the intercept
        cheaper. 5-fold accuracy on scaled data with 0, 1 and 10:

        ============= =================== ===================
        data set      linear              poly
        ============= =================== ===================
        iris          0.820, 0.940, 0.953 0.800, 0.840, 0.967
        wine          0.972, 0.978, 0.989 0.955, 0.961, 0.972
        breast_cancer 0.986, 0.979, 0.974 0.965, 0.963, 0.979
        digits        0.924, 0.924, 0.926 0.903, 0.903, 0.930
        ============= =================== ===================

        The 'rbf' and 'sigmoid' kernels take none: a constant feature
        leaves RBF distances as they are, and for the sigmoid it is
        coef0 again.
    tol : float, default=0.01
        The pass tolerance, a finite number above 0: a series of passes
        over the instances ends when a pass's largest block gap falls
        below it (after a pass with every instance active). Smaller is
        more exact and slower.
    max_iter : int, default=100000
        The budget of passes of each pass series (one series per outer
        iteration, at most 10), from 1 to 2**31 - 1. A series that spends
        it, or outer iterations that run out, end the fit with a
        ``ConvergenceWarning``. The defaults of tol and max_iter are the
        core's fixed values.
    random_state : int, RandomState instance or None, default=None
        Seeds the stream that draws the order in which training visits
        the instances: an integer from 0 to 2**32 - 1 is the seed itself,
        a RandomState or None (NumPy's global one) draws it. The seed
        used is ``seed_``.
    n_jobs : int or None, default=None
        Threads of a call: None or -1 for every core the process may use,
        -2 for all but one, and so on; every value gives the same bits.
    verbose : int, default=0
        1 prints the kernel's banner and, once a fit has run for a few
        seconds, one line per outer iteration.

    Attributes
    ----------
    classes_ : ndarray of shape (n_classes,)
        The class labels, sorted; class c of the arrays below is
        ``classes_[c]``.
    n_features_in_ : int
        Number of features seen during fit.
    feature_names_in_ : ndarray of shape (n_features_in_,)
        Names of the features seen during fit, when X has string column
        names.
    alpha_ : ndarray of shape (n_samples, n_classes)
        The multipliers of every class, float64.
    beta_ : ndarray of shape (n_samples,)
        The further multiplier of every instance, float64.
    support_ : ndarray of shape (n_support,)
        Ascending indices of the training instances whose ``alpha_`` or
        ``beta_`` is not zero.
    support_vectors_ : ndarray or sparse matrix of shape (n_support, n_features)
        Those instances (CSR when X was sparse), without the constant
        feature.
    coef_ : ndarray of shape (n_classes, n_features)
        The weight vector of every class, for the linear kernel only.
    intercept_ : ndarray of shape (n_classes,)
        For the linear kernel only: ``intercept_scaling`` times the
        constant feature's weight (zeros without one), so that
        ``s_c(x) = coef_[c] @ x + intercept_[c]`` up to rounding.
    gamma_ : float
        The kernel coefficient the training used (0.0 for the linear
        kernel, which has none).
    constant_feature_ : float
        The value of the constant feature the training appended (0.0
        for none).
    seed_ : int
        The seed the visit order was drawn with.
    stop_ : str
        How the training ended: 'converged', 'pass_budget' (a pass series
        spent max_iter passes) or 'outer_iterations' (the outer
        iterations ran out); the last two warn.
    n_iter_ : int
        The passes over the instances of every series together.

    Notes
    -----
    Scale the features (``StandardScaler`` in a pipeline): the training
    converges far more slowly on features of very different sizes
    (breast_cancer, linear kernel: 2.8 s a fit unscaled against 0.02 s
    scaled, 15 cores), and may then spend its whole budget of passes
    (``max_iter``), which a ``ConvergenceWarning`` says.

    The same model in Octave and MATLAB: with ``random_state=s`` and the
    default tol and max_iter (which the Octave call has fixed), a fit
    gives, bit for bit, the ``alpha``, ``beta``, ``w`` and decision
    values of ``kelvo_seed(s)`` followed by ``kelvo(label, instance,
    test_label, test_instance, [lam, mu, theta], options)``, with the
    instances as the columns of ``instance`` (a column of
    ``constant_feature_`` appended last when it is not 0), the labels
    numbered 1..K in the order of ``classes_``, and the options ``-k``
    0..3 for the kernel, ``-d degree``, ``-c coef0`` and
    ``sprintf('-g %.17g', gamma_)``. ``coef_`` and ``intercept_`` are the
    columns of ``w``; ``predict`` gives ``pre`` for three classes and
    more.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from sklearn.pipeline import make_pipeline
    >>> from sklearn.preprocessing import StandardScaler
    >>> from kelvo import KelvoClassifier
    >>> X, y = load_iris(return_X_y=True)
    >>> clf = make_pipeline(StandardScaler(),
    ...                     KelvoClassifier(kernel='rbf', random_state=0))
    >>> clf.fit(X, y).score(X, y) > 0.9
    True
    >>> clf.predict(X[:3])
    array([0, 0, 0])
    """

    _parameter_constraints = dict(PARAMETER_CONSTRAINTS)

    def __init__(self, lam=1.0, mu=1.0, theta=0.5, kernel="linear", degree=3,
                 gamma="scale", coef0=0.0, intercept_scaling=10.0, tol=0.01,
                 max_iter=100000, random_state=None, n_jobs=None, verbose=0):
        self.lam = lam
        self.mu = mu
        self.theta = theta
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.intercept_scaling = intercept_scaling
        self.tol = tol
        self.max_iter = max_iter
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.verbose = verbose

    def _kernel_arguments(self, gamma):
        return (kernel_number(self.kernel), int(self.degree), float(gamma),
                float(self.coef0))

    def _constant_value(self):
        """The value of the constant feature appended to every instance,
        0.0 for none."""
        if self.kernel not in CONSTANT_FEATURE_KERNELS:
            return 0.0
        return float(self.intercept_scaling)

    def fit(self, X, y):
        """Train the classifier.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Training instances, dense or in any scipy.sparse form (taken
            as CSR), converted to float64.
        y : array-like of shape (n_samples,)
            Class labels of any kind (numbers, strings, ...), two classes
            at least.

        Returns
        -------
        self : KelvoClassifier
            The fitted estimator.

        Raises
        ------
        InvalidParameterError
            When a parameter breaks its rule (a subclass of ValueError,
            naming the parameter).
        ValueError
            When X or y cannot be trained on: NaN or infinite values, no
            instance or feature, labels that are not classes, one class
            only, or ``gamma='scale'`` that gives no usable number; and
            when the training ends with every multiplier 0 (theta above
            1 does that), a model that would predict one class for all;
            and when the training meets a value that is not finite (a
            kernel value, or multipliers that grow without bound with a
            kernel that is not positive semi-definite), with its cause.
        MemoryError
            When the training would need more memory than is available
            (refused before anything is allocated).

        Warns
        -----
        ConvergenceWarning
            When a pass series spent max_iter passes or the outer
            iterations ran out (``stop_``).
        """
        check_params(self)
        X, y = validate_data(self, X, y, accept_sparse=ACCEPT_SPARSE,
                             dtype=np.float64, order=None)
        refuse_broken_rows(X)
        check_classification_targets(y)
        classes, class_numbers = encode_labels(y)
        check_class_count(classes)
        gamma = 0.0 if self.kernel == "linear" else kernel_gamma(self.gamma, X)
        constant = self._constant_value()
        train = with_constant_feature(X, constant) if constant else X
        seed = visit_seed(self.random_state)
        alpha, beta, w, gamma_used, stop, passes = _core.fit(
            instance_form(train), class_numbers, len(classes), float(self.lam),
            float(self.mu), float(self.theta), *self._kernel_arguments(gamma),
            seed, thread_count(self.n_jobs), int(self.verbose),
            _on_main_thread(), tol=float(self.tol),
            max_iter=int(self.max_iter))
        support = np.flatnonzero(np.any(alpha != 0, axis=1) | (beta != 0))
        if support.size == 0:
            _refuse_empty_model(self.theta)
        self.classes_ = classes
        self.alpha_ = alpha
        self.beta_ = beta
        self.support_ = support
        self.support_vectors_ = _support_instances(X, support)
        self._support_classes = class_numbers[support]
        self._store_weights(w, X.shape[1], constant)
        self.gamma_ = gamma_used
        self.constant_feature_ = constant
        self.seed_ = seed
        self.stop_ = stop
        self.n_iter_ = passes
        if stop != "converged":
            warnings.warn(_budget_text(stop, passes, self.tol, self.max_iter),
                          ConvergenceWarning)
        return self

    def _store_weights(self, w, n_features, constant):
        """coef_ and intercept_ of the linear kernel from the core's
        weights (the constant feature's weight last); none for the
        others."""
        self._weights = w
        if w is None:
            for name in ("coef_", "intercept_"):
                if hasattr(self, name):
                    delattr(self, name)
            return
        self.coef_ = np.ascontiguousarray(w[:, :n_features])
        self.intercept_ = (constant * w[:, n_features] if constant
                           else np.zeros(w.shape[0]))

    def _scores(self, X):
        """Every class score of X's instances, (n_samples, n_classes), and
        the class numbers the core predicts (1 .. K; 0 for an instance
        whose every score is 0 or below, or NaN)."""
        check_is_fitted(self)
        X = validate_data(self, X, accept_sparse=ACCEPT_SPARSE,
                          dtype=np.float64, order=None, reset=False)
        refuse_broken_rows(X)
        kernel = self._kernel_arguments(self.gamma_)
        support = self.support_vectors_
        n_features = self.n_features_in_
        constant = self.constant_feature_
        if constant:
            X = with_constant_feature(X, constant)
            if self._weights is None:
                support = with_constant_feature(support, constant)
            n_features += 1
        return _core.decide(
            instance_form(support), self._support_classes,
            np.ascontiguousarray(self.alpha_[self.support_]),
            self.beta_[self.support_], self._weights, len(self.classes_),
            n_features, *kernel, instance_form(X), thread_count(self.n_jobs),
            _on_main_thread())

    def decision_function(self, X):
        """Class scores of the instances of X.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Instances, in any form fit takes.

        Returns
        -------
        scores : ndarray of shape (n_samples, n_classes), or (n_samples,)
            ``s_c(x)`` of every class; for two classes
            ``s_1(x) - s_0(x)``, positive for ``classes_[1]``.

        Raises
        ------
        NotFittedError
            Before fit.
        ValueError
            When X has NaN or infinite values, or not ``n_features_in_``
            features.
        """
        scores, _ = self._scores(X)
        if scores.shape[1] == 2:
            return scores[:, 1] - scores[:, 0]
        return scores

    def predict(self, X):
        """The class of each instance of X.

        Parameters
        ----------
        X : {array-like, sparse matrix} of shape (n_samples, n_features)
            Instances, in any form fit takes.

        Returns
        -------
        labels : ndarray of shape (n_samples,)
            Labels of ``classes_``: the class of the largest score above
            0, and ``classes_[0]`` for an instance with no score above 0
            (for two classes, ``classes_[1]`` exactly when
            ``decision_function`` is above 0).

        Raises
        ------
        NotFittedError
            Before fit.
        ValueError
            When X has NaN or infinite values, or not ``n_features_in_``
            features.
        """
        scores, numbers = self._scores(X)
        if scores.shape[1] == 2:
            return self.classes_[(scores[:, 1] - scores[:, 0] > 0).astype(int)]
        index = np.maximum(numbers.astype(np.int64) - 1, 0)
        return self.classes_[index]
