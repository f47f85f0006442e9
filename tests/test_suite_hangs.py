"""The suite cannot hang: every test has a time bound past which it fails with
the stack of every thread (a hung pool worker killed, the run going on), and
the sanitized run forks only where the forking thread is its process's one
thread (tests/conftest.py, tests/run_suite.sh, the Makefile's ASAN_ENV)."""
import os
import pathlib
import shlex
import subprocess
import sys

import pytest

TESTS = pathlib.Path(__file__).resolve().parent
ROOT = TESTS.parent


def run(args, tmp_path, env=(), timeout=240):
    """tests/run_suite.sh (or pytest) on a test file of tmp_path, with tests/conftest.py as a plugin."""
    path = os.pathsep.join(filter(None, (str(TESTS), os.environ.get("PYTHONPATH"))))
    # Without this run's pytest-xdist variables: the run decides its own.
    own = {k: v for k, v in os.environ.items() if not k.startswith("PYTEST_")}
    # One terminal width whatever the caller's: pytest cuts its short summary's lines to it.
    res = subprocess.run(args, cwd=tmp_path, env={**own, "PYTHONPATH": path, "COLUMNS": "200", **dict(env)},
                         capture_output=True, text=True, errors="backslashreplace", timeout=timeout)
    return res.returncode, res.stdout + res.stderr


HANGS = '''
import concurrent.futures, multiprocessing, signal, threading, time
import pytest

def waits_for_ever():
    threading.Event().wait()

def test_a_python_wait():
    threading.Thread(target=waits_for_ever, name="helper-left-waiting", daemon=True).start()
    time.sleep(600)

def test_stuck_where_no_signal_reaches():
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGALRM})
    time.sleep(600)

@pytest.mark.forks
def test_a_pool_worker_hangs():
    with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("fork")) as pool:
        pool.submit(time.sleep, 600).result()

@pytest.mark.parametrize("i", range(4))
def test_after(i):
    pass
'''


def test_a_hung_test_fails_with_every_threads_stack_and_the_run_goes_on(tmp_path):
    (tmp_path / "test_hangs.py").write_text(HANGS, encoding="utf-8")
    status, out = run([str(TESTS / "run_suite.sh"), sys.executable, "2", "-pconftest", "-pno:cacheprovider",
                       "--rootdir", str(tmp_path), "test_hangs.py"], tmp_path,
                      env={"SUITE_TIMEOUT": "3", "SUITE_FIRST_PASS": "serial or forks"})
    assert status == 1, out
    # The forked pool's test, in the pass without workers: failed at the bound, its worker killed.
    assert "FAILED test_hangs.py::test_a_pool_worker_hangs - Failed: Timeout >3.0s" in out, out
    # On the pytest-xdist workers: failed at the bound with the other threads' stacks ...
    assert "FAILED test_hangs.py::test_a_python_wait - Failed: Timeout >3.0s" in out, out
    assert 'in waits_for_ever' in out, out
    # ... or, where the signal does not reach, its worker ended after the stacks of every thread,
    # the test not sent to another worker to hang again.
    assert "test_hangs.py::test_stuck_where_no_signal_reaches did not end; the stack of every thread" in out, out
    assert out.count("node down") == 1 and "crashed while running" in out and "4 passed" in out, out


FORKS = '''
import concurrent.futures, multiprocessing, os, threading
import numpy as np
import pandas as pd
import pytest
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

THREADS = []
os.register_at_fork(before=lambda: THREADS.append(len(os.listdir("/proc/self/task"))))

@pytest.mark.forks
def test_the_binner_forks_its_pool():
    rng = np.random.default_rng(0)
    df = pd.DataFrame({"a": rng.normal(size=400), "b": rng.normal(size=400), "g": ["x", "y"] * 200,
                       "y": (rng.random(400) < 0.3).astype("int64")})
    MonotoneWOEBinner(["a", "b"], "y").fit(df, n_jobs=2)
    assert THREADS and set(THREADS) == {1}, THREADS

@pytest.mark.forks
def test_a_fork_beside_a_thread_is_refused():
    stop = threading.Event()
    threading.Thread(target=stop.wait, name="left-behind", daemon=True).start()
    try:
        with pytest.raises(RuntimeError, match=r"beside other threads.*left-behind"):
            with concurrent.futures.ProcessPoolExecutor(1, mp_context=multiprocessing.get_context("fork")) as pool:
                pool.submit(int).result()
    finally:
        stop.set()
'''


def sanitized_run_environment():
    """The variables the Makefile's sanitized run sets (ASAN_ENV), but for the
    sanitizer's own (its runtime preloaded) and the import path."""
    text = subprocess.run(["make", "-s", "--no-print-directory", "--eval", "print-asan-env: ; $(info $(ASAN_ENV))",
                           "print-asan-env"], cwd=ROOT, capture_output=True, text=True, check=True).stdout
    pairs = dict(word.split("=", 1) for word in shlex.split(text))
    return {k: v for k, v in pairs.items() if not k.startswith(("ASAN_", "UBSAN_", "LD_PRELOAD", "PYTHONPATH"))}


def test_the_sanitized_run_forks_as_its_processs_one_thread(tmp_path):
    """A sanitized child forked beside a thread inside the sanitizer's allocator
    waits for ever on its lock: the sanitized run's forks pass starts none of
    the libraries' threads (OpenBLAS's, pyarrow's jemalloc purger) before the
    binner's pool forks, and a fork beside a thread fails, naming it."""
    pytest.importorskip("pyarrow")
    env = sanitized_run_environment()
    assert env["VELMORA_SANITIZED"] == "1" and "forks" in env["SUITE_FIRST_PASS"], env
    (tmp_path / "test_forks.py").write_text(FORKS, encoding="utf-8")
    status, out = run([str(TESTS / "run_suite.sh"), sys.executable, "2", "-pconftest", "-pno:cacheprovider",
                       "--rootdir", str(tmp_path), "test_forks.py"], tmp_path, env=env)
    assert status == 0 and "2 passed" in out, out
