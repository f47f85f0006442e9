"""Shared test set-up.

The suite runs on every core (pytest-xdist, see tests/run_suite.sh): each
worker process runs whichever tests it is sent, in any order, so a test leaves
the process as it found it. Mark a test that cannot share the machine with
other tests (one that needs much of the memory or every core) with
`@pytest.mark.serial` (a whole module: `pytestmark = pytest.mark.serial`);
those run first, one at a time. The tests on the session's local dask cluster
(the `local_cluster` fixture, two worker processes) share one pytest-xdist
worker (see `pytest_collection_modifyitems`). Mark a test that forks a process pool from its
own process (the monotone binner's `n_jobs`) with `@pytest.mark.forks`: the
sanitizer run (`make asan`) takes those first, with the serial tests, in a
process without pytest-xdist's threads, and there fails a fork beside any
other thread (see `_no_fork_beside_a_thread_when_sanitized`). Every test has
a time bound (tests/run_suite.sh's SUITE_TIMEOUT), past which it fails with
the stack of every thread (`pytest_timeout_set_timer`). The tests whose behaviour
depends on a dependency's release get the `releases` mark here
(RELEASE_DEPENDENT): `make test` runs them on the floor set too. A report
whose text cannot be written as UTF-8 (a lone surrogate in a failure's
message) is sent on with that text escaped (`pytest_runtest_makereport`).
"""
import faulthandler
import fnmatch
import importlib.util
import logging
import os
import signal
import sys
import tempfile
import threading
import time
import traceback

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pytest  # noqa: E402


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    plt.close("all")


def _other_threads():
    """The threads of this process other than the calling one, as "name (id)":
    every thread the kernel holds, the native libraries' too (OpenBLAS's
    workers, pyarrow's jemalloc purger), not only Python's."""
    names = {t.native_id: t.name for t in threading.enumerate()}
    own = threading.get_native_id()
    out = []
    for tid in sorted(os.listdir("/proc/self/task"), key=int):
        if int(tid) == own:
            continue
        try:
            with open(f"/proc/self/task/{tid}/comm") as f:
                comm = f.read().strip()
        except OSError:                     # it ended meanwhile
            continue
        out.append(f"{names.get(int(tid), comm)} ({tid})")
    return out


@pytest.fixture(autouse=True)
def _no_fork_beside_a_thread_when_sanitized(request):
    """Under the sanitizer (`make asan`) a forked child inherits the sanitizer
    allocator's lock as it was at the fork: held, if another thread of the
    parent was inside the allocator, and the child then waits on it for ever
    (the sanitizer runtime of gcc 12 takes no such lock around a fork).  So
    there a process forks only while it is the process's one thread, and a fork
    beside another thread fails at once, naming the threads, instead of hanging
    the run: in a pytest-xdist worker (whose thread reading its orders is
    always there) a test that forks without the `forks` mark; in the pass
    without workers that runs the `forks` tests (tests/run_suite.sh), a thread
    some earlier code left running."""
    if not os.environ.get("VELMORA_SANITIZED"):
        yield
        return
    nodeid = request.node.nodeid
    fork = os.fork
    if hasattr(request.config, "workerinput"):
        if request.node.get_closest_marker("forks"):
            yield
            return

        def checked():
            raise RuntimeError(f"{nodeid} forks a process inside a pytest-xdist worker of the sanitized run, "
                               "where the child can hang on the sanitizer allocator's lock: mark it "
                               "@pytest.mark.forks")
    else:
        def checked():
            # A pool's threads that were just joined (the previous pool's) are
            # still ending in the kernel, freeing their memory: wait for them.
            others, until = _other_threads(), time.monotonic() + 5
            while others and time.monotonic() < until:
                time.sleep(0.01)
                others = _other_threads()
            if others:
                raise RuntimeError(f"{nodeid} forks a process beside other threads of the sanitized run, where "
                                   "the child can hang on the sanitizer allocator's lock if one of them holds "
                                   f"it: {', '.join(others)}")
            return fork()

    os.fork = checked
    try:
        if request.node.get_closest_marker("forks") and importlib.util.find_spec("dask"):
            # dask's threaded scheduler keeps its pool's threads for the
            # process's life: a `forks` test's dask run (its reference) computes
            # on the calling thread instead.
            import dask
            with dask.config.set(scheduler="synchronous"):
                yield
        else:
            yield
    finally:
        os.fork = fork


# ---- a time bound for every test: a hang fails with the stacks of every thread --------------------------------

def _end_children():
    """Kills every process this one started, and theirs: a pool worker hung on a
    lock would otherwise outlive the run and keep its output pipes open."""
    def children(pid):
        found = []
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/children") as f:
                    found += [int(c) for c in f.read().split()]
            except OSError:
                pass
        return found
    seen, todo = [], [os.getpid()]
    while todo:
        try:
            kids = children(todo.pop())
        except OSError:                     # it ended meanwhile
            continue
        seen += kids
        todo += kids
    for pid in seen:
        try:
            os.kill(pid, signal.SIGKILL)
        except OSError:
            pass


