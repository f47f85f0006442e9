"""Model files of scikit-learn trees, random states and bytearrays: edits of
genuine files that end the interpreter (at load, or at the first
predict_proba or draw) or hang it are refused before skops builds anything;
each crafted file is loaded and used in a long-lived child process
(tests/model_file_worker.py, one per test process, started again only after a
crash or a hang), so that a crash or a hang fails the case by name instead of
killing the test run."""
import io
import json
import os
import subprocess
import sys
import zipfile

import numpy as np
import pytest
from sklearn.tree._tree import NODE_DTYPE

from Velmora.Core import utils
from tested_package import ROOT, child_env

sio = pytest.importorskip("skops.io")
pytest.importorskip("lightgbm")                  # the worker imports both libraries
pytest.importorskip("xgboost")

from test_model_file_library_edits import Worker  # noqa: E402

X = np.random.default_rng(3).normal(size=(300, 3))
Y = (X[:, 0] + np.random.default_rng(4).normal(scale=0.8, size=300) > 0.2).astype(int)

# Loads the file and prints the refusal or LOADED: a process of its own, whose memory can be capped.
CHILD = r"""
import sys
from Velmora.Core import utils
try:
    model = utils.load_model(sys.argv[1])
except ValueError as e:
    print("REFUSED", e)
    sys.exit(0)
print("LOADED")
"""


def _child(path, limit_data=None):
    def limits():
        if limit_data:
            import resource
            resource.setrlimit(resource.RLIMIT_DATA, (limit_data, limit_data))
    return subprocess.run([sys.executable, "-c", CHILD, str(path)], capture_output=True, text=True,
                          timeout=120, cwd=ROOT, env=child_env(MPLBACKEND="Agg"),
                          preexec_fn=limits if limit_data else None)


@pytest.fixture(scope="module")
def worker(tmp_path_factory):
    w = Worker(tmp_path_factory.mktemp("sklearn_worker"), [])
    yield w
    w.close()


def _schema(blob):
    return json.loads(zipfile.ZipFile(io.BytesIO(blob)).read("schema.json"))


def _write(blob, path, schema, members=None):
    """`blob` with another schema.json and some members replaced or added."""
    src = zipfile.ZipFile(io.BytesIO(blob))
    members = dict(members or {})
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as out:
        for name in src.namelist():
            out.writestr(name, json.dumps(schema) if name == "schema.json" else members.pop(name, src.read(name)))
        for name, content in members.items():
            out.writestr(name, content)
    return path


def _npy(array):
    out = io.BytesIO()
    np.save(out, array, allow_pickle=False)
    return out.getvalue()


def _int(value, node_id):
    return {"__class__": "str", "__module__": "builtins", "__loader__": "JsonNode", "content": json.dumps(value),
            "is_json": True, "__id__": node_id}


def _array(name, node_id):
    return {"__class__": "ndarray", "__module__": "numpy", "__loader__": "NdArrayNode", "type": "numpy",
            "file": name, "__id__": node_id}


@pytest.fixture(scope="module")
def blobs():
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeClassifier

    def rng_model(rng):
        return LogisticRegression(random_state=rng)

    return {
        "tree": sio.dumps(DecisionTreeClassifier(max_depth=3, random_state=0).fit(X, Y)),
        "boosting": sio.dumps(GradientBoostingClassifier(n_estimators=4, max_depth=2, random_state=0).fit(X, Y)),
        "forest": sio.dumps(RandomForestClassifier(n_estimators=3, max_depth=3, random_state=0).fit(X, Y)),
        "RandomState": sio.dumps(rng_model(np.random.RandomState(0))),
        "MT19937": sio.dumps(rng_model(np.random.Generator(np.random.MT19937(1)))),
        "Philox": sio.dumps(rng_model(np.random.Generator(np.random.Philox(2)))),
    }


# ---- where the edited parts stand -------------------------------------------------------------


def _attrs(schema):
    return schema["content"]["content"]


def _tree_of(kind, k=0):
    """The TreeNode of tree k of a model of `kind`, in its schema."""
    def find(schema):
        attrs = _attrs(schema)
        if kind == "tree":
            return attrs["tree_"]
        if kind == "forest":
            return attrs["estimators_"]["content"][k]["content"]["content"]["tree_"]
        return _stage(schema, k)["content"]["content"]["tree_"]
    return find


def _stage(schema, k):
    return _attrs(schema)["estimators_"]["content"][k]["content"][0]


def _node_edit(kind, edit, k=0):
    """A genuine file of `kind` whose tree k's node array is changed by `edit(nodes)` (in place)."""
    def make(blobs, path):
        blob = blobs[kind]
        schema = _schema(blob)
        member = _tree_of(kind, k)(schema)["content"]["content"]["nodes"]["file"]
        nodes = np.load(io.BytesIO(zipfile.ZipFile(io.BytesIO(blob)).read(member)))
        edit(nodes)
        return _write(blob, path, schema, {member: _npy(nodes)})
    return make


