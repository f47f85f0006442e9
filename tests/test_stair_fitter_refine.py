"""MonotoneWOEBinner refinement and application: labels, final tables, edge
lists, apply_woe, refine_chi2 / refine_dtree / refine_cate, load_woe_bins."""
import logging
import math
import pathlib

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner as B

LOGGER = "Velmora.WOE.Stair_Fitter"
EPS = 1e-6
DATA = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "credit_data.csv"


@pytest.fixture
def caplog_info(caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    return caplog


def lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER]


@pytest.fixture(scope="module")
def credit():
    df = pd.read_csv(DATA)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    return df


NUMERIC = ["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price"]
CATE = ["Home", "Marital", "Records", "Job"]


def numeric_entry(edges, bins, woes, sv=None):
    wt = pd.DataFrame({"bin": bins, "n": [10] * len(bins), "bad": [2] * len(bins), "good": [8] * len(bins),
                       "bad_rate": [0.2] * len(bins), "pct_bad": [0.1] * len(bins), "pct_good": [0.1] * len(bins),
                       "woe": woes, "iv": [0.01] * len(bins)})
    return {"edges": edges, "woe_table": wt, "sv_table": sv if sv is not None else pd.DataFrame(), "iv": 0.0,
            "is_monotonic": True, "n_bins": len(bins)}


def fitted(results, **kw):
    b = B([], "y", **kw)
    b._results = results
    b._is_fitted = True
    return b


# ---- labels ----------------------------------------------------------------------------

@pytest.mark.parametrize("edges, n, dec, labels", [
    ([0.5, 3], 3, None, ["(-∞, 0.5]", "(0.5, 3]", "(3, +∞)"]),
    ([0.5, 3], 3, 2, ["(-∞, 0.50]", "(0.50, 3.00]", "(3.00, +∞)"]),
    ([0.5, 3], 3, 0, ["(-∞, 0]", "(0, 3]", "(3, +∞)"]),
    ([], 1, None, ["(-∞, +∞)"]),
    ([-0.0, 12345.678912], 3, None, ["(-∞, -0]", "(-0, 12345.679]", "(12345.679, +∞)"]),
])
def test_interval_labels(edges, n, dec, labels):
    assert B._make_bin_labels(edges, n, dec) == labels
    assert [B._bin_label(edges, i, n, dec) for i in range(n)] == labels
    assert B._reconstruct_edges(labels) == [float(v) for v in (labels and [lab.split(", ")[1][:-1]
                                                                           for lab in labels[:-1]])]


def test_label_helpers_edge_cases():
    assert B._bin_label([123456789.0], 1, 2) == "(1.2345679e+08, +∞)"
    assert B._reconstruct_edges(["(1, 2)", "(2, +∞)"]) == []
    assert B._reconstruct_edges(["(1, 1.2345679e+08]", "(x, +∞)"]) == [123456790.0]
    with pytest.raises(TypeError):
        B._bin_label((1.0,), 0, 2)


@pytest.mark.parametrize("label, ok", [
    ("(-∞, 1.5]", True), (" (1, 2) ", True), ("(1,2]", True), ("(-inf, 1e3]", True), ("(.5, 1.]", True),
    ("(-∞, +∞)", True), ("[1, 2]", False), ("(1, 2", False), ("(a, b]", False), ("(nan, 1]", False),
    ("(-Inf, 1]", False), ("[Missing]", False),
])
def test_looks_like_interval(label, ok):
    assert B._looks_like_interval(label) is ok


@pytest.mark.parametrize("text, value", [
    ("3", 3), ("3.0", 3), ("2.5", 2.5), ("1e3", 1000), (" 7 ", 7), ("A", "A"), ("", ""), (2.0, 2),
])
def test_infer_cat_value(text, value):
    v = B._infer_cat_value(text)
    assert v == value and type(v) is type(value)


# ---- final tables and edges ------------------------------------------------------------------

