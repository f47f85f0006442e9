"""Chi-square path of the binning core: pivot, ChiMerge merging, the variable
binner, chi2_binning, the Binning class and super_binning."""
import contextlib
import logging
import math
import re

import numpy as np
import pandas as pd
import pytest
from scipy.stats import chi2 as chi2_dist
from scipy.stats import chi2_contingency

from Velmora.Core import Cut_Engine as ce

INF = float("inf")


def pivot(c0, c1, index=None):
    df = pd.DataFrame({0: c0, 1: c1}, index=index)
    df["n"] = df[0] + df[1]
    df["tr"] = df[1] / df["n"]
    return df


def pair_chi2(df, i, k):
    return chi2_contingency(ce.observed_laplace(df.iloc[[i, k]][[0, 1]]), correction=False)[0]


def messages(caplog):
    return [r.getMessage() for r in caplog.records]


@pytest.fixture
def credit_like():
    rng = np.random.default_rng(7)
    n = 4000
    x = rng.normal(size=n).round(4)
    y = (rng.random(n) < 1 / (1 + np.exp(-1.5 * x))).astype(int)
    x[rng.random(n) < 0.05] = np.nan
    return pd.DataFrame({"x": x, "y": y}, index=np.arange(n) * 3 + 100)


# ------------------------------------------------------------ module set-up ----
def test_module_binds_names_in_order():
    names = [k for k in vars(ce) if not k.startswith("__")]
    assert names == [
        "logging", "logger", "pd", "np", "chi2_contingency", "chi2", "get_max_nbins",
        "get_decision_tree_binning_edges", "NumVarBinning", "cre_pvt", "merge_bins", "observed_laplace",
        "cat_2_list", "get_bin_range", "get_bin_range_list", "chi2_auto_binning", "quick_binning", "Binning",
        "chi2_binning", "run_binning", "super_binning", "_dask_binned_part", "_dask_run_binning_part",
        "_dask_row_ones", "_dask_renumbered_part", "_dask_distinct_upto", "_dask_distinct_merge", "_dask_chi2_part",
        "_dask_binning_plans", "_dask_quick_edges_many", "_dask_binned_frame", "_dask_binned_plan_part",
    ]
    assert ce.NumVarBinning.__bases__ == (object,) and ce.Binning.__bases__ == (object,)


# ------------------------------------------------------- chi-square kernel ----
def test_pair_statistic_matches_scipy():
    rng = np.random.default_rng(1)
    checked = 0
    for _ in range(600):
        c = rng.integers(0, rng.choice([5, 100, 10_000, 10**7]), size=(2, 2))
        if (c.sum(axis=1) == 0).any():
            continue
        pvt = pivot(c[:, 0], c[:, 1])
        out = ce.chi2_auto_binning(pvt, max_bins=2, min_cnt_in_bin=0, p=1e-300)
        if len(out) < 2:  # a zero statistic merges even at this threshold
            continue
        got = out["chisq"].iloc[0]
        # The table as the pivot frame hands it over: identical to the last bit.
        assert got == pair_chi2(pvt, 0, 1)
        # A plain row-major table: within rounding.
        ref = chi2_contingency(c + 0.1**6, correction=False)[0]
        assert got == pytest.approx(ref, rel=1e-12, abs=1e-12)
        checked += 1
    assert checked > 500


# ------------------------------------------------------------------ pivot ----
def test_cre_pvt_counts_and_rates():
    df = pd.DataFrame({"b": [2, 1, 1, 2, 2, np.nan], "t": [1, 0, 1, 1, 0, 1]})
    pvt = ce.cre_pvt(df, "b", "t")
    assert list(pvt.columns) == [0, 1, "n", "tr"]
    assert list(pvt.index) == [1.0, 2.0]
    assert pvt[0].tolist() == [1, 1] and pvt[1].tolist() == [1, 2] and pvt["n"].tolist() == [2, 3]
    assert pvt["tr"].tolist() == pytest.approx([0.5, 2 / 3])


