"""The public surface of the installed package and its English reference.

One place that answers "what is public" for the API reference pages (the
Sphinx extension below), the reference test (tests/test_docs_reference.py)
and the stub generator (tools/gen_stubs.py):

- the modules: every compiled module under ``Velmora`` whose name has no
  leading underscore, and ``Sheetwright.Sheetwright``;
- a module's public callables: the functions and classes it defines (their
  ``__module__`` is the module) under a name without a leading underscore
  or listed in its ``__all__``;
- a class's public methods: the callables in the class's own ``__dict__``
  under a name without a leading underscore (static and class methods
  included); the class entry documents the constructor's parameters.

The English text lives in ``docs/reference/api/<module>.yaml``, one file per
module::

    module: Velmora.Core.Cut_Engine
    about: One paragraph on what the module is for (Markdown).
    entries:
      run_binning:                  # a function, a class, or Class.method
        summary: What the call does.
        params:                     # every parameter of the signature
          df: "DataFrame. The data; ..."
          col: "column name. ..."
        returns: What comes back (for a frame: its index and columns).
        raises: The named errors and when.
        writes: What the call changes in the caller's objects or files.
        formats: Input formats the call expects.

``params`` names every parameter of ``inspect.signature`` (``self`` and
``cls`` left out; ``*args`` as ``args``, ``**kwargs`` as ``kwargs``).
Callables without an entry yet are listed in ``docs/reference/pending.txt``.

Run ``python docs/_ext/velmora_api.py --check`` for the list of what is
missing or stale, ``--add-missing`` to append skeleton entries to the YAML
files (fill in every "TODO"), ``--pend-missing`` to list missing callables
in pending.txt instead.
"""
from __future__ import annotations

import argparse
import importlib
import inspect
import pkgutil
import sys
from dataclasses import dataclass, field
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
API_DIR = ROOT / "docs" / "reference" / "api"
PENDING = ROOT / "docs" / "reference" / "pending.txt"
FIELDS = ("summary", "params", "returns", "raises", "writes", "formats", "example")
EXTRA_MODULES = ("Sheetwright.Sheetwright",)


# ---------------------------------------------------------------- discovery
def public_modules() -> list[str]:
    """Dotted names of the package's public modules, sorted."""
    import Velmora

    names = []
    for info in pkgutil.walk_packages(Velmora.__path__, "Velmora."):
        last = info.name.rsplit(".", 1)[-1]
        if info.ispkg or last.startswith("_"):
            continue
        names.append(info.name)
    return sorted(names) + list(EXTRA_MODULES)


@dataclass
class Callable:
    """One public callable: ``qualname`` is ``name`` or ``Class.method``."""

    module: str
    qualname: str
    obj: object
    kind: str                   # "function", "class", "method", "staticmethod", "classmethod"
    signature: inspect.Signature | None
    doc: str = ""
    methods: list["Callable"] = field(default_factory=list)

    @property
    def full_name(self) -> str:
        return f"{self.module}.{self.qualname}"

    def param_names(self) -> list[str]:
        if self.signature is None:
            return []
        names = [p.name for p in self.signature.parameters.values()]
        if self.kind in ("method", "classmethod") and names and names[0] in ("self", "cls"):
            names = names[1:]
        return names


def _signature(obj) -> inspect.Signature | None:
    try:
        return inspect.signature(obj)
    except (TypeError, ValueError):
        return None


def class_signature(cls) -> inspect.Signature | None:
    """The constructor's signature without ``self`` (none for an exception
    class that keeps the built-in constructor)."""
    sig = _signature(cls)
    if sig is None and issubclass(cls, BaseException):
        return inspect.Signature()
    return sig


