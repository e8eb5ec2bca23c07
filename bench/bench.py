"""Benchmark driver behind `make bench`: kelvo against LIBSVM and LIBLINEAR on
Fashion-MNIST, and against the build of an earlier revision, in one run.

Usage: bench.py [--cases "rbf2k lin10k"] [--before REV|none] [--peers yes|no]
                [--env NAME=VALUE ...] [--rows-check]

--env sets an environment variable for every kelvo call (e.g. --env
KELVO_GRAM=rows --env KELVO_CACHE_MB=64), on top of a case's own. --rows-check
runs, instead of the cases, every case of bench/digests.txt (or those --cases
names) with KELVO_GRAM=rows KELVO_CACHE_MB=64 on 1, 2 and 15 threads and
compares each digest with the recorded one.

Every kelvo call runs in its own fresh octave-cli (bench/kelvo_case.m): data
load, then exactly one call, so that the C library's unseeded rand() is in
the same state for every build and the outputs' digest is comparable.
Prints one row per case as it finishes, then the whole table, which is also
written to build/bench/results.txt.
"""
import argparse
import hashlib
import os
import re
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_DIR = os.path.join(ROOT, "bench")
WORK = os.path.join(ROOT, "build", "bench")
DATA = os.path.join(WORK, "data")
SOURCE = "/usr/share/datasets/fashion-mnist"
DIGESTS = os.path.join(BENCH_DIR, "digests.txt")
RECORD_REV = "5a3f986"  # digests.txt holds this revision's outputs
OCTAVE = ["octave-cli", "--no-gui", "--norc", "--quiet"]
PYTHON = "/usr/bin/python3"  # Debian's, which has numpy and scikit-learn
TWO_CORES = ["taskset", "-c", "0,1"]

RBF = dict(params="[1000 0.5 0.2]", options="-k 2 -g 0.0127 -q", peers=("libsvm",))
# The large RBF cases: LIBSVM with a 4000 MB row cache.
RBF_LARGE = dict(RBF, peers=("libsvm-m4000",))
LINEAR = dict(params="[100 0.5 0.2]", options="-k 0 -q", peers=("ll-s4", "ll-s2"))


def case(kind, train, test, cores=None, env=None, same_as=None, before=True):
    """A case: kind's settings, the image counts, the cores kelvo and the
    peers may use, environment variables for kelvo's call, the case whose
    digest it must give (default its own) and whether the BEFORE build runs
    it (5a3f986 refuses 50 000 training images and more)."""
    return dict(kind, train=train, test=test, cores=cores, env=env or {},
                same_as=same_as, before=before)


# name -> training images, test images, settings. The first two are quick
# variants for checking the outputs' bits; rbf2k..rbf20k and lin10k..lin60k
# are also the scaling series.
CASES = {
    "rbf1k": case(RBF, 1000, 2000),
    "lin2k": case(LINEAR, 2000, 2000),
    "rbf2k": case(RBF, 2000, 2000),
    "rbf5k": case(RBF, 5000, 2000),
    "rbf10k": case(RBF, 10000, 2000),
    "rbf10k_2core": case(RBF, 10000, 2000, cores=TWO_CORES),
    "rbf20k": case(RBF, 20000, 2000),
    "rbf20k_rows": case(RBF_LARGE, 20000, 2000, env={"KELVO_GRAM": "rows"},
                        same_as="rbf20k"),
    "rbf20k_rows500": case(RBF_LARGE, 20000, 2000,
                           env={"KELVO_GRAM": "rows", "KELVO_CACHE_MB": "500"},
                           same_as="rbf20k"),
    "rbf40k": case(RBF_LARGE, 40000, 2000),
    "rbf60k": case(RBF_LARGE, 60000, 10000, before=False),
    "rbf60k_cache2000": case(RBF_LARGE, 60000, 10000, env={"KELVO_CACHE_MB": "2000"},
                             same_as="rbf60k", before=False),
    "lin10k": case(LINEAR, 10000, 2000),
    "lin30k": case(LINEAR, 30000, 2000),
    "lin60k": case(LINEAR, 60000, 10000),
    "read60k": None,  # file readers on fashion_train_60000.svm
    "cv5k": None,  # kelvo_cv's grid on 5000 images against GridSearchCV
    "cv20k": None,  # kelvo_cv's grid on 20000 images against GridSearchCV
    "py10k": None,  # the Python estimator against SVC and the Octave call
}
GROUPS = {
    "all": list(CASES),
    "quick": ["rbf1k", "lin2k", "rbf2k", "lin10k"],
}