def test_cre_pvt_fills_absent_class_with_zero_floats():
    pvt = ce.cre_pvt(pd.DataFrame({"b": [1, 1, 2], "t": [0, 1, 1]}), "b", "t")
    assert pvt[0].tolist() == [1.0, 0.0] and pvt[0].dtype == float
    one = ce.cre_pvt(pd.DataFrame({"b": [1, 2], "t": [1, 1]}), "b", "t")
    assert list(one.columns) == [0, 1, "n", "tr"] and one[0].tolist() == [0, 0]


def test_merge_bins_positions_labels_and_caller_list():
    pvt = pivot([5, 4, 3, 2, 1, 9], [1, 1, 1, 1, 2, 3], index=list("abcdef"))
    ilocs = [5, 4]
    out = ce.merge_bins(pvt, ilocs)
    assert ilocs == [4, 5]
    assert list(out.index) == list("abcde")
    assert out.loc["e", [0, 1, "n"]].tolist() == [10, 5, 15]
    assert out.loc["e", "tr"] == pytest.approx(5 / 15)
    assert out[0].dtype == pvt[0].dtype
    assert len(pvt) == 6  # caller's pivot untouched


def test_merge_bins_refreshes_the_merged_row_and_its_predecessor():
    pvt = pivot([50, 40, 30, 20, 10], [5, 10, 15, 20, 25], index=[0.0, 1.0, 2.0, 3.0, 4.0])
    pvt["chisq"] = [1.0, 2.0, 3.0, 4.0, INF]
    pvt["tr_diff"] = [0.1, 0.2, 0.3, 0.4, 0.0]
    out = ce.merge_bins(pvt, [2, 3])
    for k in (1, 2):
        assert out["chisq"].iloc[k] == pair_chi2(out, k, k + 1)
        assert out["tr_diff"].iloc[k] == out["tr"].iloc[k + 1] - out["tr"].iloc[k]
    assert out["chisq"].iloc[0] == 1.0 and out["tr_diff"].iloc[0] == 0.1
    assert out["chisq"].iloc[3] == INF
    last = ce.merge_bins(pvt, [3, 4])
    assert last["chisq"].iloc[-1] == INF and last["tr_diff"].iloc[-1] == 0.0
    assert last["chisq"].iloc[2] == pair_chi2(last, 2, 3)


@pytest.mark.parametrize("ilocs", [[], [7]])
def test_merge_bins_bad_positions(ilocs):
    with pytest.raises(IndexError):
        ce.merge_bins(pivot([1, 2], [1, 1]), ilocs)


@pytest.mark.parametrize("digit, addend", [(6, 0.1**6), (0, 1.0), (-1, 0.1**-1)])
def test_observed_laplace(digit, addend):
    out = ce.observed_laplace([[10, 20], [30, 40]], digit)
    assert out.dtype == float
    np.testing.assert_array_equal(out, np.array([[10, 20], [30, 40]]) + addend)


# ------------------------------------------------------- chi2_auto_binning ----
def test_all_rows_into_one(caplog):
    caplog.set_level(logging.INFO)
    out = ce.chi2_auto_binning(pivot([2, 3], [1, 4]), max_bins=5, min_cnt_in_bin=10)
    assert len(out) == 1 and list(out.columns) == [0, 1, "n", "tr"]
    assert out["n"].iloc[0] == 10
    assert messages(caplog) == ["Merge ilocs: all"]


def test_head_tail_and_loop_log_lines(caplog):
    caplog.set_level(logging.INFO)
    ce.chi2_auto_binning(pivot([2, 3, 8], [1, 1, 2]), max_bins=5, min_cnt_in_bin=5, p=0.01)
    assert messages(caplog)[0] == "HeadMerge: ilocs=[0, 2], bins=3 -> 2"
    caplog.clear()
    ce.chi2_auto_binning(pivot([8, 3, 2], [2, 1, 1]), max_bins=5, min_cnt_in_bin=5, p=0.01)
    assert messages(caplog)[0] == "TailMerge: ilocs=[1, 3], bins=3 -> 2"
    caplog.clear()
    out = ce.chi2_auto_binning(pivot([90, 50, 10], [10, 50, 90]), max_bins=5, min_cnt_in_bin=5)
    assert len(out) == 3
    assert messages(caplog) == ["LoopMerge: round=0, bins=3 -> 3", "Chi2Merge: round=0, bins=3 -> 3"]


