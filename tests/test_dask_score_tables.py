"""The score tables and the P-R table on dask collections: each one the
pandas table of the same rows, finalized from the class counts per distinct
score that calc_roc counts on the workers (and, for a target missing labels,
the rows without one; for a grouped table, per group and distinct score), so
what reaches the driver is 24 (32, 40) bytes per distinct score (key) in
passes of a bounded size, never the rows."""
import os
import subprocess
import sys
import textwrap
import warnings

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Dask_Bridge  # noqa: E402
from Velmora.Eval import score_lens as sl  # noqa: E402
from dask_cases import CUTS, _split, graded_frame, scheduler, local_cluster  # noqa: E402,F401


def _frame(n=1000, seed=5):
    """graded_frame without its rows that miss a label (refused on dask)."""
    return graded_frame(n, seed).drop(columns="g").dropna(subset=["y"])


CALLS = {
    "equid_pct": lambda y, s: sl.calc_equid_pct(y, s, bins=7),
    "equid_pct_desc": lambda y, s: sl.calc_equid_pct(y, s, bins=10, ascending=False),
    "equid_pct_many_bins": lambda y, s: sl.calc_equid_pct(y, s, bins=2000),
    "fixed_pct": lambda y, s: sl.calc_fixed_pct(y, s, bin_edges=["-INF", 0.3, 0.45, 0.6, "inf"]),
    "fixed_pct_desc": lambda y, s: sl.calc_fixed_pct(y, s, bin_edges=[-np.inf, 0.2, 0.5, np.inf], ascending=False),
    "equid_dist": lambda y, s: sl.calc_equid_dist(y, s, bins=10),
    "pr": lambda y, s: sl.calc_pr(y, s),
    "lift_below_1": lambda y, s: sl.calc_lift_apt(y, s, 0.5, 0.9, 0.01),
    "lift_above_1": lambda y, s: sl.calc_lift_apt(y, s, 1.0, 2.0, 0.05, score_ascending=False),
}


def _reference(df, call):
    # -0.0 is counted as 0.0 on dask (as calc_roc counts it); calc_pr's
    # pandas road hands scikit-learn the rows with a finite score.
    ref = df.assign(s=df.s + 0.0)
    return CALLS[call](ref.y, ref.s)


@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
@pytest.mark.parametrize("call", CALLS)
def test_tables_equal_pandas_with_counts_on_the_driver(call, cuts, scheduler):
    df = _frame()
    want = _reference(df, call)
    ddf = _split(df, cuts)
    Dask_Bridge.reset_gathered()
    got = CALLS[call](ddf.y, ddf.s)
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    # The counts: 24 bytes per distinct finite score and the row count.
    distinct = (df.s[np.isfinite(df.s)] + 0.0).nunique()
    passes, most = Dask_Bridge.last_gathered()[2:]
    assert passes > 0 and most <= 24 * distinct + 8, most


def _holed(n=1000, seed=5):
    """graded_frame with a label missing on every 9th row too, so runs of
    tied scores a bin boundary cuts hold rows without a label."""
    df = graded_frame(n, seed).drop(columns="g")
    df.loc[df.index % 9 == 4, "y"] = np.nan
    return df


@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
@pytest.mark.parametrize("call", [c for c in CALLS if c != "pr"])
def test_rows_without_a_label_are_placed_from_counts(call, cuts, scheduler):
    # On pandas such a row takes a place in the bins without being counted
    # as bad or good; on dask it is counted per score on the workers.
    df = _holed()
    want = _reference(df, call)
    Dask_Bridge.reset_gathered()
    got = CALLS[call](_split(df, cuts).y, _split(df, cuts).s)
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    # What came back: the rows and 32 bytes per distinct finite score.
    distinct = (df.s[np.isfinite(df.s)] + 0.0).nunique()
    passes, most = Dask_Bridge.last_gathered()[2:]
    assert passes > 0 and most <= 32 * distinct + 8, most


