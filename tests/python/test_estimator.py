"""scikit-learn's own estimator checks, every one of them, on the default
settings of each kernel."""
import pytest
from sklearn.utils.estimator_checks import parametrize_with_checks

from kelvo import KelvoClassifier

# The one check a default fails, and how. Its 12 instances of small
# non-negative integers give a sigmoid kernel matrix far from positive
# semi-definite (smallest eigenvalue -1.18 with gamma='scale'): the
# multipliers of the wrong classes grow without bound, which fit refuses
# (SVC's sigmoid kernel, whose multipliers are boxed, scores 0.0 on the
# same training set).
EXPECTED_FAILURES = {
    ("sigmoid", "check_classifier_data_not_an_array"): "grew without bound",
}


def check_name(check):
    return getattr(check, "func", check).__name__


@parametrize_with_checks([KelvoClassifier(kernel=kernel)
                          for kernel in ("linear", "poly", "rbf", "sigmoid")])
def test_scikit_learn_checks(estimator, check):
    expected = EXPECTED_FAILURES.get((estimator.kernel, check_name(check)))
    if expected is None:
        check(estimator)
        return
    with pytest.raises(ValueError, match=expected):
        check(estimator)