def test_tie_on_smallest_chisq_merges_the_first():
    # Rows 0/1 and 2/3 form identical pairs; too many bins forces one merge.
    pvt = pivot([50, 60, 50, 60], [50, 40, 50, 40], index=[10, 20, 30, 40])
    out = ce.chi2_auto_binning(pvt, max_bins=3, min_cnt_in_bin=0, p=1e-9)
    assert list(out.index)[:2] == [10, 30]


def test_small_interior_bin_tie_goes_to_previous():
    # Row 1 is small; its rate sits exactly between its neighbours.
    pvt = pivot([75, 2, 25], [25, 2, 75], index=[1, 2, 3])
    out = ce.chi2_auto_binning(pvt, max_bins=10, min_cnt_in_bin=5, p=1e-9)
    assert list(out.index) == [1, 3]
    assert out["n"].tolist() == [104, 100]


def test_neighbour_statistics_are_refreshed_after_each_merge():
    rng = np.random.default_rng(3)
    for _ in range(20):
        c0 = rng.integers(20, 200, size=40)
        c1 = rng.integers(5, 100, size=40)
        pvt = pivot(c0, c1, index=np.arange(40) * 1.5)
        out = ce.chi2_auto_binning(pvt, max_bins=6, min_cnt_in_bin=100, p=0.95)
        for k in range(len(out) - 1):
            assert out["chisq"].iloc[k] == pair_chi2(out, k, k + 1)
            assert out["tr_diff"].iloc[k] == out["tr"].iloc[k + 1] - out["tr"].iloc[k]
        assert out["chisq"].iloc[-1] == INF and out["tr_diff"].iloc[-1] == 0
        # The stop test read current statistics: no pair is left below the threshold.
        assert (out["chisq"] > chi2_dist.ppf(0.95, 1)).all()
        assert len(out) <= 6 and (out["n"] >= 100).all()
        assert out["n"].sum() == pvt["n"].sum()


def test_merge_reads_the_refreshed_neighbour():
    # Rows 1 and 2 merge first.  Against the merged row, row 0 is now far
    # apart, so the next merge joins the merged row with row 3; row 0's old
    # statistic against row 1 alone would have pulled row 0 in instead.
    pvt = pivot([24, 1, 1, 32], [2, 8, 40, 39], index=[0, 1, 2, 3])
    out = ce.chi2_auto_binning(pvt, max_bins=2, min_cnt_in_bin=0, p=1e-9)
    assert list(out.index) == [0, 1]
    assert out["n"].tolist() == [26, 121]
    assert out["chisq"].iloc[0] == pair_chi2(out, 0, 1)


@pytest.mark.parametrize("min_cnt", [5, 120], ids=["no-edge-merge", "edge-merges"])
def test_the_pivot_passed_in_is_left_as_it_was(min_cnt):
    pvt = pivot([90, 50, 10, 40], [10, 50, 90, 5])
    before = pvt.copy()
    out = ce.chi2_auto_binning(pvt, max_bins=5, min_cnt_in_bin=min_cnt)
    pd.testing.assert_frame_equal(pvt, before)
    assert list(out.columns) == [0, 1, "n", "tr", "chisq", "tr_diff"]


@pytest.mark.parametrize("column, rows, text", [
    ("all", slice(None), "count column 0 holds no counts (every row is missing)"),
    (1, [2], "count column 1 holds 1 missing count;"),
    ("n", [0, 3], "count column 'n' holds 2 missing counts;"),
])
def test_missing_counts_are_refused_by_name(column, rows, text):
    pvt = pivot([90.0, 50, 10, 40], [10.0, 50, 90, 5])
    for c in ([0, 1, "n", "tr"] if column == "all" else [column]):
        pvt.loc[pvt.index[rows], c] = np.nan
    before = pvt.copy()
    with pytest.raises(ValueError, match="^" + re.escape(f"chi2_auto_binning: df_pvt's {text}")):
        ce.chi2_auto_binning(pvt, max_bins=5, min_cnt_in_bin=5)
    pd.testing.assert_frame_equal(pvt, before)


