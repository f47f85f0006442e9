"""Evaluation desk: set-up, score comparison tables, wrappers, multi-dimensional
evaluation and the chained pipeline, on the credit data and on small hand-made frames."""
import inspect
import logging
import pathlib
import sys
import types

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import Velmora.Eval.Verdict_Desk as vd
from Velmora.Eval.Verdict_Desk import EvaluationPipeline, Model_Verdict_Desk, Utility_Functions

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning",
                                        "ignore::RuntimeWarning")

CREDIT = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "credit_data.csv"


@pytest.fixture(scope="module")
def credit():
    """800 rows of the credit data with two compared scores, a base score, a group
    column, a second target label (missing on some rows) and the default metric columns."""
    df = pd.read_csv(CREDIT).sample(800, random_state=7).reset_index(drop=True)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    rng = np.random.default_rng(3)
    df["base"] = (60 - df["Seniority"].fillna(0) + rng.normal(0, 4, len(df))).clip(lower=0)
    df["s_inc"] = df["Income"].fillna(0) / 10          # 0 where Income is missing or 0
    df["s_rnd"] = rng.uniform(0.01, 1, len(df))
    df["region"] = np.where(df.index % 2 == 0, "north", "south")
    df["is_dpd7"] = df["target"].astype(float)
    df.loc[:99, "is_dpd7"] = np.nan
    df["credit_limit"] = df["Amount"]
    df["monthlyincome"] = df["Income"].fillna(0)
    df["education"] = df["Age"] % 4
    df["age"] = df["Age"]
    df["flow_id"] = np.arange(len(df))
    return df


def desk(data, **kw):
    kw.setdefault("base_score", "base")
    return Model_Verdict_Desk(data, "target", kw.pop("comp", ["s_inc", "s_rnd"]), **kw)


class Recorder:
    """An evaluation function that records what it sees on the object."""

    def __init__(self, obj, result=None):
        self.obj, self.calls, self.result = obj, [], result

    def __call__(self, **kw):
        self.calls.append((len(self.obj.data), self.obj.dep, kw))
        if self.result is not None:
            return self.result(self.obj.data, kw)
        return pd.DataFrame({"n": [len(self.obj.data)], "dep": [self.obj.dep]})


# ---------------------------------------------------------------- set-up

def test_constructor_defaults_conversions_and_tables():
    data = pd.DataFrame({"t": [0, 1]})
    comp = ["a"]
    d = Model_Verdict_Desk(data, "t", comp)
    assert d.data is data and d.comp_scrlist is comp
    assert (d.model, d.base_score, d.seed, d.nbins, d.min_data_size, d.init_equi_bins) == (None, None, 3407, 10, 500, 500)
    assert (d.chi2_p, d.missing_rate_ref, d.fillna, d.spec_values) == (0.999, -99999999, -999999, [])
    assert not hasattr(d, "random_seed")
    assert d.eval_metrics == ["age", "monthlyincome", "education", "credit_limit"]
    assert list(d.cross_agg_dict) == ["is_dpd7", "credit_limit", "monthlyincome", "education"]
    assert all(f[0] == "count" and f[1].__name__ == "<lambda>" for f in d.cross_agg_dict.values())
    assert list(d.subset_condition_dict)[0] == "Overall" and d.subset_condition_dict["Overall"] == ""
    assert len(d.subset_condition_dict) == 6
    assert d.eval_ylabels == ["is_dpd7"]
    assert d.grp_namelist == ["sample_ind_fnl", "aprvvrsn_2", "week_start_date"]
    comp.append("b")
    assert d.comp_scrlist == ["a", "b"]

    e = Model_Verdict_Desk(data, "t", [], random_seed=7, min_data_size=np.int64(3), equal_freq="yes",
                           include_missing=None, min_bin_prop=1, precision=np.int64(1))
    assert (e.seed, e.min_data_size, e.equal_freq, e.include_missing, e.min_bin_prop, e.precision) == \
        (7, 3, True, False, 1.0, 1)
    assert e.spec_values is d.spec_values                    # the one shared default
    assert e.cross_agg_dict is not d.cross_agg_dict and e.eval_ylabels is not d.eval_ylabels


@pytest.mark.parametrize("kw, name", [
    ({"comp_scrlist": ("a",)}, "comp_scrlist"),
    ({"dep": None}, "dep"),
    ({"dep": type("S", (str,), {})("t")}, "dep"),
    ({"precision": "5"}, "precision"),
    ({"base_score": 3}, "base_score"),
])
def test_constructor_refuses_declared_types(kw, name):
    args = {"data": pd.DataFrame(), "dep": "t", "comp_scrlist": ["a"], **kw}
    with pytest.raises(TypeError, match=f"Argument '{name}' has incorrect type"):
        Model_Verdict_Desk(**args)
    with pytest.raises(TypeError):
        Model_Verdict_Desk(pd.DataFrame(), "t", [], chi2_p=None)


