"""Write a typed stub (.pyi) beside every compiled module of the package.

    python tools/gen_stubs.py [--check] [--out DIR]

reads every module the package holds (the built extensions must be
importable: an installed package or an in-place build on PYTHONPATH) and
writes ``<module>.pyi`` next to it in the source tree (``python/Velmora/...``), with
the exact parameter names, kinds and defaults of ``inspect.signature``, the
runtime annotations, the types the API reference (docs/reference/api/*.yaml)
states, and the types of tools/stub_types.py where neither gives one. Each
callable's stub carries the reference's English summary, parameters and
return as its docstring, so editors show them on hover (the modules' own
``__doc__`` is left as it is). ``--check`` writes nothing and fails when a stub on disk differs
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

import yaml

ROOT = Path(__file__).resolve().parents[1]
REFERENCE = ROOT / "docs" / "reference" / "api"
SOURCES = ROOT / "python"     # the packages' Python sources
sys.path.insert(0, str(ROOT / "tools"))
import stub_types  # noqa: E402

PATH_TYPE = "str | os.PathLike[str] | bytes"
# A parameter's type from the first words of its reference text (up to the
# first comma or full stop): only these exact phrases, anything else is left
# to the other sources.
REF_PARAM_TYPES = {
    "bool": "bool", "flag": "bool", "int": "int", "count": "int", "float": "float", "number": "float",
    "str": "str", "column name": "str", "DataFrame": "pd.DataFrame", "Series": "pd.Series",
    "list of column names": "Sequence[str]", "list of column names (numeric)": "Sequence[str]",
    "list": "list[Any]", "list of numbers": "Sequence[float]", "list of floats": "Sequence[float]",
    "iterable of numbers": "Sequence[float]", "count or list of edges": "int | Sequence[float]",
    "column name or list of them": "str | Sequence[str]", "column name or None": "str | None",
    "int or None": "int | None", "number or None": "float | None", "list or None": "list[Any] | None",
    "DataFrame or None": "pd.DataFrame | None", "DataFrame (or Series)": "pd.DataFrame | pd.Series",
    "DataFrame or 2-d array": "pd.DataFrame | ArrayLike", "Series or 1-d array": "pd.Series | ArrayLike",
    "Series or 1-d array of 0/1": "pd.Series | ArrayLike", "Series or 1-d array of 0/1 (1 = bad)": "pd.Series | ArrayLike",
    "array-like": "ArrayLike", "array-like of numbers": "ArrayLike", "array-like of 0/1 (1 = bad)": "ArrayLike",
    "2-d numpy array": "np.ndarray[Any, Any]", "callable": "Callable[..., Any]",
}
# The Python types a default must have for a reference type to be used.
_DEFAULT_OK = {"bool": (bool,), "int": (int,), "float": (int, float), "str": (str,)}
_HEAD = re.compile(r"^(.*?)(?:[,:;]|\.(?:\s|$)|$)", re.S)


def reference(module: str) -> dict:
    """The module's reference entries by qualified name ({} without a page)."""
    path = REFERENCE / f"{module}.yaml"
    if not path.exists():
        return {}
    return (yaml.safe_load(path.read_text(encoding="utf-8")) or {}).get("entries") or {}


def _head(text) -> str:
    m = _HEAD.match(str(text).strip())
    return m.group(1).strip() if m else ""


def ref_param_type(text) -> str | None:
    head = _head(text)
    if head.startswith("path"):
        return PATH_TYPE
    if head.startswith("dict"):
        return "dict[Any, Any]"
    return REF_PARAM_TYPES.get(head)


def ref_return_type(text, owner: str | None, classes: set[str]) -> str | None:
    """The return type the reference states, when it states one outright
    (not one that depends on the arguments)."""
    whole = str(text).strip()
    if re.search(r"[Ww]ith `|\bor\b|tuple|;|\(a ", whole):
        return None
    head = _head(whole).strip("'\"")
    if re.match(r"^None\b", head):
        return "None"
    if re.match(r"^(A new )?DataFrame\b", head):
        return "pd.DataFrame"
    if re.match(r"^(categorical )?Series\b", head):
        return "pd.Series"
    if re.match(r"^[12]-d numpy array\b", head):
        return "np.ndarray[Any, Any]"
    if head in ("float", "A float"):
        return "float"
    if head in ("int", "str", "bool"):
        return head
    if head == "list of str":
        return "list[str]"
    if re.match(r"^dict\b", head):
        return "dict[str, Any]"
    if owner and re.match(r"^The (\w+ )?itself\b", head):
        return owner
    if head in classes:
        return head
    return None


