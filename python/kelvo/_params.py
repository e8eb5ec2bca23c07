"""The rules of KelvoClassifier's parameters, as scikit-learn states and
checks its own estimators' (``_parameter_constraints``): a broken value is
an ``InvalidParameterError`` (a ValueError and a TypeError) that names the
parameter, raised at fit. The grid search checks every candidate with the
same rules (check_parameters)."""
from numbers import Integral, Real

import numpy as np

from ._compat import (Interval, InvalidParameterError, StrOptions,
                      validate_parameter_constraints)

__all__ = ["KERNELS", "PARAMETER_CONSTRAINTS", "check_parameters",
           "check_params", "check_class_count", "InvalidParameterError"]

# The kernels by name, with the core's number of each.
KERNELS = {"linear": 0, "poly": 1, "rbf": 2, "sigmoid": 3}


def _finite_above(low):
    return Interval(Real, low, np.inf, closed="neither")


PARAMETER_CONSTRAINTS = {
    "lam": [_finite_above(0)],
    "mu": [_finite_above(0)],
    # Any finite number other than 1.
    "theta": [Interval(Real, -np.inf, 1, closed="neither"), _finite_above(1)],
    "kernel": [StrOptions(set(KERNELS))],
    "degree": [Interval(Integral, 1, None, closed="left")],
    "gamma": [StrOptions({"scale", "auto"}), _finite_above(0)],
    "coef0": [Interval(Real, -np.inf, np.inf, closed="neither")],
    "intercept_scaling": [Interval(Real, 0, np.inf, closed="left")],
    "tol": [_finite_above(0)],
    "max_iter": [Interval(Integral, 1, 2**31 - 1, closed="both")],
    # 0 .. 2**32 - 1, a RandomState or None.
    "random_state": ["random_state"],
    "n_jobs": [Interval(Integral, None, -1, closed="right"),
               Interval(Integral, 1, None, closed="left"), None],
    "verbose": ["verbose"],
}


def check_parameters(params, caller_name="KelvoClassifier"):
    """Check the parameters in params (a dict of name: value; names without
    a rule are let through) against PARAMETER_CONSTRAINTS.

    Raises
    ------
    InvalidParameterError
        Naming the first parameter whose value breaks its rule, in
        scikit-learn's words: ``The 'lam' parameter of KelvoClassifier
        must be a float in the range (0, inf). Got 0 instead.``
    """
    validate_parameter_constraints(PARAMETER_CONSTRAINTS, dict(params),
                                   caller_name=caller_name)


def check_params(estimator):
    """check_parameters on an estimator's own parameters (a
    KelvoClassifier, or a grid search's candidate of one), in its name."""
    check_parameters(estimator.get_params(deep=False), type(estimator).__name__)


def check_class_count(classes):
    """ValueError, in the words of scikit-learn's SVC, unless the labels
    hold two classes at least."""
    if len(classes) < 2:
        raise ValueError("The number of classes has to be greater than one; "
                         f"got {len(classes)} class")