def test_signatures_of_the_class_methods_are_inspectable():
    d = Model_Verdict_Desk(pd.DataFrame(), "t", [])
    sig = inspect.signature(Model_Verdict_Desk.__init__)
    assert list(sig.parameters)[1:4] == ["data", "dep", "comp_scrlist"] and len(sig.parameters) == 21
    assert sig.parameters["comp_scrlist"].annotation == vd.List[str]
    assert sig.parameters["missing_rate_ref"].annotation == vd.Union[int, float]
    assert "grp_name" in inspect.signature(d.model_perf_compare).parameters
    assert "grp_name" in inspect.signature(d.get_gains_summary).parameters
    assert "grp_name" not in inspect.signature(d.get_cust_metric_summary).parameters
    assert list(inspect.signature(d.cross_perf_eval).parameters)[:2] == ["bad_list", "scr_list"]
    assert inspect.signature(d.pipe).return_annotation is EvaluationPipeline
    for name in ("get_perf_summary", "get_gains_table", "get_gains_table_by_cust_metrics", "cross_risk",
                 "logger", "inspect", "Optional"):
        assert hasattr(vd, name)
    assert vd.logger.name == "Velmora.Eval.Verdict_Desk"


@pytest.mark.parametrize("values, expected", [
    ([1, 2, -1, 0, 3], 2.0), ([0, -5], 0), ([], 0), ([np.nan, np.nan], 0), ([1.005, np.nan, 2], 1.5),
])
def test_valid_average(values, expected):
    got = Utility_Functions.valid_average(pd.Series(values, dtype=float))
    assert got == expected and Utility_Functions().valid_average(pd.Series(values, dtype=float)) == expected
    if expected == 0:
        assert type(got) is int


def test_default_aggregations_rate_and_positive_average_follow_udf():
    d = Model_Verdict_Desk(pd.DataFrame(), "t", [])
    rate = d.cross_agg_dict["is_dpd7"][1]
    assert rate(pd.Series([1, 0, np.nan, 1])) == round(2 / 3, 4)
    assert np.isnan(rate(pd.Series([np.nan])))
    avg = d.cross_agg_dict["credit_limit"][1]
    assert avg(pd.Series([2.0, 4.0, -1.0])) == 3.0
    d.udf = types.SimpleNamespace(valid_average=lambda x: "replaced")
    assert avg(pd.Series([1.0])) == "replaced"


def test_default_aggregations_keep_their_object_alive_and_collectable():
    import gc
    import weakref

    aggs = Model_Verdict_Desk(pd.DataFrame(), "t", []).cross_agg_dict
    gc.collect()
    assert aggs["education"][1](pd.Series([2.0, 4.0, -1.0])) == 3.0
    d = Model_Verdict_Desk(pd.DataFrame(), "t", [])
    gone = weakref.ref(d)
    del d, aggs
    gc.collect()
    assert gone() is None


def test_private_writer_constructor(tmp_path):
    path = str(tmp_path / "w.xlsx")
    d = Model_Verdict_Desk(pd.DataFrame(), "t", [], excel_path=path)
    writer = d._Model_Verdict_Desk__init_sheetwright()
    assert writer.filepath == path and writer.verbose is False
    with pytest.raises(TypeError):
        Model_Verdict_Desk(pd.DataFrame(), "t", [])._Model_Verdict_Desk__init_sheetwright()


# ---------------------------------------------------------------- base score and correlation

def test_base_score_from_model_leaves_the_callers_frame(credit, monkeypatch):
    data = credit[["Seniority", "Age", "target", "s_inc", "s_rnd"]].fillna(0)
    model = LogisticRegression(max_iter=500).fit(data[["Seniority", "Age"]], data["target"])
    bare = Model_Verdict_Desk(data, "target", ["s_inc"])
    with pytest.raises(AttributeError, match="Model must be provided to calculate base score."):
        bare.get_base_score()
    assert bare.data is data and bare.base_score is None

    shown = []
    fake = types.ModuleType("Velmora.Feature.Spread_View")
    fake.proc_means_by_grp = lambda data, varlist: pd.DataFrame({"attribute": varlist})
    monkeypatch.setitem(sys.modules, "Velmora.Feature.Spread_View", fake)
    monkeypatch.setattr("IPython.display.display", shown.append)
    d = Model_Verdict_Desk(data, "target", ["s_inc", "s_rnd"], model=model)
    assert d.get_base_score(disp=True) is d
    assert d.base_score == "_base_model_score_" and "_base_model_score_" not in data
    assert d.data["_base_model_score_"].between(0, 1).all()
    assert list(shown[0]["attribute"]) == ["_base_model_score_", "s_inc", "s_rnd"]
    corr = shown[1]
    pos = d.data[["_base_model_score_", "s_inc"]]
    pos = pos[(pos > 0).all(axis=1)]
    assert corr.loc["s_inc", "_base_model_score_"] == pytest.approx(pos.corr().iloc[0, 1])