GROUPED = {
    "equid_pct": lambda y, s, g: sl.calc_equid_pct(y, s, g, bins=7),
    "equid_pct_desc": lambda y, s, g: sl.calc_equid_pct(y, s, g, bins=10, ascending=False),
    "equid_pct_many_bins": lambda y, s, g: sl.calc_equid_pct(y, s, g, bins=2000),
    "fixed_pct": lambda y, s, g: sl.calc_fixed_pct(y, s, g, bin_edges=["-INF", 0.3, 0.45, 0.6, "inf"]),
    "fixed_pct_desc": lambda y, s, g: sl.calc_fixed_pct(y, s, g, bin_edges=[-np.inf, 0.5, np.inf], ascending=False),
    "equid_dist": lambda y, s, g: sl.calc_equid_dist(y, s, g, bins=10),
}


def _grouped(kind, holed, n=1000, seed=5):
    """Three groups of a kind (a text one misses a group on one row in 17); a
    category group column declares a category no row holds and lists them
    out of order."""
    df = (_holed(n, seed) if holed else _frame(n, seed)).reset_index(drop=True)
    g = pd.Series(np.array(["b", "a", "c"])[np.random.default_rng(seed).integers(0, 3, len(df))])
    if kind == "int":
        return df.assign(g=g.map({"a": 3, "b": 1, "c": 2}).astype("int64"))
    g = g.astype("string" if kind == "string" else pd.CategoricalDtype(["c", "z", "a", "b"]))
    g[::17] = None
    return df.assign(g=g)


@pytest.mark.parametrize("holed", [False, True], ids=["labelled", "holed"])
@pytest.mark.parametrize("kind", ["string", "category", "int"])
@pytest.mark.parametrize("call", GROUPED)
def test_grouped_tables_from_counts_per_group(call, kind, holed):
    # Ties cut by a bin boundary are shared within each group, as on pandas;
    # the group column keeps pandas' dtype (a category's unused categories
    # dropped, every bin a row of every category where pandas makes one).
    df = _grouped(kind, holed)
    want = GROUPED[call](df.y, df.s + 0.0, df.g)
    ddf = _split(df, CUTS["even7"])
    Dask_Bridge.reset_gathered()
    with dask.config.set(scheduler="sync"):
        got = GROUPED[call](ddf.y, ddf.s, ddf.g)
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    # What came back: at most the rows and 40 bytes per (group, distinct
    # score); a table of few bins, a few entries per (group, bin).
    keys = df[np.isfinite(df.s) & df.g.notna()].assign(s=df.s + 0.0).groupby("g", observed=True).s.nunique().sum()
    assert Dask_Bridge.last_gathered()[3] <= 40 * keys + 8


