"""Models a user's own code can make whose files used to crash a library's
native code through a field the checks did not hold: each is refused by
save_model, and its file (written with skops directly) by load_model, naming
the field; and what load_model builds takes its thread counts from the
library's default or VELMORA_NUM_THREADS, never from the file.

Refused files are only loaded here, never used: on the release before, the
loads succeeded and the first predict read past a buffer, started thousands
of threads or ended the process."""
import copy
import json
import re

import numpy as np
import pandas as pd
import pytest
import sklearn
import skops.io as sio

from Velmora.Core import utils

lgb = pytest.importorskip("lightgbm")
xgb = pytest.importorskip("xgboost")

from test_model_files_lightgbm import _join, _split  # noqa: E402

NOT_A_MODEL = r"is not a model file written by save_model \(.*{}"
CANNOT_SAVE = r"^save_model: the model cannot be saved to .*{}.*; nothing is written$"
# scikit-learn 1.10's LogisticRegression has alpha in place of penalty.
SKLEARN_1_10 = tuple(int(p) for p in re.match(r"(\d+)\.(\d+)", sklearn.__version__).groups()) >= (1, 10)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(7)
    n = 300
    x = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.integers(0, 40, n)})
    y = ((x["a"] + (x["c"] % 3 == 0) + rng.normal(scale=0.3, size=n)) > 0.6).astype(int)
    return x, y


@pytest.fixture(scope="module")
def fitted(data):
    """One fitted model of each kind, shared by the tests (each edits a deep copy)."""
    from sklearn.ensemble import GradientBoostingClassifier

    x, y = data
    xc = x.assign(c=pd.Categorical(x["c"]))
    return {
        "gb": GradientBoostingClassifier(n_estimators=3, max_depth=2, random_state=0).fit(x, y),
        "lgb": lgb.LGBMClassifier(n_estimators=3, num_leaves=5, verbose=-1, n_jobs=1).fit(x, y),
        "lgb one categorical tree": lgb.LGBMClassifier(n_estimators=1, num_leaves=4, min_child_samples=5,
                                                       min_data_per_group=5, cat_smooth=1, verbose=-1,
                                                       n_jobs=1).fit(xc, y),
        "xgb": xgb.XGBClassifier(n_estimators=3, max_depth=2, n_jobs=1).fit(x, y),
    }


def _refused_both_ways(model, tmp_path, why):
    """save_model refuses the model writing nothing; load_model refuses its file written by skops."""
    path = tmp_path / f"m{len(list(tmp_path.iterdir()))}.skops"
    with pytest.raises(ValueError, match=CANNOT_SAVE.format(why)):
        utils.save_model(model, path)
    assert not path.exists()
    sio.dump(model, path)
    with pytest.raises(ValueError, match=NOT_A_MODEL.format(why)):
        utils.load_model(path)


def test_boosting_stage_trees_of_no_classes_are_refused(fitted, tmp_path):
    # Before: loaded, and decision_function read past a zero-size buffer in predict_stages.
    from sklearn.tree._tree import Tree

    model = copy.deepcopy(fitted["gb"])
    for est in model.estimators_.ravel():
        state = est.tree_.__getstate__()
        state["values"] = np.zeros((state["node_count"], 1, 0))
        # The release's own constructor arguments (scikit-learn 1.10 adds a fourth), but of no classes.
        args = list(est.tree_.__reduce__()[1])
        args[1] = np.array([0], dtype=np.intp)
        tree = Tree(*args)
        tree.__setstate__(state)
        est.tree_ = tree
    _refused_both_ways(model, tmp_path, r"a GradientBoostingClassifier stage tree of 0 classes \(n_classes\)")


@pytest.mark.parametrize("value", ["2147483647", "2147483648", "3000000000", "-2147483648", "-2147483649", "3",
                                   "1e1", "x"])
def test_xgboost_best_iteration_past_the_rounds_is_refused(fitted, tmp_path, value):
    # Before: loaded, and predict_proba ended the process in XGBoost's LayerToTree.
    model = copy.deepcopy(fitted["xgb"])
    model.get_booster().set_attr(best_iteration=value)
    _refused_both_ways(model, tmp_path, re.escape(f'attributes.best_iteration is "{value}", not a round of the '
                                                  "model's 3 (0..2)"))


