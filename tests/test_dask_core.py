"""The binning and WOE entry points on dask frames give the pandas path's
results exactly, whatever the partitioning, on the synchronous and threaded
schedulers (and, in one test, on a LocalCluster of two worker processes), and
no pass brings the rows back to the driver."""
import numpy as np
import pandas as pd
import pytest
from pandas.testing import assert_frame_equal, assert_series_equal

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Cut_Engine as CE  # noqa: E402
from Velmora.Core import Dask_Bridge as B  # noqa: E402
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner  # noqa: E402
from dask_cases import local_cluster  # noqa: E402,F401

N = 3000


def _frame():
    rng = np.random.default_rng(7)
    x = rng.normal(50, 20, N).round(2)
    x[rng.random(N) < 0.06] = np.nan
    x[rng.random(N) < 0.1] = 42.0          # a heavy tie
    x[rng.random(N) < 0.02] = -999.0       # a special value
    inf = x.copy()
    inf[:7] = np.inf
    inf[7:12] = -np.inf
    y = (rng.random(N) < 1 / (1 + np.exp(-(np.nan_to_num(x, nan=50) - 50) / 15))).astype("int64")
    return pd.DataFrame({
        "x": x,
        "xi": rng.integers(-5, 40, N),
        "inf": inf,
        "y": y,
        "cat": rng.choice(["a", "b", "c", None], N),
    })


DF = _frame()


