"""Shared test set-up.

The suite runs on every core (pytest-xdist, see tests/run_suite.sh): each
worker process runs whichever tests it is sent, in any order, so a test leaves
the process as it found it. Mark a test that cannot share the machine with
other tests (one that needs much of the memory or every core) with
`@pytest.mark.serial` (a whole module: `pytestmark = pytest.mark.serial`);
those run first, one at a time.
"""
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
