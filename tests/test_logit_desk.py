"""Velmora.Model.Logit_Desk: fitting helpers, coefficient statistics,
information criteria, feature screening and the LRMaster class."""
import logging
import pathlib
import types
import warnings

import numpy as np
import pandas as pd
import pytest
from sklearn.linear_model import LogisticRegression

import Velmora.Model.Logit_Desk as ld

DATA = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "credit_data.csv"
NUMERIC = ["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price"]
DEFAULTS = LogisticRegression().get_params()
# An unpenalised fit in the terms of the installed release, which warns on the
# others: `penalty=None` before scikit-learn 1.8, `C=inf` on 1.8 and 1.9
# (`penalty` deprecated), `alpha=0` from 1.10 (`C` deprecated).
UNPENALISED = ({"alpha": 0.0} if "alpha" in DEFAULTS
               else {"C": np.inf} if DEFAULTS.get("penalty") == "deprecated" else {"penalty": None})
# A weak penalty (C=1e6 where C is the release's parameter).
WEAK = {"alpha": 1e-6} if "alpha" in DEFAULTS else {"C": 1e6}
EXACT = {**UNPENALISED, "solver": "newton-cholesky", "tol": 1e-12, "max_iter": 1000}
LOGGER = "Velmora.Model.Logit_Desk"


@pytest.fixture(scope="module")
def credit():
    """The credit data with a 0/1 target and five-bin WOE features (missing: a bin of its own)."""
    df = pd.read_csv(DATA)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    feats = []
    for c in NUMERIC:
        bins = pd.qcut(df[c].rank(method="first"), 5, labels=False).fillna(-1)
        g = df.groupby(bins)["target"].agg(["sum", "count"])
        good = g["count"] - g["sum"]
        df[c + "_woe"] = bins.map(np.log((g["sum"] / g["sum"].sum()) / (good / good.sum())))
        feats.append(c + "_woe")
    return types.SimpleNamespace(df=df, feats=feats)


@pytest.fixture(scope="module")
def exact_fit(credit):
    return ld.lr_model(credit.df[credit.feats], credit.df["target"], None, None, EXACT)


def info_records(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER and r.levelno == logging.INFO]


# ---- coefficient statistics -------------------------------------------------------


def test_statistics_match_statsmodels(credit, exact_fit):
    sm = pytest.importorskip("statsmodels.api")
    x, y = credit.df[credit.feats], credit.df["target"]
    table = ld.get_lr_statsmodel_summary(exact_fit, x, y)
    ref = sm.Logit(y, sm.add_constant(x)).fit(disp=0, method="newton", tol=1e-12)
    assert table.index.tolist() == ["Intercept"] + credit.feats
    assert table.columns.tolist() == ["coef", "std_err", "z", "p_value", "ci_lower", "ci_upper"]
    assert (table.dtypes == np.float64).all()
    np.testing.assert_allclose(table["coef"], ref.params, atol=1e-6)
    np.testing.assert_allclose(table["std_err"], ref.bse, atol=1e-6)
    np.testing.assert_allclose(table["z"], ref.tvalues, atol=1e-6)
    np.testing.assert_allclose(table["p_value"], ref.pvalues, atol=1e-6)
    np.testing.assert_allclose(table["ci_lower"], table["coef"] - 1.96 * table["std_err"], rtol=0, atol=0)
    np.testing.assert_allclose(table["ci_upper"], table["coef"] + 1.96 * table["std_err"], rtol=0, atol=0)
    # The information criteria are statsmodels' too (k counts the intercept).
    assert ld.compute_aic(exact_fit, x, y) == pytest.approx(ref.aic, abs=1e-6)
    assert ld.compute_bic(exact_fit, x, y) == pytest.approx(ref.bic, abs=1e-6)


