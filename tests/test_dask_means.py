"""The summary-statistics report and the boosting wrappers' scores on dask
collections: the same report as on pandas, bit for bit, whatever the
partitioning and the scheduler, with only merged parts (never the rows)
brought to the driver; scores lazily, partition by partition."""
import math
from fractions import Fraction

import numpy as np
import pandas as pd
import pytest

dask = pytest.importorskip("dask")
dd = pytest.importorskip("dask.dataframe")

from Velmora.Core import Dask_Bridge  # noqa: E402
from Velmora.Feature import Spread_View  # noqa: E402
from dask_cases import CUTS, _split, _small_gather, local_cluster  # noqa: E402,F401


def _frame():
    """1,000 rows whose first rows make degenerate partitions under the cuts
    below: 12 rows with every variable missing, one row, 40 rows of one group;
    ties, +-inf, -0.0, large and tiny magnitudes, an int column and missing
    group values elsewhere."""
    rng = np.random.default_rng(7)
    n = 1000
    x = np.round(rng.normal(size=n) * 100, 1)
    z = rng.lognormal(size=n) * 1e-3
    k = rng.integers(-5000, 5000, n)
    x[:12] = np.nan
    z[:12] = np.nan
    z[20], z[21] = 1e300, -3e299          # squares far beyond the double range
    z[30] = 5e-320                        # subnormal
    x[60], x[61], x[62] = np.inf, -np.inf, -0.0
    g = (np.arange(n) % 3).astype(float)
    g[13:53] = 1.0
    g[70:75] = np.nan                     # rows of no group
    h = np.where(np.arange(n) % 5 == 0, "b", "a").astype(object)
    return pd.DataFrame({"x": x, "z": z, "k": k, "g": g, "h": h, "m": -999999.0 * (np.arange(n) % 7 == 0)})


@pytest.fixture(params=["sync", "threads"])
def scheduler(request):
    # Text columns stay object columns, as in the pandas frame.
    with dask.config.set({"scheduler": request.param, "dataframe.convert-string": False}):
        yield request.param


REPORTS = {
    # varlist, groupby, spec_missing_value, q
    "whole": (["x", "z", "k"], None, None, None),
    "by g": (["z", "x"], ["g"], None, None),
    "by g, h": (["x", "k"], ["g", "h"], None, [0.1, 0.5, 0.9]),
    "marker": (["x", "m"], ["h"], -999999.0, [0.125, 0.99]),
}


