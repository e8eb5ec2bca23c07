"""The row of each kind of case: its calls run and their figures put in the
table's columns."""
import os
from dataclasses import dataclass, field

from calls import (run_cv, run_cv_peer, run_kelvo, run_kelvo_reader, run_kelvo_seeded,
                   run_peer, run_python_case, run_sklearn_reader, run_svc)
from cases import CALLS, GRIDS, PYTHON_CALL, PYTHON_CASE, READ_CASE
from digests import RECORD_REV, digest_status, record_digest
from revision import Before
from shell import DATA, ROOT, log
from table import Row, divide, number

ROWS_CHECK_ENV = {"KELVO_GRAM": "rows", "KELVO_CACHE_MB": "64"}
ROWS_CHECK_THREADS = (1, 2, 15)


@dataclass
class Session:
    """What the rows of one run share."""
    before: Before | None  # the earlier build compared with, or None
    digests: dict  # case -> recorded digest (bench/digests.txt), with those
    #                recorded during the run
    peers_on: bool  # whether the peers run
    scratch: str  # the folder for the peers' models and predictions
    extra_env: dict  # environment variables set for every kelvo call
    run_digests: dict = field(default_factory=dict)  # case -> the digest this
    #                build gave in this run
    run_seconds: dict = field(default_factory=dict)  # case -> its kelvo_s in
    #                this run
    peer_results: dict = field(default_factory=dict)  # run_peer's memo


def case_row(name, session):
    """The row of case name."""
    if name in GRIDS:
        return grid_row(name, session)
    if name == PYTHON_CASE:
        return python_row(session.peers_on)
    if name == READ_CASE:
        return read_row()
    return call_row(name, session)


def profile_cells(profile):
    """kelvo's own split of the time, from the fields of its profile line."""
    return dict(gram_s=number(profile.get("gram")), passes_s=number(profile.get("passes")),
                outer=profile.get("outer", "-"), npass=profile.get("npasses", "-"),
                predict_s=number(profile.get("predict")), thr=profile.get("threads", "-"))


def rows_cells(profile):
    """The rows-on-demand columns from the fields of a profile line: the form,
    the cache's hit rate, the rows computed and the three times; "-" for a
    field the build does not print."""
    hits, misses = profile.get("cache_hits"), profile.get("cache_misses")
    rate = None
    if hits is not None and misses is not None and int(hits) + int(misses) > 0:
        rate = int(hits) / (int(hits) + int(misses))
    return dict(form=profile.get("form", "-"), hit_rate=number(rate, 3),
                rows_comp=profile.get("rows_computed", "-"),
                row_s=number(profile.get("row_seconds")),
                wait_s=number(profile.get("wait_seconds")),
                sum_s=number(profile.get("sum_seconds")))


def figure(fields, key):
    """fields[key]; None without fields (a call that failed)."""
    return fields[key] if fields else None


def time_cells(kelvo_s, before_s=None, peer_s=None, peer2_s=None):
    """kelvo's seconds beside the before build's and the two peers', with the
    ratios; "-" for a time there is not."""
    return dict(kelvo_s=number(kelvo_s), before_s=number(before_s),
                speedup=number(divide(before_s, kelvo_s), 2), peer_s=number(peer_s),
                ratio=number(divide(kelvo_s, peer_s), 2), peer2_s=number(peer2_s),
                ratio2=number(divide(kelvo_s, peer2_s), 2))


def accuracy_cells(acc, peer_acc=None, peer2_acc=None):
    """The three accuracies; "-" for one there is not."""
    return dict(acc=number(acc, 4), peer_acc=number(peer_acc, 4),
                peer2_acc=number(peer2_acc, 4))


def memory_cells(fields):
    """The resident size before the call and what the call added, in MB,
    from the kilobytes of fields; "-" without fields."""
    return dict(base_MB=megabytes(fields, "rss_kb"), grow_MB=megabytes(fields, "grow_kb"))


def megabytes(fields, key):
    """The kilobytes fields[key] in MB without decimals; "-" without fields."""
    return number(int(fields[key]) / 1024 if fields else None, 0)