def _methods(module: str, cls) -> list[Callable]:
    out = []
    for name, raw in cls.__dict__.items():
        if name.startswith("_"):
            continue
        if isinstance(raw, staticmethod):
            kind, obj = "staticmethod", raw.__func__
        elif isinstance(raw, classmethod):
            kind, obj = "classmethod", raw.__func__
        elif isinstance(raw, (property, type)) or not callable(raw):
            continue
        else:
            kind, obj = "method", raw
        out.append(Callable(module, f"{cls.__name__}.{name}", obj, kind, _signature(obj),
                            inspect.getdoc(obj) or ""))
    return sorted(out, key=lambda c: c.qualname)


def public_callables(module: str) -> list[Callable]:
    """The module's public functions and classes (classes with their methods)."""
    mod = importlib.import_module(module)
    # __all__ and every other public name the module defines (a name left out
    # of __all__ can still be imported by name).
    names = list(getattr(mod, "__all__", None) or [])
    names += [n for n in vars(mod) if not n.startswith("_") and n not in names]
    out = []
    for name in names:
        obj = getattr(mod, name)
        if not callable(obj) or getattr(obj, "__module__", None) != module:
            continue
        if isinstance(obj, type):
            c = Callable(module, name, obj, "class", class_signature(obj), inspect.getdoc(obj) or "")
            c.methods = _methods(module, obj)
        else:
            c = Callable(module, name, obj, "function", _signature(obj), inspect.getdoc(obj) or "")
        out.append(c)
    return sorted(out, key=lambda c: c.qualname)


def flat(callables: list[Callable]) -> list[Callable]:
    out = []
    for c in callables:
        out.append(c)
        out.extend(c.methods)
    return out


# ------------------------------------------------------------ the reference
def yaml_path(module: str) -> Path:
    return API_DIR / f"{module}.yaml"


def load_reference(module: str) -> dict:
    import yaml

    path = yaml_path(module)
    if not path.exists():
        return {"module": module, "about": "", "entries": {}}
    data = yaml.safe_load(path.read_text(encoding="utf-8")) or {}
    data.setdefault("entries", {})
    data["entries"] = data["entries"] or {}
    return data


def load_pending() -> set[str]:
    if not PENDING.exists():
        return set()
    return {line.split("#", 1)[0].strip() for line in PENDING.read_text(encoding="utf-8").splitlines()} - {""}


def _has_todo(value) -> bool:
    if isinstance(value, dict):
        return any(_has_todo(v) for v in value.values())
    return isinstance(value, str) and "TODO" in value


def skeleton(c: Callable) -> dict:
    entry = {"summary": "TODO"}
    params = c.param_names()
    if params:
        entry["params"] = {p: "TODO" for p in params}
    entry["returns"] = "TODO" if c.kind != "class" else None
    if entry["returns"] is None:
        del entry["returns"]
    return entry


def check(modules: list[str] | None = None) -> tuple[list[str], dict[str, dict[str, dict]]]:
    """Problems of the reference, and the skeleton entries that would mend
    the missing ones ({module: {qualname: entry}})."""
    problems: list[str] = []
    missing: dict[str, dict[str, dict]] = {}
    pending = load_pending()
    seen: set[str] = set()
    for module in modules or public_modules():
        ref = load_reference(module)
        entries = ref["entries"]
        found = {c.qualname: c for c in flat(public_callables(module))}
        for qualname, c in found.items():
            seen.add(c.full_name)
            entry = entries.get(qualname)
            if entry is None:
                if c.full_name not in pending:
                    missing.setdefault(module, {})[qualname] = skeleton(c)
                continue
            if c.full_name in pending:
                problems.append(f"{c.full_name}: documented in {yaml_path(module).relative_to(ROOT)}; "
                                f"remove its line from {PENDING.relative_to(ROOT)}")
            if c.signature is None:
                problems.append(f"{c.full_name}: inspect.signature cannot read it")
                continue
            unknown = set(entry) - set(FIELDS)
            if unknown:
                problems.append(f"{c.full_name}: unknown field(s) {sorted(unknown)} (use {', '.join(FIELDS)})")
            if not entry.get("summary"):
                problems.append(f"{c.full_name}: no summary")
            documented = list((entry.get("params") or {}).keys())
            actual = c.param_names()
            undocumented = [p for p in actual if p not in documented]
            stale = [p for p in documented if p not in actual]
            if undocumented:
                problems.append(f"{c.full_name}: parameter(s) not documented: {', '.join(undocumented)} "
                                f"(add them under params: in {yaml_path(module).relative_to(ROOT)})")
            if stale:
                problems.append(f"{c.full_name}: documented parameter(s) the signature does not have: "
                                f"{', '.join(stale)} (signature {c.signature})")
            if _has_todo(entry):
                problems.append(f"{c.full_name}: entry still says TODO")
        for qualname in entries:
            if qualname not in found:
                problems.append(f"{module}.{qualname}: documented in {yaml_path(module).relative_to(ROOT)} "
                                f"but not a public callable of the module; remove or rename the entry")
    if modules is None:
        known = set(public_modules())
        for path in sorted(API_DIR.glob("*.yaml")):
            if path.stem not in known:
                problems.append(f"{path.relative_to(ROOT)}: no public module {path.stem}; remove or rename the file")
        for name in sorted(pending - seen):
            problems.append(f"{name}: listed in {PENDING.relative_to(ROOT)} but not a public callable; "
                            f"remove the line")
    return problems, missing


