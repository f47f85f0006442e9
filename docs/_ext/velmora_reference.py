"""API reference pages, written at build time from the built modules.

For every public module (velmora_api.public_modules) one page
``reference/generated/<module>.md``: every public callable with the signature
``inspect.signature`` reads from the module, its English text from
``docs/reference/api/<module>.yaml`` and the module's own (Chinese) docstring.
"""
from __future__ import annotations

import inspect
import re
from pathlib import Path

import velmora_api as api

FENCE = "````"
# "count, default 10. Bins." reads "count. Bins." next to the default the
# signature shows.
_DEFAULT_PHRASE = re.compile(r",\s*default\s+\S+?\.(?=\s|$)")


def _sig_text(c: api.Callable) -> str:
    if c.signature is None:
        return "(...)"
    sig = c.signature
    params = list(sig.parameters.values())
    if c.kind in ("method", "classmethod") and params and params[0].name in ("self", "cls"):
        params = params[1:]
    sig = sig.replace(parameters=params, return_annotation=inspect.Signature.empty)
    text = str(sig)
    # The py domain reads the argument list as Python; default reprs such as
    # <object object at 0x..> are shown as they are.
    return text.replace("\n", " ")


def _default_text(c: api.Callable, name: str) -> str:
    if c.signature is None or name not in c.signature.parameters:
        return ""
    p = c.signature.parameters[name]
    if p.kind is p.VAR_POSITIONAL:
        return " (`*" + name + "`)"
    if p.kind is p.VAR_KEYWORD:
        return " (`**" + name + "`)"
    if p.default is p.empty:
        return " (required)" if p.kind is not p.KEYWORD_ONLY else " (keyword-only, required)"
    kw = "keyword-only, " if p.kind is p.KEYWORD_ONLY else ""
    return f" ({kw}default `{p.default!r}`)"


def _entry_md(c: api.Callable, entry: dict | None, pending: bool) -> list[str]:
    directive = {"function": "py:function", "class": "py:class", "method": "py:method",
                 "staticmethod": "py:staticmethod", "classmethod": "py:classmethod"}[c.kind]
    lines = [f"{FENCE}{{{directive}}} {c.qualname}{_sig_text(c)}", f":module: {c.module}", ""]
    if entry:
        lines += [str(entry.get("summary", "")).strip(), ""]
        params = entry.get("params") or {}
        if params:
            lines += ["**Parameters**", ""]
            for name in c.param_names():
                text = " ".join(str(params.get(name, "")).split())
                p = c.signature.parameters.get(name) if c.signature else None
                if p is not None and p.default is not p.empty:
                    text = _DEFAULT_PHRASE.sub(".", text, count=1)
                lines.append(f"- **`{name}`**{_default_text(c, name)}: {text}")
            lines.append("")
        for key, title in (("returns", "Returns"), ("raises", "Raises"), ("writes", "Writes"),
                           ("formats", "Input formats"), ("example", "Example")):
            if entry.get(key):
                lines += [f"**{title}**", "", str(entry[key]).strip(), ""]
    elif pending:
        names = ", ".join(f"`{n}`" for n in c.param_names()) or "none"
        lines += [f"*English reference text to come.* Parameters: {names}.", ""]
    if c.doc.strip():
        lines += ["```{rubric} Docstring", "```", "", "```text", c.doc.strip().replace("```", "'''"), "```", ""]
    lines += [FENCE, ""]
    return lines


def module_page(module: str) -> str:
    ref = api.load_reference(module)
    entries = ref["entries"]
    pending = api.load_pending()
    callables = api.public_callables(module)
    lines = [f"# {module}", "", f"```{{py:module}} {module}", "```", ""]
    if ref.get("about"):
        lines += [str(ref["about"]).strip(), ""]
    funcs = [c for c in callables if c.kind == "function"]
    classes = [c for c in callables if c.kind == "class"]
    if funcs:
        lines += ["## Functions", ""]
        for c in funcs:
            lines += _entry_md(c, entries.get(c.qualname), c.full_name in pending)
    for cls in classes:
        lines += [f"## {cls.qualname}", ""]
        lines += _entry_md(cls, entries.get(cls.qualname), cls.full_name in pending)
        for m in cls.methods:
            lines += _entry_md(m, entries.get(m.qualname), m.full_name in pending)
    return "\n".join(lines) + "\n"


def write_pages(srcdir: Path) -> list[str]:
    out = srcdir / "reference" / "generated"
    out.mkdir(parents=True, exist_ok=True)
    modules = api.public_modules()
    keep = set()
    for module in modules:
        path = out / f"{module}.md"
        keep.add(path.name)
        text = module_page(module)
        if not path.exists() or path.read_text(encoding="utf-8") != text:
            path.write_text(text, encoding="utf-8")
    for stale in out.glob("*.md"):
        if stale.name not in keep:
            stale.unlink()
    return modules


def setup(app):
    def generate(app):
        write_pages(Path(app.srcdir))

    app.connect("builder-inited", generate)
    return {"version": "1", "parallel_read_safe": True, "parallel_write_safe": True}