def test_xgboost_attributes_are_an_explicit_list(fitted, tmp_path, data):
    model = copy.deepcopy(fitted["xgb"])
    model.get_booster().set_attr(best_iteration="1", best_score="0.25")
    path = tmp_path / "ok.skops"
    utils.save_model(model, path)
    back = utils.load_model(path)
    assert back.best_iteration == 1
    np.testing.assert_array_equal(back.predict_proba(data[0]), model.predict_proba(data[0]))
    model.get_booster().set_attr(best_score="high")
    _refused_both_ways(model, tmp_path, re.escape('best_score is "high", not a number'))
    model.get_booster().set_attr(best_score=None, note="x")
    _refused_both_ways(model, tmp_path, re.escape('attributes holds field "note", which load_model does not read'))


def test_lightgbm_class_counts_follow_the_booster(fitted, tmp_path):
    # Before: 10,000 classes passed the bound of 65,536 (976 MiB at predict), and num_class among the
    # other parameters had none (the process was killed after 54 s).
    model = copy.deepcopy(fitted["lgb"])
    model.set_params(num_class=100000)
    _refused_both_ways(model, tmp_path, re.escape("LGBMClassifier['num_class'] of 100000, where its booster's "
                                                  "num_class is 1"))
    model = copy.deepcopy(fitted["lgb"])
    model._n_classes, model._classes = 10000, np.arange(10000)
    _refused_both_ways(model, tmp_path, re.escape("LGBMClassifier._n_classes of 10000, where its booster predicts "
                                                  "2 classes"))


@pytest.mark.parametrize("params,why", [
    ({"metric": "auc num_threads=2000"},
     r"LGBMClassifier(\._other_params\['metric'\]|\.metric) is 'auc num_threads=2000', where load_model reads"),
    ({"objective": "binary num_threads=2"}, r"LGBMClassifier\.objective is 'binary num_threads=2'"),
    ({"boosting_type": "gbdt\tnum_class=9"}, r"LGBMClassifier\.boosting_type is 'gbdt\\tnum_class=9'"),
    ({" num_threads": 8}, r"LGBMClassifier(\._other_params)? holds field ' num_threads', which load_model does not read"),
    ({'"num_threads"': 8},
     r"LGBMClassifier(\._other_params)? holds field '\"num_threads\"', which load_model does not read"),
    ({"metric": ["auc", "l2 num_threads=9"]},
     r"LGBMClassifier(\._other_params\['metric'\]|\.metric) holds 'l2 num_threads=9'"),
], ids=["metric", "objective", "tab", "spaced key", "quoted key", "list"])
def test_lightgbm_parameters_carry_no_parameters(fitted, tmp_path, params, why):
    # Before: LightGBM split the predict parameters at spaces again: 2,011 threads for the first.
    model = copy.deepcopy(fitted["lgb"])
    model.set_params(**params)
    _refused_both_ways(model, tmp_path, why)


def _with_text(model, text, path):
    """The LGBMClassifier's file, written by skops, with its booster's model text replaced."""
    import zipfile

    sio.dump(model, path)
    with zipfile.ZipFile(path) as z:
        members = {n: z.read(n) for n in z.namelist()}
    schema = json.loads(members["schema.json"])
    schema["content"]["content"]["_Booster"]["content"]["content"]["_handle"]["content"] = json.dumps(text)
    members["schema.json"] = json.dumps(schema).encode()
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as z:
        for n, b in members.items():
            z.writestr(n, b)
    return path


@pytest.mark.parametrize("line,why", [
    ("[metric: auc num_threads=2000]", "the parameter 'metric' holds 'auc num_threads=2000', which carries a separator"),
    ("[zz_threads: 4]", "the parameter 'zz_threads', which load_model does not read"),
    ("[data: train.csv]", "the parameter 'data', which load_model does not read"),
    # Written again from the typed values: what LightGBM would not write is not that text.
    ("[learning_rate: 0.10]", "reads '[learning_rate: 0.10]' where load_model writes '[learning_rate: 0.1]'"),
    ("[num_class: 100000]", "the parameter 'num_class' is 100000, where the model's num_class is 1"),
    ("[max_depth: 2147483648]", "the parameter 'max_depth' holds '2147483648', not a whole number within 32 bits"),
    ("[boost_from_average: true]", "the parameter 'boost_from_average' holds 'true', not 0 or 1"),
], ids=["separator", "unlisted", "a file name", "not as written", "num_class", "past 32 bits", "bool"])
def test_a_lightgbm_text_s_parameters_are_an_explicit_list(fitted, tmp_path, line, why):
    model = fitted["lgb"]
    text = model.booster_.model_to_string()
    assert "\n[metric: binary_logloss]\n" in text and "\n[data: ]\n" in text
    key = line[1:line.index(":")]
    edited = re.sub(rf"^\[{key}: .*\]$", line, text, flags=re.M) if f"\n[{key}: " in text else \
        text.replace("\n[data: ]\n", f"\n[data: ]\n{line}\n")
    with pytest.raises(ValueError, match=NOT_A_MODEL.format(re.escape(why))):
        utils.load_model(_with_text(model, edited, tmp_path / "m.skops"))


