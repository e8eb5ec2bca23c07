"""The folders and programs of a benchmark run, and running one command."""
import os
import re
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BENCH_DIR = os.path.join(ROOT, "bench")
WORK = os.path.join(ROOT, "build", "bench")  # the data, the builds and the table
DATA = os.path.join(WORK, "data")
SOURCE = "/usr/share/datasets/fashion-mnist"
OCTAVE = ["octave-cli", "--no-gui", "--norc", "--quiet"]
PYTHON = "/usr/bin/python3"  # Debian's, which has numpy and scikit-learn


def log(message):
    print(f"bench: {message}", file=sys.stderr, flush=True)


def run(command, env=None, **kwargs):
    """Runs command; returns (seconds, stdout+stderr text, exit code)."""
    start = time.perf_counter()
    done = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, env=env, **kwargs)
    return time.perf_counter() - start, done.stdout, done.returncode


def parse_fields(text, tag):
    """The key=value fields of the last line starting with tag, as a dict."""
    fields = None
    for line in text.splitlines():
        if line.startswith(tag):
            fields = dict(re.findall(r"(\w+)=(\S+)", line[len(tag):]))
    return fields


def tagged_fields(out, code, tag, what):
    """The fields of the last line of out starting with tag, or None, with
    what failed and its output logged, when the program that printed out
    exited with code non-zero or printed no such line."""
    fields = parse_fields(out, tag)
    if code != 0 or fields is None:
        log(f"{what} failed (exit {code}):\n{out}")
        return None
    return fields


def run_tagged(command, tag, what, env=None):
    """Runs command (in env, when given); returns tagged_fields of its
    output."""
    _, out, code = run(command, env=env)
    return tagged_fields(out, code, tag, what)