def test_final_bins_numeric_with_special_rows_and_empty_interval():
    sv = pd.DataFrame({"n": [5, 3], "bad": [1, 2], "good": [4, 1], "bad_rate": [0.2, 2 / 3], "pct_bad": [0.1, 0.2],
                       "pct_good": [0.1, 0.05], "woe": [0.0, 1.0], "iv": [0.001, 0.15],
                       "bin_label": ["[Missing]", "[sv=-1]"], "sv": [np.nan, -1]})
    # bins 0 and 2 hold rows, the interval (1.5, 3] is empty
    b = fitted({"x": numeric_entry([1.5, 3.0], [2, 0], [0.5, -0.5], sv)})
    t = b.get_final_bins()["x"]
    assert list(t.columns) == ["bin_no", "bin_label", "n", "bad", "good", "bad_rate", "pct_n", "lift", "pct_bad",
                               "pct_good", "woe", "iv", "cumiv", "is_special"]
    assert t["bin_label"].tolist() == ["(-∞, 1.5]", "(3, +∞)", "[Missing]", "[sv=-1]"]
    assert t["bin_no"].tolist() == [1, 3, 3, 4]
    assert t["is_special"].tolist() == [False, False, True, True]
    assert t["cumiv"].tolist()[2:] == [round(0.021, 6), round(0.171, 6)]
    assert t["pct_n"].sum() == pytest.approx(1.0)
    # no _bad_rate: base rate from the table (7 bads, 21 goods)
    assert t["lift"].tolist() == [0.8, 0.8, 0.8, round((2 / 3) / 0.25, 4)]
    b.bin_label_decimals = 2
    assert b.get_final_bins()["x"]["bin_label"].tolist()[:2] == ["(-∞, 1.50]", "(3.00, +∞)"]
    assert b.get_bin_edges() == {"x": [-np.inf, 1.5, 3.0, np.inf]}
    t.loc[0, "woe"] = 99
    assert b._results["x"]["woe_table"]["woe"].tolist() == [0.5, -0.5]


def test_final_bins_repairs_loaded_tables_and_categorical_labels():
    b = B([], "y")
    b.load_woe_bins({"x": pd.DataFrame({"bin_label": ["(-∞, 1]", "(1, +∞)"], "n": [10, 10], "bad": [3, 6],
                                        "woe": [-0.2, 0.4], "iv": [0.01, 0.02]})})
    t = b.get_final_bins()["x"]
    assert t["good"].tolist() == [0, 0] and t["bad_rate"].tolist() == [3 / (3 + EPS), 6 / (6 + EPS)]
    assert t["pct_bad"].tolist() == [3 / (9 + EPS), 6 / (9 + EPS)] and t["pct_good"].tolist() == [0.0, 0.0]
    wt = pd.DataFrame({"bin": [1, 0], "woe": [0.1, 0.2], "n": [1, 2], "bad": [1, 1], "good": [0, 1], "iv": [0, 0]})
    t = fitted({"c": {"edges": [], "woe_table": wt, "sv_table": pd.DataFrame(), "iv": 0, "is_monotonic": True,
                      "n_bins": 2, "is_categorical": True}}).get_final_bins()["c"]
    assert t["bin_label"].tolist() == ["0", "1"]
    assert fitted({"c": {"edges": [], "woe_table": wt, "is_categorical": True}}).get_bin_edges() == {}


def test_guarded_methods_need_a_fit():
    b = B(["x"], "y")
    for call in (b.get_final_bins, b.get_bin_edges, lambda: b.apply_woe(pd.DataFrame()),
                 lambda: b.refine_cate(), lambda: b.refine_chi2(pd.DataFrame())):
        with pytest.raises(RuntimeError, match="请先调用 fit"):
            call()


# ---- apply_woe ----------------------------------------------------------------------------------

def test_apply_numeric_rules(caplog_info):
    sv = pd.DataFrame({"n": [1, 1], "woe": [7.0, 9.0], "iv": [0, 0], "bin_label": ["[sv=-1]", "[sv=N/A]"]})
    entry = numeric_entry([1.5, 3.0], [0, 2], [10.0, 30.0], sv)
    b = fitted({"x": entry, "gone": numeric_entry([], [0], [1.0])}, missing_woe=-5.0)
    data = pd.DataFrame({"x": [1.0, 1.5, 1.6, 3.0, 3.5, -1, -1.5, np.nan]})
    out = b.apply_woe(data)
    assert out["x_woe"].tolist() == [10, 10, -5, -5, 30, 7, 10, -5]
    assert "x_woe" not in data and out["x_woe"].dtype == np.float64
    assert lines(caplog_info) == ["  [WARN] 'gone' 不在 data 中，跳过"]
    obj = pd.DataFrame({"x": pd.Series([1.0, "N/A", None, pd.NA, -1], dtype=object)})
    assert b.apply_woe(obj)["x_woe"].tolist() == [10, 9, -5, -5, 7]
    b.apply_woe(data, suffix="", inplace=True)
    assert data["x"].tolist()[:3] == [10, 10, -5]
    with pytest.raises(TypeError, match="suffix"):
        b.apply_woe(data, suffix=None)


