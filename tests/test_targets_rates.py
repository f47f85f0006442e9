"""Targets checked where a table is built (1 bad, 0 good, by name otherwise), the chi-square
merge of a one-class target, rates a re-balancing method cannot reach, seeds that are no
integers and long paths in FileNotFoundErrors."""
import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cut_Engine as ce
from Velmora.Core import utils
from Velmora.Eval import score_lens as sl
from Velmora.Eval.Perf_Ledger import get_gains_table_by_cust_metrics
from Velmora.Model.Logit_Desk import LRMaster
from Velmora.Sample.Cohort_Divider import CohortDivider, SampleBalancer, StratifiedSampler
from Velmora.WOE import Bar_Painter as bp

BINARY = r"must hold 1 \(bad\) and 0 \(good\)"


@pytest.fixture(scope="module")
def frame():
    rng = np.random.default_rng(7)
    n = 400
    x = np.round(rng.normal(size=n), 2)
    y = (rng.random(n) < 1 / (1 + np.exp(-1.5 * x))).astype("int64")
    return pd.DataFrame({"x": x, "m": rng.random(n), "y": y})


@pytest.fixture(scope="module")
def binned(frame):
    out, _ = ce.super_binning(frame, "x", "y", nbins=4, return_edges=True, bin_colnames=("_bin_num_x", "_bin_range_x"))
    return out


def _text(y):
    return np.where(y == 1, "bad", "good")


# ---- Bar_Painter.get_woe_table refuses as Grade_Mapper.get_woe_table does -----------------------

@pytest.mark.parametrize("target", [
    lambda y: y + 1,                                        # 1/2: its 2s counted as bad rows
    _text,
    lambda y: pd.Categorical(_text(y)),
], ids=["1/2", "text", "text category"])
def test_bar_painter_woe_table_refuses_other_targets(binned, target):
    df = binned.assign(y=target(binned["y"].to_numpy()))
    with pytest.raises(ValueError, match=rf"get_woe_table: target column 'y' {BINARY}"):
        bp.get_woe_table(df, "x", "y")


def test_bar_painter_woe_table_reads_a_category_target_by_its_values(binned):
    want, mapping = bp.get_woe_table(binned, "x", "y")
    got, got_mapping = bp.get_woe_table(binned.assign(y=binned["y"].astype("category")), "x", "y")
    pd.testing.assert_frame_equal(got, want)
    assert got_mapping == mapping
    assert binned["y"].dtype == "int64"                     # the caller's frame is left alone


# ---- a text target is refused by name -----------------------------------------------------------

TEXT_TARGET_CALLS = {
    "cre_pvt": lambda df: ce.cre_pvt(df.assign(x=df["x"].round(0)), "x", "y"),
    "chi2_binning": lambda df: ce.chi2_binning(df, "x", tgt_name="y"),
    "super_binning chi2": lambda df: ce.super_binning(df, "x", "y", chi2_method=True),
    "calc_equid_pct": lambda df: sl.calc_equid_pct(df["y"], df["x"]),
    "calc_equid_pct grouped": lambda df: sl.calc_equid_pct(df["y"], df["x"], y_group=df["x"] > 0),
    "calc_roc": lambda df: sl.calc_roc(df["y"], df["x"]),
    "calc_roc array": lambda df: sl.calc_roc(df["y"].to_numpy(), df["x"].to_numpy()),
}


@pytest.mark.parametrize("call", TEXT_TARGET_CALLS.values(), ids=TEXT_TARGET_CALLS.keys())
@pytest.mark.parametrize("text", [_text, lambda y: pd.array(_text(y), dtype="string"),
                                  lambda y: pd.Categorical(_text(y))], ids=["object", "string", "category"])
def test_a_text_target_is_named(frame, call, text):
    with pytest.raises(ValueError, match=rf"{BINARY}, got '(bad|good)', '(bad|good)'"):
        call(frame.assign(y=text(frame["y"].to_numpy())))


def test_score_tables_keep_numbers_held_as_objects(frame):
    as_objects = np.array(frame["y"].tolist(), dtype=object)
    want = sl.calc_equid_pct(frame["y"].astype(float), frame["x"])
    pd.testing.assert_frame_equal(sl.calc_equid_pct(as_objects, frame["x"]), want)
    pd.testing.assert_frame_equal(sl.calc_roc(as_objects, frame["x"]), sl.calc_roc(frame["y"], frame["x"]))


# ---- a one-class target in the chi-square merge ---------------------------------------------------

