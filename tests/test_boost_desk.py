"""Velmora.Model.Boost_Desk: training functions, the LightGBM / XGBoost
wrappers (model files without pickle, calibration) and the facade."""
import copy
import pathlib
import pickle
import sys
import types
import zipfile

import numpy as np
import pandas as pd
import pytest

import Velmora.Model.Boost_Desk as bd

lgb = pytest.importorskip("lightgbm")
xgb = pytest.importorskip("xgboost")

DATA = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "credit_data.csv"
NUMERIC = ["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price"]


def lgb_params(**extra):
    return {"n_estimators": 60, "max_depth": 3, "learning_rate": 0.1, "early_stopping_rounds": 10,
            "num_threads": 1, "deterministic": True, "seed": 7, "verbose": -1, **extra}


def xgb_params(**extra):
    return {"n_estimators": 60, "max_depth": 3, "learning_rate": 0.1, "early_stopping_rounds": 10,
            "n_jobs": 1, "random_state": 7, **extra}


PARAMS = {"lgb": lgb_params, "xgb": xgb_params}


@pytest.fixture(scope="module")
def credit():
    df = pd.read_csv(DATA)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    df["const"] = 1.0        # never split on
    rng = np.random.default_rng(0)
    is_train = rng.random(len(df)) < 0.7
    tr, va = df[is_train], df[~is_train]
    feats = NUMERIC + ["const"]
    return types.SimpleNamespace(x=tr[feats], y=tr["target"], vx=va[feats], vy=va["target"], feats=feats,
                                 train=tr, valid=va)


# ---- module functions ----------------------------------------------------------------


@pytest.mark.parametrize("depth, wgt, leaves", [(5, 1, 0), (5, 0.5, 16), (4, 0.3, 11), (3, 0, 8),
                                                 (5.0, 0.5, 16), (2.5, 0, 5)])
def test_set_num_leaves(depth, wgt, leaves):
    assert bd.set_num_leaves(depth, wgt) == leaves
    assert bd.set_num_leaves() == 0


def test_feature_name_helpers():
    assert bd._coerce_feature_names(None) is None
    assert bd._coerce_feature_names([]) is None
    assert bd._coerce_feature_names(5) is None
    assert bd._coerce_feature_names(("a", "b")) == ["a", "b"]
    est = types.SimpleNamespace(feature_names_in_=np.array([]), feature_name_=["p", "q"])
    assert bd._extract_estimator_feature_names(est) == ["p", "q"]
    assert bd._extract_estimator_feature_names(object()) is None

    def broken():
        raise RuntimeError("no booster")

    assert bd._extract_estimator_feature_names(types.SimpleNamespace(get_booster=broken)) is None
    booster = types.SimpleNamespace(feature_names=["u"])
    assert bd._extract_estimator_feature_names(types.SimpleNamespace(get_booster=lambda: booster)) == ["u"]

    keep = types.SimpleNamespace(feature_names_in_="mine")
    assert bd._ensure_feature_names_in(keep, ["x"]) is None and keep.feature_names_in_ == "mine"
    bare = types.SimpleNamespace()
    bd._ensure_feature_names_in(bare, None)
    assert not hasattr(bare, "feature_names_in_")
    bd._ensure_feature_names_in(bare, ["a", "b"])
    assert bare.feature_names_in_.dtype == object and bare.feature_names_in_.tolist() == ["a", "b"]

    class Refuses:
        __slots__ = ()

    assert bd._ensure_feature_names_in(Refuses(), ["a"]) is None


@pytest.mark.parametrize("lib, hint, cls", [
    ("lightgbm", "lightgbm is required. Install with: pip install \"lightgbm>=4.7.0\" (or Velmora's [boost] extra)",
     "LightGBMModel"),
    ("xgboost", "xgboost is required. Install with: pip install \"xgboost-cpu>=3.4.1\" (or Velmora's [boost] extra)",
     "XGBoostModel"),
])
def test_missing_library_hint(monkeypatch, lib, hint, cls):
    monkeypatch.setitem(sys.modules, lib, None)
    with pytest.raises(ImportError) as err:
        getattr(bd, cls)({})
    assert str(err.value) == hint and isinstance(err.value.__context__, ImportError)
    with pytest.raises(ImportError, match="is required"):
        bd.GradientBoostingModel("lgb" if lib == "lightgbm" else "xgb", {})


