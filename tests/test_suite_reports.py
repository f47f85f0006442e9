"""A failing test's report never stops the run: a failure whose message, log or
output holds a lone surrogate (a name read with surrogateescape, as in
test_caller_text.py) reaches pytest-xdist's controller escaped, and every
later result is still reported."""
import os
import pathlib
import subprocess
import sys

TESTS = pathlib.Path(__file__).resolve().parent

FAILING = '''
import logging
import pytest

def test_raises():
    logging.getLogger("x").warning("a log line naming inc\\udcffome")
    print("printed inc\\udcffome")
    raise ValueError("refused inc\\udcffome")

def test_asserts():
    assert "inc\\udcffome" == "income", "inc\\udcffome"

def test_skips():
    pytest.skip("no inc\\udcffome")

@pytest.mark.parametrize("i", range(4))
def test_after(i):
    pass
'''


def test_a_surrogate_in_a_failure_does_not_stop_the_run(tmp_path):
    (tmp_path / "test_surrogate.py").write_text(FAILING, encoding="utf-8")
    # tests/conftest.py as a plugin: its report hook, without collecting this suite.
    res = subprocess.run([sys.executable, "-m", "pytest", "-q", "-rA", "-p", "conftest", "-p", "no:cacheprovider",
                          "-n", "2", "--rootdir", str(tmp_path), str(tmp_path / "test_surrogate.py")],
                         cwd=tmp_path, env={**os.environ, "PYTHONPATH": os.pathsep.join(filter(None, (str(TESTS), os.environ.get("PYTHONPATH"))))},
                         capture_output=True, text=True, errors="backslashreplace", timeout=300)
    out = res.stdout + res.stderr
    assert "INTERNALERROR" not in out, out
    assert res.returncode == 1 and "2 failed, 4 passed, 1 skipped" in out, out
    assert r"refused inc\udcffome" in out and r"a log line naming inc\udcffome" in out, out
    assert r"no inc\udcffome" in out, out