def _schema_edit(kind, edit, members=None):
    """A genuine file of `kind` whose schema.json is changed by `edit(schema)`, with more members."""
    def make(blobs, path):
        schema = _schema(blobs[kind])
        edit(schema)
        return _write(blobs[kind], path, schema, members)
    return make


def _state_entry(kind, key, node, k=0):
    return _schema_edit(kind, lambda s: _tree_of(kind, k)(s)["content"]["content"].update({key: node}))


def _set(path, value):
    def edit(a):
        a[path[0]][path[1]] = value
    return edit


def _masked_nodes(schema):
    tree = _tree_of("tree")(schema)["content"]["content"]
    tree["nodes"] = {"__class__": "MaskedArray", "__module__": "numpy.ma", "__loader__": "MaskedArrayNode",
                     "content": {"data": _array("zero.npy", 9001), "mask": _array("mask.npy", 9002)},
                     "__id__": 9003}


def _rng_state(schema):
    return _attrs(schema)["random_state"]["content"]


def _mt_pos(kind, pos):
    def edit(schema):
        rng = _rng_state(schema)
        gen = rng if kind == "RandomState" else rng["bit_generator"]
        gen["content"]["state"]["content"]["pos"] = _int(pos, 9100)
    return _schema_edit(kind, edit)


def _mt_key(words):
    def edit(schema):
        _rng_state(schema)["content"]["state"]["content"]["key"] = _array("key.npy", 9101)
    return _schema_edit("RandomState", edit, {"key.npy": _npy(np.arange(words, dtype=np.uint32))})


def _philox(**entries):
    def edit(schema):
        _rng_state(schema)["bit_generator"]["content"].update(entries)
    return _schema_edit("Philox", edit, {"buf.npy": _npy(np.zeros(3, dtype=np.uint64))})


def _one_stage_node(kind_of_tree_):
    return _schema_edit("boosting", lambda s: _stage(s, 1)["content"]["content"].update(tree_=kind_of_tree_))


def _wide_stages(schema):
    attrs = _attrs(schema)
    for row in attrs["estimators_"]["content"]:
        row["content"].append(row["content"][0])
    attrs["n_trees_per_iteration_"] = _int(2, 9200)


def _swap_coef(node):
    return _schema_edit("RandomState", lambda s: _attrs(s).update(coef_=node))


def _kind(loader, cls, module, **extra):
    return {"__class__": cls, "__module__": module, "__loader__": loader, "__id__": 9300, **extra}


