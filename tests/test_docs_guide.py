"""The user guide's examples (docs/guide/*.md, `velmora-example` blocks) run
as the docs build runs them: each page's blocks in order in one namespace,
in a scratch folder that holds the shipped credit data; the charts a page
promises are drawn."""
import importlib.abc
import pathlib
import sys

import pytest

SOURCE = pathlib.Path(__file__).resolve().parents[1]
EXT = SOURCE / "docs" / "_ext"
if not EXT.exists():
    pytest.skip("no source tree", allow_module_level=True)
sys.path.insert(0, str(EXT))
import velmora_examples as ex  # noqa: E402

PAGES = sorted(p for p in (SOURCE / "docs" / "guide").glob("*.md") if ex.extract_blocks(p.read_text("utf-8")))
# Pages whose story has no chart.
NO_CHART = {"binning", "model-files", "samples", "scorecard"}
# Notes outside the guide whose snippets run at build time as well.
NOTES = [SOURCE / "docs" / "scorecard.md"]


def test_every_task_page_has_an_example():
    pages = {p.stem for p in (SOURCE / "docs" / "guide").glob("*.md")} - {"index"}
    assert pages == {p.stem for p in PAGES}


# The extras the README's install names: `pip install ".[boost,sampling,dask]"`.
README_EXTRAS = ("boost", "sampling", "dask")


def _outside_the_install():
    """Top-level modules of the installed distributions that the README's install does not bring (the
    package's dependencies and those extras, with everything they require), leaving out the test runner's."""
    import importlib.metadata as md
    import tomllib

    from packaging.requirements import Requirement
    from packaging.utils import canonicalize_name

    project = tomllib.loads((SOURCE / "pyproject.toml").read_text("utf-8"))["project"]
    todo = [*project["dependencies"], *(r for e in README_EXTRAS for r in project["optional-dependencies"][e])]

    def closure(todo):
        seen = set()
        while todo:
            req = Requirement(todo.pop())
            name = canonicalize_name(req.name)
            key = (name, frozenset(req.extras))
            if key in seen:
                continue
            seen.add(key)
            try:
                requires = md.distribution(name).requires or []
            except md.PackageNotFoundError:
                continue
            for r in map(Requirement, requires):
                if r.marker is None or any(r.marker.evaluate({"extra": e}) for e in {"", *req.extras}):
                    todo.append(str(r))
        return {name for name, _ in seen}

    allowed = closure(todo) | {canonicalize_name(project["name"])}
    runner = closure(["pytest"] + [d.metadata["Name"] for d in md.distributions()
                                   if any(ep.group == "pytest11" for ep in d.entry_points)])
    return sorted(module for module, dists in md.packages_distributions().items()
                  if not {canonicalize_name(d) for d in dists} & (allowed | runner)
                  and module not in {"Velmora", "Sheetwright"})


@pytest.mark.parametrize("page", PAGES + NOTES, ids=lambda p: p.stem)
def test_guide_page_runs(page, tmp_path, monkeypatch):
    # Only what `pip install ".[boost,sampling,dask]"` brings can be imported (pandas' optional readers too):
    # the other installed packages are taken out of sys.modules for the run and their imports refused.
    outside = set(_outside_the_install())
    for name in [m for m in sys.modules if m.partition(".")[0] in outside]:
        monkeypatch.delitem(sys.modules, name)

    class NotInstalled(importlib.abc.MetaPathFinder):
        def find_spec(self, name, path=None, target=None):
            if name.partition(".")[0] in outside:
                raise ModuleNotFoundError(f"No module named {name!r} (not in the README's install)", name=name)
            return None

    monkeypatch.setattr(sys, "meta_path", [NotInstalled(), *sys.meta_path])
    results = ex.run_page(page, tmp_path / "work", tmp_path / "figures")
    images = [f for r in results for f in r.figures + r.shown]
    if page.stem not in NO_CHART:
        assert images, f"{page.name} draws no chart"
    for f in images:
        assert f.stat().st_size > 1000 and f.read_bytes()[:4] == b"\x89PNG"


def test_a_failing_example_names_its_page_and_block(tmp_path):
    page = tmp_path / "broken.md"
    page.write_text("# Broken\n\n```{velmora-example}\nx = 1\n```\n\n```{velmora-example}\n:show: missing.png\n\ny = 2\n```\n")
    with pytest.raises(ex.ExampleError, match="broken-1: it wrote no file missing.png"):
        ex.run_page(page, tmp_path / "work", tmp_path / "figures")
    page.write_text("```{velmora-example}\nraise KeyError('y_true')\n```\n")
    with pytest.raises(ex.ExampleError, match=r"example broken-0 failed(.|\n)*KeyError: 'y_true'"):
        ex.run_page(page, tmp_path / "work", tmp_path / "figures")
