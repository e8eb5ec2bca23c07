"""The grid's request as the Python search fills it: every case of the
table that kelvo_cv_grid's unit test reads too (tests/unit/grid_refusals.table)
raises its refusal's sentence, or runs the grid when it has none."""
import math
import pathlib

import numpy as np
import pytest

from kelvo import _core

TABLE = pathlib.Path(__file__).resolve().parents[1] / "unit" / "grid_refusals.table"


def _numbers(text):
    return [math.nan if item == "nan" else float(item)
            for item in text.split(",") if item]


def _case(changes):
    """The base grid with a line's changes."""
    case = dict(params=[[1.0, 1.0, 0.5]], kernel=2, gammas=[0.5], seed=3.0,
                instances=6, value=0.25, folds=None, fold_count=2)
    for change in changes.split():
        key, value = change.split("=")
        if key == "params":
            case["params"] = [_numbers(row) for row in value.split(";") if row]
        elif key in ("kernel", "instances"):
            case[key] = int(_numbers(value)[0])
        elif key in ("seed", "value"):
            case[key] = _numbers(value)[0]
        elif key == "gammas":
            case["gammas"] = _numbers(value)
        elif key == "folds":
            case["fold_count"] = int(_numbers(value)[0])
        elif key == "given":  # the engine's folds from 0, as _search hands them
            given = np.array(_numbers(value), dtype=np.int32) - 1
            case["folds"], case["fold_count"] = given, int(given.max()) + 1
        else:
            raise AssertionError(f"no such change: {key}")
    return case


def _table():
    lines = TABLE.read_text().splitlines()[1:-1]  # inside the C++ raw string
    for line in lines:
        if not line.strip() or line.startswith("#"):
            continue
        name, changes, sentence = (part.strip() for part in line.split("|"))
        yield pytest.param(changes, sentence, id=name)


def _search(case):
    m = case["instances"]
    X = np.array([[0.1 * i + i % 2, 1.0 - 0.15 * i] for i in range(m)])
    X[0, 0] = case["value"]
    classes = np.array([float(i % 2 + 1) for i in range(m)])
    params = np.array(case["params"], dtype=np.float64).reshape(-1, 3)
    folds = case["folds"]
    return _core.search(
        instances=("dense", X), class_numbers=classes,
        num_classes=int(classes.max()), params=params,
        gammas=np.array(case["gammas"], dtype=np.float64),
        kernel_type=case["kernel"], degree=3, gamma=0.0, coef0=0.0,
        fold_gammas=np.zeros(0), fold_count=case["fold_count"],
        folds=np.zeros(0, np.int32) if folds is None else folds,
        fold_seed=case["seed"], stream_seed=None, keep_scores=False,
        score_training=False, own_classes=False, tol=0.01, max_iter=100000,
        threads=2, verbose=0, main_thread=True)


@pytest.mark.parametrize("changes, sentence", _table())
def test_every_table_case_raises_its_sentence(changes, sentence):
    case = _case(changes)
    if not sentence:
        out = _search(case)
        assert out["rows"] == len(case["params"])
        assert out["fold_acc"].size == \
            out["rows"] * out["columns"] * (out["folds"].max() + 1)
        return
    with pytest.raises(ValueError) as raised:
        _search(case)
    assert str(raised.value) == sentence