def test_score_correlation_long_table_on_positive_rows():
    df = pd.DataFrame({"a": [1, 2, 3, 4, 5, 6], "b": [2, 1, 4, 3, 0, 6], "c": [1, 3, 2, 5, 4, np.nan]})
    d = Model_Verdict_Desk(df, "t", ["b", "c"], base_score="a")
    out = d.get_score_correlation()
    assert list(out.columns) == ["base", "compare", "corr"] and len(out) == 9
    assert list(out["compare"][:3]) == ["a"] * 3 and list(out["base"][:3]) == ["a", "b", "c"]
    rows = df.iloc[:4]                                   # row 5 has b = 0, row 6 a missing c
    assert out.iloc[1]["corr"] == pytest.approx(rows["a"].corr(rows["b"]))
    sp = d.get_score_correlation(score_list=["a", "b"], method="spearman")
    ab = df.drop(index=4)                                # only a and b must be positive now
    assert sp.iloc[1]["corr"] == pytest.approx(ab["a"].corr(ab["b"], method="spearman"))
    with pytest.raises(TypeError):
        d.get_score_correlation(method=1)
    d.base_score = None
    with pytest.raises(TypeError, match=r"^Model_Verdict_Desk\.get_score_correlation: base_score is not set"):
        d.get_score_correlation(score_list=["a", "b"])


@pytest.mark.parametrize("call", [
    lambda d: d.get_score_correlation(),
    lambda d: d.model_perf_compare(),
    lambda d: d.multi_group_wrapper(group_name="b", group_eval_func=lambda **kw: None),
    lambda d: d.multi_ylabel_wrapper(ylabels=["b"], eval_func=lambda **kw: None),
])
def test_a_duplicated_score_column_is_refused(call):
    # Before: a pandas KeyError (NotImplemented), "cannot reindex" or "'DataFrame' object has no
    # attribute 'tolist'" from working on both columns.
    df = pd.DataFrame({"a": [1.0, 2, 3, 4], "b": [2.0, 1, 4, 3], "t": [0, 1, 0, 1]})
    df.insert(2, "b", [5.0, 6, 7, 8], allow_duplicates=True)
    before = df.copy()
    with pytest.raises(ValueError, match="column 'b' selects 2 columns"):
        call(Model_Verdict_Desk(df, "t", ["b"], base_score="a", min_data_size=1))
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("call, error", [
    (lambda d: d.model_perf_compare(), TypeError),
    (lambda d: d.get_gains_summary(grp_name="g", disp=False), TypeError),
    (lambda d: d.get_cross_risk_summary(disp=False), TypeError),
    (lambda d: d.cross_perf_eval(["t"], ["b", None]), TypeError),
])
def test_a_missing_base_score_or_a_score_name_that_is_not_text_is_refused(call, error):
    # Before: a KeyError naming None from the cross-risk, grouped gains and cross performance rows.
    df = pd.DataFrame({"b": np.linspace(0.1, 1, 40), "t": [0, 1] * 20, "g": ["x", "y"] * 20, "flow_id": range(40)})
    with pytest.raises(error):
        call(Model_Verdict_Desk(df, "t", ["b"]))


# ---------------------------------------------------------------- performance comparison

def test_model_perf_compare_rows_order_and_synchronised_rows(credit):
    d = desk(credit)
    out = d.model_perf_compare(pct_bins=5, dist_bins=20)
    assert list(out["score_name"]) == ["base", "s_inc", "s_rnd"]
    assert (out.index == 0).all() and (out["index"] == "oot").all()
    assert "AUC_Shift" not in out and "KS_Shift" not in out and out.columns[-1] == "score_name"
    both = credit[(credit["s_inc"] > 0) & (credit["s_rnd"] > 0)]
    assert list(out["N"]) == [int((both["base"] > 0).sum()), len(both), len(both)]

    alone = d.model_perf_compare(pct_bins=5, dist_bins=20, sync_data_size=False)
    assert list(alone["N"]) == [int((credit["base"] > 0).sum()), int((credit["s_inc"] > 0).sum()), len(credit)]


def test_model_perf_compare_groups_and_empty_frame(credit):
    d = desk(credit, comp=["s_rnd"])
    g = d.model_perf_compare(grp_name="region", pct_bins=5, dist_bins=20, min_data_size=300)
    assert list(zip(g["score_name"], g["region"])) == [("base", "north"), ("base", "south"),
                                                       ("s_rnd", "north"), ("s_rnd", "south")]
    assert d.model_perf_compare(data=credit.assign(target=np.nan)).shape == (0, 0)
    with pytest.raises(TypeError, match="Argument 'grp_name'"):
        d.model_perf_compare(grp_name=1)


# ---------------------------------------------------------------- gains and custom metrics