# peer name -> (train command, predict command) before the file arguments
PEER_COMMANDS = {
    "libsvm": (["svm-train", "-q", "-c", "10", "-g", "0.0127", "-m", "2000"],
               ["svm-predict", "-q"]),
    "libsvm-m4000": (["svm-train", "-q", "-c", "10", "-g", "0.0127", "-m", "4000"],
                     ["svm-predict", "-q"]),
    "ll-s4": (["liblinear-train", "-q", "-s", "4"], ["liblinear-predict", "-q"]),
    "ll-s2": (["liblinear-train", "-q", "-s", "2"], ["liblinear-predict", "-q"]),
}

COLUMNS = [  # (heading, width)
    ("case", 17), ("train", 6), ("test", 6), ("kelvo_s", 9), ("before_s", 9),
    ("speedup", 8), ("peer_s", 9), ("ratio", 7), ("peer2_s", 9), ("ratio2", 7),
    ("acc", 7), ("peer_acc", 8), ("peer2_acc", 9), ("base_MB", 8), ("grow_MB", 8),
    ("gram_s", 8), ("passes_s", 8), ("outer", 5), ("npass", 6),
    ("predict_s", 9), ("thr", 4), ("form", 9), ("hit_rate", 8), ("rows_comp", 10),
    ("row_s", 8), ("wait_s", 8), ("sum_s", 8), ("digest", 0),
]


def log(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)


def run(command, env=None, **kwargs):
    """Runs command; returns (seconds, stdout+stderr text, exit code)."""
    start = time.perf_counter()
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, env=env, **kwargs)
    return time.perf_counter() - start, done.stdout, done.returncode


def prepare_data(setups):
    """Prepares the data once, and again for a text file a case needs that an
    earlier preparation did not write (existing files are kept)."""
    wanted = [f"fashion_{part}_{setup[part]}.svm" for setup in setups if setup
              for part in ("train", "test")]
    if os.path.exists(os.path.join(DATA, "READY")) and all(
            os.path.exists(os.path.join(DATA, name)) for name in wanted):
        return
    log(f"preparing the data in {DATA} (once)")
    subprocess.run([PYTHON, os.path.join(BENCH_DIR, "prepare_data.py"), SOURCE, DATA],
                   check=True)


def build_before(rev):
    """Builds revision rev in build/bench/before-REV; returns its module folder."""
    short = subprocess.run(["git", "-C", ROOT, "rev-parse", "--short=7", rev + "^{commit}"],
                           check=True, capture_output=True, text=True).stdout.strip()
    home = os.path.join(WORK, f"before-{short}")
    module = os.path.join(home, "module")
    if os.path.exists(os.path.join(module, "kelvo.mex")):
        if not os.path.exists(os.path.join(module, "kelvo_cv.m")):
            copy_before_scripts(os.path.join(home, "src"), module)
        return short, module
    log(f"building revision {short} in {home}")
    source = os.path.join(home, "src")
    os.makedirs(source, exist_ok=True)
    archive = subprocess.Popen(["git", "-C", ROOT, "archive", short], stdout=subprocess.PIPE)
    subprocess.run(["tar", "-x", "-C", source], stdin=archive.stdout, check=True)
    if archive.wait() != 0:
        raise SystemExit(f"git archive {short} failed")
    build = os.path.join(home, "build")
    with open(os.path.join(home, "build.log"), "w") as build_log:
        for command in (["cmake", "-S", source, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                         "-DKELVO_SANITIZE=OFF", "-DKELVO_OCTAVE=ON", "-DKELVO_TESTS=OFF"],
                        ["cmake", "--build", build, "-j4"]):
            subprocess.run(command, stdout=build_log, stderr=subprocess.STDOUT, check=True)
    # A folder with the modules and kelvo_cv.m alone: no kelvo.m beside
    # them to shadow kelvo.mex.
    os.makedirs(module, exist_ok=True)
    for name in os.listdir(build):
        if name.endswith(".mex"):
            os.replace(os.path.join(build, name), os.path.join(module, name))
    copy_before_scripts(source, module)
    return short, module


