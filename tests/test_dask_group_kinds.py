"""Grouping columns as users read them on dask: categoricals whose categories
the frame does not know (read back from Parquet files, or made by
astype("category") on the dask frame), and object columns holding values of
several Python types.  Every grouped entry point gives the table pandas gives
for the same rows (the computed frame), on the local cluster."""
import numpy as np
import pandas as pd
import pyarrow as pa
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")
distributed = pytest.importorskip("distributed")

from Velmora.Eval import Perf_Ledger  # noqa: E402
from Velmora.Feature import Drift_Gauge, Spread_View  # noqa: E402
from Velmora.WOE import Grade_Mapper  # noqa: E402
from dask_cases import _same, local_cluster  # noqa: E402,F401


def _frame(n=1200, seed=64):
    """Rows whose segment `g` is a category; the first rows hold only two of
    its four values, so the partitions' categories differ."""
    rng = np.random.default_rng(seed)
    s = np.round(rng.normal(size=n), 2)
    y = (rng.random(n) < 1 / (1 + np.exp(-2 * s))).astype("int64")
    g = rng.choice(["west", "east", "north", "south"], n)
    g[:300] = np.where(np.arange(300) % 2, "west", "east")
    return pd.DataFrame({"s": s, "s2": np.round(rng.normal(size=n), 1), "y": y, "g": g},
                        index=pd.Index(5_000 - 2 * np.arange(n), name="row"))


@pytest.fixture(scope="module")
def unknown_frames(tmp_path_factory):
    """The same rows as dask frames of unknown categories: six Parquet files
    written from pandas categoricals (the full categories in each file), read
    back; and astype("category") of a plain dask frame (each partition's own
    sorted categories).  Each with its pandas counterpart, the computed frame."""
    df = _frame()
    folder = tmp_path_factory.mktemp("cats")
    written = df.assign(g=df.g.astype(pd.CategoricalDtype(["west", "east", "north", "south"])))
    for k, (a, b) in enumerate(zip(range(0, 1200, 200), range(200, 1400, 200))):
        written.iloc[a:b].to_parquet(folder / f"part-{k}.parquet")
    frames = {"parquet": dd.read_parquet(str(folder)),
              "astype": dd.from_pandas(df, npartitions=5).astype({"g": "category"})}
    for ddf in frames.values():
        assert not ddf["g"].cat.known
    return {name: (ddf, ddf.compute()) for name, ddf in frames.items()}


def _evaluator(d):
    ev = Perf_Ledger.PerformanceEvaluator(tgt_name="y", scr_name="s")
    ev.add_dataset("a", d)
    return ev.evaluate(oot_grp_name="g", min_data_size=10, display=False)


GROUPED = {
    "cross_risk": lambda d: Perf_Ledger.cross_risk(d, ["s", "g"], "y", 4, binning_numeric=[True, False]),
    "proc_means_by_grp": lambda d: Spread_View.proc_means_by_grp(d, ["s", "s2"], ["g"]),
    "calculate_psi": lambda d: Drift_Gauge.calculate_psi(d, d, "s", group_by="g"),
    "get_gains_table": lambda d: Perf_Ledger.get_gains_table(d, dep="y", score="s", grp_name="g",
                                                             min_data_size=10),
    "get_woe_table": lambda d: Grade_Mapper.get_woe_table(d, "s", "y", grp_name="g", nbins=4)[0],
    "PerformanceEvaluator": _evaluator,
    "get_perf_summary": lambda d: Perf_Ledger.get_perf_summary(None, None, d, "y", scr_name="s", oot_grp_name="g",
                                                               min_data_size=10),
    "calculate_within_psi": lambda d: Drift_Gauge.calculate_within_psi(d, "g", "s"),
    "calculate_psi_within_dataset": lambda d: Drift_Gauge.calculate_psi_within_dataset(d, "g", ["s", "s2"]),
    "calculate_multigroup_psi_two_sets": lambda d: Drift_Gauge.calculate_multigroup_psi_two_sets(
        d, d, ["s", "s2"], group_name="g"),
}


