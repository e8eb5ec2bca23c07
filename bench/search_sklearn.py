"""The best of a small KelvoGridSearchCV against GridSearchCV(SVC()) over a
grid of the same size, on scikit-learn's bundled iris, wine, breast_cancer
and digits, raw and standardised, with the same five stratified folds for
both. Run by hand from the repository root, after make python:

    PYTHONPATH=build/python/lib /usr/bin/python3 bench/search_sklearn.py

Both grids are 3 x 3 RBF settings: kelvo's lam and SVC's C over 1, 10,
100, and gamma over 0.3, 1 and 3 times 1 / (n_features * X.var()) (SVC's
'scale'). Both searches use every core (n_jobs=-1). Prints one row per
data set with each search's best mean accuracy, its parameters and the
wall time of the whole search with its refit, and the core count and the
load before the runs; then the wall time of the same kelvo search through
GridSearchCV(KelvoClassifier()), one fit at a time on joblib's workers,
and whether its split scores are the same bits.
"""
import os
import time

import numpy as np
from sklearn.datasets import load_breast_cancer, load_digits, load_iris, load_wine
from sklearn.model_selection import GridSearchCV, StratifiedKFold
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVC

from kelvo import KelvoClassifier, KelvoGridSearchCV

DATA = {"iris": load_iris, "wine": load_wine, "breast_cancer": load_breast_cancer,
        "digits": load_digits}
SIZES = [1.0, 10.0, 100.0]
GAMMA_FACTORS = [0.3, 1.0, 3.0]


def timed(search, X, y):
    started = time.perf_counter()
    search.fit(X, y)
    return time.perf_counter() - started


def row(name, X, y):
    gammas = [f / (X.shape[1] * X.var()) for f in GAMMA_FACTORS]
    folds = StratifiedKFold(5, shuffle=True, random_state=0)
    ours = KelvoGridSearchCV(KelvoClassifier(kernel="rbf"),
                             {"lam": SIZES, "gamma": gammas}, cv=folds,
                             random_state=0, n_jobs=-1)
    theirs = GridSearchCV(SVC(), {"C": SIZES, "gamma": gammas}, cv=folds, n_jobs=-1)
    # The same search one fit at a time through scikit-learn: the same
    # split scores, bit for bit.
    plain = GridSearchCV(KelvoClassifier(kernel="rbf", random_state=0),
                         {"lam": SIZES, "gamma": gammas}, cv=folds, n_jobs=-1)
    our_time, their_time = timed(ours, X, y), timed(theirs, X, y)
    plain_time = timed(plain, X, y)
    same = all(np.array_equal(ours.cv_results_[f"split{k}_test_score"],
                              plain.cv_results_[f"split{k}_test_score"])
               for k in range(5))

    def best(search, size):
        p = search.best_params_
        return f"{search.best_score_:.4f} ({size}={p[size]:g}, g={p['gamma']:.3g})"

    return (f"{name:22s} {best(ours, 'lam'):32s} {our_time:7.2f} s   "
            f"{best(theirs, 'C'):32s} {their_time:7.2f} s   "
            f"{plain_time:7.2f} s {'same' if same else 'DIFFERENT'}")


def main():
    print(f"cores: {os.cpu_count()} (usable {len(os.sched_getaffinity(0))}); "
          f"load before: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")
    print(f"{'data':22s} {'KelvoGridSearchCV best':32s} {'wall':>9s}   "
          f"{'GridSearchCV(SVC()) best':32s} {'wall':>9s}   "
          f"GridSearchCV(KelvoClassifier()) wall, scores")
    # joblib's workers started before the first timed search.
    GridSearchCV(SVC(), {"C": [1.0]}, cv=2, n_jobs=-1).fit(*load_iris(return_X_y=True))
    for name, load in DATA.items():
        X, y = load(return_X_y=True)
        print(row(name + " raw", X, y), flush=True)
        print(row(name + " scaled", StandardScaler().fit_transform(X), y), flush=True)
    print(f"load after: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()
