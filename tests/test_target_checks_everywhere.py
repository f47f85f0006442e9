"""One definition for the percentile target rates and the VIF, 0/1 targets checked on every call
that reads one (narrow integer targets summed without wrapping), and samplers that reach their
rate or say why."""
import warnings

import matplotlib
import numpy as np
import pandas as pd
import pytest

matplotlib.use("Agg")

from Velmora.Core import Cut_Engine as ce
from Velmora.Eval import score_lens as sl
from Velmora.Eval import Perf_Ledger as pl
from Velmora.Eval.Verdict_Desk import Model_Verdict_Desk
from Velmora.Feature.Trait_Scout import CorrelationFilter
from Velmora.Model import Boost_Desk as bd
from Velmora.Model import Prune_Walk as pw
from Velmora.Model.Logit_Desk import FeatureSelectionAnalyzer, LRMaster
from Velmora.Sample import Cohort_Divider as CD
from Velmora.Sample import Decline_Guess as DG

BINARY = r"must hold 1 \(bad\) and 0 \(good\), got"


def scored(n, seed=0):
    rng = np.random.default_rng(seed)
    s = rng.random(n)
    return (rng.random(n) < s).astype(int), s


# ---- the percentile table's own target rates -------------------------------------------------

@pytest.mark.parametrize("gains_table", [True, False])
def test_both_drivers_report_the_percentile_tables_rates(gains_table):
    y, s = scored(1221)
    pct = sl.calc_equid_pct(y, s, bins=10)
    assert pct["n"].iloc[-1] == 123   # the gains table's last bin holds 122 rows
    ev = sl.evaluate_performance({"a": {"y_true": y, "y_score": s}}, to_show=False, gains_table=gains_table)
    cmp = sl.comparison_performance({"a": {"y_true": y, "y_score_dict": {"m": s}}}, to_show=False)
    for res in (ev, cmp):
        assert res["Btm10%_TargetRate"].iloc[0] == pct["avg_true"].iloc[0]
        assert res["Top10%_TargetRate"].iloc[0] == pct["avg_true"].iloc[-1]


# ---- VIF without a constant, whatever the statsmodels release --------------------------------

def test_vif_is_the_uncentred_regression_on_the_other_columns():
    x = pd.DataFrame([[5.0, 1, 2], [6, 0, 3], [7, 2, 2], [5, 1, 5], [8, 3, 1], [6, 2, 4]], columns=list("abc"))
    # statsmodels 0.14.5's variance_inflation_factor on these rows.
    want = [12.03723062077838, 6.20907044065616, 4.103811514956578]
    np.testing.assert_allclose(CorrelationFilter.calculate_vif(x)["VIF"], want, rtol=1e-12)
    got = FeatureSelectionAnalyzer().compute_vif(x).set_index("feature")["VIF"]
    np.testing.assert_allclose(got[["a", "b", "c"]], want, rtol=1e-12)
    collinear = CorrelationFilter.calculate_vif(x.assign(d=2 * x["a"]))["VIF"]
    assert np.isinf(collinear.iloc[0]) and np.isinf(collinear.iloc[3])
    assert CorrelationFilter.calculate_vif(x[["a"]])["VIF"].tolist() == [1.0]


def _vif_frames():
    """Frames with and without a constant: independent columns with add_constant's column, correlated
    ones, a full set of dummies (an implicit constant), a zero column and an exact multiple."""
    rng = np.random.default_rng(1)
    n = 200
    ind = pd.DataFrame(rng.normal(size=(n, 3)) + [5, 3, 10], columns=["a", "b", "c"])
    cor = pd.DataFrame({"a": rng.normal(size=n)})
    cor["b"] = cor["a"] + 0.7 * rng.normal(size=n)
    cor["c"] = cor["a"] + cor["b"] + rng.normal(size=n) + 2
    third = np.arange(n) % 3
    dummies = pd.DataFrame({f"d{k}": (third == k) * 1.0 for k in range(3)}).assign(x=rng.normal(size=n))
    return {
        "add_constant": ind.assign(const=1.0)[["const", "a", "b", "c"]],
        "independent": ind,
        "correlated": cor,
        "correlated, constant": cor.assign(const=2.5),
        "dummies": dummies,
        "zero column": ind.assign(z=0.0),
        "collinear": cor.assign(d=2 * cor["a"]),
    }


