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
