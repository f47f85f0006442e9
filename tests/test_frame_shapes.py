"""Frames of every shape at every parameter the binding layer declares a frame.

Each (entry point, frame parameter) of the declared table gets four frames in place of the plain one: no
rows, one row, every value missing (NaN / None), and every column name twice.  The call must give a result,
or refuse the frame by a ValueError/TypeError in our own words (the message begins with the call's name or
one of its parameters), leaving the caller's frame as it was and writing no file.  A library's words
(pandas' "No objects to concatenate", scikit-learn's "Found array with 0 sample(s)", ...) fail the case.
The calls are built as the column-name attack builds them (test_arg_kinds_columns.call), so an entry point
or frame parameter added later is covered by its declaration.
"""
import re
import warnings

import numpy as np
import pandas as pd
import pytest

import test_arg_kinds_columns as tc  # noqa: E402

CASES = [(m, q, p.name) for m, q, _, params in tc.ENTRIES for p in params
         if tc.base(tc.kind_of(m, q, p.name)) == "frame" and q not in tc.HEAVY]
ROWS = 24


def _all_missing(frame):
    # (the row labels are kept: a table the package makes may hold its bins there)
    f = frame.iloc[:ROWS]
    return pd.DataFrame({c: np.full(len(f), np.nan) if f[c].dtype.kind in "fiub" else np.full(len(f), None, object)
                         for c in f.columns}, index=f.index)


# Each shape made of the frame the parameter is given in the plain call (a model's features: their columns).
SHAPES = {
    "empty": lambda frame: frame.iloc[:0].copy(),
    "one_row": lambda frame: frame.iloc[:1].copy(),
    "all_missing": _all_missing,
    "names_twice": lambda frame: pd.concat([frame.iloc[:ROWS]] * 2, axis=1),
}


# The names a refusal may begin with besides the call's own: the entry points it calls on the way (their
# refusals name themselves), and the gains table the score calls share.
OWN_HEADS = {part for _, q, _, _ in tc.ENTRIES for part in (q, *q.split("."))} - {"__init__"} | {"gains table", "performance summary"}
# The shared readers of a table the package makes name it by what it is: a WOE mapping table, a target pivot,
# a share column of a WOE table.
OWN_HEADS |= {"WOE mapping table", "target pivot", "share column"}


def our_words(message, module, qualname):
    """Whether a refusal begins with the call's name (Class.method, method, Class for __init__), one of its
    parameters (an object's method: its constructor's too), or an entry point of the package it calls."""
    cls, _, meth = qualname.rpartition(".")
    heads = OWN_HEADS | {qualname, meth, cls} - {"", "__init__"}
    heads |= {p.name for p in tc.FUNCS[(module, qualname)][1]}
    if cls:
        heads |= {p.name for p in tc.FUNCS.get((module, f"{cls}.__init__"), (None, []))[1]}
    head = message.strip().split(":", 1)[0].split("(", 1)[0]
    return head in heads or head.split(" ", 1)[0] in heads


PLAIN = {}


def plain_runs(module, qualname, tmp):
    """Whether the entry point's plain call runs (the shapes are judged against a call that works)."""
    if (module, qualname) not in PLAIN:
        d = tmp / "plain"
        d.mkdir()
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                tc.call(module, qualname, tc.FRAME.copy(), {}, d)
        except Exception:
            PLAIN[(module, qualname)] = False
        else:
            PLAIN[(module, qualname)] = True
        finally:
            tc.plt.close("all")
    return PLAIN[(module, qualname)]


def shaped(module, qualname, name, shape, tmp):
    """The shape of the frame the parameter is given in the plain call (a model's features: their columns; a
    table the package makes of the frame: that table; a dask frame: the shape of its rows, on dask), or None
    where no such frame can be made (dask takes no column name twice)."""
    make = tc.derived(module, qualname, name)
    plain = make(tc.FRAME.copy(), {}, tmp) if make else tc.FRAME[tc.FEATURES] if name in tc.MODEL_X else tc.FRAME
    if not isinstance(plain, pd.DataFrame) and hasattr(plain, "compute"):
        try:
            return tc._dask(SHAPES[shape](plain.compute()))
        except Exception:  # noqa: BLE001 - dask refuses to build it
            return None
    return SHAPES[shape](plain) if isinstance(plain, pd.DataFrame) else None