@pytest.mark.parametrize("keys, evaluated", [
    ({"eval_metric": "auc", "metric": "binary_logloss"}, "auc"),
    ({"metric": "binary_logloss"}, "binary_logloss"),
    ({}, "auc"),
])
def test_lgb_model_metric_choice(credit, keys, evaluated):
    params = lgb_params(**keys)
    before = dict(params)
    model = bd.lgb_model(credit.x, credit.y, credit.vx, credit.vy, params)
    assert params == before
    assert evaluated in model.evals_result_["valid_0"]
    assert "eval_metric" not in model.get_params()
    if "metric" in keys:
        assert model.get_params()["metric"] == keys["metric"]


def test_lgb_model_needs_early_stopping_rounds(credit):
    params = lgb_params()
    del params["early_stopping_rounds"]
    with pytest.raises(KeyError, match="early_stopping_rounds"):
        bd.lgb_model(credit.x, credit.y, credit.vx, credit.vy, params)
    with pytest.raises(AttributeError):
        bd.lgb_model(credit.x, credit.y, credit.vx, credit.vy, None)


def test_xgb_model_keeps_the_callers_eval_metric(credit):
    params = xgb_params(eval_metric="logloss")
    model = bd.xgb_model(credit.x, credit.y, credit.vx, credit.vy, params)
    assert params["eval_metric"] == "logloss"
    assert model.get_params()["eval_metric"] == "logloss"
    assert list(model.evals_result()["validation_0"]) == ["logloss"]


def test_importance_tables(credit):
    lm = bd.lgb_model(credit.x, credit.y, credit.vx, credit.vy, lgb_params())
    xm = bd.xgb_model(credit.x, credit.y, credit.vx, credit.vy, xgb_params())
    li, xi = bd.lgb_varimp(lm), bd.xgb_varimp(xm)
    for table in (li, xi):
        assert table.columns.tolist() == ["feature", "importance"]
        assert table["importance"].is_monotonic_decreasing and table.index.tolist() == list(range(len(table)))
    assert sorted(li["feature"]) == sorted(credit.feats) and li.set_index("feature").loc["const", "importance"] == 0
    assert "const" not in xi["feature"].tolist()
    empty = bd.xgb_varimp(types.SimpleNamespace(get_booster=lambda: types.SimpleNamespace(get_fscore=dict)))
    assert empty.empty and empty.columns.tolist() == ["feature", "importance"]


def test_quick_train_forms(credit):
    tr, va = credit.train, credit.valid
    a = bd.lgbm_quick_train(tr, va, credit.feats, "target", lgb_params())
    b = bd.lgbm_quick_train(tr, va, credit.feats, "target", lgb_params(), None, cat_x_train=["Age"])
    np.testing.assert_array_equal(a.predict_proba(va[credit.feats]), b.predict_proba(va[credit.feats]))
    x1 = bd.xgbm_quick_train(tr, va, credit.feats, "target", None, xgb_params())
    x2 = bd.xgb_model(tr[credit.feats], tr["target"], va[credit.feats], va["target"], xgb_params())
    np.testing.assert_array_equal(x1.predict_proba(va[credit.feats]), x2.predict_proba(va[credit.feats]))
    w = tr.assign(w=np.where(tr["target"] == 1, 3.0, 1.0))
    weighted = bd.lgbm_quick_train(w, va, credit.feats, "target", lgb_params(), "w")
    assert weighted.predict_proba(va[credit.feats])[:, 1].mean() > a.predict_proba(va[credit.feats])[:, 1].mean()
    with pytest.raises(KeyError):
        bd.xgbm_quick_train(tr, va, credit.feats + ["nope"], "target", None, xgb_params())


@pytest.mark.parametrize("fn, args", [("lgbm_quick_train", (lgb_params(),)),
                                      ("xgbm_quick_train", (None, xgb_params()))])