def test_apply_inplace_failure_leaves_the_frame_as_it_was():
    # The first feature's WOE column used to be written before the second
    # feature failed.
    b = fitted({"x": numeric_entry([1.5], [0, 1], [1.0, 2.0]), "z": numeric_entry([0.5], [0, 1], [3.0, 4.0])})
    data = pd.DataFrame({"x": [1.0, 2.0], "z": pd.Series([1.0, "text"], dtype=object)})
    before = data.copy()
    with pytest.raises(TypeError):
        b.apply_woe(data, inplace=True)
    pd.testing.assert_frame_equal(data, before)


def test_apply_later_feature_reads_an_earlier_woe_column():
    b = fitted({"x": numeric_entry([1.5], [0, 1], [1.0, 2.0]), "x_woe": numeric_entry([1.5], [0, 1], [5.0, 6.0])})
    data = pd.DataFrame({"x": [1.0, 2.0], "x_woe": [9.0, 9.0]})
    out = b.apply_woe(data)
    assert out["x_woe"].tolist() == [1.0, 2.0] and out["x_woe_woe"].tolist() == [5.0, 6.0]


def test_apply_missing_bin_and_categorical_rules():
    sv = pd.DataFrame({"n": [1], "woe": [4.0], "iv": [0], "bin_label": ["[Missing]"]})
    num = numeric_entry([], [0], [2.0], sv)
    wt = pd.DataFrame({"bin": [0, 1], "cat_value": [1, np.nan], "cat_members": [[1], ["A", "B"]],
                       "bin_label": ["1", "A | B"], "woe": [0.5, -0.5]})
    cat = {"edges": [], "woe_table": wt, "sv_table": sv, "iv": 0, "is_monotonic": True, "n_bins": 2,
           "is_categorical": True, "categories": [1, "A", "B"]}
    b = fitted({"x": num, "c": cat}, missing_woe=-9.0)
    data = pd.DataFrame({"x": [np.nan, 3.0, 100.0, 1.0, 5.0, 6.0, 7.0],
                         "c": pd.Series([1, 1.0, "1", "A", "A | B", "Z", None], dtype=object)})
    out = b.apply_woe(data)
    assert out["x_woe"].tolist() == [4, 2, 2, 2, 2, 2, 2]
    assert out["c_woe"].tolist() == [0.5, 0.5, 0.5, -0.5, -0.5, -9, 4]
    # missing markers of pandas count as missing, also in category and datetime columns
    cats = pd.DataFrame({"c": pd.Categorical(["A", None, "B", "Q"]), "x": [pd.NaT, 1.0, None, 2.0]})
    out = b.apply_woe(cats)
    assert out["c_woe"].tolist() == [-0.5, 4, -0.5, -9] and out["x_woe"].tolist() == [4, 2, 4, 2]


def test_clustered_member_texts_match_after_reload():
    df = pd.DataFrame({"c": ["001", "002", "003", "004"] * 50, "y": [0, 0, 1, 1, 0, 1, 0, 0] * 25})
    b = B([], "y", cate_feats=["c"]).fit(df).refine_cate(max_bins=2)
    b2 = B([], "y").load_woe_bins(b.get_final_bins())
    assert b2.apply_woe(df)["c_woe"].tolist() == b.apply_woe(df)["c_woe"].tolist()


# ---- round trips on the credit data --------------------------------------------------------------------

def test_table_and_map_round_trips_reproduce_apply_woe(credit):
    b = B(NUMERIC, "target", special_values=[0, np.nan], cate_feats=CATE).fit(credit)
    b.refine_cate(max_bins=3)
    ref = b.apply_woe(credit)
    bins = b.get_final_bins()
    b2 = B([], "target").load_woe_bins(bins)
    out = b2.apply_woe(credit)
    cols = [c + "_woe" for c in NUMERIC + CATE]
    pd.testing.assert_frame_equal(out[cols], ref[cols])
    maps = {}
    for f in NUMERIC:
        wt = b._results[f]["woe_table"]
        maps[f] = {"edges": b.get_bin_edges()[f], "woe_map": dict(zip(wt["bin"], wt["woe"])),
                   "bin_df": wt[["bin", "n", "bad", "good"]]}
    b3 = B([], "target").load_woe_bins(maps)
    normal = credit[NUMERIC].notna() & (credit[NUMERIC] != 0)
    got = b3.apply_woe(credit)
    for f in NUMERIC:
        m = normal[f]
        assert (got.loc[m, f + "_woe"] == ref.loc[m, f + "_woe"]).all()