@pytest.mark.parametrize("layout", ["C", "F", "strided", "int"])
def test_information_matrix_equals_dense_product(layout):
    """The native X'WX equals the dense X' diag(w) X for every memory layout of x."""
    rng = np.random.default_rng(3)
    base = rng.normal(size=(400, 8))
    if layout == "int":
        base = rng.integers(-3, 4, size=(400, 8))
    y = (rng.random(400) < 1 / (1 + np.exp(-base[:, 0]))).astype(int)
    x = {"C": np.ascontiguousarray(base), "F": np.asfortranarray(base), "int": base,
         "strided": np.repeat(base, 2, axis=1)[::1, ::2]}[layout]
    model = LogisticRegression().fit(x, y)
    p = model.predict_proba(x)[:, 1]
    d = np.column_stack([np.ones(len(x)), x])
    cov = np.linalg.inv(d.T @ np.diag(p * (1 - p)) @ d)
    table = ld.get_lr_statsmodel_summary(model, x, y)
    np.testing.assert_allclose(table["std_err"], np.sqrt(np.diag(cov)), rtol=1e-10)
    assert table.index.tolist() == ["Intercept"] + [f"x{i}" for i in range(8)]


def test_statistics_with_row_major_probabilities():
    """A model whose predict_proba is C-ordered (column 1 a strided view, as in
    newer scikit-learn releases) gives the same table."""
    rng = np.random.default_rng(5)
    x = rng.normal(size=(300, 4))
    y = (rng.random(300) < 1 / (1 + np.exp(-x[:, 0]))).astype(int)
    model = LogisticRegression().fit(x, y)

    class RowMajor:
        coef_, intercept_ = model.coef_, model.intercept_

        @staticmethod
        def predict_proba(a):
            return np.ascontiguousarray(model.predict_proba(a))

    assert not RowMajor.predict_proba(x)[:, 1].flags.c_contiguous
    pd.testing.assert_frame_equal(ld.get_lr_statsmodel_summary(RowMajor(), x, y),
                                  ld.get_lr_statsmodel_summary(model, x, y))
    p = model.predict_proba(x)[:, 1]
    d = np.column_stack([np.ones(len(x)), x])
    ref = np.sqrt(np.diag(np.linalg.inv(d.T @ (d * (p * (1 - p))[:, None]))))
    np.testing.assert_allclose(ld.get_lr_statsmodel_summary(RowMajor(), x, y)["std_err"], ref, rtol=1e-10)


def test_statistics_row_labels_and_target_ignored(credit, exact_fit):
    x = credit.df[credit.feats]
    arr = x.to_numpy()
    # An array scored by a model fitted on a frame: the model's names.
    assert ld.get_lr_statsmodel_summary(exact_fit, arr, None).index.tolist() == ["Intercept"] + credit.feats
    names = [f"v{i}" for i in range(len(credit.feats))]
    given = ld.get_lr_statsmodel_summary(exact_fit, x, credit.df["target"], feature_names=names)
    assert given.index.tolist() == ["Intercept"] + names
    # y takes no part: None gives the same table.
    pd.testing.assert_frame_equal(given, ld.get_lr_statsmodel_summary(exact_fit, x, None, names))
    np.testing.assert_array_equal(given["coef"], np.r_[exact_fit.intercept_[0], exact_fit.coef_[0]])
    # A tuple of names is a list of names.
    pd.testing.assert_frame_equal(given, ld.get_lr_statsmodel_summary(exact_fit, x, None, feature_names=tuple(names)))


def test_singular_information_uses_pseudo_inverse(recwarn):
    rng = np.random.default_rng(0)
    x = pd.DataFrame({"a": rng.normal(size=200), "zero": np.zeros(200)})
    y = (rng.random(200) < 0.3).astype(int)
    model = LogisticRegression().fit(x, y)
    table = ld.get_lr_statsmodel_summary(model, x, y)
    assert table.shape == (3, 6)
    assert np.isfinite(table.loc["a", "std_err"])
    assert not [w for w in recwarn if "singular" in str(w.message).lower()]


def test_log_likelihood_clipped_and_criteria_formulas():
    x = np.array([[-50.0], [50.0], [-50.0], [50.0]])
    y = np.array([0, 1, 1, 0])
    model = LogisticRegression(**WEAK).fit(np.array([[-1.0], [1.0], [-1.0], [1.0]]) * 50, [0, 1, 0, 1])
    ll = ld._compute_log_likelihood(model, x, y)
    assert np.isfinite(ll) and ll < 0
    assert ld.compute_aic(model, x, y) == pytest.approx(2 * 2 - 2 * ll)
    assert ld.compute_bic(model, x, y) == pytest.approx(2 * np.log(4) - 2 * ll)
    # No intercept fitted: k still counts it.
    free = LogisticRegression(fit_intercept=False).fit(x, [0, 1, 0, 1])
    assert ld.compute_aic(free, x, y) == pytest.approx(4 - 2 * ld._compute_log_likelihood(free, x, y))


