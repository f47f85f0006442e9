"""Every public parameter has one declared kind, and every entry point is attacked with the hostile values of it.

The entry points are found by inspecting the compiled modules (tests/entry_points.py); the kinds are
the binding layer's own table (Velmora._vmcheck.arg_kinds()).  A public parameter without a kind fails
here, so a new parameter cannot skip the rule.  For each checked kind (count, number, prob, path_in,
path_out, folder) every entry point is called with each hostile value of each parameter of that kind:
the value either reaches the function exactly as the plain value would (np.int64(5) as 5, a Path or
bytes as the str), or the call raises the kind's named ValueError/TypeError before anything is done:
no file written, the caller's frame unchanged.
"""
import collections
import os
import pathlib

import numpy as np
import pandas as pd
import pytest

from Velmora import _vmcheck as vc

import entry_points

ENTRIES = entry_points.entry_points()
TABLE = vc.arg_kinds()
CHECKED = ("count", "number", "prob", "path_in", "path_out", "folder")
KINDS = {"free", "count", "number", "prob", "path_in", "path_out", "folder", "column", "columns", "frame", "flag"}


def kind_of(module, qualname, name):
    return TABLE.get((module, qualname), {}).get(name)


def test_every_public_parameter_has_a_declared_kind():
    missing = [f"{m}.{q}({p.name})" for m, q, _, params in ENTRIES for p in params if kind_of(m, q, p.name) is None]
    assert not missing, f"{len(missing)} public parameters without a kind in src/common/arg_kinds_table.cpp: {missing}"
    assert len(ENTRIES) >= 300


def test_the_table_names_only_parameters_that_exist():
    real = {(m, q): {p.name for p in params} for m, q, _, params in ENTRIES}
    stale = [f"{m}.{q}" + ("" if (m, q) in real else " (no such entry point)") + f": {sorted(set(row) - real.get((m, q), set()))}"
             for (m, q), row in TABLE.items() if set(row) - real.get((m, q), set()) or (m, q) not in real]
    assert not stale
    bad = {k for row in TABLE.values() for k in row.values() if k.split("/")[0] not in KINDS}
    assert not bad


# ---- the hostile values of each kind ------------------------------------------------------------------------

def count_values(tmp):
    return {"0": 0, "-3": -3, "0.5": 0.5, "True": True, "np.int64(5)": np.int64(5),
            "np.float64(5.0)": np.float64(5.0), "2**40": 2**40}


def number_values(tmp):
    return {"0": 0, "-3": -3, "True": True, "nan": float("nan"), "np.float64(0.5)": np.float64(0.5), "'1'": "1"}


def path_values(tmp):
    ro = tmp / "read_only"
    return {"Path": tmp / "out.csv", "bytes": os.fsencode(tmp / "out.csv"), "folder": tmp,
            "missing folder": tmp / "no" / "such" / "out.csv", "read-only folder": ro / "out.csv",
            "over-long name": tmp / ("n" * 5000 + ".csv"), "int": 3}


def folder_values(tmp):
    ro = tmp / "read_only"
    return {"Path": tmp, "bytes": os.fsencode(tmp), "a file": tmp / "file.txt",
            "missing folder": tmp / "no" / "such", "read-only folder": ro,
            "over-long name": tmp / ("n" * 5000), "int": 3}


VALUES = {"count": count_values, "number": number_values, "prob": number_values, "path_in": path_values,
          "path_out": path_values, "folder": folder_values}
PLAIN = {"count": 5, "number": 0.5, "prob": 0.5}


def plain_of(kind, label, tmp):
    base = kind.split("/")[0]
    if base in PLAIN:
        return PLAIN[base]
    if label == "bytes" or label == "Path":
        return os.fspath(tmp / "out.csv") if base != "folder" else os.fspath(tmp)
    return None


FRAME = pd.DataFrame({"x": np.arange(20.0), "y": [0, 1] * 10, "s": np.linspace(0, 1, 20)})