@pytest.mark.parametrize("p", [1, 1.0, 1.5, 0, -0.2, float("nan")])
def test_chi2_level_outside_open_unit_interval_is_refused(p):
    with pytest.raises(ValueError, match="between 0 and 1"):
        ce.chi2_auto_binning(pivot([90, 50, 10], [10, 50, 90]), max_bins=5, min_cnt_in_bin=5, p=p)


@pytest.mark.parametrize("max_bins", [0, -3])
def test_max_bins_below_one_leaves_one_row(max_bins):
    out = ce.chi2_auto_binning(pivot([90, 50, 10], [10, 50, 90]), max_bins=max_bins, min_cnt_in_bin=5)
    assert len(out) == 1 and out["n"].iloc[0] == 300


def test_empty_pivot_is_refused():
    with pytest.raises(ValueError, match="no rows"):
        ce.chi2_auto_binning(pivot([], []), max_bins=5, min_cnt_in_bin=0)


# -------------------------------------------------------------- variable binner ----
def test_integer_column_every_value_a_cut_point():
    df = pd.DataFrame({"v": [1, 2, 3, 1, 2, 3]})
    b = ce.NumVarBinning("v")
    assert b.calc_equi_cutpoints(df, bins=10).tolist() == [1, 2, 3]
    binned = b.equi_binning(df, bins=10)
    assert b.cut_points.tolist() == [-INF, 2, 3, INF] and b.bins == 3
    assert [str(c) for c in binned.cat.categories] == ["[-inf, 2.0)", "[2.0, 3.0)", "[3.0, inf)"]


def test_cut_points_round_to_spec_digit():
    b = ce.NumVarBinning("v", spec_digit=1)
    df = pd.DataFrame({"v": [1.0, 2.31, 2.34, 3.0]})
    assert b.modify_cutpoints(df, [2.31, 2.34]).tolist() == [-INF, 2.3, INF]


def test_special_value_bin_and_apply_binning():
    df = pd.DataFrame({"v": list(range(101)) + [-9] * 20})
    b = ce.NumVarBinning("v", spec_values=[-9])
    b.equi_binning(df, bins=4)
    assert b.cut_points[:2].tolist() == [-9, -8.9] and b.cut_points[-1] == INF
    new = b.apply_binning(pd.DataFrame({"v": [-10, -9, 50]}))
    assert pd.isna(new.iloc[0]) and new.iloc[1].left == -9


def test_absent_special_value_leaves_no_trace():
    df = pd.DataFrame({"v": range(101)})
    b = ce.NumVarBinning("v", spec_values=[-1])
    b.apt_binning(df, [50])
    assert b.cut_points.tolist() == [-INF, 50, INF]


def test_empty_bins_are_dropped():
    df = pd.DataFrame({"v": [1.0, 2.0, 8.0, 9.0]})
    b = ce.NumVarBinning("v")
    assert b.modify_cutpoints(df, [2.0, 4.0, 6.0, 8.0]).tolist() == [-INF, 2.0, 8.0, INF]


def test_special_list_sorted_in_place_and_apply_keeps_the_array():
    specials = [5.5, -1.0]
    df = pd.DataFrame({"v": np.linspace(-1, 10, 50)})
    b = ce.NumVarBinning("v", spec_values=specials)
    b.calc_equi_cutpoints(df, bins=5)
    assert specials == [-1.0, 5.5] and b.spec_values is specials
    b.equi_binning(df, bins=5)
    cp = b.cut_points
    b.apply_binning(df)
    assert b.cut_points is cp


