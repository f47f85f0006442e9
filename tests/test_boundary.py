"""The native boundary: hostile input gets an ordinary Python error, and a failing call leaves the caller's data
as it was."""
import math
import os
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import Velmora.Eval.Perf_Ledger as pl
import Velmora.Eval.score_lens as sl
from Velmora.Core import Cut_Engine as ce
from Velmora.Core.Cipher_Veil import TextEncryptor
from Velmora.Core.Trend_Probe import calculate_slope_numpy
from Velmora.Core.utils import calc_woe, load_model, save_model

pytestmark = pytest.mark.filterwarnings("ignore::UserWarning", "ignore::FutureWarning", "ignore::RuntimeWarning")

DIFFERENT = "must be different columns"
DUPLICATED = "selects 2 columns"


def _scored(n=40, seed=0):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    return pd.DataFrame({"x": s, "y": (rng.random(n) < s).astype(int), "z": rng.normal(size=n)})


def _dup(frame, name):
    """`frame` with a second column named `name`."""
    out = frame.copy()
    out.insert(len(out.columns), "__tmp", out[name] * 2)
    return out.rename(columns={"__tmp": name})


# ---- 1, 2: one column per name, score and target different columns -----------------------------------------

SAME_COLUMN = {
    "super_binning": lambda d: ce.super_binning(d, "x", "x", chi2_method=True),
    "Binning.run": lambda d: ce.Binning(d, "x", tgt_name="x", chi2_method=True).run(),
    "chi2_binning": lambda d: ce.chi2_binning(d, "x", tgt_name="x", init_points=[0.5]),
    "auto_binning": lambda d: ce.NumVarBinning("x").auto_binning(d, "x"),
    "cre_pvt": lambda d: ce.cre_pvt(d, "x", "x"),
    "quick_binning tree": lambda d: ce.quick_binning(d, "x", tree_binning=True, target="x"),
    "get_gains_table": lambda d: pl.get_gains_table(d, "x", score="x", chi2_method=True),
    "gains table, quick path": lambda d: pl.get_gains_table(d, "x", score="x"),
    "GainsTableCalculator": lambda d: pl.GainsTableCalculator(d, "x", score="x", chi2_method=True).calculate(),
    "custom metrics": lambda d: pl.get_gains_table_by_cust_metrics(d, "x", score="x", eval_metrics=["z"]),
    "cross_risk": lambda d: pl.cross_risk(d, ["x", "z"], "x", [2, 2], chi2_method=True),
    "get_perf_summary": lambda d: pl.get_perf_summary(d, None, d, "x", scr_name="x", display=False),
}


@pytest.mark.parametrize("call", SAME_COLUMN.values(), ids=SAME_COLUMN.keys())
def test_score_and_target_in_one_column_are_refused(call):
    df = _scored()
    before = df.copy()
    with pytest.raises(ValueError, match=DIFFERENT):
        call(df)
    pd.testing.assert_frame_equal(df, before)


DUPLICATED_NAME = {
    "modify_cutpoints": (lambda d: ce.NumVarBinning("x").modify_cutpoints(d, [0.5]), "x"),
    "apt_binning": (lambda d: ce.NumVarBinning("x").apt_binning(d, [0.5]), "x"),
    "equi_binning": (lambda d: ce.NumVarBinning("x").equi_binning(d), "x"),
    "auto_binning target": (lambda d: ce.NumVarBinning("x").auto_binning(d, "y"), "y"),
    "quick_binning": (lambda d: ce.quick_binning(d, "x"), "x"),
    "run_binning": (lambda d: ce.run_binning(d, "x"), "x"),
    "chi2_binning": (lambda d: ce.chi2_binning(d, "x", tgt_name="y"), "y"),
    "super_binning": (lambda d: ce.super_binning(d, "x", "y", chi2_method=True), "y"),
    "gains table score": (lambda d: pl.get_gains_table(d, "y", score="x"), "x"),
    "gains table target": (lambda d: pl.get_gains_table(d, "y", score="x"), "y"),
    "custom metrics": (lambda d: pl.get_gains_table_by_cust_metrics(d, "y", score="x", eval_metrics=[]), "x"),
    "grouped gains": (lambda d: pl.get_gains_table(d, "y", score="x", grp_name="z", min_data_size=1), "z"),
    "tie_score_rate": (lambda d: pl.tie_score_rate(d, "x"), "x"),
    "cross_risk": (lambda d: pl.cross_risk(d, ["x", "z"], "y", [2, 2]), "x"),
    "get_perf_summary": (lambda d: pl.get_perf_summary(d, None, d, "y", scr_name="x", display=False), "y"),
    "PerformanceEvaluator": (lambda d: pl.PerformanceEvaluator("y", scr_name="x").add_dataset("a", d).evaluate(
        display=False), "x"),
    "calc_woe": (lambda d: calc_woe(d, "x", "z"), "x"),
    "slope": (lambda d: calculate_slope_numpy(d, "x"), "x"),
}