# ---- fitting helpers ---------------------------------------------------------------


@pytest.mark.parametrize("given, expected", [
    (None, {}),
    ({"multi_class": "deprecated", "C": 0.5}, {"C": 0.5}),      # the default, on every release that has it
    ({"multi_class": "ovr"}, {"multi_class": "ovr"}),
    ({"C": 2.0}, {"C": 2.0}),
    ([("C", 3.0)], {"C": 3.0}),
])
def test_sanitize_lr_params(given, expected):
    before = None if given is None else (dict(given) if isinstance(given, dict) else list(given))
    out = ld._sanitize_lr_params(given)
    assert out == expected and type(out) is dict and out is not given
    if isinstance(given, dict):
        assert given == before


def test_patch_calibrated_model():
    assert ld._patch_calibrated_model(None) is None
    inner_old, inner_new, keep = object(), types.SimpleNamespace(base_estimator=1), object()
    member_old = types.SimpleNamespace(base_estimator=inner_old)
    member_new = types.SimpleNamespace(base_estimator=inner_new, estimator=keep)
    cal = types.SimpleNamespace(base_estimator=inner_old, calibrated_classifiers_=[member_old, member_new])
    assert ld._patch_calibrated_model(cal) is None
    assert cal.estimator is inner_old and member_old.estimator is inner_old and member_new.estimator is keep
    bare = types.SimpleNamespace(base_estimator=inner_old)
    ld._patch_calibrated_model(bare)
    assert bare.estimator is inner_old


def test_lr_model_and_varimp(credit):
    x, y = credit.df[credit.feats], credit.df["target"]
    m1 = ld.lr_model(x, y, None, None, None)
    m2 = ld.lr_model(x, y, x.head(), y.head(), {})
    np.testing.assert_array_equal(m1.coef_, m2.coef_)
    assert m1.get_params() == DEFAULTS     # the library's defaults, whatever the release names them
    imp = ld.lr_varimp(m1)
    assert imp.columns.tolist() == ["varlist", "coef", "importance"]
    assert imp.index.tolist() == list(range(len(credit.feats)))
    assert imp["importance"].is_monotonic_decreasing
    assert (imp["importance"] == imp["coef"].abs()).all()
    assert (imp["coef"] < 0).any()   # a sign survives
    arr = ld.lr_varimp(LogisticRegression().fit(x.to_numpy(), y))
    assert sorted(arr["varlist"]) == sorted(f"x{i}" for i in range(len(credit.feats)))
    with pytest.raises(AttributeError):
        ld.lr_varimp(LogisticRegression())


TAKES_MULTI_CLASS = "multi_class" in DEFAULTS   # scikit-learn before 1.8


def test_lr_model_drops_multi_class_where_the_class_lacks_it(monkeypatch):
    """On releases without LogisticRegression(multi_class=...) the key is dropped;
    where the class takes it, it is passed on."""
    seen = []

    class WithoutMultiClass(LogisticRegression):   # a LogisticRegression as scikit-learn 1.8 on has it
        def __init__(self, tol=1e-4, max_iter=100):
            seen.append({"tol": tol, "max_iter": max_iter})
            super().__init__(tol=tol, max_iter=max_iter)

    x, y = np.array([[0.0], [1.0], [0.0], [1.0]]), [0, 1, 0, 1]
    monkeypatch.setattr(ld, "LogisticRegression", WithoutMultiClass)
    assert ld.lr_model(x, y, None, None, {"multi_class": "ovr", "max_iter": 50}).max_iter == 50
    assert seen[-1] == {"tol": 1e-4, "max_iter": 50}
    monkeypatch.undo()
    if TAKES_MULTI_CLASS:
        with pytest.warns(FutureWarning, match="multi_class"):     # passed on, as the release takes it
            assert ld.lr_model(x, y, None, None, {"multi_class": "ovr"}).multi_class == "ovr"
    with warnings.catch_warnings():                                 # the default: silent on every release
        warnings.simplefilter("error", FutureWarning)
        ld.lr_model(x, y, None, None, {"multi_class": "deprecated"})


# ---- LRMaster ----------------------------------------------------------------------


