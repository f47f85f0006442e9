"""The score tables and curves on dask take every kind of the pandas kinds table (tests/test_input_kinds.py's
KINDS: targets, scores and groups as users hold them) as a dask column, from `dd.from_pandas` and, where the kind
survives it, read back from Parquet files (a category then has categories the frame does not know), and give what
pandas gives for the same rows (the computed column): the table with its dtypes, or the exception's type and text.

One table of (call, kind), one comparison.  Small frames, three partitions, the synchronous scheduler: what is
checked is how each partition's column is read, the same on every scheduler."""
import warnings

import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")
pytest.importorskip("dask.array")

from Velmora.Eval import Perf_Ledger  # noqa: E402
from Velmora.Eval import score_lens as sl  # noqa: E402
from Velmora.Feature import Drift_Gauge  # noqa: E402

from test_input_kinds import KINDS as INPUT_KINDS  # noqa: E402

# The pandas kinds table, and the categories of numbers users make of a target or a score.
KINDS = {**INPUT_KINDS,
         ("target", "category of ints"): (lambda v: v.astype("int64").astype("category"), None, "same"),
         ("score", "category of floats"): (lambda v: v.astype("float64").astype("category"), None, "same")}

N = 48
_rng = np.random.default_rng(96)
# Plain values of each role: a 0/1 target, a points-scale score with ties (its Int64 and int kinds are whole
# numbers), text groups.
PLAIN = {
    "target": pd.Series(_rng.integers(0, 2, N), dtype="int64"),
    "score": pd.Series(np.round(_rng.normal(600, 40, N) / 5) * 5),
    "group": pd.Series(_rng.choice(["east", "west", "north"], N), dtype="object"),
}
PLAIN["target"].iloc[:4] = [0, 1, 0, 1]          # both classes in the first partition

CALLS = {
    "calc_roc": lambda y, s, g: sl.calc_roc(y, s),
    "calc_pr": lambda y, s, g: sl.calc_pr(y, s),
    "calc_equid_pct": lambda y, s, g: sl.calc_equid_pct(y, s, bins=4),
    "calc_fixed_pct": lambda y, s, g: sl.calc_fixed_pct(y, s, bin_edges=[-np.inf, 580, 620, np.inf]),
    "calc_equid_dist": lambda y, s, g: sl.calc_equid_dist(y, s, bins=4),
    "calc_lift_apt": lambda y, s, g: sl.calc_lift_apt(y, s, 0.5, 2.0, 0.5),
    "get_gains_table": lambda y, s, g: Perf_Ledger.get_gains_table(y.to_frame("y").assign(s=s), dep="y", score="s",
                                                                   nbins=4),
    "calculate_psi": lambda y, s, g: Drift_Gauge.calculate_psi(s.to_frame("s"), s.to_frame("s"), "s", buckets=4,
                                                             return_details=True)[1],
    "calc_equid_pct/group": lambda y, s, g: sl.calc_equid_pct(y, s, g, bins=4),
    "calc_fixed_pct/group": lambda y, s, g: sl.calc_fixed_pct(y, s, g, bin_edges=[-np.inf, 580, 620, np.inf]),
    "calc_equid_dist/group": lambda y, s, g: sl.calc_equid_dist(y, s, g, bins=4),
}
GROUPED = {c for c in CALLS if c.endswith("/group")}

# Every ungrouped call takes every target and score kind; the grouped tables read their three columns in one
# function, so each takes every group kind and one of them every target and score kind.
# The gains table (a frame's columns) takes every target kind.
CASES = [(call, role, label) for call in CALLS for (role, label) in KINDS if role in PLAIN
         if (role == "group") == (call in GROUPED) or (call == "calc_equid_pct/group" and role != "group")
         if call not in ("get_gains_table", "calculate_psi") or role == "score" or (call, role) == ("get_gains_table",
                                                                                                    "target")]
ROADS = ("from_pandas", "parquet")


def _frame(role, label):
    make = KINDS[(role, label)][0]
    cols = {r: PLAIN[r] for r in PLAIN}
    cols[role] = make(PLAIN[role].copy()).reset_index(drop=True)
    return pd.DataFrame({"y": cols["target"], "s": cols["score"], "g": cols["group"]}).set_axis(
        pd.Index(np.arange(N) * 3 + 7, name="row"))


