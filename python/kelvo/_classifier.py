"""KelvoClassifier: kelvo's multi-class kernel classifier as a scikit-learn
estimator."""
import numbers
import threading

import numpy as np
import scipy.sparse as sp
from sklearn.base import BaseEstimator, ClassifierMixin
from sklearn.utils import check_random_state
from sklearn.utils.multiclass import check_classification_targets
from sklearn.utils.validation import check_is_fitted

from . import _core
from ._compat import SparseInputTags, validate_data
from ._data import ACCEPT_SPARSE, encode_labels, instance_form, thread_count

KERNELS = {"linear": 0, "poly": 1, "rbf": 2, "sigmoid": 3}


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


class KelvoClassifier(SparseInputTags, ClassifierMixin, BaseEstimator):
    """Multi-class kernel classifier trained by randomised, shrinking
    coordinate descent on every core.

    Every training instance gets one dual multiplier per class (``alpha_``)
    and one more (``beta_``). The class scores of an instance z are
    ``s_c(z) = sum_l k(z, x_l) * (alpha(l, c) - [y_l = c] * beta(l))``; the
    predicted class is the one with the largest score.

    Parameters
    ----------
    lam : float, default=1.0
        The model's lambda, above 0 (``lambda`` is a Python keyword).
    mu : float, default=1.0
        The model's mu, above 0.
    theta : float, default=0.5
        The model's theta, any finite number other than 1.
    kernel : {'linear', 'poly', 'rbf', 'sigmoid'}, default='linear'
        ``u'v``, ``(gamma u'v + coef0)^degree``, ``exp(-gamma |u-v|^2)`` or
        ``tanh(gamma u'v + coef0)``.
    degree : int, default=3
        Degree of the polynomial kernel.
    gamma : float or None, default=None
        Kernel coefficient; None is the Octave call's default: 1/n_features
        for 'rbf', 0 for the others. The value used is ``gamma_``.
    coef0 : float, default=0.0
        Additive constant of the polynomial and sigmoid kernels.
    random_state : int, RandomState instance or None, default=None
        Seeds the stream that draws the order in which training visits the
        instances. An integer s gives, bit for bit, the ``alpha``, ``beta``
        and decision values of the Octave call ``kelvo`` after
        ``kelvo_seed(s)`` on the same data; None draws a seed.
    n_jobs : int or None, default=None
        Threads of a call: None or -1 for every core the process may use;
        every value gives the same bits.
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
        The dual solution ``alpha`` of the Octave call, float64.
    beta_ : ndarray of shape (n_samples,)
        The dual solution ``beta``, float64.
    support_ : ndarray of shape (n_support,)
        Ascending indices of the training instances whose ``alpha`` or
        ``beta`` is not zero.
    support_vectors_ : ndarray or sparse matrix of shape (n_support, n_features)
        Those instances (CSR when X was sparse).
    coef_ : ndarray of shape (n_classes, n_features)
        The weight vectors (the Octave call's ``w``), for the linear kernel
        only.
    gamma_ : float
        The kernel coefficient the training used.
    seed_ : int
        The seed the visit order was drawn with.

    Examples
    --------
    >>> from sklearn.datasets import load_iris
    >>> from kelvo import KelvoClassifier
    >>> X, y = load_iris(return_X_y=True)
    >>> clf = KelvoClassifier(kernel='rbf', gamma=0.5, random_state=0)
    >>> clf.fit(X, y).score(X, y) > 0.9
    True
    >>> clf.predict(X[:3])
    array([0, 0, 0])
    """

    def __init__(self, lam=1.0, mu=1.0, theta=0.5, kernel="linear", degree=3,
                 gamma=None, coef0=0.0, random_state=None, n_jobs=None,
                 verbose=0):
        self.lam = lam
        self.mu = mu
        self.theta = theta
        self.kernel = kernel
        self.degree = degree
        self.gamma = gamma
        self.coef0 = coef0
        self.random_state = random_state
        self.n_jobs = n_jobs
        self.verbose = verbose

    def _kernel_arguments(self, gamma):
        return (kernel_number(self.kernel), int(self.degree), float(gamma),
                float(self.coef0))

    def fit(self, X, y):
        """Train on X (n_samples, n_features), dense or any scipy.sparse
        format, and labels y of any kind.

        Returns
        -------
        self : KelvoClassifier
        """
        X, y = validate_data(self, X, y, accept_sparse=ACCEPT_SPARSE,
                                   dtype=np.float64, order=None)
        check_classification_targets(y)
        kernel = self._kernel_arguments(0.0 if self.gamma is None
                                        else self.gamma)
        classes, class_numbers = encode_labels(y)
        seed = visit_seed(self.random_state)
        alpha, beta, w, gamma_used, _stop, _passes = _core.fit(
            instance_form(X), class_numbers, len(classes), float(self.lam),
            float(self.mu), float(self.theta), *kernel, seed,
            thread_count(self.n_jobs), int(self.verbose), _on_main_thread())
        support = np.flatnonzero(np.any(alpha != 0, axis=1) | (beta != 0))
        self.classes_ = classes
        self.alpha_ = alpha
        self.beta_ = beta
        self.support_ = support
        self.support_vectors_ = _support_instances(X, support)
        self._support_classes = class_numbers[support]
        if w is not None:
            self.coef_ = w
        elif hasattr(self, "coef_"):
            del self.coef_
        self.gamma_ = gamma_used
        self.seed_ = seed
        return self

    def _scores(self, X):
        """Every class score of X's instances, (n_samples, n_classes), the
        Octave call's pre_value; and the class numbers it predicts (1 .. K,
        0 for an instance without a class)."""
        check_is_fitted(self)
        X = validate_data(self, X, accept_sparse=ACCEPT_SPARSE,
                                dtype=np.float64, order=None, reset=False)
        kernel = self._kernel_arguments(self.gamma_)
        linear = kernel[0] == 0
        support = self.support_vectors_
        return _core.decide(
            instance_form(support), self._support_classes,
            np.ascontiguousarray(self.alpha_[self.support_]),
            self.beta_[self.support_], self.coef_ if linear else None,
            len(self.classes_), self.n_features_in_, *kernel,
            instance_form(X), thread_count(self.n_jobs), _on_main_thread())

    def decision_function(self, X):
        """Class scores of X's instances.

        Returns
        -------
        scores : ndarray of shape (n_samples, n_classes), or (n_samples,)
            For two classes ``score(classes_[1]) - score(classes_[0])``,
            positive for ``classes_[1]``; for one class its score.
        """
        scores, _ = self._scores(X)
        if scores.shape[1] == 2:
            return scores[:, 1] - scores[:, 0]
        if scores.shape[1] == 1:
            return scores[:, 0]
        return scores

    def predict(self, X):
        """The class of each instance of X: the Octave call's pre, as a
        label of classes_ (an instance whose scores are all NaN gets
        classes_[0])."""
        scores, numbers = self._scores(X)
        if scores.shape[1] == 2:
            return self.classes_[(scores[:, 1] - scores[:, 0] > 0).astype(int)]
        index = np.maximum(numbers.astype(np.int64) - 1, 0)
        return self.classes_[index]