def copy_before_scripts(source, module):
    """kelvo_cv.m of the before revision (and the private/ folder it may
    need) beside its modules, for the cv5k row."""
    for name in ("kelvo_cv.m", "kelvo_classes.m", "kelvo_cv_merge.m"):
        if os.path.exists(os.path.join(source, name)):
            shutil.copy(os.path.join(source, name), module)
    if os.path.isdir(os.path.join(source, "private")):
        shutil.copytree(os.path.join(source, "private"), os.path.join(module, "private"),
                        dirs_exist_ok=True)


def parse_fields(text, tag):
    """The key=value fields of the last line starting with tag, as a dict."""
    fields = None
    for line in text.splitlines():
        if line.startswith(tag):
            fields = dict(re.findall(r"(\w+)=(\S+)", line[len(tag):]))
    return fields


def run_kelvo(module_dir, setup, extra_env):
    """One kelvo call in a fresh Octave, with the case's environment variables
    and extra_env set; returns its fields, or None."""
    script = (f"addpath('{BENCH_DIR}'); kelvo_case('{module_dir}', '{DATA}', "
              f"{setup['train']}, {setup['test']}, {setup['params']}, '{setup['options']}')")
    env = dict(os.environ)
    env.update(setup["env"])
    env.update(extra_env)
    env["KELVO_PROFILE"] = "1"
    _, out, code = run((setup["cores"] or []) + OCTAVE + ["--eval", script], env=env)
    fields = parse_fields(out, "kelvo-case:")
    if code != 0 or fields is None:
        log(f"kelvo in {module_dir} failed (exit {code}):\n{out}")
        return None
    fields["profile"] = parse_fields(out, "kelvo-profile:") or {}
    return fields


def read_labels(path):
    with open(path) as lines:
        return [float(line.split()[0]) for line in lines if line.strip()]


PEER_RESULTS = {}  # (peer, train, test, cores) -> run_peer's result in this run


def run_peer(peer, setup, scratch):
    """Trains and predicts with peer; returns (seconds, accuracy) or None. A
    peer runs once per data and cores in a run: cases that differ only in
    kelvo's environment share its result."""
    key = (peer, setup["train"], setup["test"], tuple(setup["cores"] or []))
    if key not in PEER_RESULTS:
        PEER_RESULTS[key] = measure_peer(peer, setup, scratch)
    return PEER_RESULTS[key]


def measure_peer(peer, setup, scratch):
    train_cmd, predict_cmd = PEER_COMMANDS[peer]
    train_file = os.path.join(DATA, f"fashion_train_{setup['train']}.svm")
    test_file = os.path.join(DATA, f"fashion_test_{setup['test']}.svm")
    model = os.path.join(scratch, f"{peer}.model")
    output = os.path.join(scratch, f"{peer}.out")
    cores = setup["cores"] or []
    train_s, out, code = run(cores + train_cmd + [train_file, model])
    if code == 0:
        predict_s, out, code = run(cores + predict_cmd + [test_file, model, output])
    if code != 0:
        log(f"{peer} failed (exit {code}):\n{out}")
        return None
    truth, guess = read_labels(test_file), read_labels(output)
    correct = sum(1 for a, b in zip(truth, guess) if a == b)
    return train_s + predict_s, correct / len(truth)


def load_digests():
    digests = {}
    if os.path.exists(DIGESTS):
        with open(DIGESTS) as lines:
            for line in lines:
                parts = line.split()
                if parts and not parts[0].startswith("#"):
                    digests[parts[0]] = parts[1]
    return digests


def record_digest(name, digest, rev):
    if not os.path.exists(DIGESTS):
        with open(DIGESTS, "w") as out:
            out.write("# case, SHA-256 of kelvo's six outputs (bench/kelvo_case.m), "
                      "revision that made them\n")
    with open(DIGESTS, "a") as out:
        out.write(f"{name} {digest} {rev}\n")
    log(f"recorded the digest of {name} from {rev} in {DIGESTS}")


