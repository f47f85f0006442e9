"""Population stability: Velmora.Feature.Drift_Gauge."""
import logging
import math

import numpy as np
import pandas as pd
import pytest

from Velmora.Core.Cut_Engine import quick_binning
from Velmora.Feature import Drift_Gauge as dg
from Velmora.Feature.Drift_Gauge import (
    PSICalculator,
    _calculate_single_psi,
    calculate_multigroup_psi_two_sets,
    calculate_multivar_psi_two_sets,
    calculate_psi,
    calculate_psi_within_dataset,
    calculate_within_psi,
)

COLS = ["expected_count", "actual_count", "expected_percent", "actual_percent", "psi_component"]


def reference_psi(expected, actual, buckets=10, equal_freq=True, min_bin_prop=0.05, content=1e-6, precision=5):
    """The PSI and detail table computed the plain pandas way, both sides binned by quick_binning."""
    e, a = expected.dropna(), actual.dropna()
    kw = dict(labels=None, precision=precision, equal_freq=equal_freq, right=True, include_lowest=False,
              min_bin_prop=min_bin_prop, tree_binning=False, target=None, random_state=42)
    eb, edges = quick_binning(e.to_frame(), e.name, nbins=buckets, **kw)
    ab, _ = quick_binning(a.to_frame(), a.name, nbins=list(edges), **kw)
    ep = eb.value_counts(normalize=True, sort=False)
    ap = ab.value_counts(normalize=True, sort=False)
    idx = ep.index.union(ap.index)
    ep = ep.reindex(idx, fill_value=content).clip(lower=content)
    ap = ap.reindex(idx, fill_value=content).clip(lower=content)
    comp = (ap - ep) * np.log(ap / ep)
    table = pd.DataFrame({"expected_count": eb.value_counts(sort=False), "actual_count": ab.value_counts(sort=False),
                          "expected_percent": ep, "actual_percent": ap, "psi_component": comp})
    return comp.sum(), table


def same_psi(got, want):
    return (math.isnan(got) and math.isnan(want)) or got == want


@pytest.fixture
def two_sets():
    rng = np.random.default_rng(7)
    n = 600
    exp = pd.DataFrame({"x": rng.normal(size=n).round(3), "y": rng.gamma(2.0, size=n),
                        "region": rng.choice(["east", "west"], n), "year": rng.choice([2023, 2024], n)})
    act = pd.DataFrame({"x": rng.normal(0.4, 1.3, size=n).round(3), "y": rng.gamma(2.5, size=n),
                        "region": rng.choice(["east", "west", "north"], n), "year": rng.choice([2023, 2024], n)})
    return exp, act


# ---- one variable ------------------------------------------------------------------


def test_hand_checked_psi_and_detail_table():
    e = pd.Series([1.0, 2.0, 3.0, 4.0], name="v")
    a = pd.Series([1.0, 1.0, 1.0, 4.0], name="v")
    psi, table = _calculate_single_psi(e, a, buckets=2, return_details=True)
    # edges -inf, 2.5, inf; shares 1/2, 1/2 against 3/4, 1/4
    assert psi == pytest.approx(0.25 * math.log(1.5) + 0.25 * math.log(2.0), rel=1e-15)
    assert list(table.columns) == COLS
    assert [(iv.left, iv.right) for iv in table.index] == [(-np.inf, 2.5), (2.5, np.inf)]
    assert table["expected_count"].tolist() == [2, 2] and table["actual_count"].tolist() == [3, 1]
    assert table["actual_percent"].tolist() == [0.75, 0.25]
    assert table["psi_component"].sum() == psi
    assert _calculate_single_psi(e, a, buckets=2) == psi


def test_constant_expected_sample_and_the_content_floor():
    e = pd.Series([5.0] * 10, name="v")
    a = pd.Series([5.0] * 9 + [6.0], name="v")
    psi, table = _calculate_single_psi(e, a, return_details=True)
    assert [(iv.left, iv.right) for iv in table.index] == [(-np.inf, 5.0), (5.0, np.inf)]
    assert table["expected_count"].tolist() == [10, 0]
    assert table["expected_percent"].tolist() == [1.0, 1e-6]
    empty_bin = (0.1 - 1e-6) * math.log(0.1 / 1e-6)
    assert table["psi_component"].iloc[1] == pytest.approx(empty_bin) and empty_bin == pytest.approx(1.1513, abs=1e-4)
    assert psi == pytest.approx(-0.1 * math.log(0.9) + empty_bin)