def test_a_pass_brings_back_at_most_the_bound(monkeypatch):
    # More distinct scores than a pass takes: the scores are cut into ranges
    # counted a pass each, and the tables are those of one pass.
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame(3000, 6)
    df["s"] = np.round(df.s + np.random.default_rng(1).random(len(df)) * 1e-3, 5)
    ddf = dd.from_pandas(df, npartitions=5)
    monkeypatch.setattr(Dask_Bridge, "_score_counts_per_pass", 64)
    with dask.config.set(scheduler="sync"):
        for call in ("equid_pct", "fixed_pct", "equid_dist", "pr", "lift_above_1"):
            Dask_Bridge.reset_gathered()
            got = CALLS[call](ddf.y, ddf.s)
            passes, most = Dask_Bridge.last_gathered()[2:]
            pd.testing.assert_frame_equal(got, _reference(df, call), check_exact=True)
            # A table of few bins takes one pass of a few entries per bin (the
            # equal-width bins one for the extremes first).
            few = call in ("equid_pct", "fixed_pct", "equid_dist")
            assert (passes <= 3 if few else passes > 10) and most <= 64 * 24 + 8, (call, passes, most)
        # Grouped: a pass holds at most the bound in keys, and one key per
        # group at the top score of its range.
        grouped = df.assign(g=np.where(np.arange(len(df)) % 3 == 0, "u", "v"))
        gdf = dd.from_pandas(grouped, npartitions=5)
        for call in ("equid_pct_desc", "fixed_pct", "equid_dist", "equid_pct_many_bins"):
            Dask_Bridge.reset_gathered()
            got = GROUPED[call](gdf.y, gdf.s, gdf.g)
            passes, most = Dask_Bridge.last_gathered()[2:]
            pd.testing.assert_frame_equal(got, GROUPED[call](grouped.y, grouped.s, gdf.g.compute()), check_exact=True)
            # As many bins as scores: the counts in ranges, a pass each (so
            # too a few bins' entries of two groups, past a bound this low).
            assert (passes > 10 or call != "equid_pct_many_bins") and most <= (64 + 2) * 40 + 8, (call, passes, most)
        # Rows without a label: counted per score too (few bins: joined).
        holed = df.assign(y=df.y.where(df.index % 7 != 3))
        for call in ("equid_pct_desc", "equid_dist", "equid_pct_many_bins"):
            Dask_Bridge.reset_gathered()
            got = CALLS[call](dd.from_pandas(holed, npartitions=5).y, dd.from_pandas(holed, npartitions=5).s)
            passes, most = Dask_Bridge.last_gathered()[2:]
            pd.testing.assert_frame_equal(got, _reference(holed, call), check_exact=True)
            # As many bins as scores: the counts in ranges, a pass each.
            assert (passes > 10 if call == "equid_pct_many_bins" else passes <= 3) and most <= 64 * 32 + 8, \
                (call, passes, most)


def _gathered_sizes(monkeypatch, distributed):
    """The sizes of what the client's gather returns from here on."""
    from dask.sizeof import sizeof
    monkeypatch.setenv("TQDM_DISABLE", "1")
    sizes = []
    real = distributed.Client._gather

    async def gather(self, *args, **kw):
        out = await real(self, *args, **kw)
        sizes.append(sizeof(out))
        return out

    monkeypatch.setattr(distributed.Client, "_gather", gather)
    return sizes


def test_on_a_local_cluster_only_counts_reach_the_driver(monkeypatch, local_cluster):
    # Measured where the results land: what the client's gather returns.
    # The tables used to gather both columns (160 KB here) in one result.
    distributed = pytest.importorskip("distributed")
    sizes = _gathered_sizes(monkeypatch, distributed)
    rng = np.random.default_rng(3)
    n = 20_000
    s = np.round(rng.random(n), 3)[rng.integers(0, 1000, n) % 500]   # at most 500 distinct scores
    df = pd.DataFrame({"y": (rng.random(n) < s).astype(float), "s": s})
    ddf = dd.from_pandas(df, npartitions=4)
    with distributed.Client(local_cluster):
        for call in ("equid_pct", "fixed_pct", "equid_dist", "pr", "lift_below_1"):
            sizes.clear()
            got = CALLS[call](ddf.y, ddf.s)
            pd.testing.assert_frame_equal(got, CALLS[call](df.y, df.s), check_exact=True)
            assert sizes and max(sizes) < 24 * 500 + 4096, (call, sizes)
        # Grouped, a category column: 40 bytes per (group, distinct score).
        grouped = df.assign(g=pd.Categorical(np.where(np.arange(n) % 3 == 0, "u", "v")))
        gdf = dd.from_pandas(grouped, npartitions=4)
        for call in ("equid_pct", "fixed_pct"):
            sizes.clear()
            got = GROUPED[call](gdf.y, gdf.s, gdf.g)
            pd.testing.assert_frame_equal(got, GROUPED[call](grouped.y, grouped.s, grouped.g), check_exact=True)
            assert sizes and max(sizes) < 40 * 2 * 500 + 4096, (call, sizes)
        # A target missing labels: 32 bytes per distinct score.
        holed = df.assign(y=df.y.where(np.arange(n) % 5 != 0))
        hdf = dd.from_pandas(holed, npartitions=4)
        for call in ("equid_pct", "equid_dist"):
            sizes.clear()
            got = CALLS[call](hdf.y, hdf.s)
            pd.testing.assert_frame_equal(got, CALLS[call](holed.y, holed.s), check_exact=True)
            assert sizes and max(sizes) < 32 * 500 + 4096, (call, sizes)


