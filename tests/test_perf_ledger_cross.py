"""Cross-risk tables with their aggregation forms, and the custom-metric gains tables."""
import numpy as np
import pandas as pd
import pytest

import Velmora.Eval.Perf_Ledger as pl

M = ("Total_Avg_Risk", "")


@pytest.fixture
def small():
    # Two categorical "scores" so every cell can be checked by hand.
    return pd.DataFrame({
        "a": [1, 1, 1, 2, 2, 2, 2, 1],
        "b": [1, 2, 2, 1, 1, 2, 2, 1],
        "y": [1, 0, 1, 0, 0, 1, 0, 0],
        "num": [1.0, 2.0, 0.0, 4.0, np.nan, 1.0, 3.0, 5.0],
        "den": [2.0, 4.0, 0.0, 8.0, 1.0, 0.0, 6.0, 5.0],
    })


def _raw(**kw):
    return dict(binning_numeric=[False, False], **kw)


# ---- cross_risk ------------------------------------------------------------

def test_default_is_bad_rate_per_pair_with_margins(small):
    frame = small.copy()
    t = pl.cross_risk(frame, ["a", "b"], "y", 3, **_raw())
    assert t.index.names == ["a", "a"] and t.columns.names == ["b", "b"]
    assert t.loc[(1, 1), (1, 1)] == 0.5             # rows 0, 7
    assert t.loc[(1, 1), (2, 2)] == 0.5             # rows 1, 2
    assert t.loc[(2, 2), (1, 1)] == 0.0             # rows 3, 4
    assert t.loc[(2, 2), (2, 2)] == 0.5             # rows 5, 6
    assert t.loc[(1, 1), M] == 0.5 and t.loc[M, (2, 2)] == 0.5
    assert t.loc[M, M] == small["y"].mean()
    assert t.index[-1] == M and t.columns[-1] == M
    # Scores that are not binned put their own values into the caller's frame.
    assert frame["_bin_num1"].tolist() == small["a"].tolist()
    assert frame["_bin_range2"].tolist() == small["b"].tolist()


def test_numeric_scores_binned_per_score(monkeypatch):
    rng = np.random.default_rng(1)
    df = pd.DataFrame({"s1": rng.random(500), "s2": rng.random(500)})
    df["y"] = (rng.random(500) < df["s1"]).astype(int)
    df.loc[:9, "s1"] = np.nan
    seen = []
    real = pl.super_binning

    def spy(**kw):
        seen.append((kw["score"], kw["nbins"], kw["bin_colnames"], kw["ascending"]))
        return real(**kw)

    monkeypatch.setattr(pl, "super_binning", spy)
    before = df.copy()
    t = pl.cross_risk(df, ["s1", "s2"], "y", [5, 10])
    assert seen == [("s1", 5, ("_bin_num1", "_bin_range1"), True), ("s2", 10, ("_bin_num2", "_bin_range2"), True)]
    assert t.shape == (6, 11)
    pd.testing.assert_frame_equal(df, before)         # include_missing False works on copies
    # Rows with a missing score are in no cell and no margin.
    counts = pl.cross_risk(df, ["s1", "s2"], "y", 3, agg_func="count")
    assert counts.loc[M, M] == 490
    seen.clear()
    pl.cross_risk(df, ["s1", "s2"], "y", (0.0, 0.5, 1.0), equal_freq=False)
    assert [s[1] for s in seen] == [(0.0, 0.5, 1.0)] * 2


def test_text_score_and_switched_off_binning_use_raw_values():
    df = pd.DataFrame({"grade": list("ABAB"), "s": [0.1, 0.9, 0.2, 0.8], "y": [0, 1, 0, 1]})
    t = pl.cross_risk(df, ["grade", "s"], "y", 2, binning_numeric=[True, False])
    assert t.index.tolist()[:2] == [("A", "A"), ("B", "B")]
    assert "_bin_num1" in df and "_bin_num2" in df


