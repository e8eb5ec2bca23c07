"""Bit for bit the Octave module: KelvoClassifier(random_state=s) against
kelvo_seed(s) and then kelvo on the same data, for every kernel, with
coef_ against w for the linear kernel. The Octave calls of all cases run
in one octave-cli process."""
import os
import shutil
import subprocess

import numpy as np
import pytest
import scipy.io
import scipy.sparse as sp

from conftest import assert_same_bits
from kelvo import KelvoClassifier

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
MEX_DIR = os.environ.get("KELVO_MEX_DIR", ROOT)

OCTAVE_SCRIPT = """
load('{inputs}');
out = cell(1, numel(cases));
for i = 1:numel(cases)
  c = cases{{i}};
  kelvo_seed(c.seed);
  r = struct();
  [r.acc, r.pre, r.pre_value, r.alpha, r.beta, r.w] = ...
      kelvo(c.y, c.X, c.yt, c.Xt, c.params, c.options);
  out{{i}} = r;
end
save('-v7', '{outputs}', 'out');
"""


def case(name, X, y, Xt, params, kernel, options, seed):
    return dict(name=name, X=X, y=y, Xt=Xt, params=params, kernel=kernel,
                options=options, seed=seed)


@pytest.fixture(scope="module")
def cases(iris, digits, sparse_blobs):
    Xi, yi = iris
    Xd, yd = digits
    Xb, yb = sparse_blobs
    return [
        case("iris rbf", Xi, yi, Xi, (1.0, 1.0, 0.5), dict(kernel="rbf"),
             "-k 2 -q", 3),
        case("digits linear", Xd[:1200], yd[:1200], Xd[1200:], (100.0, 0.5, 0.2),
             dict(kernel="linear"), "-k 0 -q", 5),
        case("blobs poly", Xb[:90], yb[:90], Xb[90:], (10.0, 0.5, 0.2),
             dict(kernel="poly", degree=2, gamma=0.05, coef0=1.0),
             "-k 1 -d 2 -g 0.05 -c 1 -q", 2**32 - 1),
        case("blobs sigmoid", Xb[:90], yb[:90], Xb[90:], (10.0, 0.5, 0.2),
             dict(kernel="sigmoid", gamma=0.001),
             "-k 3 -g 0.001 -q", 0),
    ]


@pytest.fixture(scope="module")
def octave_results(cases, tmp_path_factory):
    if shutil.which("octave-cli") is None:
        pytest.skip("octave-cli is not installed")
    for module in ("kelvo", "kelvo_seed"):
        assert os.path.exists(os.path.join(MEX_DIR, module + ".mex")), \
            f"{module}.mex is missing in {MEX_DIR} (run make mex)"
    folder = tmp_path_factory.mktemp("octave")
    inputs, outputs = folder / "in.mat", folder / "out.mat"
    packed = np.empty(len(cases), dtype=object)
    for i, c in enumerate(cases):
        numbers = np.searchsorted(np.unique(c["y"]), c["y"]) + 1.0
        packed[i] = dict(X=sp.csc_matrix(np.asarray(c["X"]).T),
                         y=numbers[:, None],
                         Xt=sp.csc_matrix(np.asarray(c["Xt"]).T),
                         yt=np.ones((len(c["Xt"]), 1)),
                         params=np.array(c["params"]), options=c["options"],
                         seed=float(c["seed"]))
    scipy.io.savemat(inputs, {"cases": packed})
    script = OCTAVE_SCRIPT.format(inputs=inputs, outputs=outputs)
    run = subprocess.run(["octave-cli", "--no-gui", "--norc", "--quiet", "--eval",
                          f"addpath('{MEX_DIR}'); {script}"],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-2000:]
    loaded = scipy.io.loadmat(outputs, squeeze_me=False)["out"][0]
    return [{key: r[key][0, 0] for key in r.dtype.names} for r in loaded]


@pytest.mark.parametrize("index", range(4),
                         ids=["iris rbf", "digits linear", "blobs poly", "blobs sigmoid"])
