"""Running kelvo and its peers, each in a fresh process: every function
returns the fields of the line its program prints (bench/*_case.m and the
scikit-learn scripts say which), or None when it failed."""
import os
import subprocess

from cases import PYTHON_SEED
from shell import (BENCH_DIR, DATA, OCTAVE, PYTHON, ROOT, WORK, log, parse_fields, run,
                   run_tagged, tagged_fields)

# peer name -> (train command, predict command) before the file arguments
PEER_COMMANDS = {
    "libsvm": (["svm-train", "-q", "-c", "10", "-g", "0.0127", "-m", "2000"],
               ["svm-predict", "-q"]),
    "libsvm-m4000": (["svm-train", "-q", "-c", "10", "-g", "0.0127", "-m", "4000"],
                     ["svm-predict", "-q"]),
    "ll-s4": (["liblinear-train", "-q", "-s", "4"], ["liblinear-predict", "-q"]),
    "ll-s2": (["liblinear-train", "-q", "-s", "2"], ["liblinear-predict", "-q"]),
}


def octave_eval(script):
    """A fresh Octave evaluating script, with bench/ on its path."""
    return OCTAVE + ["--eval", f"addpath('{BENCH_DIR}'); {script}"]


def run_kelvo(module_dir, call, extra_env):
    """call with the kelvo module of module_dir, the call's environment
    variables and extra_env set and the profile line asked for; the fields
    of kelvo_case.m's line with "profile": those of the profile line ({}
    when the build prints none)."""
    script = (f"kelvo_case('{module_dir}', '{DATA}', {call.train}, {call.test}, "
              f"{call.params}, '{call.options}')")
    env = dict(os.environ)
    env.update(call.env)
    env.update(extra_env)
    env["KELVO_PROFILE"] = "1"
    _, out, code = run(list(call.cores) + octave_eval(script), env=env)
    fields = tagged_fields(out, code, "kelvo-case:", f"kelvo in {module_dir}")
    if fields is not None:
        fields["profile"] = parse_fields(out, "kelvo-profile:") or {}
    return fields


def run_kelvo_seeded(call):
    """call with this build after kelvo_seed(PYTHON_SEED), in a fresh Octave."""
    script = (f"kelvo_case('{ROOT}', '{DATA}', {call.train}, {call.test}, "
              f"{call.params}, '{call.options}', {PYTHON_SEED})")
    return run_tagged(octave_eval(script), "kelvo-case:", "the seeded Octave call")


def run_peer(peer, call, scratch, memo):
    """Trains and predicts with peer; returns (seconds, accuracy) or None. A
    peer runs once per data and cores in a run: memo holds what it gave, by
    (peer, train, test, cores), for the cases that differ only in kelvo's
    environment."""
    key = (peer, call.train, call.test, call.cores)
    if key not in memo:
        memo[key] = measure_peer(peer, call, scratch)
    return memo[key]


def measure_peer(peer, call, scratch):
    """peer's training and prediction on call's data: (seconds, accuracy)."""
    train_cmd, predict_cmd = PEER_COMMANDS[peer]
    train_file = os.path.join(DATA, f"fashion_train_{call.train}.svm")
    test_file = os.path.join(DATA, f"fashion_test_{call.test}.svm")
    model = os.path.join(scratch, f"{peer}.model")
    output = os.path.join(scratch, f"{peer}.out")
    cores = list(call.cores)
    train_s, out, code = run(cores + train_cmd + [train_file, model])
    if code == 0:
        predict_s, out, code = run(cores + predict_cmd + [test_file, model, output])
    if code != 0:
        log(f"{peer} failed (exit {code}):\n{out}")
        return None
    truth, guess = read_labels(test_file), read_labels(output)
    correct = sum(1 for a, b in zip(truth, guess) if a == b)
    return train_s + predict_s, correct / len(truth)


def read_labels(path):
    """The first number of every line of a LIBSVM text file or a peer's
    predictions."""
    with open(path) as lines:
        return [float(line.split()[0]) for line in lines if line.strip()]


def run_cv(module_dir, grid, extra_env):
    """kelvo_cv's grid with the modules and kelvo_cv.m of module_dir, with
    extra_env set."""
    script = (f"cv_case('{module_dir}', '{DATA}', {grid.n}, {grid.params}, "
              f"{grid.gammas}, {grid.folds})")
    return run_tagged(octave_eval(script), "cv-case:", f"kelvo_cv in {module_dir}",
                      env=dict(os.environ, **extra_env))


def run_cv_peer(grid):
    """scikit-learn's GridSearchCV of grid's size on the same dense arrays."""
    gammas = ",".join(grid.gammas.strip("[]").split())
    return run_tagged([PYTHON, os.path.join(BENCH_DIR, "cv_sklearn.py"), DATA,
                       str(grid.n), grid.cs, gammas, str(grid.folds)],
                      "sklearn-cv:", "scikit-learn's grid search")


def run_sklearn_reader(path):
    """scikit-learn's load_svmlight_file on the file path."""
    return run_tagged([PYTHON, os.path.join(BENCH_DIR, "read_sklearn.py"), path],
                      "sklearn-read:", "scikit-learn's reader")


def run_kelvo_reader(path):
    """kelvo_read on the file path (present=0 when this build has none)."""
    return run_tagged(octave_eval(f"read_case('{ROOT}', '{path}')"), "kelvo-read:",
                      "kelvo_read")


def run_python_case(call):
    """KelvoClassifier's fit and prediction on call's data as dense arrays,
    seeded with PYTHON_SEED."""
    return run_tagged([PYTHON, os.path.join(BENCH_DIR, "python_case.py"), "kelvo", DATA,
                       str(call.train), str(call.test), str(PYTHON_SEED)],
                      "python-case:", "the Python case")


def run_svc(call):
    """scikit-learn's SVC on call's data as dense arrays."""
    return run_tagged([PYTHON, os.path.join(BENCH_DIR, "python_case.py"), "svc", DATA,
                       str(call.train), str(call.test)], "python-svc:", "SVC")


def machine_rates():
    """A plain multiply-then-add loop's rate on one core and the memory read
    rates, from bench/machine_rates.cpp, to read kelvo's figures against."""
    program = os.path.join(WORK, "machine_rates")
    run(["g++", "-O2", "-std=c++17", "-ffp-contract=off", "-pthread",
         os.path.join(BENCH_DIR, "machine_rates.cpp"), "-o", program])
    return subprocess.run([program], capture_output=True, text=True,
                          check=True).stdout.strip()