def digest_status(current, before, recorded):
    if current is None:
        return "-"
    against = [d for d in (recorded, before) if d is not None]
    if not against:
        return "no record"
    changed = [what for what, d in (("record", recorded), ("before", before))
               if d is not None and d != current]
    return "digest ok" if not changed else "DIGEST CHANGED vs " + "+".join(changed)


def number(value, digits=3):
    return "-" if value is None else f"{float(value):.{digits}f}"


def divide(a, b):
    return None if a is None or b is None or float(b) == 0 else float(a) / float(b)


def rows_fields(profile):
    """The columns of the rows-on-demand fields of a profile line: the form,
    the cache's hit rate, the rows computed and the three times; "-" for a
    field the build does not print."""
    hits, misses = profile.get("cache_hits"), profile.get("cache_misses")
    rate = None
    if hits is not None and misses is not None and int(hits) + int(misses) > 0:
        rate = int(hits) / (int(hits) + int(misses))
    return [profile.get("form", "-"), number(rate, 3), profile.get("rows_computed", "-"),
            number(profile.get("row_seconds")), number(profile.get("wait_seconds")),
            number(profile.get("sum_seconds"))]


RUN_DIGESTS = {}  # case -> the digest it gave in this run
RUN_SECONDS = {}  # case -> its kelvo_s in this run


def kelvo_row(name, setup, before, digests, peers_on, scratch, extra_env):
    setup_before = None
    if before is not None and setup["before"]:
        setup_before = run_kelvo(before[1], setup, extra_env)
    now = run_kelvo(ROOT, setup, extra_env)
    peer_results = [run_peer(p, setup, scratch) if peers_on else None for p in setup["peers"]]
    peer_results += [None] * (2 - len(peer_results))
    before_digest = setup_before["digest"] if setup_before else None
    if (name not in digests and before_digest is not None
            and before[0] == RECORD_REV and not setup["same_as"]):
        record_digest(name, before_digest, before[0])
        digests[name] = before_digest
    if now and not setup["same_as"]:
        RUN_DIGESTS[name] = now["digest"]
        RUN_SECONDS[name] = now["seconds"]
    reference = setup["same_as"] or name
    kelvo_s = now["seconds"] if now else None
    same_run = divide(kelvo_s, RUN_SECONDS.get(reference)) if setup["same_as"] else None
    if same_run is not None:
        log(f"{name}: {same_run:.2f}x {reference}'s kelvo_s in this run")
    profile = now["profile"] if now else {}
    grow_mb = int(now["grow_kb"]) / 1024 if now else None
    base_mb = int(now["rss_kb"]) / 1024 if now else None
    peer_s = [r[0] if r else None for r in peer_results]
    peer_acc = [r[1] if r else None for r in peer_results]
    return [name, setup["train"], setup["test"], number(kelvo_s),
            number(setup_before["seconds"] if setup_before else None),
            number(divide(setup_before["seconds"] if setup_before else None, kelvo_s), 2),
            number(peer_s[0]), number(divide(kelvo_s, peer_s[0]), 2),
            number(peer_s[1]), number(divide(kelvo_s, peer_s[1]), 2),
            number(now["acc"] if now else None, 4), number(peer_acc[0], 4),
            number(peer_acc[1], 4), number(base_mb, 0),
            number(grow_mb, 0) + ("" if not now or now["reset"] == "1" else "!"),
            number(profile.get("gram")), number(profile.get("passes")),
            profile.get("outer", "-"), profile.get("npasses", "-"),
            number(profile.get("predict")), profile.get("threads", "-")] + rows_fields(profile) + [
            digest_status(now["digest"] if now else None, before_digest,
                          digests.get(reference, RUN_DIGESTS.get(reference)))]


