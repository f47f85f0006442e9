"""Models rebuilt by load_model from their checked description (not restored
through skops's loader), scikit-learn's and the LightGBM and XGBoost ones:
the rebuilt model holds the same state as skops would give it, field by
field (a booster the same model), and a part of the description the rebuild
does not read (a tree's state field, a loss's arguments) is refused by name
before anything is built."""
import io
import json
import re
import warnings
import zipfile

import numpy as np
import pytest

from sklearn import __version__ as SKLEARN

from Velmora.Core import utils

sio = pytest.importorskip("skops.io")

X = np.random.default_rng(5).normal(size=(120, 3))
Y = (X[:, 0] + np.random.default_rng(6).normal(scale=0.7, size=120) > 0).astype(int)


def _models():
    import lightgbm
    import xgboost
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.dummy import DummyClassifier
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.frozen import FrozenEstimator
    from sklearn.isotonic import IsotonicRegression
    from sklearn.linear_model import LogisticRegression
    from sklearn.preprocessing import LabelEncoder
    from sklearn.tree import DecisionTreeClassifier

    gbc = GradientBoostingClassifier(n_estimators=4, max_depth=2, subsample=0.7, random_state=0)
    held = LogisticRegression().fit(X, Y)
    held.random_state = [np.random.RandomState(1), np.random.default_rng(2),
                         np.random.Generator(np.random.Philox(3)), np.random.Generator(np.random.MT19937(4))]
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        return {
            "logistic regression holding generators": held,
            "tree, three classes": DecisionTreeClassifier(max_depth=3, random_state=0).fit(X, np.digitize(X[:, 1], [-.5, .5])),
            "forest": RandomForestClassifier(n_estimators=3, max_depth=3, random_state=0).fit(X, Y),
            "boosting, subsampled": gbc.fit(X, Y),
            "boosting from a logistic init": GradientBoostingClassifier(n_estimators=2, init=LogisticRegression(),
                                                                        random_state=0).fit(X, Y),
            "boosting from zero": GradientBoostingClassifier(n_estimators=2, init="zero").fit(X, Y),
            "calibrated forest, sigmoid": CalibratedClassifierCV(RandomForestClassifier(n_estimators=2, random_state=0),
                                                                 cv=2).fit(X, Y),
            "calibrated frozen boosting, isotonic": CalibratedClassifierCV(FrozenEstimator(gbc), method="isotonic")
            .fit(X, Y),
            "calibrated template, one fit": CalibratedClassifierCV(DecisionTreeClassifier(max_depth=2), cv=2,
                                                                   ensemble=False).fit(X, Y),
            "dummy": DummyClassifier(strategy="prior").fit(X, Y),
            "isotonic regression": IsotonicRegression(out_of_bounds="clip").fit(X[:, 0], Y),
            "label encoder": LabelEncoder().fit(["b", "a", "c"]),
            # max_bin and extra_trees: LightGBM parameters beyond the wrapper's own, held as its attributes.
            "lightgbm": lightgbm.LGBMClassifier(n_estimators=4, num_leaves=4, min_child_samples=5, verbose=-1,
                                                reg_lambda=0.5, max_bin=63, extra_trees=True).fit(X, Y),
            "lightgbm, three classes, categorical": lightgbm.LGBMClassifier(
                n_estimators=3, num_leaves=4, min_child_samples=5, verbose=-1).fit(
                np.c_[X[:, :2], np.digitize(X[:, 2], [-1, 0, 1])], np.digitize(X[:, 1], [-.5, .5]),
                categorical_feature=[2]),
            "xgboost": xgboost.XGBClassifier(n_estimators=4, max_depth=2).fit(X, Y),
            "xgboost, three classes": xgboost.XGBClassifier(n_estimators=2, max_depth=2)
            .fit(X, np.digitize(X[:, 1], [-.5, .5])),
            "calibrated lightgbm, sigmoid": CalibratedClassifierCV(
                lightgbm.LGBMClassifier(n_estimators=3, num_leaves=4, verbose=-1), cv=2).fit(X, Y),
            "calibrated xgboost, isotonic": CalibratedClassifierCV(
                xgboost.XGBClassifier(n_estimators=3, max_depth=2), cv=2, method="isotonic").fit(X, Y),
        }


@pytest.fixture(scope="module")
def saved(tmp_path_factory):
    folder = tmp_path_factory.mktemp("rebuilt")
    out = {}
    for k, (name, model) in enumerate(_models().items()):
        path = folder / f"m{k}.skops"
        utils.save_model(model, path)
        out[name] = (model, path)
    return out


_PARAMETER_DICTS = ("['params']", "['_other_params']", "['kwargs']")
_THREAD_KEYS = {"num_threads", "num_thread", "nthread", "nthreads", "n_jobs"}