@pytest.mark.parametrize("call,name", DUPLICATED_NAME.values(), ids=DUPLICATED_NAME.keys())
def test_duplicated_column_name_is_refused(call, name):
    df = _dup(_scored(), name)
    before = df.copy()
    with pytest.raises(ValueError, match=DUPLICATED):
        call(df)
    pd.testing.assert_frame_equal(df, before)


def test_pivot_with_a_duplicated_count_column_is_refused():
    pvt = pd.DataFrame([[1.0, 2, 3, 3, 0.5], [4, 5, 6, 9, 0.5]], columns=[0, 1, 0, "n", "tr"])
    with pytest.raises(ValueError, match="column 0 " + DUPLICATED):
        ce.chi2_auto_binning(pvt, 5, 1)


def test_score_unique_rate_takes_one_dimension():
    with pytest.raises(ValueError, match="score must be one-dimensional"):
        pl.score_unique_rate(None, np.zeros((3, 2)))


# ---- 3: categories and codes of the quick path agree --------------------------------------------------------

@pytest.mark.parametrize("values", [[42.0, -1e308], [1e308, -1e308, 0.0], [5e307, 5e307 + 1e292, 1.0]])
def test_quick_binning_matches_pandas_on_extreme_values(values):
    """pandas' bin for every row, one category per pair of neighbouring edges:
    pandas' own categories where its rounded labels keep them apart, the exact
    edges' intervals where they merge some (edges near the largest doubles)."""
    df = pd.DataFrame({"x": values})
    binned, edges = ce.quick_binning(df, "x", nbins=10, precision=0)
    expect, expect_edges = pd.cut(df["x"].round(0), bins=edges, retbins=True)
    np.testing.assert_array_equal(edges, expect_edges)
    codes = pd.cut(df["x"].round(0), bins=edges, labels=False)
    assert list(binned.cat.codes) == list(codes.fillna(-1).astype(int))
    assert len(binned.cat.categories) == len(edges) - 1
    if len(expect.cat.categories) == len(edges) - 1:
        pd.testing.assert_series_equal(binned, expect)
    else:
        pd.testing.assert_index_equal(binned.cat.categories, pd.IntervalIndex.from_breaks(edges, closed="right"))


# ---- 4: caller-sized loops --------------------------------------------------------------------------------

@pytest.mark.parametrize("bins", [10**6, 2**31 - 1, 10**11, 2**70])
def test_equid_pct_with_more_bins_than_rows_returns_at_once(bins):
    y, s = np.array([0, 1] * 5), np.arange(10.0)
    if bins > 2**31 - 1:
        # Past the bound every count has: refused by name, at once.
        with pytest.raises(ValueError, match=f"bins must be at most 2147483647, got {bins}"):
            sl.calc_equid_pct(y, s, bins=bins)
        return
    got = sl.calc_equid_pct(y, s, bins=bins)
    expect = sl.calc_equid_pct(y, s, bins=11)   # any count above the row count puts every row in the last bin
    pd.testing.assert_frame_equal(got, expect)
    assert got["thresholds"].tolist() == [100.0]


def test_equid_pct_counts_still_fill_every_bin():
    y, s = np.array([0, 1] * 6), np.arange(12.0)
    t = sl.calc_equid_pct(y, s, bins=4)
    assert t["thresholds"].tolist() == [25.0, 50.0, 75.0, 100.0] and t["n"].tolist() == [3, 3, 3, 3]