@pytest.mark.parametrize(
    "expected, actual, kwargs, counts",
    [
        # identical samples: every component 0
        ([1, 2, 3, 4, 5, 6], [1, 2, 3, 4, 5, 6], {}, None),
        # one bucket: the single bin (-inf, inf]
        ([1, 2, 3], [7, 8, 9, 10], {"buckets": 1}, [3, 4]),
        # precision 0 rounds 2.4 to 2 and 2.6 to 3 on both sides
        ([2.4] * 5 + [2.6] * 5, [2.6, 2.6, 2.4], {"buckets": 2, "precision": 0}, [5, 5, 1, 2]),
        # -inf falls in no bin, +inf in the last one
        ([1.0, 2.0, 3.0, 4.0], [-np.inf, np.inf, 1.0], {"buckets": 2}, [2, 2, 1, 1]),
    ],
)
def test_edge_samples(expected, actual, kwargs, counts):
    e = pd.Series(expected, name="v", dtype=float)
    a = pd.Series(actual, name="v", dtype=float)
    psi, table = _calculate_single_psi(e, a, return_details=True, **kwargs)
    want_psi, want = reference_psi(e, a, **kwargs)
    assert psi == want_psi
    pd.testing.assert_frame_equal(table, want, check_names=False)
    if counts is None:
        assert psi == 0 and (table["psi_component"] == 0).all()
    else:
        assert table["expected_count"].tolist() + table["actual_count"].tolist() == counts


@pytest.mark.parametrize("dtype", ["float64", "int64", "float32", "Int64", "Float64"])
@pytest.mark.parametrize("equal_freq", [True, False])
def test_matches_the_plain_pandas_computation(dtype, equal_freq):
    rng = np.random.default_rng(3)
    for trial in range(12):
        scale = 10.0 ** rng.integers(-2, 4)
        e = pd.Series(rng.normal(size=rng.integers(5, 400)) * scale, name="v")
        a = pd.Series(rng.normal(0.2, 1.3, size=rng.integers(1, 400)) * scale, name="v")
        a[::9] = np.nan
        if dtype in ("int64", "Int64"):
            e, a = e.round(), a.fillna(0).round()
        e, a = e.astype(dtype), a.astype(dtype)
        kw = dict(buckets=int(rng.integers(2, 25)), equal_freq=equal_freq, precision=int(rng.integers(0, 5)))
        psi, table = _calculate_single_psi(e, a, return_details=True, **kw)
        want_psi, want = reference_psi(e, a, **kw)
        assert psi == want_psi, (trial, kw)
        pd.testing.assert_frame_equal(table, want, check_names=False)


@pytest.mark.parametrize("side", ["expected", "actual"])
@pytest.mark.parametrize("values", [[], [np.nan, np.nan]])
def test_an_empty_side_gives_nan_with_a_warning(side, values, caplog):
    full = pd.Series([1.0, 2.0, 3.0, 4.0], name="v")
    empty = pd.Series(values, name="v", dtype=float)
    e, a = (empty, full) if side == "expected" else (full, empty)
    with caplog.at_level(logging.WARNING, logger="Velmora.Feature.Drift_Gauge"):
        psi, table = _calculate_single_psi(e, a, return_details=True)
    assert math.isnan(psi)
    assert f"the {side} sample has no values" in caplog.text and "'v'" in caplog.text
    assert list(table.columns) == COLS
    if side == "expected":
        assert len(table) == 0
    else:
        assert table["actual_count"].tolist() == [0] * len(table) and table["actual_percent"].isna().all()


def test_text_values_fail_in_the_binning():
    nums = pd.Series([1.0, 2.0, 3.0], name="v")
    # numbers held as objects are the same numbers; text is refused by name
    assert _calculate_single_psi(nums, nums.astype(object)) == _calculate_single_psi(nums, nums)
    with pytest.raises(TypeError, match="PSI: column 'v' must be numeric"):
        _calculate_single_psi(nums.astype(str), nums)


def test_unnamed_series_and_inputs_left_unchanged():
    e = pd.Series([1.0, np.nan, 3.0, 4.0])
    a = pd.Series([1.0, 2.0, np.nan])
    e0, a0 = e.copy(), a.copy()
    psi = _calculate_single_psi(e, a, buckets=2)
    assert psi == reference_psi(e.rename("v"), a.rename("v"), buckets=2)[0]
    pd.testing.assert_series_equal(e, e0)
    pd.testing.assert_series_equal(a, a0)