def test_same_bits_as_octave(cases, octave_results, index):
    c, octave = cases[index], octave_results[index]
    lam, mu, theta = c["params"]
    clf = KelvoClassifier(lam=lam, mu=mu, theta=theta, random_state=c["seed"],
                          **c["kernel"]).fit(c["X"], c["y"])
    assert_same_bits(clf.alpha_, octave["alpha"])
    assert_same_bits(clf.beta_, octave["beta"].ravel())
    scores, numbers = clf._scores(c["Xt"])
    assert_same_bits(scores, octave["pre_value"])
    np.testing.assert_array_equal(numbers, octave["pre"].ravel())
    np.testing.assert_array_equal(clf.predict(c["Xt"]),
                                  clf.classes_[octave["pre"].ravel().astype(int) - 1])
    if c["kernel"]["kernel"] == "linear":
        assert_same_bits(clf.coef_, octave["w"])
    else:
        assert octave["w"].size == 0


GRID_SCRIPT = """
load('{inputs}');
[~, ~, r] = kelvo_cv(y, X, params, options, 'gamma', gammas, 'seed', seed, ...
                     'folds', folds, 'verbose', false);
fold_acc = r.fold_acc;
fold_of = r.folds;
save('-v7', '{outputs}', 'fold_acc', 'fold_of');
"""


@pytest.mark.parametrize("kernel, options, grid, labels", [
    ("rbf", "-k 2", {"lam": [0.1, 10.0], "theta": [0.2, 0.5], "gamma": [0.05, 0.5, 2.0]},
     lambda y: y),
    ("linear", "-k 0", {"lam": [1.0, 100.0], "mu": [0.5, 1.0]},
     lambda y: np.array(["b", "c", "a"])[y]),
], ids=["iris rbf", "iris linear, string labels"])
def test_grid_table_is_kelvo_cvs(iris, tmp_path, kernel, options, grid, labels):
    from kelvo import KelvoGridSearchCV
    if shutil.which("octave-cli") is None:
        pytest.skip("octave-cli is not installed")
    X, y = iris
    named = labels(y)
    base = KelvoClassifier(kernel=kernel, mu=1.0, theta=0.5)
    search = KelvoGridSearchCV(base, grid, cv=4, random_state=9, refit=False,
                               trainings="kelvo_cv").fit(X, named)
    lams, mus, thetas = (grid.get(k, [getattr(base, k)]) for k in ("lam", "mu", "theta"))
    params = np.array([[a, b, c] for a in lams for b in mus for c in thetas])
    gammas = np.array(grid.get("gamma", []), dtype=float)
    inputs, outputs = tmp_path / "in.mat", tmp_path / "out.mat"
    numbers = np.searchsorted(np.unique(named), named) + 1.0
    scipy.io.savemat(inputs, dict(y=numbers[:, None], X=sp.csc_matrix(X.T), params=params,
                                  options=options, gammas=gammas.reshape(1, -1),
                                  seed=9.0, folds=4.0))
    run = subprocess.run(["octave-cli", "--no-gui", "--norc", "--quiet", "--eval",
                          f"addpath('{MEX_DIR}'); " + GRID_SCRIPT.format(
                              inputs=inputs, outputs=outputs)],
                         capture_output=True, text=True, timeout=600)
    assert run.returncode == 0, run.stderr[-2000:]
    octave = scipy.io.loadmat(outputs)
    fold_acc = octave["fold_acc"].reshape(len(params), max(len(gammas), 1), 4, order="F")
    np.testing.assert_array_equal(search.folds_, octave["fold_of"].ravel() - 1)
    results = search.cv_results_
    for i, candidate in enumerate(results["params"]):
        row = [k for k, p in enumerate(params) if
               (p[0], p[1], p[2]) == (candidate.get("lam", lams[0]),
                                      candidate.get("mu", mus[0]),
                                      candidate.get("theta", thetas[0]))][0]
        column = list(gammas).index(candidate["gamma"]) if "gamma" in candidate else 0
        scores = [results[f"split{k}_test_score"][i] for k in range(4)]
        assert_same_bits(scores, fold_acc[row, column, :])