@pytest.mark.parametrize("edit,why", [
    (lambda t: re.sub(r"^feature_importances:\n", "feature_importances:\nzz=5\n", t, flags=re.M),
     "'zz=5' where LightGBM writes a feature's importance (a feature's name=count)"),
    (lambda t: re.sub(r"^(feature_importances:\n)(\w+=\d+\n)", r"\1\2\2", t, flags=re.M),
     "given twice"),
    (lambda t: re.sub(r"^pandas_categorical:.*$", 'pandas_categorical:{"num_threads": 9}', t, flags=re.M),
     "is not the list of categories the Python package writes"),
    (lambda t: re.sub(r"^tree_sizes=(\d+)", lambda m: f"tree_sizes=0{m[1]}", t, flags=re.M),
     "tree_sizes value 0"),
], ids=["unknown feature", "twice", "pandas categories", "a size written otherwise"])
def test_a_lightgbm_text_is_the_one_written_again_from_it(fitted, tmp_path, data, edit, why):
    """LightGBM reads the text load_model writes from what it parsed: the genuine text is that text (and
    LightGBM writes it back unchanged); lines it would not write that way are refused."""
    model = fitted["lgb"]
    text = model.booster_.model_to_string()
    back = utils.load_model(_with_text(model, text, tmp_path / "genuine.skops"))
    assert back.booster_.model_to_string() == text
    np.testing.assert_array_equal(back.predict_proba(data[0]), model.predict_proba(data[0]))
    edited = edit(text)
    assert edited != text
    with pytest.raises(ValueError, match=NOT_A_MODEL.format(re.escape(why))):
        utils.load_model(_with_text(model, edited, tmp_path / "m.skops"))


def test_a_lightgbm_categorical_table_is_bounded_by_its_feature(fitted, tmp_path):
    # Before: a table of 67,108,865 words in a one-tree model loaded (9.5 s, 1,352 MiB) and dump_model
    # overflowed counting it.  The feature has categories 0..39: two words of 32 bits hold them.
    model = fitted["lgb one categorical tree"]
    text = model.booster_.model_to_string()
    head, blocks, rest = _split(text)
    assert "\nnum_cat=1\n" in blocks[0]
    words = 1000
    blocks[0] = re.sub(r"^cat_boundaries=.*$", f"cat_boundaries=0 {words}", blocks[0], flags=re.M)
    blocks[0] = re.sub(r"^cat_threshold=.*$", "cat_threshold=" + " ".join(["1"] * words), blocks[0], flags=re.M)
    path = _with_text(model, _join(head, blocks, rest), tmp_path / "m.skops")
    with pytest.raises(ValueError, match=NOT_A_MODEL.format(re.escape(
            f"cat_boundaries ends at {words} words, past the 2 its categorical splits' features (feature_infos) fill"))):
        utils.load_model(path)
    # The same table of the two words the feature's categories fill is the model's own kind of file.
    blocks[0] = re.sub(r"^cat_boundaries=.*$", "cat_boundaries=0 2", blocks[0], flags=re.M)
    blocks[0] = re.sub(r"^cat_threshold=.*$", "cat_threshold=1 1", blocks[0], flags=re.M)
    booster = lgb.Booster(model_str=_join(head, blocks, rest))
    utils.save_model(booster, tmp_path / "two.skops")
    utils.load_model(tmp_path / "two.skops")


