"""Accuracy and wall time of KelvoClassifier's defaults against SVC's on
scikit-learn's bundled data sets, raw and scaled (StandardScaler in a
pipeline): 5-fold cross_val_score (scikit-learn's default folds), one
markdown table on standard output with the machine's core count and load.

Run by hand, with the built package on the path:

    PYTHONPATH=build/python/lib /usr/bin/python3 bench/python_defaults.py

--kernels all adds every kernel of both estimators (their defaults
otherwise). KelvoClassifier gets random_state=0 so that a run can be
repeated; every other parameter is its default.
"""
import argparse
import os
import time
import warnings

import numpy as np
from sklearn.datasets import load_breast_cancer, load_digits, load_iris, load_wine
from sklearn.exceptions import ConvergenceWarning
from sklearn.model_selection import cross_val_score
from sklearn.pipeline import make_pipeline
from sklearn.preprocessing import StandardScaler
from sklearn.svm import SVC

from kelvo import KelvoClassifier

DATA_SETS = {"iris": load_iris, "wine": load_wine,
             "breast_cancer": load_breast_cancer, "digits": load_digits}


def estimators(kernels):
    """(label, factory) of every estimator of the table."""
    found = [("KelvoClassifier()", lambda: KelvoClassifier(random_state=0)),
             ("SVC()", SVC)]
    if kernels == "all":
        for kernel in ("linear", "poly", "rbf", "sigmoid"):
            found.append((f"KelvoClassifier(kernel='{kernel}')",
                          lambda k=kernel: KelvoClassifier(kernel=k, random_state=0)))
            found.append((f"SVC(kernel='{kernel}')", lambda k=kernel: SVC(kernel=k)))
    return found


def measure(make, X, y, scaled):
    """Mean 5-fold accuracy (None when a fit was refused), wall seconds,
    and the ConvergenceWarnings."""
    estimator = make_pipeline(StandardScaler(), make()) if scaled else make()
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always", ConvergenceWarning)
        started = time.perf_counter()
        try:
            scores = cross_val_score(estimator, X, y, cv=5, error_score="raise")
        except ValueError:
            scores = None
        seconds = time.perf_counter() - started
    spent = sum(issubclass(w.category, ConvergenceWarning) for w in caught)
    return None if scores is None else float(np.mean(scores)), seconds, spent


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--kernels", choices=("defaults", "all"), default="defaults")
    args = parser.parse_args()
    cores = len(os.sched_getaffinity(0))
    print(f"{cores} cores, load {os.getloadavg()[0]:.1f} at the start")
    print()
    print("| data set | estimator | raw accuracy | raw s | scaled accuracy | scaled s |")
    print("| --- | --- | --- | --- | --- | --- |")
    for name, load in DATA_SETS.items():
        X, y = load(return_X_y=True)
        for label, make in estimators(args.kernels):
            cells = []
            for scaled in (False, True):
                accuracy, seconds, spent = measure(make, X, y, scaled)
                note = f" ({spent} budget)" if spent else ""
                shown = "refused" if accuracy is None else f"{accuracy:.3f}"
                cells += [shown + note, f"{seconds:.2f}"]
            print(f"| {name} | {label} | " + " | ".join(cells) + " |", flush=True)
    print()
    print(f"load {os.getloadavg()[0]:.1f} at the end; (n budget): n of the 5 "
          "fits warned that a budget ran out; refused: a fit raised ValueError "
          "(a training that is not finite)")


if __name__ == "__main__":
    main()