# ---- loading ----------------------------------------------------------------------------------------------

def test_load_table_forms():
    table = pd.DataFrame({"bin_label": ["(-∞, 1.5]", "(1.5, 3]", "(3, +∞)", "[Missing]"], "n": [1, 2, 3, 4],
                          "bad": [0, 1, 1, 2], "woe": [-1.0, 0.0, 1.0, 0.5], "iv": [0.1, 0.2, 0.3, 0.4],
                          "is_special": ["False", "False", "False", "True"]})
    b = B(["q"], "y")
    b.load_woe_bins({"x": table, "c": {"bin_df": None, "df": pd.DataFrame(
        {"bin_label": ["A | B", "3"], "n": [1, 1], "bad": [1, 0], "woe": [0.3, -0.3], "iv": [0, 0]})}})
    x = b._results["x"]
    assert x["edges"] == [1.5, 3.0] and x["n_bins"] == 3 and len(x["sv_table"]) == 1
    assert x["woe_table"]["bin"].tolist() == [0, 1, 2] and x["missing_woe"] == 0.0 and x["iv"] == 1.0
    c = b._results["c"]
    assert c["is_categorical"] and c["categories"] == ["A", "B", 3]
    assert c["woe_table"]["cat_members"].tolist() == [["A", "B"], [3]]
    assert math.isnan(c["woe_table"]["cat_value"].iloc[0]) and c["woe_table"]["cat_value"].iloc[1] == 3
    assert b.feature_cols == ["q", "x", "c"] and b._is_fitted


def test_load_map_forms():
    b = B([], "y", special_values=[-1, np.nan])
    b.load_woe_bins({"x": {"edges": [-np.inf, 1.5, 3.0, np.inf], "woe_map": {"10": 3.0, "2": 2.0, "1": 1.0},
                           "missing_woe": 0.2}})
    e = b._results["x"]
    assert e["edges"] == [1.5, 3.0] and e["n_bins"] == 3
    assert e["woe_table"]["woe"].tolist() == [1.0, 2.0, 3.0]
    assert e["woe_table"]["bin_label"].tolist() == ["(-∞, 1.5]", "(1.5, 3]", "(3, +∞)"]
    assert e["sv_table"]["bin_label"].tolist() == ["[sv=-1]", "[Missing]"]
    assert b.apply_woe(pd.DataFrame({"x": [-1.0, np.nan]}))["x_woe"].tolist() == [0.2, 0.2]
    b.load_woe_bins({"x": {"edges": [1.0, 2.0], "woe_map": {0: 0.1, 1: 0.2, 2: 0.3},
                           "bin_df": pd.DataFrame({"b": [0, 1, 2], "nb": [1, 2, 3]})}})
    t = b._results["x"]["woe_table"]
    assert t["good"].tolist() == [0, 0, 0] and t["iv"].iloc[0] == pytest.approx((1 / 6 - EPS) * 0.1)
    assert b._results["x"]["iv"] == round(float(t["iv"].sum()), 6)


@pytest.mark.parametrize("payload, exc, text", [
    ({"edges": [2.0, 1.0], "woe_map": {0: 1, 1: 2, 2: 3}}, ValueError, "严格递增"),
    ({"nothing": 1}, ValueError, "dict 格式既无 'woe_map' 也无 'bin_df'"),
    ([1, 2], ValueError, "不支持的类型 <class 'list'>"),
    (pd.DataFrame({"bin_label": ["a"], "n": [1]}), ValueError, "的分箱表缺少列"),
    ({"woe_map": {0: 1.0}}, KeyError, "edges"),
])
def test_bad_payload_keeps_the_previous_state(payload, exc, text):
    b = B([], "y")
    b.load_woe_bins({"ok": {"edges": [], "woe_map": {0: 1.0}}})
    before = b._results
    with pytest.raises(exc, match=text):
        b.load_woe_bins({"new": {"edges": [], "woe_map": {0: 2.0}}, "bad": payload})
    assert b._results is before and list(b._results) == ["ok"] and b.feature_cols == ["ok"]
    with pytest.raises(TypeError, match="bins_dict"):
        b.load_woe_bins(None)


