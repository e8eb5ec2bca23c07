"""Times scikit-learn's load_svmlight_file on a sparse text file.

Usage: sklearn_read.py FILE [PREFIX]. Prints "sklearn SECONDS"; with PREFIX
also writes the instances as compressed columns of the d x m matrix
(PREFIX.start, .row as int64, .value, .label as float64) for compare_read.m.
"""
import sys
import time

from sklearn.datasets import load_svmlight_file


def main(path, prefix=None):
    start = time.perf_counter()
    X, y = load_svmlight_file(path, dtype="float64")
    print("sklearn %.2f" % (time.perf_counter() - start))
    if prefix:
        X.sort_indices()  # rows of the samples are the columns for kelvo
        X.indptr.astype("int64").tofile(prefix + ".start")
        X.indices.astype("int64").tofile(prefix + ".row")
        X.data.tofile(prefix + ".value")
        y.tofile(prefix + ".label")


if __name__ == "__main__":
    main(*sys.argv[1:])