@pytest.mark.parametrize(
    "call, message",
    [
        (lambda b: b.calc_equi_cutpoints(pd.DataFrame({"v": [1.0, np.nan]})), "v变量取值中出现NaN值"),
        (lambda b: b.calc_equi_cutpoints(pd.DataFrame({"v": range(20)}), bins=3, equi_method="q"),
         "equi_method取值错误."),
        (lambda b: b.apply_binning(pd.DataFrame({"v": [1]})), "类self.cut_points变量为None。"),
    ],
)
def test_variable_binner_errors(call, message):
    with pytest.raises(ValueError) as err:
        call(ce.NumVarBinning("v"))
    assert str(err.value) == message


def test_unknown_method_ignored_when_few_values():
    b = ce.NumVarBinning("v")
    b.calc_equi_cutpoints(pd.DataFrame({"v": [1, 2]}), bins=5, equi_method="q")
    assert b.equi_method == "q"


def test_equal_width_cut_points():
    b = ce.NumVarBinning("v")
    cuts = b.calc_equi_cutpoints(pd.DataFrame({"v": np.arange(0.0, 100.5, 0.5)}), bins=4, equi_method="equid")
    assert cuts.tolist() == [25.0, 50.0, 75.0]


# ------------------------------------------------------------- auto binning ----
def test_auto_binning_params_and_min_count(caplog):
    caplog.set_level(logging.INFO)
    rng = np.random.default_rng(0)
    df = pd.DataFrame({"v": rng.normal(size=1000), "t": rng.integers(0, 2, 1000)})
    ce.NumVarBinning("v").auto_binning(df, "t")
    lines = messages(caplog)
    assert lines[0] == "\n---------------- [v : Auto binning] ----------------"
    assert lines[1] == "PARAMS: max_bins=10, min_cnt_in_bin=50.0, criteria=chi2"
    assert lines[2:4] == ["-------- [v : EquiX Binning] --------", "PARAMS: bins=200, equi_method=equif"]
    caplog.clear()
    ce.NumVarBinning("v").auto_binning(df.iloc[:100], "t", min_prop_in_bin=0.29)
    assert "min_cnt_in_bin=28.0" in messages(caplog)[1]


def test_auto_binning_special_values_count_against_max_bins():
    rng = np.random.default_rng(2)
    v = rng.normal(size=3000).round(3)
    v[:300], v[300:600] = -1, -2
    df = pd.DataFrame({"v": v, "t": (rng.random(3000) < 0.3).astype(int)})
    b = ce.NumVarBinning("v", spec_values=[-1, -2], spec_digit=3)
    binned = b.auto_binning(df, "t", max_bins=10, min_prop_in_bin=0.01, chi2_p=0.999999)
    lefts = [c.left for c in binned.cat.categories]
    assert -2 in lefts and -1 in lefts
    normal = [c for c in binned.cat.categories if c.left not in (-2, -1)]
    assert len(normal) <= 8 + 1  # a merged group around a special bin comes back split


def test_auto_binning_more_special_bins_than_max_bins():
    rng = np.random.default_rng(4)
    v = rng.normal(size=2000).round(3)
    v[:200], v[200:400], v[400:600] = -1, -2, -3
    df = pd.DataFrame({"v": v, "t": (rng.random(2000) < 0.3).astype(int)})
    binned = ce.NumVarBinning("v", spec_values=[-1, -2, -3]).auto_binning(df, "t", max_bins=2)
    assert binned.notna().all()
    assert {-3.0, -2.0, -1.0} <= {c.left for c in binned.cat.categories}


def test_auto_binning_all_special_skips_merging(caplog):
    caplog.set_level(logging.INFO)
    df = pd.DataFrame({"v": [-1] * 50 + [-2] * 50, "t": [0, 1] * 50})
    b = ce.NumVarBinning("v", spec_values=[-1, -2])
    binned = b.auto_binning(df, "t", init_points=[])
    assert "-------- [v : Auto binning] --------" not in messages(caplog)
    assert binned.notna().all() and len(binned.cat.categories) == 2
    assert not hasattr(b, "equi_method")


