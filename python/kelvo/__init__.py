"""kelvo: a multi-class kernel classifier on every core, for scikit-learn.

KelvoClassifier trains and predicts; KelvoGridSearchCV runs every (grid
point, fold) training of a grid in kelvo's grid engine in one call. Both
give the bits of kelvo's Octave functions on the same data and seeds.
"""
from ._classifier import KelvoClassifier
from ._search import KelvoGridSearchCV

__all__ = ["KelvoClassifier", "KelvoGridSearchCV"]
__version__ = "1.0.0"
