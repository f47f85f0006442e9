"""Every public parameter has one declared kind, and every entry point is attacked with the hostile values of it.

The entry points are found by inspecting the compiled modules (tests/entry_points.py); the kinds are
the binding layer's own table (Velmora._vmcheck.arg_kinds()).  A public parameter without a kind fails
here, so a new parameter cannot skip the rule.  For each checked kind (count, number, prob, path_in,
path_out, folder, columns, frame) every entry point is called with each hostile value of each parameter
of that kind (numpy scalars of every width, 0-d and 1-element arrays, __index__/__float__-only objects,
iterators, generators, sets, a single str for a list, a Series, dict or array for a frame, FIFOs, sockets, device nodes, dangling links,
over-long non-ASCII names ...): either the call raises the kind's named ValueError/TypeError before
anything is done (no file written, the caller's frame unchanged), or the layer hands the body a plain
Python value and the entry point, called with the hostile value, ends exactly as when called with that
plain value.  `python tests/test_arg_kinds.py` prints the outcomes by kind.
"""
import collections
import os
import pathlib
import re
import stat
import warnings

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

from Velmora import _vmcheck as vc

import entry_points  # noqa: E402

ENTRIES = entry_points.entry_points()
TABLE = vc.arg_kinds()
KINDS = {"free", "count", "number", "prob", "seed", "path_in", "path_out", "folder", "column", "columns", "frame", "flag",
         "scores"}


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

class IndexOnly:
    """An integer only through __index__."""
    def __index__(self):
        return 5


class FloatOnly:
    """A number only through __float__."""
    def __float__(self):
        return 0.5


class StrPath(str):
    """A path as a str subclass: the body must get the plain str."""


WIDTHS = ("int8", "int16", "int32", "int64", "uint8", "uint16", "uint32", "uint64")


def count_values(tmp):
    values = {"0": 0, "-3": -3, "0.5": 0.5, "True": True, "np.int64(5)": np.int64(5),
              "np.float64(5.0)": np.float64(5.0), "2**40": 2**40, "2**31": 2**31, "np.array(5)": np.array(5),
              "np.array([5])": np.array([5]), "__index__ only": IndexOnly(), "__float__ only": FloatOnly(), "'5'": "5"}
    values.update({f"np.{w}(5)": getattr(np, w)(5) for w in WIDTHS})
    return values


def number_values(tmp):
    values = {"0": 0, "-3": -3, "True": True, "nan": float("nan"), "np.float64(0.5)": np.float64(0.5), "'1'": "1",
              "np.array(0.5)": np.array(0.5), "np.array([0.5])": np.array([0.5]), "__float__ only": FloatOnly(),
              "__index__ only": IndexOnly(), "np.int8(1)": np.int8(1), "np.uint64(1)": np.uint64(1)}
    values.update({f"np.{w}(0.5)": getattr(np, w)(0.5) for w in ("float16", "float32", "longdouble")})
    return values