@pytest.mark.parametrize("dup", ["Age", "target"])
def test_quick_train_refuses_a_duplicated_column_name(credit, fn, args, dup):
    tr = pd.concat([credit.train, credit.train[[dup]]], axis=1)
    # the columns' own refusal, naming the parameter that names the column
    param = "x" if dup == "Age" else "y"
    with pytest.raises(ValueError, match=f"^{param}: column '{dup}' selects 2 columns of train_data"):
        getattr(bd, fn)(tr, credit.valid, credit.feats, "target", *args)


# ---- twin wrappers -------------------------------------------------------------------


@pytest.mark.parametrize("cls, kind", [(bd.LightGBMModel, "lgb"), (bd.XGBoostModel, "xgb")])
def test_twin_fit_predict_and_state(credit, cls, kind):
    params = PARAMS[kind]()
    m = cls(params)
    assert m.params is params and m.model is None and m.feature_names_ is None
    assert m.fit(credit.x, credit.y, credit.vx, credit.vy) is m
    assert m.feature_names_ == credit.feats
    p = m.predict(credit.vx)
    assert p.shape == (len(credit.vx),) and np.all((p > 0) & (p < 1))
    np.testing.assert_array_equal(p, m.model.predict_proba(credit.vx)[:, 1])
    assert 0.7 < m.roc_auc(credit.vx, credit.vy) < 1
    assert 0 < m.brier_score(credit.vx, credit.vy) < 0.25
    frac, mean = m.calibration_curve(credit.vx, credit.vy, n_bins=5)
    assert len(frac) == len(mean) <= 5
    pd.testing.assert_frame_equal(m.get_feature_importance("split"), m.get_feature_importance())
    m.fit(credit.x.to_numpy(), credit.y.to_numpy(), credit.vx.to_numpy(), credit.vy.to_numpy())
    assert m.feature_names_ == credit.feats     # arrays keep the earlier names
    wrapped = cls(params, model=m.model)
    np.testing.assert_array_equal(wrapped.predict(credit.vx.to_numpy()), m.predict(credit.vx.to_numpy()))
    assert wrapped.feature_names_ is None
    with pytest.raises(RuntimeError, match=rf"^{cls.__name__}\.predict: the model is not fitted yet"):
        cls(params).predict(credit.vx)


def test_failed_fit_keeps_the_model(credit):
    m = bd.LightGBMModel(lgb_params()).fit(credit.x, credit.y, credit.vx, credit.vy)
    before = m.model
    del m.params["early_stopping_rounds"]
    with pytest.raises(KeyError):
        m.fit(credit.x, credit.y, credit.vx, credit.vy)
    assert m.model is before and m.feature_names_ == credit.feats


@pytest.mark.parametrize("kind", ["lgb", "xgb"])
@pytest.mark.parametrize("calibrated", [False, True])
def test_model_file_round_trip(credit, tmp_path, kind, calibrated):
    m = bd.GradientBoostingModel(kind, PARAMS[kind]()).fit(credit.x, credit.y, credit.vx, credit.vy)
    if calibrated:
        m.calibrate(credit.vx, credit.vy)
    path = tmp_path / f"{kind}.skops"
    assert m.save(str(path)) is None
    # A skops archive of JSON and arrays: no pickle stream anywhere in it.
    with zipfile.ZipFile(path) as z:
        assert all(not name.endswith((".pkl", ".pickle")) for name in z.namelist())
        assert all(b"\x80\x04\x95" not in z.read(n)[:3] for n in z.namelist())
    back = bd.GradientBoostingModel(kind, PARAMS[kind]())
    assert back.load(str(path)) is back
    np.testing.assert_allclose(back.predict(credit.vx), m.predict(credit.vx), rtol=0, atol=1e-12)
    assert back.roc_auc(credit.vx, credit.vy) == pytest.approx(m.roc_auc(credit.vx, credit.vy))
    if calibrated:
        with pytest.raises(AttributeError):
            back.get_feature_importance()
    else:
        pd.testing.assert_frame_equal(back.get_feature_importance(), m.get_feature_importance())
        np.testing.assert_allclose(back.get_base_margin(credit.vx), m.get_base_margin(credit.vx))


