"""kelvo: a multi-class kernel classifier on every core, for scikit-learn.

KelvoClassifier trains and predicts, with the bits of kelvo's Octave call
on the same data and seed; KelvoGridSearchCV runs every (candidate, fold)
training of a grid search in kelvo's grid engine at once, with the scores
GridSearchCV gives on the same folds and seeds (or kelvo_cv's table).
"""
from ._classifier import KelvoClassifier
from ._search import KelvoGridSearchCV

__all__ = ["KelvoClassifier", "KelvoGridSearchCV"]
__version__ = "1.0.0"