def read_row():
    """read60k: scikit-learn's reader and kelvo_read on the 60 000-image file."""
    path = os.path.join(DATA, "fashion_train_60000.svm")
    _, out, code = run([PYTHON, os.path.join(BENCH_DIR, "read_sklearn.py"), path])
    sk = parse_fields(out, "sklearn-read:")
    if code != 0 or sk is None:
        log(f"scikit-learn's reader failed (exit {code}):\n{out}")
    script = f"addpath('{BENCH_DIR}'); read_case('{ROOT}', '{path}')"
    _, out, code = run(OCTAVE + ["--eval", script])
    kr = parse_fields(out, "kelvo-read:")
    if code != 0 or kr is None:
        log(f"kelvo_read failed (exit {code}):\n{out}")
    kelvo_s = kr.get("seconds") if kr and kr.get("present") == "1" else None
    peer_s = sk["seconds"] if sk else None
    if kelvo_s is None or sk is None:
        status = "-"
    elif all(kr[k] == sk[k] for k in ("rows", "cols", "nnz", "digest")):
        status = "matrices agree"
    else:
        status = "MATRICES DIFFER " + " ".join(
            f"{k}={kr[k]}/{sk[k]}" for k in ("rows", "cols", "nnz") if kr[k] != sk[k])
    row = [ "read60k", 60000, "-", number(kelvo_s), "-", "-", number(peer_s),
            number(divide(kelvo_s, peer_s), 2)] + ["-"] * 19 + [status]
    return row


# The grid cases: images, kelvo_cv's [lambda mu theta] rows, the gammas,
# the folds, GridSearchCV's values of C and whether the before build runs
# it (its grid on 20 000 images grows by 18 GB: too much for a shared
# machine).
CV_CASES = {
    "cv5k": dict(n=5000, params="[1 .5 .2; 10 .5 .2; 100 .5 .2; 1000 .5 .2]",
                 gammas="[0.005 0.0127 0.03]", folds=5, cs="1,10,100,1000",
                 before=True),
    "cv20k": dict(n=20000, params="[1000 .5 .2]", gammas="[0.0127 0.03]",
                  folds=3, cs="10", before=False),
}


def run_cv(module_dir, grid):
    """One kelvo_cv grid in a fresh Octave; returns its fields, or None."""
    script = (f"addpath('{BENCH_DIR}'); cv_case('{module_dir}', '{DATA}', "
              f"{grid['n']}, {grid['params']}, {grid['gammas']}, {grid['folds']})")
    _, out, code = run(OCTAVE + ["--eval", script])
    fields = parse_fields(out, "cv-case:")
    if code != 0 or fields is None:
        log(f"kelvo_cv in {module_dir} failed (exit {code}):\n{out}")
    return fields


def cv_row(name, before, peers_on):
    """A grid case: kelvo_cv's grid with this build and the before build,
    and scikit-learn's GridSearchCV of the same size on dense arrays."""
    grid = CV_CASES[name]
    then = run_cv(before[1], grid) if before is not None and grid["before"] else None
    now = run_cv(ROOT, grid)
    sk = None
    if peers_on:
        gammas = ",".join(grid["gammas"].strip("[]").split())
        _, out, code = run([PYTHON, os.path.join(BENCH_DIR, "cv_sklearn.py"), DATA,
                            str(grid["n"]), grid["cs"], gammas, str(grid["folds"])])
        sk = parse_fields(out, "sklearn-cv:")
        if code != 0 or sk is None:
            log(f"scikit-learn's grid search failed (exit {code}):\n{out}")
    kelvo_s = now["seconds"] if now else None
    before_s = then["seconds"] if then else None
    peer_s = sk["seconds"] if sk else None
    base_mb = number(float(now["rss_kb"]) / 1024, 0) if now and "rss_kb" in now else "-"
    grow_mb = number(float(now["grow_kb"]) / 1024, 0) if now and "grow_kb" in now else "-"
    return ([name, grid["n"], "-", number(kelvo_s), number(before_s),
             number(divide(before_s, kelvo_s), 2), number(peer_s),
             number(divide(kelvo_s, peer_s), 2), "-", "-",
             number(now["acc"] if now else None, 4),
             number(sk["acc"] if sk else None, 4),
             number(then["acc"] if then else None, 4), base_mb, grow_mb] + ["-"] * 5 +
            [str(os.cpu_count())] + ["-"] * 6 + [f"load {os.getloadavg()[0]:.1f}"])


PY_TRAIN, PY_TEST, PY_SEED = 10000, 2000, 1