def _pieces(df, kind):
    n = len(df)
    if kind == "one":
        return [df]
    if kind == "even":
        return [df.iloc[i * n // 4:(i + 1) * n // 4] for i in range(4)]
    if kind == "empty":
        return [df.iloc[:0], df.iloc[: n // 2], df.iloc[:0], df.iloc[n // 2:], df.iloc[:0]]
    if kind == "rows":
        return [df.iloc[i:i + 1] for i in range(5)] + [df.iloc[5:]]
    if kind == "class":  # partitions of one class each
        return [df[df.y == 0], df[df.y == 1]]
    if kind == "nan":   # an all-missing partition
        m = df.x.isna()
        return [df[~m].iloc[: n // 3], df[m], df[~m].iloc[n // 3:]]
    raise ValueError(kind)


SPLITS = ["one", "even", "empty", "rows", "class", "nan"]


def _dask(df, kind):
    parts = [dask.delayed(p.copy()) for p in _pieces(df, kind)]
    return dd.from_delayed(parts, meta=df.iloc[:0], verify_meta=False)


def _reference(df, kind):
    """The pandas frame holding the rows in the order the dask frame holds them."""
    return pd.concat(_pieces(df, kind))


@pytest.fixture(autouse=True)
def _object_strings():
    # dask turns object columns into pyarrow strings by default; the frames
    # compared here keep pandas' own dtypes.
    with dask.config.set({"dataframe.convert-string": False}):
        yield


@pytest.fixture(params=["sync", "threads"])
def scheduler(request):
    with dask.config.set(scheduler=request.param):
        yield request.param


@pytest.fixture(autouse=True)
def _count_passes():
    B.reset_gathered()


def _small_gather(max_bytes=16 * 1024):
    """Every pass since the last check brought counts, not rows, to the
    driver: the frame's columns hold N * 8 = 24 KB each, the merged results
    at most a few KB, whatever the partitioning."""
    tasks, last, passes, most = B.last_gathered()
    assert passes > 0
    assert most < max_bytes, f"a pass brought {most} bytes to the driver"
    B.reset_gathered()


# ---- the exact passes ---------------------------------------------------------------

QUANTILE_CASES = [
    # column, precision, fillna, exclude
    ("x", 2, -999999, None),
    ("x", None, None, None),
    ("x", 1, None, [-999.0]),
    ("xi", 2, None, None),
    ("inf", 5, None, None),
]


@pytest.mark.parametrize("split", SPLITS)
def test_quantiles_are_numpys_on_the_whole_column(split, scheduler):
    ddf = _dask(DF, split)
    pcts = [100.0 / 7 * i for i in range(1, 7)] + [0.0, 50.0, 100.0]
    for col, prec, fill, excl in QUANTILE_CASES:
        got = B.quantiles(ddf, [col], pcts, precision=prec, fillna=fill, exclude=excl)[col]
        _small_gather()
        s = DF[col]
        if prec is not None and s.dtype.kind == "f":
            s = s.round(prec)
        s = s.fillna(fill) if fill is not None else s.dropna()
        if excl:
            s = s[~s.isin(excl)]
        want = np.percentile(s, pcts)
        assert got.tobytes() == want.tobytes() or np.array_equal(got, want, equal_nan=True), (col, got, want)


def test_quantiles_select_exactly_past_the_collect_limit():
    # A column whose 32-bit key buckets hold more rows than the collect limit
    # (values 1 + k * 2**-40 share their top 32 key bits): the passes go on
    # to the next 16 bits and stay exact.
    rng = np.random.default_rng(3)
    v = 1.0 + rng.integers(0, 1 << 12, 1_200_000) * 2.0 ** -40
    ddf = dd.from_pandas(pd.DataFrame({"v": v}), npartitions=3)
    pcts = [12.5, 50.0, 99.9]
    with dask.config.set(scheduler="sync"):
        got = B.quantiles(ddf, ["v"], pcts)["v"]
    assert got.tobytes() == np.percentile(v, pcts).tobytes()
    # Four passes (16 + 16 + 16 bits, then the distinct values), each sending
    # the driver a few numbers per rank, not the 9.6 MB column.
    tasks, last, passes, most = B.last_gathered()
    assert passes == 4 and most < 1024


@pytest.mark.parametrize("split", SPLITS)
def test_bin_counts_are_cut_and_crosstab(split, scheduler):
    ddf = _dask(DF, split)
    edges = np.array([-np.inf, 20.0, 42.0, 60.0, np.inf])
    for right, lowest in [(True, False), (False, True)]:
        got = B.bin_counts(ddf, "x", edges, target="y", right=right, include_lowest=lowest)
        _small_gather()
        binned = pd.cut(DF.x, edges, right=right, include_lowest=lowest)
        tab = pd.crosstab(binned, DF.y).reindex(binned.cat.categories, fill_value=0)
        assert got[:-1, 0].tolist() == binned.value_counts(sort=False).tolist()
        assert got[:-1, 1].tolist() == tab[1].tolist()
        assert got[:-1, 2].tolist() == tab[0].tolist()
        assert got[-1, 0] == binned.isna().sum()


def test_add_counts_refuses_floats():
    with pytest.raises(TypeError, match="integer counts"):
        B.add_counts(np.array([1.5]), np.array([2.5]))


# ---- the binning entries -------------------------------------------------------------

BINNING_CASES = [
    ("run_binning", dict(column="x")),
    ("run_binning", dict(column="x", include_missing=False, ascending=True)),
    ("run_binning", dict(column="x", equal_freq=False, nbins=7)),
    ("run_binning", dict(column="x", spec_values=[-999.0], right=False, include_lowest=True)),
    ("run_binning", dict(column="x", nbins=[-np.inf, 10.0, 42.0, 70.0, np.inf])),
    ("run_binning", dict(column="xi", nbins=6, precision=1)),
    ("quick_binning", dict(column="x", include_missing=True)),
    ("quick_binning", dict(column="x", equal_freq=False, nbins=5, spec_values=[-999.0])),
    ("quick_binning", dict(column="x", ascending=False, precision=0)),
    ("quick_binning", dict(column="inf", include_lowest=True, nbins=4)),
    ("super_binning", dict(score="x", dep="y")),
    ("super_binning", dict(score="x", dep="y", include_missing=False, nbins=4)),
]


def _as_frame(r):
    return r.to_frame() if isinstance(r, pd.Series) else r


@pytest.mark.parametrize("split", SPLITS)
def test_binning_entries_equal_the_pandas_path(split, scheduler):
    ddf = _dask(DF, split)
    ref = _reference(DF, split)
    for name, kw in BINNING_CASES:
        fn = getattr(CE, name)
        if name == "super_binning":
            want = fn(ref.copy(), return_edges=True, **kw)
            got = fn(ddf, return_edges=True, **kw)
        else:
            want = fn(ref.copy(), **kw)
            got = fn(ddf, **kw)
        _small_gather()
        np.testing.assert_array_equal(np.asarray(got[1]), np.asarray(want[1]), err_msg=f"{name} {kw}")
        assert B.is_dask(got[0]), name
        out = got[0].compute()
        if isinstance(want[0], pd.Series):
            assert_series_equal(out, want[0], check_names=True, obj=f"{name} {kw}")
        else:
            assert_frame_equal(out, want[0], obj=f"{name} {kw}")


def _same_entries(a, b):
    assert list(a._results) == list(b._results)
    for feat, ra in a._results.items():
        rb = b._results[feat]
        assert ra.keys() == rb.keys(), feat
        for k, v in ra.items():
            if isinstance(v, pd.DataFrame):
                assert_frame_equal(rb[k], v, obj=f"{feat} {k}")
            else:
                assert rb[k] == v or (v != v and rb[k] != rb[k]), (feat, k, v, rb[k])
    assert (a._train_n, a._bad_rate) == (b._train_n, b._bad_rate)


@pytest.mark.parametrize("split", SPLITS)
def test_monotone_binner_fits_and_applies_as_on_pandas(split, scheduler):
    ddf = _dask(DF, split)
    ref = _reference(DF, split)
    for kw in [dict(), dict(special_values=[-999.0, np.nan], n_init_bins=12)]:
        a = MonotoneWOEBinner(["x", "xi", "inf", "cat"], "y", cate_feats=["cat"], **kw).fit(ref)
        b = MonotoneWOEBinner(["x", "xi", "inf", "cat"], "y", cate_feats=["cat"], **kw).fit(ddf)
        _small_gather()
        _same_entries(a, b)
        out = b.apply_woe(ddf)
        assert B.is_dask(out)
        assert_frame_equal(out.compute(), a.apply_woe(ref))
        # refine_cate works on the stored tables alone
        a.refine_cate(max_bins=2)
        b.refine_cate(max_bins=2)
        _same_entries(a, b)
        # the chi-square refinement: on a stratified sample drawn by position
        # (fewer rows than the frame's), then on every row
        for size in (700, 10_000):
            a.refine_chi2(ref, chi2_p=0.9, chi2_init_size=size)
            b.refine_chi2(ddf, chi2_p=0.9, chi2_init_size=size)
            _same_entries(a, b)
    # The fit's own chi-square merge, on a sample and on every row.
    for size in (700, 10_000):
        a = MonotoneWOEBinner(["x", "xi"], "y", n_init_bins=30).fit(ref, chi2_binning=True, chi2_p=0.9,
                                                                     chi2_init_size=size)
        b = MonotoneWOEBinner(["x", "xi"], "y", n_init_bins=30).fit(ddf, chi2_binning=True, chi2_p=0.9,
                                                                     chi2_init_size=size)
        _same_entries(a, b)


def test_monotone_binner_refusals_on_dask():
    ddf = _dask(DF, "even")
    with pytest.raises(ValueError, match="不在 DataFrame 中"):
        MonotoneWOEBinner(["x", "nope"], "y").fit(ddf)
    bad = DF.assign(y=DF.y.where(DF.index % 7 != 0, 2))
    for frame in (bad, _dask(bad, "even")):
        with pytest.raises(ValueError, match="must hold 1 \\(bad\\) and 0 \\(good\\), got 2"):
            MonotoneWOEBinner(["x"], "y").fit(frame)
    fitted = MonotoneWOEBinner(["x"], "y").fit(DF)
    with pytest.raises(NotImplementedError, match="sample to pandas"):
        fitted.refine_dtree(ddf)


def _mapping_table():
    parts = []
    for var, nb in [("x", 6), ("xi", 4)]:
        binned, edges = CE.run_binning(DF.copy(), var, nbins=nb, ascending=True)
        labels = binned.drop_duplicates("bin_num").sort_values("bin_num")["bin_range"].tolist()
        parts.append(pd.DataFrame({"VAR": var, "BIN_NUM": range(len(labels)), "BIN_RANGE": labels,
                                   "WOE": np.linspace(-0.7, 0.9, len(labels)), "N": 1, "IV": 0.0}))
    return pd.concat(parts, ignore_index=True)


@pytest.mark.parametrize("split", SPLITS)
def test_mapping_woe_maps_lazily_as_on_pandas(split, scheduler, caplog):
    from Velmora.WOE import Grade_Mapper as GM

    ddf = _dask(DF, split)
    ref = _reference(DF, split)
    table = _mapping_table()
    for kw in [dict(), dict(drop_bin_info=False, suffix="_w")]:
        caplog.clear()
        want = GM.mapping_woe(ref.copy(), ["x", "xi"], table, **kw)
        warned = [r.getMessage() for r in caplog.records]
        caplog.clear()
        B.reset_gathered()
        got = GM.mapping_woe(ddf, ["x", "xi"], table, **kw)
        # The checks of both variables in one pass over the frame.
        assert B.last_gathered()[2] == 1
        _small_gather()
        # The whole columns' warnings, once each, before any row is mapped.
        assert [r.getMessage() for r in caplog.records] == warned
        assert B.is_dask(got)
        assert_frame_equal(got.compute(), want)
    # The lower-case tables of woe_transform_trelvo, row by row.
    lower = pd.DataFrame({"var_name": ["x_woe"] * 3 + ["xi_woe"] * 2, "bin_no": [0, 1, 2, 0, 1],
                          "bin_value": ["[-inf,30)", "[30,42)", "[42,inf)", "[-inf,10)", "[10,inf)"],
                          "woe": [0.3, -0.1, -0.4, 0.2, -0.2], "n": 1})
    for kw in [dict(suffix="_woe", missing_ref=-999999), dict(ret_bin_no=True, ret_category=True)]:
        want = GM.woe_transform_trelvo(ref.copy(), ["x", "xi"], lower, **kw)
        got = GM.woe_transform_trelvo(ddf, ["x", "xi"], lower, **kw)
        assert_frame_equal(got.compute(), want)


def test_partition_work_leaves_the_partition_as_it_was():
    """The partition functions share the partition's columns with their result
    (no copy of the rows): the partition keeps its columns and values, also
    where the result replaces a column (a WOE column already there) or drops
    one (the bin columns)."""
    from Velmora.WOE import Grade_Mapper as GM
    from Velmora.WOE import Stair_Fitter as SF

    part = DF.assign(x_woe=1.5, xi_w=2.5, _BIN_NUM_="old")
    kept = part.copy()
    binner = MonotoneWOEBinner(["x", "xi"], "y").fit(DF)
    assert_frame_equal(SF._apply_woe_part(part, binner, "_woe"), binner.apply_woe(part.copy()))
    table = _mapping_table()
    for drop, suffix in [(True, "_w"), (False, "_w"), (True, "")]:
        kw = dict(varlist=["x", "xi"], woe_mapping_table=table, suffix=suffix, drop_bin_info=drop)
        got = GM._dask_mapping_part(part, kw)
        assert_frame_equal(got, GM.mapping_woe(part.copy(), **kw))
        assert ("_BIN_NUM_" in got) == (not drop)
    assert_frame_equal(part, kept)
    assert list(part.columns) == list(kept.columns)


def test_binning_entries_refuse_what_the_pandas_path_refuses():
    ddf = _dask(DF, "even")
    with pytest.raises(KeyError):
        CE.run_binning(DF.copy(), "nope")
    with pytest.raises(KeyError):
        CE.run_binning(ddf, "nope")
    with pytest.raises(TypeError):
        CE.run_binning(ddf, "cat")
    with pytest.raises(NotImplementedError, match="sample to pandas"):
        CE.run_binning(ddf, "x", tree_binning=True, target="y")
    with pytest.raises(NotImplementedError, match="sample to pandas"):
        CE.quick_binning(ddf, "x", tree_binning=True, target="y")
    # -inf has no bin with open lower edges: the same error as on pandas.
    with pytest.raises(ValueError, match="holds -inf in 5 row"):
        CE.run_binning(DF.copy(), "inf")
    with pytest.raises(ValueError, match="holds -inf in 5 row"):
        CE.run_binning(ddf, "inf")
    for frame in (DF.copy(), ddf):
        with pytest.raises(ValueError, match=r"\+inf in 7 row\(s\) and -inf in 5 row\(s\), so its equal-width"):
            CE.quick_binning(frame, "inf", equal_freq=False, include_lowest=True)


def test_empty_and_all_missing_columns():
    df = DF.assign(x=np.nan)
    for split in ["one", "empty"]:
        got = CE.run_binning(_dask(df, split), "x")
        want = CE.run_binning(_reference(df, split).copy(), "x")
        assert list(got[1]) == list(want[1]) == []
        assert_frame_equal(got[0].compute(), want[0])


def test_objects_sent_to_workers_pickle():
    import pickle

    for f in (B.add_counts, B.merge_keys, CE.quick_binning, CE._dask_run_binning_part):
        assert pickle.loads(pickle.dumps(f)) is f
    binner = MonotoneWOEBinner(["x", "cat"], "y", cate_feats=["cat"]).fit(_dask(DF, "even"))
    again = pickle.loads(pickle.dumps(binner))
    _same_entries(binner, again)


def test_local_cluster_of_two_processes(local_cluster):
    distributed = pytest.importorskip("distributed")
    ddf = _dask(DF, "empty")
    ref = _reference(DF, "empty")
    with distributed.Client(local_cluster) as client:
        assert B.current_client() is client
        got = CE.run_binning(ddf, "x", spec_values=[-999.0])
        want = CE.run_binning(ref.copy(), "x", spec_values=[-999.0])
        np.testing.assert_array_equal(got[1], want[1])
        assert_frame_equal(got[0].compute(), want[0])
        q = B.quantiles(ddf, ["x"], [25.0, 50.0, 75.0], precision=2, fillna=-999999)["x"]
        assert q.tobytes() == np.percentile(DF.x.round(2).fillna(-999999), [25.0, 50.0, 75.0]).tobytes()
        _small_gather()
    assert B.current_client() is None


@pytest.mark.filterwarnings("error")
@pytest.mark.parametrize("dtype", [object, "category", "large_string[pyarrow]"])
def test_code_counts_puts_values_outside_the_categories_in_the_last_row(dtype):
    # The last row holds the missing values and those the categories lack, counted without a warning (a
    # Categorical built of such values warns on pandas 3 and is to refuse them).
    d = pd.DataFrame({"c": pd.Series(["a", "b", "z", None, "a", "z"], dtype=object).astype(dtype),
                      "y": [1, 0, 1, 0, 0, 1]})
    with dask.config.set(scheduler="sync"):
        got = np.asarray(B.code_counts(dd.from_pandas(d, npartitions=2), "c", ["a", "b"], "y"))
    assert got.tolist() == [[2, 1, 1], [1, 0, 1], [3, 2, 1]]  # rows, ones, zeros