@pytest.mark.parametrize("case", list(_vif_frames()))
def test_vif_is_statsmodels_014s_figure(case):
    # statsmodels 0.14 regresses on the other columns as they stand, its R^2 centred when they hold
    # a constant (explicit or implicit) and uncentred otherwise; 0.15 gives that figure with
    # standardize=False.
    import statsmodels
    from statsmodels.stats.outliers_influence import variance_inflation_factor

    x = _vif_frames()[case]
    kw = {} if tuple(map(int, statsmodels.__version__.split(".")[:2])) < (0, 15) else {"standardize": False}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")   # its condition-number warning, its divisions by zero
        want = np.array([variance_inflation_factor(x.to_numpy(), i, **kw) for i in range(x.shape[1])])
    if kw:
        want[want >= 1e15] = np.inf   # 0.15 clips R^2 at 1 - 1e-15: an exact multiple's inf is 1e15 there
    got = CorrelationFilter.calculate_vif(x)["VIF"].to_numpy()
    np.testing.assert_allclose(got, want, rtol=1e-9)
    both = FeatureSelectionAnalyzer().compute_vif(x).set_index("feature")["VIF"]
    np.testing.assert_allclose(both[list(x.columns)], want, rtol=1e-9)
    if case == "add_constant":
        # Three independent columns: about 1 each, as the textbook gives (0.2.0: 22, 11, 29).
        assert (got[1:] < 1.05).all()


def test_vif_does_not_depend_on_units():
    frames = _vif_frames()
    for case in ("correlated", "correlated, constant"):
        x = frames[case]
        want = CorrelationFilter.calculate_vif(x)["VIF"].to_numpy()
        scaled = x.assign(a=x["a"] * 1e9, b=x["b"] * 1e-9)
        np.testing.assert_allclose(CorrelationFilter.calculate_vif(scaled)["VIF"], want, rtol=1e-9)
        got = FeatureSelectionAnalyzer().compute_vif(scaled).set_index("feature")["VIF"]
        np.testing.assert_allclose(got[list(x.columns)], want, rtol=1e-9)
    # Beside a constant the figure is about the mean: an offset does not move it either (the
    # constant's own, regressed on the others without one, does move).
    x = frames["correlated, constant"]
    moved = CorrelationFilter.calculate_vif(x.assign(c=x["c"] + 1e6))["VIF"]
    np.testing.assert_allclose(moved[:3], CorrelationFilter.calculate_vif(x)["VIF"][:3], rtol=1e-6)


@pytest.mark.parametrize("value, held", [
    (np.nan, r"NaN in 2 row\(s\)"),
    (np.inf, r"\+inf in 2 row\(s\)"),
    (-np.inf, r"-inf in 2 row\(s\)"),
], ids=["nan", "+inf", "-inf"])
def test_vif_refuses_values_that_are_not_finite_by_column(value, held):
    x = _vif_frames()["correlated"]
    bad = x.assign(b=x["b"].where(x.index > 1, value))
    message = rf"column 'b' holds {held}; the VIF needs finite values \(fill or drop them first\)$"
    with pytest.raises(ValueError, match="^calculate_vif: " + message):
        CorrelationFilter.calculate_vif(bad)
    if np.isnan(value):
        # compute_vif counts a missing value as 0, a nullable column's NA too.
        filled = FeatureSelectionAnalyzer().compute_vif(bad).set_index("feature")["VIF"]
        want = CorrelationFilter.calculate_vif(bad.fillna(0))["VIF"].to_numpy()
        np.testing.assert_allclose(filled[list(x.columns)], want, rtol=1e-12)
        nullable = x.round().astype("Int64").assign(b=lambda d: d["b"].where(d.index > 1, pd.NA))
        with pytest.raises(ValueError, match="^calculate_vif: " + message):
            CorrelationFilter.calculate_vif(nullable)
        assert np.isfinite(FeatureSelectionAnalyzer().compute_vif(nullable)["VIF"]).all()
    else:
        with pytest.raises(ValueError, match="^compute_vif: " + message):
            FeatureSelectionAnalyzer().compute_vif(bad)


