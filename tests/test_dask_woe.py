"""The WOE entry points on dask frames (get_woe_table, woe_transform,
woe_transformation, Grade_Conductor.fit): the same tables as on pandas, bit
for bit, whatever the partitioning and the scheduler, with only merged
counts (never the rows) brought to the driver; the transformed data comes
back as a lazy dask frame holding the pandas path's rows and columns."""
import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Dask_Bridge as B  # noqa: E402
from Velmora.WOE import Grade_Conductor as GC  # noqa: E402
from Velmora.WOE import Grade_Mapper as GM  # noqa: E402
from dask_cases import CUTS, _same, _split, scheduler, _small_gather, local_cluster  # noqa: E402,F401


def _frame():
    """1,000 rows whose first rows make degenerate partitions under the cuts
    below: 12 rows without x, one row, then 40 rows of one class; ties (x on
    a 0.01 grid, z on 0..4), +inf in w, -0.0 and missing targets."""
    rng = np.random.default_rng(11)
    n = 1000
    y = rng.integers(0, 2, n).astype(float)
    x = np.round(rng.normal(size=n), 2)
    x[:12] = np.nan
    x[62] = -0.0
    y[13:53] = 1.0
    y[70:75] = np.nan
    w = np.round(rng.normal(size=n), 1)
    w[60], w[61], w[300] = np.inf, np.inf, np.nan
    # A repeating index: the transformed rows are placed by position.
    return pd.DataFrame({"y": y, "x": x, "z": rng.integers(0, 5, n), "w": w, "g": np.arange(n) % 3},
                        index=np.arange(n) % 97)


def _lazy(res):
    """The frames a call returns with new columns (the WOE columns) are lazy
    dask frames; tables are pandas."""
    items = list(res) if isinstance(res, tuple) else [res]
    for r in items:
        for f in (r.values() if isinstance(r, dict) else [r]):
            if hasattr(f, "columns") and any(str(c).endswith("_woe") for c in f.columns):
                assert B.is_dask(f)


CALLS = {
    "get_woe_table": lambda d, o: GM.get_woe_table(d, "x", "y", nbins=6),
    "get_woe_table/fill": lambda d, o: GM.get_woe_table(d, "x", "y", nbins=4, fillna=-999999, equal_freq=False),
    "get_woe_table/group": lambda d, o: GM.get_woe_table(d, "x", "y", grp_name="g", nbins=4),
    "woe_transform": lambda d, o: GM.woe_transform(d, "x", "y", 5),
    "woe_transform/missing": lambda d, o: GM.woe_transform(
        d, "x", "y", 5, include_missing=True, drop_bin_info=False, spec_values=[0.0], check_monotonicity=True),
    "woe_transform/edges+inf": lambda d, o: GM.woe_transform(d, "w", "y", [-np.inf, -1.0, 0.0, 1.0, np.inf], oot_df=o),
    "woe_transformation": lambda d, o: GM.woe_transformation(d, ["x", "z"], "y", nbins=4, drop_bin_info=False),
    # a variable without any value: one bin of every row
    "woe_transformation/no value": lambda d, o: GM.woe_transformation(
        d.assign(v=np.nan), ["x", "v"], "y", nbins=4, drop_bin_info=False),
    "woe_transformation/missing+oot": lambda d, o: GM.woe_transformation(
        d, ["z", "x"], "y", oot_df=o, nbins=3, include_missing=True),
}


@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
@pytest.mark.parametrize("call", CALLS.values(), ids=CALLS.keys())
def test_woe_entry_points_equal_pandas(call, cuts, scheduler):
    df = _frame()
    oot = df.iloc[::-1].reset_index(drop=True)
    ddf, doot = _split(df.copy(), cuts), _split(oot.copy(), [500])
    ref = call(df, oot)
    B.reset_gathered()
    got = call(ddf, doot)
    _small_gather()
    _lazy(got)
    _same(got, ref)