@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
@pytest.mark.parametrize("case", REPORTS.values(), ids=REPORTS.keys())
def test_proc_means_equals_pandas_on_every_partitioning(case, cuts, scheduler, monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    varlist, groupby, marker, q = case
    df = _frame()
    ref = Spread_View.proc_means_by_grp(df, varlist, groupby, marker, q)
    Dask_Bridge.reset_gathered()
    got = Spread_View.proc_means_by_grp(_split(df, cuts), varlist, groupby, marker, q)
    _small_gather()
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    # The class form gives the same two tables on both inputs.
    pm = Spread_View.proc_means(_split(df, cuts), varlist, groupby or [], marker)
    pd.testing.assert_frame_equal(pm.group_sum(), Spread_View.proc_means(df, varlist, groupby or []).group_sum())


def _nullable_frame():
    """_frame with nullable integer variables: `n` Int64 missing on the first
    12 rows (the all-missing partition) and here and there, and on every row
    of group h == "c"; `s` UInt8 with a few missing values."""
    df = _frame()
    rng = np.random.default_rng(11)
    n = pd.array(rng.integers(-2**40, 2**40, len(df)), dtype="Int64")
    n[:12] = pd.NA
    n[rng.random(len(df)) < 0.1] = pd.NA
    h = df["h"].copy()
    h[200:260] = "c"
    n[200:260] = pd.NA
    s = pd.array(rng.integers(0, 256, len(df)), dtype="UInt8")
    s[rng.random(len(df)) < 0.05] = pd.NA
    return df.assign(n=n, s=s, h=h)


NULLABLE = {
    # varlist, groupby: nullable alone, with a float (Float64 melt) and an int column, no grouping
    "Int64 by h": (["n"], ["h"]),
    "Int64, UInt8, float by g, h": (["s", "n", "x"], ["g", "h"]),
    "Int64, int by h": (["k", "n"], ["h"]),
    "whole": (["n", "s"], None),
}


@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
@pytest.mark.parametrize("case", NULLABLE.values(), ids=NULLABLE.keys())
def test_nullable_integer_variables_on_dask(case, cuts, monkeypatch):
    """Nullable integer variables are described on dask as on pandas, bit for
    bit (Float64 statistics, missing where undefined: the all-missing group,
    one value's standard deviation); only merged parts reach the driver."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    varlist, groupby = case
    df = _nullable_frame()
    ref = Spread_View.proc_means_by_grp(df, varlist, groupby)
    Dask_Bridge.reset_gathered()
    with dask.config.set({"scheduler": "sync", "dataframe.convert-string": False}):
        got = Spread_View.proc_means_by_grp(_split(df, cuts), varlist, groupby)
    _small_gather()
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    assert (ref.dtypes.iloc[-13:] == "Float64").all()
    if groupby == ["h"]:
        c = ref[(ref.h == "c") & (ref.attribute == "n")].iloc[0]
        assert c.N == 0 and c.drop(["h", "attribute", "N_ALL", "N", "MISSING_RATE"]).isna().all()
    # The values pandas' own describe gives the melted columns (its float
    # sums aside); the mean of the Int64 column exact.
    from test_spread_view import melt_report
    pd.testing.assert_frame_equal(ref, melt_report(df, varlist, groupby), check_exact=False, rtol=1e-12)
    whole = Spread_View.proc_means_by_grp(df, ["n"]).iloc[0]
    assert whole.MEAN == float(Fraction(int(df.n.sum()), int(df.n.count())))


def _boolean_frame():
    """_nullable_frame with boolean variables: `t` pandas boolean missing on
    the first 12 rows, here and there and on every row of h == "c"; `b` numpy
    bool.  Groups of g and h where True and False tie, in either order of
    first appearance, come from the random draw and the cuts."""
    df = _nullable_frame()
    rng = np.random.default_rng(5)
    t = pd.array(rng.random(len(df)) < 0.5, dtype="boolean")
    t[:12] = pd.NA
    t[rng.random(len(df)) < 0.1] = pd.NA
    t[(df["h"] == "c").to_numpy()] = pd.NA
    return df.assign(t=t, b=rng.random(len(df)) < 0.3, k2=df["k"] % 2 == 0)


BOOLEAN = {
    "boolean by h": (["t"], ["h"]),
    "boolean and bool by g, h": (["b", "t", "k2"], ["g", "h"]),
    "whole": (["t", "b"], None),
}


@pytest.mark.parametrize("cuts", CUTS.values(), ids=CUTS.keys())
@pytest.mark.parametrize("case", BOOLEAN.values(), ids=BOOLEAN.keys())
def test_boolean_variables_on_dask(case, cuts, monkeypatch):
    """Boolean variables (pandas' boolean, numpy bool) are described as
    pandas describes them, as categories: count, unique, the more frequent
    value (on a tie the one met first in the rows) and its count, the same
    objects in the same object columns, on dask as on pandas."""
    from test_spread_view import melt_report
    monkeypatch.setenv("TQDM_DISABLE", "1")
    varlist, groupby = case
    df = _boolean_frame()
    ref = Spread_View.proc_means_by_grp(df, varlist, groupby)
    want = melt_report(df, varlist, groupby)
    pd.testing.assert_frame_equal(ref, want, check_exact=True)
    for col in ("N", "UNIQUE", "TOP", "FREQ"):
        assert [type(v) for v in ref[col]] == [type(v) for v in want[col]], col
    Dask_Bridge.reset_gathered()
    with dask.config.set({"scheduler": "sync", "dataframe.convert-string": False}):
        got = Spread_View.proc_means_by_grp(_split(df, cuts), varlist, groupby)
    _small_gather()
    pd.testing.assert_frame_equal(got, ref, check_exact=True)
    for col in ("N", "UNIQUE", "TOP", "FREQ"):
        assert [type(v) for v in got[col]] == [type(v) for v in ref[col]], col


def test_boolean_ties_and_degenerate_frames(monkeypatch):
    """Ties go to the value met first, across partitions; an empty frame, rows
    all without a group, and booleans mixed with numbers (pandas' long form
    of objects: every variable described by its values)."""
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = pd.DataFrame({"g": list("aabbcc"), "t": pd.array([True, False, False, True, pd.NA, pd.NA], dtype="boolean"),
                       "x": [1.0, 2, 3, 4, 5, 6]})
    with dask.config.set({"scheduler": "sync", "dataframe.convert-string": False}):
        for frame, by in ((df, ["g"]), (df.iloc[:0], ["g"]), (df.iloc[:0], None), (df.assign(g=np.nan), ["g"])):
            ref = Spread_View.proc_means_by_grp(frame, ["t"], by)
            for parts in (1, 2, 6):
                got = Spread_View.proc_means_by_grp(dd.from_pandas(frame, npartitions=parts), ["t"], by)
                pd.testing.assert_frame_equal(got, ref, check_exact=True)
        assert Spread_View.proc_means_by_grp(df, ["t"], ["g"]).TOP.tolist()[:2] == [True, False]
        mixed = Spread_View.proc_means_by_grp(df, ["t", "x"], ["g"])
        assert "TOP" in mixed and mixed.TOP.tolist()[:3] == [True, 1.0, False]
        Dask_Bridge.reset_gathered()
        got = Spread_View.proc_means_by_grp(dd.from_pandas(df, npartitions=2), ["t", "x"], ["g"])
        _small_gather()
        pd.testing.assert_frame_equal(got, mixed, check_exact=True)
        assert [type(v) for v in got.TOP] == [type(v) for v in mixed.TOP]


def _kinds_frame():
    """12 rows in groups a, b, c of every kind pandas describes beyond plain
    numbers.  Group a ties x and y two to two, x met first (in the first
    partition of the cuts below), y first in the categories' order; group b's
    most frequent value is z; every variable is missing on all of group c."""
    text = ["x", "y", "z", None, "y", "x", "z", "y", "x", None, None, None]
    h = list("aabbaabbbccc")
    num = {"x": 1.5, "y": 2.5, "z": -0.0, None: np.nan}
    nullable = pd.array([num[t] for t in text], dtype="Float64")
    return pd.DataFrame({
        "h": h,
        "obj": pd.Series([t + "\udcff" if t == "x" else t for t in text], dtype=object),
        "str": pd.Series(text, dtype="str"),
        "string": pd.Series(text, dtype="string"),
        "arrow": pd.Series(text, dtype="large_string[pyarrow]"),
        "cat_text": pd.Categorical(text, categories=["z", "y", "x"]),
        "cat_float": pd.Categorical([num[t] for t in text], categories=[2.5, 1.5, -0.0]),
        "cat_float2": pd.Series([num[t] for t in text]).astype("category"),
        "cat_int": pd.Categorical([{"x": 1, "y": 2, "z": 3}.get(t) for t in text], categories=[3, 2, 1]),
        "cat_Int": pd.Series(pd.array([{"x": 1, "y": 2, "z": 3}.get(t) for t in text], dtype="Int64"),
                             dtype="category"),
        # 1, 1.0 and True are one value, as are 2 and 2.0: a tie in a, the first met standing for each
        "objnum": pd.Series([1, 2.0, 3, None, True, 2, 3.0, pd.NA, np.nan, None, np.nan, pd.NA], dtype=object),
        "F64": nullable,
        "F32": nullable.astype("Float32"),
        "x": np.arange(12.0),
        "b": np.arange(12) % 3 == 0,
    })


VALUE_KINDS = {
    # varlist: one variable of each kind, and lists whose long form is objects (every variable by its values)
    # or numbers (two categories of other floats, floats among nullable floats)
    **{k: [k] for k in ("obj", "str", "string", "arrow", "cat_text", "cat_float", "cat_int", "objnum", "F64", "F32")},
    "text and floats": ["x", "obj"],
    "bool, category and objects": ["b", "cat_int", "objnum"],
    "categories of floats": ["cat_float", "cat_float2"],
    "category of ints and floats": ["cat_int", "x"],
    "category of nullable ints and floats": ["cat_Int", "x"],
    "nullable floats and floats": ["F32", "x", "F64"],
}


# The top of group a's tie: the value met first, or a category's first in its categories' order
TIES = {"obj": "x\udcff", "str": "x", "string": "x", "arrow": "x", "cat_text": "y", "cat_float": 2.5, "cat_int": 2,
        "objnum": 1}


@pytest.mark.parametrize("varlist", VALUE_KINDS.values(), ids=VALUE_KINDS.keys())
def test_every_kind_pandas_describes_is_described_on_dask(varlist, monkeypatch):
    """Text of every dtype, categories, objects and nullable floats are
    described on dask as pandas describes their long form: the same table,
    dtypes and top values (of the same Python types), whatever the cuts (an
    empty partition, a tie across partitions, a group without values); only
    each group's distinct values reach the driver."""
    from test_spread_view import melt_report
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _kinds_frame()
    ref = Spread_View.proc_means_by_grp(df, varlist, ["h"])
    if "obj" in varlist:
        # pandas' own melt reads the object text as `str`, which holds no lone surrogate: the long way is written
        # on plain text in its place
        want = melt_report(df.assign(obj=df.obj.replace("x\udcff", "x")), varlist, ["h"])
        want["TOP"] = want.TOP.replace("x", "x\udcff")
    else:
        want = melt_report(df, varlist, ["h"])
    # pandas 2's grouped describe reads a long form of objects holding numbers as numbers (True as 1.0): there
    # the report is held to the dask road alone
    if pd.__version__ >= "3" or "TOP" not in ref or not set(varlist) & {"objnum", "x"}:
        pd.testing.assert_frame_equal(ref, want, check_exact=True)
        if "TOP" in ref:
            assert [type(v) for v in ref.TOP] == [type(v) for v in want.TOP]
    for cuts in ([3, 3, 7], [1, 2, 5, 6, 9], []):
        Dask_Bridge.reset_gathered()
        with dask.config.set({"scheduler": "sync", "dataframe.convert-string": False}):
            got = Spread_View.proc_means_by_grp(_split(df, cuts), varlist, ["h"])
        _small_gather()
        pd.testing.assert_frame_equal(got, ref, check_exact=True)
        if "TOP" in ref:
            assert [type(v) for v in got.TOP] == [type(v) for v in ref.TOP]
    if len(varlist) == 1 and varlist[0] in TIES:
        a, c = ref[ref.h == "a"].iloc[0], ref[ref.h == "c"].iloc[0]
        assert (a.TOP, type(a.TOP), a.FREQ) == (TIES[varlist[0]], type(TIES[varlist[0]]), 2)
        assert c[["N", "UNIQUE"]].tolist() == [0, 0] and np.isnan(c.FREQ)


def _exact(values):
    v = [Fraction(x) for x in values]
    n = len(v)
    s = sum(v)
    var = (sum(x * x for x in v) - s * s / n) / (n - 1)
    return s / n, var


def _rounded_sqrt(r):
    """The correctly rounded square root of a positive Fraction."""
    s = max(0, (r.numerator.bit_length() - r.denominator.bit_length() - 1000) // 2)
    lo = math.ldexp(math.sqrt(float(r / 4**s)), s)
    for c in (np.nextafter(lo, 0), lo, np.nextafter(lo, np.inf)):
        # c is the answer when r lies between the squares of its two midpoints.
        down, up = (Fraction(float(np.nextafter(c, 0))) + Fraction(c)) / 2, (Fraction(c) + Fraction(float(np.nextafter(c, np.inf)))) / 2
        if down * down <= r <= up * up:
            return float(c)
    raise AssertionError


def test_mean_and_std_are_the_correctly_rounded_exact_values():
    """Where pandas' float sums round away from the exact mean and standard
    deviation, the report gives the correctly rounded exact ones, on pandas
    and on dask alike."""
    rng = np.random.default_rng(0)
    values = np.concatenate([[1e16, 1.0, -1e16], rng.normal(size=300) * 1e3 + 0.1])
    df = pd.DataFrame({"v": values, "g": np.arange(len(values)) % 2})
    rep = Spread_View.proc_means_by_grp(df, ["v"]).iloc[0]
    mean, var = _exact(values)
    assert rep.MEAN == float(mean)
    assert rep.STD == _rounded_sqrt(var)
    assert df.v.mean() != float(mean)          # pandas' own sum is off here
    got = Spread_View.proc_means_by_grp(dd.from_pandas(df, npartitions=7), ["v"])
    pd.testing.assert_frame_equal(got, Spread_View.proc_means_by_grp(df, ["v"]), check_exact=True)
    # By group as well, and an int column above 2**53 summed exactly.
    big = pd.DataFrame({"k": np.array([2**62 + 1, 2**62 + 3, -(2**61) + 5], dtype="int64")})
    rep = Spread_View.proc_means_by_grp(big, ["k"]).iloc[0]
    mean, var = _exact([int(v) for v in big.k])
    assert rep.MEAN == float(mean) and rep.STD == _rounded_sqrt(var)
    by = Spread_View.proc_means_by_grp(df, ["v"], ["g"])
    for g, part in df.groupby("g"):
        mean, var = _exact(part.v)
        row = by[by.g == g].iloc[0]
        assert (row.MEAN, row.STD) == (float(mean), _rounded_sqrt(var))


def test_extreme_values_follow_pandas_where_pandas_is_defined():
    """Infinite values: an infinite mean, no standard deviation (NaN), as in
    pandas; squares beyond the double range still give the finite exact
    standard deviation."""
    df = pd.DataFrame({"a": [1.0, np.inf, 2.0], "b": [np.inf, -np.inf, 1.0], "c": [1e300, -1e300, 1e300],
                       "d": [np.nan, np.nan, np.nan], "e": [5.0, np.nan, np.nan]})
    rep = Spread_View.proc_means_by_grp(df, list("abcde")).set_index("attribute")
    assert rep.loc["a", "MEAN"] == np.inf and np.isnan(rep.loc["a", "STD"])
    assert np.isnan(rep.loc["b", "MEAN"]) and np.isnan(rep.loc["b", "STD"])
    mean, var = _exact([1e300, -1e300, 1e300])
    assert rep.loc["c", "MEAN"] == float(mean) and rep.loc["c", "STD"] == _rounded_sqrt(var)
    assert rep.loc["d"].drop(["N_ALL", "MISSING_RATE"]).drop("N").isna().all() and rep.loc["d", "N"] == 0
    assert rep.loc["e", "MEAN"] == 5.0 and np.isnan(rep.loc["e", "STD"])
    ddf = dd.from_pandas(df, npartitions=3)
    with dask.config.set(scheduler="sync"):
        got = Spread_View.proc_means_by_grp(ddf, list("abcde"))
    pd.testing.assert_frame_equal(got, Spread_View.proc_means_by_grp(df, list("abcde")), check_exact=True)


def test_proc_means_dask_errors_and_empty_frames(monkeypatch):
    monkeypatch.setenv("TQDM_DISABLE", "1")
    df = _frame()
    ddf = dd.from_pandas(df, npartitions=3)
    with dask.config.set({"scheduler": "sync", "dataframe.convert-string": False}):
        with pytest.raises(KeyError, match="nope"):
            Spread_View.proc_means_by_grp(ddf, ["x", "nope"], ["g"])
        with pytest.raises(TypeError, match="'c' must be numeric"):
            Spread_View.proc_means_by_grp(dd.from_pandas(df.assign(c=df.x.astype(complex)), npartitions=3), ["c"])
        with pytest.raises(TypeError, match="'d' must be numeric"):
            Spread_View.proc_means_by_grp(dd.from_pandas(df.assign(d=pd.to_timedelta(df.k, unit="s")), npartitions=3),
                                          ["d"])
        with pytest.raises(ValueError, match="percentiles"):
            Spread_View.proc_means_by_grp(ddf, ["x"], q=[0.5, 1.5])
        # No variable (the report's empty form, as pandas gives it), no rows
        # at all, rows of no group: the pandas path's empty reports.
        pd.testing.assert_frame_equal(Spread_View.proc_means_by_grp(ddf, []), Spread_View.proc_means_by_grp(df, []))
        for frame, by in ((df.iloc[:0], ["g"]), (df.iloc[:0], None), (df.assign(g=np.nan), ["g"])):
            ref = Spread_View.proc_means_by_grp(frame, ["x", "z"], by)
            got = Spread_View.proc_means_by_grp(dd.from_pandas(frame, npartitions=2), ["x", "z"], by)
            pd.testing.assert_frame_equal(got, ref, check_exact=True)


# ---------------------------------------------------------------- scoring


@pytest.fixture(scope="module")
def boosters():
    """Small fitted LightGBM and XGBoost wrappers and the facade over each."""
    pytest.importorskip("lightgbm")
    pytest.importorskip("xgboost")
    from Velmora.Model import Boost_Desk
    rng = np.random.default_rng(4)
    n = 1000
    df = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n)})
    df.loc[:11, "a"] = np.nan
    df["y"] = (rng.random(n) < 1 / (1 + np.exp(-(2 * df.a.fillna(0) - df.b)))).astype(int)
    base = {"n_estimators": 20, "max_depth": 3, "learning_rate": 0.1, "early_stopping_rounds": 5}
    x, y = df[["a", "b"]], df.y
    out = {}
    for kind, cls, params in (("lgb", Boost_Desk.LightGBMModel, {**base, "num_threads": 1, "verbose": -1}),
                              ("xgb", Boost_Desk.XGBoostModel, {**base, "n_jobs": 1})):
        twin = cls(params).fit(x.iloc[:800], y.iloc[:800], x.iloc[800:], y.iloc[800:])
        out[kind] = (twin, Boost_Desk.GradientBoostingModel.from_fitted(twin.model))
    return x, out