@pytest.fixture(scope="module")
def dask_frames(tmp_path_factory):
    """frames(role, label, road) -> the dask frame of that kind, or None where the kind does not survive the road."""
    made = {}

    def frames(role, label, road):
        key = (role, label, road)
        if key not in made:
            df = _frame(role, label)
            if road == "from_pandas":
                made[key] = dd.from_pandas(df, npartitions=3)
            else:
                folder = tmp_path_factory.mktemp("kind")
                try:
                    for i, (a, b) in enumerate([(0, 11), (11, 30), (30, N)]):
                        df.iloc[a:b].to_parquet(folder / f"part.{i}.parquet")
                    made[key] = dd.read_parquet(str(folder))
                except (TypeError, ValueError, NotImplementedError, ImportError) as e:  # noqa: F841 - not storable
                    made[key] = None
        return made[key]
    return frames


def _outcome(call, y, s, g):
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return CALLS[call](y, s, g), None
    except Exception as e:  # noqa: BLE001 - the error is the outcome compared
        return None, e


# Known faults on the dask road: each is expected to fail; a pass is reported (-rX), not failed, and says which
# entry to delete.  (case: the pandas lines it fails on, "3" pandas 3, "2" pandas 2.3)
KNOWN_FAULTS = {
    # string_view groups on pandas 3: dask's own from_pandas fails on them (its string conversion takes rows
    # pyarrow has no kernel for), before any call of ours.
    'calc_equid_dist/group-group-string_view[pyarrow] with missing-from_pandas': '3',
    'calc_equid_dist/group-group-string_view[pyarrow] with missing-parquet': '3',
    'calc_equid_dist/group-group-string_view[pyarrow]-from_pandas': '3',
    'calc_equid_dist/group-group-string_view[pyarrow]-parquet': '3',
    'calc_equid_pct/group-group-string_view[pyarrow] with missing-from_pandas': '3',
    'calc_equid_pct/group-group-string_view[pyarrow] with missing-parquet': '3',
    'calc_equid_pct/group-group-string_view[pyarrow]-from_pandas': '3',
    'calc_equid_pct/group-group-string_view[pyarrow]-parquet': '3',
    'calc_fixed_pct/group-group-string_view[pyarrow] with missing-from_pandas': '3',
    'calc_fixed_pct/group-group-string_view[pyarrow] with missing-parquet': '3',
    'calc_fixed_pct/group-group-string_view[pyarrow]-from_pandas': '3',
    'calc_fixed_pct/group-group-string_view[pyarrow]-parquet': '3',
}


def _params():
    for call, role, label in CASES:
        for road in ROADS:
            case = f"{call}-{role}-{label}-{road}"
            marks = [pytest.mark.xfail(strict=False, reason="the dask road reads this kind apart from pandas")] \
                if ("3" if pd.__version__ >= "3" else "2") in KNOWN_FAULTS.get(case, "") else []
            yield pytest.param(call, role, label, road, id=case, marks=marks)


