"""The README and the docs home page say the same: the home page takes the
README's sections (install, quick start, picture, modules, behaviour, limits)
through MyST includes between the README's markers, and the quick start
prints what the README shows."""
import os
import pathlib
import re
import subprocess
import sys

import pytest

import Velmora

ROOT = pathlib.Path(__file__).resolve().parents[1]
README = ROOT / "README.md"
HOME = ROOT / "docs" / "index.md"
if not HOME.exists():
    pytest.skip("no source tree", allow_module_level=True)

_INCLUDE = re.compile(r"^```\{include\} \.\./README\.md\n(.*?)^```$", re.S | re.M)


def _includes():
    out = []
    for body in _INCLUDE.findall(HOME.read_text("utf-8")):
        opts = dict(re.findall(r"^:([\w-]+):[ \t]*(.*)$", body, re.M))
        out.append(opts)
    return out


def _readme_block(after):
    """The first fenced block after the line `after` in the README."""
    text = README.read_text("utf-8")
    rest = text[text.index(after) + len(after):]
    m = re.search(r"^```[a-z]*\n(.*?)^```$", rest, re.S | re.M)
    return m.group(1)


def test_home_page_includes_the_readme_sections():
    readme = README.read_text("utf-8")
    home = HOME.read_text("utf-8")
    incs = _includes()
    assert [(i["start-after"], i["end-before"]) for i in incs] == [
        ("<!-- home:start -->", "<!-- home:end -->"), ("<!-- modules:start -->", "<!-- modules:end -->")]
    for inc in incs:
        assert "relative-docs" in inc
        for key in ("start-after", "end-before"):
            assert readme.count(inc[key]) == 1, inc[key]
        part = readme[readme.index(inc["start-after"]):readme.index(inc["end-before"])]
        # Inside the included parts every link is a docs page (or an image
        # beside them): a link elsewhere does not resolve in the docs build.
        for target in re.findall(r"\]\(([^)#]+)", part):
            assert target.startswith("docs/"), target
            assert (ROOT / target).exists(), target
    # The home page holds no install or quick start of its own.
    for heading in ("## Install", "## Quick start", "## What is built", "## Limits"):
        assert heading not in home
    assert '".[boost,sampling,dask]"' in readme and "special_values" in _readme_block("## Quick start")


def test_quick_start_prints_what_the_readme_shows(tmp_path):
    code = _readme_block("## Quick start")
    shown = _readme_block("It prints:")
    (tmp_path / "examples").symlink_to(ROOT / "examples")
    # The same Velmora as this process imports (the tree or the installed package).
    env = dict(os.environ, MPLBACKEND="Agg", PYTHONPATH=str(pathlib.Path(Velmora.__file__).resolve().parents[1]))
    r = subprocess.run([sys.executable, "-c", code], cwd=tmp_path, capture_output=True, text=True, env=env,
                       timeout=300)
    assert r.returncode == 0, r.stderr
    assert r.stdout == shown
    # No font noise from the chart; the progress the binner logs is the only
    # thing on stderr.
    assert "findfont" not in r.stderr
    png = tmp_path / "charts" / "Income.png"
    assert png.read_bytes()[:4] == b"\x89PNG"
    assert (ROOT / "docs" / "images" / "quick-start-income.png").stat().st_size < 150_000


def test_pages_are_served_the_cjk_font():
    # The reference's docstring blocks begin in Chinese: the pages carry the
    # package's own CJK font, last in the theme's font stacks, so a browser
    # without a CJK font draws them instead of empty boxes.
    import importlib.util
    conf_spec = importlib.util.spec_from_file_location("_docs_conf", ROOT / "docs" / "conf.py")
    conf = importlib.util.module_from_spec(conf_spec)
    conf_spec.loader.exec_module(conf)
    fonts = [pathlib.Path(p) for p in conf.html_static_path if str(p).endswith(".ttf")]
    assert [f.resolve() for f in fonts] == [(ROOT / "python" / "Velmora" / "ref_font" / "KaiTi.ttf").resolve()]
    assert fonts[0].exists()
    css = "\n".join((ROOT / "docs" / p / c).read_text("utf-8") for p in conf.html_static_path
                    if not str(p).endswith(".ttf") for c in conf.html_css_files)
    face = re.search(r"@font-face\s*\{(.*?)\}", css, re.S).group(1)
    family = re.search(r'font-family:\s*("[^"]+")', face).group(1)
    assert f'url("{fonts[0].name}")' in face and "U+4E00-9FFF" in face
    stacks = conf.html_theme_options["light_css_variables"]
    assert family in stacks["font-stack"] and family in stacks["font-stack--monospace"]


def test_readme_command_table_says_what_make_test_runs():
    # The row once named only the newest and a narrowed floor run: it names
    # the three runs of the Makefile's `test` recipe, in their order.
    row = next(line for line in README.read_text("utf-8").splitlines() if line.startswith("| `make test "))
    makefile = (ROOT / "Makefile").read_text("utf-8")
    venvs = dict(re.findall(r"^(\w*VENV)\s*:=\s*(\S+)$", makefile, re.M))
    recipe = re.search(r"^test:.*\n((?:\t.*\n)+)", makefile, re.M).group(1)
    order = [recipe.index(run) for run in ("$(PY)", "$(LEAN_RUN)", "$(FLOOR_RUN)")]
    assert order == sorted(order)
    named = [row.index(f"`{venvs[v]}`") for v in ("VENV", "LEAN_VENV", "FLOOR_VENV")]
    assert named == sorted(named)
    assert row.count("the whole suite") == 2 and "the model-file tests on the lean set" in row


def test_code_blocks_wrap_or_scroll_visibly():
    # The theme scrolls a long line behind a faint (often hidden) scrollbar, so
    # code looked cut off at the right: code wraps, printed output scrolls
    # with a scrollbar that is drawn.
    css = (ROOT / "docs" / "_static" / "velmora.css").read_text("utf-8")
    rules = {}
    for selectors, body in re.findall(r"([^{}]+)\{([^{}]*)\}", re.sub(r"/\*.*?\*/", "", css, flags=re.S)):
        for sel in selectors.split(","):
            rules.setdefault(" ".join(sel.split()), {}).update(
                (k.strip(), v.strip()) for k, v in (d.split(":", 1) for d in body.split(";") if ":" in d))
    code = rules['article[role="main"] div[class*="highlight-"] pre']
    assert code["white-space"] == "pre-wrap" and code["overflow-wrap"] == "anywhere"
    for kind in ("text", "none"):
        out = rules[f'article[role="main"] div.highlight-{kind} pre']
        assert out["white-space"] == "pre" and out["overflow-x"] == "auto" and out["scrollbar-width"] == "auto"
        assert rules[f'article[role="main"] div.highlight-{kind} pre::-webkit-scrollbar-thumb']["background"]