# ------------------------------------------------------------- chi2_binning ----
def test_chi2_binning_ascending(credit_like):
    before = credit_like.copy()
    out, edges = ce.chi2_binning(credit_like, "x", tgt_name="y", nbins=6)
    pd.testing.assert_frame_equal(credit_like, before)
    assert list(out.index) == list(range(len(credit_like)))
    assert all(s.startswith("[") and s.endswith(")") for s in out["_bin_range"])
    missing = credit_like["x"].isna().to_numpy()
    assert set(out.loc[missing, "_bin_num"]) == {0}
    assert out.loc[missing, "_bin_range"].iloc[0] == "[-999999.0, -999998.99999)"
    assert edges == sorted(edges) and edges[0] == -999999 and edges[-1] == INF
    assert out["_bin_num"].dtype == object and len(edges) - 1 == out["_bin_num"].nunique()


def test_chi2_binning_descending_without_missing(credit_like):
    out, edges = ce.chi2_binning(credit_like, "x", tgt_name="y", nbins=5, ascending=False,
                                 include_missing=False)
    assert out["x"].notna().all() and len(out) == credit_like["x"].notna().sum()
    assert out.index.max() == len(credit_like) - 1 and not out.index.equals(pd.RangeIndex(len(out)))
    assert min(out["_bin_num"]) == 1
    first = out.loc[out["_bin_num"] == 1, "_bin_range"].iloc[0]
    assert first.startswith("(inf, ") and first.endswith("]")
    assert all(s.startswith("(") and s.endswith("]") for s in out["_bin_range"])
    assert edges[0] == -INF and edges[-1] == INF


def test_chi2_binning_labels_use_exact_bounds(credit_like):
    """Every row's value lies inside the bounds its own label states."""
    out, edges = ce.chi2_binning(credit_like, "x", tgt_name="y", nbins=8, precision=4)
    for label, grp in out.groupby("_bin_range"):
        lo, hi = (float(p) for p in label.strip("[)").split(","))
        assert ((grp["x"].fillna(-999999) >= lo) & (grp["x"].fillna(-999999) < hi)).all(), label
    inner = [e for e in edges if e not in (-INF, INF, -999999)]
    assert any(round(e, 3) != e for e in inner)  # bounds finer than pandas' 3-decimal display
    # Re-binning on the parsed labels puts every row back in its bin.
    parsed = ce.get_bin_range_list(out[["_bin_range"]].copy())
    assert parsed == edges


def test_chi2_binning_keeps_rows_with_missing_target():
    rng = np.random.default_rng(5)
    x = rng.normal(size=1000)
    y = (rng.random(1000) < 0.4).astype(float)
    y[:10] = np.nan
    x[10:20] = np.nan
    df = pd.DataFrame({"x": x, "y": y})
    out, _ = ce.chi2_binning(df, "x", tgt_name="y", include_missing=False)
    assert len(out) == 990 and out["_bin_num"].notna().all()
    assert out.loc[:9, "_bin_range"].notna().all()


def test_chi2_binning_init_points(credit_like):
    a, ea = ce.chi2_binning(credit_like, "x", tgt_name="y", init_points=[-1.0, 0.0, 1.0], init_equi_bins=5)
    b, eb = ce.chi2_binning(credit_like, "x", tgt_name="y", init_points=[-1.0, 0.0, 1.0], init_equi_bins=500)
    assert ea == eb and set(ea) <= {-999999, -999998.99999, -INF, -1.0, 0.0, 1.0, INF}


@pytest.mark.parametrize("kwargs, exc", [(dict(tgt_name=None), KeyError), (dict(tgt_name="y", chi2_p=1), ValueError)])
def test_chi2_binning_errors(credit_like, kwargs, exc):
    with pytest.raises(exc):
        ce.chi2_binning(credit_like, "x", **kwargs)


