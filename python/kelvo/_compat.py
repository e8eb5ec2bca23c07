"""What differs between the scikit-learn releases the package supports
(1.2 to the newest), in one place for both estimators.

- Input validation: ``sklearn.utils.validation.validate_data`` from 1.6
  on; before it, the estimator's own ``_validate_data`` method (1.7
  removed that method).
- Tags: ``__sklearn_tags__`` from 1.6 on, ``_more_tags`` before.
- The parameter checks' names (``Interval``, ``StrOptions``,
  ``validate_parameter_constraints``, ``InvalidParameterError``) live in
  ``sklearn.utils._param_validation`` on every release, with no public
  alias; this is the only module that imports them.
"""
from sklearn.base import BaseEstimator
from sklearn.utils import validation as _validation
from sklearn.utils._param_validation import (  # private on every release
    Interval, InvalidParameterError, StrOptions,
    validate_parameter_constraints)

__all__ = ["validate_data", "SparseInputTags", "Interval",
           "InvalidParameterError", "StrOptions",
           "validate_parameter_constraints"]

_VALIDATE_DATA = getattr(_validation, "validate_data", None)
_HAS_TAG_OBJECTS = hasattr(BaseEstimator, "__sklearn_tags__")


def validate_data(estimator, X="no_validation", y="no_validation", reset=True,
                  **kw):
    """Validate X, and y unless it is left at "no_validation", as
    scikit-learn's own ``validate_data`` does, setting (reset=True) or
    checking ``n_features_in_`` and ``feature_names_in_`` of estimator;
    returns X, or (X, y) when y is given. A y of None is refused with
    scikit-learn's message for an estimator that needs y (a classifier).
    kw are ``check_array``'s keywords (accept_sparse, dtype, order, ...)."""
    if _VALIDATE_DATA is not None:
        return _VALIDATE_DATA(estimator, X, y, reset=reset, **kw)
    return estimator._validate_data(X, y, reset=reset, **kw)


if _HAS_TAG_OBJECTS:
    class SparseInputTags:
        """Mixin (before scikit-learn's mixins): the estimator takes every
        scipy.sparse form as X."""

        def __sklearn_tags__(self):
            tags = super().__sklearn_tags__()
            tags.input_tags.sparse = True
            return tags
else:
    class SparseInputTags:
        """Mixin (before scikit-learn's mixins): the estimator takes every
        scipy.sparse form as X. Releases before 1.6 have no tag for it
        (their checks always try sparse X); the tags below are theirs
        for a 2-d float array input."""

        def _more_tags(self):
            return {"X_types": ["2darray"], "allow_nan": False}