def test_load_failure_keeps_the_model(credit, tmp_path):
    m = bd.XGBoostModel(xgb_params()).fit(credit.x, credit.y, credit.vx, credit.vy)
    before = m.model
    bad = tmp_path / "not_a_model.skops"
    bad.write_text("text")
    with pytest.raises(ValueError):
        m.load(str(bad))
    assert m.model is before


@pytest.mark.parametrize("kind", ["lgb", "xgb"])
def test_calibration(credit, kind):
    from sklearn.calibration import CalibratedClassifierCV
    m = bd.GradientBoostingModel(kind, PARAMS[kind]()).fit(credit.x, credit.y, credit.vx, credit.vy)
    raw = m.predict(credit.vx)
    booster = m._model.model
    assert m.calibrate(credit.vx, credit.vy) is m       # cv='prefit' by default
    cal = m._model.model
    assert isinstance(cal, CalibratedClassifierCV) and len(cal.calibrated_classifiers_) == 1
    assert not np.allclose(m.predict(credit.vx), raw)
    np.testing.assert_array_equal(booster.predict_proba(credit.vx)[:, 1], raw)   # the booster was not refitted
    assert m.brier_score(credit.vx, credit.vy) == pytest.approx(
        np.mean((m.predict(credit.vx) - credit.vy.to_numpy()) ** 2))
    with pytest.raises(RuntimeError, match="calibrated"):
        m.get_base_margin(credit.vx)
    with pytest.raises(RuntimeError, match="calibrated"):
        m.predict_with_base_margin(credit.vx, 0.0)
    # A failing calibration leaves the calibrated model in place.
    with pytest.raises(ValueError):
        m.calibrate(credit.vx, credit.vy.iloc[:10])
    assert m._model.model is cal
    m.fit(credit.x, credit.y, credit.vx, credit.vy)
    assert not isinstance(m._model.model, CalibratedClassifierCV)
    # Folds refit the estimator, so it must train without a validation set (no early stopping).
    if kind == "lgb":
        w = bd.LightGBMModel({}, model=lgb.LGBMClassifier(n_estimators=20, num_threads=1, verbose=-1))
    else:
        w = bd.XGBoostModel({}, model=xgb.XGBClassifier(n_estimators=20, n_jobs=1))
    w.calibrate(credit.x, credit.y, method="isotonic", cv=3)
    assert len(w.model.calibrated_classifiers_) == 3


# ---- facade --------------------------------------------------------------------------


def test_facade_construction_and_detection():
    with pytest.raises(ValueError, match=r"^model_type must be 'lgb' or 'xgb', got: 'LGB'$"):
        bd.GradientBoostingModel("LGB", {})
    assert isinstance(bd.GradientBoostingModel("xgb", {})._model, bd.XGBoostModel)
    assert bd.GradientBoostingModel._detect_model_type(lgb.LGBMClassifier()) == "lgb"
    assert bd.GradientBoostingModel._detect_model_type(xgb.XGBClassifier()) == "xgb"
    both = type("lgb_and_xgb", (), {})
    assert bd.GradientBoostingModel._detect_model_type(both()) == "xgb"
    with pytest.raises(ValueError, match=r"cannot infer model_type from 'dict'; pass model_type='lgb' or 'xgb'"):
        bd.GradientBoostingModel._detect_model_type({})


def test_from_fitted(credit):
    est = lgb.LGBMClassifier(n_estimators=20, num_threads=1, verbose=-1).fit(credit.x, credit.y)
    g = bd.GradientBoostingModel.from_fitted(est)
    assert g.model_type == "lgb" and g.params == est.get_params() and g._model.model is est
    assert list(g._model.feature_names_) == credit.feats
    assert bd.GradientBoostingModel.from_fitted(g, model_type="xgb", params={"a": 1}) is g
    assert bd.GradientBoostingModel.from_fitted(est, model_type="").model_type == "lgb"
    xe = xgb.XGBClassifier(n_estimators=10, n_jobs=1).fit(credit.x.to_numpy(), credit.y)
    gx = bd.GradientBoostingModel.from_fitted(bd.XGBoostModel({}, model=xe))
    assert gx.model_type == "xgb" and gx.params == xe.get_params()
    with pytest.raises(ValueError, match="from_fitted received an unfitted / empty model"):
        bd.GradientBoostingModel.from_fitted(bd.LightGBMModel({}))
    with pytest.raises(ValueError, match="model_type must be"):
        bd.GradientBoostingModel.from_fitted(est, model_type="gbm")