@pytest.mark.parametrize("call", GROUPED.values(), ids=GROUPED.keys())
@pytest.mark.parametrize("kind", ["parquet", "astype"])
def test_grouped_by_a_category_of_unknown_categories_equals_pandas(unknown_frames, kind, call, local_cluster,
                                                                  monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    ddf, df = unknown_frames[kind]
    want = call(df.copy())
    with distributed.Client(local_cluster):
        got = call(ddf)
    assert len(want) > 0
    _same(got, want)


def test_psi_grouped_by_an_object_column_of_mixed_types_equals_pandas(local_cluster, monkeypatch):
    """Keys of several Python types: no shuffle (which needs keys of one type)
    reads them; each partition's distinct keys merge on the workers."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame().drop(columns="g")
    df["mix"] = pd.Series([1, "a", 2.5, "b", 3, None, "c", 4] * 150, index=df.index, dtype="object")
    want = Drift_Gauge.calculate_psi(df, df.iloc[::-1], "s", group_by="mix")
    with dask.config.set({"dataframe.convert-string": False}):   # the values as they are, not as text
        exp, act = dd.from_pandas(df, npartitions=4), dd.from_pandas(df.iloc[::-1], npartitions=3)
    assert exp["mix"].dtype == object
    with distributed.Client(local_cluster):
        got = Drift_Gauge.calculate_psi(exp, act, "s", group_by="mix")
    assert want.shape[0] >= 6
    _same(got, want)


def test_evaluator_by_group_reads_held_columns_and_counts_each_group_once(unknown_frames, local_cluster,
                                                                         monkeypatch):
    """Two targets by group on Parquet-read rows: the pandas table, with the
    group sizes of the one value_counts pass reused (no pass per group to
    count its rows: each group takes its evaluate_performance pass, the
    gains table's six and the pass that finds the empty bins its cuts leave
    inside the scores' range)."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    from Velmora.Core import Dask_Bridge

    ddf, df = unknown_frames["parquet"]
    ddf, df = ddf.assign(y2=(ddf.s2 > 0).astype("int64")), df.assign(y2=(df.s2 > 0).astype("int64"))

    def call(d):
        ev = Perf_Ledger.PerformanceEvaluator(tgt_name=["y", "y2"], scr_name="s")
        ev.add_dataset("a", d)
        return ev.evaluate(oot_grp_name="g", min_data_size=10, display=False)

    want = call(df.copy())
    with distributed.Client(local_cluster):
        Dask_Bridge.reset_gathered()
        got = call(ddf)
        passes, trips = Dask_Bridge.last_gathered()[2], Dask_Bridge.round_trips()
    _same(got, want)
    groups = df.g.nunique()
    assert passes <= 2 + 2 * 8 * groups
    # Every group and target waits for its passes with the others: the round
    # trips are those of one group's chain, whatever the number of groups.
    assert trips <= 2 + 8
    # Fewer rows than a group per wave: the groups one wave each, the same table.
    monkeypatch.setattr(Perf_Ledger, "_evaluator_wave_rows", 1)
    with distributed.Client(local_cluster):
        Dask_Bridge.reset_gathered()
        _same(call(ddf), want)
        assert Dask_Bridge.round_trips() > 2 * groups * (trips - 2)


# Groups made on the dask frame by astype: dask's optimizer moved a lazy row
# filter of a group below the astype, where it read the values before the
# conversion (floats 1.2, 1.7 for the int 1; a missing value for pandas
# 2.3's text '<NA>'), and the group selected no row.
_ASTYPE_CALLS = {
    "gains": lambda d, k: Perf_Ledger.get_gains_table(d, score="s", dep="y", grp_name=k),
    "psi": lambda d, k: Drift_Gauge.calculate_psi(d, d, "s", group_by=k),
    "evaluator": lambda d, k: _evaluate(d, k),
}


def _evaluate(d, key):
    ev = Perf_Ledger.PerformanceEvaluator(tgt_name="y", scr_name="s")
    ev.add_dataset("a", d)
    return ev.evaluate(oot_grp_name=key, min_data_size=10, display=False)


@pytest.mark.parametrize("key", ["m", "g"], ids=["int-of-floats", "str-of-text-with-missing"])
@pytest.mark.parametrize("call", _ASTYPE_CALLS.values(), ids=_ASTYPE_CALLS.keys())
def test_groups_made_by_astype_select_the_rows_the_frame_holds(call, key, tmp_path, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    rng = np.random.default_rng(11)
    n = 600
    df = pd.DataFrame({"s": np.round(rng.normal(size=n), 2), "y": rng.integers(0, 2, n),
                       "m": rng.choice([1.2, 1.7, 2.4, 3.1], n),
                       "g": pd.Series(rng.choice(["a", "b", None], n), dtype="object")})
    for i, (a, b) in enumerate([(0, 250), (250, n)]):
        df.iloc[a:b].to_parquet(tmp_path / f"part.{i}.parquet")
    ddf = dd.read_parquet(str(tmp_path)).astype({"m": "int64", "g": "str"})
    with dask.config.set(scheduler="sync"):
        want = call(ddf.compute(), key)
        _same(call(ddf, key), want)


# pyarrow text groups as a Parquet or Arrow read gives them: large_string with
# a missing value, and dictionary-encoded text.  In memory the object column's
# table; on dask the table of the computed frame.
_PYARROW_GROUPS = {
    "large_string": lambda g: g.astype("large_string[pyarrow]"),
    "dictionary": lambda g: g.astype(pd.ArrowDtype(pa.dictionary(pa.int32(), pa.string()))),
}


@pytest.mark.parametrize("make", _PYARROW_GROUPS.values(), ids=_PYARROW_GROUPS.keys())
@pytest.mark.parametrize("call", ["gains", "woe", "summary", "evaluator"])
def test_a_pyarrow_text_group_with_missing_values_equals_the_object_column(call, make, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    calls = {"gains": _ASTYPE_CALLS["gains"], "evaluator": _ASTYPE_CALLS["evaluator"],
             "woe": lambda d, k: Grade_Mapper.get_woe_table(d, "s", "y", grp_name=k, nbins=4)[0],
             "summary": lambda d, k: Perf_Ledger.get_perf_summary(None, None, d, "y", scr_name="s", oot_grp_name=k,
                                                                  min_data_size=10, display=False)}
    rng = np.random.default_rng(5)
    n = 600
    g = pd.Series(rng.choice(["a", "b", None], n), dtype="object")
    df = pd.DataFrame({"s": np.round(rng.normal(size=n), 2), "y": rng.integers(0, 2, n)})
    want = calls[call](df.assign(g=g), "g")
    assert want["g"].isna().any()
    held = df.assign(g=make(g))
    with dask.config.set(scheduler="sync"):
        _same(calls[call](held, "g"), want)
        lazy = dd.from_pandas(held, npartitions=3)
        _same(calls[call](lazy, "g"), calls[call](lazy.compute(), "g"))
