"""Small mends: positional selection in the class balancer, duplicated feature
names in the splitter, integer arguments of the evaluation class, refusals of
the grouped WOE table, the grouped WOE chart and the WOE transformer, and the
workbook writer's cell ranges and over-long texts."""

import logging

import matplotlib.pyplot as plt
import numpy as np
import openpyxl
import pandas as pd
import pytest

import Velmora.Eval.Verdict_Desk as vd
import Velmora.WOE.Bar_Painter as bp
import Velmora.WOE.Grade_Mapper as gm
from Sheetwright.Sheetwright import Sheetwright
from Velmora.Sample.Cohort_Divider import CohortDivider, SampleBalancer


# ---------------------------------------------------------------- class balancer

def _balancer_inputs(kind):
    """(X, y, target of each input position): X's first column is the row position."""
    rng = np.random.default_rng(5)
    n = 1000
    target = (rng.random(n) < 0.2).astype(int)
    X = np.c_[np.arange(n), rng.normal(size=n)]
    if kind == "shuffled series":
        return X, pd.Series(target, index=rng.permutation(n)), target
    if kind == "sliced series":
        return X[500:], pd.Series(target).iloc[500:], target[500:]
    # A shuffled frame with its target as a plain array.
    return pd.DataFrame(X, index=rng.permutation(n)), target, target


@pytest.mark.parametrize("kind", ["shuffled series", "sliced series", "frame and array"])
def test_random_balancer_keeps_each_row_with_its_own_target(kind):
    X, y, target = _balancer_inputs(kind)
    X_res, y_res = SampleBalancer("random", random_state=3).fit_resample(X, y)
    rows = np.asarray(X_res)[:, 0].astype(int)
    offset = int(np.asarray(X)[0, 0])
    picked = target[rows - offset]
    np.testing.assert_array_equal(np.asarray(y_res), picked)
    # Every bad row survives, next to as many good rows.
    assert picked.sum() == target.sum() and len(picked) == 2 * target.sum()
    if isinstance(y, pd.Series):
        # The series keeps the labels of the rows it was drawn from.
        assert y_res.index.tolist() == y.index[rows - offset].tolist()


# ---------------------------------------------------------------- splitter

def test_split_df_refuses_duplicated_feature_names():
    df = pd.DataFrame(np.arange(30).reshape(10, 3) % 2, columns=["a", "a", "y"])
    with pytest.raises(ValueError, match="duplicated column name"):
        CohortDivider(random_state=1).split_df(df, "y")
    # Leaving the duplicated name out is fine.
    train, test = CohortDivider(random_state=1).split_df(df.assign(b=1), "y", exclude_cols=["a"])
    assert train.columns.tolist() == test.columns.tolist() == ["b", "y"]


# ---------------------------------------------------------------- evaluation class

class _Stop(Exception):
    pass


def _desk():
    rng = np.random.default_rng(2)
    n = 60
    data = pd.DataFrame({"t": rng.integers(0, 2, n), "base": rng.uniform(1, 2, n), "s": rng.uniform(1, 2, n),
                         "g": np.where(np.arange(n) % 2, "a", "b"), "flow_id": np.arange(n)})
    return vd.Model_Verdict_Desk(data, "t", ["s"], base_score="base")


def test_constructor_refuses_true_for_a_count():
    # A count is never a bool: True is refused by name, not taken as 1.
    for kw in ({"nbins": True}, {"min_data_size": True}):
        with pytest.raises(ValueError, match=rf"^{next(iter(kw))} must be a .*integer, got True$"):
            vd.Model_Verdict_Desk(pd.DataFrame(), "t", [], **kw)
    d = vd.Model_Verdict_Desk(pd.DataFrame(), "t", [], nbins=np.int64(1), min_data_size=np.int64(1))
    for v in (d.nbins, d.min_data_size):
        assert type(v) is int and v == 1


@pytest.mark.parametrize("call, key", [
    (lambda d: d.model_perf_compare(dist_bins=True), "dist_bins"),
    (lambda d: d.model_perf_compare(pct_bins=True), "pct_bins"),
    (lambda d: d.model_perf_compare(min_data_size=True), "min_data_size"),
    (lambda d: d.get_gains_summary(grp_name="g", grp_nbins=True), "grp_nbins"),
    (lambda d: d.get_cross_risk_summary(nbins=True), "nbins"),
])
def test_methods_refuse_true_for_a_count_by_name(call, key):
    with pytest.raises(ValueError, match=rf"^{key} must be a .*integer, got True$"):
        call(_desk())