@pytest.mark.parametrize("call, what", [
    (CorrelationFilter.calculate_vif, "calculate_vif"),
    (lambda d: FeatureSelectionAnalyzer().compute_vif(d), "compute_vif"),
], ids=["calculate_vif", "compute_vif"])
def test_vif_refuses_a_frame_it_cannot_read_by_name(call, what):
    """No rows gave NaN for every column without a word; a date or a duration was read as its nanoseconds."""
    x = _vif_frames()["correlated"]
    with pytest.raises(ValueError, match=rf"^{what}: the data has no rows; the VIF needs at least one$"):
        call(x.iloc[:0])
    for column, held in ((pd.date_range("2020-01-01", periods=len(x)), r"datetime64\[\w+\]"),
                         (pd.to_timedelta(np.arange(len(x)), unit="D"), r"timedelta64\[\w+\]"),
                         (pd.Series(["a"] * len(x), dtype="string", index=x.index), "string"),
                         # the imaginary part was dropped without a word; object text ended in numpy's words
                         (x["a"] + 1j * x["b"], "complex128"),
                         (pd.Series(["a"] * len(x), dtype="object", index=x.index), "object")):
        with pytest.raises(TypeError, match=rf"^{what}: column 'd' holds {held} values; the VIF needs numbers$"):
            call(x.assign(d=column))
    # A bool column, a category of numbers and numbers held as objects are numbers.
    assert np.isfinite(call(x.assign(k=(x["a"] > 0), c=pd.Categorical(x["b"].round()),
                                     o=(x["a"] * 3).round().astype(int).astype(object)))["VIF"]).all()


# ---- narrow integer and bool targets ---------------------------------------------------------

@pytest.mark.parametrize("dtype", ["int8", "uint8", "int16", "uint16", "uint64", "bool", "Int8", "UInt8", "boolean"])
def test_narrow_targets_give_the_int64_table(dtype):
    y, s = scored(1003, 3)
    y[:600] = 1      # 600+ bad rows: more than an int8 or uint8 holds
    g = (s > 0.5).astype(int)
    with warnings.catch_warnings():
        warnings.simplefilter("error", RuntimeWarning)
        narrow = pd.Series(y).astype(dtype)
        for call in (lambda t: sl.calc_equid_pct(t, s, bins=4),
                     lambda t: sl.calc_equid_pct(t, s, y_group=g, bins=4),
                     lambda t: sl.calc_fixed_pct(t, s, bin_edges=[0, 0.3, 0.6, 1]),
                     lambda t: sl.calc_equid_dist(t, s, bins=4)):
            pd.testing.assert_frame_equal(call(narrow), call(y.astype("int64")))


# ---- every call that reads a 0/1 target refuses another one ----------------------------------

def frame_of(target, n=300, seed=1):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-x))).astype(int)
    return pd.DataFrame({"x": x, "x2": rng.normal(size=n), "s": 1 / (1 + np.exp(-x)), "y": target(y),
                         "split": 1 + (np.arange(n) % 4 == 0)})


ONE_TWO = lambda y: y + 1                                        # noqa: E731
TEXT = lambda y: np.where(y == 1, "bad", "good")                 # noqa: E731
CATEGORY = lambda y: pd.Categorical(np.where(y == 1, "bad", "good"))  # noqa: E731


def sampler(method):
    return lambda d: CD.StratifiedSampler(random_state=1).balance(d, "y", method)


CALLS = {
    "calc_equid_pct": lambda d: sl.calc_equid_pct(d["y"], d["s"]),
    "calc_fixed_pct": lambda d: sl.calc_fixed_pct(d["y"], d["s"], bin_edges=[0, 0.5, 1]),
    "comparison_performance": lambda d: sl.comparison_performance(
        {"a": {"y_true": d["y"], "y_score_dict": {"m": d["s"]}}}, to_show=False),
    "calc_roc": lambda d: sl.calc_roc(d["y"], d["s"]),
    "calc_pr": lambda d: sl.calc_pr(d["y"], d["s"]),
    "SampleBalancer": lambda d: CD.SampleBalancer(random_state=1).fit_resample(d[["x"]], d["y"]),
    "balance undersample": sampler("undersample"),
    "balance oversample": sampler("oversample"),
    "balance smote": sampler("smote"),
    "cre_pvt": lambda d: ce.cre_pvt(d.assign(b=d["x"] > 0), "b", "y"),
    "chi2_binning": lambda d: ce.chi2_binning(d, "x", tgt_name="y"),
    "stepwise_selection": lambda d: LRMaster().stepwise_selection(d, ["x", "x2"], "y", verbose=False),
    "select_sample_seed": lambda d: CD.select_sample_seed(d, "split", "s", "y", seed_range=(1, 2)),
    "SimpleAugmentInferrer": lambda d: DG.SimpleAugmentInferrer("y", "s").infer(d, d.drop(columns="y")),
    "FuzzyAugmentInferrer": lambda d: DG.FuzzyAugmentInferrer("y", "s").infer(d, d.drop(columns="y")),
    "ParcelingInferrer": lambda d: DG.ParcelingInferrer("y", "s", n_parcels=3).infer(d, d.drop(columns="y")),
    "get_perf_summary": lambda d: pl.get_perf_summary(d, None, d, "y", scr_name="s", display=False, to_show=False),
    "Model_Verdict_Desk": lambda d: Model_Verdict_Desk(d, "y", ["s"]),
    "xgbm_quick_train": lambda d: bd.xgbm_quick_train(d, d, ["x", "x2"], "y", None, {"n_estimators": 2}),
    "backward_xgbm": lambda d: pw.backward_xgbm(d, ["x", "x2"], "y"),
}


