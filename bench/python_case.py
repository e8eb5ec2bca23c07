"""One Python benchmark case in a fresh interpreter, on the dense arrays of
the first TRAIN and TEST Fashion-MNIST images (pixels k / 255, as
bench/load_fashion.m reads them):

  python_case.py kelvo DATA TRAIN TEST SEED
      KelvoClassifier(lam=1000, mu=0.5, theta=0.2, kernel='rbf',
      gamma=0.0127, random_state=SEED): fit + predict; prints
      python-case: seconds=S fit=F predict=P acc=A rss_kb=R grow_kb=G reset=0|1 digest=D
      digest: SHA-256 of the six outputs of the Octave call (acc, pre,
      pre_value, alpha, beta, w) as bench/kelvo_case.m hashes them.
  python_case.py svc DATA TRAIN TEST
      sklearn.svm.SVC(C=10, gamma=0.0127) on the same arrays; prints
      python-svc: seconds=S acc=A
The extension comes from build/python/lib (make python).
"""
import hashlib
import os
import sys
import time

import numpy as np

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "build", "python", "lib"))
PIXELS = 784


def load(folder, half, n):
    labels = np.fromfile(os.path.join(folder, f"{half}_labels.u8"), np.uint8, n)
    images = np.fromfile(os.path.join(folder, f"{half}_images.u8"), np.uint8,
                         n * PIXELS).reshape(n, PIXELS)
    return images.astype(np.float64) / 255, labels.astype(np.float64)


def status_kb(field):
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    return 0


def reset_peak():
    try:
        with open("/proc/self/clear_refs", "w") as refs:
            refs.write("5")
        return 1
    except OSError:
        return 0


def outputs_digest(outputs):
    """kelvo_case.m's digest: class, size and column-major bytes of each."""
    digest = hashlib.sha256()
    for value in outputs:
        value = np.asarray(value, dtype=np.float64)
        if value.ndim == 1:
            value = value[:, None]
        size = "".join(f"{n}," for n in value.shape)
        digest.update(f"double:{size}:".encode())
        digest.update(np.asfortranarray(value).tobytes(order="F"))
    return digest.hexdigest()


def run_kelvo(X, y, Xt, yt, seed):
    from kelvo import KelvoClassifier
    clf = KelvoClassifier(lam=1000, mu=0.5, theta=0.2, kernel="rbf",
                          gamma=0.0127, random_state=seed)
    reset = reset_peak()
    rss = status_kb("VmRSS")
    start = time.perf_counter()
    clf.fit(X, y)
    fitted = time.perf_counter()
    scores, numbers = clf._scores(Xt)
    done = time.perf_counter()
    hwm = status_kb("VmHWM")
    acc = np.float64(np.sum(numbers == yt)) / np.float64(len(yt))
    digest = outputs_digest([[[acc]], numbers, scores, clf.alpha_, clf.beta_,
                             np.zeros((0, 0))])
    print(f"python-case: seconds={done - start:.6f} fit={fitted - start:.6f} "
          f"predict={done - fitted:.6f} acc={acc:.6f} rss_kb={rss} "
          f"grow_kb={hwm - rss} reset={reset} digest={digest}")


def run_svc(X, y, Xt, yt):
    from sklearn.svm import SVC
    start = time.perf_counter()
    predicted = SVC(C=10, gamma=0.0127).fit(X, y).predict(Xt)
    seconds = time.perf_counter() - start
    print(f"python-svc: seconds={seconds:.6f} acc={np.mean(predicted == yt):.6f}")


def main():
    mode, folder, train, test = sys.argv[1:5]
    X, y = load(folder, "train", int(train))
    Xt, yt = load(folder, "test", int(test))
    if mode == "kelvo":
        run_kelvo(X, y, Xt, yt, int(sys.argv[5]))
    else:
        run_svc(X, y, Xt, yt)


if __name__ == "__main__":
    main()