@pytest.mark.parametrize("call, role, label, road", _params())
def test_each_kind_on_dask_gives_the_pandas_outcome(call, role, label, road, dask_frames, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    ddf = dask_frames(role, label, road)
    if ddf is None:
        pytest.skip(f"{label} is not stored in Parquet")
    if road == "parquet":
        column = {"target": "y", "score": "s", "group": "g"}[role]
        if ddf[column].dtype == dask_frames(role, label, "from_pandas")[column].dtype and role != "group":
            pytest.skip("read back as the from_pandas column's dtype")
    with dask.config.set(scheduler="sync"):
        rows = ddf.compute()
        want, want_err = _outcome(call, rows.y, rows.s, rows.g)
        got, got_err = _outcome(call, ddf.y, ddf.s, ddf.g)
    if want_err is not None or got_err is not None:
        assert (type(got_err), str(got_err)) == (type(want_err), str(want_err))
        return
    pd.testing.assert_frame_equal(got, want, check_exact=True)


@pytest.mark.parametrize("beside", ["y_true", "y_score"])
def test_values_held_in_memory_beside_a_dask_series_pair_by_position(beside, monkeypatch):
    """A pandas Series (on an index of its own), an array or a list beside a dask Series: paired by position, as
    the in-memory road pairs them, the table pandas gives; lengths that differ get pandas' refusal."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame("target", "int64")
    ddf = dd.from_pandas(df, npartitions=3)
    calls = [c for c in CALLS if c not in GROUPED and c not in ("calc_roc", "get_gains_table", "calculate_psi")]
    with dask.config.set(scheduler="sync"):
        for held in (df[{"y_true": "y", "y_score": "s"}[beside]].reset_index(drop=True).iloc[::-1].iloc[::-1],
                     df[{"y_true": "y", "y_score": "s"}[beside]].to_numpy().tolist()):
            y, s = (held, ddf.s) if beside == "y_true" else (ddf.y, held)
            for call in calls:
                pd.testing.assert_frame_equal(CALLS[call](y, s, None), CALLS[call](df.y, df.s, None),
                                              check_exact=True, obj=call)
        short = df.y.iloc[:-1] if beside == "y_true" else df.s.iloc[:-1]
        y, s = (short, ddf.s) if beside == "y_true" else (ddf.y, short)
        in_memory = (short, df.s) if beside == "y_true" else (df.y, short)
        for call in calls:
            with pytest.raises(ValueError) as on_pandas:
                CALLS[call](*in_memory, None)
            with pytest.raises(ValueError) as on_dask:
                CALLS[call](y, s, None)
            assert str(on_dask.value) == str(on_pandas.value), call


@pytest.mark.parametrize("beside", ["y_true", "y_score"])
def test_containers_held_beside_a_dask_series_are_read_as_on_pandas(beside, monkeypatch):
    """A masked array (its masked entries missing), a tuple, an Index, an array of two dimensions beside a dask
    Series: pandas' outcome for the same container, to the word; a dask Array (no partitions to pair by position)
    is refused naming it."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame("target", "int64")
    ddf = dd.from_pandas(df, npartitions=3)
    values = df[{"y_true": "y", "y_score": "s"}[beside]].reset_index(drop=True)
    masked = np.isin(np.arange(N), [3, 8, 30])
    held = {"masked": np.ma.masked_array(values.to_numpy(), mask=masked), "tuple": tuple(values.tolist()),
            "Index": pd.Index(values), "(n, 1)": values.to_numpy().reshape(-1, 1)}
    calls = [c for c in CALLS if c not in GROUPED and c not in ("calc_roc", "get_gains_table", "calculate_psi")]
    with dask.config.set(scheduler="sync"):
        for label, h in held.items():
            for call in calls:
                y, s = (h, ddf.s) if beside == "y_true" else (ddf.y, h)
                want, want_err = _outcome(call, *((h, df.s) if beside == "y_true" else (df.y, h)), None)
                got, got_err = _outcome(call, y, s, None)
                if want_err is not None or got_err is not None:
                    assert (type(got_err), str(got_err)) == (type(want_err), str(want_err)), (label, call)
                else:
                    pd.testing.assert_frame_equal(got, want, check_exact=True, obj=f"{call} {label}")
        lazy = dask.array.from_array(values.to_numpy(), chunks=16)
        for call in calls + ["calc_roc"]:
            y, s = (lazy, ddf.s) if beside == "y_true" else (ddf.y, lazy)
            with pytest.raises(TypeError, match=beside + " must be a dask Series too"):
                CALLS[call](y, s, None)


@pytest.mark.parametrize("call", sorted(GROUPED))
def test_a_category_group_made_on_the_dask_frame(call, monkeypatch):
    """astype("category") on the dask frame: categories only the partitions know (each its own, sorted)."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame("target", "int64")
    ddf = dd.from_pandas(df, npartitions=3)
    with dask.config.set(scheduler="sync"):
        g = ddf.g.astype("category")
        rows = ddf.assign(g=g).compute()
        want = CALLS[call](rows.y, rows.s, rows.g)
        assert len(want) > 0
        pd.testing.assert_frame_equal(CALLS[call](ddf.y, ddf.s, g), want, check_exact=True)


def test_lift_refusals_name_the_call_made(monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame("target", "text 1/0")
    ddf = dd.from_pandas(df, npartitions=3)
    with dask.config.set(scheduler="sync"):
        for y, s in ((df.y, df.s), (ddf.y, ddf.s)):
            with pytest.raises(ValueError, match=r"^calc_lift_apt: y_true must hold 1 \(bad\) and 0 \(good\), got '"):
                sl.calc_lift_apt(y, s, 0.5, 2.0, 0.5)


def test_a_psi_edge_at_zero_has_one_label_on_both_roads(monkeypatch):
    """A percentile that lands on a run of -0.0 values: pandas' percentile picked -0.0, the dask road counts it as
    0.0; the detail table says 0.0 on both."""
    from Velmora.Feature import Drift_Gauge
    monkeypatch.setenv("TQDM_DISABLE", "1")
    e = pd.DataFrame({"x": [-0.0] * 50 + [1.0] * 50, "g": ["a", "b"] * 50})
    a = e.iloc[::-1].reset_index(drop=True)
    calls = {"calculate_psi": lambda e, a: Drift_Gauge.calculate_psi(e, a, "x", buckets=4, return_details=True)[1],
             "_calculate_single_psi": lambda e, a: Drift_Gauge._calculate_single_psi(e.x, a.x, buckets=4,
                                                                                   return_details=True)[1],
             "group_by": lambda e, a: Drift_Gauge.calculate_psi(e, a, "x", buckets=4, group_by="g",
                                                                return_details=True)[1][("a",)]}
    with dask.config.set(scheduler="sync"):
        for name, call in calls.items():
            want = call(e, a)
            assert str(want.index[0]) == "(-inf, 0.0]", name
            pd.testing.assert_frame_equal(call(dd.from_pandas(e, npartitions=2), dd.from_pandas(a, npartitions=2)),
                                          want, check_exact=True, obj=name)


@pytest.mark.parametrize("call", ["calc_roc", "calc_pr", "calc_equid_pct", "calc_equid_pct/group"])
def test_a_text_target_is_refused_naming_its_values_in_row_order(call, monkeypatch):
    """The first partition holds '1' only, a later one '0' first: pandas names '1', '0' (row order); each
    partition's own refusal named its values alone, in the order the tasks ran."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame("target", "int64")
    df["y"] = np.where(np.arange(N) < 16, "1", np.where(np.arange(N) < 20, "0", df.y.astype(str))).astype(object)
    ddf = dd.from_pandas(df, npartitions=3)
    with dask.config.set(scheduler="sync"):
        rows = ddf.compute()
        with pytest.raises(ValueError, match=r": y_true must hold 1 \(bad\) and 0 \(good\), got '1', '0'$") as want:
            CALLS[call](rows.y, rows.s, rows.g)
        with pytest.raises(ValueError) as got:
            CALLS[call](ddf.y, ddf.s, ddf.g)
    assert str(got.value) == str(want.value)


@pytest.mark.parametrize("call", ["calc_roc", "calc_equid_pct/group", "calc_fixed_pct/group"])
def test_numbers_other_than_0_and_1_are_named_in_row_order(call, monkeypatch):
    """Each partition holds its own number other than 0 and 1: pandas names all of them in row order, where the
    counting pass named those of the partition that refused first."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame("target", "int64")
    df.iloc[[2, 20, 40], df.columns.get_loc("y")] = [3, 2, 5]
    ddf = dd.from_pandas(df, npartitions=3)
    assert ddf.y.map_partitions(lambda p: p.gt(1).sum()).compute().tolist() == [1, 1, 1]
    with dask.config.set(scheduler="sync"):
        with pytest.raises(ValueError, match=r"got 3, 2, 5$") as want:
            CALLS[call](df.y, df.s, df.g)
        with pytest.raises(ValueError) as got:
            CALLS[call](ddf.y, ddf.s, ddf.g)
    assert str(got.value) == str(want.value)


@pytest.mark.parametrize("call", [c for c in CALLS if c not in ("get_gains_table", "calculate_psi")])
def test_a_pyarrow_decimal_score_is_read_as_its_decimal_numbers(call, monkeypatch):
    """A decimal score read back from Parquet (a pyarrow decimal) is the Decimal numbers it holds: the table the
    same numbers held as objects give, on pandas (it ended in numpy's casting errors, or kept Decimal columns)."""
    import pyarrow as pa
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame("score", "object Decimal")
    held = df.s.astype(pd.ArrowDtype(pa.decimal128(12, 2)))
    pd.testing.assert_frame_equal(CALLS[call](df.y, held, df.g), CALLS[call](df.y, df.s, df.g), check_exact=True)


# ---------------------------------------------------------------- the calls beside the score tables
#
# The gains table, the PSI, the monotone binner and the grouped means read the same kinds on dask as on pandas:
# one table of (call, kind), each call on the roles it reads, compared with the pandas call on the same rows.

def _int_group(v):
    g = v.map({"east": 1, "west": 2, "north": 3}).astype("int64[pyarrow]")
    g.iloc[4] = None
    return g


BESIDE_KINDS = {
    ("score", "category of floats"): lambda v: v.astype("float64").astype("category"),
    ("score", "category of ints"): lambda v: v.astype("int64").astype("category"),
    ("score", "bool[pyarrow]"): lambda v: (v > v.median()).astype("bool[pyarrow]"),
    ("score", "text"): lambda v: v.astype(str).astype(object),
    ("score", "decimal128[pyarrow]"): lambda v: v.astype(pd.ArrowDtype(pa.decimal128(12, 2))),
    ("score", "bool"): lambda v: v > v.median(),
    ("target", "bool[pyarrow]"): KINDS[("target", "bool[pyarrow]")][0],
    ("target", "category of ints"): KINDS[("target", "category of ints")][0],
    ("target", "text 1/0"): KINDS[("target", "text 1/0")][0],
    ("target", "datetime64"): KINDS[("target", "datetime64")][0],
    ("group", "int64[pyarrow] with missing"): _int_group,
}


def _binner(d):
    from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner
    return MonotoneWOEBinner(["s"], "y", n_init_bins=4).fit(d).get_final_bins()


BESIDE_CALLS = {
    "get_gains_table": (("score", "target"), lambda d: Perf_Ledger.get_gains_table(d, dep="y", score="s", nbins=4)),
    "get_gains_table/group": (("group",), lambda d: Perf_Ledger.get_gains_table(d, dep="y", score="s", nbins=4,
                                                                                 grp_name="g", min_data_size=5)),
    "calculate_psi": (("score",), lambda d: _psi(d, None)),
    "calculate_psi/group": (("group",), lambda d: _psi(d, "g")),
    "MonotoneWOEBinner.fit": (("score", "target"), _binner),
    "proc_means_by_grp": (("group", "score"), lambda d: _means(d)),
}
# Known differences, by (call, role, label): the reason, and whether the case must still fail (none left).
BESIDE_LEFT = {}


def _psi(d, group):
    from Velmora.Feature import Drift_Gauge
    return Drift_Gauge.calculate_psi(d, d, "s", buckets=4, group_by=group, return_details=True)


def _means(d):
    from Velmora.Feature import Spread_View
    return Spread_View.proc_means_by_grp(d, ["s"], ["g"])


def _beside_params():
    for call, (roles, _) in BESIDE_CALLS.items():
        for (role, label) in BESIDE_KINDS:
            if role in roles:
                left = BESIDE_LEFT.get((call, role, label))
                marks = [pytest.mark.xfail(reason=left[0], strict=left[1])] if left else []
                for road in ROADS:
                    yield pytest.param(call, role, label, road, marks=marks, id=f"{call}-{role}-{label}-{road}")


@pytest.fixture(scope="module")
def beside_frames(tmp_path_factory):
    """frames(role, label, road) -> (the dask frame of that kind, the same rows in pandas)."""
    made = {}

    def frames(role, label, road):
        key = (role, label, road)
        if key not in made:
            df = _frame("target", "int64")
            col = {"target": "y", "score": "s", "group": "g"}[role]
            df[col] = BESIDE_KINDS[(role, label)](df[col].reset_index(drop=True)).set_axis(df.index)
            if road == "from_pandas":
                ddf = dd.from_pandas(df, npartitions=3)
            else:
                # Small files of uneven sizes: a selection of fewer columns has them fused into fewer partitions.
                folder = tmp_path_factory.mktemp("beside")
                for i, (a, b) in enumerate(zip([0, 5, 11, 12, 30], [5, 11, 12, 30, N])):
                    df.iloc[a:b].to_parquet(folder / f"part.{i}.parquet")
                ddf = dd.read_parquet(str(folder))
            with dask.config.set(scheduler="sync"):
                made[key] = (ddf, ddf.compute())
        return made[key]
    return frames


def _computed(r):
    if hasattr(r, "compute"):
        return r.compute()
    if isinstance(r, dict):
        return {k: _computed(v) for k, v in r.items()}
    if isinstance(r, tuple):
        return tuple(_computed(v) for v in r)
    return r


@pytest.mark.parametrize("call, role, label, road", _beside_params())
def test_calls_beside_the_score_tables_read_each_kind_as_pandas(call, role, label, road, beside_frames,
                                                                monkeypatch):
    from dask_cases import _same
    monkeypatch.setenv("TQDM_DISABLE", "1")
    ddf, rows = beside_frames(role, label, road)
    run = BESIDE_CALLS[call][1]

    def outcome(d):
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                return _computed(run(d)), None
        except Exception as e:  # noqa: BLE001 - the error is the outcome compared
            return None, e
    with dask.config.set(scheduler="sync"):
        want, want_err = outcome(rows.copy())
        got, got_err = outcome(ddf)
    if want_err is not None or got_err is not None:
        assert (type(got_err), str(got_err)) == (type(want_err), str(want_err))
        return
    _same(got, want)