def test_master_fit_predict_and_statistics(credit):
    df = credit.df
    params = {"max_iter": 500}
    lr = ld.LRMaster(params=params)
    params["C"] = 0.01   # the object keeps its own copy
    assert lr.fit(df, credit.feats, "target", val_data=df, val_tgt_name="target") is lr
    assert lr.params == {"max_iter": 500} and lr.standardizer is None and lr._data is df
    ref = LogisticRegression(max_iter=500).fit(df[credit.feats], df["target"])
    np.testing.assert_allclose(lr.predict_proba(df), ref.predict_proba(df[credit.feats]))
    np.testing.assert_array_equal(lr.predict(df), ref.predict(df[credit.feats]))
    pd.testing.assert_frame_equal(lr.get_variable_importance(), ld.lr_varimp(lr.model))
    assert lr.get_aic() == ld.compute_aic(lr.model, df[credit.feats], df["target"])
    half = df.iloc[::2]
    assert lr.get_bic(half) == ld.compute_bic(lr.model, half[credit.feats], half["target"])
    assert lr.get_statsmodel_summary().index.tolist() == ["Intercept"] + credit.feats
    with pytest.raises(RuntimeError, match=r"^LRMaster\.predict: the model is not fitted yet; call fit\(\) first"):
        ld.LRMaster().predict(df, credit.feats)
    with pytest.raises(TypeError):
        ld.LRMaster(model=lr.model, varlist=credit.feats, tgt_name="target").get_aic()


def test_master_standardisation(credit):
    from sklearn.preprocessing import MinMaxScaler, StandardScaler
    df, feats = credit.df, credit.feats[:4]
    proto = MinMaxScaler()
    lr = ld.LRMaster(standardize=True, scaler=proto).fit(df, feats, "target")
    assert not hasattr(proto, "data_min_") and lr.standardizer is not proto
    scaled = lr._apply_standardizer(df[feats])
    assert scaled.columns.tolist() == feats and scaled.index.equals(df.index)
    assert isinstance(lr._apply_standardizer(df[feats].to_numpy()), np.ndarray)
    assert lr.model.feature_names_in_.tolist() == feats
    np.testing.assert_allclose(lr.predict_proba(df)[:, 1], lr.model.predict_proba(scaled)[:, 1])
    twin = lr.clone()
    assert type(twin) is ld.LRMaster and twin.model is None and twin._scaler_proto is proto
    assert twin.standardize is True and twin.params == lr.params and twin.params is not lr.params
    plain = ld.LRMaster(standardize=True).fit(df, feats, "target")
    assert isinstance(plain.standardizer, StandardScaler)
    wrapped = ld.LRMaster(model=plain.model, varlist=feats, tgt_name="target", standardize=True)
    x = df[feats]
    assert wrapped._apply_standardizer(x) is x and wrapped.standardizer is None

    class Sub(ld.LRMaster):
        pass

    assert type(Sub().clone()) is ld.LRMaster


# ---- calibration -------------------------------------------------------------------


def test_calibration_default_prefit_and_errors(credit, caplog):
    df = credit.df
    lr = ld.LRMaster(params={"max_iter": 500}, standardize=True).fit(df, credit.feats, "target")
    model_before = lr.model
    with warnings.catch_warnings():      # no FutureWarning the package's own settings cause, on any release
        warnings.filterwarnings("error", message=".*multi_class", category=FutureWarning)
        assert lr.calibrate_model() is lr
    cal5 = lr.calibrated_model
    assert len(cal5.calibrated_classifiers_) == 5 and lr.model is model_before
    assert lr.model.get_params() == LogisticRegression(max_iter=500).get_params()
    p = lr.predict_proba(df, calibrated_model=True)
    assert p.shape == (len(df), 2) and np.allclose(p.sum(axis=1), 1)

    lr.calibrate_model(cv="prefit", method="isotonic")
    assert lr.calibrated_model is not cal5 and len(lr.calibrated_model.calibrated_classifiers_) == 1
    # The caller's model is calibrated as it is, never changed.
    assert lr.model is model_before and lr.model.get_params() == LogisticRegression(max_iter=500).get_params()
    np.testing.assert_array_equal(lr.model.coef_, model_before.coef_)

    with caplog.at_level(logging.INFO, logger=LOGGER):
        assert lr.eval_calibrated_outcome(df) is None
    lines = info_records(caplog)
    assert len(lines) == 2 and lines[0].startswith("Raw Brier: ") and lines[1].startswith("Cal Brier: ")
    assert len(lines[0].split(": ")[1].split(".")[1]) == 6

    array_model = LogisticRegression().fit(df[credit.feats].to_numpy(), df["target"])
    with pytest.raises(ValueError, match="Cannot infer feature list from model"):
        ld.LRMaster(model=array_model, tgt_name="target").set_data(df).calibrate_model()
    with pytest.raises(ValueError, match="cv='prefit' requires a fitted model"):
        lr.calibrate_model(model=LogisticRegression(), cv="prefit")
    # A failing calibration keeps the calibrator in place.
    kept = lr.calibrated_model
    with pytest.raises(ValueError):
        lr.calibrate_model(method="no-such-method")
    assert lr.calibrated_model is kept