def outcome(module, qualname, name, shape, tmp):
    """"result", or "refused" when the call refuses the frame in our words; a library's words fail."""
    if not plain_runs(module, qualname, tmp):
        return "no plain call"
    tmp = tmp / "shaped"
    tmp.mkdir()
    frame = shaped(module, qualname, name, shape, tmp)
    if frame is None:
        return "no such frame"
    before = frame.copy()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        try:
            tc.call(module, qualname, tc.FRAME.copy(), {}, tmp, name, frame)
        except Exception as refused:
            # (an IndexError for a position the table has no row at, in our words)
            assert isinstance(refused, (ValueError, TypeError, IndexError)), f"{type(refused).__name__}: {refused}"
            msg = str(refused)
            assert our_words(msg, module, qualname), f"{type(refused).__name__}: {msg}"
            assert tc.listing(tmp) == [], msg
            if isinstance(frame, pd.DataFrame):
                pd.testing.assert_frame_equal(frame, before)
            return "refused"
        finally:
            tc.plt.close("all")
    return "result"


# Shapes that still end in a library's words (or in our words without the call's name), each a fault to
# mend: strict, so a mended one fails here until it leaves the list.
KNOWN = {
    ("SimpleAugmentInferrer.infer", "df_approved"): ("empty", "all_missing"),   # numpy: "p < 0, p > 1 or p is NaN"
    ("ParcelingInferrer.infer", "df_rejected"): ("empty", "all_missing"),       # pandas: "Cannot cut empty array"
    ("NumVarBinning.calc_equi_cutpoints", "df"): ("all_missing",),             # our words, without the call's name
    ("NumVarBinning.equi_binning", "df"): ("all_missing",),
    ("NumVarBinning.auto_binning", "df"): ("empty", "all_missing"),
    ("LRMaster.fit", "data"): ("one_row",),                                     # scikit-learn: "only one class"
    ("LRMaster.stepwise_selection", "data"): ("one_row",),
    ("LRMaster.calibrate_model", "train_df"): ("one_row", "all_missing"),       # scikit-learn's fold and NaN checks
    ("LRMaster.predict", "data"): ("all_missing",),                             # scikit-learn: "Input X contains NaN"
    ("LRMaster.predict_proba", "data"): ("all_missing",),
    ("LRMaster.eval_calibrated_outcome", "evalset"): ("all_missing",),
    ("TextEncryptor.decrypt_dataframe", "data"): ("all_missing",),                # "Decrypt Failed! ..." for a missing cell
    ("VarExtractionInsights.plot_woe", "data"): ("all_missing",),               # pandas: "bins must increase monotonically"
    ("get_group_woe_table", "data"): ("empty", "all_missing"),                  # pandas: "Expected a one-dimensional object"
}


def known(qualname, name, shape):
    return shape in KNOWN.get((qualname, name), ())


# The shapes of one entry point share its plain call (PLAIN: per process), so they run on one worker.
@pytest.mark.parametrize("module, qualname, name, shape", [
    pytest.param(*case, shape, marks=[pytest.mark.xdist_group(f"shapes:{case[0]}.{case[1]}")] + tc.drawn(case[1])
                 + ([pytest.mark.xfail(strict=True, raises=AssertionError, reason="a library's words")]
                    if known(case[1], case[2], shape) else []))
    for case in CASES for shape in SHAPES
], ids=[f"{q}.{n}-{shape}" for _, q, n in CASES for shape in SHAPES])
def test_a_frame_of_any_shape_gives_a_result_or_a_refusal_in_our_words(module, qualname, name, shape, tmp_path):
    got = outcome(module, qualname, name, shape, tmp_path)
    if got in ("no plain call", "no such frame"):
        pytest.skip(got)
    # Every column of the frame is named twice: a call reads the column it was named or refuses, so no
    # call gives a result (one that took a copy of each name silently would read the wrong column).
    # A frame declared `dups` takes such columns by design (a frame class of our own, as pandas does).
    if shape == "names_twice" and "dups" not in tc.kind_of(module, qualname, name).split("/"):
        assert got == "refused"


def test_the_shapes_cover_every_declared_frame_parameter():
    assert len(CASES) >= 200
    assert {q for _, q, _ in CASES} >= {"LRMaster.fit", "WOEPlotter.plot_group", "tie_score_rate", "get_max_nbins"}
    assert set(KNOWN) <= {(q, n) for _, q, n in CASES}


def tally():
    """The outcome counts (by hand, from tests/: python -c 'import test_frame_shapes as t; t.tally()')."""
    import collections
    import pathlib
    import tempfile
    counts = collections.Counter()
    for m, q, n in CASES:
        for shape in SHAPES:
            with tempfile.TemporaryDirectory() as d:
                try:
                    counts[(shape, outcome(m, q, n, shape, pathlib.Path(d)))] += 1
                except AssertionError as e:
                    counts[(shape, "FAILED")] += 1
                    print("FAILED", q, n, shape, str(e)[:200])
    print(len({(m, q) for m, q, _ in CASES}), "calls", len(CASES), "frame parameters", dict(counts))
    return counts