@pytest.mark.parametrize("env", [None, "2"])
def test_thread_counts_are_never_taken_from_the_file(fitted, tmp_path, monkeypatch, data, env):
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.frozen import FrozenEstimator

    if env is None:
        monkeypatch.delenv("VELMORA_NUM_THREADS", raising=False)
    else:
        monkeypatch.setenv("VELMORA_NUM_THREADS", env)
    want = None if env is None else int(env)
    lgbm = copy.deepcopy(fitted["lgb"]).set_params(n_jobs=3, num_threads=5)
    xgbm = copy.deepcopy(fitted["xgb"]).set_params(n_jobs=3)
    cal = CalibratedClassifierCV(FrozenEstimator(copy.deepcopy(fitted["lgb"]).set_params(n_jobs=4)), n_jobs=2)
    cal.fit(*data)
    for name, model in {"lgb": lgbm, "xgb": xgbm, "calibrated": cal}.items():
        path = tmp_path / f"{name}.skops"
        utils.save_model(model, path)
        back = utils.load_model(path)
        if name == "lgb":
            assert back.n_jobs == want and "num_threads" not in back.get_params()
            np.testing.assert_array_equal(back.predict_proba(data[0]), model.predict_proba(data[0]))
        elif name == "xgb":
            assert back.n_jobs == want
            config = json.loads(back.get_booster().save_config())
            assert config["learner"]["generic_param"]["nthread"] == str(want or 0)
        else:
            assert back.n_jobs == want and back.calibrated_classifiers_[0].estimator.estimator.n_jobs == want


@pytest.fixture(scope="module")
def sklearn_fitted(data):
    from sklearn.ensemble import RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeClassifier

    x, y = data
    return {
        "lr": LogisticRegression(max_iter=200).fit(x, y),
        "tree": DecisionTreeClassifier(max_depth=2, random_state=0).fit(x, y),
        "forest": RandomForestClassifier(n_estimators=2, max_depth=2, random_state=0).fit(x, y),
    }


def _set(**fields):
    def edit(model):
        for k, v in fields.items():
            setattr(model, k, v)
    return edit


def _tree_of_other_features(model):
    model.estimators_[1].n_features_in_ = 4


@pytest.mark.parametrize("kind,edit,why", [
    ("lr", _set(C="1.0"), "LogisticRegression field 'C' of '1.0', where load_model reads num > 0 or 'deprecated'"),
    ("lr", _set(C=0.0), "LogisticRegression field 'C' of 0.0, where load_model reads num > 0"),
    ("lr", _set(penalty="l3"), "load_model does not read its field 'penalty' (LogisticRegression, scikit-learn "
                               f"{sklearn.__version__})" if SKLEARN_1_10 else
                               "LogisticRegression field 'penalty' of 'l3', where load_model reads None or 'l1'"),
    ("lr", _set(alpha=-1.0), "LogisticRegression field 'alpha' of -1.0, where load_model reads num >= 0"
                             if SKLEARN_1_10 else
                             f"load_model does not read its field 'alpha' (LogisticRegression, scikit-learn "
                             f"{sklearn.__version__})"),
    ("lr", _set(n_features_in_=4), "LogisticRegression field 'n_features_in_' of 4, where the model implies "
                                   "n_features_in_ == coef_.shape[1] (3)"),
    ("lr", _set(max_iter=True), "LogisticRegression field 'max_iter' of True, where load_model reads int >= 0"),
    ("tree", _set(n_classes_=np.int64(3)), "DecisionTreeClassifier field 'n_classes_' of np.int64(3), where the "
                                           "model implies n_classes_ == len(classes_) (2)"),
    ("tree", _set(min_samples_split=1), "DecisionTreeClassifier field 'min_samples_split' of 1, where load_model "
                                        "reads int >= 2 or float in (0, 1]"),
    # Seen from the forest (save_model's model) or from the tree built first (load_model's).
    ("forest", _tree_of_other_features, r"field 'n_features_in_' of [34], where the model implies n_features_in_ == "
                                        r"(each\(estimators_\)\.n_features_in_ \(4\)|tree_\.n_features \(3\))"),
    ("forest", _set(oob_score="yes"), "RandomForestClassifier field 'oob_score' of 'yes', where load_model reads bool"),
], ids=lambda v: v if isinstance(v, str) and len(v) < 8 else None)
def test_a_scikit_learn_field_of_another_kind_or_past_the_model_s_bound_is_refused(sklearn_fitted, tmp_path, kind,
                                                                                 edit, why):
    model = copy.deepcopy(sklearn_fitted[kind])
    edit(model)
    _refused_both_ways(model, tmp_path, why if why.startswith("field") else re.escape(why))