def test_ratio_shorthand_filters_invalid_rows(small):
    t = pl.cross_risk(small, ["a", "b"], "y", 3, agg_col=["num", "den"], agg_func="RATIO", **_raw())
    # valid_only drops rows 2 (den 0), 4 (num missing) and 5 (den 0).
    assert t.loc[(1, 1), (1, 1)] == pytest.approx(6 / 7)
    assert t.loc[(1, 1), (2, 2)] == pytest.approx(2 / 4)
    assert t.loc[(2, 2), (1, 1)] == pytest.approx(4 / 8)
    assert t.loc[(2, 2), (2, 2)] == pytest.approx(3 / 6)
    assert t.loc[M, M] == pytest.approx(15 / 25)


def test_ratio_zero_division_and_empty_cells():
    df = pd.DataFrame({"a": [1, 1, 2], "b": [1, 2, 1], "n": [1.0, 1.0, 2.0], "d": [0.0, 2.0, 4.0], "y": 0})
    agg = {"func": "ratio", "numerator": "n", "denominator": "d", "valid_only": False}
    t = pl.cross_risk(df, ["a", "b"], "y", 2, agg_func=agg, **_raw())
    assert np.isnan(t.loc[(1, 1), (1, 1)])           # denominator sum 0
    assert np.isnan(t.loc[(2, 2), (2, 2)])           # no rows
    z = pl.cross_risk(df, ["a", "b"], "y", 2, agg_func=dict(agg, zero_division=0), **_raw())
    assert z.loc[(1, 1), (1, 1)] == 0 and z.loc[(2, 2), (2, 2)] == 0
    assert agg == {"func": "ratio", "numerator": "n", "denominator": "d", "valid_only": False}


def test_ratio_blocks_in_order(small):
    agg = {"type": "rate", "num": "num", "denom": "den", "return_count": True, "return_count_pct": True,
            "margins_name": "All"}
    t = pl.cross_risk(small, ["a", "b"], "y", 3, agg_func=agg, **_raw())
    assert t.columns.get_level_values(0).unique().tolist() == ["num/den", "N", "N_Pct"]
    assert t.index[-1] == ("All", "")
    assert t[("N", "All", "")][("All", "")] == 5
    assert t[("N_Pct", "All", "")][("All", "")] == 1.0
    seq = pl.cross_risk(small, ["a", "b"], "y", 3, agg_func=("ratio", "num", "den", 0), **_raw())
    assert seq.columns.nlevels == 2                   # return_count False: the ratio table alone


def test_share_block_all_missing_when_nothing_counted():
    df = pd.DataFrame({"a": [1, 2], "b": [1, 2], "n": [np.nan, np.nan], "d": [1.0, 1.0], "y": 0})
    agg = {"func": "divide", "numerator": "n", "denominator": "d", "valid_only": False, "return_count_pct": True}
    t = pl.cross_risk(df, ["a", "b"], "y", 2, agg_func=agg, **_raw())
    assert t["N_Pct"].isna().all().all()


def test_regular_dict_with_count_share(small):
    agg = {"agg_func": ["mean", "count"], "return_count_pct": True}
    t = pl.cross_risk(small, ["a", "b"], "y", 3, agg_func=agg, **_raw())
    assert t.columns.get_level_values(0).unique().tolist() == ["mean", "count", "N_Pct"]
    pd.testing.assert_frame_equal(t["N_Pct"], t["count"] / 8, check_names=False)
    one = pl.cross_risk(small, ["a", "b"], "y", 3, agg_func={"func": "sum", "return_count_pct": True,
                                                             "margins_name": "Tot"}, **_raw())
    assert one.columns.get_level_values(0).unique().tolist() == ["sum", "N_Pct"]
    assert one.index[-1] == ("Tot", "") and one.columns[-1] == ("N_Pct", "Tot", "")
    named = pl.cross_risk(small, ["a", "b"], "y", 3, agg_func={"func": "sum", "func_name": "bads",
                                                               "return_count_pct": True}, **_raw())
    assert named.columns.get_level_values(0)[0] == "bads"