@pytest.mark.parametrize("target", [ONE_TWO, TEXT, CATEGORY], ids=["1/2", "text", "category"])
@pytest.mark.parametrize("name", list(CALLS))
def test_a_target_other_than_0_1_is_refused_by_name(name, target):
    d = frame_of(target)
    before = d.copy()
    with pytest.raises(ValueError, match=BINARY):
        CALLS[name](d)
    pd.testing.assert_frame_equal(d, before)


def test_a_category_0_1_target_is_read_by_its_values():
    d = frame_of(lambda y: pd.Categorical(y))
    plain = frame_of(lambda y: y)
    lr = LRMaster().stepwise_selection(d, ["x", "x2"], "y", verbose=False)
    assert lr == LRMaster().stepwise_selection(plain, ["x", "x2"], "y", verbose=False)
    pd.testing.assert_frame_equal(ce.cre_pvt(d.assign(b=d["x"] > 0), "b", "y"),
                                  ce.cre_pvt(plain.assign(b=plain["x"] > 0), "b", "y"))


# ---- samplers ----------------------------------------------------------------------------------

@pytest.mark.parametrize("bad_share", [0.9, 1.0])
def test_oversample_without_a_rate_refuses_a_mostly_bad_frame(bad_share):
    d = pd.DataFrame({"x": np.arange(300.0), "y": (np.arange(300) < 300 * bad_share).astype(int)})
    with pytest.raises(ValueError, match=r"target_rate None \(a bad rate of 0.5\) cannot be reached by over-sampling"):
        CD.StratifiedSampler().balance(d, "y", "oversample")


@pytest.mark.parametrize("rows", [2, 300])
def test_oversample_refuses_a_rate_close_to_1_before_drawing(rows):
    d = pd.DataFrame({"x": np.arange(float(rows)), "y": np.arange(rows) % 2})
    with pytest.raises(ValueError, match=r"target_rate 0.999999999 would take \d+ bad rows by over-sampling"):
        CD.StratifiedSampler(target_rate=1 - 1e-9).balance(d, "y", "oversample")
    out = CD.StratifiedSampler(target_rate=0.9, random_state=1).balance(d, "y", "oversample")
    assert out["y"].mean() == pytest.approx(0.9, abs=0.01)


@pytest.mark.parametrize("rows", [0, 300])
def test_sample_refuses_more_rows_than_the_frame_holds(rows):
    d = pd.DataFrame({"x": np.arange(float(rows)), "y": np.arange(rows) % 2})
    with pytest.raises(ValueError, match=rf"n_samples {rows + 1} is more than the {rows} rows"):
        CD.StratifiedSampler().sample(d, "y", n_samples=rows + 1)
    if rows:
        assert len(CD.StratifiedSampler().sample(d, "y", n_samples=rows)) == rows


# ---- one target rule, whatever the target is handed in as ------------------------------------

def _targets():
    y, s = scored(300, 5)
    return y, s


@pytest.mark.parametrize("shape", ["series", "array", "list"])
@pytest.mark.parametrize("call", ["calc_roc", "calc_pr", "calc_equid_pct", "evaluate_performance", "plot_kde_curve"])
def test_a_text_1_0_target_is_refused_as_a_series_an_array_and_a_list(call, shape):
    y, s = _targets()
    text = pd.Series(y.astype(str), dtype=object)
    given = {"series": text, "array": text.to_numpy(), "list": text.tolist()}[shape]
    calls = {"calc_roc": lambda t: sl.calc_roc(t, s), "calc_pr": lambda t: sl.calc_pr(t, s),
             "calc_equid_pct": lambda t: sl.calc_equid_pct(t, s),
             "evaluate_performance": lambda t: sl.evaluate_performance({"a": {"y_true": t, "y_score": s}},
                                                                       to_show=False),
             "plot_kde_curve": lambda t: sl.plot_kde_curve(t, {"m": s}, to_show=False)}
    with pytest.raises(ValueError, match=rf"{call}: y_true must hold 1 \(bad\) and 0 \(good\), got '\d', '\d'"):
        calls[call](given)