def test_grouped_and_unlabelled_tables_and_refusals(monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame(200).assign(g=lambda d: np.where(d.s > 0.4, "hi", "lo"))
    ddf = dd.from_pandas(df, npartitions=2)
    holed = dd.from_pandas(df.assign(y=df.y.where(df.index != 100)), npartitions=2)
    with dask.config.set(scheduler="sync"):
        # A grouped table wants the group as a dask Series too.
        with pytest.raises(TypeError, match=r"^calc_equid_dist: y_group must be a dask Series too"):
            sl.calc_equid_dist(ddf.y, ddf.s, df.g)
        # calc_pr takes no missing label on either road, in the same words.
        with pytest.raises(ValueError) as on_pandas:
            sl.calc_pr(holed.y.compute(), holed.s.compute())
        with pytest.raises(ValueError) as on_dask:
            sl.calc_pr(holed.y, holed.s)
        assert str(on_dask.value) == str(on_pandas.value)
        # A pandas Series beside a dask one is paired by position, as in memory.
        for f in (sl.calc_pr, sl.calc_equid_pct):
            pd.testing.assert_frame_equal(f(df.y, ddf.s), f(df.y, df.s), check_exact=True)
        # The given edges' refusal, in the call's name.
        with pytest.raises(ValueError, match=r"^calc_fixed_pct"):
            sl.calc_fixed_pct(ddf.y, ddf.s, bin_edges=[0.2, 0.5])
        # One class: scikit-learn's warning, the same table.
        one = dd.from_pandas(df.assign(y=0.0), npartitions=2)
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            got = sl.calc_pr(one.y, one.s)
        assert any("No positive class" in str(w.message) for w in caught)
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            pd.testing.assert_frame_equal(got, sl.calc_pr(df.y * 0, df.s + 0.0), check_exact=True)


def _score_kinds(n=600, seed=9):
    """A target and one score per numpy kind the tables keep in their score
    columns: integers (small ones that sum past their type), bools, and
    float32 scores of many distinct values (whose sums round to float32) and
    of ties that the bin boundaries cut."""
    rng = np.random.default_rng(seed)
    base = rng.normal(size=n)
    return pd.DataFrame({
        "y": (rng.random(n) < 0.3).astype("int64"),
        "int64": np.round(base * 40).astype("int64"),
        "int8": np.clip(np.round(base * 40), -128, 127).astype("int8"),
        "uint8": np.clip(np.round(np.abs(base) * 60), 0, 255).astype("uint8"),
        "bool": base > 0.4,
        "float32": (np.abs(base) * 1.37 + 1e3).astype("float32"),
        "float32_tied": (np.round(base, 1) * 1.37 + 1e3).astype("float32"),
        "g": np.arange(n) % 3 + 1,
    })


KIND_CALLS = {
    "equid_pct": lambda y, s, g=None: sl.calc_equid_pct(y, s, g, bins=7),
    "fixed_pct": lambda y, s, g=None: sl.calc_fixed_pct(y, s, g, bin_edges=["-inf", -10, 0.5, 1000.5, "inf"]),
    "fixed_pct_empty_bin": lambda y, s, g=None: sl.calc_fixed_pct(y, s, g, bin_edges=["-inf", -1e4, 0.5, "inf"]),
    "equid_dist": lambda y, s, g=None: sl.calc_equid_dist(y, s, g, bins=4),
}


@pytest.mark.parametrize("grouped", [False, True], ids=["whole", "grouped"])
@pytest.mark.parametrize("kind", ["int64", "int8", "uint8", "bool", "float32", "float32_tied"])
@pytest.mark.parametrize("call", KIND_CALLS)
def test_score_columns_keep_the_scores_type_and_sums(call, kind, grouped):
    # The score columns come back in the types pandas gives the same rows
    # (the score's own, an integer sum in 64 bits where it outgrows its
    # type, float64 where a bin is empty), and a float32 score's sums and
    # means rounded to float32 as on pandas; they were float64 on dask.
    df = _score_kinds()
    g = df.g if grouped else None
    want = KIND_CALLS[call](df.y, df[kind], g)
    ddf = dd.from_pandas(df, npartitions=3)
    with dask.config.set(scheduler="sync"):
        got = KIND_CALLS[call](ddf.y, ddf[kind], ddf.g if grouped else None)
    pd.testing.assert_frame_equal(got, want, check_exact=True)


@pytest.mark.parametrize("kind", ["int8", "uint8", "bool", "float32", "float16"])
def test_equal_width_bins_of_narrow_scores_are_those_of_their_values_in_64_bits(kind):
    # The range's ends were taken in the score's own type: numpy's log10 of
    # an int8, uint8 or bool is a float16, so int8 counts read [7, 7, 7, 0]
    # for [7, 7, 6, 1] and a bool's edges 0.0999755859375 for 0.1.
    if kind == "bool":
        s = np.array([False, True] * 5)
    else:
        s = np.array([0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20], dtype=kind)
    y = np.arange(len(s)) % 2
    wide = s.astype("int64") if kind in ("bool", "int8", "uint8") else s.astype("float64")
    want = sl.calc_equid_dist(y, wide, bins=3)
    got = sl.calc_equid_dist(y, s, bins=3)
    assert list(got.thresholds.cat.categories) == list(want.thresholds.cat.categories)
    assert got.n.tolist() == want.n.tolist()
    with dask.config.set(scheduler="sync"):
        on_dask = sl.calc_equid_dist(dd.from_array(y), dd.from_array(s), bins=3)
    pd.testing.assert_frame_equal(on_dask, got, check_exact=True)


@pytest.mark.parametrize("road", ["pandas", "dask"])
@pytest.mark.parametrize("scores, why", [
    (np.full(3, np.nan), r"no finite score"),
    # Near the largest double the range's power of ten is infinite.
    (np.array([1.0, 2.0, 1.7e308]), r"1\.7e\+308, beyond the range whose bins it draws"),
    (np.array([-1.7e308, 2.0, 3.0]), r"-1\.7e\+308, beyond the range whose bins it draws"),
], ids=["all missing", "near the largest double", "near the lowest double"])
def test_equal_width_table_of_no_range_is_refused_by_name(road, scores, why):
    y, s = np.array([0, 1, 0]), scores
    if road == "dask":
        y, s = dd.from_array(y), dd.from_array(s)
    with dask.config.set(scheduler="sync"), pytest.raises(ValueError, match=r"^calc_equid_dist: y_score holds " + why):
        sl.calc_equid_dist(y, s)


def _many_scores(n=20_000, seed=4):
    """Mostly distinct scores (a model's probability), a heavy tie that the
    bin boundaries cut, and a target missing a label on one row in 11."""
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    s[rng.random(n) < 0.2] = 0.5
    y = (rng.random(n) < s).astype(float)
    y[::11] = np.nan
    return pd.DataFrame({"y": y, "s": s, "g": np.arange(n) % 3 + 1})


FEW_BINS = {
    "equid_pct": lambda y, s, g=None: sl.calc_equid_pct(y, s, g, bins=10),
    "equid_pct_desc": lambda y, s, g=None: sl.calc_equid_pct(y, s, g, bins=10, ascending=False),
    "fixed_pct": lambda y, s, g=None: sl.calc_fixed_pct(y, s, g, bin_edges=["-inf", 0.25, 0.5, 0.75, "inf"]),
    "equid_dist": lambda y, s, g=None: sl.calc_equid_dist(y, s, g, bins=10),
}


def test_a_table_of_few_bins_gathers_its_bins_not_the_scores(monkeypatch, local_cluster):
    # 20,000 distinct scores made 640 KB (800 KB grouped) reach the driver
    # for a ten-row table; now a few entries per (group and) bin do: the runs of scores a bin holds whole are joined on the
    # workers, a score a boundary cuts keeps its own counts (its ties are
    # shared pro rata as on pandas).
    distributed = pytest.importorskip("distributed")
    sizes = _gathered_sizes(monkeypatch, distributed)
    df = _many_scores()
    ddf = dd.from_pandas(df, npartitions=4)
    with distributed.Client(local_cluster):
        for call, f in FEW_BINS.items():
            for grouped in (False, True):
                sizes.clear()
                got = f(ddf.y, ddf.s, ddf.g if grouped else None)
                pd.testing.assert_frame_equal(got, f(df.y, df.s, df.g if grouped else None), check_exact=True)
                # Three groups: a few entries per (group, bin).
                assert sizes and max(sizes) < (3 if grouped else 1) * 8192, (call, grouped, sizes)



# The call, and its bound on the peak over the gathered counts and the table: the distance table's interval labels
# (made by pandas.cut) cost it more at this size; at 200,000 scores all three stay within 2x.
MANY_BINS = {
    "equid_pct": ("sl.calc_equid_pct(ddf.y, ddf.s, bins=n)", 2.0),
    "fixed_pct": ("sl.calc_fixed_pct(ddf.y, ddf.s, bin_edges=list(np.linspace(0, 1.001, n + 1)))", 2.0),
    "equid_dist": ("sl.calc_equid_dist(ddf.y, ddf.s, bins=n)", 2.5),
}


@pytest.mark.skipif(bool(os.environ.get("VELMORA_SANITIZED")),
                    reason="the sanitizer's allocator keeps freed blocks in quarantine: resident memory is its own")
@pytest.mark.parametrize("call", MANY_BINS)
def test_a_table_of_as_many_bins_as_scores_finalizes_within_its_counts_and_table(call):
    """Bins as many as the distinct scores: the counts per distinct score come back, and the driver's peak during
    the finalize (from the gathered counts to the returned table) stays within twice the gathered counts and the
    table: a few numbers per bin, not a half-kilobyte exact-sum accumulator per bin (given edges and equal distance
    held one per bin until the end: 5-6x) nor a second copy of the table.
    Resident memory, since the accumulators are native memory tracemalloc does not see; run alone, with large
    blocks mapped on their own, so resident memory follows what is live."""
    code = """
        import ctypes, gc, os
        os.environ["TQDM_DISABLE"] = "1"
        import numpy as np, pandas as pd, dask, dask.dataframe as dd
        from Velmora.Core import Dask_Bridge
        from Velmora.Eval import score_lens as sl
        def kb(field):
            for line in open("/proc/self/status"):
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        n = 20_000
        rng = np.random.default_rng(7)
        ddf = dd.from_pandas(pd.DataFrame({"y": (rng.random(n) < 0.3).astype("int64"),
                                           "s": rng.permutation(n) / n + 1e-4}), npartitions=4)
        own, at = Dask_Bridge.map_reduce, {}
        def map_reduce(*args, **kwargs):
            got = own(*args, **kwargs)
            gc.collect()
            ctypes.CDLL(None).malloc_trim(0)   # what is free goes back: resident memory is what is live
            at["rss"] = kb("VmRSS")
            open("/proc/self/clear_refs", "w").write("5")
            return got
        with dask.config.set(scheduler="sync"):
            CALL
            try:
                open("/proc/self/clear_refs", "w").write("5")
            except OSError:
                print("skip")
                raise SystemExit
            Dask_Bridge.map_reduce = map_reduce
            table = CALL
        assert len(table) == n
        gathered = 24 * n   # a value and two counts per distinct score, resident when the gather returns
        print((kb("VmHWM") - at["rss"] + gathered) / (gathered + table.memory_usage(index=False, deep=True).sum()))
    """.replace("CALL", MANY_BINS[call][0])
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="65536", VELMORA_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         check=True, env=env).stdout.split()
    if out == ["skip"]:
        pytest.skip("peak resident memory cannot be reset here")
    # The gathered counts, the table, the bins' figures (96 bytes a bin against the table's 132-148 a row).
    assert float(out[-1]) < MANY_BINS[call][1], out
