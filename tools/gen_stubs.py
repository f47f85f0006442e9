"""Write a typed stub (.pyi) beside every compiled module of the package.

    python tools/gen_stubs.py [--check] [--out DIR]

reads every module the package holds (the built extensions must be
importable: an installed package or an in-place build on PYTHONPATH) and
writes ``<module>.pyi`` next to it in the source tree (``Velmora/...``), with
the exact parameter names, kinds and defaults of ``inspect.signature``, the
runtime annotations, and the types of tools/stub_types.py where the modules
give none. ``--check`` writes nothing and fails when a stub on disk differs
from what would be written (so a stale stub is caught after a module gains a
callable). `make stubs` runs it; `python -m mypy.stubtest Velmora` checks the
result against the modules.
"""
from __future__ import annotations

import argparse
import enum
import importlib
import inspect
import pkgutil
import re
import sys
import types
from pathlib import Path

ROOT = Path(__file__).resolve().parents[1]
sys.path.insert(0, str(ROOT / "tools"))
import stub_types  # noqa: E402

HEADER = '"""Type stubs of {module} (written by tools/gen_stubs.py; edit tools/stub_types.py, then `make stubs`)."""\n'
IMPORTS = [
    "import os",
    "from typing import Any, Callable, ClassVar, Dict, List, Literal, Optional, Sequence, Tuple, Union",
    "",
    "import numpy as np",
    "import pandas as pd",
    "from numpy.typing import ArrayLike",
]
SKIP_DUNDERS = {"__module__", "__qualname__", "__doc__", "__dict__", "__weakref__", "__annotations__",
                "__abstractmethods__", "__orig_bases__", "__parameters__", "__slots__", "__firstlineno__",
                "__static_attributes__", "__type_params__", "_abc_impl", "__signature__"}
DUNDER_RETURNS = {"__repr__": "str", "__str__": "str", "__len__": "int", "__bool__": "bool",
                  "__hash__": "int", "__contains__": "bool"}
_DOTTED = re.compile(r"\b(?:[A-Za-z_]\w*\.)+[A-Za-z_]\w*")


def modules() -> list[str]:
    import Velmora

    return sorted(info.name for info in pkgutil.walk_packages(Velmora.__path__, "Velmora.") if not info.ispkg)