# name -> (make, reason in the refusal, what the child does with a loaded model)
CASES = {
    # ---- node kinds save_model never writes -------------------------------------------------
    # sklearn reads shape[0] of the nodes before checking their dimensions: SIGSEGV at load.
    "a tree's nodes as a masked array of a 0-d member": (
        _schema_edit("tree", _masked_nodes, {"zero.npy": _npy(np.array(0.0)), "mask.npy": _npy(np.array(False))}),
        "a MaskedArrayNode node (numpy.ma.MaskedArray), a kind save_model never writes", "proba"),
    "a masked array": (_schema_edit("RandomState", lambda s: _attrs(s).update(coef_=_kind(
        "MaskedArrayNode", "MaskedArray", "numpy.ma", content={"data": _array("zero.npy", 9001),
                                                                     "mask": _array("mask.npy", 9002)})),
        {"zero.npy": _npy(np.array(0.0)), "mask.npy": _npy(np.array(False))}),
        "a MaskedArrayNode node (numpy.ma.MaskedArray), a kind save_model never writes", "proba"),
    "a slice node": (_swap_coef(_kind("SliceNode", "slice", "builtins", content={
        "start": _int(0, 9301), "stop": _int(1, 9302), "step": _int(None, 9303)})), "a SliceNode node", "proba"),
    "a set node": (_swap_coef(_kind("SetNode", "set", "builtins", content=[])), "a SetNode node", "proba"),
    "a bytes node": (_schema_edit("RandomState", lambda s: _attrs(s).update(
        coef_=_kind("BytesNode", "bytes", "builtins", file="b.bin")), {"b.bin": b"xyz"}), "a BytesNode node",
        "proba"),
    # predict_stages takes a stage's tree_ as a Tree: None is a null pointer.
    "a boosting stage whose tree_ is None": (_one_stage_node(_int(None, 9400)),
                                             "tree 1 of estimators_) whose tree_ is a 'JsonNode' node", "proba"),
    # An empty state leaves the tree without nodes: a null pointer at predict.
    "a tree's nodes as None": (_state_entry("tree", "nodes", _int(None, 9401)),
                               "tree_'s nodes is a 'JsonNode' node", "proba"),
    "a tree of an empty state": (_schema_edit("tree", lambda s: _tree_of("tree")(s)["content"].update(content={})),
                                 "tree_ has a node_count that is not one whole number", "proba"),
    # ---- tree nodes ------------------------------------------------------------------------
    "a child past the nodes": (_node_edit("tree", _set(("left_child", 0), 99)),
                               "tree_: child 99 of node 0 past its", "proba"),
    "a child past the nodes in a boosting stage": (_node_edit("boosting", _set(("right_child", 0), 10 ** 9), k=2),
                                                   "tree 2 of estimators_: child 1000000000 of node 0 past its",
                                                   "proba"),
    "a child before its parent (a cycle)": (_node_edit("tree", _set(("left_child", 1), 0)),
                                            "tree_: child 0 of node 1 not after it", "proba"),
    "a node reached twice": (_node_edit("forest", lambda a: a["right_child"].__setitem__(0, a["left_child"][0]), k=1),
                             "tree 1 of estimators_: node 1 reached twice", "proba"),
    "a feature past the features": (_node_edit("boosting", _set(("feature", 0), 10 ** 9), k=1),
                                    "tree 1 of estimators_: feature 1000000000 of node 0 past the 3 features",
                                    "proba"),
    "a negative feature": (_node_edit("forest", _set(("feature", 0), -5), k=2),
                           "tree 2 of estimators_: feature -5 of node 0", "proba"),
    "a leaf on one side only": (_node_edit("tree", lambda a: a["left_child"].__setitem__(
        int(np.flatnonzero(a["left_child"] > 0)[-1]), -1)), "has one child and not the other", "proba"),
    "missing_go_to_left of 7": (_node_edit("tree", _set(("missing_go_to_left", 0), 7)),
                                "missing_go_to_left 7 of node 0", "proba"),
    "a node_count past the nodes": (_state_entry("tree", "node_count", _int(10 ** 6, 9500)),
                                    "a node_count of 1000000 for its", "proba"),
    # decision_path writes max_depth + 1 nodes per sample.
    "a max_depth short of the nodes": (_state_entry("tree", "max_depth", _int(0, 9501)),
                                       "a max_depth of 0 where its nodes reach depth 3", "proba"),
    # Its predict checks X against n_features_in_ only when it has one.
    "a tree estimator without n_features_in_": (_schema_edit("tree", lambda s: _attrs(s).pop("n_features_in_")),
                                                "a tree estimator (tree_) whose n_features_in_ is not a whole number",
                                                "proba"),
    # predict_stages writes column k of a raw prediction of one column.
    "two trees per boosting stage": (_schema_edit("boosting", _wide_stages), "n_trees_per_iteration_ is not 1",
                                     "proba"),
    # ---- bit generators --------------------------------------------------------------------
    "a RandomState at position 10**6": (_mt_pos("RandomState", 10 ** 6),
                                        "a RandomState's MT19937 position of 1000000, outside 0-624", "draw"),
    "a RandomState at position 625": (_mt_pos("RandomState", 625), "position of 625, outside 0-624", "draw"),
    "a RandomState at position -1": (_mt_pos("RandomState", -1), "position of -1, outside 0-624", "draw"),
    "a RandomState key of 623 words": (_mt_key(623), "a RandomState's MT19937 key (624 words) is", "draw"),
    "a Generator's MT19937 at position 10**6": (_mt_pos("MT19937", 10 ** 6),
                                                "a Generator's MT19937 position of 1000000", "draw"),
    "a Philox buffer_pos of -10**6": (_philox(buffer_pos=_int(-10 ** 6, 9600)),
                                      "a Philox bit generator's buffer_pos of -1000000, outside 0-4", "draw"),
    "a Philox buffer of 3 words": (_philox(buffer=_array("buf.npy", 9601)),
                                   "a Philox bit generator's buffer (4 words) is", "draw"),
}

if "split_kind" in NODE_DTYPE.names:
    # scikit-learn 1.10's nodes carry a split's kind, which its predict follows.
    CASES.update({
        "a split on categories": (_node_edit("tree", _set(("split_kind", 0), 1)),
                                  "holds a split on categories, which save_model's trees never hold", "proba"),
        "a split_kind of a leaf at a split": (_node_edit("forest", _set(("split_kind", 0), -1), k=1),
                                              "holds a node whose split_kind its children contradict", "proba"),
        "a split_kind of a split at a leaf": (_node_edit("tree", lambda a: a["split_kind"].__setitem__(
            int(np.flatnonzero(a["left_child"] == -1)[0]), 0)), "whose split_kind its children contradict", "proba"),
    })


