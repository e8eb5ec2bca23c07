"""scikit-learn's own estimator checks, every one of them, on the default
settings of each kernel."""
from sklearn.utils.estimator_checks import parametrize_with_checks

from kelvo import KelvoClassifier


@parametrize_with_checks([KelvoClassifier(kernel=kernel)
                          for kernel in ("linear", "poly", "rbf", "sigmoid")])
def test_scikit_learn_checks(estimator, check):
    check(estimator)