def test_facade_attribute_pass_through_and_copies(credit):
    g = bd.GradientBoostingModel("lgb", lgb_params())
    with pytest.raises(AttributeError, match="^feature_names_in_$"):
        g.feature_names_in_
    with pytest.raises(AttributeError, match="^__array__$"):
        g.__array__
    with pytest.raises(AttributeError, match="^__$"):        # "__" starts and ends with "__" too
        getattr(g, "__")
    copy.deepcopy(g)
    g.fit(credit.x, credit.y, credit.vx, credit.vy)
    np.testing.assert_array_equal(g.predict_proba(credit.vx)[:, 1], g.predict(credit.vx))
    assert g.get_params()["max_depth"] == 3
    assert g.feature_names_in_.tolist() == credit.feats      # the estimator's own
    bare = bd.GradientBoostingModel("lgb", {})
    bare._model.model = types.SimpleNamespace(predict_proba=None)
    bare._model.feature_names_ = ["a", "b"]
    names = bare.feature_names_in_
    assert names.dtype == object and names.tolist() == ["a", "b"]
    with pytest.raises(AttributeError, match="^calibration_curve$"):
        g.calibration_curve
    with pytest.raises(AttributeError, match="^no_such_name$"):
        g.no_such_name
    back = pickle.loads(pickle.dumps(g))
    np.testing.assert_array_equal(back.predict(credit.vx), g.predict(credit.vx))


def test_sigmoid_and_warm_start(credit):
    import warnings
    sig = bd.GradientBoostingModel._sigmoid
    assert sig(0) == 0.5
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        assert sig(-1000) == sig(-709) and sig(1000) == sig(709)
        np.testing.assert_array_equal(sig([-1000.0, 0.0]), [sig(-709), 0.5])
    for kind in ("lgb", "xgb"):
        first = bd.GradientBoostingModel(kind, PARAMS[kind]())
        with pytest.raises(RuntimeError, match="model is not fitted yet; call fit\\(\\) first"):
            first.get_base_margin(credit.vx)
        first.fit(credit.x, credit.y, credit.vx, credit.vy)
        base_tr, base_va = first.get_base_margin(credit.x), first.get_base_margin(credit.vx)
        assert base_va.shape == (len(credit.vx),)
        np.testing.assert_allclose(sig(base_va), first.predict(credit.vx), rtol=1e-6)   # xgboost: float32
        second = bd.GradientBoostingModel(kind, PARAMS[kind]()).fit(credit.x, credit.y, credit.vx, credit.vy,
                                                                   init_score=base_tr)
        if kind == "lgb":
            def combined(base):
                return base + second.get_base_margin(credit.vx)
        else:   # a base margin takes the place of XGBoost's own base score
            def combined(base):
                rows = np.broadcast_to(np.asarray(base, dtype=float), (len(credit.vx),))
                return second._model.model.predict(credit.vx, output_margin=True, base_margin=rows)
        summed = second.predict_with_base_margin(credit.vx, base_va, return_prob=False)
        np.testing.assert_allclose(summed, combined(base_va))
        np.testing.assert_allclose(second.predict_with_base_margin(credit.vx, base_va), sig(summed))
        np.testing.assert_allclose(second.predict_with_base_margin(credit.vx, [0.5], return_prob=False),
                                   combined(0.5))
    with pytest.raises(TypeError, match=r"^Velmora\.Model\.Boost_Desk\.XGBoostModel\.fit\(\) got multiple "
                                        r"values for keyword argument 'base_margin'$"):
        bd.GradientBoostingModel("xgb", xgb_params()).fit(credit.x, credit.y, credit.vx, credit.vy,
                                                          base_margin=np.zeros(len(credit.x)))