@pytest.mark.parametrize("case", CASES.keys())
def test_an_edit_that_would_crash_or_hang_is_refused(blobs, worker, tmp_path, case):
    make, why, action = CASES[case]
    path = make(blobs, tmp_path / "crafted.skops")
    # "proba": predict_proba, and each tree's decision path and feature importances; "draw": 2,000 draws.
    got = worker.load_using(path, "plain", {"proba": "trees", "draw": "draw"}[action])
    assert got["outcome"] == "refused", f"{case}: {got}"
    assert got["message"].startswith(f"load_model: {path} is not a model file written by save_model ("), \
        f"{case}: {got['message'][-2000:]}"
    assert why in got["message"], got["message"]


def test_genuine_trees_and_generators_load_alike(blobs, tmp_path):
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.frozen import FrozenEstimator
    from sklearn.tree import DecisionTreeClassifier

    x = np.random.default_rng(0).normal(size=(50, 3))
    nan = x.copy()
    nan[::3, 1] = np.nan
    models = {
        "deep tree": DecisionTreeClassifier(random_state=0).fit(X, Y),
        "a one-node tree": DecisionTreeClassifier().fit(X, np.zeros(len(X), dtype=int)),
        "tree of missing values": DecisionTreeClassifier(max_depth=4).fit(np.where(X > 1, np.nan, X), Y),
        "boosting, subsampled": GradientBoostingClassifier(n_estimators=30, subsample=0.5, max_depth=3,
                                                           random_state=np.random.RandomState(5)).fit(X, Y),
        "forest": RandomForestClassifier(n_estimators=5, random_state=0).fit(X, Y),
        "calibrated boosting": CalibratedClassifierCV(
            FrozenEstimator(GradientBoostingClassifier(n_estimators=5).fit(X, Y)), method="isotonic").fit(X, Y),
        "calibrated forest (3 folds)": CalibratedClassifierCV(RandomForestClassifier(n_estimators=3), cv=3).fit(X, Y),
    }
    for name, model in models.items():
        path = tmp_path / "m.skops"
        utils.save_model(model, path)
        back = utils.load_model(path)
        for data in (x, nan) if name == "tree of missing values" else (x,):
            np.testing.assert_array_equal(back.predict_proba(data), model.predict_proba(data), err_msg=name)
    for kind in ("RandomState", "MT19937", "Philox"):
        path = tmp_path / f"{kind}.skops"
        path.write_bytes(blobs[kind])
        rng = sio.loads(blobs[kind], trusted=sio.get_untrusted_types(data=blobs[kind])).random_state
        np.testing.assert_array_equal(utils.load_model(path).random_state.random(700), rng.random(700),
                                      err_msg=kind)


def _bytearray_file(path, size):
    """A bytes-less model holding one bytearray member of `size` zero bytes (a few hundred KB compressed)."""
    blob = sio.dumps({"raw": bytearray(b"x")})
    schema = _schema(blob)
    member = schema["content"]["raw"]["file"]
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as out:
        out.writestr("schema.json", json.dumps(schema))
        with out.open(member, "w", force_zip64=True) as f:
            chunk = bytes(1 << 24)
            for _ in range(size >> 24):
                f.write(chunk)
    return path


def test_a_bytearray_member_counts_what_loading_it_costs(tmp_path):
    # skops builds it through a list of ints: 210 MiB cost some 2 GiB; refused before it is inflated.  The
    # child's data is capped (not under the sanitizer, whose shadow memory the cap would refuse).
    path = _bytearray_file(tmp_path / "ba.skops", 210 << 20)
    run = _child(path, limit_data=None if "asan" in os.environ.get("LD_PRELOAD", "") else 2 << 30)
    assert run.returncode == 0, run.stderr[-2000:]
    assert run.stdout.startswith(f"REFUSED load_model: {path} declares members costing"), run.stdout[-2000:]
    assert "a bytearray member counts 5 times its size" in run.stdout


def test_xgboost_models_with_many_trees_still_load(tmp_path):
    xgb = pytest.importorskip("xgboost")
    from sklearn.calibration import CalibratedClassifierCV

    model = xgb.XGBClassifier(n_estimators=500, max_depth=6, n_jobs=1).fit(X, Y)
    calibrated = CalibratedClassifierCV(xgb.XGBClassifier(n_estimators=500, max_depth=6, n_jobs=1), cv=5).fit(X, Y)
    for name, m in {"500 trees": model, "calibrated on 5 folds": calibrated}.items():
        utils.save_model(m, tmp_path / "x.skops")
        np.testing.assert_array_equal(utils.load_model(tmp_path / "x.skops").predict_proba(X), m.predict_proba(X),
                                      err_msg=name)