# ------------------------------------------------------------- Binning class ----
def test_binning_class_lifecycle(credit_like):
    before = credit_like.copy()
    b = ce.Binning(credit_like, "x", tgt_name="y", nbins=50)
    assert b.get_result() == (None, None) and b.get_result(return_edges=False) is None
    assert b.run_quick_binning() is b
    assert b.nbins == 20  # capped by min_bin_prop and written back
    quick, edges = b.get_result()
    assert quick is b.data and isinstance(edges, np.ndarray)
    assert set(quick["_bin_range"].str[0]) == {"("}
    b.run_chi2_binning()
    assert "_bin_num" in b.data and list(b.data.index) == list(range(len(credit_like)))
    assert isinstance(b.bin_edges, list)
    pd.testing.assert_frame_equal(credit_like, before)


def test_binning_run_equals_quick_then_chi2(credit_like):
    one = ce.Binning(credit_like, "x", tgt_name="y", chi2_method=True).run()
    two = ce.Binning(credit_like, "x", tgt_name="y").run_quick_binning()
    two.run_chi2_binning(init_points=two.bin_edges.copy())
    assert one.bin_edges == two.bin_edges
    pd.testing.assert_frame_equal(one.result, two.result)


def test_binning_chi2_without_missing_keeps_special_bins(credit_like):
    df = credit_like.copy()
    df.loc[df.index[:300], "x"] = -5.0
    res, edges = ce.Binning(df, "x", tgt_name="y", chi2_method=True, include_missing=False,
                            spec_values=[-5.0]).run().get_result()
    assert res["x"].notna().all() and min(res["_bin_num"]) == 1
    assert set(res.loc[res["x"] == -5.0, "_bin_range"]) == {"[-5.0, -4.99999)"}


def test_binning_rejects_bad_level_before_running(credit_like):
    b = ce.Binning(credit_like, "x", tgt_name="y", chi2_method=True, chi2_p=1.2)
    with pytest.raises(ValueError):
        b.run()
    assert b.result is None


# ------------------------------------------------------------- super_binning ----
@pytest.mark.parametrize("chi2_method", [False, True])
def test_super_binning_gains_table_call(credit_like, chi2_method):
    df = credit_like.copy()
    out, edges = ce.super_binning(df, "x", "y", nbins=10, chi2_method=chi2_method, return_edges=True,
                                  bin_colnames=("_bin_num", "_bin_range"))
    table = out.groupby(["_bin_num", "_bin_range"])["y"].agg(["size", "mean"])
    assert table["size"].sum() == len(df)
    parsed = ce.get_bin_range_list(table.reset_index())
    assert parsed[-1] == INF and len(parsed) == len(edges)
    if chi2_method:
        assert out is not df and list(out.index) == list(range(len(df)))
        assert isinstance(edges, list) and edges == sorted(edges) and edges[-1] == INF
        assert "_bin_num" in df  # the quick pass still wrote into the caller's frame
    else:
        assert out is df
    assert isinstance(ce.super_binning(df, "x", "y", chi2_method=chi2_method), pd.DataFrame)


def test_super_binning_chi2_ignores_init_equi_bins(credit_like):
    a = ce.super_binning(credit_like.copy(), "x", "y", chi2_method=True, init_equi_bins=3, return_edges=True)
    b = ce.super_binning(credit_like.copy(), "x", "y", chi2_method=True, init_equi_bins=5000, return_edges=True)
    assert a[1] == b[1]


def test_super_binning_bad_level_leaves_caller_frame_alone(credit_like):
    df = credit_like.copy()
    with pytest.raises(ValueError):
        ce.super_binning(df, "x", "y", chi2_method=True, chi2_p=1)
    assert list(df.columns) == ["x", "y"]


def test_super_binning_quick_pass_fills_with_default(credit_like):
    out = ce.super_binning(credit_like.copy(), "x", "y", fillna=-1, return_edges=True)
    assert -999999 in set(out[1]) and -1 not in set(out[1])