@pytest.mark.parametrize("agg_col, agg_func, message", [
    (None, "ratio", "When agg_func='ratio', `agg_col` must be a two-element list/tuple"),
    (["num"], "ratio", "When agg_func='ratio', `agg_col` must be a two-element list/tuple"),
    (None, {"func": "ratio", "numerator": None, "num": "num", "denominator": "den"},
     "Ratio aggregation requires both numerator and denominator columns."),
    (None, {"func": "ratio", "numerator": "nope", "denominator": "gone"},
     "Columns not found in data for ratio aggregation: ['nope', 'gone']"),
])
def test_ratio_errors(small, agg_col, agg_func, message):
    with pytest.raises(ValueError) as err:
        pl.cross_risk(small, ["a", "b"], "y", 3, agg_col=agg_col, agg_func=agg_func, **_raw())
    assert message in str(err.value)


def _boom(values):
    raise ZeroDivisionError("no cell")


@pytest.mark.parametrize("agg_col, agg_func, label", [
    ("num", "first", "'first'"),                          # pandas' crosstab fails on its own name in the margins
    ("num", _boom, "_boom"),
    ("num", ["mean", _boom], "['mean', <function _boom"),
    ("txt", "max", "'max'"),                              # text beside numbers compares on no pandas line
    ("num", {"func": "ratio", "numerator": "num", "denominator": "den", "numerator_agg": _boom}, "_boom"),
])
def test_an_aggregation_pandas_fails_names_the_column_and_the_aggregation(small, agg_col, agg_func, label):
    frame = small.assign(txt=pd.Series(["x", 1.5, "z", None, "y", "x", 2, "w"], dtype=object))
    before = frame.copy()
    with pytest.raises(Exception) as info:
        pl.cross_risk(frame, ["a", "b"], "y", 3, agg_col=agg_col, agg_func=agg_func, **_raw())
    column = "num" if isinstance(agg_func, dict) else agg_col
    # (a KeyError's str quotes its message: the message itself is read)
    assert info.value.args[0].startswith(f"cross_risk: column '{column}' (dtype {frame[column].dtype}) cannot be "
                                         f"aggregated with {label}"), info.value.args
    assert type(info.value) is type(info.value.__cause__)
    pd.testing.assert_frame_equal(frame, before)


def test_the_extremes_of_text_leave_missing_values_out_on_every_pandas_line(small):
    # pandas 2 compares a missing value with text and fails; pandas 3 leaves it out
    frame = small.assign(txt=pd.Series(["b", None, "c", "a", None, None, np.nan, "e"], dtype=object))
    t = pl.cross_risk(frame, ["a", "b"], "y", 3, agg_col="txt", agg_func=["max", "min", "count"], **_raw())
    assert t["max"].loc[(1, 1), (1, 1)] == "e" and t["min"].loc[M, M] == "a"
    assert t["count"].loc[(1, 1), (2, 2)] == 1 and pd.isna(t["max"].loc[(2, 2), (2, 2)])
    assert (t["max"].dtypes == object).all()


def test_spec_errors_come_before_binning(small, monkeypatch):
    monkeypatch.setattr(pl, "super_binning", lambda **kw: pytest.fail("binned"))
    with pytest.raises(ValueError):
        pl.cross_risk(small, ["num", "den"], "y", 3, agg_func="ratio")


# ---- custom-metric gains tables ----------------------------------------------

@pytest.fixture
def people():
    rng = np.random.default_rng(7)
    n = 400
    s = rng.random(n)
    return pd.DataFrame({
        "s": s, "y": (rng.random(n) < s).astype(int), "age": rng.integers(20, 70, n),
        "monthly_income": rng.normal(5000, 800, n), "education": rng.integers(1, 5, n),
        "g": np.where(np.arange(n) < 150, "A", np.where(np.arange(n) < 250, "B", "C")),
    })