def test_gains_summary_stacks_display_metrics_with_total_rows(credit):
    d = desk(credit, nbins=4)
    out = d.get_gains_summary()
    assert list(out.columns) == ["_bin_num", "_bin_range"] + d.gains_display_metric_list + ["score_name"]
    totals = out[out["_bin_num"] == "Grand Summary"]
    assert list(totals["score_name"]) == ["base", "s_inc", "s_rnd"] and (totals["_bin_range"] == "").all()
    assert out.index[0] == 0 and (out.groupby("score_name").size() == 5).all()

    def extra(rows):
        return pd.Series({"MAX_AGE": rows["Age"].max()})
    full = d.get_gains_summary(withSummary=False, add_func=extra)
    assert "MAX_AGE" in full and "WOE" in full and "Grand Summary" not in set(full["_bin_num"])


def test_gains_summary_tests_the_frame_it_evaluates(credit):
    d = desk(credit.iloc[:0], nbins=3)
    out = d.get_gains_summary(data=credit)               # the object's own frame has no rows
    assert len(out) == 3 * 4
    empty = desk(credit).get_gains_summary(data=credit.iloc[:0])
    assert empty.shape == (0, 0) and list(empty.index.names) == ["_bin_num", "_bin_range"]


def test_gains_summary_by_numeric_group_with_share_pivot(credit, monkeypatch):
    shown = []
    monkeypatch.setattr("IPython.display.display", shown.append)
    data = credit.assign(half=(credit.index >= 400).astype(int))
    d = desk(data, comp=["s_rnd"], min_data_size=100)
    out = d.get_gains_summary(grp_name="half", grp_disp_metric=["PROP", "AVG_BAD"], grp_nbins=3)
    assert set(out["half"]) == {0, 1} and out.columns[-2:].tolist() == ["half", "score_name"]
    assert [t["variable"].iloc[0] for t in shown] == ["AVG_BAD", "PROP", "AVG_BAD", "PROP"]
    share = shown[1]
    assert list(share.columns) == ["0", "1", "Grand_Total", "variable"]
    assert share.loc[("Grand_Total", "")][["0", "1", "Grand_Total"]].tolist() == [1.0, 1.0, 1.0]
    shown.clear()
    assert d.get_gains_summary(grp_name="half", grp_nbins=3, disp=False).equals(out) and shown == []


@pytest.mark.parametrize("n_positive, evaluated", [(10, False), (11, True)])
def test_grouped_gains_skip_scores_with_ten_positive_rows(credit, n_positive, evaluated):
    data = credit.assign(few=0.0)
    data.loc[: n_positive - 1, "few"] = 1.0
    d = desk(data, comp=["few"], min_data_size=100)
    d.base_score = "few"
    out = d.get_gains_summary(grp_name="region", disp=False)
    if evaluated:
        assert set(out["score_name"]) == {"few"} and set(out["region"]) == {"north", "south"}
    else:                                                # every score skipped: the empty summary
        assert out.shape == (0, 0)


def test_cust_metric_summary(credit):
    d = desk(credit, nbins=4)
    out = d.get_cust_metric_summary(eval_metrics=["age", "credit_limit"], metric_agg_func="sum")
    assert out.columns[-3:].tolist() == ["age", "credit_limit", "score_name"]
    assert (out.index.get_level_values(0) == "Grand Summary").sum() == 3
    base_bins = out[(out["score_name"] == "base")].drop(index=("Grand Summary", ""), errors="ignore")
    assert base_bins["age"].sum() == credit.loc[credit["base"].notna(), "age"].sum()
    default = d.get_cust_metric_summary(withSummary="yes")
    assert default.columns[-5:-1].tolist() == d.eval_metrics
    with pytest.raises(TypeError, match="Argument 'eval_metrics'"):
        d.get_cust_metric_summary(eval_metrics=("age",))
    d.eval_metrics = ("age",)
    with pytest.raises(TypeError, match="Expected list, got tuple"):
        d.get_cust_metric_summary()



@pytest.mark.parametrize("func", ["mean", np.mean, np.sum], ids=["mean", "np.mean", "np.sum"])
def test_cust_metric_summary_names_a_text_metric(credit, func):
    # np.sum joins the text per bin; the total row's mean of it fails all the same.
    before = credit.copy()
    # The caller's dtype: object on pandas 2, str on pandas 3.
    dtype = credit["region"].dtype
    with pytest.raises(TypeError, match=rf"metric column 'region' \(dtype {dtype}\) cannot be aggregated with"):
        desk(credit, nbins=4).get_cust_metric_summary(eval_metrics=["age", "region"], metric_agg_func=func)
    pd.testing.assert_frame_equal(credit, before)

# ---------------------------------------------------------------- cross risk and cross performance