def test_numpy_scalars_of_the_field_s_kind_are_taken(sklearn_fitted, tmp_path, data):
    model = copy.deepcopy(sklearn_fitted["lr"])
    model.set_params(C=np.float32(0.5), max_iter=np.int64(200), tol=np.float64(1e-4))
    model.n_features_in_ = np.int32(3)
    path = tmp_path / "numpy.skops"
    utils.save_model(model, path)
    back = utils.load_model(path)
    assert back.C == np.float32(0.5) and back.max_iter == 200 and back.n_features_in_ == 3
    np.testing.assert_array_equal(back.predict_proba(data[0]), model.predict_proba(data[0]))


def test_thread_counts_are_set_however_deep_the_estimator_stands(fitted, tmp_path, monkeypatch):
    # Before: an LGBMClassifier under nine FrozenEstimators kept the n_jobs of its file.
    from sklearn.frozen import FrozenEstimator

    monkeypatch.delenv("VELMORA_NUM_THREADS", raising=False)
    model = copy.deepcopy(fitted["lgb"]).set_params(n_jobs=7)
    for _ in range(12):
        model = FrozenEstimator(model)
    utils.save_model(model, tmp_path / "deep.skops")
    back = utils.load_model(tmp_path / "deep.skops")
    for _ in range(12):
        back = back.estimator
    assert back.n_jobs is None


# ---- fields a clone, a refit or a prediction reads beside the booster or the folds ---------------------


@pytest.fixture(scope="module")
def told(data):
    """Genuine models whose fields tell the story of their boosters and folds (each test edits a deep copy)."""
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.tree import DecisionTreeClassifier

    x, y = data
    y3 = pd.Series(np.digitize(x["a"], [-0.5, 0.5]), index=x.index)
    return {
        "lgb ova": lgb.LGBMClassifier(objective="multiclassova", n_estimators=3, num_leaves=5, verbose=-1,
                                      n_jobs=1).fit(x, y3),
        "xgb": xgb.XGBClassifier(n_estimators=4, max_depth=2, n_jobs=1).fit(x, y),
        "isotonic": CalibratedClassifierCV(DecisionTreeClassifier(max_depth=3, random_state=0), method="isotonic",
                                           cv=2).fit(x, y),
        "sigmoid": CalibratedClassifierCV(DecisionTreeClassifier(max_depth=3, random_state=0), cv=2).fit(x, y),
    }


def _null_booster(wrap):
    def edit(told, fitted):
        from sklearn.calibration import CalibratedClassifierCV
        from sklearn.frozen import FrozenEstimator

        model = copy.deepcopy(fitted["lgb"])
        model._Booster = None
        if wrap == "bare":
            return model
        # Calibrated around the genuine model, then its booster dropped.
        genuine = copy.deepcopy(fitted["lgb"])
        inner = FrozenEstimator(genuine) if wrap == "frozen" else genuine
        x = pd.DataFrame(np.random.default_rng(1).normal(size=(60, 3)), columns=["a", "b", "c"])
        cal = CalibratedClassifierCV(inner, cv=2 if wrap == "fold" else None).fit(x, np.arange(60) % 2)
        for fold in cal.calibrated_classifiers_:
            est = fold.estimator.estimator if wrap == "frozen" else fold.estimator
            est._Booster = None
        return cal
    return edit


def _thresholds(change):
    def edit(told, fitted):
        model = copy.deepcopy(told["isotonic"])
        iso = model.calibrated_classifiers_[0].calibrators[0]
        assert len(iso.X_thresholds_) > 2
        change(iso)
        return model
    return edit


def _nan_at(field):
    def change(iso):
        values = getattr(iso, field).copy()
        values[1] = np.nan
        setattr(iso, field, values)
    return change


def _booster_num_class(told, fitted):
    model = copy.deepcopy(told["xgb"])
    model.get_booster().set_param("num_class", 1)
    return model


def _set(kind, **fields):
    def edit(told, fitted):
        model = copy.deepcopy(told[kind])
        for k, v in fields.items():
            setattr(model, k, v)
        return model
    return edit


def _method(told, fitted):
    model = copy.deepcopy(told["sigmoid"])
    model.method = "isotonic"
    return model