# ---- refinements ----------------------------------------------------------------------------------------

@pytest.mark.forks
def test_refine_chi2_serial_parallel_and_log_lines(credit, caplog_info, capsys):
    kw = dict(special_values=[0], cate_feats=["Home"])
    df = credit.assign(Flat=np.where(np.arange(len(credit)) < 5, 1.0, np.nan))
    s = B(NUMERIC + ["Flat"], "target", **kw).fit(df)
    p = B(NUMERIC + ["Flat"], "target", **kw).fit(df)
    caplog_info.clear()
    s.refine_chi2(df, chi2_p=0.95)
    serial = lines(caplog_info)
    caplog_info.clear()
    p.refine_chi2(df, chi2_p=0.95, n_jobs=2)
    parallel = lines(caplog_info)
    assert parallel[1].endswith("n_jobs=2) ...") and parallel[2:] == serial[2:]
    assert serial[0] == "[refine_chi2] 跳过 1 个类别特征（不适用卡方合并）"
    assert serial[1] == "[refine_chi2] 对 10 个特征做卡方后合并 (chi2_p=0.95, sample=1000, n_jobs=1) ..."
    assert "  - " + "Flat".ljust(40) + " | 仅 1 箱，跳过卡方合并" in serial
    assert serial[-1] == "[refine_chi2] 完成，9/10 个特征参与合并"
    for f in NUMERIC:
        assert s._results[f]["edges"] == p._results[f]["edges"]
        pd.testing.assert_frame_equal(s._results[f]["woe_table"], p._results[f]["woe_table"])
    assert s._chi2_p == 0.95 and s._chi2_binning is True
    sv_before = s._results["Income"]["sv_table"]
    s.refine_chi2(df.drop(columns="Income"), features=["Income"])
    assert "  ✗ Income: chi2 合并失败 — 'Income'" in lines(caplog_info)
    assert s._results["Income"]["sv_table"] is sv_before
    with pytest.raises(ValueError, match=r"以下特征尚未拟合，无法做 chi2 合并: \['nope'\]"):
        s.refine_chi2(df, features=["Age", "nope"])
    with pytest.raises(ValueError, match="n_jobs 不能为 0"):
        s.refine_chi2(df, n_jobs=0)


def test_dtree_edges_and_monotone_merge():
    df = pd.DataFrame({"x": [1.0, 2.0, 3.0, np.nan], "y": [0, 1, 0, 1]})
    assert B._dtree_edges(df, "x", "y", 6, 0.05) == []
    rng = np.random.default_rng(1)
    x = rng.normal(size=600)
    y = (rng.random(600) < 1 / (1 + np.exp(-2 * x))).astype(float)
    y[:30] = np.nan  # rows without a target are left out of the tree only
    d = pd.DataFrame({"x": x, "y": y})
    e = B._dtree_edges(d, "x", "y", 6, 0.05)
    assert 1 <= len(e) <= 5 and e == sorted(e) and all(type(v) is float for v in e)
    assert len(B._dtree_edges(d, "x", "y", 2, 0.05)) <= 1
    merged = B._monotone_merge_edges(d, "x", "y", e, 1e-6)
    assert set(merged) <= set(e)
    wt, _ = B(["x"], "y")._compute_woe_table(d, "x", merged)
    assert B._is_monotone(wt["woe"].tolist())
    assert B._monotone_merge_edges(d, "x", "y", [], 1e-6) == []


@pytest.mark.forks
def test_refine_dtree_integer_leaf_size_and_paths(credit, caplog_info):
    s = B(NUMERIC[:4], "target", cate_feats=["Home"]).fit(credit)
    p = B(NUMERIC[:4], "target", cate_feats=["Home"]).fit(credit)
    caplog_info.clear()
    s.refine_dtree(credit, max_bins=5, min_samples_leaf=20)
    serial = lines(caplog_info)
    assert serial[1] == ("[refine_dtree] 对 4 个特征做决策树重分箱 (max_bins=5, min_samples_leaf=20, "
                         "monotone=True, n_jobs=1) ...")
    assert all(line.startswith("  ✓ ") for line in serial[2:6])
    caplog_info.clear()
    p.refine_dtree(credit, max_bins=5, min_samples_leaf=20, n_jobs=2)
    assert lines(caplog_info)[2:] == serial[2:]
    for f in NUMERIC[:4]:
        assert s._results[f]["edges"] == p._results[f]["edges"] and s._results[f]["is_monotonic"]
    with pytest.raises(TypeError, match="features"):
        s.refine_dtree(credit, features=("Age",))