def test_cross_risk_summary_default_metrics_and_shares(credit, caplog):
    d = desk(credit)
    before = dict(d.cross_agg_dict)
    with caplog.at_level(logging.INFO, logger="Velmora.Eval.Verdict_Desk"):
        out = d.get_cross_risk_summary(nbins=3, disp=False)
    assert [r.getMessage() for r in caplog.records] == ["s_inc", "s_rnd"]
    assert list(out.columns) == ["base_scr_range", "eval_metric", "score_name", "comp_scr_range", "value"]
    assert set(out["eval_metric"]) == {"is_dpd7", "credit_limit", "monthlyincome", "education", "flow_id"}
    assert d.cross_agg_dict == before
    inc = out[out["score_name"] == "s_inc"]
    flow = inc[inc["eval_metric"] == "flow_id"]
    corner = flow[(flow["base_scr_range"] == "Total_Avg_Risk") & (flow["comp_scr_range"] == "Total_Avg_Risk")]
    assert corner["value"].tolist() == [1.0]
    pairs = credit[(credit["base"] > 0) & (credit["s_inc"] > 0)]
    n_total = flow[(flow["base_scr_range"] == "Total_Avg_Risk") & (flow["comp_scr_range"] == "n_Total_Avg_Risk")]
    assert n_total["value"].tolist() == [len(pairs)]
    cells = flow[(flow["base_scr_range"] != "Total_Avg_Risk") & ~flow["comp_scr_range"].str.contains("Total|^n_")]
    assert cells["value"].sum() == pytest.approx(1.0)
    assert cells["comp_scr_range"].str.match(r"^\d{2}_").all()


def test_cross_risk_summary_empty_pair_and_too_small_frame(credit):
    d = desk(credit, comp=["s_rnd", "s_inc"])
    agg = {"target": ["count", "mean"]}
    assert d.get_cross_risk_summary(cross_agg_dict=agg, disp=False).shape[0] > 0
    assert agg == {"target": ["count", "mean"]}
    data = credit.assign(zero=0.0)
    z = desk(data, comp=["s_rnd", "zero"])
    assert z.get_cross_risk_summary(cross_agg_dict=agg, disp=False, nbins=3).shape == (0, 0)
    small = desk(credit.iloc[:3])
    with pytest.raises(ValueError, match="not more than nbins"):
        small.get_cross_risk_summary(cross_agg_dict=agg, disp=False, nbins=3)
    with pytest.raises(TypeError, match="Argument 'equal_freq'"):
        d.get_cross_risk_summary(equal_freq=1)
    d.equal_freq = "yes"
    with pytest.raises(TypeError, match="Expected bool, got str"):
        d.get_cross_risk_summary()


def test_cross_perf_eval_wide_and_long(credit):
    d = desk(credit, nbins=5)
    wide = d.cross_perf_eval(["target", "is_dpd7"], ["base", "s_inc", "s_rnd"], melt=False)
    assert wide.index.name == "score_name" and list(wide.index) == ["base", "s_inc", "s_rnd"]
    assert list(wide.columns) == ["AUC_is_dpd7", "AUC_target", "KS_is_dpd7", "KS_target", "N_is_dpd7", "N_target"]
    complete = credit[credit["is_dpd7"].notna() & (credit[["base", "s_inc", "s_rnd"]] > 0).all(axis=1)]
    assert (wide[["N_is_dpd7", "N_target"]] == len(complete)).all().all()
    long = d.cross_perf_eval(["target", "is_dpd7"], ["base", "s_inc", "s_rnd"])
    assert list(long.columns) == ["score_name", "variable", "value"] and len(long) == 18

    d.nbins = len(complete)
    small = d.cross_perf_eval(["target", "is_dpd7"], ["base", "s_inc", "s_rnd"])
    assert small.empty and list(small.columns) == ["eval_ylabel", "score_name"]
    with pytest.raises(ValueError, match="bad_list"):
        d.cross_perf_eval([], ["base"])
    with pytest.raises(TypeError, match="Argument 'scr_list'"):
        d.cross_perf_eval(["target"], None)


# ---------------------------------------------------------------- wrappers

def test_subset_wrapper_order_threshold_and_fallback():
    df = pd.DataFrame({"t": [0, 1] * 10, "x": range(20)})
    d = Model_Verdict_Desk(df, "t", [])
    rec = Recorder(d)
    out = d.multi_subset_wrapper(condition_dict={"all": "", "head": "x < 11", "ten": "x < 10"}, func=rec, k=1)
    assert list(out["eval_subset"]) == ["all", "head"] and list(out["n"]) == [20, 11]
    assert [c[2] for c in rec.calls] == [{"k": 1}, {"k": 1}]
    assert d.data.equals(df) and d.data is not df
    fallback = d.multi_subset_wrapper(condition_dict={"a": "x < 3", "b": "x < 5"}, func=rec)
    assert fallback.to_dict("list") == {"eval_subset": ["b"]}
    none = d.multi_subset_wrapper(condition_dict={"a": ""}, func=lambda **kw: None)
    assert list(none.columns) == ["eval_subset"]