def _overran_path(config):
    """The file naming the tests whose time bound ended their pytest-xdist
    worker in this run (one for all the run's workers), None without workers."""
    uid = getattr(config, "workerinput", {}).get("testrunuid")
    return os.path.join(tempfile.gettempdir(), f"velmora-overran-{uid}") if uid else None


def pytest_runtest_setup(item):
    """pytest-xdist sends the tests of a crashed worker to another, the one it
    was running among them (with `--dist loadgroup`): a test whose time bound
    ended its worker fails at once there, instead of hanging another worker
    until its bound."""
    path = _overran_path(item.config)
    if path and os.path.exists(path):
        with open(path, encoding="utf-8") as f:
            if item.nodeid in f.read().splitlines():
                pytest.fail(f"{item.nodeid} overran its time bound and ended the worker running it: not run again",
                            pytrace=False)


# How long a test that overran its bound and was failed by the signal may take
# to end before its process is ended (it is stuck where no signal reaches it):
# as long as the bound again, at most this.
_GRACE = 60


@pytest.hookimpl(tryfirst=True, optionalhook=True)
def pytest_timeout_set_timer(item, settings):
    """The time bound of a test (pytest-timeout's `--timeout`, which
    tests/run_suite.sh sets), in two steps.  At the bound a signal fails the
    test where it waits, with the stacks of the other threads, after killing
    the processes it started (a pool worker hung on a lock): the run goes on.
    A test the signal does not end (stuck in native code) is ended _GRACE
    seconds later by a timer thread: it writes the stack of every thread, kills
    the processes the test started and ends its process; pytest-xdist reports
    the test as its worker's crash and starts another worker (in the pass
    without workers, the pass's remaining tests are lost and the pass fails).
    A `forks` test has the signal only: it forks with no timer thread beside it
    (see `_no_fork_beside_a_thread_when_sanitized`)."""
    cancels = []
    if threading.current_thread() is threading.main_thread():
        def overran(signum, frame):
            __tracebackhide__ = True
            others = [t for t in sys._current_frames().items() if t[0] != threading.get_ident()]
            stacks = "".join(f"\n--- thread {ident}\n" + "".join(traceback.format_stack(f)) for ident, f in others)
            _end_children()
            pytest.fail(f"Timeout >{settings.timeout}s{': the stacks of the other threads' + stacks if stacks else ''}")

        def cancel_signal():
            signal.setitimer(signal.ITIMER_REAL, 0)
            signal.signal(signal.SIGALRM, signal.SIG_DFL)

        signal.signal(signal.SIGALRM, overran)
        signal.setitimer(signal.ITIMER_REAL, settings.timeout)
        cancels.append(cancel_signal)
        grace = min(_GRACE, settings.timeout)
    else:
        grace = 0
    if not item.get_closest_marker("forks") or not cancels:
        def stuck():
            capture = item.config.pluginmanager.getplugin("capturemanager")
            if capture:
                capture.suspend_global_capture(item)
            sys.stderr.write(f"\n+++ Timeout >{settings.timeout}s: {item.nodeid} did not end; the stack of "
                             "every thread:\n")
            sys.stderr.flush()
            faulthandler.dump_traceback(file=sys.stderr, all_threads=True)
            _end_children()
            path = _overran_path(item.config)
            if path:
                with open(path, "a", encoding="utf-8") as f:
                    f.write(item.nodeid + "\n")
            os._exit(1)

        timer = threading.Timer(settings.timeout + grace, stuck)
        timer.name = f"time bound of {item.nodeid}"
        timer.daemon = True

        def cancel_timer():
            timer.cancel()
            timer.join()

        timer.start()
        cancels.append(cancel_timer)

    def cancel():
        for c in cancels:
            c()

    item.cancel_timeout = cancel            # pytest-timeout's own pytest_timeout_cancel_timer calls it
    return True


def _environment():
    return {k: v for k, v in os.environ.items() if k != "PYTEST_CURRENT_TEST"}   # pytest's own, set per phase