def python_row(peers_on):
    """py10k: KelvoClassifier fit + predict on the dense arrays of 10 000 / 2000
    images (RBF, lam=1000 mu=0.5 theta=0.2 gamma=0.0127, random_state=1),
    sklearn.svm.SVC(C=10, gamma=0.0127) on the same arrays, and the Octave call
    after kelvo_seed(1) on the same data, whose outputs must be the same bits."""
    script = os.path.join(BENCH_DIR, "python_case.py")
    _, out, code = run([PYTHON, script, "kelvo", DATA, str(PY_TRAIN), str(PY_TEST),
                        str(PY_SEED)])
    py = parse_fields(out, "python-case:")
    if code != 0 or py is None:
        log(f"the Python case failed (exit {code}):\n{out}")
    svc = None
    if peers_on:
        _, out, code = run([PYTHON, script, "svc", DATA, str(PY_TRAIN), str(PY_TEST)])
        svc = parse_fields(out, "python-svc:")
        if code != 0 or svc is None:
            log(f"SVC failed (exit {code}):\n{out}")
    setup = dict(RBF, train=PY_TRAIN, test=PY_TEST, cores=None, env={})
    octave = run_kelvo_seeded(setup)
    kelvo_s = py["seconds"] if py else None
    octave_s = octave["seconds"] if octave else None
    svc_s = svc["seconds"] if svc else None
    if py is None or octave is None:
        status = "-"
    else:
        status = "bits = octave" if py["digest"] == octave["digest"] else "BITS DIFFER FROM OCTAVE"
    return ["py10k", PY_TRAIN, PY_TEST, number(kelvo_s), "-", "-", number(svc_s),
            number(divide(kelvo_s, svc_s), 2), number(octave_s),
            number(divide(kelvo_s, octave_s), 2), number(py["acc"] if py else None, 4),
            number(svc["acc"] if svc else None, 4),
            number(octave["acc"] if octave else None, 4),
            number(int(py["rss_kb"]) / 1024 if py else None, 0),
            number(int(py["grow_kb"]) / 1024 if py else None, 0), "-",
            number(py["fit"] if py else None), "-", "-",
            number(py["predict"] if py else None), str(os.cpu_count())] + ["-"] * 6 + [status]


def run_kelvo_seeded(setup):
    """The Octave call of setup after kelvo_seed(PY_SEED), in a fresh Octave."""
    script = (f"addpath('{BENCH_DIR}'); kelvo_case('{ROOT}', '{DATA}', "
              f"{setup['train']}, {setup['test']}, {setup['params']}, "
              f"'{setup['options']}', {PY_SEED})")
    _, out, code = run(OCTAVE + ["--eval", script])
    fields = parse_fields(out, "kelvo-case:")
    if code != 0 or fields is None:
        log(f"the seeded Octave call failed (exit {code}):\n{out}")
    return fields


def format_row(cells):
    return " ".join(f"{str(c):<{w}}" if w else str(c)
                    for c, (_, w) in zip(cells, COLUMNS)).rstrip()