def test_label_wrapper_switches_and_restores_the_target():
    df = pd.DataFrame({"t": [0, 1, 0, 1], "u": [1, np.nan, 0, np.nan], "v": [np.nan] * 4})
    d = Model_Verdict_Desk(df, "t", [])
    rec = Recorder(d)
    out = d.multi_ylabel_wrapper(ylabels=["u", "v", "t"], eval_func=rec)
    assert [(c[0], c[1]) for c in rec.calls] == [(2, "u"), (4, "t")]
    assert list(out["eval_ylabel"]) == ["u", "t"] and d.dep == "t"
    assert d.multi_ylabel_wrapper(ylabels=["v"], eval_func=rec).empty

    def boom(**kw):
        raise RuntimeError("boom")
    with pytest.raises(RuntimeError):
        d.multi_ylabel_wrapper(ylabels=["u"], eval_func=boom)
    assert d.dep == "t" and d.data.equals(df)


@pytest.mark.parametrize("values", [
    [3, 1, 3, 1, 2],
    ["o'brien", "x", "o'brien", "x", "y"],
    pd.to_datetime(["2024-03-04", "2024-01-01", "2024-03-04", "2024-01-01", "2024-02-05"]),
    pd.array([3, 1, 3, 1, 2], dtype="Int64"),
])
def test_group_wrapper_selects_by_value_in_first_appearance_order(values):
    vals = list(values)
    col = [vals[i % 5] for i in range(60)] + [None] * 15
    df = pd.DataFrame({"t": [0, 1] * 30 + [0] * 15, "g": col})
    if isinstance(values, pd.DatetimeIndex):
        df["g"] = pd.to_datetime(df["g"])
    elif isinstance(values, pd.api.extensions.ExtensionArray):
        df["g"] = df["g"].astype("Int64")                # missing values compare to <NA>
    d = Model_Verdict_Desk(df, "t", [])
    rec = Recorder(d)
    out = d.multi_group_wrapper(group_name="g", group_eval_func=rec, min_subset_size=12)
    # 24, 24 and 12 rows: the group of exactly 12 rows is skipped, missing values form no group
    assert list(out["group_name"]) == [vals[0], vals[1]] and list(out["n"]) == [24, 24]
    assert d.data.equals(df)


def test_group_wrapper_without_group_column():
    d = Model_Verdict_Desk(pd.DataFrame({"t": [0, 1]}), "t", [])
    assert d.multi_group_wrapper().empty
    marker = pd.DataFrame({"z": [1]})
    assert d.multi_group_wrapper(group_eval_func=lambda **kw: marker) is marker


def test_multi_dim_eval_builds_the_group_value_column():
    df = pd.DataFrame({"t": [0, 1] * 30, "u": [1, 0, 1] * 20, "a": ["p", "q"] * 30, "b": [1, 2, 3] * 20,
                       "x": range(60)})
    d = Model_Verdict_Desk(df, "t", [])

    def evaluate(grp_name=None, extra=None):
        assert extra == "e"
        return d.data.groupby(grp_name).size().rename("n").reset_index()

    out = d.multi_dim_eval(condition_dict={"all": "", "low": "x < 30"}, eval_ylabels=["t", "u"],
                           grp_namelist=["a", "b"], eval_func=evaluate, extra="e", min_subset_size=5)
    assert list(out.columns) == ["n", "eval_ylabel", "eval_subset", "group_name", "group_value"]
    assert list(out["group_name"]) == ["a"] * 8 + ["b"] * 12
    assert list(out["group_value"][:2]) == ["p", "q"] and list(out["group_value"][8:11]) == [1, 2, 3]
    assert out["n"].sum() == 2 * (60 + 30) * 2

    plain = d.multi_dim_eval(condition_dict={"all": ""}, eval_ylabels=["t"], grp_namelist=["a", "b"],
                             eval_func=lambda: pd.DataFrame({"n": [len(d.data)]}))
    assert list(plain.columns) == ["n", "eval_ylabel", "eval_subset", "group_name"]
    with pytest.raises(TypeError, match="multiple values for keyword argument 'func'"):
        d.multi_dim_eval(grp_namelist=["a"], eval_func=evaluate, func=print)
    with pytest.raises(ValueError, match="grp_namelist"):
        d.multi_dim_eval(grp_namelist=[], eval_func=evaluate)


def test_wrappers_run_the_default_comparison_on_the_credit_data(credit):
    d = desk(credit, comp=["s_rnd"])
    d.eval_ylabels = ["target", "is_dpd7"]
    out = d.multi_ylabel_wrapper(pct_bins=5, dist_bins=20)
    assert list(zip(out["score_name"], out["eval_ylabel"])) == [
        ("base", "target"), ("s_rnd", "target"), ("base", "is_dpd7"), ("s_rnd", "is_dpd7")]
    assert list(out["N"]) == [int((credit["base"] > 0).sum())] * 2 + \
        [int(((credit["base"] > 0) & credit["is_dpd7"].notna()).sum())] * 2


# ---------------------------------------------------------------- variable analysis