@pytest.fixture(autouse=True)
def _leaves_the_process_as_it_found_it(request):
    """A test that leaves the working directory, an environment variable or the
    logging switch-off level changed for the tests after it fails here, and the
    process gets them back (monkeypatch's undo runs before this check)."""
    cwd, env, disabled = os.getcwd(), _environment(), logging.root.manager.disable
    yield
    left = []
    if os.getcwd() != cwd:
        left.append(f"the working directory {os.getcwd()!r} (was {cwd!r})")
        os.chdir(cwd)
    # Variables a library sets when a test first imports it (scikit-learn's
    # KMP_DUPLICATE_LIB_OK, say) are no leak: only changed or removed ones count.
    now = _environment()
    changed = sorted(k for k in env if env[k] != now.get(k))
    if changed:
        left.append(f"environment variables changed or removed: {', '.join(changed)}")
        os.environ.update({k: env[k] for k in changed})
    if logging.root.manager.disable != disabled:
        left.append(f"logging.disable({logging.root.manager.disable}) (was {disabled})")
        logging.disable(disabled)
    if left:
        pytest.fail(f"{request.node.nodeid} leaves for the tests after it: {'; '.join(left)}", pytrace=False)


# ---- where the suite's time goes: `--file-durations` (make test-profile) ------------------------------------

def pytest_addoption(parser):
    parser.addoption("--file-durations", action="store", type=int, default=None, metavar="N",
                     help="after the run, list the N test files taking the most time (set-up, call and "
                          "tear-down of their tests summed; 0 lists every file)")


class _FileDurations:
    """Sums each test file's set-up, call and tear-down times as the reports come in: in the
    pytest-xdist controller too, which gets every worker's reports with their durations."""

    def __init__(self, top):
        self.top = top
        self.seconds = {}
        self.tests = {}

    def pytest_runtest_logreport(self, report):
        path = report.nodeid.split("::")[0]
        self.seconds[path] = self.seconds.get(path, 0.0) + report.duration
        if report.when == "call" or (report.when == "setup" and not report.passed):
            self.tests[path] = self.tests.get(path, 0) + 1

    def pytest_terminal_summary(self, terminalreporter):
        if not self.seconds:
            return
        rows = sorted(self.seconds.items(), key=lambda kv: -kv[1])
        total = sum(self.seconds.values())
        tr = terminalreporter
        tr.write_sep("=", f"time per test file ({len(rows)} files, {total:.1f} s summed over the workers)")
        tr.write_line(f"{'seconds':>9} {'share':>6} {'tests':>6} {'per test':>9}  file")
        for path, s in rows[:self.top or None]:
            n = self.tests.get(path, 0)
            tr.write_line(f"{s:9.2f} {100 * s / total:5.1f}% {n:6d} {s / max(n, 1):9.3f}  {path}")


def pytest_configure(config):
    if os.environ.get("VELMORA_SANITIZED") and importlib.util.find_spec("tqdm"):
        # tqdm's monitor thread (started with the first progress bar, alive while
        # any bar is) wakes every few seconds: a fork beside it could hang (see
        # `_no_fork_beside_a_thread_when_sanitized`).  It only adjusts the
        # refresh of slow bars.
        import tqdm
        tqdm.tqdm.monitor_interval = 0
    top = config.getoption("--file-durations")
    # Only where the results come together: the controller, or a run without workers.
    if top is not None and not hasattr(config, "workerinput"):
        config.pluginmanager.register(_FileDurations(top), "velmora-file-durations")


# ---- one local dask cluster for the run ------------------------------------------------------------------------

# Tests taking several seconds apiece (`make test-profile`), the longest first: a test file's name
# takes all its tests, a test's id the one.  They start the parallel pass, so that none of them is
# still running alone on one worker when the others have run out of tests.  A name no test has any
# more only loses its place.
LONG_FIRST = (
    "test_stubs.py::test_stubtest_passes",
    "test_model_file_properties.py",
    "test_prune_walk.py::test_non_frame_refused_under_optimisation",
    "test_stubs.py",
    "test_model_file_library_edits.py",
    "test_model_files_sklearn.py",
    "test_stair_fitter.py::test_demonstration_round_trip",
    "test_perf_ledger_summary.py",
    "test_quick_start.py",
    "test_progress_bars.py",
    "test_model_file_checks_table.py",
    "test_stair_fitter_report.py",
    "test_dask_perf.py",
    "test_docs_guide.py",
    "test_model_files_xgboost.py",
    "test_perf_ledger_evaluator.py",
)


# Test files whose module-scoped fixtures fit and save models (a few seconds
# to tens of seconds each): each file's tests form one group, which `--dist
# loadgroup` sends to one worker as a whole, so each fixture is built once in
# the run instead of once on every worker that gets one of the file's tests.
ONE_WORKER = (
    "test_model_files.py",
    "test_model_files_rebuild.py",
    "test_model_files_lightgbm.py",
    "test_model_files_xgboost.py",
    "test_model_files_canonical.py",
    "test_model_file_checks_table.py",
    "test_model_file_classes.py",
    "test_model_file_library_edits.py",
    "test_scorecard_files.py",
)