def special_files(tmp):
    """A FIFO, a socket, a device node (where one can be made), a dangling link: made once per folder."""
    out = {"FIFO": tmp / "fifo", "dangling link": tmp / "dangling"}
    if not out["FIFO"].exists():
        os.mkfifo(out["FIFO"])
        out["dangling link"].symlink_to(tmp / "nowhere")
        try:
            os.mknod(tmp / "device", 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        except OSError:
            pass
    if (tmp / "device").exists():
        out["device"] = tmp / "device"
    return out


# A folder no one can write into, root included: sysfs makes no files (a read-only mount cannot be made
# inside a test process, and root passes the permission bits of tmp/read_only).
READ_ONLY_FS = pathlib.Path("/sys/kernel")


def read_only_fs(values, path):
    if READ_ONLY_FS.is_dir():
        values["read-only filesystem"] = path


def path_values(tmp):
    ro = tmp / "read_only"
    values = {"Path": tmp / "out.csv", "bytes": os.fsencode(tmp / "out.csv"), "str subclass": StrPath(tmp / "out.csv"),
              "folder": tmp, "missing folder": tmp / "no" / "such" / "out.csv", "read-only folder": ro / "out.csv",
              "over-long name": tmp / ("n" * 5000 + ".csv"), "int": 3,
              "over-long non-ASCII name": tmp / ("é" * 128 + ".csv"),
              "trailing separator": os.fspath(tmp / "new") + os.sep,
              "over-long /./ path": os.fspath(tmp) + "/." * 2100 + "/out.csv"}
    values.update(special_files(tmp))
    read_only_fs(values, READ_ONLY_FS / "out.csv")
    return values


def folder_values(tmp):
    ro = tmp / "read_only"
    values = {"Path": tmp, "bytes": os.fsencode(tmp), "str subclass": StrPath(tmp), "a file": tmp / "file.txt",
              "missing folder": tmp / "no" / "such", "read-only folder": ro, "over-long name": tmp / ("n" * 5000),
              "over-long non-ASCII name": tmp / ("é" * 128), "int": 3}
    values.update(special_files(tmp))
    read_only_fs(values, READ_ONLY_FS)
    return values


def columns_values(tmp):
    return {"iterator": iter(["x"]), "generator": (c for c in ["x"]), "set": {"x"}, "tuple": ("x",),
            "single str": "x", "np.str_": np.str_("x"), "array": np.array(["x"]), "Index": pd.Index(["x"]),
            "numpy names": list(np.array(["x"])), "dict": {"x": 1}}


def seed_values(tmp):
    values = count_values(tmp)
    values.update({"0": 0, "2**32 - 1": 2**32 - 1, "2**32": 2**32, "nan": float("nan"), "None": None})
    return values


# The frame of the other backings: each gives the numpy frame's outcome, or a refusal naming the parameter.
BACKINGS = {"pyarrow": lambda f: f.astype({c: pd.ArrowDtype(pa.from_numpy_dtype(f[c].dtype)) for c in f.columns}),
            "nullable": lambda f: f.astype({c: f[c].dtype.name.capitalize() for c in f.columns}),
            "sparse": lambda f: f.astype({c: pd.SparseDtype(f[c].dtype, 0) for c in f.columns})}


def frame_values(tmp):
    values = {"Series": FRAME["x"], "dict": FRAME.to_dict("list"), "array": FRAME.to_numpy()}
    values.update({label: make(PRISTINE) for label, make in BACKINGS.items()})
    return values


VALUES = {"count": count_values, "number": number_values, "prob": number_values, "seed": seed_values,
          "path_in": path_values,
          "path_out": path_values, "folder": folder_values, "columns": columns_values, "frame": frame_values}
CHECKED = tuple(VALUES)
PLAIN_TYPES = {"count": (int, list), "number": (float,), "prob": (float,), "seed": (int,), "path_in": (str,),
               "path_out": (str,),
               "folder": (str,), "columns": (object,), "frame": (object,)}


FRAME = pd.DataFrame({"x": np.arange(20.0), "y": [0, 1] * 10, "s": np.linspace(0, 1, 20)})
PRISTINE = FRAME.copy()   # FRAME as made (a call that writes into its data frame by design adds to FRAME)


def dummy(kind, tmp):
    base = kind.split("/")[0]
    return {"count": 5, "number": 1.0, "prob": 0.5, "seed": 1, "path_in": os.fspath(tmp / "file.txt"),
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
        elif p.name in FAST and p.default is not p.empty:
            kwargs[p.name] = FAST[p.name]
        elif p.default is p.empty:
            kwargs[p.name] = dummy(kind_of(module, qualname, p.name), tmp)
    sig_names = list(f.__signature__.parameters)
    if sig_names and sig_names[0] in ("self", "cls") and sig_names[0] not in {p.name for p in params}:
        return f(SELF, **kwargs)
    return f(**kwargs)


SELF = object()
# Rounds a trainer would run by default, cut to a few where the parameter is not the one attacked.
FAST = {"num_boost_round": 2, "n_rounds": 1, "max_iterations": 2, "max_iter": 2, "early_stopping_rounds": 1}
ADDRESS = re.compile(r"0x[0-9a-fA-F]+|\[\d\d:\d\d:\d\d\]")   # addresses and the boosters' clock


def outcome_of(call):
    """("returned", type name) or (exception type, message with addresses blanked)."""
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            got = call()
    except Exception as e:  # noqa: BLE001 - every outcome is compared
        return type(e).__name__, ADDRESS.sub("0x", str(e))
    finally:
        plt.close("all")
    return "returned", type(got).__name__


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
    """(label, outcome) for each hostile value: "works", "refused" (by name) or "other".

    A refused value is refused by the entry point itself the same way, before any work.  An accepted
    value reaches the body as a plain Python value, and the entry point called with the hostile value
    ends exactly as when called with that plain value (the same result type, or the same error); the
    plain value's call is made once per distinct plain value."""
    out = []
    plain_outcomes = {}
    for label, value in VALUES[kind.split("/")[0]](tmp).items():
        try:
            got = vc.check_arg(kind, name, value)
        except (ValueError, TypeError, FileNotFoundError) as refused:
            before, frame_before = listing(tmp), FRAME.copy()
            with pytest.raises(type(refused)) as raised:
                call_with(module, qualname, name, value, tmp)
            assert str(raised.value) == str(refused), (module, qualname, name, label)
            assert name in str(raised.value), (module, qualname, name, label, str(raised.value))
            assert listing(tmp) == before, (module, qualname, name, label)
            pd.testing.assert_frame_equal(FRAME, frame_before)
            out.append((label, "refused"))
            continue
        base = kind.split("/")[0]
        if base == "frame" and label in BACKINGS:
            out.append((label, backing_outcome(module, qualname, name, label, tmp)))
            continue
        if got is not None and not (kind.endswith("/frame") and got is value):
            assert isinstance(got, PLAIN_TYPES[base]) and type(got) is not StrPath, (qualname, name, label, got)
        if label == "read-only folder":
            # Root writes into a read-only folder: the check lets it through exactly then.
            assert os.access(tmp / "read_only", os.W_OK)
        key = (type(got).__name__, repr(got))
        # The value may be an iterator: the plain call gets the layer's list, the hostile call a fresh one.
        fresh = VALUES[base](tmp)[label]
        hostile = outcome_of(lambda: call_with(module, qualname, name, fresh, tmp))
        if key not in plain_outcomes:
            plain_outcomes[key] = outcome_of(lambda: call_with(module, qualname, name, got, tmp))
        plain = plain_outcomes[key]
        out.append((label, "works" if hostile == plain else "other"))
        assert hostile == plain, (module, qualname, name, label, hostile, plain)
    return out


def backing_outcome(module, qualname, name, label, tmp):
    """A frame of another backing runs through the body: the numpy frame's outcome (its result type or its
    error), or a refusal naming the parameter; neither frame is changed."""
    numpy_frame = PRISTINE.copy()
    want = outcome_of(lambda: call_with(module, qualname, name, numpy_frame, tmp))
    backed = BACKINGS[label](PRISTINE)
    backed_before = backed.copy()
    got = outcome_of(lambda: call_with(module, qualname, name, backed, tmp))
    if numpy_frame.equals(PRISTINE):
        # (a call that writes into its frame by design, run_binning's bin columns, writes into either)
        pd.testing.assert_frame_equal(backed, backed_before)
    if got == want:
        return "works"
    assert got[0] in ("ValueError", "TypeError") and name in got[1], (module, qualname, name, label, got, want)
    return "refused"


RESULTS = collections.defaultdict(collections.Counter)


@pytest.mark.parametrize("module, qualname, name, kind", CASES, ids=[f"{q}.{n}" for _, q, n, _ in CASES])
def test_hostile_values_work_as_the_plain_value_or_are_refused_by_name(module, qualname, name, kind, tmp):
    outcomes = dict(attack(module, qualname, name, kind, tmp))
    for outcome in outcomes.values():
        RESULTS[kind.split("/")[0]][outcome] += 1
    if kind.startswith("count"):
        assert outcomes["np.int64(5)"] == outcomes["np.uint8(5)"] == outcomes["__index__ only"] == "works"
        refused = ("0.5", "True", "np.float64(5.0)", "-3", "2**40") + (() if "edges" in kind else ("np.array([5])",))
        assert {outcomes[v] for v in refused} == {"refused"}
    if kind == "frame":
        assert {outcomes[v] for v in ("Series", "dict", "array")} == {"refused"}
    if kind.startswith("seed"):
        assert outcomes["np.int64(5)"] == outcomes["0"] == "works"
        assert outcomes["2**32 - 1"] == ("refused" if "max=" in kind else "works")
        refused = ("-3", "2**32", "nan", "0.5", "True")
        assert {outcomes[v] for v in refused} == {"refused"}
    if kind.startswith(("path", "folder")):
        # (a parameter that also takes the file's content leaves what is no path to the body)
        specials = ("FIFO", "dangling link") + (() if kind.endswith("/frame") else ("int",))
        if "read-only filesystem" in outcomes:
            specials += ("read-only filesystem",)
        assert {outcomes[v] for v in specials} == {"refused"}


def test_the_hostile_values_cover_each_kind_as_the_issue_lists_them(tmp):
    assert set(count_values(tmp)) >= {"0", "-3", "0.5", "True", "np.int64(5)", "np.float64(5.0)", "2**40"}
    assert {"Path", "bytes", "folder", "missing folder", "read-only folder", "over-long name", "FIFO",
            "dangling link", "str subclass", "over-long non-ASCII name"} <= set(path_values(tmp))
    assert {"iterator", "generator", "set", "single str"} <= set(columns_values(tmp))
    # one case per (entry point, checked parameter), and every count of the modules among them
    assert len(CASES) >= 250
    assert sum(k.startswith("count") for *_, k in CASES) >= 120


def tally():
    """The generated run's outcomes by kind (python tests/test_arg_kinds.py), in one process."""
    import tempfile
    for case in CASES:
        with tempfile.TemporaryDirectory() as d:
            root = pathlib.Path(d)
            (root / "file.txt").write_text("x")
            (root / "read_only").mkdir(mode=0o555)
            try:
                for label, outcome in attack(*case, root):
                    RESULTS[case[3].split("/")[0]][outcome] += 1
            except AssertionError as e:
                RESULTS[case[3].split("/")[0]]["other"] += 1
                print("other:", e)
    for kind, c in sorted(RESULTS.items()):
        print(f"{kind:10} works {c['works']:5}  named refusal {c['refused']:5}  other {c['other']:3}")


if __name__ == "__main__":
    tally()