LEGEND = """\
kelvo_s    the kelvo call alone, tic/toc inside Octave, data already in memory
before_s   the same call with the build of revision {before}; speedup = before_s / kelvo_s
peer_s     peer train + predict wall time (rbf: svm-train -c 10 -g 0.0127 -m 2000 and
           svm-predict, -m 4000 for rbf20k_rows*, rbf40k and rbf60k*; lin: liblinear-train
           -s 4 and liblinear-predict); peer2_s: lin rows' liblinear-train -s 2; ratio =
           kelvo_s / peer_s (below 1: kelvo faster); a peer runs once per data in a run
acc        test accuracies as fractions; base_MB: resident size of kelvo's Octave process
           (data loaded) right before the call; grow_MB: its peak resident size during the
           call (VmHWM, reset right before it) minus base_MB; "!": the reset failed, so
           the peak is that since the process started
gram_s, passes_s, outer, npass, predict_s, thr: kelvo's own split (KELVO_PROFILE=1), "-"
           when the build prints none
form       the Gram form that ran (tabulated or rows); hit_rate = cache_hits / (cache_hits +
           cache_misses); rows_comp: kernel rows computed; row_s, wait_s, sum_s: time computing
           rows, waiting for them, and in the sums; "-" when the build prints none
rbf20k_rows KELVO_GRAM=rows, digest against rbf20k's; rbf20k_rows500 the same with
           KELVO_CACHE_MB=500; each logs its kelvo_s over rbf20k's of the same run; rbf60k: KELVO_GRAM=auto (rows
           on demand); rbf60k_cache2000: KELVO_CACHE_MB=2000, digest against rbf60k's
digest     SHA-256 of all six outputs against bench/digests.txt (or the case named above)
           and the before build
read60k    kelvo_s = kelvo_read, peer_s = scikit-learn's load_svmlight_file, same file
cv5k       kelvo_cv on 5000 training images (RBF, [lambda mu theta] rows [1 .5 .2;
           10 .5 .2; 100 .5 .2; 1000 .5 .2], gammas 0.005 0.0127 0.03, 5 folds: 60
           trainings) with this build (kelvo_s) and the before build's kelvo_cv.m and
           modules (before_s); peer_s: scikit-learn's GridSearchCV(SVC(kernel='rbf'),
           C 1 10 100 1000 x the same gammas, StratifiedKFold(5, shuffle=True,
           random_state=1), n_jobs=-1, refit=False) on dense arrays; acc = best mean
           accuracy of this build, peer_acc GridSearchCV's, peer2_acc the before
           build's; grow_MB: what the kelvo_cv call adds to Octave's peak; thr =
           cores; the last column: the load average as the row ends
cv20k      the same on 20 000 training images, one row [1000 .5 .2], gammas 0.0127
           0.03, 3 folds (6 trainings); peer GridSearchCV(SVC(C=10)) over the same
           gammas and 3 folds; the before build does not run it
py10k      Python: kelvo_s = KelvoClassifier(lam=1000, mu=0.5, theta=0.2, kernel='rbf',
           gamma=0.0127, random_state=1) fit + predict on the dense arrays of 10 000 /
           2000 images in a fresh interpreter (passes_s: fit, predict_s: predict);
           peer_s: sklearn.svm.SVC(C=10, gamma=0.0127) fit + predict on the same arrays;
           peer2_s: the Octave call after kelvo_seed(1) on the same data (ratio2 = Python
           / Octave); grow_MB: what fit + predict add to the interpreter's peak;
           digest: the Python outputs against that Octave call's"""



def describe_run(before, env):
    """One line: the revision measured, the one compared with, the environment
    set for every call, date, cores."""
    head = subprocess.run(["git", "-C", ROOT, "describe", "--always", "--dirty=+changes"],
                          capture_output=True, text=True).stdout.strip()
    against = before[0] if before else "none"
    settings = " ".join(f"{k}={v}" for k, v in env.items())
    return (f"kelvo bench: build of {head} (kelvo.mex), before = {against}, "
            + (f"env {settings}, " if settings else "") +
            f"{time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} cores, "
            f"load {os.getloadavg()[0]:.1f}")


def machine_rates():
    """A plain multiply-then-add loop's rate on one core and the memory read
    rates, from bench/machine_rates.cpp, to read kelvo's figures against."""
    program = os.path.join(WORK, "machine_rates")
    run(["g++", "-O2", "-std=c++17", "-ffp-contract=off", "-pthread",
         os.path.join(BENCH_DIR, "machine_rates.cpp"), "-o", program])
    return subprocess.run([program], capture_output=True, text=True,
                          check=True).stdout.strip()


ROWS_CHECK_ENV = {"KELVO_GRAM": "rows", "KELVO_CACHE_MB": "64"}
ROWS_CHECK_THREADS = (1, 2, 15)


