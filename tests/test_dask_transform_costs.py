"""What a dask transform pays per partition: mapping_woe parses its mapping
table once per process (not once per partition and variable) from a copy
of its own, and the native bin lookup every mapping shares finds a value's
bin on many edges and on left-closed bins as pandas.cut does."""
import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Cut_Engine as CE  # noqa: E402
from Velmora.WOE import Grade_Mapper as GM  # noqa: E402


def _table(frame, bins):
    """An upper-case mapping table: `bins` maps each variable to its inner
    edges; WOE values distinct per bin; labels as the binning service writes
    them, left-closed when `right` is False."""
    parts = []
    for var, (inner, right) in bins.items():
        edges = [-np.inf, *inner, np.inf]
        labels = CE.get_bin_range(edges, precision=5, ascending=True, left_sign="(" if right else "[",
                                  right_sign="]" if right else ")")
        parts.append(pd.DataFrame({"VAR": var, "BIN_NUM": range(len(labels)), "BIN_RANGE": labels,
                                   "WOE": np.linspace(-1.0, 1.0, len(labels)), "N": 1, "IV": 0.0}))
    return pd.concat(parts, ignore_index=True)


def _frame(n=4000, seed=5):
    rng = np.random.default_rng(seed)
    # On a 0.25 grid: many values fall on an edge exactly.
    return pd.DataFrame({"a": np.round(rng.normal(size=n) * 8) / 4, "b": np.round(rng.normal(size=n) * 8) / 4},
                        index=np.arange(n) % 101)


@pytest.mark.parametrize("nedges", [5, 20, 45])
@pytest.mark.parametrize("right", [True, False])
def test_mapping_finds_bins_as_pandas_cut(nedges, right):
    """Up to 32 edges are counted, more are searched: both on right- and
    left-closed bins, a value on an edge in the bin pandas.cut gives it."""
    df = _frame()
    inner = list(np.linspace(-3.0, 3.0, nedges))
    table = _table(df, {"a": (inner, right)})
    got = GM.mapping_woe(df, ["a"], table, drop_bin_info=False)
    codes = pd.cut(df["a"], [-np.inf, *inner, np.inf], right=right).cat.codes.to_numpy()
    woe = table["WOE"].to_numpy()[codes]
    np.testing.assert_array_equal(got["a_woe"].to_numpy(), woe)
    assert got["_BIN_NUM_"].tolist() == codes.tolist()


@pytest.fixture
def parses(monkeypatch):
    """Counts the parses of a mapping table's labels (one per variable per parse)."""
    calls = []
    real = GM.get_bin_range_list

    def counting(*args, **kwargs):
        calls.append(1)
        return real(*args, **kwargs)

    monkeypatch.setattr(GM, "get_bin_range_list", counting)
    monkeypatch.setenv("TQDM_DISABLE", "1")
    return calls


@pytest.mark.parametrize("scheduler", ["sync", "threads"])
def test_mapping_table_parsed_once_per_process(parses, scheduler):
    df = _frame()
    table = _table(df, {"a": ([-1.0, 0.0, 1.0], True), "b": (list(np.linspace(-2, 2, 25)), False)})
    want = GM.mapping_woe(df, ["a", "b"], table, drop_bin_info=False)
    counts = []
    with dask.config.set(scheduler=scheduler, num_workers=2):
        for nparts in (2, 16):
            parses.clear()
            got = GM.mapping_woe(dd.from_pandas(df, npartitions=nparts, sort=False), ["a", "b"], table,
                                 drop_bin_info=False)
            pd.testing.assert_frame_equal(got.compute(), want)
            counts.append(len(parses))
    # Each variable's bins parsed once in the process for the check pass and
    # the mapping, once more on the driver for the warnings: 4 parses
    # whatever the partitions (once per partition: 2 x 2 x 16 and more).  Two
    # threads may both parse a variable before either keeps it.
    if scheduler == "sync":
        assert counts == [4, 4]
    else:
        assert max(counts) <= 4 + 2 * 2


