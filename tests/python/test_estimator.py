"""scikit-learn's own estimator checks, every one of them, on the linear
and the RBF kernel."""
from sklearn.utils.estimator_checks import parametrize_with_checks

from kelvo import KelvoClassifier


@parametrize_with_checks([KelvoClassifier(), KelvoClassifier(kernel="rbf")])
def test_scikit_learn_checks(estimator, check):
    check(estimator)