def rows_check(names, digests, extra_env):
    """The cases names of digests.txt with rows on demand and a small cache, on
    1, 2 and 15 threads: one row each, its digest against the recorded one."""
    rows = []
    for name in names:
        if name not in CASES or CASES[name] is None:
            log(f"skipping {name} of {DIGESTS}: no such case")
            continue
        for threads in ROWS_CHECK_THREADS:
            env = dict(extra_env, **ROWS_CHECK_ENV, KELVO_NUM_THREADS=str(threads))
            now = run_kelvo(ROOT, CASES[name], env)
            profile = now["profile"] if now else {}
            cells = [f"{name}/t{threads}", CASES[name]["train"], CASES[name]["test"],
                     number(now["seconds"] if now else None)] + ["-"] * 6 + [
                     number(now["acc"] if now else None, 4), "-", "-",
                     number(int(now["rss_kb"]) / 1024 if now else None, 0),
                     number(int(now["grow_kb"]) / 1024 if now else None, 0),
                     number(profile.get("gram")), number(profile.get("passes")),
                     profile.get("outer", "-"), profile.get("npasses", "-"),
                     number(profile.get("predict")), profile.get("threads", "-")] + \
                rows_fields(profile) + [
                     digest_status(now["digest"] if now else None, None, digests[name])]
            rows.append(format_row(cells))
            print(rows[-1], flush=True)
    return rows


def parse_env(pairs):
    env = {}
    for pair in pairs:
        name, equals, value = pair.partition("=")
        if not equals or not name:
            raise SystemExit(f"--env takes NAME=VALUE, not {pair!r}")
        env[name] = value
    return env


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cases", default="all")
    parser.add_argument("--before", default=RECORD_REV)
    parser.add_argument("--peers", default="yes", choices=("yes", "no"))
    parser.add_argument("--env", action="append", default=[], metavar="NAME=VALUE")
    parser.add_argument("--rows-check", action="store_true")
    args = parser.parse_args()
    extra_env = parse_env(args.env)
    if args.rows_check:
        return main_rows_check(args.cases, extra_env)
    names = []
    for word in args.cases.split():
        for name in GROUPS.get(word, [word]):
            if name not in CASES:
                raise SystemExit(f"unknown case {name}; cases: {' '.join(CASES)}; "
                                 f"groups: {' '.join(GROUPS)}")
            if name not in names:
                names.append(name)
    prepare_data([CASES[name] for name in names])
    before = None if args.before == "none" else build_before(args.before)
    digests = load_digests()
    scratch = os.path.join(WORK, "scratch")
    os.makedirs(scratch, exist_ok=True)
    title = describe_run(before, extra_env) + "\n" + machine_rates()
    header = format_row([c for c, _ in COLUMNS])
    print(title + "\n" + header, flush=True)
    rows = []
    for name in names:
        setup = CASES[name]
        if name in CV_CASES:
            row = cv_row(name, before, args.peers == "yes")
        elif name == "py10k":
            row = python_row(args.peers == "yes")
        elif setup is None:
            row = read_row()
        else:
            row = kelvo_row(name, setup, before, digests, args.peers == "yes",
                            scratch, extra_env)
        rows.append(format_row(row))
        print(rows[-1], flush=True)
    save_table(title, header, rows, LEGEND.format(before=before[0] if before else "(none)"))


def save_table(title, header, rows, legend):
    table = "\n".join([title, header] + rows + ["", legend]) + "\n"
    with open(os.path.join(WORK, "results.txt"), "w") as out:
        out.write(table)
    print("\n" + legend)
    print(f"(table saved to {os.path.join(WORK, 'results.txt')})")


ROWS_LEGEND = """\
case/tN    a case of bench/digests.txt with KELVO_GRAM=rows KELVO_CACHE_MB=64 and
           KELVO_NUM_THREADS=N; digest against the recorded one (the tabulated form's)
other columns as in make bench's table"""


def main_rows_check(cases, extra_env):
    """--rows-check: every case of digests.txt, or those of them that --cases
    names."""
    digests = load_digests()
    chosen = cases.split() if cases != "all" else []
    names = [name for name in digests if not chosen or name in chosen]
    prepare_data([CASES[name] for name in names if CASES.get(name)])
    os.makedirs(WORK, exist_ok=True)
    title = describe_run(None, dict(extra_env, **ROWS_CHECK_ENV)) + "\n" + machine_rates()
    header = format_row([c for c, _ in COLUMNS])
    print(title + "\n" + header, flush=True)
    rows = rows_check(names, digests, extra_env)
    save_table(title, header, rows, ROWS_LEGEND)


if __name__ == "__main__":
    main()