# ---- 5: a failing call writes nothing ---------------------------------------------------------------------

@pytest.mark.parametrize("names", [("bin_num", "bin_range"), ("t", "x")])
def test_run_binning_failure_leaves_the_frame_alone(names):
    df = pd.DataFrame({"x": [0.5, 1.5, 5.0], "t": [0, 1, 0]})
    before = df.copy()
    with pytest.raises(ValueError, match="1 row\\(s\\) of column 'x' fall outside the bin edges"):
        ce.run_binning(df, "x", nbins=[0, 1, 2], bin_colnames=names)
    pd.testing.assert_frame_equal(df, before)


def test_binning_class_failure_leaves_its_data_alone():
    df = pd.DataFrame({"x": [0.5, 1.5, 5.0], "t": [0, 1, 0]})
    b = ce.Binning(df, "x", nbins=[0, 1, 2])
    with pytest.raises(ValueError, match="fall outside the bin edges"):
        b.run()
    assert list(b.data.columns) == ["x", "t"]


def test_super_binning_failing_chi2_pass_leaves_the_frame_alone():
    df = pd.DataFrame({"x": [0.0], "y": [0]})   # one class: nothing for the chi-square merge to compare
    with pytest.raises(ValueError, match=r"^chi2_binning: target column 'y' holds only 0 \(good\) in the rows to "
                                         r"bin; the chi-square merge needs both 1 \(bad\) and 0 \(good\)$"):
        ce.super_binning(df, "x", "y", chi2_method=True)
    assert list(df.columns) == ["x", "y"]


def test_super_binning_chi2_still_leaves_the_quick_columns_in_the_frame():
    df = _scored(200)
    quick = df.copy()
    ce.run_binning(quick, "x", bin_colnames=("a", "b"), ascending=True)
    ce.super_binning(df, "x", "y", chi2_method=True, bin_colnames=("a", "b"))
    pd.testing.assert_frame_equal(df, quick)


@pytest.mark.parametrize("call", [
    lambda d: ce.run_binning(d, "x"),
    lambda d: ce.run_binning(d, "x", nbins=3, include_missing=False, equal_freq=False),
    lambda d: ce.run_binning(d, "x", tree_binning=True, target="y"),
    lambda d: ce.super_binning(d, "x", "y"),
    lambda d: ce.Binning(d, "x").run(),
    lambda d: pl.get_gains_table(d, "y", score="x"),
])
@pytest.mark.parametrize("n_neg", [1, 40])
def test_minus_inf_without_given_edges_is_named(call, n_neg):
    # Was "run_binning: 1 row(s) of column 'x' fall outside the bin edges" for edges the caller never gave.
    df = _scored(200)
    df.loc[: n_neg - 1, "x"] = -np.inf
    before = df.copy()
    with pytest.raises(ValueError, match=f"column 'x' holds -inf in {n_neg} row\\(s\\)"):
        call(df)
    pd.testing.assert_frame_equal(df, before)


def test_minus_inf_with_given_edges_keeps_the_edge_message():
    df = _scored(200)
    df.loc[0, "x"] = -np.inf
    before = df.copy()
    for call in (lambda: ce.run_binning(df, "x", nbins=[-np.inf, 0.0, np.inf]),
                 lambda: pl.get_gains_table(df, "y", score="x", nbins=[-np.inf, 0.0, np.inf])):
        with pytest.raises(ValueError, match="1 row\\(s\\) of column 'x' fall outside the bin edges"):
            call()
        pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("call", [
    lambda d: ce.run_binning(d, "x", nbins=5),
    lambda d: ce.run_binning(d, "x", nbins=5, equal_freq=False),
    lambda d: pl.get_gains_table(d, "y", score="x", nbins=5),
    lambda d: pl.get_gains_table_by_cust_metrics(d, "y", score="x", nbins=5, eval_metrics=["z"]),
    lambda d: pl.cross_risk(d, ["x", "z"], "y", [5, 2]),
], ids=["run_binning", "equal width", "gains", "custom metrics", "cross_risk"])
@pytest.mark.parametrize("n_pos", [200, 60])
def test_plus_inf_cut_points_are_named(call, n_pos):
    # Equal-frequency cut points between infinities are NaN: was pandas' "bins must increase monotonically."
    df = _scored(200)
    df.loc[: n_pos - 1, "x"] = np.inf
    before = df.copy()
    with pytest.raises(ValueError, match=rf"column 'x' holds \+inf in {n_pos} row\(s\)"):
        call(df)
    pd.testing.assert_frame_equal(df, before)