# ---------------------------------------------------------------- grouped WOE table and chart

def test_grouped_woe_table_without_a_group_of_minimum_size():
    rng = np.random.default_rng(0)
    df = pd.DataFrame({"x": rng.normal(size=300), "y": (rng.random(300) < 0.3).astype(int),
                       "g": rng.integers(0, 5, 300)})
    with pytest.raises(ValueError, match="no group of 'g'"):
        gm.get_woe_table(df, "x", "y", grp_name="g")


def test_grouped_woe_chart_without_group_name_says_so():
    df = pd.DataFrame({"VAR": "age", "BIN_NUM": [1, 2], "BIN_RANGE": ["[0, 10)", "[10, 20)"], "N": [100.0, 120.0],
                       "N_BAD": [5.0, 9.0], "AVG_BAD": [0.05, 0.075], "WOE": [-0.2, 0.2], "IV": 0.01,
                       "month": "A"})
    with pytest.raises(KeyError, match="grp_name"):
        bp.plot_woe_group(df, grp_name=None, to_show=False)
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- WOE transformer

def _woe_frame(target):
    rng = np.random.default_rng(4)
    n = 200
    return pd.DataFrame({"x": rng.normal(size=n), "y": np.resize(target, n)})


@pytest.mark.parametrize("target, shown", [
    ([0, 1, 2, 0], "2"),
    ([0.0, 1.0, 0.5, 1.0], "0.5"),
    (["0", "1"], "'0', '1'"),
    ([0, 1, -1, 3], "-1, 3"),
])
@pytest.mark.parametrize("run", [
    lambda df: gm.WOETransformer(nbins=4).transform_single(df, "x", "y"),
    lambda df: gm.woe_transformation(df, ["x"], "y", nbins=4),
], ids=["single", "list"])
def test_woe_transformer_refuses_a_target_other_than_0_1(target, shown, run):
    df = _woe_frame(target)
    before = df.copy()
    with pytest.raises(ValueError, match=f"target column 'y' .*got {shown}$"):
        run(df)
    pd.testing.assert_frame_equal(df, before)


def test_woe_transformer_keeps_missing_targets_out_of_the_counts():
    df = _woe_frame([0, 1, np.nan, 1, 0])
    _, table = gm.WOETransformer(nbins=4).transform_single(df, "x", "y")
    assert table["N_BAD"].sum() + table["N_GOOD"].sum() == df["y"].notna().sum()
    assert table["N"].sum() == len(df)


# ---------------------------------------------------------------- workbook writer

@pytest.mark.parametrize("cell_range", ["", "A1:", "foo", "1A", "B2:C"])
@pytest.mark.parametrize("method", ["set_color_scale", "set_cell_format"])
def test_writer_refuses_a_malformed_range_text(tmp_path, method, cell_range):
    em = Sheetwright(str(tmp_path / "r.xlsx"), verbose=False)
    ws = em.add_worksheet("s")
    args = () if method == "set_color_scale" else ("TEXT_BOLD",)
    with pytest.raises(ValueError, match="invalid cell range"):
        getattr(em, method)(ws, cell_range, *args)
    em.set_color_scale(ws, "b2:$C$3")   # lower case and "$" are still read
    em.close_workbook()
    rules = openpyxl.load_workbook(tmp_path / "r.xlsx")["s"].conditional_formatting
    assert [str(cf.sqref) for cf in rules] == ["B2:C3"]


def test_writer_warns_about_text_beyond_the_cell_limit(tmp_path, caplog):
    em = Sheetwright(str(tmp_path / "t.xlsx"), verbose=False)
    ws = em.add_worksheet("notes")
    df = pd.DataFrame({"id": [1, 2], "text": ["short", "x" * 40_000]})
    with caplog.at_level(logging.WARNING, logger="Sheetwright.Sheetwright"):
        em.write_dataframe(ws, df, title="notes")
    em.close_workbook()
    warned = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warned) == 1 and "cell B4 of sheet 'notes'" in warned[0] and "40000" in warned[0]
    assert len(openpyxl.load_workbook(tmp_path / "t.xlsx")["notes"]["B4"].value) == 32_767