def test_variable_analysis_passes_the_objects_settings(credit, monkeypatch):
    seen = {}

    class Insights:
        def __init__(self, **kw):
            seen["init"] = kw

        def get_var_analysis_report(self, **kw):
            seen["report"] = kw
            return pd.DataFrame({"var": kw["varlist"]})

    fake = types.ModuleType("Velmora.Feature.Trait_Scout")
    fake.VarExtractionInsights = Insights
    monkeypatch.setitem(sys.modules, "Velmora.Feature.Trait_Scout", fake)
    d = desk(credit, random_seed=11, spec_values=[-1])
    out = d.run_variable_analysis_summary(["Income", "Assets"], nbins=4)
    assert list(out["var"]) == ["Income", "Assets"]
    init = seen["init"]
    assert list(init) == ["data", "dep", "plot_path", "nbins", "equal_freq", "min_bin_prop", "precision",
                          "chi2_method", "chi2_p", "init_equi_bins", "tree_binning", "include_missing", "seed",
                          "missing_rate_ref", "spec_values"]
    assert (init["nbins"], init["seed"], init["spec_values"], init["plot_path"]) == (4, 11, [], None)
    filled = seen["report"]["data"]
    assert seen["report"]["iv_cut"] == 0 and filled["Income"].isna().sum() == 0
    assert (filled["Income"] == -99999999).sum() == credit["Income"].isna().sum() > 0
    assert d.data["Income"].isna().sum() == credit["Income"].isna().sum()
    for kw, name in [({}, "varlist"), ({"chi2_p": "0.9"}, "chi2_p"), ({"min_bin_prop": [0.05]}, "min_bin_prop")]:
        # an optional float refuses a non-number with the declared-type message
        with pytest.raises(TypeError, match=f"^Argument '{name}' has incorrect type"):
            d.run_variable_analysis_summary(("Income",) if name == "varlist" else ["Income"], **kw)
    assert d.run_variable_analysis_summary(["Income"], chi2_p=1)["var"].tolist() == ["Income"]
    assert seen["init"]["chi2_p"] == 1.0 and type(seen["init"]["chi2_p"]) is float


# ---------------------------------------------------------------- pipeline

def test_pipeline_without_steps_sees_the_original_frame():
    df = pd.DataFrame({"t": [0, 1]})
    d = Model_Verdict_Desk(df, "t", [])
    seen = []

    def f():
        seen.append(d.data)
        return pd.DataFrame({"n": [len(d.data)]}, index=[5])

    out = d.pipe().apply(f)
    assert seen[0] is df and list(out.index) == [5] and d.data is df


def test_pipeline_group_then_subset_labels_order_and_thresholds():
    df = pd.DataFrame({"g": ["b", "a", "b", "a", "c", None, "b"], "x": [1, 2, 3, 4, 5, 6, 7], "t": 0})
    d = Model_Verdict_Desk(df, "t", [])
    pipe = d.pipe().group_by("g", min_size=2).subset_by({"all": "", "big": "x > 2"}, min_size=1)

    def f(current_data=None, tag=None):
        assert current_data is d.data
        return pd.DataFrame({"n": [len(current_data)], "tag": [tag]})

    out = pipe.apply(f, tag="z", current_data="replaced")
    assert list(out.columns) == ["n", "tag", "g", "eval_subset"]
    assert list(zip(out["g"], out["eval_subset"], out["n"])) == [
        ("b", "all", 3), ("b", "big", 2), ("a", "all", 2), ("a", "big", 1)]
    assert list(out.index) == [0, 1, 2, 3] and d.data is df
    zero = EvaluationPipeline(d, df).group_by("g", min_size=0, group_var_name="grp").apply(
        lambda: pd.DataFrame({"n": [len(d.data)]}))
    assert zero["grp"].isna().sum() == 1 and list(zero["n"]) == [3, 2, 1, 0]


def test_pipeline_failures_are_logged_and_shaped(caplog):
    df = pd.DataFrame({"g": ["a", "b", "c"] * 4, "t": 0})
    d = Model_Verdict_Desk(df, "t", [])

    def f():
        if d.data["g"].iloc[0] == "b":
            raise ValueError("bad slice")
        return pd.DataFrame({"n": [len(d.data)], "m": [1]})

    pipe = d.pipe().group_by("g", min_size=1)
    with caplog.at_level(logging.INFO, logger="Velmora.Eval.Verdict_Desk"):
        out = pipe.apply(f)
    assert "Error in group {'g': 'b'}: bad slice" in [r.getMessage() for r in caplog.records]
    assert list(out["g"]) == ["a", "c"] and pipe._expected_columns == ["n", "m"]
    assert pipe.apply(lambda: pd.DataFrame()).columns.tolist() == ["n", "m"]

    def interrupt():
        raise KeyboardInterrupt
    with pytest.raises(KeyboardInterrupt):
        pipe.apply(interrupt)
    assert d.data is df
    assert EvaluationPipeline(d).subset_by({"a": ""}).apply(f) is not None
    odd = EvaluationPipeline(d)
    odd.steps.append({"type": "other"})
    assert odd.apply(f) is None


