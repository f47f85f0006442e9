"""Summary-statistics report, distribution-shift shares and distribution plots."""
import math
import pathlib
from fractions import Fraction

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

import Velmora.Feature.Spread_View as sv

DATA = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "credit_data.csv"
STATS = ["N_ALL", "N", "MEAN", "STD", "MIN", "Q5", "Q15", "Q25", "Q50", "Q75", "Q95", "Q99", "MAX", "MISSING_RATE"]
DEFAULT_Q = [0.05, 0.15, 0.25, 0.5, 0.75, 0.95, 0.99]


def melt_report(data, varlist, groupby=None, marker=None, q=None):
    """The report written the long way: melt, one grouped describe, one grouped
    count, joined and renamed (quantiles named from describe's own labels)."""
    groupby = [] if groupby is None else groupby
    q = DEFAULT_Q if q is None else q
    # pandas 2's describe adds the median; pandas 3 describes the percentiles as given.
    pcts = list(q) if 0.5 in list(q) else list(q) + [0.5]
    if marker is not None:
        data = data.replace(marker, np.nan)
    long = data[groupby + varlist].melt(id_vars=groupby, value_vars=varlist, var_name="attribute",
                                        value_name="value")
    described = long.groupby(groupby + ["attribute"]).describe(percentiles=pcts)
    described.columns = described.columns.droplevel(0)
    ones = data.copy()
    ones["_sum_ind"] = 1
    long = ones[groupby + varlist + ["_sum_ind"]].melt(id_vars=groupby + ["_sum_ind"], value_vars=varlist,
                                                       var_name="attribute", value_name="value")
    counts = long.groupby(groupby + ["attribute"]).agg(sum_all=("_sum_ind", "sum"))
    r = counts.join(described, how="inner")
    if "top" in r.columns:
        # described by their values: counts as numbers, the top value as the variable holds it
        r = r.astype({"count": "float64", "unique": "float64", "freq": "float64", "top": object})
    r["missing_rate"] = 1 - r["count"] / r["sum_all"]
    labels = pd.Series([0.0]).describe(percentiles=pcts).index[4:-1]
    refined = np.unique(np.asarray(pcts, dtype=float))
    names = {}
    for p in q:
        label = labels[int(np.searchsorted(refined, p))]
        if label[:-1].isdigit():
            names[label] = "Q" + label[:-1]
    r = r.rename(columns=names).rename(columns={"count": "N", "sum_all": "N_ALL"})
    r.columns = [c.upper() for c in r.columns]
    return r.reset_index()


def exact_mean_std(values):
    """The correctly rounded mean and sample standard deviation of the exact
    ones (rational arithmetic)."""
    v = [Fraction(x) for x in values]
    n = len(v)
    if n == 0:
        return np.nan, np.nan
    total = sum(v)
    if n == 1:
        return float(total / n), np.nan
    var = (sum(x * x for x in v) - total * total / n) / (n - 1)
    # The root: the double whose rounding interval holds it.
    c = math.sqrt(float(var))
    for cand in (np.nextafter(c, 0), c, np.nextafter(c, np.inf)):
        lo = (Fraction(float(np.nextafter(cand, 0))) + Fraction(float(cand))) / 2
        hi = (Fraction(float(cand)) + Fraction(float(np.nextafter(cand, np.inf)))) / 2
        if lo * lo <= var <= hi * hi:
            return float(total / n), float(cand)
    raise AssertionError("no double rounds to the root")