def _dask(df, tmp_path=None):
    dd = pytest.importorskip("dask.dataframe")
    if tmp_path is not None:
        # Read back from Parquet, one partition per small row group.
        path = tmp_path / "one_class.parquet"
        df.to_parquet(path, row_group_size=37)
        return dd.read_parquet(path, split_row_groups=True)
    from dask_cases import CUTS, _split
    return _split(df, CUTS["degenerate"][:5] + [200])


ONE_CLASS_CALLS = {
    "chi2_binning": lambda df: ce.chi2_binning(df, "x", tgt_name="y"),
    "super_binning": lambda df: ce.super_binning(df, "x", "y", chi2_method=True),
    "chi2_binning specials": lambda df: ce.chi2_binning(df, "x", tgt_name="y", spec_values=[0.0]),
}


@pytest.mark.parametrize("call", ONE_CLASS_CALLS.values(), ids=ONE_CLASS_CALLS.keys())
@pytest.mark.parametrize("cls, held", [(0, r"only 0 \(good\)"), (1, r"only 1 \(bad\)")])
@pytest.mark.parametrize("road", ["pandas", "dask", "dask from Parquet"])
def test_a_one_class_target_is_named_on_both_roads(frame, call, cls, held, road, tmp_path):
    df = frame.assign(y=cls)
    if road != "pandas":
        df = _dask(df, tmp_path if "Parquet" in road else None)
    with pytest.raises(ValueError, match=rf"(chi2_binning|super_binning): target column 'y' holds {held} in the rows to bin; "
                                         r"the chi-square merge needs both 1 \(bad\) and 0 \(good\)"):
        call(df)


def test_one_class_among_the_rows_binned_and_the_pivot(frame):
    # The only bad row has no value: without missing values kept, one class remains.
    df = frame.assign(y=0).astype({"x": float})
    df.loc[0, ["x", "y"]] = [np.nan, 1]
    with pytest.raises(ValueError, match=r"holds only 0 \(good\)"):
        ce.chi2_binning(df, "x", tgt_name="y", include_missing=False)
    ce.chi2_binning(df, "x", tgt_name="y", include_missing=True)
    with pytest.raises(ValueError, match=r"NumVarBinning.auto_binning: target column 'y' holds only 1 \(bad\)"):
        ce.NumVarBinning("x").auto_binning(frame.assign(y=1), "y")
    pvt = ce.cre_pvt(pd.DataFrame({"b": [1, 2, 2], "t": [1, 1, 1]}), "b", "t")
    assert list(pvt.columns) == [0, 1, "n", "tr"]
    assert pvt[0].tolist() == [0, 0] and pvt["tr"].tolist() == [1.0, 1.0]


# ---- rates a re-balancing method cannot reach -------------------------------------------------------

def _rated(n_bad, n_good):
    return pd.DataFrame({"f": np.arange(n_bad + n_good, dtype=float), "y": [1] * n_bad + [0] * n_good})


UNREACHABLE = [
    # (sampler, frame (bad, good), the words of the refusal)
    (lambda: StratifiedSampler(target_rate=0.1).balance(_rated(20, 80), "y", "undersample"),
     r"target_rate 0.1 cannot be reached by under-sampling, which only removes good rows: with a bad rate of 0.2 "
     r"it must lie between 0.2 and 1.0"),
    (lambda: StratifiedSampler(target_rate=0).balance(_rated(20, 80), "y", "undersample"),
     r"target_rate 0.0 cannot be reached by under-sampling.*between 0.2 and 1.0"),
    (lambda: StratifiedSampler(target_rate=0.5).balance(_rated(0, 80), "y", "undersample"),
     r"target_rate 0.5 cannot be reached by under-sampling.*with a bad rate of 0.0 it must be 0.0"),
    (lambda: StratifiedSampler().balance(_rated(60, 40), "y", "undersample"),
     r"target_rate None \(a bad rate of 0.5\) cannot be reached by under-sampling.*between 0.6 and 1.0"),
    (lambda: StratifiedSampler(target_rate=1).balance(_rated(20, 80), "y", "oversample"),
     r"target_rate 1.0 cannot be reached by over-sampling, which only draws more bad rows: with a bad rate of 0.2 "
     r"it must lie from 0.2 up to, but not including, 1.0"),
    (lambda: StratifiedSampler(target_rate=0.1).balance(_rated(20, 80), "y", "oversample"),
     r"target_rate 0.1 cannot be reached by over-sampling"),
    (lambda: StratifiedSampler(target_rate=0.3).balance(_rated(0, 80), "y", "oversample"),
     r"with a bad rate of 0.0 it must be 0.0"),
    (lambda: SampleBalancer(target_ratio=0.3).fit_resample(*_xy(_rated(49, 51))),
     r"target_ratio 0.3 cannot be reached by random under-sampling, which only removes good rows: with a bad rate "
     r"of 0.49 it must lie between 0.49 and 1.0"),
    (lambda: SampleBalancer().fit_resample(*_xy(_rated(60, 40))),
     r"target_ratio None \(a bad rate of 0.5\) cannot be reached by random under-sampling"),
]