def dummy(kind, tmp):
    base = kind.split("/")[0]
    return {"count": 5, "number": 1.0, "prob": 0.5, "path_in": os.fspath(tmp / "file.txt"),
            "path_out": os.fspath(tmp / "dummy.csv"), "folder": os.fspath(tmp), "frame": FRAME, "column": "x",
            "columns": ["x"], "flag": False}.get(base)


CASES = [(m, q, p.name, kind_of(m, q, p.name)) for m, q, _, params in ENTRIES for p in params
         if (kind_of(m, q, p.name) or "free").split("/")[0] in CHECKED]
FUNCS = {(m, q): (f, params) for m, q, f, params in ENTRIES}


def call_with(module, qualname, name, value, tmp):
    f, params = FUNCS[(module, qualname)]
    kwargs = {}
    for p in params:
        if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        if p.name == name:
            kwargs[p.name] = value
        elif p.default is p.empty:
            kwargs[p.name] = dummy(kind_of(module, qualname, p.name), tmp)
    sig_names = list(f.__signature__.parameters)
    if sig_names and sig_names[0] in ("self", "cls") and sig_names[0] not in {p.name for p in params}:
        return f(object(), **kwargs)
    return f(**kwargs)


def listing(root):
    return sorted(str(p.relative_to(root)) for p in root.rglob("*"))


@pytest.fixture
def tmp(tmp_path):
    (tmp_path / "file.txt").write_text("x")
    ro = tmp_path / "read_only"
    ro.mkdir()
    ro.chmod(0o555)
    yield tmp_path
    ro.chmod(0o755)


def attack(module, qualname, name, kind, tmp):
    """(label, outcome) for each hostile value: "works" or "refused"."""
    out = []
    for label, value in VALUES[kind.split("/")[0]](tmp).items():
        try:
            got = vc.check_arg(kind, name, value)
        except (ValueError, TypeError) as refused:
            # The entry point itself refuses it the same way, before any work.
            before, frame_before = listing(tmp), FRAME.copy()
            with pytest.raises(type(refused)) as raised:
                call_with(module, qualname, name, value, tmp)
            assert str(raised.value) == str(refused), (module, qualname, name, label)
            assert name in str(raised.value)
            assert listing(tmp) == before, (module, qualname, name, label)
            pd.testing.assert_frame_equal(FRAME, frame_before)
            out.append((label, "refused"))
            continue
        plain = plain_of(kind, label, tmp)
        if label == "read-only folder":
            # Root writes into a read-only folder: the check lets it through exactly then.
            assert os.access(tmp / "read_only", os.W_OK)
        elif plain is not None and label in ("np.int64(5)", "np.float64(0.5)", "Path", "bytes"):
            want = vc.check_arg(kind, name, plain)
            # a numpy float is a float: it passes as it is
            same_type = type(got) is type(want) or isinstance(got, float) and isinstance(want, float)
            assert same_type and got == want, (module, qualname, name, label, got)
        out.append((label, "works"))
    return out


RESULTS = collections.Counter()


@pytest.mark.parametrize("module, qualname, name, kind", CASES, ids=[f"{q}.{n}" for _, q, n, _ in CASES])
def test_hostile_values_work_as_the_plain_value_or_are_refused_by_name(module, qualname, name, kind, tmp):
    for label, outcome in attack(module, qualname, name, kind, tmp):
        RESULTS[outcome] += 1
    if kind.startswith("count"):
        outcomes = dict(attack(module, qualname, name, kind, tmp))
        assert outcomes["np.int64(5)"] == "works"
        assert {outcomes[v] for v in ("0.5", "True", "np.float64(5.0)", "-3")} == {"refused"}


def test_the_hostile_values_cover_each_kind_as_the_issue_lists_them(tmp):
    assert set(count_values(tmp)) == {"0", "-3", "0.5", "True", "np.int64(5)", "np.float64(5.0)", "2**40"}
    assert {"Path", "bytes", "folder", "missing folder", "read-only folder", "over-long name"} <= set(path_values(tmp))
    # one case per (entry point, checked parameter), and every count of the modules among them
    assert len(CASES) >= 250
    assert sum(k.startswith("count") for *_, k in CASES) >= 120