def test_later_change_to_the_table_does_not_reach_the_lazy_mapping(monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame()
    table = _table(df, {"a": ([-1.0, 0.0, 1.0], True)})
    want = GM.mapping_woe(df, ["a"], table)
    with dask.config.set(scheduler="sync"):
        got = GM.mapping_woe(dd.from_pandas(df, npartitions=3, sort=False), ["a"], table)
        table["WOE"] = 9.0
        pd.testing.assert_frame_equal(got.compute(), want)


@pytest.mark.parametrize("extra", [{}, {"a_w": 1.5}, {"_BIN_NUM_": "old", "a_w": 2.5}],
                         ids=["new columns", "a WOE column replaced", "bin and WOE columns replaced"])
def test_partition_results_join_without_copy_as_on_pandas(extra):
    """A narrow partition (no more columns than the call adds) gets its new
    columns without a copy of its own columns; a column the result replaces
    keeps its place; the partition is left as it was."""
    from Velmora.WOE import Stair_Fitter as SF
    from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

    df = _frame()
    part = df.assign(**extra)
    kept = part.copy()
    table = _table(df, {"a": ([-1.0, 0.0, 1.0], True), "b": ([0.5], False)})
    kw = dict(varlist=["a", "b"], woe_mapping_table=table, suffix="_w", drop_bin_info=False)
    got = GM._dask_mapping_part(part, kw)
    pd.testing.assert_frame_equal(got, GM.mapping_woe(part.copy(), **kw))
    if not extra:  # (a replaced column may split the block it shares with the others: pandas copies them)
        assert np.shares_memory(got["a"].to_numpy(), part["a"].to_numpy())
    y = pd.Series(np.arange(len(df)) % 3 == 0, index=df.index).astype(int)
    binner = MonotoneWOEBinner(["a", "b"], "y").fit(df.assign(y=y))
    got = SF._apply_woe_part(df, binner, "_woe")
    pd.testing.assert_frame_equal(got, binner.apply_woe(df.copy()))
    assert np.shares_memory(got["b"].to_numpy(), df["b"].to_numpy())
    pd.testing.assert_frame_equal(part, kept)


def _drift_frame(n=1500, seed=11):
    """Float, rounded, integer, nullable and half-missing columns, an
    all-missing one and a column of one value."""
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    x[rng.random(n) < 0.5] = np.nan
    return pd.DataFrame({"a": rng.normal(size=n) * 3, "b": np.round(rng.normal(size=n) * 4) / 4,
                         "c": rng.integers(0, 7, n), "d": pd.array(rng.integers(-2, 30, n), dtype="Int64"),
                         "e": x, "f": np.nan, "g": 2.5})


@pytest.mark.parametrize("actual_on", ["dask", "pandas"])
def test_multivar_psi_counts_every_variable_in_shared_passes(actual_on, monkeypatch, tmp_path):
    """Many variables take as many passes as one (the expected bins in
    passes every variable shares, one count pass per dask side) and give the
    pandas figures, also on frames read back from many small Parquet files."""
    from Velmora.Core import Dask_Bridge as B
    from Velmora.Feature import Drift_Gauge as DG

    monkeypatch.setenv("TQDM_DISABLE", "1")
    exp, act = _drift_frame(), _drift_frame(seed=12).iloc[::-1]
    for name, frame in (("exp", exp), ("act", act)):
        folder = tmp_path / name
        folder.mkdir()
        for i, start in enumerate(range(0, len(frame), 97)):
            frame.iloc[start:start + 97].to_parquet(folder / f"part.{i:02d}.parquet")
    varlist = ["a", "b", "c", "d", "e", "f", "g", "a"]
    passes = {}
    with dask.config.set(scheduler="sync"):
        for read in (lambda f, name: dd.from_pandas(f, npartitions=4, sort=False),
                     lambda f, name: dd.read_parquet(str(tmp_path / name))):
            dexp = read(exp, "exp")
            dact = read(act, "act") if actual_on == "dask" else act
            e_rows = dexp.compute()
            a_rows = dact.compute() if actual_on == "dask" else act
            for kw in ({}, {"equal_freq": False, "buckets": 5}):
                want = DG.calculate_multivar_psi_two_sets(e_rows, a_rows, varlist, **kw)
                for vs in (varlist[:1], varlist):
                    B.reset_gathered()
                    got = DG.calculate_multivar_psi_two_sets(dexp, dact, vs, **kw)
                    passes[len(vs)] = B.last_gathered()[2]
                    pd.testing.assert_frame_equal(got, want.iloc[:len(vs)], check_exact=True)
                assert passes[len(varlist)] == passes[1] <= 6, passes


def test_multivar_psi_names_the_first_refused_variable(monkeypatch):
    """Variables binned together are refused in their order, as one at a time."""
    from Velmora.Feature import Drift_Gauge as DG

    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _drift_frame().assign(s=lambda f: f["a"].astype(str))
    ddf = dd.from_pandas(df, npartitions=3, sort=False)
    with dask.config.set(scheduler="sync"):
        for varlist in (["a", "s", "missing"], ["a", "missing", "s"], ["b", "s", "s"]):
            with pytest.raises(Exception) as want:
                DG.calculate_psi(ddf, ddf, varlist[1])
            with pytest.raises(type(want.value)) as got:
                DG.calculate_multivar_psi_two_sets(ddf, ddf, varlist)
            assert str(got.value) == str(want.value)