@pytest.mark.parametrize("value", [np.inf, -np.inf])
def test_an_infinite_target_is_refused_by_the_performance_summaries(value):
    y, s = _targets()
    bad = y.astype(float)
    bad[7] = value
    with pytest.raises(ValueError, match=rf"evaluate_performance: y_true must hold 1 \(bad\) and 0 \(good\), got {value}"):
        sl.evaluate_performance({"a": {"y_true": bad, "y_score": s}}, to_show=False)
    d = pd.DataFrame({"s": s, "y": bad})
    with pytest.raises(ValueError, match=r"must hold 1 \(bad\) and 0 \(good\), got -?inf"):
        pl.get_perf_summary(d, None, d, "y", scr_name="s", display=False, to_show=False)


def test_an_object_column_of_python_ints_is_the_int_column():
    d = frame_of(lambda y: y)
    o = d.assign(y=pd.Series([int(v) for v in d["y"]], dtype=object))
    pd.testing.assert_frame_equal(sl.calc_pr(o["y"], o["s"]), sl.calc_pr(d["y"], d["s"]))
    np.testing.assert_array_equal(LRMaster().fit(o, ["x"], "y").model.coef_, LRMaster().fit(d, ["x"], "y").model.coef_)
    assert LRMaster().stepwise_selection(o, ["x", "x2"], "y", verbose=False) == \
        LRMaster().stepwise_selection(d, ["x", "x2"], "y", verbose=False)
    smote = CD.StratifiedSampler(random_state=1, target_rate=0.5).balance(o.drop(columns="split"), "y", "smote")
    want = CD.StratifiedSampler(random_state=1, target_rate=0.5).balance(d.drop(columns="split"), "y", "smote")
    pd.testing.assert_frame_equal(smote, want)


def test_a_missing_target_is_refused_by_name_where_a_library_fits_it():
    d = frame_of(lambda y: y.astype(float))
    d.loc[4, "y"] = np.nan
    for call in (lambda: sl.calc_pr(d["y"], d["s"]), lambda: LRMaster().fit(d, ["x"], "y"),
                 lambda: LRMaster().stepwise_selection(d, ["x", "x2"], "y", verbose=False),
                 lambda: CD.StratifiedSampler(random_state=1).balance(d.drop(columns="split"), "y", "smote")):
        with pytest.raises(ValueError, match=r"must hold 1 \(bad\) and 0 \(good\), got nan"):
            call()


@pytest.mark.parametrize("method", ["random", "nearmiss", "tomek", "enn"])
@pytest.mark.parametrize("kind", ["float", "Int64"])
def test_sample_balancer_refuses_a_missing_target_by_every_method(method, kind):
    """The random draw dropped the rows of a missing label (240 of 300 back, no word) where the neighbour
    methods refused it: one rule, the refusal, and the caller's labels unchanged."""
    d = frame_of(lambda y: y)
    y = d["y"].astype(kind)
    y.iloc[[3, 9]] = np.nan if kind == "float" else pd.NA
    before = y.copy()
    with pytest.raises(ValueError, match=r"^SampleBalancer\.fit_resample: y must hold 1 \(bad\) and 0 \(good\), "
                                         r"got nan$"):
        CD.SampleBalancer(method, random_state=1).fit_resample(d[["x"]], y)
    pd.testing.assert_series_equal(y, before)


def test_dask_counts_refuse_a_text_target_by_name():
    dd = pytest.importorskip("dask.dataframe")
    from Velmora.Core import Dask_Bridge as DB
    d = frame_of(TEXT)
    ddf = dd.from_pandas(d.assign(c=np.where(d["x"] > 0, "a", "b")), npartitions=2)
    with pytest.raises(ValueError, match=r"bin_counts: target column 'y' must hold 1 \(bad\) and 0 \(good\)"):
        DB.bin_counts(ddf, "x", [-10.0, 0.0, 10.0], "y")
    with pytest.raises(ValueError, match=r"code_counts: target column 'y' must hold 1 \(bad\) and 0 \(good\)"):
        DB.code_counts(ddf, "c", ["a", "b"], "y")


@pytest.mark.parametrize("dtype", [object, "string", "category"])
def test_calculate_psi_names_a_text_column(dtype):
    from Velmora.Feature.Drift_Gauge import calculate_psi
    d = pd.DataFrame({"t": np.where(np.arange(40) % 3, "a", "b")}).astype({"t": dtype})
    with pytest.raises(TypeError, match=r"calculate_psi \(expected\): column 't' must be numeric, got dtype"):
        calculate_psi(d, d, "t")
    numbers = pd.DataFrame({"t": pd.Categorical(np.arange(40) % 4)})
    assert calculate_psi(numbers, numbers, "t") == calculate_psi(numbers.astype(int), numbers.astype(int), "t")