def test_calibration_chart(credit):
    import matplotlib.pyplot as plt
    df = credit.df
    lr = ld.LRMaster(params={"max_iter": 500}).fit(df, credit.feats, "target").calibrate_model(method="isotonic")
    plt.figure()
    lr.eval_calibrated_outcome(df, plot=True)
    ax = plt.gca()
    assert [l.get_label() for l in ax.get_lines()] == ["Raw", "Platt", "Perfect"]
    assert ax.get_xlabel() == "Mean Predicted Probability" and ax.get_ylabel() == "Fraction of Positives"
    assert ax.get_title() == "" and ax.get_legend() is not None


def test_refit_and_stepwise_drop_the_old_calibrator(credit):
    """A calibrator of an earlier fit must not serve predictions of a model of other features."""
    df = credit.df
    lr = ld.LRMaster(params={"max_iter": 500}).fit(df, credit.feats, "target").calibrate_model()
    lr.fit(df, credit.feats[:3], "target")
    assert lr.calibrated_model is None
    with pytest.raises(AttributeError):
        lr.predict_proba(df, calibrated_model=True)
    lr.calibrate_model()
    lr.stepwise_selection(df, credit.feats[:3], "target", max_iter=0, verbose=False)
    assert lr.calibrated_model is None


# ---- stepwise selection ------------------------------------------------------------


def test_stepwise_forward_logs_and_state(credit, caplog):
    df, feats = credit.df, credit.feats
    cands = list(feats)
    lr = ld.LRMaster(params={"max_iter": 500})
    with caplog.at_level(logging.INFO, logger=LOGGER):
        sel = lr.stepwise_selection(df, cands, "target", direction="forward")
    assert cands == feats and sel is lr.varlist and lr.tgt_name == "target" and lr._data is df
    lines = info_records(caplog)
    assert lines[-1] == f"Stepwise selection complete. Selected {len(sel)} features."
    assert lines[0].startswith(f"[Step 1] ADD '{sel[0]}', AIC=")
    # Each ADD line carries the AIC of the model on the features selected so far.
    for step, line in enumerate(lines[:-1], start=1):
        x = df[sel[:step]]
        aic = ld.compute_aic(ld.lr_model(x, df["target"], None, None, lr.params), x, df["target"])
        assert line == f"[Step {step}] ADD '{sel[step - 1]}', AIC={aic:.4f}"
    assert lr.model.feature_names_in_.tolist() == sel


def test_stepwise_backward_both_and_unknown_direction(credit, caplog):
    df = credit.df.copy()
    rng = np.random.default_rng(1)
    df["noise1"], df["noise2"] = rng.normal(size=len(df)), rng.normal(size=len(df))
    cands = credit.feats[:4] + ["noise1", "noise2"]
    lr = ld.LRMaster(params={"max_iter": 500})
    back = lr.stepwise_selection(df, cands, "target", criterion="bic", direction="backward", verbose=False)
    assert "noise1" not in back and "noise2" not in back and set(back) <= set(cands)
    with caplog.at_level(logging.INFO, logger=LOGGER):
        both = lr.stepwise_selection(df, cands, "target", criterion="bic", direction="both")
    lines = info_records(caplog)
    assert both == back and all(", BIC=" in l for l in lines[:-1]) and "REMOVE" in lines[0]
    caplog.clear()
    with caplog.at_level(logging.INFO, logger=LOGGER):
        same = lr.stepwise_selection(df, cands, "target", direction="stepwise")
    assert same == cands and same is not cands
    assert info_records(caplog) == [f"Stepwise selection complete. Selected {len(cands)} features."]
    caplog.clear()
    with caplog.at_level(logging.INFO, logger=LOGGER):
        none_run = lr.stepwise_selection(df, cands, "target", max_iter=0, verbose=False)
    assert none_run == cands and info_records(caplog) == []
    before = lr.varlist
    for bad, error, text in [(2.0, ValueError, r"^max_iter must be a non-negative integer, got 2\.0$"),
                             (None, TypeError, r"Argument 'max_iter' has incorrect type \(expected int, got NoneType\)")]:
        with pytest.raises(error, match=text):          # a count: never a float
            lr.stepwise_selection(df, cands, "target", max_iter=bad, verbose=False)
    assert lr.varlist is before


