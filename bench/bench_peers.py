"""Times the peer classifiers on a CSV written by make_data.m.

Prints "kernel seconds acc" lines: a linear multi-class SVM in its
joint (all classes at once) form, and a kernel SVM with the RBF kernel.
"""
import sys
import time

import numpy as np
from sklearn.svm import SVC, LinearSVC


def best_time(make, X, y, Xt, yt, repeats):
    best, acc = float("inf"), 0.0
    for _ in range(repeats):
        start = time.perf_counter()
        model = make().fit(X, y)
        acc = float(np.mean(model.predict(Xt) == yt))
        best = min(best, time.perf_counter() - start)
    return best, acc


def main():
    path, m, repeats = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
    data = np.loadtxt(path, delimiter=",")
    y, X = data[:m, 0], data[:m, 1:]
    yt, Xt = data[m:, 0], data[m:, 1:]
    d = X.shape[1]
    peers = [
        ("linear", lambda: LinearSVC(multi_class="crammer_singer", C=1.0,
                                     max_iter=10000)),
        ("rbf", lambda: SVC(kernel="rbf", gamma=1.0 / d, C=1.0)),
    ]
    for name, make in peers:
        seconds, acc = best_time(make, X, y, Xt, yt, repeats)
        print(f"{name} {seconds:.6f} {acc:.4f}")


if __name__ == "__main__":
    main()