def format_missing(missing: dict[str, dict[str, dict]]) -> str:
    import yaml

    lines = []
    for module, entries in missing.items():
        lines.append(f"--- add under `entries:` in {yaml_path(module).relative_to(ROOT)}:")
        lines.append(yaml.safe_dump(entries, sort_keys=False, allow_unicode=True, width=100).rstrip())
    return "\n".join(lines)


def add_missing(missing: dict[str, dict[str, dict]]) -> None:
    """Append skeleton entries to the YAML files (creating a file per new module)."""
    import yaml

    for module, entries in missing.items():
        path = yaml_path(module)
        if not path.exists():
            path.parent.mkdir(parents=True, exist_ok=True)
            path.write_text(f"module: {module}\nabout: TODO\nentries:\n", encoding="utf-8")
        text = path.read_text(encoding="utf-8")
        if not text.endswith("\n"):
            text += "\n"
        block = yaml.safe_dump(entries, sort_keys=False, allow_unicode=True, width=100)
        text += "".join("  " + line + "\n" for line in block.splitlines())
        path.write_text(text, encoding="utf-8")


def pend_missing(missing: dict[str, dict[str, dict]]) -> None:
    names = [f"{m}.{q}" for m, entries in missing.items() for q in entries]
    with PENDING.open("a", encoding="utf-8") as f:
        for n in names:
            f.write(n + "\n")


def counts() -> dict[str, int]:
    """Public callables in the reference: documented, pending."""
    pending = load_pending()
    total = documented = 0
    for module in public_modules():
        entries = load_reference(module)["entries"]
        for c in flat(public_callables(module)):
            total += 1
            documented += c.qualname in entries and c.full_name not in pending
    return {"total": total, "documented": documented, "pending": total - documented}


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    g = ap.add_mutually_exclusive_group()
    g.add_argument("--check", action="store_true", help="list missing and stale entries (default)")
    g.add_argument("--add-missing", action="store_true", help="append TODO skeletons for missing callables")
    g.add_argument("--pend-missing", action="store_true", help="list missing callables in pending.txt")
    g.add_argument("--count", action="store_true", help="print documented / pending counts")
    args = ap.parse_args(argv)
    if args.count:
        print(counts())
        return 0
    problems, missing = check()
    if args.add_missing:
        add_missing(missing)
        print(f"added {sum(map(len, missing.values()))} skeleton entries")
        return 0
    if args.pend_missing:
        pend_missing(missing)
        print(f"listed {sum(map(len, missing.values()))} callables in {PENDING.relative_to(ROOT)}")
        return 0
    for p in problems:
        print(p)
    if missing:
        print(format_missing(missing))
    return 1 if problems or missing else 0


if __name__ == "__main__":
    sys.path.insert(0, str(ROOT / "python"))
    sys.exit(main())