def test_a_single_plus_inf_still_falls_in_the_last_bin():
    df = _scored(200)
    df.loc[0, "x"] = np.inf
    out, edges = ce.run_binning(df, "x", nbins=5, ascending=True)
    assert edges[-1] == np.inf and np.isfinite(edges[1:-1]).all()
    assert out.loc[0, "bin_num"] == out["bin_num"].max()


# ---- 6: +inf in the variable binner -------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda d: ce.NumVarBinning("x").equi_binning(d, bins=10),
    lambda d: ce.NumVarBinning("x").equi_binning(d, bins=3, equi_method="equid"),
    lambda d: ce.NumVarBinning("x").auto_binning(d, "y"),
    lambda d: ce.NumVarBinning("x").modify_cutpoints(d, [2.0]),
    lambda d: ce.chi2_binning(d, "x", tgt_name="y"),
], ids=["equif", "equid", "auto", "modify", "chi2_binning"])
def test_positive_infinity_is_refused_not_dropped(call):
    df = pd.DataFrame({"x": [1.0, 2, 3, 4, 5, 6, 7, 8, np.inf] * 10, "y": [0, 1, 0] * 30})
    with pytest.raises(ValueError, match=r"holds \+inf"):
        call(df)


def test_negative_infinity_keeps_its_bin():
    df = pd.DataFrame({"x": [-np.inf, 1.0, 2, 3]})
    binned = ce.NumVarBinning("x").equi_binning(df, bins=10)
    assert binned.notna().all()


# ---- 7: data values in file names -----------------------------------------------------------------------------

def test_group_values_with_separators_stay_in_the_report_directory(tmp_path):
    rng = np.random.default_rng(3)

    def frame(n, groups=None):
        s = rng.random(n)
        df = pd.DataFrame({"y": (rng.random(n) < s).astype(int), "s": s})
        if groups is not None:
            df["m"] = groups
        return df

    oot = frame(240, np.repeat(["2024/01", "../up", "..\\win"], 80))
    out = tmp_path / "rep"
    out.mkdir()
    r = pl.get_perf_summary(frame(200), None, oot, "y", scr_name="s", oot_grp_name="m", min_data_size=50,
                            rpt_save_path=str(out / "perf.csv"), display=False)
    assert r["m"].unique().tolist() == ["../up", "..\\win", "2024/01"]
    assert sorted(p.name for p in out.iterdir()) == ["perf_.._up.csv", "perf_.._win.csv", "perf_2024_01.csv"]
    assert sorted(p.name for p in tmp_path.iterdir()) == ["rep"]


def test_target_names_in_figure_names_stay_in_the_directory(tmp_path):
    rng = np.random.default_rng(4)
    s = rng.random(200)
    df = pd.DataFrame({"s": s, "a/b": (rng.random(200) < s).astype(int), "c": (rng.random(200) < s).astype(int)})
    ev = pl.PerformanceEvaluator(["a/b", "c"], scr_name="s")
    ev.add_dataset("ins", df)
    ev.evaluate(fig_save_path=str(tmp_path / "ev.png"), display=False)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["ev_a_b.png", "ev_c.png"]


# ---- 8: text target -----------------------------------------------------------------------------------------

@pytest.mark.parametrize("call", [
    lambda d: pl.get_gains_table(d, "y", score="s"),
    lambda d: pl.get_gains_table(d, "y", score="s", retSummary=True),
    lambda d: pl.get_gains_table_by_cust_metrics(d, "y", score="s", eval_metrics=[]),
], ids=["gains", "summary", "custom"])
def test_text_target_raises_type_error(call):
    df = pd.DataFrame({"s": [1.0, 2, 3, 4], "y": ["good", "bad", "good", "bad"]})
    before = df.copy()
    with pytest.raises(TypeError, match="target column 'y' must hold numbers"):
        call(df)
    pd.testing.assert_frame_equal(df, before)


