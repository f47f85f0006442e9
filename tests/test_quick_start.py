"""The README's quick start, pasted into a Python started in the checkout's
root (where its relative data path works): it imports the package under
test, not the uncompiled source folders, and runs."""
import pathlib
import re
import subprocess
import sys

import pytest

from tested_package import child_env

SOURCE = pathlib.Path(__file__).resolve().parents[1]
README = SOURCE / "README.md"


def quick_start() -> str:
    text = README.read_text("utf-8")
    section = text[text.index("## Quick start"):]
    return re.search(r"```python\n(.*?)```", section, re.S).group(1)


def printed() -> str:
    """The block the README says the quick start prints."""
    text = README.read_text("utf-8")
    section = text[text.index("## Quick start"):]
    section = section[section.index("It prints:"):]
    return re.search(r"```text\n(.*?)```", section, re.S).group(1)


@pytest.mark.skipif(not README.exists(), reason="no source tree")
def test_quick_start_runs_from_the_checkout_root():
    code = quick_start() + "\nimport Velmora\nprint('package at', Velmora.__file__)\n"
    res = subprocess.run([sys.executable, "-c", code], cwd=SOURCE, env=child_env(MPLBACKEND="Agg"),
                         capture_output=True, text=True, timeout=600)
    assert res.returncode == 0, res.stderr[-4000:]
    where = pathlib.Path(res.stdout.rsplit("package at ", 1)[1].strip()).resolve()
    assert where.parent != SOURCE / "Velmora"
    # Everything it prints before the package's path is the README's block.
    assert res.stdout.rsplit("package at ", 1)[0] == printed()