@pytest.mark.parametrize("criterion, fn", [("aic", "compute_aic"), ("AIC", "compute_aic"), ("Aic", "compute_aic"),
                                           ("bic", "compute_bic"), ("BIC", "compute_bic"), ("other", "compute_bic")])
def test_stepwise_criterion_any_case(credit, monkeypatch, caplog, criterion, fn):
    called = set()
    for name in ("compute_aic", "compute_bic"):
        orig = getattr(ld, name)
        monkeypatch.setattr(ld, name, lambda m, x, y, _o=orig, _n=name: (called.add(_n), _o(m, x, y))[1])
    with caplog.at_level(logging.INFO, logger=LOGGER):
        ld.LRMaster(params={"max_iter": 300}).stepwise_selection(
            credit.df, credit.feats[:3], "target", criterion=criterion, direction="forward", max_iter=1)
    assert called == {fn}
    assert f", {criterion.upper()}=" in info_records(caplog)[0]


def test_stepwise_standardised_and_failing_candidates(credit):
    df = credit.df.copy()
    df["text"] = "x"          # cannot be fitted: skipped silently
    lr = ld.LRMaster(params={"max_iter": 500}, standardize=True)
    with pytest.raises(ValueError):   # the interim scaler sees every candidate
        lr.stepwise_selection(df, credit.feats[:3] + ["text"], "target", direction="forward", verbose=False)
    sel = lr.stepwise_selection(df, credit.feats[:3], "target", direction="forward", verbose=False)
    assert lr.standardizer.feature_names_in_.tolist() == sel
    lr2 = ld.LRMaster(params={"max_iter": 500})
    sel2 = lr2.stepwise_selection(df, ["text"] + credit.feats[:2], "target", direction="forward", verbose=False)
    assert "text" not in sel2 and sel2
    # A candidate the frame lacks fails like any other: skipped by the forward search.
    sel3 = lr2.stepwise_selection(df, ["nope"] + credit.feats[:2], "target", direction="forward", verbose=False)
    assert "nope" not in sel3 and sel3


# ---- feature screening -------------------------------------------------------------


def test_chi2_selection(credit):
    fs = ld.FeatureSelectionAnalyzer()
    assert fs.selected_features_ is None and fs.chi2_results_ is None and fs.significance_level == 0.05
    res = fs.chi2_selection(credit.df, NUMERIC, "target")
    assert res is fs.chi2_results_
    assert res.columns.tolist() == ["feature", "chi2", "p_value", "selected"]
    assert res["chi2"].is_monotonic_decreasing and sorted(res["feature"]) == sorted(NUMERIC)
    assert fs.selected_features_ == res.loc[res["p_value"] < 0.05, "feature"].tolist()
    edge = ld.FeatureSelectionAnalyzer(significance_level=float(res["p_value"].iloc[1]))
    assert edge.chi2_selection(credit.df, NUMERIC, "target")["selected"].tolist()[:2] == [True, False]