def call_row(name, session):
    """A kelvo call with this build and the before build, and its peers; the
    before build's digest recorded when digests.txt lacks the case and the
    before build is the recorded revision."""
    call, before = CALLS[name], session.before
    then = None
    if before is not None and call.before:
        then = run_kelvo(before.module, call, session.extra_env)
    now = run_kelvo(ROOT, call, session.extra_env)
    peers = [run_peer(p, call, session.scratch, session.peer_results) if session.peers_on
             else None for p in call.peers]
    peers += [None] * (2 - len(peers))
    before_digest = figure(then, "digest")
    if (name not in session.digests and before_digest is not None
            and before.rev == RECORD_REV and not call.same_as):
        record_digest(name, before_digest, before.rev)
        session.digests[name] = before_digest
    if now and not call.same_as:
        session.run_digests[name] = now["digest"]
        session.run_seconds[name] = now["seconds"]
    reference = call.same_as or name
    same_run = divide(figure(now, "seconds"), session.run_seconds.get(reference))
    if call.same_as and same_run is not None:
        log(f"{name}: {same_run:.2f}x {reference}'s kelvo_s in this run")
    recorded = session.digests.get(reference, session.run_digests.get(reference))
    peer_s = [r[0] if r else None for r in peers]
    peer_acc = [r[1] if r else None for r in peers]
    profile = now["profile"] if now else {}
    memory = memory_cells(now)
    if now and now["reset"] != "1":
        memory["grow_MB"] += "!"
    return Row(case=name, train=call.train, test=call.test,
               **time_cells(figure(now, "seconds"), figure(then, "seconds"), *peer_s),
               **accuracy_cells(figure(now, "acc"), *peer_acc), **memory,
               **profile_cells(profile), **rows_cells(profile),
               digest=digest_status(figure(now, "digest"), before_digest, recorded))


def read_row():
    """read60k: scikit-learn's reader and kelvo_read on the 60 000-image file,
    and whether both read the same matrix."""
    path = os.path.join(DATA, "fashion_train_60000.svm")
    sk = run_sklearn_reader(path)
    kr = run_kelvo_reader(path)
    kelvo_s = kr.get("seconds") if kr and kr.get("present") == "1" else None
    if kelvo_s is None or sk is None:
        status = "-"
    elif all(kr[k] == sk[k] for k in ("rows", "cols", "nnz", "digest")):
        status = "matrices agree"
    else:
        status = "MATRICES DIFFER " + " ".join(
            f"{k}={kr[k]}/{sk[k]}" for k in ("rows", "cols", "nnz") if kr[k] != sk[k])
    return Row(case=READ_CASE, train=60000,
               **time_cells(kelvo_s, peer_s=figure(sk, "seconds")), digest=status)


def grid_row(name, session):
    """A grid case: kelvo_cv's grid with this build and the before build,
    and scikit-learn's GridSearchCV of the same size on dense arrays; the
    last column holds the load average as the row ends."""
    grid, before = GRIDS[name], session.before
    then = (run_cv(before.module, grid, session.extra_env)
            if before is not None and grid.before else None)
    now = run_cv(ROOT, grid, session.extra_env)
    sk = run_cv_peer(grid) if session.peers_on else None
    return Row(case=name, train=grid.n,
               **time_cells(figure(now, "seconds"), figure(then, "seconds"),
                            figure(sk, "seconds")),
               **accuracy_cells(figure(now, "acc"), figure(sk, "acc"), figure(then, "acc")),
               **memory_cells(now), thr=str(os.cpu_count()),
               digest=f"load {os.getloadavg()[0]:.1f}")


def python_row(peers_on):
    """py10k: KelvoClassifier fit + predict on the dense arrays of 10 000 / 2000
    images, sklearn.svm.SVC(C=10, gamma=0.0127) on the same arrays (the
    peer), and the Octave call after kelvo_seed on the same data (the second
    peer), whose outputs must be the same bits."""
    py = run_python_case(PYTHON_CALL)
    svc = run_svc(PYTHON_CALL) if peers_on else None
    octave = run_kelvo_seeded(PYTHON_CALL)
    if py is None or octave is None:
        status = "-"
    else:
        status = "bits = octave" if py["digest"] == octave["digest"] else "BITS DIFFER FROM OCTAVE"
    return Row(case=PYTHON_CASE, train=PYTHON_CALL.train, test=PYTHON_CALL.test,
               **time_cells(figure(py, "seconds"), None, figure(svc, "seconds"),
                            figure(octave, "seconds")),
               **accuracy_cells(figure(py, "acc"), figure(svc, "acc"), figure(octave, "acc")),
               **memory_cells(py), passes_s=number(figure(py, "fit")),
               predict_s=number(figure(py, "predict")), thr=str(os.cpu_count()),
               digest=status)


def rows_check_row(name, threads, recorded, extra_env):
    """Case name with rows on demand and a small cache on threads threads, its
    digest against the recorded one."""
    call = CALLS[name]
    env = dict(extra_env, **ROWS_CHECK_ENV, KELVO_NUM_THREADS=str(threads))
    now = run_kelvo(ROOT, call, env)
    profile = now["profile"] if now else {}
    return Row(case=f"{name}/t{threads}", train=call.train, test=call.test,
               **time_cells(figure(now, "seconds")), **accuracy_cells(figure(now, "acc")),
               **memory_cells(now), **profile_cells(profile), **rows_cells(profile),
               digest=digest_status(figure(now, "digest"), None, recorded))