def _xy(df):
    return df[["f"]], df["y"]


@pytest.mark.parametrize("call, message", UNREACHABLE, ids=[
    "under below", "under 0", "under without bads", "under None, bads the larger", "over 1", "over below",
    "over without bads", "balancer below", "balancer None, bads the larger"])
def test_a_rate_out_of_reach_is_named(call, message):
    with pytest.raises(ValueError, match=message):
        call()


@pytest.mark.parametrize("method, rate, n_bad, n_good", [
    ("undersample", 0.4, 20, 80), ("undersample", 1.0, 20, 80), ("undersample", 0.2, 20, 80),
    ("undersample", 0.0, 0, 80), ("oversample", 0.4, 20, 80), ("oversample", 0.8, 60, 40),
])
def test_a_rate_in_reach_is_reached(method, rate, n_bad, n_good):
    out = StratifiedSampler(target_rate=rate, random_state=3).balance(_rated(n_bad, n_good), "y", method)
    assert out["y"].mean() == pytest.approx(rate, abs=0.01)


def test_balancer_reaches_a_rate_above_the_frames():
    X, y = SampleBalancer(target_ratio=0.6, random_state=1).fit_resample(*_xy(_rated(49, 51)))
    assert y.mean() == pytest.approx(0.6, abs=0.01) and len(X) == len(y)


# ---- category targets in the model and the custom-metric gains table --------------------------------

def test_lrmaster_statistics_of_a_category_target(frame):
    want = LRMaster().fit(frame, ["x"], "y")
    got = LRMaster().fit(frame.assign(y=frame["y"].astype("category")), ["x"], "y")
    assert got.get_aic() == pytest.approx(want.get_aic())
    assert got.get_bic() == pytest.approx(want.get_bic())


@pytest.mark.parametrize("dtype", ["Int64", "int64[pyarrow]", "category", "float64"])
def test_cust_gains_table_of_other_target_dtypes(frame, dtype):
    want = get_gains_table_by_cust_metrics(frame.copy(), "y", score="x", nbins=4, eval_metrics=["m"])
    got = get_gains_table_by_cust_metrics(frame.astype({"y": dtype}), "y", score="x", nbins=4, eval_metrics=["m"])
    pd.testing.assert_frame_equal(got, want, check_dtype=False)


# ---- seeds are integers ------------------------------------------------------------------------------

SEEDED = {
    "StratifiedSampler": lambda s: StratifiedSampler(random_state=s),
    "SampleBalancer": lambda s: SampleBalancer(random_state=s),
    "CohortDivider": lambda s: CohortDivider(random_state=s),
}


@pytest.mark.parametrize("make", SEEDED.values(), ids=SEEDED.keys())
@pytest.mark.parametrize("seed", [1.5, True, 5.0, np.float64(2.0)], ids=repr)
def test_a_seed_that_is_no_integer_is_refused(make, seed):
    with pytest.raises(ValueError, match=r"random_state must be an integer from 0 to 4294967295 \(a random seed\)"):
        make(seed)


def test_backward_elimination_refuses_a_seed_that_is_no_integer(frame):
    from Velmora.Model.Prune_Walk import backward_lgbm
    with pytest.raises(ValueError, match=r"seed must be an integer from 0 to 2147483647 \(a random seed\)"):
        # (a column the frame lacks: a seed read as 1 would fail on it at once)
        backward_lgbm(frame, ["nope"], "y", seed=1.5)


# ---- a long path in a FileNotFoundError is cut ---------------------------------------------------------

def test_a_long_missing_path_is_cut_keeping_its_file_name(tmp_path):
    path = str(tmp_path / ("d" * 200) / ("e" * 200) / ("f" * 200) / ("g" * 200) / ("h" * 200) / "model.skops")
    assert len(path.encode()) > 1024
    with pytest.raises(FileNotFoundError) as info:
        utils.load_model(path)
    text = str(info.value)
    assert "no such file" in text and text.endswith("/model.skops'") and "..." in text
    assert len(text) < 1024 + 100
    short = str(tmp_path / "missing.skops")
    with pytest.raises(FileNotFoundError, match="no such file") as info:
        utils.load_model(short)
    assert info.value.filename == short