# ---- argument checking ---------------------------------------------------------------

DF = pd.DataFrame({"x": [1.0, 2.0, 3.0], "g": ["a", "b", "a"]})
S = DF["x"]


class Text(str):
    pass


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda: calculate_psi(DF, DF, None), "Argument 'target_col' has incorrect type (expected str, got NoneType)"),
        (lambda: calculate_psi(DF, DF, Text("x")), "Argument 'target_col' has incorrect type (expected str, got Text)"),
        (lambda: _calculate_single_psi(S, S, precision="5"),
         "Argument 'precision' has incorrect type (expected int, got str)"),
        (lambda: _calculate_single_psi(S, S, buckets=None),
         "Argument 'buckets' has incorrect type (expected int, got NoneType)"),
        (lambda: _calculate_single_psi(S, S, min_bin_prop=None), "must be real number, not NoneType"),
        (lambda: calculate_within_psi(DF, None, "x"), "Argument 'grp_name' has incorrect type (expected str, got NoneType)"),
        (lambda: calculate_within_psi(DF, "g", "x", benchmark_display_name=1),
         "Argument 'benchmark_display_name' has incorrect type (expected str, got int)"),
        (lambda: calculate_multivar_psi_two_sets(DF, DF, ("x",)),
         "Argument 'varlist' has incorrect type (expected list, got tuple)"),
        (lambda: calculate_psi_within_dataset(DF, "g", pd.Index(["x"])),
         "Argument 'varlist' has incorrect type (expected list, got Index)"),
        (lambda: calculate_multigroup_psi_two_sets(DF, DF, ["x"], group_name=1),
         "group_name: the column name 1 is not a str; this call takes str column names only"),
        (lambda: PSICalculator().calculate(DF, DF, "x"), "Argument 'varlist' has incorrect type (expected list, got str)"),
        (lambda: PSICalculator().calculate(DF, DF, ["x"], group_by=["g"]),
         "Argument 'group_by' has incorrect type (expected str, got list)"),
        (lambda: PSICalculator(buckets="10"), "Argument 'buckets' has incorrect type (expected int, got str)"),
        # the positional-count message
        (lambda: _calculate_single_psi(S), "_calculate_single_psi() takes at least 2 positional arguments (1 given)"),
        (lambda: calculate_psi(DF, DF, "x", 10, True, None, False, 0.05, 1e-6, 5, 0),
         "calculate_psi() takes at most 10 positional arguments (11 given)"),
        (lambda: calculate_within_psi(data=DF, target_col="x"),
         "calculate_within_psi() takes at least 3 positional arguments (1 given)"),
        (lambda: PSICalculator().calculate(DF), "calculate() takes at least 4 positional arguments (2 given)"),
        (lambda: PSICalculator(1, 2, 3, 4, 5, 6), "__init__() takes at most 6 positional arguments (7 given)"),
    ],
)
def test_argument_type_and_count_errors(call, message):
    with pytest.raises(TypeError) as exc:
        call()
    assert message in str(exc.value)


def test_declared_conversions():
    e = pd.Series(np.arange(100.0), name="v")
    a = pd.Series(np.arange(100.0) ** 1.3, name="v")
    assert _calculate_single_psi(e, a, buckets=7.9) == _calculate_single_psi(e, a, buckets=7)
    assert _calculate_single_psi(e, a, buckets=7, equal_freq=None) == _calculate_single_psi(e, a, buckets=7,
                                                                                           equal_freq=False)
    assert _calculate_single_psi(e, a, min_bin_prop=1) == reference_psi(e, a, min_bin_prop=1.0)[0]
    with pytest.raises(ValueError, match=r"^buckets must be a positive integer, got 7\.9$"):
        PSICalculator(buckets=7.9)
    calc = PSICalculator(buckets=np.int64(7), equal_freq=0, min_bin_prop=1, precision=np.int64(1))
    assert (calc.buckets, calc.equal_freq, calc.min_bin_prop, calc.content, calc.precision) == (7, False, 1.0, 1e-6, 1)
    assert type(calc.buckets) is int and type(calc.min_bin_prop) is float and type(calc.precision) is int


