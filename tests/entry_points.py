"""The public entry points of the compiled modules, found by inspecting them.

An entry point is a public function of a module (defined by it, not imported
into it) or a public method of a public class it defines (``__init__`` and
``__call__`` included, static and class methods unwrapped, a property's
getter and setter).  Each comes with the module's name, its qualified name,
the callable and its parameters (``self``/``cls`` of a method left out).
"""
import importlib
import inspect
import pathlib

import Velmora

ROOT = pathlib.Path(Velmora.__file__).parent
DUNDER_ENTRIES = ("__init__", "__call__")


def module_names():
    """Dotted names of the compiled modules of the package (private ones left out)."""
    names = set()
    for so in ROOT.rglob("*.so"):
        rel = so.relative_to(ROOT.parent)
        parts = list(rel.parts[:-1]) + [so.name.split(".")[0]]
        if any(p.startswith("_") for p in parts):
            continue
        names.add(".".join(parts))
    return sorted(names)


def _methods(cls):
    for name, raw in vars(cls).items():
        if name.startswith("_") and name not in DUNDER_ENTRIES:
            continue
        if isinstance(raw, (staticmethod, classmethod)):
            yield name, raw.__func__, isinstance(raw, classmethod)
        elif isinstance(raw, property):
            for f in (raw.fget, raw.fset):
                if f is not None:
                    yield name, f, True
        elif callable(raw) and not inspect.isclass(raw):
            yield name, raw, True


def entry_points():
    """[(module, qualname, callable, [parameter, ...])] of every public entry point."""
    out = []
    for modname in module_names():
        mod = importlib.import_module(modname)
        for name, obj in sorted(vars(mod).items()):
            if name.startswith("_") or getattr(obj, "__module__", None) != modname:
                continue
            if inspect.isclass(obj):
                for mname, f, bound in _methods(obj):
                    if getattr(f, "__module__", modname) != modname:
                        continue
                    params = list(inspect.signature(f).parameters.values())
                    if bound and params and params[0].name in ("self", "cls"):
                        params = params[1:]
                    out.append((modname, getattr(f, "__qualname__", f"{name}.{mname}"), f, params))
            elif callable(obj):
                out.append((modname, obj.__qualname__, obj, list(inspect.signature(obj).parameters.values())))
    return out
