"""A good citizen of the interpreter: Ctrl-C during fit raises
KeyboardInterrupt within a second and leaves the estimator usable; a
second one that nobody catches ends the process through SIGINT with its
traceback; a fit in another thread leaves the main thread free. Each case
runs in a child interpreter on a training that lasts as long as it must
(it fits again and again until the key comes), so that no bound depends on
the machine's speed."""
import queue
import signal
import subprocess
import sys
import textwrap
import threading
import time

import pytest

# A noisy RBF problem whose training takes seconds on any machine; verbose
# prints the kernel's banner as each fit begins.
SETUP = textwrap.dedent("""
    import sys, threading, time, traceback
    import numpy as np
    from kelvo import KelvoClassifier
    rng = np.random.RandomState(0)
    X = rng.rand(6000, 20)
    y = rng.randint(0, 5, 6000)
    long_fit = KelvoClassifier(kernel='rbf', lam=1e4, mu=0.5, theta=0.2,
                               gamma=2.0, random_state=0, verbose=1)
""")

CATCH = SETUP + textwrap.dedent("""
    try:
        while True:
            long_fit.fit(X, y)
    except KeyboardInterrupt as caught:
        last = traceback.extract_tb(caught.__traceback__)[-1]
        print('CAUGHT', last.name, last.line, flush=True)
    small = long_fit.set_params(kernel='linear', verbose=0).fit(X[:200], y[:200])
    print('USABLE', small.score(X[:200], y[:200]) > 0.2, flush=True)
""")

UNCAUGHT = SETUP + textwrap.dedent("""
    while True:
        long_fit.fit(X, y)
""")

THREAD = SETUP + textwrap.dedent("""
    long_fit.set_params(verbose=0, lam=1e3)
    worker = threading.Thread(target=long_fit.fit, args=(X, y))
    before = time.monotonic()
    worker.start()
    longest = 0.0
    while worker.is_alive():
        time.sleep(0.01)
        now = time.monotonic()
        longest = max(longest, now - before)
        before = now
    print('LONGEST', longest, hasattr(long_fit, 'alpha_'), flush=True)
""")


def start(script):
    """The child interpreter running script; its lines are read by a thread
    of their own into child.lines."""
    child = subprocess.Popen([sys.executable, "-u", "-c", script],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                             text=True)
    child.lines = queue.Queue()
    threading.Thread(target=lambda: [child.lines.put(line) for line in child.stdout],
                     daemon=True).start()
    return child


def read_line(child, seconds=120):
    """The child's next line; fails after seconds without one (a child that
    went astray must not hold the test run)."""
    try:
        return child.lines.get(timeout=seconds)
    except queue.Empty:
        pytest.fail(f"no line from the child in {seconds} s")


def errors_of(child):
    """What the child wrote to stderr, once it is stopped."""
    child.kill()
    child.wait()
    return child.stderr.read()


def wait_for_banner(child):
    line = read_line(child)
    assert line == "solve RBF kernel kelvo\n", line + errors_of(child)


# The grid search's engine on a grid of the same noisy trainings, each
# search announced by a line of its own.
CATCH_GRID = SETUP + textwrap.dedent("""
    from kelvo import KelvoGridSearchCV
    search = KelvoGridSearchCV(long_fit.set_params(verbose=0),
                               {'lam': [1e3, 1e4], 'gamma': [1.0, 2.0, 4.0]},
                               cv=5, random_state=0, refit=False)
    try:
        while True:
            print('solve RBF kernel kelvo', flush=True)
            search.fit(X, y)
    except KeyboardInterrupt as caught:
        last = traceback.extract_tb(caught.__traceback__)[-1]
        print('CAUGHT', last.name, last.line, flush=True)
    small = long_fit.set_params(kernel='linear').fit(X[:200], y[:200])
    print('USABLE', small.score(X[:200], y[:200]) > 0.2, flush=True)
""")


def interrupt_once(script=CATCH):
    """Sends SIGINT into a running call; returns the child's CAUGHT line
    and the seconds from the key to that line."""
    child = start(script)
    try:
        wait_for_banner(child)
        time.sleep(0.5)  # into the kernel values or the training
        sent = time.monotonic()
        child.send_signal(signal.SIGINT)
        line = read_line(child)
        while line == "solve RBF kernel kelvo\n":  # a fit had just begun
            line = read_line(child)
        latency = time.monotonic() - sent
        assert line.startswith("CAUGHT "), line + errors_of(child)
        assert read_line(child) == "USABLE True\n"
        assert child.wait(timeout=60) == 0
        return line, latency
    finally:
        child.kill()
        child.wait()


def test_ctrl_c_raises_keyboard_interrupt_within_a_second():
    # The key may land between two fits, in Python code (a few
    # milliseconds of every fit): then try again.
    for attempt in range(5):
        line, latency = interrupt_once()
        assert latency < 1.0, f"KeyboardInterrupt came {latency:.2f} s after the key"
        if line.startswith("CAUGHT fit ") and "_core.fit(" in line:
            return
    pytest.fail("the key never reached the extension's call: " + line)


def test_ctrl_c_stops_a_grid_search_within_a_second():
    for attempt in range(5):
        line, latency = interrupt_once(CATCH_GRID)
        assert latency < 1.0, f"KeyboardInterrupt came {latency:.2f} s after the key"
        if line.startswith("CAUGHT _run_calls ") and "_core.search(" in line:
            return
    pytest.fail("the key never reached the extension's call: " + line)


def test_uncaught_second_ctrl_c_ends_the_process_through_sigint():
    child = start(UNCAUGHT)
    try:
        wait_for_banner(child)
        time.sleep(0.5)
        child.send_signal(signal.SIGINT)
        time.sleep(0.02)
        child.send_signal(signal.SIGINT)
        code = child.wait(timeout=60)
        errors = child.stderr.read()
        assert code == -signal.SIGINT, errors
        assert "KeyboardInterrupt" in errors
        assert "Traceback" in errors
        assert "terminate" not in errors
    finally:
        child.kill()
        child.wait()


def test_fit_in_a_thread_leaves_the_main_thread_free():
    child = start(THREAD)
    line = read_line(child, 600)
    assert child.wait(timeout=60) == 0, child.stderr.read()
    word, longest, fitted = line.split()
    assert word == "LONGEST" and fitted == "True"
    assert float(longest) < 0.5, f"the main thread waited {longest} s"