def assert_report(got, data, varlist, groupby=None, marker=None, q=None):
    """The melt form's report, except MEAN and STD: the correctly rounded
    exact values (pandas' float sums may differ from them in the last bit).
    Narrower floats are described as float64 (their quantiles interpolated
    in float64, not in float32 arithmetic as pandas does)."""
    dtype = np.result_type(*[data[v].dtype for v in varlist])
    if dtype.kind == "f" and dtype != np.float64:
        data = data.astype({v: "float64" for v in varlist})
    ref = melt_report(data, varlist, groupby, marker, q)
    pd.testing.assert_frame_equal(got.drop(columns=["MEAN", "STD"]), ref.drop(columns=["MEAN", "STD"]),
                                  check_exact=True)
    np.testing.assert_allclose(got["MEAN"], ref["MEAN"], rtol=1e-12)
    np.testing.assert_allclose(got["STD"], ref["STD"], rtol=1e-10)
    groupby = groupby or []
    if marker is not None:
        data = data.replace(marker, np.nan)
    dtype = np.result_type(*[data[v].dtype for v in varlist])
    for _, row in got.iterrows():
        rows = np.ones(len(data), bool)
        for g in groupby:
            rows &= (data[g] == row[g]).to_numpy()
        values = data.loc[rows, row["attribute"]].astype(dtype).dropna()
        want = exact_mean_std([int(x) for x in values] if dtype.kind in "iu" else values.astype(float))
        np.testing.assert_array_equal([row["MEAN"], row["STD"]], want)


@pytest.fixture(scope="module")
def credit():
    df = pd.read_csv(DATA)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    return df


@pytest.fixture
def mixed():
    rng = np.random.default_rng(7)
    n = 20000  # longer than numpy's summation blocks, so the order of additions matters
    df = pd.DataFrame({
        "g": rng.integers(0, 4, n).astype(float),
        "h": rng.choice(["x", "y", "z"], n),
        "f": rng.normal(size=n) * 1e6 + 0.1,
        "i": rng.integers(-5, 1000, n),
        "u": rng.integers(0, 7, n).astype(np.uint8),
        "s": rng.normal(size=n).astype(np.float32),
    })
    df.loc[rng.random(n) < 0.1, "f"] = np.nan
    df.loc[rng.random(n) < 0.05, "g"] = np.nan
    df.loc[df["g"] == 3, "s"] = np.nan
    return df


# ---- summary-statistics report ---------------------------------------------------------------

@pytest.mark.parametrize("varlist, groupby, marker, q", [
    (["f", "i", "u"], ["g"], None, None),
    (["i", "f"], ["g", "h"], -5, None),
    (["u", "i"], None, None, None),           # all integer: described as int64
    (["s"], ["h"], None, None),              # float32 read as float64
    (["s", "i"], [], [0, 1, 2], [0.5, 0.99]),
    (["f"], ["g"], None, [0.1, 0.9]),         # the median is added by describe
])
def test_report_equals_melt_form(mixed, varlist, groupby, marker, q):
    got = sv.proc_means_by_grp(mixed, varlist, groupby, marker, q)
    assert_report(got, mixed, varlist, groupby, marker, q)


@pytest.mark.parametrize("groupby", [None, ["g"]])
def test_report_equals_melt_form_on_strided_columns(groupby):
    # A frame made from a 2-d array without a copy holds its columns as strided views.
    rng = np.random.default_rng(5)
    values = rng.lognormal(3, 2, (20000, 3))
    values[rng.random(values.shape) < 0.1] = np.nan
    df = pd.DataFrame(values, columns=["a", "b", "c"], copy=False)
    df["g"] = rng.integers(0, 3, 20000)
    assert not df["a"].to_numpy().flags["C_CONTIGUOUS"]
    assert_report(sv.proc_means_by_grp(df, ["c", "a", "b"], groupby), df, ["c", "a", "b"], groupby)