def cate_binner(**kw):
    df = pd.DataFrame({"c": ["A"] * 40 + ["B"] * 60 + ["C"] * 50,
                       "y": [1] * 4 + [0] * 36 + [1] * 30 + [0] * 30 + [1] * 6 + [0] * 44})
    return B([], "y", cate_feats=["c"], **kw).fit(df)


def test_refine_cate_example_and_stops(caplog_info):
    b = cate_binner()
    b.refine_cate(max_bins=2)
    wt = b._results["c"]["woe_table"]
    assert wt["bin_label"].tolist() == ["A | C", "B"] and wt["cat_members"].tolist() == [["A", "C"], ["B"]]
    assert wt["n"].tolist() == [90, 60] and wt["bad"].tolist() == [10, 30] and math.isnan(wt["cat_value"][0])
    assert b._results["c"]["categories"] == ["A", "C", "B"] and b._results["c"]["n_bins"] == 2
    b.refine_cate(max_bins=1)
    assert b._results["c"]["woe_table"]["bin_label"].tolist() == ["A | C | B"]
    t = cate_binner()
    caplog_info.clear()
    t.refine_cate(max_bins=2, badrate_tol=0.01)
    assert "  - " + "c".ljust(40) + " | 3 箱无需聚类" in lines(caplog_info)
    assert cate_binner().refine_cate(max_bins=5, min_bin_size=0.3)._results["c"]["n_bins"] == 2
    with pytest.raises(ValueError, match="max_bins 必须 ≥ 1，收到: 0"):
        t.refine_cate(max_bins=0)
    with pytest.raises(ValueError, match="无法做类别聚类"):
        t.refine_cate(features=["c", "zz"])


@pytest.mark.parametrize("method", ["refine_chi2", "refine_dtree"])
@pytest.mark.parametrize("col", ["Income", "target"])
def test_refine_refuses_a_duplicated_column_before_changing_anything(credit, method, col):
    # A duplicated column failed inside each feature's task with an internal
    # AttributeError ("'DataFrame' object has no attribute 'dtype'").
    b = B(["Income", "Age"], "target").fit(credit)
    edges = {f: list(b._results[f]["edges"]) for f in b._results}
    df = pd.concat([credit, credit[[col]]], axis=1)
    with pytest.raises(ValueError, match=rf"{method}: column '{col}' selects 2 columns"):
        getattr(b, method)(df)
    assert {f: list(b._results[f]["edges"]) for f in b._results} == edges



@pytest.mark.parametrize("call", [
    lambda b: b.refine_cate(badrate_tol="0.1"),
    lambda b: b.refine_cate(badrate_tol=[0.1]),
    lambda b: b._cluster_cate_one(b._results["c"], 2, 0.0, "0.1"),
])
def test_badrate_tol_of_the_wrong_type_is_refused_by_name(call):
    b = cate_binner()
    with pytest.raises(TypeError, match=r"Argument 'badrate_tol' has incorrect type \(expected float, got "):
        call(b)
    assert b._results["c"]["n_bins"] == 3 and cate_binner().refine_cate(max_bins=2, badrate_tol=1)._results["c"]["n_bins"] == 2


def test_bool_given_for_an_int_argument_counts_as_0_or_1(caplog_info):
    assert B._make_bin_labels([0.5, 3.0], 3, True) == ["(-∞, 0.5]", "(0.5, 3.0]", "(3.0, +∞)"]
    assert B._bin_label([0.5, 3.0], True, 3, False) == "(0, 3]"
    b = B([], "y", n_init_bins=np.int64(1), bin_label_decimals=np.int64(0))
    assert type(b.n_init_bins) is int and b.n_init_bins == 1 and type(b.bin_label_decimals) is int
    with pytest.raises(ValueError, match=r"^n_init_bins must be a positive integer, got True$"):
        B([], "y", n_init_bins=True)   # a count is never a bool
    c = cate_binner()
    caplog_info.clear()
    c.refine_cate(max_bins=True)
    assert lines(caplog_info)[0].startswith("[refine_cate] 对 1 个类别特征按坏率聚类 (max_bins=1, ")
