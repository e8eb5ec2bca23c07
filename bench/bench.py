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

The rest of the driver, one job a module: shell.py (folders, programs,
running a command), cases.py (the cases and their data), revision.py (the
earlier build), calls.py (running kelvo and the peers), digests.py
(bench/digests.txt), rows.py (each kind of case's row) and table.py (the
row record, the table's text).
"""
import argparse
import os

from calls import machine_rates
from cases import CALLS, chosen_cases, prepare_data
from digests import RECORD_REV, load_digests
from revision import build_before
from rows import ROWS_CHECK_ENV, ROWS_CHECK_THREADS, Session, case_row, rows_check_row
from shell import WORK, log
from table import LEGEND, ROWS_LEGEND, describe_run, format_row, header, save_table


def parse_env(pairs):
    """The NAME=VALUE pairs of --env as a dict."""
    env = {}
    for pair in pairs:
        name, equals, value = pair.partition("=")
        if not equals or not name:
            raise SystemExit(f"--env takes NAME=VALUE, not {pair!r}")
        env[name] = value
    return env


def print_line(line):
    print(line, flush=True)
    return line


def run_table(words, before_rev, peers_on, extra_env):
    """The cases that words name, one row each as it finishes, then the
    table saved."""
    names = chosen_cases(words)
    prepare_data(names)
    before = None if before_rev == "none" else build_before(before_rev)
    scratch = os.path.join(WORK, "scratch")
    os.makedirs(scratch, exist_ok=True)
    session = Session(before=before, digests=load_digests(), peers_on=peers_on,
                      scratch=scratch, extra_env=extra_env)
    title = describe_run(before, extra_env) + "\n" + machine_rates()
    print_line(title + "\n" + header())
    lines = [print_line(format_row(case_row(name, session))) for name in names]
    save_table(title, lines, LEGEND.format(before=before.rev if before else "(none)"))


def run_rows_check(words, extra_env):
    """Every case of digests.txt, or those of them that words name, with rows
    on demand and a small cache on 1, 2 and 15 threads."""
    digests = load_digests()
    chosen = chosen_cases(words) if words != "all" else []
    for name in chosen:
        if name not in digests:
            log(f"skipping {name}: no digest of it in bench/digests.txt")
    names = [name for name in digests if not chosen or name in chosen]
    prepare_data(names)
    os.makedirs(WORK, exist_ok=True)
    title = (describe_run(None, dict(extra_env, **ROWS_CHECK_ENV)) + "\n" +
             machine_rates())
    print_line(title + "\n" + header())
    lines = []
    for name in names:
        if name not in CALLS:
            log(f"skipping {name} of bench/digests.txt: no such case")
            continue
        lines += [print_line(format_row(rows_check_row(name, threads, digests[name],
                                                       extra_env)))
                  for threads in ROWS_CHECK_THREADS]
    save_table(title, lines, ROWS_LEGEND)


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
        run_rows_check(args.cases, extra_env)
    else:
        run_table(args.cases, args.before, args.peers == "yes", extra_env)


if __name__ == "__main__":
    main()