TOLD = {
    # Loaded, then every predict_proba failed inside LightGBM on its None.
    **{f"a fitted LGBMClassifier's null booster ({wrap})": (
        _null_booster(wrap), "LGBMClassifier._Booster of None, where the classifier is fitted (fitted_ True)")
       for wrap in ("bare", "fold", "frozen")},
    # Loaded and predicted otherwise (max |dp| 0.76), or with NaN thresholds.
    "reversed isotonic thresholds": (_thresholds(lambda iso: setattr(iso, "X_thresholds_", iso.X_thresholds_[::-1])),
                                     "IsotonicRegression field 'X_thresholds_' is not increasing"),
    "a NaN X threshold": (_thresholds(_nan_at("X_thresholds_")),
                          "IsotonicRegression field 'X_thresholds_' holds a value that is not finite"),
    "a NaN y threshold": (_thresholds(_nan_at("y_thresholds_")),
                          "IsotonicRegression field 'y_thresholds_' holds a value that is not finite"),
    # Loaded with the writer's predictions, but a clone or a refit trains another model.
    "XGBClassifier.booster gblinear over trees": (_set("xgb", booster="gblinear"),
                                                  "XGBClassifier field 'booster' of 'gblinear', where its booster is "
                                                  "gbtree"),
    "a binary XGBoost booster's num_class 1": (_booster_num_class,
                                               "XGBClassifier of 2 classes whose booster's num_class is 1, where "
                                               "fitting it gives 0"),
    "LGBMClassifier.objective None over one-vs-rest": (
        _set("lgb ova", objective=None),
        "LGBMClassifier.objective of None, which fits multiclass, where its booster holds the objective "
        "'multiclassova num_class:3 sigmoid:1'"),
    "a calibration's method not its folds'": (_method, "CalibratedClassifierCV field 'method' of 'isotonic', where "
                                                       "its fold 0 calibrates by 'sigmoid'"),
}


@pytest.mark.filterwarnings("ignore:.*FrozenEstimator")
@pytest.mark.parametrize("name", TOLD)
def test_fields_that_tell_another_story_than_the_booster_or_the_folds_are_refused(told, fitted, tmp_path, name):
    edit, why = TOLD[name]
    _refused_both_ways(edit(told, fitted), tmp_path, re.escape(why))


def _ends(x_min=None, x_max=None, dtype=None, increasing=None, reverse_y=False):
    """The first fold's first isotonic calibrator edited: its thresholds' dtype, its ends as fit
    sets them (X_min_, X_max_ the first and last threshold, of their dtype), then given bounds and
    directions (a callable of the thresholds)."""
    def change(iso):
        if dtype is not None:
            iso.X_thresholds_ = iso.X_thresholds_.astype(dtype)
            iso.X_min_, iso.X_max_ = iso.X_thresholds_[0], iso.X_thresholds_[-1]
        if x_min is not None:
            iso.X_min_ = x_min(iso.X_thresholds_)
        if x_max is not None:
            iso.X_max_ = x_max(iso.X_thresholds_)
        if increasing is not None:
            iso.increasing, iso.increasing_ = increasing
        if reverse_y:
            iso.y_thresholds_ = iso.y_thresholds_[::-1].copy()
    return _thresholds(change)


_F32_PAST_END = lambda x: np.float64(x[-1]) + 1e-9       # noqa: E731  (between two float32 values)
# An isotonic calibrator predicts by clipping to [X_min_, X_max_] and interpolating between its
# thresholds: a bound past an end gave NaN probabilities there, one inside it clipped otherwise, and
# y_thresholds_ against the direction of increasing_ predicted otherwise (fit writes them monotone).
ISOTONIC_ENDS = {
    "X_max_ past the last threshold": (_ends(x_max=lambda x: x[-1] + 0.05),
                                       r"IsotonicRegression field 'X_max_' of .*, where its last threshold "
                                       r"\(X_thresholds_\) is .* \(fit sets it to that threshold\)"),
    "X_min_ below the first threshold": (_ends(x_min=lambda x: x[0] - 0.05),
                                         r"IsotonicRegression field 'X_min_' of .*, where its first threshold"),
    "X_max_ inside the thresholds": (_ends(x_max=lambda x: x[-2]), r"IsotonicRegression field 'X_max_' of"),
    "X_min_ NaN": (_ends(x_min=lambda x: np.nan), r"IsotonicRegression field 'X_min_' of nan"),
    "float32 thresholds under a float64 X_max_": (_ends(dtype=np.float32, x_max=_F32_PAST_END),
                                                  r"IsotonicRegression field 'X_max_' of .*, where its last"),
    "y_thresholds_ decreasing, increasing_ True": (_ends(reverse_y=True),
                                                   r"IsotonicRegression field 'y_thresholds_' is not nondecreasing, "
                                                   r"where its field 'increasing_' is True"),
    "y_thresholds_ increasing, increasing_ False": (
        _ends(increasing=("auto", False)),
        r"IsotonicRegression field 'y_thresholds_' is not nonincreasing, where its field 'increasing_' is False"),
    "increasing_ not the increasing it was given": (
        _ends(increasing=(True, False), reverse_y=True),
        r"IsotonicRegression field 'increasing_' of False, where its field 'increasing' is True"),
}