def test_vif_and_correlation_filter():
    rng = np.random.default_rng(7)
    a = rng.normal(size=2000)
    b = a + 0.62 * rng.normal(size=2000)     # |r(a, b)| about 0.85
    c = b + 0.62 * rng.normal(size=2000)
    df = pd.DataFrame({"A": a, "B": b, "C": c, "K": np.ones(2000)})
    corr = df[["A", "B", "C"]].corr().abs()
    assert corr.loc["A", "B"] > 0.8 and corr.loc["B", "C"] > 0.8 and corr.loc["A", "C"] < 0.8
    # C goes because of B, although B goes too.
    assert ld.FeatureSelectionAnalyzer().correlation_filter(df[["A", "B", "C"]]) == ["A"]
    assert ld.FeatureSelectionAnalyzer().correlation_filter(df.assign(N=-df["A"])[["A", "N", "K"]]) == ["A", "K"]
    exact = pd.DataFrame({"x": [1.0, 2, 3, 4], "y": [1.0, 2, 3, 5]})
    r = float(exact.corr().iloc[0, 1])
    assert ld.FeatureSelectionAnalyzer().correlation_filter(exact, r) == ["x", "y"]
    assert ld.FeatureSelectionAnalyzer().correlation_filter(df[["A"]]) == ["A"]
    vif = ld.FeatureSelectionAnalyzer().compute_vif(df[["A", "B", "C"]].assign(A=lambda d: d["A"].where(d.index > 0)))
    assert vif.columns.tolist() == ["feature", "VIF"] and vif["VIF"].is_monotonic_decreasing
    assert vif["feature"].iloc[0] == "B"


# ---- hostile input ------------------------------------------------------------------


def small_frame():
    rng = np.random.default_rng(5)
    df = pd.DataFrame({"a": rng.normal(size=200), "b": rng.normal(size=200)})
    df["y"] = (rng.random(200) < 1 / (1 + np.exp(-df["a"]))).astype(int)
    return df


CALLS = {
    "LRMaster.fit": lambda lr, d: lr.fit(d, ["a", "b"], "y"),
    "stepwise_selection": lambda lr, d: lr.stepwise_selection(d, ["a", "b"], "y", verbose=False),
    "get_statsmodel_summary": lambda lr, d: lr.get_statsmodel_summary(d),
    "calibrate_model": lambda lr, d: lr.calibrate_model(train_df=d),
    "LRMaster.predict_proba": lambda lr, d: lr.predict_proba(d),
    "chi2_selection": lambda lr, d: ld.FeatureSelectionAnalyzer().chi2_selection(d, ["a", "b"], "y"),
    "correlation_filter": lambda lr, d: ld.FeatureSelectionAnalyzer().correlation_filter(d[["a", "b"]]),
}
READS_TARGET = ["LRMaster.fit", "stepwise_selection", "get_statsmodel_summary", "calibrate_model", "chi2_selection"]


@pytest.mark.parametrize("what, dup", [(w, "a") for w in CALLS] + [(w, "y") for w in READS_TARGET])
def test_a_duplicated_column_name_is_refused(what, dup):
    # A name that selects two columns would train, score or screen on more
    # columns than were named (or fail with a library's internal message).
    df = small_frame()
    lr = ld.LRMaster().fit(df, ["a", "b"], "y")
    model = lr.model
    bad = pd.concat([df, df[[dup]]], axis=1)
    with pytest.raises(ValueError, match=f"column '{dup}' selects 2 columns .*duplicated column name"):
        CALLS[what](lr, bad)
    if what != "LRMaster.fit":
        assert lr.model is model and lr.varlist == ["a", "b"] and lr.calibrated_model is None


def test_statsmodel_summary_refuses_a_missing_target_as_fit_does():
    df = small_frame()
    lr = ld.LRMaster().fit(df, ["a", "b"], "y")
    holed = df.assign(y=df["y"].astype("Int64").mask(df.index == 3))
    with pytest.raises(ValueError, match=r"^get_statsmodel_summary: target column 'y' must hold 1 \(bad\) and "
                                         r"0 \(good\), got <NA>$"):
        lr.get_statsmodel_summary(holed)
    assert lr.get_statsmodel_summary(df).index.tolist() == ["Intercept", "a", "b"]


def test_stepwise_failing_start_fit_leaves_the_object():
    df = small_frame()
    lr = ld.LRMaster().fit(df, ["a", "b"], "y")
    before = (lr.model, lr.varlist, lr._data)
    for bad in (df.assign(y=0), df.iloc[:0], df.assign(a=np.where(df.index < 3, np.nan, df["a"]))):
        with pytest.raises(ValueError):
            lr.stepwise_selection(bad, ["a", "b"], "y", verbose=False)
        assert (lr.model, lr.varlist, lr._data) == before


# ---- scoring a LogisticRegression: one pass after the model's own checks ----------------------