def test_signature_and_help_texts():
    import inspect
    sig = inspect.signature(calculate_psi)
    assert list(sig.parameters) == ["expected", "actual", "target_col", "buckets", "equal_freq", "group_by",
                                    "return_details", "min_bin_prop", "content", "precision"]
    assert sig.parameters["buckets"].annotation is int and sig.parameters["content"].default == 1e-6
    for f in (calculate_psi, calculate_within_psi, calculate_psi_within_dataset, calculate_multivar_psi_two_sets):
        assert all(s in f.__doc__ for s in ("Parameters", "Returns", "Examples"))
    assert calculate_multigroup_psi_two_sets.__doc__ is None
    assert "PSI" in PSICalculator.__doc__ and dg.quick_binning is quick_binning


@pytest.mark.parametrize("func, declared", [
    (_calculate_single_psi, "Union[float, Tuple[float, pd.DataFrame]]"),
    (calculate_psi, "Union[float, pd.DataFrame, Tuple[Dict, Dict]]"),
    (calculate_within_psi, "Union[pd.DataFrame, Dict]"),
    (calculate_psi_within_dataset, "pd.DataFrame"),
    (calculate_multivar_psi_two_sets, "pd.DataFrame"),
    (calculate_multigroup_psi_two_sets, "Union[pd.DataFrame, Dict[str, pd.DataFrame]]"),
    (PSICalculator.calculate, "pd.DataFrame"),
])
def test_declared_result_types(func, declared):
    import inspect
    from typing import Dict, Tuple, Union  # noqa: F401  (names of the declarations)
    want = eval(declared)
    assert inspect.signature(func).return_annotation == want
    hints = func.__annotations__
    assert hints["return"] == want and list(hints)[:-1] == [
        p.name for p in inspect.signature(func).parameters.values() if p.annotation is not inspect.Parameter.empty]


# ---- two data sets, overall and by group ------------------------------------------------


def test_calculate_psi_overall(two_sets):
    exp, act = two_sets
    assert calculate_psi(exp, act, "x") == reference_psi(exp["x"], act["x"])[0]
    pair = calculate_psi(exp, act, "x", return_details=True)
    assert isinstance(pair, tuple) and isinstance(pair[1], pd.DataFrame)


@pytest.mark.parametrize("shapes", [lambda e, a: (e["x"], a), lambda e, a: (e, a["x"]), lambda e, a: (e["x"], a["x"])])
def test_calculate_psi_takes_the_column_as_a_series_named_target_col(two_sets, shapes):
    exp, act = two_sets
    assert calculate_psi(*shapes(exp, act), "x") == calculate_psi(exp, act, "x")
    # A Series holds no grouping column: named as the missing column of group_by.
    with pytest.raises(KeyError, match="group_by names the column 'region'"):
        calculate_psi(*shapes(exp, act), "x", group_by="region")


@pytest.mark.parametrize("wrong, shapes", [
    ("expected", lambda e, a: (e["x"].rename("y"), a)),
    ("actual", lambda e, a: (e, a["x"].to_numpy())),
])
@pytest.mark.parametrize("group_by", [None, "region"])
def test_calculate_psi_names_the_argument_that_is_no_frame(two_sets, wrong, shapes, group_by):
    # Before: a bare KeyError 'x' from the Series' own index, or one naming the other argument.
    expected, actual = shapes(*two_sets)
    with pytest.raises(TypeError, match=rf"^calculate_psi: {wrong} (must be a data frame holding the column 'x', "
                                        r"got numpy\.ndarray|is a Series named 'y')"):
        calculate_psi(expected, actual, "x", group_by=group_by)


def test_calculate_psi_by_group(two_sets):
    exp, act = two_sets
    act.loc[act.index[:5], "region"] = np.nan  # in no group
    table = calculate_psi(exp, act, "x", group_by="region")
    assert list(table.columns) == ["psi"]
    assert list(table.index) == [("east",), ("north",), ("west",)]
    assert table.loc[("north",), "psi"] == 999999
    for region in ("east", "west"):
        want = reference_psi(exp.loc[exp.region == region, "x"], act.loc[act.region == region, "x"])[0]
        assert table.loc[(region,), "psi"] == want
    pd.testing.assert_frame_equal(calculate_psi(exp, act, "x", group_by=["region"]), table)

    psi, details = calculate_psi(exp, act, "x", group_by="region", return_details=True)
    assert list(psi) == [("east",), ("north",), ("west",)] and psi[("north",)] == 999999
    assert list(details) == [("east",), ("west",)]

    two = calculate_psi(exp, act, "x", group_by=["region", "year"])
    assert two.index.nlevels == 2 and ("east", 2024) in two.index
    with pytest.raises(TypeError):
        calculate_psi(exp, act, "x", group_by=("region",))


