"""Writes the 60 000 Fashion-MNIST training images as a sparse text file.

Usage: fashion_svm.py OUTPUT. Reads Debian's dataset-fashion-mnist; each
line is "label+1 index:value ..." with the non-zero pixels / 255 in 17
significant digits.
"""
import gzip
import sys

import numpy as np

ROOT = "/usr/share/datasets/fashion-mnist/"


def read_idx(name, offset):
    with gzip.open(ROOT + name) as f:
        return np.frombuffer(f.read(), np.uint8, offset=offset)


def main(output):
    images = read_idx("train-images-idx3-ubyte.gz", 16).reshape(-1, 784)
    labels = read_idx("train-labels-idx1-ubyte.gz", 8)
    text = ["%.17g" % (p / 255.0) for p in range(256)]
    with open(output, "w") as out:
        for label, row in zip(labels, images):
            entries = "".join(" %d:%s" % (j + 1, text[row[j]])
                              for j in np.nonzero(row)[0])
            out.write("%d%s\n" % (int(label) + 1, entries))


if __name__ == "__main__":
    main(sys.argv[1])