@pytest.mark.parametrize("kind", ["lgb", "xgb"])
def test_boosting_scores_are_lazy_and_equal_on_every_partitioning(boosters, kind, scheduler):
    x, models = boosters
    twin, facade = models[kind]
    want = twin.predict(x)
    want2 = facade.predict_proba(x)
    for name, cuts in CUTS.items():
        dx = _split(x, cuts)
        p = twin.predict(dx)
        assert Dask_Bridge.is_dask(p) and p.npartitions == dx.npartitions, name
        got = p.compute()
        assert got.dtype == want.dtype and got.index.equals(x.index), name
        np.testing.assert_array_equal(got.to_numpy(), want, err_msg=name)
        np.testing.assert_array_equal(facade.predict(dx).compute().to_numpy(), want, err_msg=name)
        proba = facade.predict_proba(dx)
        assert list(proba.columns) == [0, 1]
        np.testing.assert_array_equal(proba.compute().to_numpy(), want2, err_msg=name)
    # The pandas path is unchanged: the estimator's own method.
    np.testing.assert_array_equal(facade.predict_proba(x), twin.model.predict_proba(x))


def test_on_a_local_cluster_of_two_processes(boosters, monkeypatch, local_cluster):
    """The summary parts' kernels and the wrappers travel to worker
    processes by pickle; the results are those of the in-memory path."""
    distributed = pytest.importorskip("distributed")
    monkeypatch.setenv("TQDM_DISABLE", "1")
    x, models = boosters
    df = _frame()
    with dask.config.set({"dataframe.convert-string": False}), \
            distributed.Client(local_cluster):
        got = Spread_View.proc_means_by_grp(_split(df, CUTS["degenerate"]), ["x", "z"], ["g", "h"])
        dfb = _boolean_frame()
        got_nullable = Spread_View.proc_means_by_grp(_split(dfb, CUTS["degenerate"]), ["n", "s"], ["h"])
        got_boolean = Spread_View.proc_means_by_grp(_split(dfb, CUTS["degenerate"]), ["t", "b"], ["h"])
        dfk = _kinds_frame()
        got_values = Spread_View.proc_means_by_grp(_split(dfk, [3, 3, 7]), ["obj", "cat_int", "objnum"], ["h"])
        scores = {k: twin.predict(_split(x, CUTS["tiny"])).compute() for k, (twin, _) in models.items()}
    pd.testing.assert_frame_equal(got, Spread_View.proc_means_by_grp(df, ["x", "z"], ["g", "h"]), check_exact=True)
    pd.testing.assert_frame_equal(got_nullable, Spread_View.proc_means_by_grp(dfb, ["n", "s"], ["h"]), check_exact=True)
    pd.testing.assert_frame_equal(got_boolean, Spread_View.proc_means_by_grp(dfb, ["t", "b"], ["h"]), check_exact=True)
    want_values = Spread_View.proc_means_by_grp(dfk, ["obj", "cat_int", "objnum"], ["h"])
    pd.testing.assert_frame_equal(got_values, want_values, check_exact=True)
    assert [type(v) for v in got_values.TOP] == [type(v) for v in want_values.TOP]
    for k, (twin, _) in models.items():
        np.testing.assert_array_equal(scores[k].to_numpy(), twin.predict(x))