@pytest.mark.parametrize("n", [101, 1000, 4099])
@pytest.mark.parametrize("dtype", ["float64", "int64", "float32"])
@pytest.mark.parametrize("bins", [7, 100])
def test_equal_frequency_cut_points_are_pandas_higher_quantiles(n, dtype, bins):
    rng = np.random.default_rng(n + bins)
    df = pd.DataFrame({"x": (rng.lognormal(2, 1.5, n) * 10).astype(dtype)})
    nv = ce.NumVarBinning("x")
    got = nv.calc_equi_cutpoints(df, bins, "equif")
    col = df["x"]
    if col.nunique() <= bins:
        want = np.sort(col.unique())
    else:
        want = col.quantile(np.arange(1, bins) / bins, interpolation="higher").to_numpy()
    np.testing.assert_array_equal(got, want)
    assert got.dtype == want.dtype


@pytest.mark.parametrize("include_missing", [True, False])
def test_caller_special_values_keep_their_order(credit_like, include_missing):
    specials = [5.0, -1.0]
    ce.chi2_binning(credit_like, "x", tgt_name="y", nbins=5, spec_values=specials, include_missing=include_missing)
    assert specials == [5.0, -1.0]


# ---- special values no row holds, on every chi-square road ----------------


@pytest.fixture(scope="module")
def ramp():
    """x = 0..99 thirty times, the bad rate rising with x: the merge stops at
    nbins=5, so a bin taken by anything else costs the column a cut."""
    rng = np.random.default_rng(0)
    x = np.tile(np.arange(100), 30)
    y = (rng.random(len(x)) < 0.02 + 0.5 * (x / 100) ** 2).astype("int64")
    return pd.DataFrame({"x": x.astype("float64"), "xi": x, "y": y})


def _chi2_road_edges(road, data, column, spec_values, include_missing):
    from Velmora.Eval import Perf_Ledger as pl
    kw = dict(spec_values=spec_values, include_missing=include_missing)
    if road == "chi2_binning":
        return list(ce.chi2_binning(data, column, nbins=5, tgt_name="y", **kw)[1])
    if road == "super_binning":
        return list(ce.super_binning(data, column, "y", 5, chi2_method=True, return_edges=True, **kw)[1])
    # The gains table shows the bins holding rows: its edges are the labels'.
    table = pl.get_gains_table(data, "y", 5, score=column, chi2_method=True, **kw)
    return sorted({float(e) for label in table.index.get_level_values(-1) for e in label.strip("([])").split(", ")})


@pytest.mark.parametrize("source", ["pandas", "dask"])
@pytest.mark.parametrize("road", ["chi2_binning", "super_binning", "get_gains_table"])
def test_a_special_value_no_row_holds_costs_the_column_no_cut(ramp, road, source, monkeypatch):
    # Above the range it keeps its own (empty) bin and edges beside the cuts
    # the column gets without it; below the range it leaves no trace; inside
    # the range the column's cuts all stay.
    monkeypatch.setenv("TQDM_DISABLE", "1")
    data, sync = ramp, contextlib.nullcontext()
    cases = [(column, include_missing) for column in ("x", "xi") for include_missing in (True, False)]
    if source == "dask":
        cases = cases[::3]
        dd = pytest.importorskip("dask.dataframe")
        import dask
        data, sync = dd.from_pandas(ramp, npartitions=3), dask.config.set(scheduler="sync")
    was = logging.root.manager.disable
    logging.disable(logging.INFO)
    try:
        with sync:
            for column, include_missing in cases:
                base = _chi2_road_edges(road, data, column, [], include_missing)
                assert len(base) >= 4, base    # cuts the merge chose, not just the ends
                for above in ([777.5], [900.5, 777.5]):
                    got = _chi2_road_edges(road, data, column, above, include_missing)
                    assert [e for e in got if e < 777.5] == [e for e in base if e < 777.5], (column, got, base)
                    if road != "get_gains_table":   # (its table shows only bins holding rows)
                        assert set(above) <= set(got) and got[-1] == INF
                assert _chi2_road_edges(road, data, column, [-5.0], include_missing) == base
                inside = _chi2_road_edges(road, data, column, [50.5], include_missing)
                assert set(base) <= set(inside), (column, inside, base)
    finally:
        logging.disable(was)