@pytest.mark.parametrize("name", ISOTONIC_ENDS)
def test_isotonic_bounds_and_directions_other_than_fit_writes_are_refused(told, fitted, tmp_path, name):
    edit, why = ISOTONIC_ENDS[name]
    _refused_both_ways(edit(told, fitted), tmp_path, why)


@pytest.mark.parametrize("edit", [_ends(dtype=np.float32), _ends(increasing=(False, False), reverse_y=True),
                                  _ends(increasing=("auto", False), reverse_y=True)],
                         ids=["float32 thresholds and ends", "decreasing fit", "decreasing auto fit"])
def test_isotonic_ends_and_directions_as_fit_writes_them_load(told, fitted, data, tmp_path, edit):
    model = copy.deepcopy(edit(told, fitted))     # its calibrators' interpolation rebuilt from the edited fields
    utils.save_model(model, tmp_path / "m.skops")
    np.testing.assert_array_equal(utils.load_model(tmp_path / "m.skops").predict_proba(data[0]),
                                  model.predict_proba(data[0]))


def _continued(x, y, tmp_path, **params):
    # Training continued: the booster holds the first model's rounds and n_estimators more.
    first = xgb.XGBClassifier(n_estimators=4, max_depth=2, n_jobs=1).fit(x, y)
    return xgb.XGBClassifier(**{"n_estimators": 3, "max_depth": 2, "n_jobs": 1, **params}).fit(
        x, y, xgb_model=first.get_booster())


def _native(x, y, tmp_path, **params):
    # XGBoost's own load_model leaves n_estimators and num_parallel_tree None.
    xgb.XGBClassifier(**{"n_estimators": 4, "max_depth": 2, "n_jobs": 1, **params}).fit(x, y).save_model(
        tmp_path / "m.json")
    model = xgb.XGBClassifier()
    model.load_model(tmp_path / "m.json")
    return model


# The routes of XGBoost that leave n_estimators or num_parallel_tree other than the booster's rounds and trees a
# round were refused ("field 'n_estimators' of 3, where its booster holds 7 rounds"): predict reads neither.
ROUTES = {"continued": _continued, "continued, two trees a round": lambda *a: _continued(*a, num_parallel_tree=2),
          "its own load_model": _native, "its own load_model, two trees a round": lambda *a: _native(
              *a, num_parallel_tree=2)}


@pytest.mark.filterwarnings("ignore:.*is deprecated", "ignore:.*are not used")
@pytest.mark.parametrize("params", [dict(booster="dart"), dict(booster="gblinear"), dict(num_parallel_tree=2),
                                    dict(early_stopping_rounds=1), dict(n_estimators=None), *ROUTES])
def test_xgboost_parameters_of_the_booster_s_story_load(data, tmp_path, params):
    x, y = data
    if isinstance(params, str):
        model = ROUTES[params](x, y, tmp_path)
        assert model.n_estimators != model.get_booster().num_boosted_rounds()
    else:
        # Stopped early on an evaluation set of the other labels: it stops after its first rounds.
        fit = dict(eval_set=[(x, 1 - y)], verbose=False) if "early_stopping_rounds" in params else {}
        model = xgb.XGBClassifier(**{"n_estimators": 40, "max_depth": 2, "n_jobs": 1, **params}).fit(x, y, **fit)
        if "early_stopping_rounds" in params:
            assert model.get_booster().num_boosted_rounds() < 40
    utils.save_model(model, tmp_path / "m.skops")
    np.testing.assert_array_equal(utils.load_model(tmp_path / "m.skops").predict_proba(x), model.predict_proba(x))
