"""The cases of a benchmark run and the data they read."""
import dataclasses
import os
import subprocess
from dataclasses import dataclass, field

from shell import BENCH_DIR, DATA, PYTHON, SOURCE, log

TWO_CORES = ("taskset", "-c", "0,1")


@dataclass
class Call:
    """One kelvo call on Fashion-MNIST, with the peers run on the same data."""
    params: str  # kelvo's [lambda mu theta], as Octave reads it
    options: str  # kelvo's option string
    peers: tuple  # the names of the peers (calls.PEER_COMMANDS) run beside it
    train: int = 0  # training images: the first ones of the training set
    test: int = 0  # test images: the first ones of the test set
    cores: tuple = ()  # the command that kelvo's Octave and the peers run under
    #                    (taskset pinning them), or () for every core
    env: dict = field(default_factory=dict)  # environment variables for kelvo's call
    same_as: str | None = None  # the case whose digest it must give; None: its own
    before: bool = True  # whether the BEFORE build runs it (5a3f986 refuses
    #                      50 000 training images and more)


@dataclass
class Grid:
    """One kelvo_cv grid, against GridSearchCV of the same size."""
    n: int  # training images, the first ones of the training set
    params: str  # kelvo_cv's [lambda mu theta] rows, as Octave reads them
    gammas: str  # the RBF gammas, as an Octave row
    folds: int  # the folds of the cross-validation
    cs: str  # GridSearchCV's values of C, comma-separated
    before: bool  # whether the BEFORE build runs it


RBF = Call(params="[1000 0.5 0.2]", options="-k 2 -g 0.0127 -q", peers=("libsvm",))
# The large RBF cases: LIBSVM with a 4000 MB row cache.
RBF_LARGE = dataclasses.replace(RBF, peers=("libsvm-m4000",))
LINEAR = Call(params="[100 0.5 0.2]", options="-k 0 -q", peers=("ll-s4", "ll-s2"))


def call(kind, train, test, **settings):
    """kind's settings with the image counts and the settings given (the
    other fields of Call)."""
    return dataclasses.replace(kind, train=train, test=test, **settings)


# name -> the call. The first two are quick variants for checking the
# outputs' bits; rbf2k..rbf20k and lin10k..lin60k are also the scaling series.
CALLS = {
    "rbf1k": call(RBF, 1000, 2000),
    "lin2k": call(LINEAR, 2000, 2000),
    "rbf2k": call(RBF, 2000, 2000),
    "rbf5k": call(RBF, 5000, 2000),
    "rbf10k": call(RBF, 10000, 2000),
    "rbf10k_2core": call(RBF, 10000, 2000, cores=TWO_CORES),
    "rbf20k": call(RBF, 20000, 2000),
    "rbf20k_rows": call(RBF_LARGE, 20000, 2000, env={"KELVO_GRAM": "rows"},
                        same_as="rbf20k"),
    "rbf20k_rows500": call(RBF_LARGE, 20000, 2000,
                           env={"KELVO_GRAM": "rows", "KELVO_CACHE_MB": "500"},
                           same_as="rbf20k"),
    "rbf40k": call(RBF_LARGE, 40000, 2000),
    "rbf60k": call(RBF_LARGE, 60000, 10000, before=False),
    "rbf60k_cache2000": call(RBF_LARGE, 60000, 10000, env={"KELVO_CACHE_MB": "2000"},
                             same_as="rbf60k", before=False),
    "lin10k": call(LINEAR, 10000, 2000),
    "lin30k": call(LINEAR, 30000, 2000),
    "lin60k": call(LINEAR, 60000, 10000),
}

# The file readers on fashion_train_60000.svm.
READ_CASE = "read60k"

# The grid cases. The before build does not run cv20k or cv60k: its grid
# on 20 000 images grows by 18 GB, too much for a shared machine.
GRIDS = {
    "cv5k": Grid(n=5000, params="[1 .5 .2; 10 .5 .2; 100 .5 .2; 1000 .5 .2]",
                 gammas="[0.005 0.0127 0.03]", folds=5, cs="1,10,100,1000", before=True),
    "cv60k": Grid(n=60000, params="[1000 .5 .2]", gammas="[0.0127 0.03]", folds=3,
                  cs="10", before=False),
    "cv20k": Grid(n=20000, params="[1000 .5 .2]", gammas="[0.0127 0.03]", folds=3,
                  cs="10", before=False),
}

# The Python estimator against SVC and against the Octave call seeded alike.
PYTHON_CASE = "py10k"
PYTHON_CALL = call(RBF, 10000, 2000)
PYTHON_SEED = 1

NAMES = list(CALLS) + [READ_CASE] + list(GRIDS) + [PYTHON_CASE]
GROUPS = {
    "all": NAMES,
    "quick": ["rbf1k", "lin2k", "rbf2k", "lin10k"],
}


def chosen_cases(words):
    """The cases that the words of --cases name (cases and groups), each
    once, in the order named."""
    names = []
    for word in words.split():
        for name in GROUPS.get(word, [word]):
            if name not in NAMES:
                raise SystemExit(f"unknown case {name}; cases: {' '.join(NAMES)}; "
                                 f"groups: {' '.join(GROUPS)}")
            if name not in names:
                names.append(name)
    return names


def prepare_data(names):
    """Prepares the data once, and again for a text file a call of names needs
    that an earlier preparation did not write (existing files are kept)."""
    wanted = [f"fashion_{part}_{count}.svm" for name in names if name in CALLS
              for part, count in (("train", CALLS[name].train), ("test", CALLS[name].test))]
    if os.path.exists(os.path.join(DATA, "READY")) and all(
            os.path.exists(os.path.join(DATA, name)) for name in wanted):
        return
    log(f"preparing the data in {DATA} (once)")
    subprocess.run([PYTHON, os.path.join(BENCH_DIR, "prepare_data.py"), SOURCE, DATA],
                   check=True)