_SPREAD_CALLS = []
_SPREAD = GM._dask_spread_part
_MAP = GM._dask_mapping_part


def _counted_spread(*args, **kw):
    _SPREAD_CALLS.append(1)
    return _SPREAD(*args, **kw)


def _counted_map(*args, **kw):
    _SPREAD_CALLS.append(1)
    return _MAP(*args, **kw)


@pytest.mark.parametrize("include_missing", [False, True])
def test_woe_transformation_bins_each_variable_on_its_own_columns(include_missing, scheduler, monkeypatch):
    """The passes that bin a variable, and those that check the out-of-time
    frame's column, do not run the earlier variables' transform or mapping
    again (no work growing with the variable's place in the list)."""
    calls = _SPREAD_CALLS
    monkeypatch.setattr(GM, "_dask_spread_part", _counted_spread)
    monkeypatch.setattr(GM, "_dask_mapping_part", _counted_map)
    df = _frame()
    oot = df.iloc[::-1].reset_index(drop=True)
    ddf, doot = _split(df.copy(), CUTS["degenerate"]), _split(oot.copy(), [500])
    varlist = ["x", "z", "w"]
    for drop in (False, True):
        kw = dict(nbins=4, include_missing=include_missing, drop_bin_info=drop)
        want = GM.woe_transformation(df, varlist, "y", oot_df=oot, **kw)
        calls.clear()
        got = GM.woe_transformation(ddf, varlist, "y", oot_df=doot, **kw)
        # dask's empty stand-in partitions (meta) only, no partition of a pass
        assert len(calls) <= 2 * len(varlist), len(calls)
        _same(got, want)


@pytest.mark.parametrize("kw", [{}, {"include_missing": True}, {"equal_freq": False},
                                {"equal_freq": False, "include_missing": True}],
                         ids=["equif", "missing", "equid", "equid+missing"])
def test_passes_do_not_grow_with_the_variables(kw, monkeypatch):
    """woe_transformation and Grade_Conductor.fit bin every variable in the
    same passes: one variable and four (one listed twice) take as many
    passes, and give the pandas tables."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame().assign(w=lambda f: f.w.clip(-3, 3))
    ddf = _split(df, CUTS["even7"])
    passes = {}
    with dask.config.set(scheduler="sync"):
        for varlist in (["x"], ["x", "z", "w", "x"]):
            B.reset_gathered()
            res, stacked = GM.woe_transformation(ddf, varlist, "y", nbins=4, **kw)
            passes["woe_transformation", len(varlist)] = B.last_gathered()[2]
            want_res, want = GM.woe_transformation(df, varlist, "y", nbins=4, **kw)
            pd.testing.assert_frame_equal(stacked, want, check_exact=True)
            pd.testing.assert_frame_equal(res["TRAIN"].compute(), want_res["TRAIN"], check_exact=True)
            B.reset_gathered()
            gc = GC.Grade_Conductor(ddf, varlist, dep="y", missing_ref_value=-1)
            gc.fit(nbins=5, **kw)
            passes["fit", len(varlist)] = B.last_gathered()[2]
            ref = GC.Grade_Conductor(df, varlist, dep="y", missing_ref_value=-1)
            ref.fit(nbins=5, **kw)
            pd.testing.assert_frame_equal(gc.get_mapping_table(), ref.get_mapping_table(), check_exact=True)
    # Equal frequency: five passes (the raw and the kept values' statistics
    # in one), and one of the rows per bin that leaves no bin empty inside a
    # variable's range.
    for who in ("woe_transformation", "fit"):
        assert passes[who, 4] == passes[who, 1] <= 6, passes
    # No variable: nothing read, as on pandas (where no target is named either).
    B.reset_gathered()
    gc = GC.Grade_Conductor(ddf, [])
    gc.fit(**kw)
    assert gc.woe_dict == {} and B.last_gathered()[2] == 0


def test_the_first_refused_variable_is_named(monkeypatch):
    """Variables binned together are refused as one at a time: the error is
    the first refused variable's, as on pandas, whatever follows it."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame().assign(a=lambda f: f.x.fillna(0.0), b=lambda f: f.z * 1.0)
    df.loc[df.index[[3, 400]], "a"] = -np.inf
    df.loc[df.index[[7]], "b"] = -np.inf
    for varlist in (["x", "a", "b"], ["z", "b", "a"]):
        with pytest.raises(ValueError) as want:
            GM.woe_transformation(df, varlist, "y", nbins=4)
        with pytest.raises(ValueError) as got:
            GM.woe_transformation(_split(df, CUTS["even7"]), varlist, "y", nbins=4)
        assert str(got.value) == str(want.value) and repr(varlist[1]) in str(got.value)