def _same(a, b, where):
    """The two values alike: of one type, and equal field by field down to arrays, trees, generators and
    boosters (a booster's native handle compared by the model it holds)."""
    import lightgbm
    import xgboost
    from sklearn.tree._tree import Tree

    assert type(a) is type(b), f"{where}: {type(a).__name__} against {type(b).__name__}"
    if isinstance(a, lightgbm.Booster):
        assert a.model_to_string() == b.model_to_string(), where
        _same({k: v for k, v in vars(a).items() if k != "_handle"},
              {k: v for k, v in vars(b).items() if k != "_handle"}, where)
    elif isinstance(a, xgboost.Booster):
        assert a.save_raw("ubj") == b.save_raw("ubj") and a.attributes() == b.attributes(), where
        assert list(vars(a)) == list(vars(b)) == ["handle"], where
    elif isinstance(a, np.ndarray):
        assert a.dtype == b.dtype and a.shape == b.shape and a.flags.writeable == b.flags.writeable, where
        if a.dtype == object:
            for i, (x, y) in enumerate(zip(a.ravel(), b.ravel())):
                _same(x, y, f"{where}[{i}]")
        else:
            np.testing.assert_array_equal(a, b, err_msg=where)
    elif isinstance(a, Tree):
        _same(a.__getstate__(), b.__getstate__(), f"{where}.state")
        np.testing.assert_array_equal(a.n_classes, b.n_classes, err_msg=where)
        assert (a.n_features, a.n_outputs) == (b.n_features, b.n_outputs), where
    elif isinstance(a, np.random.RandomState):
        _same(a.get_state(legacy=False), b.get_state(legacy=False), where)
    elif isinstance(a, np.random.Generator):
        _same(a.bit_generator.state, b.bit_generator.state, where)
        _same(a.bit_generator.seed_seq.state, b.bit_generator.seed_seq.state, where)
    elif isinstance(a, dict):
        if where.endswith(_PARAMETER_DICTS):
            # load_model reads no thread count from a file: the libraries' thread aliases are dropped.
            b = {k: v for k, v in b.items() if k not in _THREAD_KEYS}
        assert list(a) == list(b), where
        for k in a:
            _same(a[k], b[k], f"{where}[{k!r}]")
    elif isinstance(a, (list, tuple)):
        assert len(a) == len(b), where
        for i, (x, y) in enumerate(zip(a, b)):
            _same(x, y, f"{where}[{i}]")
    elif hasattr(a, "__dict__"):
        _same(vars(a), vars(b), where)
    elif isinstance(a, float) and np.isnan(a):
        assert np.isnan(b), where
    else:
        # The binomial loss's Cython object compares by identity (its module named "_loss" before scikit-learn 1.9).
        assert a == b or type(a).__module__ in ("_loss", "sklearn._loss._loss"), where


def test_models_are_rebuilt_as_skops_would_restore_them(saved):
    for name, (model, path) in saved.items():
        blob = path.read_bytes()
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            theirs = sio.loads(blob, trusted=sio.get_untrusted_types(data=blob))
        ours = utils.load_model(path)
        _same(ours, theirs, name)
        if hasattr(model, "predict_proba"):
            np.testing.assert_array_equal(ours.predict_proba(X), model.predict_proba(X), err_msg=name)


def test_models_load_without_skops_s_loader(saved, monkeypatch):
    def restored(*args, **kwargs):
        raise AssertionError("restored through skops")

    monkeypatch.setattr(sio, "loads", restored)
    monkeypatch.setattr(sio, "load", restored)
    for name, (model, path) in saved.items():
        if hasattr(model, "predict_proba"):
            np.testing.assert_array_equal(utils.load_model(path).predict_proba(X), model.predict_proba(X),
                                          err_msg=name)


# ---- parts of the description the rebuild does not read ------------------------------------------

def _edited(path, out, edit):
    z = zipfile.ZipFile(path)
    schema = json.loads(z.read("schema.json"))
    edit(schema)
    with zipfile.ZipFile(out, "w") as w:
        for name in z.namelist():
            w.writestr(name, json.dumps(schema) if name == "schema.json" else z.read(name))
    return out


def _first(schema, loader):
    todo = [schema]
    while todo:
        v = todo.pop()
        if isinstance(v, dict):
            if v.get("__loader__") == loader:
                return v
            todo.extend(reversed(list(v.values())))
        elif isinstance(v, list):
            todo.extend(reversed(v))
    raise AssertionError(loader)


def _json(value):
    return {"__class__": "str", "__module__": "builtins", "__loader__": "JsonNode", "content": json.dumps(value),
            "is_json": True}


def _tree_state_field(schema):
    state = _first(schema, "TreeNode")["content"]
    state["content"]["capacity"] = _json(10 ** 9)
    state["key_types"]["content"].append({"__class__": "str", "__module__": "builtins", "__loader__": "TypeNode"})


def _tree_state_field_lone_surrogate(schema):
    state = _first(schema, "TreeNode")["content"]
    state["content"]["cap\ud800"] = _json(1)
    state["key_types"]["content"].append({"__class__": "str", "__module__": "builtins", "__loader__": "TypeNode"})


def _tree_outputs(schema):
    _first(schema, "TreeNode")["__reduce__"]["args"]["content"][2] = _json(2)


def _loss_argument(schema):
    _first(schema, "LossNode")["__reduce__"]["args"]["content"].append(_json(3))


_TREE_FIELD = "load_model does not read its field {} (Tree, scikit-learn " + SKLEARN + ")"


@pytest.mark.parametrize("kind, edit, why", [
    # Tree.__setstate__ ignores what it does not know: such a field loaded silently.
    ("forest", _tree_state_field, _TREE_FIELD.format("'capacity'")),
    ("boosting, subsampled", _tree_state_field, _TREE_FIELD.format("'capacity'")),
    # a field name that is no valid UTF-8 (a lone surrogate) is named, not a UnicodeEncodeError
    ("forest", _tree_state_field_lone_surrogate, _TREE_FIELD.format("'cap\\ud800'")),
    ("tree, three classes", _tree_outputs, "of 2 outputs (save_model's models have one)"),
    ("boosting, subsampled", _loss_argument, "a loss with arguments or a state (save_model writes neither)"),
])
def test_what_the_rebuild_does_not_read_is_refused(saved, tmp_path, kind, edit, why):
    path = _edited(saved[kind][1], tmp_path / "edited.skops", edit)
    with pytest.raises(ValueError, match=re.escape(f"load_model: {path} is not a model file written by save_model (")) \
            as refused:
        utils.load_model(path)
    assert why in str(refused.value)
