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
sanitizer run (`make asan`) takes those with the serial tests, in a process
without pytest-xdist's threads, and fails an unmarked test that forks in a
worker (see `_no_fork_in_a_sanitized_worker`). The tests whose behaviour
depends on a dependency's release get the `releases` mark here
(RELEASE_DEPENDENT): `make test` runs them on the floor set too. A report
whose text cannot be written as UTF-8 (a lone surrogate in a failure's
message) is sent on with that text escaped (`pytest_runtest_makereport`).
"""
import fnmatch
import logging
import os

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import pytest  # noqa: E402


@pytest.fixture(autouse=True)
def _close_figures():
    yield
    plt.close("all")


@pytest.fixture(autouse=True)
def _no_fork_in_a_sanitized_worker(request):
    """Under the sanitizer (`make asan`), a process forked inside a pytest-xdist
    worker can inherit the sanitizer allocator's lock held by the worker's
    thread reading its orders, and wait on it for ever.  There a test that forks
    without the `forks` mark (which runs it outside the workers) fails at once,
    naming itself, instead of hanging the run."""
    if (not os.environ.get("VELMORA_SANITIZED") or not os.environ.get("PYTEST_XDIST_WORKER")
            or request.node.get_closest_marker("forks")):
        yield
        return
    fork = os.fork

    def refused():
        raise RuntimeError(f"{request.node.nodeid} forks a process inside a pytest-xdist worker of the sanitized "
                           "run, where the child can hang on the sanitizer allocator's lock: mark it "
                           "@pytest.mark.forks")

    os.fork = refused
    try:
        yield
    finally:
        os.fork = fork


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
    of their own."""
    items.sort(key=_long_rank)
    for item in items:
        if _is_release_dependent(item):
            item.add_marker(pytest.mark.releases)
        if "local_cluster" in getattr(item, "fixturenames", ()):
            item.add_marker(pytest.mark.xdist_group("local_cluster"))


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
