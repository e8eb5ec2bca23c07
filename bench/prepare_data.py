"""Prepares the benchmark's data from Debian's dataset-fashion-mnist package.

Usage: prepare_data.py SOURCE_DIR OUT_DIR

Reads the four gzipped IDX files in SOURCE_DIR and writes into OUT_DIR:
  train_images.u8  60000*784 bytes, image after image, pixels in row order
  train_labels.u8  60000 bytes, classes 1..10 (the file's 0..9 plus one)
  test_images.u8, test_labels.u8   the same for the 10000 test images
  fashion_train_N.svm  the first N training images, LIBSVM text format,
                       for N in TRAIN_SIZES (fashion_train_60000.svm: all)
  fashion_test_N.svm   the first N test images, N in TEST_SIZES
  READY                written last; its presence means all of the above

Octave reads the .u8 files (bench/load_fashion.m) and divides by 255; the
text files hold the same doubles: a pixel k > 0 is written as repr(k / 255),
the shortest decimal that reads back to exactly the double k / 255 (IEEE
division, as Octave's). Zero pixels are left out; feature indices are the
pixel positions 1..784, ascending.
"""
import gzip
import os
import sys

import numpy as np

TRAIN_SIZES = (1000, 2000, 5000, 10000, 20000, 30000, 40000, 60000)
TEST_SIZES = (2000, 10000)
IMAGE_MAGIC = 2051
LABEL_MAGIC = 2049


def read_idx(path, magic, dims):
    """Returns the IDX file's payload as a uint8 array of shape (count, *rest)."""
    with gzip.open(path, "rb") as source:
        data = source.read()
    header = np.frombuffer(data, dtype=">u4", count=1 + dims)
    if int(header[0]) != magic:
        raise SystemExit(f"{path}: magic {int(header[0])}, expected {magic}")
    shape = tuple(int(n) for n in header[1:])
    payload = np.frombuffer(data, dtype=np.uint8, offset=4 * (1 + dims))
    if payload.size != int(np.prod(shape)):
        raise SystemExit(f"{path}: {payload.size} bytes, expected {shape}")
    return payload.reshape(shape[0], -1)


def write_svm(path, labels, images):
    """Writes images (count x 784 uint8) with labels as LIBSVM text."""
    value_text = [""] + [repr(k / 255.0) for k in range(1, 256)]
    part = path + ".part"
    with open(part, "w", encoding="ascii") as out:
        for label, pixels in zip(labels, images):
            where = np.flatnonzero(pixels)
            items = " ".join(f"{j + 1}:{value_text[pixels[j]]}" for j in where)
            out.write(f"{int(label)} {items}\n")
    os.replace(part, path)


def main():
    source, out = sys.argv[1], sys.argv[2]
    os.makedirs(out, exist_ok=True)
    sets = {}
    for name, prefix in (("train", "train"), ("test", "t10k")):
        images = read_idx(os.path.join(source, f"{prefix}-images-idx3-ubyte.gz"),
                          IMAGE_MAGIC, 3)
        labels = read_idx(os.path.join(source, f"{prefix}-labels-idx1-ubyte.gz"),
                          LABEL_MAGIC, 1).reshape(-1) + 1
        if labels.size != images.shape[0]:
            raise SystemExit(f"{name}: {labels.size} labels, {images.shape[0]} images")
        images.tofile(os.path.join(out, f"{name}_images.u8"))
        labels.astype(np.uint8).tofile(os.path.join(out, f"{name}_labels.u8"))
        sets[name] = (labels, images)
        print(f"prepare: {name}: {images.shape[0]} images of {images.shape[1]} pixels,"
              f" {np.count_nonzero(images)} non-zeros", flush=True)
    for name, sizes in (("train", TRAIN_SIZES), ("test", TEST_SIZES)):
        labels, images = sets[name]
        for n in sizes:
            path = os.path.join(out, f"fashion_{name}_{n}.svm")
            if os.path.exists(path):  # written by an earlier preparation
                continue
            write_svm(path, labels[:n], images[:n])
            print(f"prepare: wrote {path} ({os.path.getsize(path) >> 20} MiB)", flush=True)
    with open(os.path.join(out, "READY"), "w", encoding="ascii") as ready:
        ready.write("fashion-mnist prepared\n")


if __name__ == "__main__":
    main()