# The tests whose behaviour depends on the release of a dependency: `make
# test` runs the whole suite on the newest set (constraints.txt) and these
# again on the floor set (constraints-floor.txt).  A pattern is a test file
# (all its tests) or "file::test" (every case of the test), shell-style.  A
# test that reads what a library writes or says (model files, the guide's
# printed output, the stubs against the installed libraries), or a code path
# the package takes only on some releases, belongs here.
RELEASE_DEPENDENT = (
    "test_model_file*.py",              # the model files: estimator state per scikit-learn/skops release
    "test_utils.py",                    # save_model / load_model among the helpers
    "test_boundary.py::test_save_model*",
    "test_docs_guide.py",               # the guide's examples and their printed output
    "test_docs_home.py",                # the README and the quick start's printed output
    "test_quick_start.py",
    "test_stubs.py",                    # stubtest and mypy against the installed libraries
    "test_logit_desk.py",               # LogisticRegression's parameters, calibration
    "test_boost_desk.py",               # calibration: cv="prefit" or a frozen estimator, per release
    "test_boost_fixes.py",
    "test_scorecard.py",
    "test_caller_text.py::test_caller_text[[]save_load_model-*",
    # Results the package matches to the bit or to a tolerance against a library's own
    # (numpy's percentiles and equal-width points, scipy's chi-square, statsmodels' VIF).
    "test_equal_width.py",
    "test_cut_engine_quick.py",
    "test_cut_engine_chi2.py::test_pair_statistic_matches_scipy",
    "test_trait_scout.py::test_vif_report",
    "test_target_checks_everywhere.py::test_vif_is_statsmodels_014s_figure*",
    "test_dask_core.py::test_quantiles_*",
    "test_prune_walk.py::test_the_eliminations_set_no_chained_assignment*",   # pandas 2.3 warns
    "test_spread_view.py::test_boolean_variables_give_one_report*",           # pandas 2.3 describe types
    "test_spread_view.py::test_group_values_that_are_not_text_stay_apart*",     # pandas 2 hashes such text unreliably
)


def _is_release_dependent(item):
    path, _, name = item.nodeid.rpartition("/")[2].partition("::")
    return any(fnmatch.fnmatchcase(path, p) or fnmatch.fnmatchcase(f"{path}::{name}", p)
               for p in RELEASE_DEPENDENT)


def _long_rank(item):
    path, _, name = item.nodeid.rpartition("/")[2].partition("::")
    test = f"{path}::{name.split('[')[0]}"
    for rank, long in enumerate(LONG_FIRST):
        if long in (path, test):
            return rank
    return len(LONG_FIRST)


def pytest_collection_modifyitems(items):
    """The long tests first (LONG_FIRST; the sort keeps the order of the rest).
    The tests on the session's local dask cluster (`local_cluster` of
    tests/dask_cases.py: two worker processes, a few seconds to start) form one
    group, which `--dist loadgroup` (tests/run_suite.sh) sends to one worker as
    a whole, first: one cluster for the run instead of one per worker, and
    those tests run beside the rest of the parallel pass rather than in a pass
    of their own.  So do the tests of each ONE_WORKER file.  In the sanitized
    run the `forks` tests come before the rest of their pass: a `serial` test
    run before them could leave a thread behind (dask's), beside which they
    may not fork."""
    items.sort(key=_long_rank)
    if os.environ.get("VELMORA_SANITIZED"):
        items.sort(key=lambda item: item.get_closest_marker("forks") is None)
    for item in items:
        if _is_release_dependent(item):
            item.add_marker(pytest.mark.releases)
        if "local_cluster" in getattr(item, "fixturenames", ()):
            item.add_marker(pytest.mark.xdist_group("local_cluster"))
        elif item.path.name in ONE_WORKER:
            item.add_marker(pytest.mark.xdist_group(item.path.name))


# ---- reports that survive the trip from a pytest-xdist worker --------------------------------------------------

def _utf8(text):
    """text as it can be written and sent as UTF-8: a lone surrogate (a name
    read with surrogateescape) shown as its escape, \\udcff."""
    try:
        text.encode("utf-8")
        return text
    except UnicodeEncodeError:
        return text.encode("utf-8", "backslashreplace").decode("utf-8")


@pytest.hookimpl(wrapper=True)
def pytest_runtest_makereport(item, call):
    """A report's text (the failure, the skip reason, the captured output and
    log) with a lone surrogate in it cannot cross from a pytest-xdist worker
    to the controller (execnet writes UTF-8): the run stops with an
    INTERNALERROR that hides every later result.  Such text is escaped here,
    the failure kept as the text pytest would have shown."""
    report = yield
    if report.longrepr is not None:
        if isinstance(report.longrepr, tuple):          # a skip: (path, line, reason)
            report.longrepr = tuple(_utf8(x) if isinstance(x, str) else x for x in report.longrepr)
        else:
            text = str(report.longrepr)
            if _utf8(text) != text:
                report.longrepr = _utf8(text)
    report.sections = [(_utf8(title), _utf8(body)) for title, body in report.sections]
    return report
