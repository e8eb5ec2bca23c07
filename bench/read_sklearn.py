"""Times scikit-learn's load_svmlight_file on one file and prints
  sklearn-read: seconds=S rows=INSTANCES cols=FEATURES nnz=N digest=D
where D is the SHA-256 of, in order: the 1-based instance numbers, the
1-based feature numbers (both little-endian int32) and the values (float64)
of the non-zeros, instance by instance and by feature within one, then the
labels (float64). bench/read_case.m computes the same for kelvo_read.
"""
import hashlib
import sys
import time

import numpy as np
from sklearn.datasets import load_svmlight_file


def main():
    path = sys.argv[1]
    start = time.perf_counter()
    instances, labels = load_svmlight_file(path)
    seconds = time.perf_counter() - start
    instances.sort_indices()
    triples = instances.tocoo()
    digest = hashlib.sha256()
    digest.update((triples.row + 1).astype("<i4").tobytes())
    digest.update((triples.col + 1).astype("<i4").tobytes())
    digest.update(triples.data.astype("<f8").tobytes())
    digest.update(np.asarray(labels, dtype="<f8").tobytes())
    rows, cols = instances.shape
    print(f"sklearn-read: seconds={seconds:.6f} rows={rows} cols={cols} "
          f"nnz={instances.nnz} digest={digest.hexdigest()}")


if __name__ == "__main__":
    main()