def _scoring_case(dtype="float64"):
    rng = np.random.default_rng(3)
    feats = ["a", "b", "c"]
    x = pd.DataFrame(rng.normal(size=(500, 3)) * [1.0, 40.0, 0.01], columns=feats).astype(dtype)
    y = (x["a"] + rng.normal(size=500) > 0).astype(int)
    return x, y, feats, LogisticRegression().fit(x, y)


def test_a_logistic_regression_is_scored_once_after_its_own_checks(monkeypatch):
    """LRMaster.predict_proba and the gains table ran the model's own predict_proba for its checks, then scored
    the rows again: one pass now, and the model's refusals and warnings stay its own."""
    from Velmora.Eval.Perf_Ledger import get_gains_table
    x, y, feats, model = _scoring_case()
    frame = x.assign(target=y)
    want = model.predict_proba(x)
    bad_rows = {"names": x[["b", "a", "c"]], "nan": x.assign(a=x["a"].where(x.index > 3)),
                "count": x.assign(d=1.0)}
    refusals = {}
    for case, rows in bad_rows.items():
        with pytest.raises(ValueError) as own:
            model.predict_proba(rows)
        refusals[case] = (rows, str(own.value))
    unnamed = LogisticRegression().fit(x.to_numpy(), y)      # named rows on it: the model's warning
    with warnings.catch_warnings(record=True) as own_warning:
        warnings.simplefilter("always")
        model_np = unnamed.predict_proba(x)
    calls = []
    for name in ("predict_proba", "decision_function"):
        real = getattr(LogisticRegression, name)
        monkeypatch.setattr(LogisticRegression, name,
                            lambda self, X, _real=real, _name=name: calls.append(_name) or _real(self, X))
    master = ld.LRMaster(model=model, varlist=feats)
    got = master.predict_proba(frame)
    table = get_gains_table(frame, "target", model=model, varlist=feats)
    assert calls == []
    np.testing.assert_allclose(got, want, rtol=1e-14, atol=0)   # each row's own sum: the last bit may differ
    assert got.dtype == want.dtype
    assert table["N"].sum() == len(frame)
    for case, (rows, message) in refusals.items():
        with pytest.raises(ValueError) as ours:
            ld.LRMaster(model=model, varlist=list(rows.columns)).predict_proba(rows)
        assert str(ours.value) == message, case
    with warnings.catch_warnings(record=True) as ours_warning:
        warnings.simplefilter("always")
        got_unnamed = ld.LRMaster(model=unnamed, varlist=feats).predict_proba(frame)
    assert [str(w.message) for w in ours_warning] == [str(w.message) for w in own_warning] != []
    np.testing.assert_allclose(got_unnamed, model_np, rtol=1e-14, atol=0)
    assert calls == []


def test_float32_features_keep_the_models_float32_scores():
    """scikit-learn (from 1.8) keeps a model fitted on float32 features in float32 and scores float32 rows in
    float32; the row kernel returned float64.  The score is summed in float64 and rounded once to float32,
    within the model's own float32 rounding of its sums.  An older release's float64 model scores in float64."""
    from Velmora.Eval.Perf_Ledger import get_gains_table
    x, y, feats, model = _scoring_case("float32")
    want = model.predict_proba(x)
    got = ld.LRMaster(model=model, varlist=feats).predict_proba(x)
    assert got.dtype == want.dtype == model.coef_.dtype
    if want.dtype == np.float32:
        np.testing.assert_allclose(got, want, rtol=0, atol=2e-6)
    else:
        np.testing.assert_allclose(got, want, rtol=1e-14, atol=0)
    w, b = model.coef_.ravel().astype(np.float64), float(model.intercept_[0])
    exact = 1 / (1 + np.exp(-(x.to_numpy(np.float64) @ w + b)))
    np.testing.assert_allclose(got[:, 1], exact, rtol=2 ** -23)
    # float64 rows on the float32 model: float64 scores, as the model's own.
    assert ld.LRMaster(model=model, varlist=feats).predict_proba(x.astype("float64")).dtype == np.float64
    frame = x.assign(target=y)
    by_model = get_gains_table(frame, "target", model=model, varlist=feats)
    by_score = get_gains_table(frame.assign(score=got[:, 1]), "target", score="score")
    pd.testing.assert_frame_equal(by_model, by_score)