def test_text_target_on_the_model_path_fails_before_scoring():
    df = pd.DataFrame({"x1": [0.1, 0.5, 0.9, 0.3], "y": ["good", "bad", "good", "bad"]})
    model = LogisticRegression().fit(df[["x1"]], [0, 1, 0, 1])
    before = df.copy()
    with pytest.raises(TypeError, match="must hold numbers"):
        pl.get_gains_table(df, "y", model=model, varlist=["x1"])
    pd.testing.assert_frame_equal(df, before)   # no _mdl_scr column left behind


def test_numbers_held_as_objects_still_count_as_a_target():
    df = pd.DataFrame({"s": [1.0, 2, 3, 4] * 5, "y": pd.Series([0, 1, 0, 1] * 5, dtype=object)})
    t = pl.get_gains_table(df, "y", score="s", nbins=2)
    assert t["N_BAD"].sum() == 10


# ---- 9: tokens that are not Base64 text ---------------------------------------------------------------------

@pytest.mark.parametrize("token", ["中", "AAA=中", "AAAA\u00e9"])
def test_decrypt_refuses_non_ascii_tokens(token):
    with pytest.raises(ValueError, match="Decrypt Failed") as info:
        TextEncryptor("k3y").decrypt(token)
    assert "ASCII" in str(info.value.__context__)


def test_decrypt_of_an_empty_text_token_still_works():
    enc = TextEncryptor("k3y")
    assert enc.decrypt(enc.encrypt("")) == "" and enc.decrypt("AAA=") == ""


# ---- 10: messages that name the argument ----------------------------------------------------------------------

MESSAGES = {
    "huge bin count": (lambda: ce.quick_binning(pd.DataFrame({"x": [1.0, 2, 3]}), "x", nbins=2**70,
                                                min_bin_prop=1e-300), ValueError, "nbins must be at most 2147483647, got 1180591620717411303424"),
    "2-d score": (lambda: sl.calc_roc(np.array([0, 1]), np.zeros((2, 2))), ValueError,
                  r"calc_roc: y_score must be one-dimensional, got an array of shape \(2, 2\)"),
    "lengths": (lambda: sl.calc_roc(np.array([0, 1, 1]), np.array([0.1, 0.2])), ValueError,
                "calc_roc: y_true has 3 values, expected 2"),
    "pr lengths": (lambda: sl.calc_pr(np.array([0, 1, 1]), np.array([0.1, 0.2])), ValueError,
                   "calc_pr: y_true has 3 values, expected 2"),
    "pct 2-d": (lambda: sl.calc_equid_pct(np.array([0, 1]), np.zeros((2, 2))), ValueError,
                "calc_equid_pct: y_score must be one-dimensional"),
    "dist groups": (lambda: sl.calc_equid_dist(np.array([0, 1]), np.array([0.1, 0.2]), y_group=[1]), ValueError,
                    "calc_equid_dist: y_group has 1 values, expected 2"),
    "fixed lengths": (lambda: sl.calc_fixed_pct([0, 1, 1], [0.1, 0.2], bin_edges=[-np.inf, np.inf]), ValueError,
                      "calc_fixed_pct: y_true has 3 values"),
    "one bin name": (lambda: ce.run_binning(pd.DataFrame({"x": [1.0, 2, 3]}), "x", bin_colnames=("a",)), IndexError,
                     "bin_colnames must hold two column names"),
    "long text": (lambda: TextEncryptor("k").encrypt("a" * 70000), OverflowError,
                  "text is 70000 bytes long in UTF-8; at most 65535 bytes"),
}


@pytest.mark.parametrize("call,error,message", MESSAGES.values(), ids=MESSAGES.keys())
def test_errors_name_the_argument(call, error, message):
    with pytest.raises(error, match=message):
        call()


def test_bin_count_far_below_zero_is_refused_by_name():
    # A count beyond 64 bits is compared as the integer it is (it once gave one bin).
    with pytest.raises(ValueError, match=r"^nbins must be a positive integer or a list of bin edges, got -1180"):
        ce.quick_binning(pd.DataFrame({"x": [1.0, 2, 3]}), "x", nbins=-2**70)


