"""Where the tested Velmora package is imported from, for the tests' child
interpreters: the installed package under `make test`, the sanitizer's build
under `make asan`, this tree in an in-place build.  A child started in ROOT
with child_env() imports that same package."""
import os
import pathlib

import Velmora

ROOT = str(pathlib.Path(Velmora.__file__).resolve().parents[1])


def child_env(**extra):
    """os.environ with `extra` set and ROOT first on PYTHONPATH."""
    path = os.pathsep.join(p for p in (ROOT, os.environ.get("PYTHONPATH")) if p)
    return {**os.environ, **extra, "PYTHONPATH": path}