def docstring(entry: dict, indent: str) -> list[str]:
    """The reference entry as a docstring: summary, parameters, return."""
    if not entry or not entry.get("summary"):
        return []
    parts = [str(entry["summary"]).strip()]
    params = entry.get("params") or {}
    if params:
        parts += ["", "Parameters", "----------"]
        for name, text in params.items():
            parts += [str(name), "    " + " ".join(str(text).split())]
    if entry.get("returns") is not None:
        parts += ["", "Returns", "-------", " ".join(str(entry["returns"]).split())]
    for key, title in (("raises", "Raises"), ("writes", "Writes")):
        if entry.get(key):
            parts += ["", title, "-" * len(title), " ".join(str(entry[key]).split())]
    body = "\n".join(parts).replace("\\", "\\\\").replace('"""', '\\"\\"\\"')
    lines = body.split("\n")
    out = [f'{indent}"""{lines[0]}'] + [f"{indent}{line}" if line else "" for line in lines[1:]]
    if len(lines) == 1:
        return [out[0] + '"""']
    return out + [f'{indent}"""']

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
        self.ref = reference(module)
        self.classes: set[str] = set()

    def ref_entry(self, full: str) -> dict:
        qual = full[len(self.module) + 1:] if full.startswith(self.module + ".") else full
        if qual.endswith(".__init__"):
            return {}
        return self.ref.get(qual) or {}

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
        ref = self.ref_param(full, p)
        # The runtime takes any path where the reference says path, whatever
        # an annotation of the module says.
        if ref == PATH_TYPE:
            return ref
        if p.annotation is not p.empty:
            return self.type_text(p.annotation)
        if ref is not None:
            return ref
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

    def ref_param(self, full: str, p: inspect.Parameter) -> str | None:
        entry = self.ref_entry(full)
        if full.endswith(".__init__"):
            entry = self.ref.get(full[len(self.module) + 1:].rpartition(".")[0]) or {}
        text = (entry.get("params") or {}).get(p.name)
        if text is None:
            return None
        t = ref_param_type(text)
        if t is None:
            return None
        d = p.default
        if d is not p.empty and d is not None:
            ok = _DEFAULT_OK.get(t)
            if ok is None or not isinstance(d, ok) or (t != "bool" and isinstance(d, bool)):
                return None
        return t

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
            entry = self.ref_entry(full)
            owner = full[len(self.module) + 1:].partition(".")[0] if full.count(".") > self.module.count(".") + 1 else None
            ret = (ref_return_type(entry["returns"], owner, self.classes) if entry.get("returns") is not None
                   else None) or "Any"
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
        doc = docstring(self.ref_entry(full), indent + "    ")
        if full in stub_types.OVERLOADS:
            self.extra_imports.add("from typing import overload")
            lines = []
            for i, variant in enumerate(stub_types.OVERLOADS[full]):
                if decorator:
                    lines.append(f"{indent}@{decorator}")
                lines.append(f"{indent}@overload")
                if i == 0 and doc:
                    lines.append(f"{indent}def {name}{variant}:")
                    lines += doc
                else:
                    lines.append(f"{indent}def {name}{variant}: ...")
            return lines
        if doc:
            lines.append(f"{indent}def {name}{args}:")
            lines += doc
        else:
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
        full = f"{self.module}.{name}"
        body = docstring(self.ref.get(name) or {}, "    ")
        body += [f"    {attr}: {t}" for attr, t in stub_types.ATTRIBUTES.get(full, {}).items()]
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
        self.classes = {n for n, o in vars(mod).items() if isinstance(o, type) and not n.startswith("_")
                        and getattr(o, "__module__", None) == self.module}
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
    return SOURCES.joinpath(*module.split(".")).with_suffix(".pyi")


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
        marker = SOURCES / pkg / "py.typed"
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