class Writer:
    def __init__(self, module: str):
        self.module = module
        self.extra_imports: set[str] = set()

    # ---------------------------------------------------------- type text
    def type_text(self, ann) -> str:
        if ann is None or ann is type(None):
            return "None"
        if isinstance(ann, str):
            text = ann
        elif isinstance(ann, type) and not isinstance(ann, types.GenericAlias):
            text = ann.__name__ if ann.__module__ == "builtins" else f"{ann.__module__}.{ann.__qualname__}"
        else:
            text = repr(ann)
        text = text.replace("NoneType", "None")
        return _DOTTED.sub(lambda m: self._dotted(m.group(0)), text)

    def _dotted(self, name: str) -> str:
        head, _, last = name.rpartition(".")
        if head == "typing":
            return last
        if head.startswith("pandas") or head == "pd":
            return f"pd.{last}"
        if head.startswith("numpy") or head == "np":
            return f"np.{last}"
        if head == self.module:
            return last
        if head in ("_io", "io"):
            self.extra_imports.add("import io")
            return f"io.{last}"
        if head.startswith("Velmora.") or head.startswith("Sheetwright") or "." in head or head in sys.modules:
            mod = head
            while mod and mod not in sys.modules:
                mod = mod.rpartition(".")[0]
            if mod:
                self.extra_imports.add(f"import {mod}")
                return name
        return name

    # ---------------------------------------------------------- signatures
    def param_type(self, full: str, p: inspect.Parameter) -> str:
        t = self._param_type(full, p)
        if p.default is None and t != "Any" and not re.search(r"\bNone\b|Optional\[|^Any\b", t):
            t += " | None"
        return t

    def _param_type(self, full: str, p: inspect.Parameter) -> str:
        over = stub_types.CALLABLES.get(full, {})
        if p.name in over:
            return over[p.name]
        if p.annotation is not p.empty:
            return self.type_text(p.annotation)
        if p.name in stub_types.PARAM_NAMES:
            return stub_types.PARAM_NAMES[p.name]
        d = p.default
        if d is p.empty or d is None:
            return "Any"
        if isinstance(d, bool):
            return "bool"
        if isinstance(d, int):
            if p.name in stub_types.COUNT_OR_EDGES:
                return stub_types.COUNT_OR_EDGES[p.name]
            return "int" if stub_types.is_int_name(p.name) else "float"
        if isinstance(d, float):
            return "float"
        if isinstance(d, str):
            return "str"
        return "Any"

    @staticmethod
    def default_text(d) -> str:
        if d is None or isinstance(d, bool):
            return repr(d)
        if isinstance(d, (int, str, bytes)) and not isinstance(d, enum.Enum):
            text = repr(d)
            return text if len(text) <= 60 else "..."
        if isinstance(d, float) and d == d and d not in (float("inf"), float("-inf")):
            return repr(d)
        return "..."

    def signature_text(self, full: str, sig: inspect.Signature, first: str | None = None) -> str:
        parts = []
        seen_kwonly = False
        params = list(sig.parameters.values())
        for i, p in enumerate(params):
            if first is not None and i == 0 and p.name == first:
                parts.append(first)
                continue
            t = self.param_type(full, p)
            if p.kind is p.VAR_POSITIONAL:
                parts.append(f"*{p.name}: {t}")
                seen_kwonly = True
                continue
            if p.kind is p.VAR_KEYWORD:
                parts.append(f"**{p.name}: {t}")
                continue
            if p.kind is p.KEYWORD_ONLY and not seen_kwonly:
                parts.append("*")
                seen_kwonly = True
            if p.kind is p.POSITIONAL_ONLY and (i + 1 == len(params) or params[i + 1].kind is not p.POSITIONAL_ONLY):
                pass
            text = f"{p.name}: {t}"
            if p.default is not p.empty:
                text += f" = {self.default_text(p.default)}"
            parts.append(text)
            if p.kind is p.POSITIONAL_ONLY and (i + 1 == len(params) or params[i + 1].kind is not p.POSITIONAL_ONLY):
                parts.append("/")
        over = stub_types.CALLABLES.get(full, {})
        dunder = full.rpartition(".")[2]
        if "return" in over:
            ret = over["return"]
        elif dunder in DUNDER_RETURNS and sig.return_annotation is sig.empty:
            ret = DUNDER_RETURNS[dunder]
        elif sig.return_annotation is not sig.empty:
            ret = self.type_text(sig.return_annotation)
        else:
            ret = "Any"
        return f"({', '.join(parts)}) -> {ret}"

    # ---------------------------------------------------------- objects
    def function(self, name: str, obj, full: str, indent: str = "", first: str | None = None,
                 decorator: str | None = None) -> list[str]:
        try:
            sig = inspect.signature(obj)
        except (TypeError, ValueError):
            sig = None
        lines = []
        if decorator:
            lines.append(f"{indent}@{decorator}")
        if sig is None:
            args = f"({first}, *args: Any, **kwargs: Any) -> Any" if first else "(*args: Any, **kwargs: Any) -> Any"
        else:
            args = self.signature_text(full, sig, first)
        lines.append(f"{indent}def {name}{args}: ...")
        return lines

    def value(self, name: str, obj, indent: str = "") -> list[str]:
        t = type(obj)
        if t.__module__ == "builtins":
            text = {"dict": "dict[str, Any]", "list": "list[Any]", "tuple": "tuple[Any, ...]",
                    "set": "set[Any]"}.get(t.__name__, t.__name__)
        else:
            text = self._dotted(f"{t.__module__}.{t.__qualname__}")
        return [f"{indent}{name}: {text}"]

    def klass(self, name: str, cls) -> list[str]:
        bases = []
        for b in cls.__bases__:
            if b is object:
                continue
            if b.__module__ == "builtins":
                bases.append(b.__name__)
            else:
                bases.append(self._dotted(f"{b.__module__}.{b.__qualname__}"))
        meta = type(cls)
        if meta is not type and not any(isinstance(b, meta) and type(b) is meta for b in cls.__bases__):
            bases.append(f"metaclass={self._dotted(f'{meta.__module__}.{meta.__qualname__}')}")
        lines = [f"class {name}({', '.join(bases)}):" if bases else f"class {name}:"]
        body = []
        full = f"{self.module}.{name}"
        abstract = getattr(cls, "__abstractmethods__", frozenset())
        for attr, raw in cls.__dict__.items():
            if attr in SKIP_DUNDERS or (attr.startswith("_") and not (attr.startswith("__") and attr.endswith("__"))):
                continue
            deco = None
            if isinstance(raw, staticmethod):
                body += self.function(attr, raw.__func__, f"{full}.{attr}", "    ", None, "staticmethod")
            elif isinstance(raw, classmethod):
                body += self.function(attr, raw.__func__, f"{full}.{attr}", "    ", "cls", "classmethod")
            elif isinstance(raw, property):
                body.append("    @property")
                body.append(f"    def {attr}(self) -> Any: ...")
                if raw.fset is not None:
                    body.append(f"    @{attr}.setter")
                    body.append(f"    def {attr}(self, value: Any) -> None: ...")
            elif isinstance(raw, type):
                continue
            elif callable(raw):
                if attr in abstract:
                    self.extra_imports.add("import abc")
                    deco = "abc.abstractmethod"
                if attr == "__init__":
                    fn = self.function(attr, raw, f"{full}.{attr}", "    ", "self", deco)
                    fn[-1] = fn[-1].replace("-> Any: ...", "-> None: ...")
                    body += fn
                else:
                    body += self.function(attr, raw, f"{full}.{attr}", "    ", "self", deco)
            elif attr.startswith("__"):
                continue
            else:
                body += [f"    {line.strip()}" for line in self.value(attr, raw)]
                body[-1] = body[-1].replace(": ", ": ClassVar[", 1) + "]"
        return lines + (body or ["    ..."])

    def module_text(self) -> str:
        mod = importlib.import_module(self.module)
        names = list(getattr(mod, "__all__", None) or [])
        names += [n for n in vars(mod) if not n.startswith("__") and n not in names]
        body: list[str] = []
        for name in names:
            obj = getattr(mod, name)
            if isinstance(obj, types.ModuleType):
                continue
            if name.startswith("_"):
                continue     # private: neither checked nor offered to editors
            if callable(obj) and getattr(obj, "__module__", None) != self.module:
                continue     # a name imported from elsewhere
            if isinstance(obj, type):
                body += [""] + self.klass(name, obj) + [""]
            elif callable(obj):
                body += self.function(name, obj, f"{self.module}.{name}")
            elif not name.startswith("_"):
                body += self.value(name, obj)
        if getattr(mod, "__all__", None) is not None:
            body = [f"__all__ = {list(mod.__all__)!r}", ""] + body
        imports = IMPORTS + sorted(self.extra_imports - {f"import {self.module}"})
        text = HEADER.format(module=self.module) + "\n".join(imports) + "\n\n" + "\n".join(body).strip() + "\n"
        return re.sub(r"\n{3,}", "\n\n\n", text)


def stub_path(module: str) -> Path:
    return ROOT.joinpath(*module.split(".")).with_suffix(".pyi")


def main(argv=None) -> int:
    ap = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    ap.add_argument("--check", action="store_true", help="fail when a stub on disk is out of date")
    args = ap.parse_args(argv)
    stale = []
    for module in modules():
        text = Writer(module).module_text()
        path = stub_path(module)
        old = path.read_text(encoding="utf-8") if path.exists() else None
        if old == text:
            continue
        if args.check:
            stale.append(str(path.relative_to(ROOT)))
        else:
            path.write_text(text, encoding="utf-8")
            print(f"wrote {path.relative_to(ROOT)}")
    for pkg in ("Velmora", "Sheetwright"):
        marker = ROOT / pkg / "py.typed"
        if not marker.exists():
            if args.check:
                stale.append(str(marker.relative_to(ROOT)))
            else:
                marker.write_text("")
    if stale:
        print("stubs out of date (run `make stubs`): " + ", ".join(stale))
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
