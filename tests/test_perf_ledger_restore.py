"""A Perf_Ledger call that fails leaves the caller's frames as it found them.

The gains, custom-metric, cross-risk and performance-summary entries write bin
columns (and, with a model, `_mdl_scr`) into the caller's frame by design; when
they fail after such a write, those columns go again, and columns the frame
already held get their values back.
"""
import re

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import Velmora.Eval.Perf_Ledger as pl


def _frame(n=300, seed=0):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    return pd.DataFrame({"s": s, "s2": rng.random(n), "y": (rng.random(n) < s).astype(int),
                         "age": rng.integers(20, 60, n), "txt": ["a", "b"] * (n // 2)})


def _fails(row_frame):
    raise RuntimeError("add_func failed")


def _with_first(col, value):
    def make(df):
        df[col] = df[col].astype(object)
        df.loc[0, col] = value
        return df
    return make


def _with(col, value):
    def make(df):
        df[col] = value
        return df
    return make


# (name, frame change, call, error): every call writes into the frame before it fails.
CASES = [
    ("cust metric on text", None,
     lambda d: pl.get_gains_table_by_cust_metrics(d, "y", score="s", eval_metrics=["age", "txt"]), TypeError),
    ("cust metric on text, scr step", None,
     lambda d: pl._get_gains_by_custom_metrics_scr(d, "s", "y", eval_metrics=["txt"]), TypeError),
    ("cust metric, callable failing", None,
     lambda d: pl.get_gains_table_by_cust_metrics(d, "y", score="s", eval_metrics=["age"], metric_agg_func=_fails),
     RuntimeError),
    ("gains add_func fails", None,
     lambda d: pl.get_gains_table(d, "y", score="s", add_func=_fails), RuntimeError),
    ("cross second all +inf", _with("s2", np.inf),
     lambda d: pl.cross_risk(d, ["s", "s2"], "y", 5, include_missing=True), ValueError),
    ("cross second all -inf", _with("s2", -np.inf),
     lambda d: pl.cross_risk(d, ["s", "s2"], "y", 5, include_missing=True), ValueError),
    ("cross second one -inf", lambda d: d.assign(s2=d["s2"].where(d.index != 7, -np.inf)),
     lambda d: pl.cross_risk(d, ["s", "s2"], "y", 5, include_missing=True), ValueError),
    ("cross first not binned", _with("s2", -np.inf),
     lambda d: pl.cross_risk(d, ["txt", "s2"], "y", 5), ValueError),
    ("cross second column missing", None,
     lambda d: pl.cross_risk(d, ["s", "nope"], "y", 5, include_missing=True), KeyError),
    ("cross aggregation fails", None,
     lambda d: pl.cross_risk(d, ["s", "s2"], "y", 5, include_missing=True, agg_col="txt", agg_func="mean"),
     TypeError),
]


@pytest.mark.parametrize("name, change, call, error", CASES, ids=[c[0] for c in CASES])
def test_failing_call_leaves_the_frame_as_it_was(name, change, call, error):
    df = _frame()
    if change is not None:
        df = change(df)
    before = df.copy()
    with pytest.raises(error):
        call(df)
    pd.testing.assert_frame_equal(df, before)


def test_bin_columns_from_an_earlier_call_get_their_values_back():
    df = _frame()
    pl.get_gains_table(df, "y", score="s", nbins=3)          # writes _bin_num / _bin_range by design
    assert {"_bin_num", "_bin_range"} <= set(df.columns)
    before = df.copy()
    with pytest.raises(RuntimeError, match="add_func failed"):
        pl.get_gains_table(df, "y", score="s", nbins=5, add_func=_fails)
    pd.testing.assert_frame_equal(df, before)


@pytest.fixture
def model_frames():
    df = _frame()
    model = LogisticRegression().fit(df[["s", "s2"]], df["y"])
    return df, model


@pytest.mark.parametrize("call", [
    lambda d, m: pl.get_gains_table(d, "y", model=m, varlist=["s", "s2"], add_func=_fails),
    lambda d, m: pl.get_gains_table_by_cust_metrics(d, "y", model=m, varlist=["s", "s2"], eval_metrics=["txt"]),
    lambda d, m: pl.get_perf_summary(d, None, d.copy(), "y", model=m, feature_cols=["s", "s2"],
                                     fig_save_path="/nonexistent-dir/fig.png", display=False),
    lambda d, m: pl.get_perf_summary(None, d, d.assign(g=1), "y", model=m, feature_cols=["s", "s2"],
                                     oot_grp_name="g", fig_save_path="/nonexistent-dir/fig.png", display=False),
])
def test_model_score_column_goes_with_a_failing_call(model_frames, call):
    df, model = model_frames
    before = df.copy()
    with pytest.raises(Exception):
        call(df, model)
    pd.testing.assert_frame_equal(df, before)


def test_performance_evaluator_failing_evaluation_leaves_its_data_sets(model_frames):
    df, model = model_frames
    oot = df.copy()
    ev = pl.PerformanceEvaluator("y", model=model, feature_cols=["s", "s2"], include_missing=True)
    ev.add_dataset("train", df).add_dataset("oot", oot)
    with pytest.raises(Exception):
        ev.evaluate(rpt_save_path="/nonexistent-dir/report.csv", display=False)   # after the gains step wrote
    pd.testing.assert_frame_equal(df, _frame())
    pd.testing.assert_frame_equal(oot, _frame())
    # A call that succeeds keeps what it writes by design.
    ev.evaluate(display=False)
    assert "_mdl_scr" in df.columns and "_mdl_scr" in oot.columns


def test_successful_calls_keep_their_columns():
    df = _frame()
    pl.cross_risk(df, ["txt", "s"], "y", 5)                   # a score that is not binned: its own values
    assert ["_bin_num1", "_bin_range1"] == [c for c in df.columns if c.startswith("_bin")]
    pl.get_gains_table_by_cust_metrics(df, "y", score="s", eval_metrics=["age"])
    assert {"_bin_num", "_bin_range"} <= set(df.columns)


class _UndroppableFrame(pd.DataFrame):
    @property
    def _constructor(self):
        return _UndroppableFrame

    def drop(self, *args, **kwargs):
        raise RuntimeError("drop failed")


def test_a_failing_restore_does_not_mask_the_error():
    df = _UndroppableFrame(_frame())
    # pandas' own error for the mean of text, worded by each pandas line.
    with pytest.raises(TypeError, match="Could not convert string|Cannot perform reduction 'mean' with string dtype"):
        pl.get_gains_table(df, "y", score="s", add_func=lambda rows: rows["txt"].mean())


def _text_from(row):
    # An object column of numbers holding text from `row` on.
    def make(df):
        df["txt"] = pd.Series([float(i) for i in range(len(df))], dtype=object).where(df.index < row, "t")
        return df
    return make


def _second_group_text(df):
    # Numbers in the first group and in the first rows of the second, text below.
    df["g"] = np.repeat([0, 1], len(df) // 2)
    return _text_from(len(df) * 2 // 3)(df)


def _cust(**kw):
    return lambda d: pl.get_gains_table_by_cust_metrics(d, "y", score="s", **kw)


# (name, frame change, call, error, aggregation as named): each call fails aggregating the text column.
NAMED = [
    ("mean, text in row 0", None, _cust(eval_metrics=["age", "txt"]), TypeError, "'mean'"),
    ("mean, text only further down", _text_from(200), _cust(eval_metrics=["age", "txt"]), TypeError, "'mean'"),
    ("mean, first value missing", _with_first("txt", None), _cust(eval_metrics=["txt"]), TypeError, "'mean'"),
    ("median", None, _cust(eval_metrics=["txt"], metric_agg_func="median"), TypeError, "'median'"),
    # The error of pandas' groupby std: ValueError from an object column, TypeError from a str one.
    ("std", None, _cust(eval_metrics=["txt"], metric_agg_func="std"),
     lambda dtype: ValueError if dtype == object else TypeError, "'std'"),
    ("np.mean", None, _cust(eval_metrics=["txt"], metric_agg_func=np.mean), TypeError, "mean"),
    ("np.mean, text further down", _text_from(200), _cust(eval_metrics=["txt"], metric_agg_func=np.mean),
     TypeError, "mean"),
    ("lambda", None, _cust(eval_metrics=["age", "txt"], metric_agg_func=lambda s: s.mean()), TypeError, "<lambda>"),
    ("lambda, ValueError", None, _cust(eval_metrics=["txt"], metric_agg_func=lambda s: s.astype(float).mean()),
     ValueError, "<lambda>"),
    ("callable, other error", None, _cust(eval_metrics=["txt"], metric_agg_func=_fails), RuntimeError, "_fails"),
    ("sum, summary row", None, _cust(eval_metrics=["txt"], metric_agg_func="sum", withSummary=True),
     TypeError, "'mean' for the Grand Summary row"),
    ("scr step", None, lambda d: pl._get_gains_by_custom_metrics_scr(d, "s", "y", eval_metrics=["txt", "age"]),
     TypeError, "'mean'"),
    ("scr step, np.mean further down", _text_from(200),
     lambda d: pl._get_gains_by_custom_metrics_scr(d, "s", "y", eval_metrics=["txt"], metric_agg_func=np.mean),
     TypeError, "mean"),
    ("grouped, text in the second group", _second_group_text,
     _cust(eval_metrics=["txt"], grp_name="g", min_data_size=100), TypeError, "'mean'"),
    ("grouped, lambda", _second_group_text,
     _cust(eval_metrics=["txt"], grp_name="g", min_data_size=100, metric_agg_func=lambda s: s.mean()),
     TypeError, "<lambda>"),
]


@pytest.mark.filterwarnings("ignore:The provided callable:FutureWarning")
@pytest.mark.parametrize("name, change, call, error, agg", NAMED, ids=[c[0] for c in NAMED])
def test_metric_column_that_cannot_be_aggregated_is_named(name, change, call, error, agg):
    # Was pandas' bare "agg function failed [how->mean,dtype->object]" (or the callable's own message).
    df = _frame()
    if change is not None:
        df = change(df)
    before = df.copy()
    if not isinstance(error, type):
        error = error(df["txt"].dtype)
    # The column's dtype as pandas has it: object, or str for text on pandas 3.
    dtype = re.escape(str(df["txt"].dtype))
    with pytest.raises(error, match=r"custom-metric gains table: metric column 'txt' \(dtype " + dtype + r"\) "
                                    r"cannot be aggregated with " + re.escape(agg) + ": ") as info:
        call(df)
    assert type(info.value) is error and info.value.__cause__ is not None
    pd.testing.assert_frame_equal(df, before)


def test_text_metric_that_aggregates_is_kept():
    # "sum" and "max" of text succeed in pandas (joined / largest strings): nothing to refuse.
    t = pl.get_gains_table_by_cust_metrics(_frame(), "y", score="s", nbins=2, eval_metrics=["txt"],
                                           metric_agg_func="max")
    assert t["txt"].tolist() == ["b", "b"]