def test_custom_table_matches_groupby(people):
    kw = dict(score="s", nbins=4, metric_agg_func="sum")
    t = pl.get_gains_table_by_cust_metrics(people.copy(), "y", **kw)
    binned = pl.super_binning(people.copy(), "s", "y", nbins=4, ascending=True)
    keys = ["_bin_num", "_bin_range"]
    ref = binned.groupby(keys, dropna=False).agg(
        MIN=("s", "min"), MAX=("s", "max"), N=("_bin_num", "count"), AVG_SCORE=("s", "mean"),
        AVG_BAD=("y", "mean"), N_BAD=("y", "sum"), N_GOOD=("y", lambda x: (x == 0).sum()))
    ref = ref.join(binned.groupby(keys, dropna=False).agg({m: "sum" for m in ["age", "monthly_income", "education"]}))
    pd.testing.assert_frame_equal(t, ref, check_index_type=False)
    t = pl.get_gains_table_by_cust_metrics(people.copy(), "y", withSummary=True, **kw)
    total = t.loc[("Grand Summary", "")]
    assert total["N"] == 400 and total["N_BAD"] == people["y"].sum()
    assert total["age"] == pytest.approx(people["age"].mean())      # the mean, not the sum
    assert t.index.names == keys


def test_custom_table_missing_target_and_repeated_metric(people):
    df = people.copy()
    df.loc[:19, "y"] = np.nan
    t = pl._get_gains_by_custom_metrics_scr(df, "s", "y", nbins=2, eval_metrics=["age", "age"])
    assert t.columns.tolist() == ["MIN", "MAX", "N", "AVG_SCORE", "AVG_BAD", "N_BAD", "N_GOOD", "age"]
    assert t["N"].sum() == 400 and (t["N_BAD"] + t["N_GOOD"]).sum() == 380
    # Called directly the bins run from the highest score down.
    assert t["MIN"].iloc[0] > t["MIN"].iloc[-1]


@pytest.mark.parametrize("kw, code", [({}, -1), ({"varlist": ["age"]}, -2), ({"model": object()}, -3)])
def test_custom_table_codes(people, kw, code):
    assert pl.get_gains_table_by_cust_metrics(people, "y", **kw) == code
    assert pl.get_gains_table_by_cust_metrics(people, "y", grp_name="g", **kw) == code


def test_custom_table_model_path(people):
    from sklearn.linear_model import LogisticRegression
    model = LogisticRegression().fit(people[["age", "monthly_income"]], people["y"])
    df = people.copy()
    t = pl.get_gains_table_by_cust_metrics(df, "y", model=model, varlist=["age", "monthly_income"], nbins=3)
    assert np.allclose(df["_mdl_scr"], model.predict_proba(people[["age", "monthly_income"]])[:, 1])
    assert t["N"].sum() == 400
    other = people.copy()
    pl.get_gains_table_by_cust_metrics(other, "y", score="s", model=model, varlist=["age"], nbins=3)
    assert "_mdl_scr" not in other


def test_custom_groups_filter_order_and_empty(people):
    t = pl.get_gains_table_by_cust_metrics(people, "y", score="s", nbins=3, grp_name="g", min_data_size=100,
                                           sync_range=False)
    assert t["g"].unique().tolist() == ["A", "B", "C"] and list(t.columns)[-1] == "g"
    t = pl.get_gains_table_by_cust_metrics(people, "y", score="s", nbins=3, grp_name="g", min_data_size=101,
                                           grp_colname="seg")
    assert t["seg"].unique().tolist() == ["A", "C"]   # B has 100 rows
    none = pl.get_gains_table_by_cust_metrics(people, "y", score="s", grp_name="g", min_data_size=1000)
    assert none.empty and list(none.columns)[-1] == "g" and none.index.names == ["_bin_num", "_bin_range"]


def test_custom_groups_share_edges_with_totals_and_wider_range(people):
    df = people.copy()
    df.loc[df["g"] == "C", "s"] += 5.0                # C's scores lie above every edge of A
    t = pl.get_gains_table_by_cust_metrics(df, "y", score="s", nbins=3, grp_name="g", min_data_size=100,
                                           withSummary=True)
    a_labels = [r for n, r in t[t["g"] == "A"].index if n != "Grand Summary"]
    c = t[t["g"] == "C"]
    assert c.index[-1] == ("Grand Summary", "")
    assert c["N"].iloc[:-1].sum() == 150              # every C row lands in A's top bin
    assert [r for n, r in c.index if n != "Grand Summary"] == [a_labels[-1]]
    assert a_labels[0].startswith("(-inf") and a_labels[-1].endswith("inf]")
