"""The user guide's examples (docs/guide/*.md, `velmora-example` blocks) run
as the docs build runs them: each page's blocks in order in one namespace,
in a scratch folder that holds the shipped credit data; the charts a page
promises are drawn."""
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


@pytest.mark.parametrize("page", PAGES + NOTES, ids=lambda p: p.stem)
def test_guide_page_runs(page, tmp_path):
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