@pytest.mark.parametrize("varlist, groupby", [
    (["f", "i"], ["g"]), (["i", "f"], ["g", "h"]), (["f"], None), (["b", "c"], ["h"]),   # numbers, booleans
])
def test_variable_names_are_text_as_pandas_holds_it(mixed, varlist, groupby):
    """The report's attribute level (and column) holds the variables' names in the dtype pandas gives text (pandas 3's `str`,
    object on pandas 2), grouped or not, as the long form gives them; in the report's index a name that is not
    valid UTF-8 keeps object, which can hold it."""
    mixed["b"], mixed["c"] = mixed["i"] > 500, mixed["u"] > 3
    text = pd.Index(["a"]).dtype
    report = sv.proc_means(mixed, varlist, groupby or [])()
    names = report.index.get_level_values("attribute")
    assert names.dtype == text and names.tolist() == sorted(varlist) * (len(report) // len(varlist))
    assert sv.proc_means_by_grp(mixed, varlist, groupby)["attribute"].dtype == text
    odd = mixed.set_axis(pd.Index(["f\udcff" if c == "f" else c for c in mixed.columns], dtype=object), axis=1)
    names = sv.proc_means(odd, ["f\udcff", "i"], ["h"])().index.get_level_values("attribute")
    assert names.dtype == object and names.tolist() == ["f\udcff", "i"] * 3


@pytest.mark.filterwarnings("ignore:The default of observed=False")
@pytest.mark.parametrize("frame, varlist", [
    (pd.DataFrame({"g": pd.Categorical(["a", "b", "a"], categories=["b", "a", "c"]), "x": [1.0, 2, 3]}), ["x"]),
    (pd.DataFrame({"g": ["a", "b", "a"], "x": [True, False, True]}), ["x"]),
    (pd.DataFrame({"g": ["a", "b", "a"], "x": pd.array([1, None, 3], dtype="Int64")}), ["x"]),
    (pd.DataFrame({"g": ["a", "b", "a"], "x": [1.0, 2, 3], "y": [3, 2, 1]}), ["x", "y", "x"]),
    (pd.DataFrame({"g": ["a", "b", "a"], 7: [1.0, 2, 3], 3: [3, 2, 1]}), [7, 3]),
])
def test_unusual_inputs_give_the_melt_form(frame, varlist):
    # Categorical groups, boolean and nullable variables (described from parts as the long form describes
    # them), repeated and non-text names: the long form's report.
    pd.testing.assert_frame_equal(sv.proc_means_by_grp(frame, varlist, ["g"]), melt_report(frame, varlist, ["g"]))


def test_credit_report_by_group(credit):
    before = credit.copy()
    r = sv.proc_means_by_grp(credit, ["Income", "Age", "Assets"], ["Home"], spec_missing_value=0)
    pd.testing.assert_frame_equal(credit, before)
    assert list(r.columns) == ["Home", "attribute"] + STATS
    assert r.index.equals(pd.RangeIndex(len(r)))
    homes = sorted(credit["Home"].dropna().unique())
    assert r["Home"].tolist() == [h for h in homes for _ in range(3)]
    assert r["attribute"].tolist() == ["Age", "Assets", "Income"] * len(homes)
    row = r[(r["Home"] == "owner") & (r["attribute"] == "Assets")].iloc[0]
    sub = credit.loc[credit["Home"] == "owner", "Assets"].replace(0, np.nan)
    assert row["N_ALL"] == len(sub) and row["N"] == sub.count()
    assert row["MEAN"] == pytest.approx(sub.mean()) and row["STD"] == pytest.approx(sub.std())
    assert row["Q95"] == pytest.approx(sub.quantile(0.95)) and row["MAX"] == sub.max()
    assert row["MISSING_RATE"] == pytest.approx(1 - sub.count() / len(sub))


def test_no_grouping_and_empty_variable_list(credit):
    r = sv.proc_means_by_grp(credit, ["Time", "Age"])
    assert list(r.columns) == ["attribute"] + STATS
    assert r["attribute"].tolist() == ["Age", "Time"]
    pd.testing.assert_frame_equal(r, sv.proc_means_by_grp(credit, ["Time", "Age"], []))
    empty = sv.proc_means_by_grp(credit, [])
    assert len(empty) == 0 and list(empty.columns) == ["index"] + STATS


def test_missing_groups_markers_and_all_missing_variable():
    df = pd.DataFrame({"g": [1, 1, 2, 2, np.nan, -1], "x": [np.nan, np.nan, 5.0, -1, 3, 4],
                       "y": [1.0, 2, 3, 4, 5, 6]})
    r = sv.proc_means_by_grp(df, ["x", "y"], ["g"])
    assert r["g"].tolist() == [-1, -1, 1, 1, 2, 2]            # the row without a group is in no group
    x1 = r[(r["g"] == 1) & (r["attribute"] == "x")].iloc[0]
    assert x1["N_ALL"] == 2 and x1["N"] == 0 and x1["MISSING_RATE"] == 1.0
    assert x1[["MEAN", "STD", "MIN", "Q50", "MAX"]].isna().all()
    # A marker (here in a list) is missing everywhere, grouping column included.
    m = sv.proc_means_by_grp(df, ["x", "y"], ["g"], spec_missing_value=[-1, 6])
    assert m["g"].tolist() == [1, 1, 2, 2]
    x2 = m[(m["g"] == 2) & (m["attribute"] == "x")].iloc[0]
    assert (x2["N_ALL"], x2["N"], x2["MISSING_RATE"]) == (2, 1, 0.5)


@pytest.mark.parametrize("q, names", [
    ([0.29, 0.57, 0.58], ["Q29", "50%", "Q57", "Q58"]),       # int(p * 100) would give 28, 56, 57
    ([0.125, 0.5], ["12.5%", "Q50"]),                         # a fraction keeps describe's label
    ([0.99], ["50%", "Q99"]),                                 # the median always added is not renamed
])
def test_quantile_columns_named_from_describe_labels(q, names):
    df = pd.DataFrame({"x": np.arange(101.0)})
    r = sv.proc_means_by_grp(df, ["x"], q=q)
    assert list(r.columns[6:-2]) == names
    if "Q29" in names:
        assert r["Q29"].iloc[0] == pytest.approx(29.0)


def test_proc_means_object():
    df = pd.DataFrame({"g": ["a", "a", "b"], "x": [1.0, -9.0, 3.0], "y": [4, 5, 6]})
    pm = sv.proc_means(df, ["y", "x"], ["g"], -9)
    assert pm.data is df
    r1 = pm()
    assert pm.data is not df and np.isnan(pm.data.loc[1, "x"]) and df.loc[1, "x"] == -9
    assert r1.index.names == ["g", "attribute"] and list(r1.columns) == STATS
    pd.testing.assert_frame_equal(r1, pm())                   # reusable
    means = pm.group_means([0.5])
    assert list(means.columns) == ["count", "mean", "std", "min", "50%", "max"]
    assert pm.group_sum()["sum_all"].tolist() == [2, 2, 1, 1]
    no_group = sv.proc_means(df, ["x"], [])()
    assert no_group.index.name == "attribute" and no_group.index.tolist() == ["x"]


def test_empty_frame_gives_empty_report():
    df = pd.DataFrame({"g": [1, 2], "x": [1.0, 2.0], "y": [1, 2]}).iloc[:0]
    r = sv.proc_means_by_grp(df, ["y", "x"], ["g"])
    assert len(r) == 0 and list(r.columns) == ["g", "attribute"] + STATS
    assert r["N_ALL"].dtype == np.int64 and r["MEAN"].dtype == np.float64
    assert list(sv.proc_means_by_grp(df, ["x"]).columns) == ["attribute"] + STATS


def test_report_errors():
    df = pd.DataFrame({"g": [1, 2], "x": [1.0, 2.0]})
    with pytest.raises(KeyError):
        sv.proc_means_by_grp(df, ["nope"], ["g"])
    with pytest.raises(KeyError):
        sv.proc_means_by_grp(df, ["x"], ["nope"])
    with pytest.raises(TypeError, match=r"unsupported operand type\(s\) for \+: 'NoneType' and 'list'"):
        sv.proc_means(df, ["x"], None)()
    with pytest.raises(ValueError):
        sv.proc_means_by_grp(df, ["x"], q=[0.5, 1.5])


@pytest.mark.parametrize("varlist, groupby, message", [
    (["x"], ["g"], "column 'x' selects 2 columns"),      # before: both columns described as one 'x'
    (["y", "g"], ["g"], "'g' is both a grouping column and a variable"),
])
def test_report_refuses_names_it_would_describe_wrongly(varlist, groupby, message):
    df = pd.DataFrame({"g": [1, 1, 2], "x": [1.0, 2, 3], "y": [3.0, 2, 1]})
    if "x" in varlist:
        df.insert(2, "x", [7.0, 8, 9], allow_duplicates=True)
    with pytest.raises(ValueError, match=message):
        sv.proc_means_by_grp(df, varlist, groupby)


# ---- distribution shift ----------------------------------------------------------------------

@pytest.fixture
def shift_frame():
    groups = ["A"] * 101 + ["B"] * 3 + ["C"] * 2 + [None]
    values = list(range(101)) + [100, 99, np.nan] + [np.nan, np.nan] + [1000]
    return pd.DataFrame({"grp": groups, "x": np.array(values, dtype=float), "y": np.arange(107) % 7})


def test_shift_single_variable(shift_frame):
    got = sv.get_distribution_shift_single_var(shift_frame, "x", "grp", "A")
    # Threshold 99 (the benchmark's 99th percentile): 99 itself is not above it.
    assert got == {"A": round(1 / 101, 4), "B": 0.3333, "C": 0.0}
    assert list(got) == ["A", "B", "C"] and all(type(v) is np.float64 for v in got.values())
    assert sv.DistributionShiftAnalyzer(shift_frame, "grp", "A").analyze_single_var("x") == got
    median = sv.get_distribution_shift_single_var(shift_frame, "x", "grp", "A", outlier_value=0.5)
    assert median["A"] == round(50 / 101, 4)


def test_shift_extension_dtype_counts_the_same(shift_frame):
    nullable = shift_frame.assign(x=shift_frame["x"].astype("Float64"))
    assert sv.get_distribution_shift_single_var(nullable, "x", "grp", "A") == \
        sv.get_distribution_shift_single_var(shift_frame, "x", "grp", "A")


def test_shift_several_variables(shift_frame):
    got = sv.get_distribution_shift(shift_frame, ["y", "x"], "grp", "A")
    assert got.shape == (2, 3) and got.index.tolist() == ["y", "x"] and got.columns.tolist() == ["A", "B", "C"]
    assert got.loc["x"].tolist() == [round(1 / 101, 4), 0.3333, 0.0]
    pd.testing.assert_frame_equal(got, sv.DistributionShiftAnalyzer(shift_frame, "grp", "A").analyze(["y", "x"]))
    assert sv.get_distribution_shift(shift_frame, [], "grp", "A").empty


def test_shift_benchmark_without_values_reports_nan(shift_frame):
    got = sv.get_distribution_shift_single_var(shift_frame, "x", "grp", "C")
    assert list(got) == ["A", "B", "C"] and all(np.isnan(v) for v in got.values())


def test_shift_quantile_with_fractional_int_percentage(shift_frame):
    # 0.29 * 100 is 28.999...; the column is Q29 and the analysis finds it.
    got = sv.get_distribution_shift_single_var(shift_frame, "x", "grp", "A", 0.29)
    # np.percentile gives 28.999999999999996 there, so 29 itself counts.
    assert got["A"] == round(72 / 101, 4)
    assert sv.get_distribution_shift_single_var(shift_frame, "x", "grp", "A", 0.995)["A"] == round(1 / 101, 4)


@pytest.mark.parametrize("dtype", ["float64", "int64", "uint8", "float32"])
@pytest.mark.parametrize("q, column", [(0.0, "Q0"), (0.29, "Q29"), (0.5, "Q50"), (0.99, "Q99"), (0.995, "99.5%"),
                                       (1.0, "Q100")])
def test_shift_threshold_is_the_reports_quantile(dtype, q, column):
    # The threshold is read off the benchmark rows; it must be the report's own quantile.
    rng = np.random.default_rng(11)
    n = 400
    values = rng.integers(0, 60, n).astype(dtype)
    df = pd.DataFrame({"g": rng.choice([3, 1, 2], n), "v": values})
    if dtype.startswith("float"):
        df.loc[rng.choice(n, 40, replace=False), "v"] = np.nan
    report = sv.proc_means_by_grp(df, ["v"], ["g"], q=[q])
    threshold = report.loc[report["g"] == 2, column].iloc[0]
    above = (df["v"] > threshold).groupby(df["g"]).sum() / df.groupby("g").size()
    assert sv.get_distribution_shift_single_var(df, "v", "g", 2, q) == {k: round(v, 4) for k, v in above.items()}



@pytest.mark.parametrize("bench, shown", [("Z", "'Z'"), (1, "1")])
@pytest.mark.parametrize("grp_dtype", [None, "category"])   # read off the rows / off the summary report
@pytest.mark.parametrize("call", [
    lambda df, b: sv.get_distribution_shift_single_var(df, "x", "grp", b),
    lambda df, b: sv.get_distribution_shift(df, ["y", "x"], "grp", b),
    lambda df, b: sv.DistributionShiftAnalyzer(df, "grp", b).analyze(["x"]),
])
def test_shift_benchmark_absent(shift_frame, bench, shown, grp_dtype, call):
    # Was a bare IndexError ("single positional indexer is out-of-bounds").
    if grp_dtype:
        shift_frame["grp"] = shift_frame["grp"].astype(grp_dtype)
    with pytest.raises(ValueError, match=f"^DistributionShiftAnalyzer: the benchmark {shown} selects no rows of data"):
        call(shift_frame, bench)


def test_shift_column_errors(shift_frame):
    with pytest.raises(KeyError):
        sv.get_distribution_shift_single_var(shift_frame, "nope", "grp", "A")
    dup = pd.concat([shift_frame, shift_frame[["grp"]]], axis=1)
    with pytest.raises(ValueError, match="selects 2 columns"):
        sv.get_distribution_shift_single_var(dup, "x", "grp", "A")


# ---- distribution plots ----------------------------------------------------------------------

@pytest.fixture
def scores():
    return pd.DataFrame({"score": np.random.default_rng(3).normal(600, 50, 500)})


def test_plot_defaults_draw_histogram(scores):
    before = set(plt.get_fignums())
    sv.plot_distribution(scores, "score")
    new = sorted(set(plt.get_fignums()) - before)
    assert len(new) == 2
    assert plt.figure(new[0]).axes == []                       # the opened figure stays empty
    ax = plt.figure(new[1]).axes[0]
    assert ax.get_title() == "Distribution Plot" and ax.get_xlabel() == "score" and ax.get_ylabel() == "Density"
    assert len(ax.patches) == 10 and len(ax.lines) == 1


def test_plot_kde_and_rug(scores):
    sv.plot_distribution(scores, "score", "kdeplot", "KDE")
    fig = plt.gcf()
    assert tuple(fig.get_size_inches()) == (15, 15)
    ax = fig.axes[0]
    assert ax.get_title() == "KDE" and len(ax.collections) == 1
    assert tuple(ax.collections[0].get_facecolor()[0][:3]) == pytest.approx((1.0, 0.647, 0.0), abs=1e-3)
    p = sv.DistributionPlotter(scores, "score")
    p.plot_rugplot((4, 3), "rug")
    ax = plt.gca()
    assert tuple(plt.gcf().get_size_inches()) == (4, 3) and ax.get_title() == "rug"
    assert len(ax.lines) == 1 and len(ax.collections) == 1     # density line and rug
    p.plot_displot((4, 3), "h", 20)
    assert len(plt.gca().patches) == 20


@pytest.mark.parametrize("method", ["DISPLOT", "", None])
def test_plot_unsupported_method(scores, method):
    before = plt.get_fignums()
    with pytest.raises(ValueError, match=r"^Unsupported method: .*\. Choose from 'rugplot', 'kdeplot', 'displot'\.$"):
        sv.DistributionPlotter(scores, "score").plot(method)
    assert plt.get_fignums() == before


def test_plotter_reads_column_once(scores):
    with pytest.raises(KeyError):
        sv.DistributionPlotter(scores, "nope")
    with pytest.raises(ValueError, match="column 'score' selects 2 columns"):
        sv.DistributionPlotter(pd.concat([scores, scores], axis=1), "score")   # before: both drawn as one
    p = sv.DistributionPlotter(scores, "score")
    scores["score"] = 0.0
    assert p.plot_series.iloc[0] != 0.0


@pytest.mark.parametrize("varlist", [["b"], ["b", "c"], ["b", "x"]], ids=["bool", "bools", "bool and number"])
@pytest.mark.parametrize("groupby", [None, ["g"]])
def test_boolean_variables_give_one_report_on_every_pandas_line(varlist, groupby):
    df = pd.DataFrame({"b": [True, False, True, True, False], "c": [False] * 4 + [True],
                       "x": [0.5, 1.5, 2.5, 3.5, 4.5], "g": ["a", "a", "b", "b", "b"]})
    r = sv.proc_means_by_grp(df, varlist, groupby)
    want = {"N_ALL": "int64", "N": "float64", "UNIQUE": "float64", "TOP": "object", "FREQ": "float64",
            "MISSING_RATE": "float64"}
    assert {c: str(r[c].dtype) for c in want} == want
    b = r[r["attribute"] == "b"]
    assert all(isinstance(v, (bool, np.bool_)) for v in b["TOP"]) and b["TOP"].tolist() == [True] * len(b)
    assert b["N"].sum() == 5 and b["MISSING_RATE"].eq(0.0).all()


# Group values that are not valid text (read with surrogateescape), distinct
# only in their surrogates.  pandas 2 groups such values through a table keyed
# by a freed temporary: they merged, or not, as the heap lay.
SURROGATE_GROUPS = [chr(0xDC80 + i) + "x" for i in range(6)] + ["b"]


@pytest.mark.parametrize("boolean", [False, True], ids=["numbers", "booleans"])
@pytest.mark.parametrize("levels", [1, 2])
def test_group_values_that_are_not_text_stay_apart(levels, boolean):
    # pandas 3's text storage by pyarrow holds no lone surrogate: the Python one.
    with pd.option_context("mode.string_storage", "python"):
        n = 84
        g = "g\udcffrp"
        values = np.array(SURROGATE_GROUPS * (n // len(SURROGATE_GROUPS)), dtype=object)
        df = pd.DataFrame({g: values, "h": np.array(["p", "q", "r"] * (n // 3), dtype=object),
                           "v": (np.arange(n) % 5 == 0) if boolean else np.arange(n, dtype=float)})
        by = [g, "h"][:levels]
        # The same report with the groups renamed to plain text in the same order.
        plain = {v: f"k{i}" for i, v in enumerate(sorted(SURROGATE_GROUPS))}
        back = {k: v for v, k in plain.items()}
        got = sv.proc_means_by_grp(df, ["v"], by)
        want = sv.proc_means_by_grp(df.assign(**{g: df[g].map(plain)}), ["v"], by)
        want[g] = want[g].map(back).astype(got[g].dtype)
        assert len(got) == len(SURROGATE_GROUPS) * (3 if levels == 2 else 1)
        pd.testing.assert_frame_equal(got, want)