def _fitted(data, **kw):
    gc = GC.Grade_Conductor(data, ["x", "z", "w"], dep="y", missing_ref_value=-1)
    gc.fit(nbins=5, **kw)
    return gc


@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
def test_grade_conductor_fit_equals_pandas(cuts, scheduler):
    df = _frame().assign(w=lambda f: f.w.clip(-3, 3))
    ref = _fitted(df)
    B.reset_gathered()
    gc = _fitted(_split(df, cuts))
    _small_gather()
    assert list(gc.woe_dict) == list(ref.woe_dict)
    for k in ref.woe_dict:
        pd.testing.assert_frame_equal(gc.woe_dict[k], ref.woe_dict[k], check_exact=True)
    pd.testing.assert_frame_equal(gc.get_mapping_table(), ref.get_mapping_table(), check_exact=True)
    # A refit of one variable, and transform of the dask training data:
    # lazy, the pandas numbers.
    ref.update_woe(["z"], nbins=3, equal_freq=False)
    gc.update_woe(["z"], nbins=3, equal_freq=False)
    pd.testing.assert_frame_equal(gc.woe_dict["z"], ref.woe_dict["z"], check_exact=True)
    out = gc.transform()
    assert B.is_dask(out)
    pd.testing.assert_frame_equal(out.compute(), ref.transform(), check_exact=True)


