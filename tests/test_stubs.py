"""The typed stubs (.pyi beside every compiled module, PEP 561 py.typed):
stubtest finds them true to the modules, a typed use of the package
type-checks against them, mypy catches a misspelt keyword through them, and
they are what tools/gen_stubs.py writes from the modules today."""
import os
import pathlib
import subprocess
import sys

import pytest

from tested_package import ROOT, child_env

HERE = pathlib.Path(__file__).resolve().parent
SOURCE = HERE.parent

# The stubs are Python text checked by mypy: nothing for the sanitizers to see,
# and mypy's own compiled modules run slowly with their runtime preloaded.
pytestmark = pytest.mark.skipif("libasan" in os.environ.get("LD_PRELOAD", ""),
                                reason="the stub checks do not run under the sanitizers")


def run(args, cwd):
    return subprocess.run([sys.executable, *args], cwd=cwd, env=child_env(), capture_output=True, text=True,
                          timeout=600)


def test_the_type_checkers_are_installed():
    """mypy and the pandas stubs are part of the test set-up on both tested sets
    (requirements-docs.txt): without them the stub checks below fail on an
    import, not on the stubs.  The stubs describe the installed pandas."""
    from importlib import metadata
    missing = []
    for dist in ("mypy", "pandas-stubs"):
        try:
            metadata.version(dist)
        except metadata.PackageNotFoundError:
            missing.append(dist)
    assert not missing, (f"{', '.join(missing)} not installed: pip install -c constraints.txt "
                         "-r requirements-dev.txt (make test does)")
    pandas = metadata.version("pandas")
    assert metadata.version("pandas-stubs").startswith(pandas + "."), (metadata.version("pandas-stubs"), pandas)


def test_package_is_marked_typed():
    for pkg in ("Velmora", "Sheetwright"):
        assert (pathlib.Path(ROOT) / pkg / "py.typed").exists(), f"{pkg}/py.typed is not installed"
    velmora = pathlib.Path(ROOT) / "Velmora"
    missing = [str(so.relative_to(velmora)) for so in velmora.rglob("*.so")
               if not (so.parent / (so.name.split(".")[0] + ".pyi")).exists()]
    assert not missing, f"compiled modules without a stub beside them: {missing}"


def test_stubtest_passes(tmp_path):
    res = run(["-m", "mypy.stubtest", "Velmora", "--mypy-config-file", str(tmp_path / "none.ini")], tmp_path)
    assert res.returncode == 0, res.stdout[-6000:] + res.stderr[-2000:]


def test_typed_usage_checks_and_a_misspelt_keyword_is_caught(tmp_path):
    bad = tmp_path / "bad_usage.py"
    bad.write_text("import pandas as pd\nfrom Velmora.Core.Cut_Engine import run_binning\n"
                   "run_binning(pd.DataFrame(), 'Income', nbinz=5)\n")
    res = run(["-m", "mypy", "--strict", "--cache-dir", str(tmp_path / "cache"),
               str(HERE / "typed_usage" / "usage.py")], tmp_path)
    assert res.returncode == 0, res.stdout
    res = run(["-m", "mypy", "--cache-dir", str(tmp_path / "cache"), str(bad)], tmp_path)
    assert res.returncode == 1 and 'Unexpected keyword argument "nbinz"' in res.stdout, res.stdout


def test_guide_code_type_checks(tmp_path):
    """Every guide page's code (and the scorecard notes' snippet), as an
    analyst would paste it into a typed project: mypy passes on it through
    the stubs, with no ignore in the code."""
    ext = SOURCE / "docs" / "_ext"
    if not ext.exists():
        pytest.skip("no source tree")
    sys.path.insert(0, str(ext))
    try:
        import velmora_examples as ex
    finally:
        sys.path.remove(str(ext))
    pages = sorted((SOURCE / "docs" / "guide").glob("*.md")) + [SOURCE / "docs" / "scorecard.md"]
    files = []
    for page in pages:
        blocks = ex.extract_blocks(page.read_text("utf-8"))
        if blocks:
            path = tmp_path / f"guide_{page.stem.replace('-', '_')}.py"
            path.write_text("\n".join(b.code for b in blocks), encoding="utf-8")
            files.append(str(path))
    assert len(files) >= 10
    # scikit-learn ships no type information: its imports are taken as they are.
    config = tmp_path / "mypy.ini"
    config.write_text("[mypy]\n\n[mypy-sklearn.*]\nignore_missing_imports = True\n")
    res = run(["-m", "mypy", "--config-file", str(config), "--cache-dir", str(tmp_path / "cache"), *files], tmp_path)
    assert res.returncode == 0, res.stdout


def test_stubs_are_up_to_date(tmp_path):
    if not (SOURCE / "tools" / "gen_stubs.py").exists():
        pytest.skip("no source tree")
    res = run([str(SOURCE / "tools" / "gen_stubs.py"), "--check"], tmp_path)
    assert res.returncode == 0, res.stdout + res.stderr