# ---- save_model / load_model -----------------------------------------------------------------------------------

class _Note:
    pass


def test_save_model_refuses_what_load_model_would_refuse(tmp_path):
    model = LogisticRegression().fit([[0.0], [1.0]], [0, 1])
    model.note = _Note()
    path = tmp_path / "m.skops"
    with pytest.raises(ValueError, match=r"it holds classes load_model does not load \['test_boundary._Note'\]; nothing is written$"):
        save_model(model, str(path))
    assert not path.exists()
    plain = LogisticRegression().fit([[0.0], [1.0]], [0, 1])
    save_model(plain, str(path))
    assert load_model(str(path)).coef_.tolist() == plain.coef_.tolist()


# ---- density panel bandwidth -------------------------------------------------------------------------------------

def _gauss_density(x, values, h):
    return np.exp(-0.5 * ((x[:, None] - values[None, :]) / h) ** 2).sum(1) / (len(values) * h * math.sqrt(2 * math.pi))


@pytest.mark.parametrize("bins", [10, 20])
def test_density_curves_use_a_kernel_of_half_a_bin(bins):
    rng = np.random.default_rng(0)
    s = rng.beta(2, 5, 400)
    y = (rng.random(400) < s).astype(int)
    fig, ax = plt.subplots()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        getattr(sl, "__plot_single_kde_axes")(y, s, bins, ax, sl.fontdicts["main"])
    lines = {line.get_label(): line for line in ax.lines}
    for label, cls in (("Neg KDE", 0), ("Pos KDE", 1)):
        x, got = lines[label].get_xdata(), lines[label].get_ydata()
        np.testing.assert_allclose(got, _gauss_density(x, s[y == cls], 1 / (2 * bins)), rtol=1e-9, atol=1e-12)
    # Smooth: far fewer local maxima than the jagged curve a bandwidth of a fraction of the spread gives.
    neg = lines["Neg KDE"].get_ydata()
    peaks = np.sum((neg[1:-1] > neg[:-2]) & (neg[1:-1] > neg[2:]))
    assert peaks <= 3


def test_density_curves_of_the_credit_data_are_smooth():
    data = pd.read_csv(os.path.join(os.path.dirname(__file__), "..", "examples", "data", "credit_data.csv"))
    y = (data.pop("Status") == "bad").astype(int).to_numpy()
    x = data[["Seniority", "Income", "Debt", "Amount", "Age"]].fillna(0)
    x = (x - x.mean()) / x.std()
    score = LogisticRegression(max_iter=500).fit(x, y).predict_proba(x)[:, 1]
    fig, ax = plt.subplots()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        getattr(sl, "__plot_single_kde_axes")(y, score, 20, ax, sl.fontdicts["main"])
    for line in ax.lines:
        if "KDE" in line.get_label():
            d = line.get_ydata()
            assert np.sum((d[1:-1] > d[:-2]) & (d[1:-1] > d[2:])) <= 4, line.get_label()


def test_density_curve_of_scores_without_spread_is_skipped_quietly():
    fig, ax = plt.subplots()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        getattr(sl, "__plot_multi_kde_axes")(np.array([0, 1, 0]), {"a": np.array([0.5, 0.5, 0.5])}, 10, ax,
                                             sl.fontdicts["main"])
    assert [line.get_label() for line in ax.lines if "KDE" in line.get_label()] == []


def test_file_helpers_keep_their_directory_spelling(tmp_path):
    # A relative report path stays relative after a group label is added.
    cwd = os.getcwd()
    os.chdir(tmp_path)
    try:
        rng = np.random.default_rng(5)
        s = rng.random(120)
        oot = pd.DataFrame({"y": (rng.random(120) < s).astype(int), "s": s, "m": ["a/b"] * 120})
        pl.get_perf_summary(oot, None, oot, "y", scr_name="s", oot_grp_name="m", min_data_size=10,
                            rpt_save_path="perf.csv", display=False)
        assert sorted(os.listdir(".")) == ["perf_a_b.csv"]
    finally:
        os.chdir(cwd)