def test_grouping_without_rows():
    empty = pd.DataFrame({"x": pd.Series(dtype=float), "g": pd.Series(dtype=object)})
    table = calculate_psi(empty, empty, "x", group_by="g")
    assert len(table) == 0 and list(table.columns) == ["psi"]
    assert calculate_psi(empty, empty, "x", group_by="g", return_details=True) == ({}, {})


@pytest.mark.parametrize("group_by", ["x", ["g", "x"]])
def test_compared_column_cannot_also_group(two_sets, group_by):
    # Before: pandas' "Grouper for 'x' not 1-dimensional".
    expected, actual = two_sets
    with pytest.raises(ValueError, match="^calculate_psi: target_col and group_by must be different columns"):
        calculate_psi(expected.assign(g=1), actual.assign(g=1), "x", group_by=group_by)


# ---- within one data set ---------------------------------------------------------------


@pytest.fixture
def months():
    rng = np.random.default_rng(11)
    n = 900
    df = pd.DataFrame({"month": rng.choice(["2024-03", "2024-01", "2024-02"], n),
                       "x": rng.normal(size=n), "y": rng.exponential(size=n)})
    df.loc[0, "month"] = "2024-03"  # first appearance order: 2024-03, then the others
    df.loc[df.month == "2024-03", "x"] += 0.5
    return df


def test_within_psi_benchmark_forms(months):
    df = months
    order = list(df["month"].unique())
    base = df[df.month == "2024-01"]
    t = calculate_within_psi(df, "month", "x", benchmark="2024-01")
    assert list(t.columns) == ["month", "psi"] and list(t.index) == [0, 1]
    assert list(t["month"]) == [m for m in order if m != "2024-01"]
    for m, p in zip(t["month"], t["psi"]):
        assert p == reference_psi(base["x"], df.loc[df.month == m, "x"])[0]

    named = calculate_within_psi(df, "month", "x", benchmark="2024-01", benchmark_display_name="base")
    assert list(named["month"]) == ["base"] + list(t["month"]) and named["psi"].iloc[0] == 0

    whole = calculate_within_psi(df, "month", "x")  # every month against the whole data set
    assert list(whole["month"]) == order
    assert whole["psi"].iloc[0] == reference_psi(df["x"], df.loc[df.month == order[0], "x"])[0]

    picked = calculate_within_psi(df, "month", "x", benchmark=lambda d: d["month"] == "2024-02")
    assert list(picked["month"]) == order  # a callable drops no value
    assert picked.set_index("month").loc["2024-02", "psi"] < 0.05

    out = calculate_within_psi(df, "month", "x", benchmark="2024-01", return_details=True,
                               benchmark_display_name="base")
    assert list(out) == ["psi", "details"] and list(out["details"]) == list(t["month"])
    assert all(list(d.columns) == COLS for d in out["details"].values())


def test_within_psi_mended_empty_groups_and_benchmarks(months):
    df = months.copy()
    df.loc[df.index[:10], "month"] = np.nan
    t = calculate_within_psi(df, "month", "x", benchmark="2024-01")
    assert t["month"].notna().all() and len(t) == 2  # the missing month is no group
    with pytest.raises(ValueError, match="benchmark '1999-01' selects no rows"):
        calculate_within_psi(df, "month", "x", benchmark="1999-01")
    with pytest.raises(ValueError, match="selects no rows"):
        calculate_within_psi(df, "month", "x", benchmark=lambda d: d["x"] > 1e9)
    only = calculate_within_psi(df, "month", "x", benchmark=lambda d: d["month"] == "2024-01")
    assert len(only) == 3
    none_left = calculate_within_psi(df[df.month == "2024-01"], "month", "x", benchmark="2024-01")
    assert list(none_left.columns) == ["month", "psi"] and len(none_left) == 0