def test_grade_conductor_reports_and_charts_after_a_dask_fit(tmp_path, monkeypatch):
    """A conductor fitted on dask reports and draws as one fitted on pandas:
    the same CSV, the same WOE tables of new data, the same chart artists."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    import matplotlib.figure

    df = _frame().assign(w=lambda f: f.w.clip(-3, 3))
    drawn = []

    def capture(fig, path, *args, **kwargs):
        # Charts are drawn into a temporary file that then takes its name:
        # they are told apart by the order of drawing.
        ax = fig.axes[0]
        drawn[-1].append(([p.get_height() for p in ax.patches], [tuple(ln.get_ydata()) for ln in ax.lines],
                          [t.get_text() for t in ax.get_xticklabels()]))

    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", capture)
    results = []
    for name, data in (("pd", df), ("dask", _split(df, CUTS["degenerate"]))):
        gc = _fitted(data)
        gc.graph_save_dir = str(tmp_path / name)
        (tmp_path / name / "g").mkdir(parents=True)
        drawn.append([])
        gc.plot_bivar_graph(df, "g", "g", varlist=["x"])
        gc.save_mapping_table(str(tmp_path / f"{name}.csv"))
        results.append((GC.get_overall_woe_table(gc, df), GC.get_group_woe_table(gc, df, "g")))
    assert (tmp_path / "pd.csv").read_bytes() == (tmp_path / "dask.csv").read_bytes()
    pd.testing.assert_frame_equal(results[0][0], results[1][0], check_exact=True)
    for k in ("summary", "pivot", "detail"):
        pd.testing.assert_frame_equal(results[0][1][k], results[1][1][k], check_exact=True)
    # Both fits drew the same charts, artist for artist.
    for name in ("pd", "dask"):
        assert sorted(p.name for p in (tmp_path / name).rglob("*") if p.is_file()) == ["x.png", "x_g.png"]
    assert len(drawn) == 2 and len(drawn[0]) == len(drawn[1]) == 2
    for pd_chart, dask_chart in zip(*drawn):
        assert repr(pd_chart) == repr(dask_chart) and pd_chart[0]


# The WOE table's dtypes follow from the variable's and the target's dtypes (the extremes in the variable's
# integers or bools where it holds them, else float64; the counts int64, N_BAD float64 for a float target),
# never from the rows: an int8 target's pandas sum stays int8 while it fits and widens once it does not.
_N = 400
_rng = np.random.default_rng(5)
_X, _Y = np.round(_rng.normal(size=_N), 2), _rng.integers(0, 2, _N)
_HOLE = np.arange(_N) != 3
DTYPE_CASES = {
    "int8 target": ({"y": _Y.astype("int8")}, "float64", "int64"),
    "Int64 target with NA": ({"y": pd.Series(_Y).astype("Int64").where(_HOLE)}, "float64", "int64"),
    "category target": ({"y": pd.Series(_Y).astype("category")}, "float64", "int64"),
    "float target": ({"y": _Y.astype(float)}, "float64", "float64"),
    "Float64 variable with NA": ({"x": pd.Series(_X).astype("Float64").where(_HOLE)}, "float64", "int64"),
    "int64[pyarrow] variable": ({"x": pd.Series(np.round(_X * 100)).astype("int64[pyarrow]")}, "int64", "int64"),
    "int64[pyarrow] variable with NA": ({"x": pd.Series(np.round(_X * 100)).astype("int64[pyarrow]").where(_HOLE)}, "float64",
                                        "int64"),
    "bool[pyarrow] variable": ({"x": pd.Series(_X > 0).astype("bool[pyarrow]")}, "bool", "int64"),
    "boolean variable with NA": ({"x": pd.Series(_X > 0).astype("boolean").where(_HOLE)}, "boolean", "int64"),
}


@pytest.mark.parametrize("chi2", [None, (8, 0.5)], ids=["quantiles", "chi2"])
@pytest.mark.parametrize("include_missing", [False, True])
@pytest.mark.parametrize("case", DTYPE_CASES.values(), ids=DTYPE_CASES.keys())
def test_the_woe_tables_dtypes_follow_the_columns_dtypes_on_both_roads(case, include_missing, chi2, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    cols, extremes, n_bad = case
    df = pd.DataFrame({"x": _X, "y": _Y}).assign(**cols)
    kw = dict(drop_bin_info=False, include_missing=include_missing, chi2_config=chi2)
    with dask.config.set(scheduler="sync"):
        want = GM.woe_transform(df.copy(), "x", "y", 4, **kw)[1]
        got = GM.woe_transform(dd.from_pandas(df, npartitions=3), "x", "y", 4, **kw)[1]
    pd.testing.assert_frame_equal(got, want, check_exact=True)
    if not (include_missing and "NA" in str(cols) and extremes == "int64"):
        assert str(want["MIN"].dtype) == str(want["MAX"].dtype) == extremes
    assert (str(want["N_BAD"].dtype), str(want["N_GOOD"].dtype)) == (n_bad, "int64")


@pytest.mark.parametrize("call, exc, match", [
    (lambda d: GM.get_woe_table(d, "nope", "y"), KeyError, "nope"),
    (lambda d: GM.woe_transform(d, "x", "nope", 5), KeyError, "nope"),
    (lambda d: GM.woe_transformation(d, ["x", "nope"], "y"), KeyError, "nope"),
    (lambda d: GM.woe_transformation(d, ["x", "y"], "y"), ValueError, "var and dep must be different"),
    # text the schema tells (an object column is read by its values first, in one small pass)
    (lambda d: _fitted(d.assign(x=d.x.astype("string"))), TypeError, "'x'"),
    (lambda d: GM.woe_transform(d, "x", "y", 5, tree_binning_seed=3), NotImplementedError, "sample to pandas"),
])
def test_refusals_before_any_pass(call, exc, match, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    B.reset_gathered()
    with pytest.raises(exc, match=match):
        call(_split(_frame(), CUTS["even7"]))
    if exc is not NotImplementedError:
        assert B.last_gathered()[2] == 0


@pytest.mark.parametrize("col, value, edges, words", [
    # row 5 has no x: include_missing=False leaves it out of the bins
    ("y", 2.0, 5, "got 2.0"),
    # -inf lies in no right-closed bin of the given edges
    ("w", -np.inf, [-np.inf, 0.0, np.inf], "outside the bin edges"),
])
def test_data_errors_are_the_pandas_errors(col, value, edges, words, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame()
    df.iloc[[5, 900], df.columns.get_loc(col)] = value
    var = "x" if col == "y" else col
    with pytest.raises(ValueError) as want:
        GM.woe_transform(df, var, "y", edges)
    with pytest.raises(ValueError) as got:
        GM.woe_transform(_split(df, CUTS["tiny"]), var, "y", edges)
    # The binning refuses -inf partition by partition: it names the rows of
    # the partition that failed, not of the column.
    import re
    assert re.sub(r"\d+ row", "N row", str(got.value)) == re.sub(r"\d+ row", "N row", str(want.value))
    assert words in str(got.value)


def test_woe_calls_on_a_local_cluster_of_two_processes(monkeypatch, local_cluster):
    """The partition kernels, the label -> WOE maps and the spreading of the
    bins travel to worker processes by pickle; the results are pandas'."""
    distributed = pytest.importorskip("distributed")
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame().assign(w=lambda f: f.w.clip(-3, 3))
    with distributed.Client(local_cluster):
        ddf = _split(df, CUTS["degenerate"])
        B.reset_gathered()
        table = GM.get_woe_table(ddf, "x", "y", nbins=6)
        res, stacked = GM.woe_transformation(ddf, ["x", "z"], "y", nbins=4)
        train = res["TRAIN"].compute()
        gc = _fitted(ddf)
        _small_gather()
    # (the in-memory get_woe_table writes the gains table's bin columns into its frame)
    _same(table, GM.get_woe_table(df.copy(), "x", "y", nbins=6))
    want, want_stacked = GM.woe_transformation(df, ["x", "z"], "y", nbins=4)
    pd.testing.assert_frame_equal(stacked, want_stacked, check_exact=True)
    pd.testing.assert_frame_equal(train, want["TRAIN"], check_exact=True)
    pd.testing.assert_frame_equal(gc.get_mapping_table(), _fitted(df).get_mapping_table(), check_exact=True)


@pytest.mark.parametrize("values", [
    [1.5, 2, None] * 40,                    # numbers of two types, and missing values: read as numbers
    [1.5, 2.0] * 59 + ["a", "b"],           # text in the last partition only: refused as in memory
    [True, False, None] * 40,               # bools held as objects
], ids=["numbers", "text in one partition", "bools"])
def test_an_object_column_on_dask_is_read_by_its_values_as_in_memory(values, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = pd.DataFrame({"x": pd.Series(values, dtype=object), "y": np.arange(len(values)) % 2})
    with dask.config.set({"dataframe.convert-string": False}):
        ddf = dd.from_pandas(df, npartitions=3)

    def outcome(frame):
        try:
            with dask.config.set(scheduler="sync"):
                return GM.get_woe_table(frame, "x", "y", nbins=3)
        except Exception as e:  # noqa: BLE001 - the refusal itself is compared
            return type(e), str(e)

    want, got = outcome(df), outcome(ddf)
    if isinstance(want, tuple) and isinstance(want[0], type):
        assert got == want
    else:
        _same(got, want)