def test_pipeline_dict_results():
    df = pd.DataFrame({"g": ["a", "b", "a", "b"], "t": 0})
    d = Model_Verdict_Desk(df, "t", [])

    def f():
        g = d.data["g"].iloc[0]
        return {"one": pd.DataFrame({"n": [len(d.data)]}), "two": None if g == "b" else pd.DataFrame({"v": [g]})}

    out = d.pipe().group_by("g", min_size=1).apply(f)
    assert list(out) == ["one", "two"]
    assert out["one"].to_dict("list") == {"n": [2, 2], "g": ["a", "b"]}
    assert out["two"].to_dict("list") == {"v": ["a", np.nan], "g": ["a", "b"]}

    def mixed():
        return f() if d.data["g"].iloc[0] == "a" else pd.DataFrame({"n": [1]})
    with pytest.raises(TypeError, match="both dicts and data frames"):
        d.pipe().group_by("g", min_size=1).apply(mixed)


def test_pipeline_report_on_the_credit_data(credit):
    d = desk(credit, comp=["s_inc"])
    pipe = d.pipe().group_by("region").subset_by({"Overall": "", "older": "Age >= 40"})
    out = pipe.apply(d.model_perf_compare, pct_bins=5, dist_bins=20)
    assert list(zip(out["region"], out["eval_subset"], out["score_name"]))[:4] == [
        ("north", "Overall", "base"), ("north", "Overall", "s_inc"), ("north", "older", "base"),
        ("north", "older", "s_inc")]
    assert len(out) == 8 and list(out.index) == list(range(8))
    north_old = credit[(credit["region"] == "north") & (credit["Age"] >= 40) & (credit["s_inc"] > 0)]
    assert out.iloc[3]["N"] == len(north_old)


def test_score_and_label_names_need_not_be_query_names():
    df = pd.DataFrame({"score 1": [1.0, 2, 3, 4], "2nd-score": [2.0, 1, 4, 0], "bad flag": [0, 1, np.nan, 1]})
    d = Model_Verdict_Desk(df, "bad flag", ["2nd-score"], base_score="score 1")
    out = d.get_score_correlation()
    rows = df.iloc[:3]
    assert out.iloc[1]["corr"] == pytest.approx(rows["score 1"].corr(rows["2nd-score"]))
    rec = Recorder(d)
    d.multi_ylabel_wrapper(ylabels=["bad flag"], eval_func=rec)
    assert rec.calls[0][:2] == (3, "bad flag")


def test_model_perf_compare_places_a_repeated_base_score_at_its_last_occurrence(credit):
    d = desk(credit.iloc[:300], comp=["s_rnd", "base"])
    out = d.model_perf_compare(pct_bins=5, dist_bins=20)
    assert list(out["score_name"]) == ["s_rnd", "base"]


def test_base_score_display_and_variable_analysis_with_the_feature_modules(credit, monkeypatch):
    pytest.importorskip("Velmora.Feature.Spread_View")
    pytest.importorskip("Velmora.Feature.Trait_Scout")
    shown = []
    monkeypatch.setattr("IPython.display.display", shown.append)
    data = credit[["Seniority", "Age", "Income", "Assets", "target", "s_inc"]].copy()
    model = LogisticRegression(max_iter=500).fit(data[["Seniority", "Age"]], data["target"])
    d = Model_Verdict_Desk(data, "target", ["s_inc"], model=model).get_base_score(disp=True)
    assert list(shown[0]["attribute"]) == ["_base_model_score_", "s_inc"]
    assert shown[1].shape == (2, 2)

    report = d.run_variable_analysis_summary(["Income", "Assets", "Age"], nbins=5)
    assert list(report.columns) == ["var", "n_all", "n", "ks_in_gains", "lift_in_gains", "iv", "n_bump",
                                    "missing_rate", "min", "mean", "max", "n_bins"]
    assert set(report["var"]) == {"Income", "Assets", "Age"} and report["iv"].is_monotonic_decreasing
    income = report.set_index("var").loc["Income"]
    assert income["n_all"] == len(data) and income["n"] == data["Income"].notna().sum()
    assert d.data["Income"].isna().sum() == data["Income"].isna().sum() > 0


def test_module_imports_without_ipython():
    import subprocess
    code = ("import sys; sys.modules['IPython'] = None; sys.modules['IPython.display'] = None\n"
            "import Velmora.Eval.Verdict_Desk as m; print(m.Model_Verdict_Desk.__name__)")
    import Velmora
    root = pathlib.Path(Velmora.__file__).resolve().parents[1]   # where the tested package is imported from
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=root,
                         env={**__import__("os").environ, "PYTHONPATH": str(root), "MPLBACKEND": "Agg"})
    assert out.returncode == 0, out.stderr
    assert out.stdout.strip() == "Model_Verdict_Desk"