def test_row_orders_with_a_category_group_column(months):
    # calculate_within_psi lists the compared values as they first appear in the data, a category column
    # included, after the display-name row (the display name being the column's last category);
    # calculate_psi_within_dataset sorts each block by the group column, so by its category order.
    cats = ["2024-02", "2024-03", "2024-01"]
    cat = months.assign(month=pd.Categorical(months["month"], categories=cats))
    appearance = [m for m in months["month"].unique() if m != "2024-01"]
    assert appearance != [m for m in cats if m != "2024-01"]  # the fixture tells the two orders apart
    named = calculate_within_psi(cat, "month", "x", benchmark="2024-01", benchmark_display_name="base")
    assert list(named["month"].astype(object)) == ["base"] + appearance
    assert list(named["month"].cat.categories) == cats + ["base"]
    text = calculate_within_psi(months, "month", "x", benchmark="2024-01", benchmark_display_name="base")
    # A text group column keeps the caller's text dtype (object on pandas 2, str on pandas 3).
    assert text["month"].dtype == months["month"].dtype
    pd.testing.assert_frame_equal(named.assign(month=named["month"].astype(months["month"].dtype)), text)

    stacked = calculate_psi_within_dataset(cat, "month", ["x", "y"], benchmark="2024-01")
    assert list(stacked["month"].astype(object)) == ["2024-02", "2024-03"] * 2
    assert list(stacked["month"].cat.categories) == cats and list(stacked.index) == [0, 1, 0, 1]
    plain = calculate_psi_within_dataset(months, "month", ["x", "y"], benchmark="2024-01")
    pd.testing.assert_frame_equal(stacked.assign(month=stacked["month"].astype(months["month"].dtype)), plain)
    # The help texts say so.
    within, dataset = (" ".join(f.__doc__.split()) for f in (calculate_within_psi, calculate_psi_within_dataset))
    assert "not its category order" in within and "the display-name row first" in within
    assert "in its category order" in dataset


def test_psi_within_dataset(months):
    df = months
    out = calculate_psi_within_dataset(df, "month", ["x", "y"], benchmark="2024-01")
    assert list(out.columns) == ["month", "psi", "var"]
    assert list(out.index) == [0, 1, 0, 1]
    assert list(out["month"]) == ["2024-02", "2024-03"] * 2 and list(out["var"]) == ["x", "x", "y", "y"]
    single = calculate_within_psi(df, "month", "y", benchmark="2024-01").set_index("month")["psi"]
    assert out[out["var"] == "y"].set_index("month")["psi"].equals(single.sort_index())


# ---- many variables and segments -------------------------------------------------------


def test_multivar(two_sets):
    exp, act = two_sets
    out = calculate_multivar_psi_two_sets(exp, act, ["x", "y", "x"])
    assert list(out.columns) == ["psi", "var"] and list(out.index) == [0, 0, 0]
    assert list(out["var"]) == ["x", "y", "x"] and out["psi"].iloc[1] == calculate_psi(exp, act, "y")
    wide = calculate_multivar_psi_two_sets(exp, act, ["x"], equal_freq=False)
    assert wide["psi"].iloc[0] == calculate_psi(exp, act, "x", equal_freq=False)
    grouped = calculate_multivar_psi_two_sets(exp, act, ["x", "y"], group_by="region")
    assert len(grouped) == 6 and list(grouped["var"]) == ["x"] * 3 + ["y"] * 3


def test_multigroup_without_segments(two_sets):
    exp, act = two_sets
    plain = calculate_multigroup_psi_two_sets(exp, act, ["x", "y"])
    pd.testing.assert_frame_equal(plain, calculate_multivar_psi_two_sets(exp, act, ["x", "y"]))
    # a grouping alone is not handed on
    pd.testing.assert_frame_equal(calculate_multigroup_psi_two_sets(exp, act, ["x", "y"], group_by="region"), plain)

    out = calculate_multigroup_psi_two_sets(exp, act, ["x", "y"], return_details=True)
    assert list(out) == ["psi", "details"]
    assert list(out["psi"].columns) == ["var", "psi"] and list(out["psi"]["psi"]) == list(plain["psi"])
    det = out["details"]
    assert list(det.columns) == ["bin"] + COLS + ["var"] and list(det.index) == list(range(len(det)))
    want = reference_psi(exp["y"], act["y"])[1]
    got_y = det[det["var"] == "y"]
    assert list(got_y["bin"]) == list(want.index)
    np.testing.assert_array_equal(got_y["psi_component"], want["psi_component"])


