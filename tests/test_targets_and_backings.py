"""Targets that mean 1 bad and 0 good, frames of every backing, checks before any work or file,
and messages that name what to fix."""
import errno
import os
import warnings

import matplotlib
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

from Velmora.Core import Cut_Engine as ce
from Velmora.Core import utils
from Velmora.Eval.Perf_Ledger import get_gains_table
from Velmora.Feature.Drift_Gauge import calculate_psi
from Velmora.Feature.Trait_Scout import VarExtractionInsights
from Velmora.Model.Logit_Desk import LRMaster
from Velmora.Model.Scorecard import Scorecard
from Velmora.Sample.Cohort_Divider import CohortDivider, SampleBalancer, StratifiedSampler
from Velmora.Sample.Decline_Guess import SimpleAugmentInferrer
from Velmora.WOE import Bar_Painter as bp
from Velmora.WOE import Grade_Dossier as GD
from Velmora.WOE.Grade_Conductor import Grade_Conductor
from Velmora.WOE.Grade_Mapper import get_woe_table, woe_transformation
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

BINARY = "must hold 1 (bad) and 0 (good)"


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(5)
    n = 600
    x = rng.normal(size=n)
    x2 = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-1.5 * x))).astype(int)
    return pd.DataFrame({"x": x, "x2": x2, "x3": rng.normal(size=n), "target": y,
                         "month": np.repeat(["2024-01", "2024-02", "2024-03"], n // 3)})


# ---- targets that are not 1 bad / 0 good ---------------------------------------------------------

@pytest.mark.parametrize("target", [lambda y: np.where(y == 1, "bad", "good"), lambda y: np.arange(len(y)) % 3],
                         ids=["good/bad", "0/1/2"])
def test_lrmaster_and_woe_table_refuse_other_targets(frame, target):
    df = frame.assign(target=target(frame["target"].to_numpy()))
    with pytest.raises(ValueError, match=r"LRMaster.fit: target column 'target' must hold 1 \(bad\) and 0 \(good\)"):
        LRMaster().fit(df, ["x"], "target")
    with pytest.raises(ValueError, match=r"get_woe_table: target column 'target' must hold 1 \(bad\) and 0 \(good\)"):
        get_woe_table(df, "x", "target")


def test_lrmaster_refuses_other_validation_target(frame):
    val = frame.assign(target=np.where(frame["target"] == 1, "bad", "good"))
    with pytest.raises(ValueError, match=r"val_data|'target' must hold 1 \(bad\) and 0 \(good\)"):
        LRMaster().fit(frame, ["x"], "target", val_data=val, val_varlist=["x"], val_tgt_name="target")


def test_scorecard_refuses_a_model_of_other_classes(frame):
    gc = Grade_Conductor(frame, ["x"], dep="target")
    gc.fit(nbins=4)
    woe = gc.transform(frame)
    for classes in (np.where(frame["target"] == 1, "bad", "good"), frame["target"] * 2 - 1):
        model = LogisticRegression().fit(woe[["x_woe"]], classes)
        with pytest.raises(ValueError, match=r"Scorecard: the model must be fitted on a target that holds 1 \(bad\) "
                                             r"and 0 \(good\), got classes"):
            Scorecard(gc, model)
    # 0/1 of another numeric type is the same target
    Scorecard(gc, LogisticRegression().fit(woe[["x_woe"]], frame["target"].astype(float)))


def test_gains_table_keeps_amount_targets(frame):
    # A gains table of amounts (the average amount by score band) is a use of its own.
    amounts = frame.assign(amount=np.round(frame["x2"] * 100 + 500))
    table = get_gains_table(amounts, "amount", score="x", nbins=4)
    assert len(table) > 0


# ---- frames of other backings ------------------------------------------------------------------

def test_cre_pvt_of_a_pyarrow_column_groups_signed_zeros_together():
    df = pd.DataFrame({"b": [-0.0] * 4 + [0.0] * 8, "y": [0, 1] * 6})
    want = ce.cre_pvt(df, "b", "y")
    for dtype in ("float64[pyarrow]", "Float64", pd.SparseDtype("float64", np.nan)):
        got = ce.cre_pvt(df.astype({"b": dtype}), "b", "y")
        assert len(got) == 1 and got["n"].tolist() == want["n"].tolist() == [12], dtype


def test_sparse_columns_bin_and_select_as_dense(frame):
    sparse = frame.astype({c: pd.SparseDtype("float64", 0.0) for c in ("x", "x2", "x3")})
    before = sparse.copy()
    dense_bins = ce.quick_binning(frame, "x", nbins=5)
    sparse_bins = ce.quick_binning(sparse, "x", nbins=5)
    assert list(dense_bins[1]) == list(sparse_bins[1])
    assert ce.Binning(sparse, "x", tgt_name="target").run() is not None
    want = LRMaster().stepwise_selection(frame, ["x", "x2", "x3"], "target")
    assert LRMaster().stepwise_selection(sparse, ["x", "x2", "x3"], "target") == want
    pd.testing.assert_frame_equal(sparse, before)


@pytest.mark.parametrize("dtype", ["float64[pyarrow]", "Float64", "Int64"])
def test_grade_dossier_leaves_the_callers_frame(frame, dtype):
    data = frame[["x", "target"]].assign(x=(frame["x"] * 10).round()).astype({"x": dtype})
    before = data.copy()
    dossier = GD.GradeDossier(object(), data, ["x"], proc_means_func=lambda *a, **k: None)
    pd.testing.assert_frame_equal(data, before)
    assert dossier.data["x"].dtype == np.float64


# ---- every check before the first file ---------------------------------------------------------

@pytest.fixture(scope="module")
def ref(frame):
    gc = Grade_Conductor(frame, ["x", "x2"], dep="target")
    gc.fit(nbins=3)
    return gc, gc.get_mapping_table()


@pytest.mark.parametrize("case", ["None in varlist", "unknown variable", "empty frame", "sparse column",
                                  "MultiIndex columns"])
def test_bivariate_charts_write_nothing_before_a_refusal(frame, ref, case, tmp_path):
    _, table = ref
    data, varlist = frame, ["x", "x2"]
    if case == "None in varlist":
        varlist = ["x", "x2", None]
    elif case == "unknown variable":
        varlist = ["x", "x2", "x3"]
    elif case == "empty frame":
        data = frame.iloc[:0]
    elif case == "sparse column":
        data = frame.astype({"x2": pd.SparseDtype("float64", 0.0)})
    else:
        data = frame.set_axis(pd.MultiIndex.from_tuples([(c, "") for c in frame.columns]), axis=1)
    before = data.copy()
    try:
        bp.get_bivar_graph(data, varlist, "target", table, str(tmp_path), group="month")
    except (ValueError, KeyError, TypeError):
        assert os.listdir(tmp_path) == [], case
    else:
        assert sorted(os.listdir(tmp_path)) == ["x.png", "x2.png", "x2_month.png", "x_month.png"], case
    pd.testing.assert_frame_equal(data, before)


def test_plot_woe_graph_leaves_no_folder_on_a_full_disk(frame, tmp_path, monkeypatch):
    binner = MonotoneWOEBinner(["x"], "target")
    binner.fit(frame)

    def full(*a, **k):
        raise OSError(errno.ENOSPC, "No space left on device")
    monkeypatch.setattr(matplotlib.pyplot, "savefig", full)
    monkeypatch.setattr(matplotlib.figure.Figure, "savefig", full)
    with pytest.raises(OSError):
        binner.plot_woe_graph(str(tmp_path / "charts" / "woe"))
    assert os.listdir(tmp_path) == []


# ---- kinds checked at construction -------------------------------------------------------------

@pytest.mark.parametrize("make, name", [
    (lambda: SampleBalancer("random", random_state=2**63), "random_state"),
    (lambda: SampleBalancer("random", random_state=-1), "random_state"),
    (lambda: SampleBalancer("random", target_ratio=5e-324), "target_ratio"),
    (lambda: StratifiedSampler(target_rate=5e-324), "target_rate"),
    (lambda: StratifiedSampler(target_rate=1 - 1e-12), "target_rate"),
    (lambda: StratifiedSampler(random_state=float("inf")), "random_state"),
    (lambda: CohortDivider(test_size=0), "test_size"),
    (lambda: CohortDivider(test_size=1.5), "test_size"),
    (lambda: SimpleAugmentInferrer("t", "s", bad_rate=2), "bad_rate"),
    (lambda: VarExtractionInsights(pd.DataFrame({"x": [1.0], "t": [0]}), "t", "", seed=float("nan")), "seed"),
    (lambda: ce.quick_binning(pd.DataFrame({"x": [1.0, 2.0]}), "x", random_state=2**32), "random_state"),
])
def test_seeds_shares_and_rates_are_checked_at_construction(make, name):
    with pytest.raises((ValueError, TypeError), match=f"^{name} must be"):
        make()


def test_seeds_and_rates_in_range_work():
    SampleBalancer("random", target_ratio=0.5, random_state=2**32 - 1)
    StratifiedSampler(target_rate=0.2, random_state=np.int64(7))
    CohortDivider(test_size=0.25, random_state=None)
    SimpleAugmentInferrer("t", "s", bad_rate=0.0)


# ---- messages ----------------------------------------------------------------------------------

def test_a_path_in_a_refusal_keeps_its_file_name(tmp_path):
    folder = tmp_path / ("a_rather_long_folder_name_" * 3) / "test_malformed_model_directory.skops"
    folder.mkdir(parents=True)
    with pytest.raises(ValueError) as refused:
        utils.load_model(folder)
    assert f"'{folder}' is a folder, not a file" in str(refused.value)
    # Past the limit the file name stays, cut between characters.
    deep = tmp_path / ("é" * 100) / ("ü" * 100) / ("ö" * 100) / ("ä" * 100) / ("ß" * 100) / "model_name.skops"
    deep.mkdir(parents=True)
    with pytest.raises(ValueError) as refused:
        utils.load_model(deep)
    text = str(refused.value)
    assert "/model_name.skops' is a folder" in text and "..." in text and len(text.encode()) < 1200
    text.encode("utf-8")  # whole characters only


@pytest.mark.parametrize("call, column, param", [
    (lambda df: get_woe_table(df, "nope", "target"), "nope", "var"),
    (lambda df: get_woe_table(df, "x", "nope"), "nope", "dep"),
    (lambda df: get_gains_table(df, "nope", score="x"), "nope", "dep"),
    (lambda df: get_gains_table(df, "target", score="nope"), "nope", "score"),
    (lambda df: calculate_psi(df, df, "nope"), "nope", "target_col"),
    (lambda df: calculate_psi(df, df, "x", group_by="nope"), "nope", "group_by"),
    (lambda df: LRMaster().fit(df, ["x", "nope"], "target"), "nope", "varlist"),
    (lambda df: LRMaster().fit(df, ["x"], "nope"), "nope", "tgt_name"),
    (lambda df: LRMaster().fit(df, ["x"], "target").predict_proba(df.drop(columns="x")), "x", "varlist"),
])
def test_a_missing_column_is_named_with_its_parameter(frame, call, column, param):
    with pytest.raises(KeyError) as refused:
        call(frame)
    assert f"{param} names the column '{column}'" in str(refused.value)


def test_binner_warns_of_no_rows_and_all_missing_features(frame):
    with pytest.warns(UserWarning, match="the data frame has no rows"):
        MonotoneWOEBinner(["x"], "target").fit(frame.iloc[:0])
    with pytest.warns(UserWarning, match="feature 'x2' is missing in every row"):
        MonotoneWOEBinner(["x", "x2"], "target").fit(frame.assign(x2=np.nan))
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        MonotoneWOEBinner(["x"], "target").fit(frame)


def test_refine_cate_bounds_max_bins(frame):
    df = frame.assign(c=np.where(frame["x"] > 0, "a", "b"))
    binner = MonotoneWOEBinner(["c"], "target", cate_feats=["c"]).fit(df)
    with pytest.raises(ValueError, match="max_bins must be at most 2147483647"):
        binner.refine_cate(max_bins=2**63)


# ---- stubs and run time agree ------------------------------------------------------------------

def test_a_tuple_of_names_is_a_list_of_names(frame):
    a = LRMaster().fit(frame, ("x", "x2"), "target")
    b = LRMaster().fit(frame, ["x", "x2"], "target")
    np.testing.assert_array_equal(a.model.coef_, b.model.coef_)
    gc = Grade_Conductor(frame, ["x", "x2"], dep="target")
    gc.fit(nbins=3)
    woe = gc.transform(frame)
    model = LogisticRegression().fit(woe[["x_woe", "x2_woe"]], frame["target"])
    assert Scorecard(gc, model, variables=("x", "x2")).variables == ["x", "x2"]
    got = woe_transformation(frame, ("x",), "target", frame)
    want = woe_transformation(frame, ["x"], "target", frame)
    assert type(got) is type(want)


def test_calculate_psi_takes_the_column_as_a_series(frame):
    want = calculate_psi(frame.iloc[:300], frame.iloc[300:], "x")
    assert calculate_psi(frame["x"].iloc[:300], frame["x"].iloc[300:], "x") == want
    assert calculate_psi(frame.iloc[:300], frame["x"].iloc[300:], "x") == want
    with pytest.raises(TypeError, match="expected is a Series named 'x2'"):
        calculate_psi(frame["x2"], frame, "x")


@pytest.mark.parametrize("dtype", ["int64", "int32", "int8", "uint64", "float64", "float32"])
@pytest.mark.parametrize("at", [0, 4095, 4096, 9999])
def test_one_odd_target_value_anywhere_is_refused(dtype, at):
    # A long plain target is read natively a block at a time: a value other
    # than 0 and 1 is found wherever it sits, and NaN is a missing target.
    rng = np.random.default_rng(3)
    x = rng.normal(size=10_000)
    y = rng.integers(0, 2, 10_000).astype(dtype)
    if dtype.startswith("float"):
        y[1::7] = np.nan
    assert get_woe_table(pd.DataFrame({"x": x, "y": y}), "x", "y")[0]["N"].sum() == 10_000
    odd = 3 if dtype == "uint64" else (-2 if dtype.startswith("int") else 0.5)
    y[at] = odd
    with pytest.raises(ValueError, match=rf"get_woe_table: target column 'y' must hold 1 \(bad\) and 0 \(good\), got {odd}"):
        get_woe_table(pd.DataFrame({"x": x, "y": y}), "x", "y")
