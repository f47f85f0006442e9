"""Runnable examples in the user guide.

A guide page holds its example as ``velmora-example`` blocks::

    ```{velmora-example}
    :show: woe_charts/Income.png

    binner = MonotoneWOEBinner(...)
    ```

The blocks of one page run in order in one namespace, in a fresh working
directory that holds ``examples/data/credit_data.csv`` (so the code reads the
shipped data as it would from a checkout). The page shows each block's code,
what it printed, every matplotlib figure it left open (saved as PNG, then
closed), and the image files named by ``:show:`` that the block wrote.

The docs build (Sphinx) and the test suite (tests/test_docs_guide.py) run
the blocks through the same functions here.
"""
from __future__ import annotations

import contextlib
import io
import os
import re
import shutil
import traceback
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
DATA = ROOT / "examples" / "data" / "credit_data.csv"
GUIDE_DIR = ROOT / "docs" / "guide"

_BLOCK = re.compile(r"^(`{3,})\{velmora-example\}[^\n]*\n(.*?)^\1[ \t]*$", re.S | re.M)


@dataclass
class Block:
    code: str
    show: list[str] = field(default_factory=list)


@dataclass
class Result:
    stdout: str
    figures: list[Path]      # PNG files of the figures left open
    shown: list[Path]        # the files named by :show:


def parse_body(body: str) -> Block:
    """The directive body: leading ``:option: value`` lines, then the code."""
    lines = body.splitlines()
    show: list[str] = []
    i = 0
    while i < len(lines) and lines[i].startswith(":"):
        key, _, value = lines[i][1:].partition(":")
        if key.strip() == "show":
            show.extend(value.split())
        else:
            raise ValueError(f"velmora-example: unknown option {key.strip()!r}")
        i += 1
    while i < len(lines) and not lines[i].strip():
        i += 1
    return Block("\n".join(lines[i:]).rstrip() + "\n", show)


def extract_blocks(markdown: str) -> list[Block]:
    return [parse_body(m.group(2)) for m in _BLOCK.finditer(markdown)]


def prepare_workdir(workdir: Path) -> None:
    """The shipped data where the examples read it."""
    target = workdir / "examples" / "data"
    target.mkdir(parents=True, exist_ok=True)
    dest = target / DATA.name
    if not dest.exists():
        shutil.copyfile(DATA, dest)


class ExampleError(RuntimeError):
    pass


def run_block(block: Block, namespace: dict, workdir: Path, figure_dir: Path, stem: str) -> Result:
    """Run one block in `namespace` with `workdir` as the working directory."""
    import matplotlib

    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    out = io.StringIO()
    before = set(plt.get_fignums())
    cwd = os.getcwd()
    os.chdir(workdir)
    try:
        # One BLAS/OpenMP thread: the docs build and the test workers run side
        # by side, and spinning thread pools would only fight over the cores.
        from threadpoolctl import threadpool_limits

        with contextlib.redirect_stdout(out), threadpool_limits(limits=1):
            exec(compile(block.code, f"<{stem}>", "exec"), namespace)
    except Exception as exc:  # report the example's own traceback
        raise ExampleError(f"example {stem} failed:\n{block.code}\n{traceback.format_exc()}") from exc
    finally:
        os.chdir(cwd)
    figures = []
    for n, num in enumerate(sorted(set(plt.get_fignums()) - before)):
        fig = plt.figure(num)
        figure_dir.mkdir(parents=True, exist_ok=True)
        path = figure_dir / f"{stem}-{n}.png"
        fig.savefig(path, dpi=72, bbox_inches="tight")
        plt.close(fig)
        figures.append(path)
    shown = []
    for name in block.show:
        src = workdir / name
        if not src.exists():
            raise ExampleError(f"example {stem}: it wrote no file {name}")
        figure_dir.mkdir(parents=True, exist_ok=True)
        dest = figure_dir / f"{stem}-{re.sub(r'[^A-Za-z0-9_.-]', '_', name)}"
        shutil.copyfile(src, dest)
        shown.append(dest)
    return Result(out.getvalue(), figures, shown)


@contextlib.contextmanager
def _process_state_kept():
    """Warning filters and logger levels as they were: the examples quieten
    them as a user's script would, and the test process goes on after them."""
    import logging
    import warnings

    manager = logging.Logger.manager
    levels = {name: lg.level for name, lg in manager.loggerDict.items() if isinstance(lg, logging.Logger)}
    root_level = logging.root.level
    with warnings.catch_warnings():
        try:
            yield
        finally:
            logging.root.setLevel(root_level)
            for name, lg in list(manager.loggerDict.items()):
                if isinstance(lg, logging.Logger):
                    lg.setLevel(levels.get(name, logging.NOTSET))


def run_page(path: Path, workdir: Path, figure_dir: Path) -> list[Result]:
    """Run every block of one guide page, in order (the test suite's entry)."""
    prepare_workdir(workdir)
    namespace = {"__name__": "__main__"}
    with _process_state_kept():
        return [run_block(b, namespace, workdir, figure_dir, f"{path.stem}-{i}")
                for i, b in enumerate(extract_blocks(path.read_text(encoding="utf-8")))]


# --------------------------------------------------------------- Sphinx part
def setup(app):
    import tempfile

    from docutils import nodes
    from sphinx.util.docutils import SphinxDirective

    class VelmoraExample(SphinxDirective):
        has_content = True
        final_argument_whitespace = True
        option_spec = {"show": lambda s: s}

        def run(self):
            env = self.env
            state = env.temp_data.setdefault("velmora_examples", {})
            page = state.get(env.docname)
            if page is None:
                workdir = Path(tempfile.mkdtemp(prefix="velmora-docs-"))
                prepare_workdir(workdir)
                page = state[env.docname] = {"ns": {"__name__": "__main__"}, "workdir": workdir, "n": 0}
            block = Block("\n".join(self.content) + "\n", (self.options.get("show") or "").split())
            stem = f"{env.docname.replace('/', '-')}-{page['n']}"
            page["n"] += 1
            figure_dir = Path(env.srcdir) / "_examples_output"
            try:
                result = run_block(block, page["ns"], page["workdir"], figure_dir, stem)
            except ExampleError as exc:
                from sphinx.errors import ExtensionError

                raise ExtensionError(f"{env.docname}: {exc}") from None
            out = [nodes.literal_block(block.code, block.code, language="python")]
            if result.stdout.strip():
                text = result.stdout.rstrip()
                lb = nodes.literal_block(text, text, language="none")
                lb["classes"].append("velmora-output")
                out.append(lb)
            for png in result.figures + result.shown:
                uri = "/" + png.relative_to(env.srcdir).as_posix()
                env.note_dependency(str(png))
                out.append(nodes.image(uri=uri, candidates={"*": str(png.relative_to(env.srcdir))},
                                       alt=f"chart drawn by the example {stem}"))
            return out

    def cleanup(app, docname, source):
        state = app.env.temp_data.get("velmora_examples", {})
        for name, page in list(state.items()):
            if name != docname:
                shutil.rmtree(page["workdir"], ignore_errors=True)
                del state[name]

    def finish(app, env):
        for page in env.temp_data.get("velmora_examples", {}).values():
            shutil.rmtree(page["workdir"], ignore_errors=True)
        env.temp_data.pop("velmora_examples", None)

    app.add_directive("velmora-example", VelmoraExample)
    app.connect("source-read", cleanup)
    app.connect("env-updated", finish)
    return {"version": "1", "parallel_read_safe": False, "parallel_write_safe": True}