def test_multigroup_by_segment(two_sets, monkeypatch):
    exp, act = two_sets
    act = act.assign(channel=np.where(np.arange(len(act)) % 3 == 0, "B", "A"))
    act.loc[act.index[::10], "channel"] = None
    before = act.copy()
    bars = []
    monkeypatch.setattr(dg, "tqdm", lambda items, desc=None: bars.append((desc, list(items))) or items)
    out = calculate_multigroup_psi_two_sets(exp, act, ["x", "y"], group_name="channel", return_details=True)
    assert bars == [("Processing group A", ["x", "y"]), ("Processing group B", ["x", "y"]),
                    ("Processing group __NULL__", ["x", "y"])]
    pd.testing.assert_frame_equal(act, before)  # the caller's missing values stay
    psi = out["psi"]
    assert list(psi.columns) == ["channel", "var", "psi"]
    assert list(psi["channel"]) == ["A", "A", "B", "B", "__NULL__", "__NULL__"]
    filled = act["channel"].fillna("__NULL__")
    for _, row in psi.iterrows():
        assert row["psi"] == reference_psi(exp[row["var"]], act.loc[filled == row["channel"], row["var"]])[0]
    det = out["details"]
    assert list(det.columns) == ["bin"] + COLS + ["channel", "var"]
    assert list(det.drop_duplicates(["channel", "var"])[["channel", "var"]].itertuples(index=False, name=None)) == [
        ("A", "x"), ("A", "y"), ("B", "x"), ("B", "y"), ("__NULL__", "x"), ("__NULL__", "y")]
    alone = calculate_multigroup_psi_two_sets(exp, act, ["x", "y"], group_name="channel")
    pd.testing.assert_frame_equal(alone, psi)


@pytest.mark.parametrize("dtype", ["int64", "float32", "Int64"])
def test_segments_of_other_dtypes_match(dtype):
    rng = np.random.default_rng(5)
    exp = pd.DataFrame({"v": rng.integers(0, 50, 300)}).astype(dtype)
    act = pd.DataFrame({"v": rng.integers(0, 60, 400), "seg": rng.choice([3, 1, 2], 400)}).astype({"v": dtype})
    psi = calculate_multigroup_psi_two_sets(exp, act, ["v"], group_name="seg")
    assert list(psi["seg"]) == [1, 2, 3]
    for seg, p in zip(psi["seg"], psi["psi"]):
        assert p == reference_psi(exp["v"], act.loc[act.seg == seg, "v"])[0]


def test_multigroup_empty_inputs_and_refused_grouping(two_sets, caplog):
    exp, act = two_sets
    exp = exp.assign(gone=np.nan)
    act = act.assign(gone=1.0)
    with caplog.at_level(logging.WARNING, logger="Velmora.Feature.Drift_Gauge"):
        out = calculate_multigroup_psi_two_sets(exp, act, ["gone"], return_details=True)
    assert math.isnan(out["psi"]["psi"].iloc[0]) and "expected sample has no values" in caplog.text
    assert len(out["details"]) == 0 and list(out["details"].columns) == ["bin"] + COLS + ["var"]
    nothing = calculate_multigroup_psi_two_sets(exp, act, [], group_name="region", return_details=True)
    assert nothing["psi"].shape == (0, 0)
    assert list(nothing["details"].columns) == ["bin"] + COLS + ["region", "var"]
    for kw in ({"group_name": "region"}, {"return_details": True}):
        with pytest.raises(ValueError, match="group_by cannot be combined"):
            calculate_multigroup_psi_two_sets(exp, act, ["x"], group_by="region", **kw)
        with pytest.raises(ValueError, match="group_by cannot be combined"):
            PSICalculator().calculate(exp, act, ["x"], group_by="region", **kw)


def test_psi_calculator_reads_its_attributes_at_each_call(two_sets):
    exp, act = two_sets
    calc = PSICalculator(buckets=np.int64(7))
    assert calc.buckets == 7
    first = calc.calculate(exp, act, ["x"])
    pd.testing.assert_frame_equal(first, calculate_multigroup_psi_two_sets(exp, act, ["x"], buckets=7))
    calc.buckets = 5
    assert calc.calculate(exp, act, ["x"])["psi"].iloc[0] == calculate_psi(exp, act, "x", buckets=5)
    calc.buckets = None
    with pytest.raises(TypeError, match="'buckets'"):
        calc.calculate(exp, act, ["x"])
    seg = calc.__class__().calculate(exp, act, ["x"], group_name="region", return_details=True)
    assert list(seg["psi"]["region"]) == ["east", "north", "west"]
