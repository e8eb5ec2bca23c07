"""The table of a benchmark run: its rows, their text, the title and legend."""
import dataclasses
import os
import subprocess
import time
from dataclasses import dataclass, field

from shell import ROOT, WORK


def column(width):
    """A column of Row: its cells padded to width characters (0: the last
    column, not padded), "-" where a case has no figure."""
    return field(default="-", metadata={"width": width})


@dataclass
class Row:
    """One row of the table, every cell as printed (bench/README.md says what
    each column holds)."""
    case: str = column(17)
    train: object = column(6)  # an image count, or "-"
    test: object = column(6)
    kelvo_s: str = column(9)
    before_s: str = column(9)
    speedup: str = column(8)
    peer_s: str = column(9)
    ratio: str = column(7)
    peer2_s: str = column(9)
    ratio2: str = column(7)
    acc: str = column(7)
    peer_acc: str = column(8)
    peer2_acc: str = column(9)
    base_MB: str = column(8)
    grow_MB: str = column(8)
    gram_s: str = column(8)
    passes_s: str = column(8)
    outer: str = column(5)
    npass: str = column(6)
    predict_s: str = column(9)
    thr: str = column(4)
    form: str = column(9)
    hit_rate: str = column(8)
    rows_comp: str = column(10)
    row_s: str = column(8)
    wait_s: str = column(8)
    sum_s: str = column(8)
    digest: str = column(0)


def number(value, digits=3):
    """value (a number or its text) with digits decimals, "-" for None."""
    return "-" if value is None else f"{float(value):.{digits}f}"


def divide(a, b):
    """a / b, None when either is None or b is 0."""
    return None if a is None or b is None or float(b) == 0 else float(a) / float(b)


def format_cells(cells):
    """cells, one a column of Row, padded to the columns' widths."""
    widths = [f.metadata["width"] for f in dataclasses.fields(Row)]
    return " ".join(f"{str(c):<{w}}" if w else str(c)
                    for c, w in zip(cells, widths)).rstrip()


def format_row(row):
    """The line of row."""
    return format_cells(dataclasses.astuple(row))


def header():
    """The line of the columns' headings."""
    return format_cells([f.name for f in dataclasses.fields(Row)])


def describe_run(before, env):
    """One line: the revision measured, the one compared with (a Before or
    None), the environment set for every call, date, cores."""
    head = subprocess.run(["git", "-C", ROOT, "describe", "--always", "--dirty=+changes"],
                          capture_output=True, text=True).stdout.strip()
    against = before.rev if before else "none"
    settings = " ".join(f"{k}={v}" for k, v in env.items())
    return (f"kelvo bench: build of {head} (kelvo.mex), before = {against}, "
            + (f"env {settings}, " if settings else "") +
            f"{time.strftime('%Y-%m-%d %H:%M')}, {os.cpu_count()} cores, "
            f"load {os.getloadavg()[0]:.1f}")


def save_table(title, lines, legend):
    """Prints the legend and writes title, the header, the rows' lines and
    the legend to build/bench/results.txt."""
    table = "\n".join([title, header()] + lines + ["", legend]) + "\n"
    with open(os.path.join(WORK, "results.txt"), "w") as out:
        out.write(table)
    print("\n" + legend)
    print(f"(table saved to {os.path.join(WORK, 'results.txt')})")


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
           gammas and 3 folds; the before build does not run it; cv60k the same on
           all 60 000 training images
py10k      Python: kelvo_s = KelvoClassifier(lam=1000, mu=0.5, theta=0.2, kernel='rbf',
           gamma=0.0127, random_state=1) fit + predict on the dense arrays of 10 000 /
           2000 images in a fresh interpreter (passes_s: fit, predict_s: predict);
           peer_s: sklearn.svm.SVC(C=10, gamma=0.0127) fit + predict on the same arrays;
           peer2_s: the Octave call after kelvo_seed(1) on the same data (ratio2 = Python
           / Octave); grow_MB: what fit + predict add to the interpreter's peak;
           digest: the Python outputs against that Octave call's"""

ROWS_LEGEND = """\
case/tN    a case of bench/digests.txt with KELVO_GRAM=rows KELVO_CACHE_MB=64 and
           KELVO_NUM_THREADS=N; digest against the recorded one (the tabulated form's)
other columns as in make bench's table"""
