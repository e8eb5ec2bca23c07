"""scikit-learn's grid search of the same size as a kelvo_cv case: SVC with
the RBF kernel, the values of C times the gammas, stratified folds, on the
first N training images (pixels k / 255, dense float64 arrays), every core,
no refit. Without C, gammas and folds: the cv5k case's (C 1 10 100 1000,
gammas 0.005 0.0127 0.03, 5 folds).

Usage: cv_sklearn.py DATA_DIR N [C,C,... GAMMA,GAMMA,... FOLDS]
Prints one line: sklearn-cv: seconds=S acc=A (the best mean accuracy).
"""
import os
import sys
import time

import numpy as np
from sklearn.model_selection import GridSearchCV, StratifiedKFold
from sklearn.svm import SVC


def main():
    folder, n = sys.argv[1], int(sys.argv[2])
    cs, gammas, folds = [1, 10, 100, 1000], [0.005, 0.0127, 0.03], 5
    if len(sys.argv) > 3:
        cs = [float(c) for c in sys.argv[3].split(",")]
        gammas = [float(g) for g in sys.argv[4].split(",")]
        folds = int(sys.argv[5])
    labels = np.fromfile(os.path.join(folder, "train_labels.u8"), dtype=np.uint8)[:n]
    images = np.fromfile(os.path.join(folder, "train_images.u8"), dtype=np.uint8)
    images = images[: n * 784].reshape(n, 784) / 255.0
    search = GridSearchCV(SVC(kernel="rbf"), {"C": cs, "gamma": gammas},
                          cv=StratifiedKFold(folds, shuffle=True, random_state=1),
                          n_jobs=-1, refit=False)
    start = time.perf_counter()
    search.fit(images, labels)
    seconds = time.perf_counter() - start
    best = float(np.max(search.cv_results_["mean_test_score"]))
    print(f"sklearn-cv: seconds={seconds:.6f} acc={best:.6f}", flush=True)


if __name__ == "__main__":
    main()
