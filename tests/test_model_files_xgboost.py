"""XGBoost models in model files: the booster's serialised bytes (a bytearray
member) are checked before XGBoost's reader sees them, so that a file
load_model accepts never ends the interpreter, while genuine models load
with the predictions they had."""
import io
import json
import pathlib
import random
import re
import struct
import subprocess
import sys
import zipfile

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import utils
from tested_package import ROOT, child_env

xgb = pytest.importorskip("xgboost")
pytest.importorskip("skops.io")

NOT_A_MODEL = "is not a model file written by save_model"

# ---- the UBJSON XGBoost writes: decoded with typed arrays as big-endian
# numpy arrays, encoded back byte for byte ---------------------------------------------------

_TYPED = {"d": ">f4", "D": ">f8", "i": "i1", "U": "u1", "I": ">i2", "l": ">i4", "L": ">i8"}
_MARKER = {np.dtype(v): k for k, v in _TYPED.items()}


def _decode(b):
    pos = 0

    def length():
        nonlocal pos
        assert b[pos:pos + 1] == b"L"
        (n,) = struct.unpack(">q", b[pos + 1:pos + 9])
        pos += 9
        return n

    def value():
        nonlocal pos
        m = chr(b[pos])
        pos += 1
        if m == "{":
            out = {}
            while b[pos:pos + 1] != b"}":
                n = length()
                key = b[pos:pos + n].decode()
                pos += n
                out[key] = value()
            pos += 1
            return out
        if m == "[":
            if b[pos:pos + 1] == b"$":
                t = chr(b[pos + 1])
                pos += 3                     # '$', the type, '#'
                n = length()
                dt = np.dtype(_TYPED[t])
                arr = np.frombuffer(b, dtype=dt, count=n, offset=pos).copy()
                pos += n * dt.itemsize
                return arr
            pos += 1                         # '#'
            return [value() for _ in range(length())]
        if m == "S":
            n = length()
            pos += n
            return b[pos - n:pos].decode()
        if m in "TFZ":
            return {"T": True, "F": False, "Z": None}[m]
        fmt = {"i": ">b", "U": ">B", "I": ">h", "l": ">i", "L": ">q", "d": ">f", "D": ">d"}[m]
        (v,) = struct.unpack(fmt, b[pos:pos + struct.calcsize(fmt)])
        pos += struct.calcsize(fmt)
        return v

    doc = value()
    assert pos == len(b)
    return doc


def _encode(v):
    if isinstance(v, dict):
        return b"{" + b"".join(b"L" + struct.pack(">q", len(k.encode())) + k.encode() + _encode(x)
                               for k, x in v.items()) + b"}"
    if isinstance(v, np.ndarray):
        return b"[$" + _MARKER[v.dtype].encode() + b"#L" + struct.pack(">q", len(v)) + v.tobytes()
    if isinstance(v, list):
        return b"[#L" + struct.pack(">q", len(v)) + b"".join(_encode(x) for x in v)
    if isinstance(v, str):
        return b"SL" + struct.pack(">q", len(v.encode())) + v.encode()
    if isinstance(v, bytes):                  # a string's bytes as they stand, valid UTF-8 or not
        return b"SL" + struct.pack(">q", len(v)) + v
    if v is None or isinstance(v, bool):
        return {None: b"Z", True: b"T", False: b"F"}[v]
    if isinstance(v, int):                    # the narrowest type, as XGBoost picks it
        for m, fmt, lim in (("i", ">b", 2 ** 7), ("I", ">h", 2 ** 15), ("l", ">i", 2 ** 31)):
            if -lim < v < lim - 1:
                return m.encode() + struct.pack(fmt, v)
        return b"L" + struct.pack(">q", v)
    return b"d" + struct.pack(">f", v)


# ---- files -----------------------------------------------------------------------------------


@pytest.fixture(scope="module")
def frames():
    rng = np.random.default_rng(11)
    x = pd.DataFrame(rng.normal(size=(300, 4)), columns=["inc", "age", "debt", "util"])
    y = (x["inc"] + rng.normal(scale=0.8, size=300) > 0).astype(int)
    xc = pd.DataFrame({"inc": x["inc"],
                       "grade": pd.Categorical(rng.choice(list("ABCDE"), 300)),
                       "region": pd.Categorical(rng.choice([3, 5, 7, 9], 300))})
    yc = ((xc["grade"].isin(["A", "C"])) ^ (xc["inc"] > 0.5)).astype(int)
    return x, y, xc, yc


@pytest.fixture(scope="module")
def saved(frames, tmp_path_factory):
    """Genuine files: name -> (path, model, input)."""
    x, y, xc, yc = frames
    d = tmp_path_factory.mktemp("xgb")
    models = {
        "binary": (xgb.XGBClassifier(n_estimators=8, max_depth=3, n_jobs=1).fit(x, y), x),
        "categorical": (xgb.XGBClassifier(n_estimators=8, max_depth=3, n_jobs=1, enable_categorical=True,
                                          tree_method="hist").fit(xc, yc), xc),
        "linear": (xgb.XGBClassifier(booster="gblinear", n_estimators=4, n_jobs=1).fit(x, y), x),
    }
    out = {}
    for name, (model, inputs) in models.items():
        utils.save_model(model, d / f"{name}.skops")
        out[name] = (d / f"{name}.skops", model, inputs)
    return out


def _booster_member(blob):
    """The name of the (first) bytearray member holding a booster's bytes."""
    z = zipfile.ZipFile(io.BytesIO(blob))
    schema = json.loads(z.read("schema.json"))
    stack = [schema]
    while stack:
        node = stack.pop()
        if isinstance(node, dict):
            if node.get("__class__") == "Booster":
                return node["content"]["content"]["handle"]["file"]
            stack.extend(node.values())
        elif isinstance(node, list):
            stack.extend(node)
    raise AssertionError("no booster")


def _with_member(src, dst, payload, compression=zipfile.ZIP_DEFLATED):
    """`src` with its booster's bytes replaced by `payload` (members stored as save_model does with
    compression=ZIP_STORED)."""
    blob = pathlib.Path(src).read_bytes()
    name = _booster_member(blob)
    z = zipfile.ZipFile(io.BytesIO(blob))
    with zipfile.ZipFile(dst, "w", compression=compression) as out:
        for n in z.namelist():
            out.writestr(n, payload if n == name else z.read(n))
    return dst


def _member_bytes(path):
    blob = pathlib.Path(path).read_bytes()
    return zipfile.ZipFile(io.BytesIO(blob)).read(_booster_member(blob))


# Loads each file in a fresh interpreter and predicts with what loads (the
# inputs are the pickled frame named before the files), printing one line
# per file as it goes: a file that ends the interpreter fails the test (and
# is named by the line it did not print).
_CHILD = r"""
import json, sys
import numpy as np, pandas as pd
from Velmora.Core.utils import load_model
for arg in sys.argv[1:]:
    if arg.startswith("--inputs="):
        x = pd.read_pickle(arg[len("--inputs="):])
        continue
    try:
        model = load_model(arg)
    except ValueError as e:
        print(json.dumps({"path": arg, "refused": str(e)}), flush=True)
        continue
    try:
        p = model.predict_proba(x)
        print(json.dumps({"path": arg, "predicted": list(p.shape)}), flush=True)
    except Exception as e:
        print(json.dumps({"path": arg, "raised": type(e).__name__}), flush=True)
"""


def _in_child(runs, folder):
    """runs: (inputs frame, [paths]) pairs, all in one child."""
    args, paths = [], []
    for i, (inputs, files) in enumerate(runs):
        frame = pathlib.Path(folder) / f"inputs{i}.pkl"
        inputs.to_pickle(frame)
        args += [f"--inputs={frame}", *map(str, files)]
        paths += [str(f) for f in files]
    env = child_env(OMP_NUM_THREADS="1")
    run = subprocess.run([sys.executable, "-c", _CHILD, *args], capture_output=True, text=True, cwd=ROOT, env=env,
                         timeout=900)
    results = {r["path"]: r for r in map(json.loads, run.stdout.splitlines())}
    missing = [p for p in paths if p not in results]
    assert run.returncode == 0, (f"the child ended with {run.returncode} at {missing[:1]}", run.stderr[-2000:])
    return results


# ---- genuine models ---------------------------------------------------------------------------


def test_genuine_models_load_with_their_predictions(frames, saved, tmp_path):
    from sklearn.calibration import CalibratedClassifierCV

    x, y, xc, yc = frames
    for name, (path, model, inputs) in saved.items():
        np.testing.assert_array_equal(utils.load_model(path).predict_proba(inputs), model.predict_proba(inputs))
    for method in ("sigmoid", "isotonic"):
        cal = CalibratedClassifierCV(xgb.XGBClassifier(n_estimators=5, max_depth=2, n_jobs=1), cv=3, method=method).fit(x, y)
        utils.save_model(cal, tmp_path / "cal.skops")
        np.testing.assert_array_equal(utils.load_model(tmp_path / "cal.skops").predict_proba(x), cal.predict_proba(x))
    dart = xgb.XGBClassifier(n_estimators=5, max_depth=2, n_jobs=1, booster="dart", rate_drop=0.2).fit(x, y)
    bare = xgb.train({"objective": "binary:logistic", "max_depth": 3, "nthread": 1}, xgb.DMatrix(x, y), num_boost_round=6)
    utils.save_model(dart, tmp_path / "dart.skops")
    utils.save_model(bare, tmp_path / "bare.skops")
    np.testing.assert_array_equal(utils.load_model(tmp_path / "dart.skops").predict_proba(x), dart.predict_proba(x))
    np.testing.assert_array_equal(utils.load_model(tmp_path / "bare.skops").predict(xgb.DMatrix(x)),
                                  bare.predict(xgb.DMatrix(x)))


def test_the_codec_here_writes_what_xgboost_writes(saved):
    """The edits below re-encode XGBoost's bytes; unedited, they come back
    byte for byte, and XGBoost reads the re-encoded form."""
    for path, _, _ in saved.values():
        raw = _member_bytes(path)
        assert _encode(_decode(raw)) == raw


# ---- models edited as an attacker would ------------------------------------------------------


def _via_booster(raw, edit):
    """Edit the model's JSON and let XGBoost serialise it: a file an attacker
    makes with XGBoost alone (its loader takes these edits)."""
    bst = xgb.Booster()
    bst.__setstate__({"handle": bytearray(raw)})
    doc = json.loads(bst.save_raw("json"))
    edit(doc["learner"]["gradient_booster"]["model"])
    out = xgb.Booster()
    out.load_model(bytearray(json.dumps(doc).encode()))
    return bytes(out.__getstate__()["handle"])


def _via_bytes(raw, edit):
    """Edit the snapshot itself: what XGBoost's loader would refuse or
    mis-read, which no Booster would write."""
    doc = _decode(raw)
    edit(doc["Model"]["learner"]["gradient_booster"]["model"])
    return _encode(doc)


def _first(model, pred):
    return next(t for t, tree in enumerate(model["trees"]) if pred(tree))


def _set(tree, key, i, v):
    tree[key][i] = v


def _child_past(m):
    t = m["trees"][0]
    n = len(t["left_children"])
    _set(t, "left_children", 0, n)
    _set(t, "right_children", 0, n + 1)
    return f"tree 0: child {n} of node 0 past its {n} nodes"


def _child_back(m):
    t = m["trees"][0]
    _set(t, "left_children", 1, 0)
    _set(t, "right_children", 1, 1)
    return "tree 0: child 0 of node 1 does not come after it"


def _leaf_with_child(m):
    t = m["trees"][0]
    leaf = list(t["left_children"]).index(-1)
    _set(t, "right_children", leaf, 1)
    return f"tree 0: leaf {leaf} has the right child 1"


def _split_turned_leaf(m):
    t = m["trees"][0]
    orphan = int(t["left_children"][1])
    _set(t, "left_children", 1, -1)
    _set(t, "right_children", 1, -1)
    return f"tree 0: node {orphan} is no node's child"


def _right_not_after_left(m):
    t = m["trees"][0]
    _set(t, "right_children", 0, int(t["left_children"][1]))
    return "tree 0: node 0's right child is"


def _feature_past(m):
    _set(m["trees"][0], "split_indices", 0, 4)
    return "tree 0: node 0 splits on feature 4, past the 4 features of the model"


def _group_past(m):
    m["tree_info"][0] = 1
    return "tree 0's output group (tree_info) is 1, not one of the model's 1 outputs"


def _round_past(m):
    m["iteration_indptr"][1] = len(m["trees"]) + 5
    return "iteration_indptr[1] is"


def _short_array(m):
    t = m["trees"][0]
    t["base_weights"] = t["base_weights"][:-1]
    return f"tree 0.base_weights holds {len(t['left_children']) - 1} values for {len(t['left_children'])} nodes"


def _cat_tree(m):
    t = _first(m, lambda tree: len(tree["categories_nodes"]) > 0)
    return t, m["trees"][t]


def _cat_run_past(m):
    t, tree = _cat_tree(m)
    tree["categories_sizes"][0] += 10
    return f"tree {t}: node {tree['categories_nodes'][0]} has"


def _cat_negative(m):
    t, tree = _cat_tree(m)
    tree["categories"][0] = -1
    return f"tree {t}: node {tree['categories_nodes'][0]} names the category -1"


def _cat_split_without_categories(m):
    t, tree = _cat_tree(m)
    node = next(i for i, (l, s) in enumerate(zip(tree["left_children"], tree["split_type"])) if l != -1 and s == 0)
    _set(tree, "split_type", node, 1)
    return f"tree {t}: node {node} has a categorical split type but no categories"


def _cat_sorted_idx(m):
    m["cats"]["sorted_idx"][0] = 40
    return "cats.sorted_idx is not an order of column"


def _leaf_vector(m):
    m["trees"][0]["tree_param"]["size_leaf_vector"] = "2"
    return "tree 0 has leaves of 2 values (size_leaf_vector), not 1"


def _weight_dropped(m):
    m["weights"] = m["weights"][:-1]
    return "gradient_booster.model.weights holds 4 values, not (num_feature + 1) x outputs = 5 (4 features, 1 output)"


def _weight_added(m):
    m["weights"] = np.append(m["weights"], m["weights"][:1]).astype(m["weights"].dtype)
    return "gradient_booster.model.weights holds 6 values, not (num_feature + 1) x outputs = 5"


def _weights_emptied(m):
    m["weights"] = m["weights"][:0]
    return "gradient_booster.model.weights holds 0 values"


def _weights_missing(m):
    del m["weights"]
    return "gradient_booster.model has no \"weights\""


# Keys the snapshot's explicit lists leave out, in XGBoost's key order: XGBoost's own reader skips them,
# so nothing it loads could show them; load_model writes the snapshot again without room for them.
def _tree_field_added(m):
    m["trees"][0]["zz_note"] = "x"
    return 'Model.learner.gradient_booster.model.trees[] holds field "zz_note", which load_model does not read'


def _tree_field_renamed(m):
    tree = m["trees"][1]
    tree["tree_paramx"] = tree.pop("tree_param")
    return 'tree 1 has no "tree_param"'


def _model_field_added(m):
    m["zz_cache"] = [1, 2]
    return 'Model.learner.gradient_booster.model holds field "zz_cache", which load_model does not read'


CASES = [
    ("linear", _via_bytes, _weight_dropped),
    ("linear", _via_bytes, _weight_added),
    ("linear", _via_bytes, _weights_emptied),
    ("linear", _via_bytes, _weights_missing),
    ("binary", _via_booster, _child_past),
    ("binary", _via_booster, _child_back),
    ("binary", _via_booster, _leaf_with_child),
    ("binary", _via_booster, _split_turned_leaf),
    ("binary", _via_booster, _right_not_after_left),
    ("binary", _via_booster, _feature_past),
    ("binary", _via_booster, _group_past),
    ("binary", _via_booster, _round_past),
    ("binary", _via_bytes, _short_array),
    ("binary", _via_bytes, _leaf_vector),
    ("binary", _via_bytes, _tree_field_added),
    ("binary", _via_bytes, _tree_field_renamed),
    ("linear", _via_bytes, _model_field_added),
    ("categorical", _via_bytes, _cat_split_without_categories),
    ("categorical", _via_bytes, _cat_run_past),
    ("categorical", _via_bytes, _cat_negative),
    ("categorical", _via_bytes, _cat_sorted_idx),
]


@pytest.fixture(scope="module")
def edited(saved, tmp_path_factory):
    """Each case's reason and what loading its file did, all loaded in one child."""
    d = tmp_path_factory.mktemp("edited")
    reasons, runs = {}, []
    for kind in ("binary", "categorical", "linear"):
        path, _, inputs = saved[kind]
        files = []
        for i, (k, route, edit) in enumerate(CASES):
            if k != kind:
                continue
            reason = []
            payload = route(_member_bytes(path), lambda m: reason.append(edit(m)))
            files.append(_with_member(path, d / f"{edit.__name__}.skops", payload))
            reasons[edit.__name__] = (reason[0], str(files[-1]))
        runs.append((inputs, files))
    results = _in_child(runs, d)
    return {name: (reason, results[f]) for name, (reason, f) in reasons.items()}


@pytest.mark.parametrize("edit", [c[2].__name__ for c in CASES], ids=lambda v: v.lstrip("_"))
def test_edited_models_are_refused_with_the_reason(edited, edit):
    reason, result = edited[edit]
    assert "refused" in result, result
    assert NOT_A_MODEL in result["refused"] and reason in result["refused"], (reason, result["refused"])


def test_a_booster_given_other_than_its_bytearray_member_is_refused(saved, tmp_path):
    """An array is a writable buffer too: given as the booster's state it would
    reach XGBoost's reader as it stands."""
    path, _, _ = saved["binary"]
    blob = path.read_bytes()
    z = zipfile.ZipFile(io.BytesIO(blob))
    schema = json.loads(z.read("schema.json"))
    name = _booster_member(blob)
    handle = schema["content"]["content"]["_Booster"]["content"]["content"]["handle"]
    handle.update({"__class__": "ndarray", "__module__": "numpy", "__loader__": "NdArrayNode", "type": "numpy",
                   "file": "handle.npy"})
    buf = io.BytesIO()
    np.save(buf, np.frombuffer(z.read(name), dtype=np.uint8))
    with zipfile.ZipFile(tmp_path / "array.skops", "w") as out:
        out.writestr("schema.json", json.dumps(schema))
        out.writestr("handle.npy", buf.getvalue())
    with pytest.raises(ValueError, match="an XGBoost booster whose model is not a bytearray member"):
        utils.load_model(tmp_path / "array.skops")


# ---- byte edits of the member ----------------------------------------------------------------


def _targeted_edits(raw):
    """Edits a reader that trusts its input mis-reads, each refused: the
    snapshot cut short, a length or count changed, a type marker changed."""
    out = {f"cut at {n}": raw[:n] for n in (1, 2, len(raw) // 3, len(raw) - 1)}
    out["trailing byte"] = raw + b"}"
    key = raw.index(b"L" + struct.pack(">q", 5) + b"trees") + 9     # the key "trees", after its length
    typed = raw.index(b"[$l#L")                     # a typed array of int32 and its count
    string = raw.index(b"SL")                       # a string value and its length
    for what, at in (("key", key - 8), ("typed count", typed + 5), ("string length", string + 2)):
        for value in (2 ** 62, -1, 2 ** 20):
            out[f"{what} {value}"] = raw[:at] + struct.pack(">q", value) + raw[at + 8:]
    out["typed marker"] = raw[:typed + 2] + b"d" + raw[typed + 3:]
    out["typed marker unknown"] = raw[:typed + 2] + b"C" + raw[typed + 3:]
    out["array without count"] = raw[:typed + 1] + b"i" + raw[typed + 2:]
    out["string marker"] = raw[:string] + b"Z" + raw[string + 1:]
    out["high-precision marker"] = raw[:string] + b"H" + raw[string + 1:]
    return out


SEEDS = range(60)


def test_byte_edits_load_and_predict_safely_or_are_refused(saved, tmp_path):
    path, _, inputs = saved["binary"]
    raw = _member_bytes(path)
    targeted = _targeted_edits(raw)
    files, expect_refused = [], set()
    for i, (what, payload) in enumerate(targeted.items()):
        files.append(_with_member(path, tmp_path / f"t{i}.skops", payload))
        expect_refused.add(str(files[-1]))
    for seed in SEEDS:
        rng = random.Random(seed)
        payload = bytearray(raw)
        for _ in range(rng.randint(1, 4)):
            payload[rng.randrange(len(payload))] = rng.randrange(256)
        files.append(_with_member(path, tmp_path / f"r{seed}.skops", bytes(payload)))
    results = _in_child([(inputs, files)], tmp_path)
    wrongly_loaded = [what for what, f in zip(targeted, files) if "refused" not in results[str(f)]]
    assert not wrongly_loaded
    for f in files:
        r = results[str(f)]
        assert "refused" in r or r.get("predicted") == [len(inputs), 2] or "raised" in r, r


# ---- training continued from XGBoost's own file ------------------------------------------------

# The attribute XGBClassifier.save_model puts in the file it writes, which a booster trained on from that file
# keeps: what XGBoost writes there loads, any other text is refused naming it.
NOTES = {'{"_estimator_type": "classifier"}': True, '{"_estimator_type": "regressor"}': False,
         '{"_estimator_type":"classifier"}': False, '{"_estimator_type": "classifier", "classes_": [0, 1]}': False,
         "": False, "classifier": False}


def test_training_continued_from_xgboost_s_own_file_saves_and_loads_and_its_note_is_held(saved, frames, tmp_path):
    """fit(..., xgb_model="first.json") (or .ubj) keeps the note XGBClassifier.save_model wrote in that file
    among the booster's attributes: the model saves and loads with its predictions, bare and as a Booster; the
    note edited to any other text is refused naming it, alone and beside best_iteration and best_score."""
    x, y, _, _ = frames
    first = xgb.XGBClassifier(n_estimators=3, max_depth=2, n_jobs=1).fit(x, y)
    for ext in ("json", "ubj"):
        first.save_model(tmp_path / f"first.{ext}")
        model = xgb.XGBClassifier(n_estimators=2, max_depth=2, n_jobs=1).fit(
            x, y, xgb_model=str(tmp_path / f"first.{ext}"))
        assert model.get_booster().attr("scikit_learn") == next(iter(NOTES))
        for m, use in ((model, lambda m: m.predict_proba(x)),
                       (model.get_booster(), lambda b: b.predict(xgb.DMatrix(x)))):
            utils.save_model(m, tmp_path / "continued.skops")
            np.testing.assert_array_equal(use(utils.load_model(tmp_path / "continued.skops")), use(m))
    path, model, inputs = saved["binary"]
    doc = _decode(_member_bytes(path))
    for k, (note, loads) in enumerate(NOTES.items()):
        for others in ({}, {"best_iteration": "2", "best_score": "0.5"}):
            doc["Model"]["learner"]["attributes"] = {**others, "scikit_learn": note}
            edited = _with_member(path, tmp_path / f"note{k}.skops", _encode(doc))
            if loads:
                loaded = utils.load_model(edited)
                assert loaded.get_booster().attr("scikit_learn") == note
                if not others:
                    np.testing.assert_array_equal(loaded.predict_proba(inputs), model.predict_proba(inputs))
                continue
            with pytest.raises(ValueError, match=rf'attributes\.scikit_learn is "{re.escape(note[:40])}'
                                                 r'(\.\.\.)?", where XGBClassifier\.save_model writes'):
                utils.load_model(edited)


# ---- the linear booster ------------------------------------------------------------------------


@pytest.mark.parametrize("classes", [2, 3])
def test_a_linear_booster_loads_with_its_predictions(frames, tmp_path, classes):
    """booster="gblinear" (one weight per feature and class, then the biases), bare, in the
    classifier and calibrated."""
    from sklearn.calibration import CalibratedClassifierCV

    x, y, _, _ = frames
    y = y if classes == 2 else y + (x["age"] > 0.8)
    params = dict(booster="gblinear", n_estimators=4, n_jobs=1)
    for model in (xgb.XGBClassifier(**params).fit(x, y),
                  CalibratedClassifierCV(xgb.XGBClassifier(**params), cv=2).fit(x, y)):
        utils.save_model(model, tmp_path / "linear.skops")
        loaded = utils.load_model(tmp_path / "linear.skops")
        np.testing.assert_array_equal(loaded.predict_proba(x), model.predict_proba(x))
    booster = model.calibrated_classifiers_[0].estimator.get_booster()
    utils.save_model(booster, tmp_path / "bare.skops")
    np.testing.assert_array_equal(utils.load_model(tmp_path / "bare.skops").predict(xgb.DMatrix(x)),
                                  booster.predict(xgb.DMatrix(x)))


@pytest.mark.parametrize("rounds", [2 ** 31, 2 ** 32, 2 ** 32 + 4, 2 ** 40, 2 ** 63 - 1])
@pytest.mark.parametrize("bare", [False, True], ids=["classifier", "bare"])
def test_a_linear_booster_s_rounds_past_32_bits_are_refused(saved, tmp_path, rounds, bare):
    """XGBoost reads gblinear's boosted_rounds into a 32-bit int: 2**32 rounds are 0 there, so a
    best_iteration checked against the 64-bit count passed and the model loaded and predicted otherwise."""
    path, model, _ = saved["linear"]
    if bare:
        path = tmp_path / "bare.skops"
        utils.save_model(model.get_booster(), path)
    doc = _decode(_member_bytes(path))
    assert doc["Model"]["learner"]["gradient_booster"]["model"]["boosted_rounds"] == 4
    doc["Model"]["learner"]["gradient_booster"]["model"]["boosted_rounds"] = rounds
    doc["Model"]["learner"]["attributes"] = {"best_iteration": "2", "best_score": "0.5"}
    edited = _with_member(path, tmp_path / "rounds.skops", _encode(doc))
    with pytest.raises(ValueError, match=re.escape(f"gradient_booster.model.boosted_rounds is {rounds}, outside "
                                                   "0..2147483647 (XGBoost holds it in 32 bits)")):
        utils.load_model(edited)


LINEAR_ROUNDS = [0, 1, 3, 4, 5, 2 ** 31 - 2, 2 ** 31 - 1, 2 ** 31, 2 ** 32 - 1, 2 ** 32, 2 ** 32 + 3, 2 ** 40, 2 ** 63 - 1]
BEST_ITERATIONS = [None, "3", "4", "2147483646"]


def test_linear_booster_rounds_and_best_iterations_load_safely_or_are_refused(saved, tmp_path):
    """Every boosted_rounds around the 32- and 64-bit bounds with every kind of best_iteration, in a
    classifier and a bare booster, loaded in a child: each is refused or predicts, never ends the
    interpreter; a count past 32 bits, or a best_iteration not below the count, is always refused."""
    path, model, inputs = saved["linear"]
    bare = tmp_path / "bare.skops"
    utils.save_model(model.get_booster(), bare)
    files, must_refuse = [], set()
    for source in (path, bare):
        raw = _member_bytes(source)
        for rounds in LINEAR_ROUNDS:
            for best in BEST_ITERATIONS:
                doc = _decode(raw)
                doc["Model"]["learner"]["gradient_booster"]["model"]["boosted_rounds"] = rounds
                doc["Model"]["learner"]["attributes"] = {} if best is None else {"best_iteration": best,
                                                                                 "best_score": "0.5"}
                f = _with_member(source, tmp_path / f"r{len(files)}.skops", _encode(doc))
                files.append(f)
                if rounds >= 2 ** 31 or (best is not None and int(best) >= rounds):
                    must_refuse.add(str(f))
    results = _in_child([(inputs, files)], tmp_path)
    assert not [f for f in must_refuse if "refused" not in results[f]]
    for r in results.values():
        assert "refused" in r or r.get("predicted") == [len(inputs), 2] or r.get("raised") == "AttributeError", r


# ---- the model's width -------------------------------------------------------------------------

# Loads each file, then asks for SHAP interactions of a few rows given as a plain matrix.
_WIDE_CHILD = r"""
import json, sys
import numpy as np, xgboost as xgb
from Velmora.Core.utils import load_model
x = np.load(sys.argv[1])
for path in sys.argv[2:]:
    try:
        booster = load_model(path).get_booster()
    except ValueError as e:
        print(json.dumps({"path": path, "refused": str(e)}), flush=True)
        continue
    rows = np.zeros((len(x), booster.num_features()))         # as wide as the model says
    rows[:, :x.shape[1]] = x
    out = {"path": path, "contribs": list(booster.predict(xgb.DMatrix(rows), pred_contribs=True).shape)}
    # A row of interactions takes (width + 1)^2 floats: asked of the narrow model, and of the
    # widest, which a reader that let it through wrote outside its buffer for (SIGSEGV).
    if booster.num_features() < 100 or booster.num_features() == 1 << 20:
        out["interactions"] = list(booster.predict(xgb.DMatrix(rows[:1]), pred_interactions=True).shape)
    print(json.dumps(out), flush=True)
"""


def _widened(raw, width):
    doc = _decode(raw)
    learner = doc["Model"]["learner"]
    learner["learner_model_param"]["num_feature"] = str(width)
    doc["Config"]["learner"]["learner_model_param"]["num_feature"] = str(width)
    for tree in learner["gradient_booster"]["model"]["trees"]:        # XGBoost makes each tree as wide
        tree["tree_param"]["num_feature"] = str(width)
    learner["feature_names"], learner["feature_types"] = [], []
    return _encode(doc)


def test_a_model_wider_than_shap_interactions_can_count_is_refused(saved, tmp_path):
    """XGBoost sizes a row of SHAP interactions, outputs x (num_feature + 1)^2, in 32-bit arithmetic:
    num_feature 1,048,576 with the names emptied loaded, and pred_interactions wrote past its buffer
    (SIGSEGV).  65,534 features is the most one output allows."""
    path, _, inputs = saved["binary"]
    raw = _member_bytes(path)
    files = {w: _with_member(path, tmp_path / f"w{w}.skops", _widened(raw, w)) for w in (4, 65534, 65535, 1 << 20)}
    np.save(tmp_path / "x.npy", inputs.to_numpy()[:5])
    run = subprocess.run([sys.executable, "-c", _WIDE_CHILD, str(tmp_path / "x.npy"), *map(str, files.values())],
                         capture_output=True, text=True, cwd=ROOT, env=child_env(OMP_NUM_THREADS="1"), timeout=600)
    results = {r["path"]: r for r in map(json.loads, run.stdout.splitlines())}
    assert run.returncode == 0, (run.returncode, list(results), run.stderr[-2000:])
    assert results[str(files[4])] == {"path": str(files[4]), "contribs": [5, 5], "interactions": [1, 5, 5]}
    assert results[str(files[65534])]["contribs"] == [5, 65535]
    for w in (65535, 1 << 20):
        assert (f"learner_model_param.num_feature is {w} with 1 output: a row of SHAP interactions "
                "(outputs x (num_feature + 1)^2) passes 4294967295 values") in results[str(files[w])]["refused"]


@pytest.mark.parametrize("compression", [zipfile.ZIP_STORED, zipfile.ZIP_DEFLATED], ids=["stored", "deflated"])
def test_a_feature_name_that_is_not_utf8_is_refused(saved, tmp_path, compression):
    """XGBoost's Python package decodes the names it reads back: such a name loaded, and predict_proba
    raised UnicodeDecodeError.  (A stored member is checked where it stands in the file, a deflated
    one as zipfile inflates it.)"""
    path, _, _ = saved["binary"]
    doc = _decode(_member_bytes(path))
    doc["Model"]["learner"]["feature_names"][1] = b"ag\xe9"
    bad = _with_member(path, tmp_path / "latin1.skops", _encode(doc), compression)
    with pytest.raises(ValueError, match=r"is not a model file written by save_model \(the XGBoost booster in the "
                                         r"member .*: byte \d+: a string that is not valid UTF-8\)"):
        utils.load_model(bad)
    doc["Model"]["learner"]["feature_names"][1] = "âge"
    good = _with_member(path, tmp_path / "utf8.skops", _encode(doc), compression)
    assert utils.load_model(good).get_booster().feature_names[1] == "âge"


def test_a_stored_member_is_checked_as_zipfile_reads_it(saved, tmp_path):
    """A stored booster member whose local header names another member, or whose bytes fail their CRC,
    is refused as zipfile would refuse it."""
    path, _, _ = saved["binary"]
    raw = _member_bytes(path)
    blob = bytearray(_with_member(path, tmp_path / "s.skops", raw, zipfile.ZIP_STORED).read_bytes())
    name = _booster_member(bytes(blob))
    at = zipfile.ZipFile(io.BytesIO(bytes(blob))).getinfo(name).header_offset + 30   # its local header's name
    assert blob[at:at + len(name)] == name.encode()
    renamed = blob[:at] + name.encode().replace(b"-", b"_", 1) + blob[at + len(name):]
    (tmp_path / "renamed.skops").write_bytes(renamed)
    with pytest.raises(ValueError, match=r"is not a model file written by save_model .*differ"):
        utils.load_model(tmp_path / "renamed.skops")
    body = blob.index(raw[:64])
    flipped = blob[:body + 40] + bytes([blob[body + 40] ^ 1]) + blob[body + 41:]   # inside a key's text
    (tmp_path / "flipped.skops").write_bytes(flipped)
    with pytest.raises(ValueError, match=r"is not a model file written by save_model"):
        utils.load_model(tmp_path / "flipped.skops")


def _base_score(value, place="Model"):
    def edit(doc):
        doc[place]["learner"]["learner_model_param"]["base_score"] = value
    return edit


BASE_SCORES = {
    "a probability past 1": (_base_score("[2E0]"), r'base_score is "\[2E0\]": with the objective binary:logistic '
                                                   r"each value is a probability, in \(0, 1\)"),
    "no value": (_base_score("[]"), r'base_score is "\[\]", not a list of finite numbers'),
    "not a number": (_base_score("[NaN]"), r'base_score is "\[NaN\]", not a list of finite numbers'),
    "a value per output of another model": (_base_score("[5E-1,5E-1]"), r"2 values for 1 output"),
    "0 as a float": (_base_score("[1E-46]"), r"in \(0, 1\) as the float XGBoost holds it in"),
    "the least double": (_base_score("[4.9E-324]"), r"in \(0, 1\) as the float XGBoost holds it in"),
    "1 as a float": (_base_score("[9.9999998E-1]"), r"in \(0, 1\) as the float XGBoost holds it in"),
    "in the configuration": (_base_score("[0E0]", "Config"),
                             r'Config.learner.learner_model_param.base_score is "\[0E0\]": with the objective'),
}


@pytest.mark.parametrize("case", list(BASE_SCORES))
def test_a_base_score_xgboost_cannot_predict_with_is_refused_by_name(saved, tmp_path, case):
    """XGBoost reads these and then fails every prediction with its own "Check failed"."""
    edit, why = BASE_SCORES[case]
    path, _, _ = saved["binary"]
    doc = _decode(_member_bytes(path))
    edit(doc)
    edited = _with_member(path, tmp_path / "m.skops", _encode(doc))
    with pytest.raises(ValueError, match=NOT_A_MODEL + ".*" + why):
        utils.load_model(edited)


def test_a_booster_s_classes_are_the_model_s(frames, saved, tmp_path):
    """A booster of 3 classes under n_classes_ 2 gave 3 columns for classes [0, 1] (inside a calibration,
    every probability under another class), and a binary booster under n_classes_ 3 one column too few."""
    x, y, _, _ = frames
    three = xgb.XGBClassifier(n_estimators=2, max_depth=2, n_jobs=1).fit(x, np.arange(len(y)) % 3)
    utils.save_model(three, tmp_path / "three.skops")
    for src, held, predicts in ((tmp_path / "three.skops", 2, 3), (saved["binary"][0], 3, 2)):
        blob = pathlib.Path(src).read_bytes()
        z = zipfile.ZipFile(io.BytesIO(blob))
        schema = json.loads(z.read("schema.json"))
        node = schema["content"]["content"]["n_classes_"]
        assert json.loads(node["content"]) == predicts
        node["content"] = json.dumps(held)
        with zipfile.ZipFile(tmp_path / "edited.skops", "w") as out:
            for n in z.namelist():
                out.writestr(n, json.dumps(schema) if n == "schema.json" else z.read(n))
        with pytest.raises(ValueError, match=NOT_A_MODEL + rf".*XGBClassifier field 'n_classes_' of {held}, "
                                                           rf"where its booster predicts {predicts} classes"):
            utils.load_model(tmp_path / "edited.skops")


# ---- a booster of another objective, class count or width than its model's -----------------


def _learner_param(key, value):
    """The learner's parameter, where XGBoost writes it: in the model and in the configuration."""
    def edit(doc):
        for place in ("Model", "Config"):
            doc[place]["learner"]["learner_model_param"][key] = value
        doc["Model"]["learner"]["feature_names"], doc["Model"]["learner"]["feature_types"] = [], []
    return edit


def _objective(name, classes=None, places=("Model", "Config")):
    def edit(doc):
        for place in places:
            learner = doc[place]["learner"]
            learner["objective"] = ({"name": name, "softmax_multiclass_param": {"num_class": str(classes)}}
                                    if classes else {"name": name, "reg_loss_param": {"scale_pos_weight": "1"}})
            if place == "Config":
                learner["learner_train_param"]["objective"] = name
    return edit


def _both(*edits):
    def edit(doc):
        for e in edits:
            e(doc)
    return edit


BOOSTER_EDITS = {
    "a regression": (_objective("reg:squarederror"), r'objective.name is "reg:squarederror": a classifier of two '
                                                      r"classes \(num_class 0\) predicts with binary:logistic"),
    "raw margins": (_objective("binary:logitraw"), r'"binary:logitraw": a classifier of two classes'),
    "hinge": (_objective("binary:hinge"), r'"binary:hinge": a classifier of two classes'),
    "the configuration's objective alone": (_objective("binary:logitraw", places=("Config",)),
                                            r'Config.learner.learner_train_param.objective is "binary:logitraw", '
                                            r'where the model\'s is "binary:logistic"'),
    "num_class 2 of a binary model": (_learner_param("num_class", "2"),
                                      r"learner_model_param.num_class is 2: the objective binary:logistic predicts "
                                      r"one output, a classifier of two classes \(num_class 0\)"),
    "num_class 3 of a binary model's trees": (
        _both(_learner_param("num_class", "3"), _objective("multi:softprob", 3)),
        r"round 0 holds 1 trees, not num_parallel_tree x outputs = 3"),
    "a softmax of other classes": (
        _both(_learner_param("num_class", "3"), _objective("multi:softprob", 2)),
        r"softmax_multiclass_param.num_class is 2, where the model's is 3"),
    "num_class in the model alone": (
        lambda doc: doc["Model"]["learner"]["learner_model_param"].update(num_class="1"),
        r'Config.learner.learner_model_param.num_class is "0", where the model\'s is "1"'),
    "num_feature below the trees'": (_learner_param("num_feature", "3"),
                                     r"tree 0.tree_param.num_feature is 4, above the model's 3"),
}


@pytest.mark.parametrize("bare", [False, True], ids=["classifier", "bare"])
@pytest.mark.parametrize("case", list(BOOSTER_EDITS))
def test_a_booster_predicting_other_than_its_classifier_is_refused_by_name(saved, tmp_path, case, bare):
    """Each of these loaded: a regression objective or raw margins gave [-1.14, 2.14] as probabilities,
    hinge 0/1, num_class 2 rows summing to 1.31, num_class 3 three columns, a narrower num_feature an
    XGBoostError at every predict."""
    edit, why = BOOSTER_EDITS[case]
    path, model, _ = saved["binary"]
    doc = _decode(_member_bytes(path))
    edit(doc)
    payload = _encode(doc)
    if bare:
        bst = model.get_booster()
        utils.save_model(bst, tmp_path / "bare.skops")
        path = tmp_path / "bare.skops"
    edited = _with_member(path, tmp_path / "m.skops", payload)
    with pytest.raises(ValueError, match=NOT_A_MODEL + ".*" + why):
        utils.load_model(edited)


def test_multiclass_objectives_xgboost_writes_load_with_their_predictions(frames, tmp_path):
    x, _, _, _ = frames
    y = np.arange(len(x)) % 3
    for objective in ("multi:softprob", "multi:softmax"):
        m = xgb.XGBClassifier(n_estimators=2, max_depth=2, n_jobs=1, objective=objective).fit(x, y)
        utils.save_model(m, tmp_path / "m.skops")
        np.testing.assert_array_equal(utils.load_model(tmp_path / "m.skops").predict_proba(x), m.predict_proba(x))
    bare = xgb.train({"objective": "multi:softprob", "num_class": 3, "num_parallel_tree": 2, "max_depth": 2,
                      "nthread": 1}, xgb.DMatrix(x, y), num_boost_round=2)
    utils.save_model(bare, tmp_path / "bare.skops")
    np.testing.assert_array_equal(utils.load_model(tmp_path / "bare.skops").predict(xgb.DMatrix(x)),
                                  bare.predict(xgb.DMatrix(x)))


# ---- a booster held to the fields around it -------------------------------------------------------


def _edited_file(src, dst, booster=None, schema=None):
    """`src` with its (first) booster's document edited by `booster(doc)` and its schema by `schema(tree)`."""
    blob = pathlib.Path(src).read_bytes()
    z = zipfile.ZipFile(io.BytesIO(blob))
    name = _booster_member(blob)
    tree = json.loads(z.read("schema.json"))
    if schema:
        schema(tree)
    payload = z.read(name)
    if booster:
        doc = _decode(payload)
        booster(doc)
        payload = _encode(doc)
    with zipfile.ZipFile(dst, "w") as out:
        for n in z.namelist():
            out.writestr(n, payload if n == name else json.dumps(tree) if n == "schema.json" else z.read(n))
    return dst


@pytest.fixture(scope="module")
def three_classes(frames, tmp_path_factory):
    """A 3-class XGBClassifier, bare and calibrated across 2 folds: (path, model) by name."""
    from sklearn.calibration import CalibratedClassifierCV

    x, _, _, _ = frames
    y = np.arange(len(x)) % 3
    d = tmp_path_factory.mktemp("three")
    params = dict(n_estimators=3, max_depth=2, n_jobs=1)
    out = {}
    for name, model in (("classifier", xgb.XGBClassifier(**params)),
                        ("calibrated", CalibratedClassifierCV(xgb.XGBClassifier(**params), cv=2))):
        model.fit(x, y)
        utils.save_model(model, d / f"{name}.skops")
        out[name] = (d / f"{name}.skops", model)
    return out


def _softmax(doc):
    for place in ("Model", "Config"):
        doc[place]["learner"]["objective"]["name"] = "multi:softmax"
    doc["Config"]["learner"]["learner_train_param"]["objective"] = "multi:softmax"


def _classifier_field(key, value):
    def edit(tree):
        tree["content"]["content"][key] = {"__class__": "str", "__module__": "builtins", "__loader__": "JsonNode",
                                           "content": json.dumps(value), "is_json": True}
    return edit


@pytest.mark.parametrize("kind", ["classifier", "calibrated"])
def test_a_classifier_s_objective_is_its_booster_s(frames, three_classes, tmp_path, kind):
    """A 3-class booster switched to multi:softmax (model and configuration alike) inside an XGBClassifier
    whose objective says multi:softprob loaded: scikit-learn's wrapper took the booster's class indices for
    probabilities (rows of [1, 0] and [-1, 2]; every calibrated row changed), as it takes the softmax route
    only when its own field says so."""
    path, model = three_classes[kind]
    booster_edit = _edited_file(path, tmp_path / "softmax.skops", booster=_softmax)
    with pytest.raises(ValueError, match=NOT_A_MODEL + r".*XGBClassifier field 'objective' of 'multi:softprob', "
                                                       r"where its booster's objective is multi:softmax"):
        utils.load_model(booster_edit)
    if kind == "classifier":
        field_edit = _edited_file(path, tmp_path / "field.skops", schema=_classifier_field("objective", "multi:softmax"))
        with pytest.raises(ValueError, match=NOT_A_MODEL + r".*XGBClassifier field 'objective' of 'multi:softmax', "
                                                           r"where its booster's objective is multi:softprob"):
            utils.load_model(field_edit)
    x = frames[0]
    np.testing.assert_array_equal(utils.load_model(path).predict_proba(x), model.predict_proba(x))


@pytest.mark.parametrize("base_score", ["[1E39,0,0]", "[1,-1,1E300]", "[-1E39,0,0]", "1E39"])
def test_a_multiclass_base_score_past_the_float_xgboost_holds_is_refused(three_classes, tmp_path, base_score):
    """Finite as a double, infinite as the float XGBoost holds it in: NaN rows, or a class's probability
    exactly 0."""
    path, _ = three_classes["classifier"]

    def edit(doc):
        for place in ("Model", "Config"):
            doc[place]["learner"]["learner_model_param"]["base_score"] = base_score

    edited = _edited_file(path, tmp_path / "m.skops", booster=edit)
    with pytest.raises(ValueError, match=NOT_A_MODEL + r".*Model.learner.learner_model_param.base_score is "
                                         + re.escape(f'"{base_score}"') + r": \S+ is past the float XGBoost holds "
                                         r"it in \(at most 3.4028235E38 either way\)"):
        utils.load_model(edited)


@pytest.mark.parametrize("width", [5, 1000])
@pytest.mark.parametrize("kind", ["binary", "bare", "calibrated"])
def test_a_booster_wider_than_its_trees_is_refused(frames, saved, three_classes, tmp_path, width, kind):
    """num_feature widened in the model and the configuration (the names emptied) loaded, and every
    prediction on the model's own rows raised XGBoost's "Feature shape mismatch".  XGBoost makes each
    tree as wide as the learner."""
    path = {"binary": saved["binary"][0], "calibrated": three_classes["calibrated"][0]}.get(kind)
    if kind == "bare":
        utils.save_model(saved["binary"][1].get_booster(), tmp_path / "bare.skops")
        path = tmp_path / "bare.skops"
    edited = _edited_file(path, tmp_path / "m.skops", booster=_learner_param("num_feature", str(width)))
    with pytest.raises(ValueError, match=NOT_A_MODEL + rf".*tree 0.tree_param.num_feature is 4, below the model's "
                                                       rf"{width} \(learner_model_param.num_feature\)"):
        utils.load_model(edited)


def test_a_calibration_s_width_is_its_models(three_classes, tmp_path):
    """A calibrated booster widened throughout (trees too): the calibration checks rows of its own
    n_features_in_ and hands them to a model that refuses them at every prediction."""
    path, _ = three_classes["calibrated"]

    def widen(doc):
        _learner_param("num_feature", "6")(doc)
        for tree in doc["Model"]["learner"]["gradient_booster"]["model"]["trees"]:
            tree["tree_param"]["num_feature"] = "6"

    edited = _edited_file(path, tmp_path / "m.skops", booster=widen)
    with pytest.raises(ValueError, match=NOT_A_MODEL + r".*CalibratedClassifierCV field 'n_features_in_' of 4, "
                                                       r"where its fold \d's XGBClassifier reads rows of 6 features"):
        utils.load_model(edited)


@pytest.mark.parametrize("estimator", ["xgboost", "logistic"])
def test_a_calibration_holds_every_class_its_models_predict(frames, tmp_path, estimator):
    """The calibration's classes cut to [0] (one array, which the calibration and its folds share) loaded,
    and every prediction raised "y contains previously unseen labels"."""
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.linear_model import LogisticRegression

    x, y, _, _ = frames
    inner = xgb.XGBClassifier(n_estimators=3, max_depth=2, n_jobs=1) if estimator == "xgboost" else LogisticRegression()
    utils.save_model(CalibratedClassifierCV(inner, cv=2).fit(x, y), tmp_path / "cal.skops")
    z = zipfile.ZipFile(tmp_path / "cal.skops")
    schema = json.loads(z.read("schema.json"))
    member = schema["content"]["content"]["calibrated_classifiers_"]["content"][0]["content"]["content"]["classes"]
    member = member["file"]
    classes = np.load(io.BytesIO(z.read(member)))
    buf = io.BytesIO()
    np.save(buf, classes[:1])
    with zipfile.ZipFile(tmp_path / "cut.skops", "w") as out:
        for n in z.namelist():
            out.writestr(n, buf.getvalue() if n == member else z.read(n))
    name = "XGBClassifier" if estimator == "xgboost" else "LogisticRegression"
    with pytest.raises(ValueError, match=NOT_A_MODEL + rf".*CalibratedClassifierCV's fold 0 holds the classes \[0\], "
                                                       rf"where its {name} predicts the classes \[0, 1\]"):
        utils.load_model(tmp_path / "cut.skops")


# The configuration XGBoost writes beside a model holds the model's own values wherever the two share one,
# and XGBoost predicts with the model's: each edit below loaded and predicted as the genuine file did, a
# configuration of no model XGBoost writes.
def _config(*keys, value=None, drop=False):
    def edit(doc):
        at = doc["Config"]
        for k in keys[:-1]:
            at = at[k]
        if drop:
            del at[keys[-1]]
        else:
            at[keys[-1]] = value
    return edit


CONFIG_EDITS = {
    "base_score": (_config("learner", "learner_model_param", "base_score", value="[3E-1]"),
                   r'Config.learner.learner_model_param.base_score is "\[3E-1\]", where the model\'s is "\['),
    "boost_from_average": (_config("learner", "learner_model_param", "boost_from_average", value="0"),
                           r'learner_model_param.boost_from_average is "0", where the model\'s is "1"'),
    "num_parallel_tree": (_config("learner", "gradient_booster", "gbtree_model_param", "num_parallel_tree", value="3"),
                          r'Config.learner.gradient_booster.gbtree_model_param.num_parallel_tree is "3", '
                          r'where the model\'s is "1"'),
    "num_trees": (_config("learner", "gradient_booster", "gbtree_model_param", "num_trees", value="1"),
                  r'gbtree_model_param.num_trees is "1", where the model\'s is "8"'),
    "scale_pos_weight": (_config("learner", "objective", "reg_loss_param", "scale_pos_weight", value="5"),
                         r'Config.learner.objective.reg_loss_param.scale_pos_weight is "5", where the model\'s is "1"'),
    "the learner's parameters removed": (_config("learner", "learner_model_param", drop=True),
                                         r'Config.learner has no "learner_model_param"'),
    "an empty configuration": (lambda doc: doc.update(Config={}), r'Config has no "learner"'),
    "another booster": (_config("learner", "learner_train_param", "booster", value="gblinear"),
                        r'Config.learner.learner_train_param.booster is "gblinear", where the model\'s booster is '
                        r'"gbtree"'),
}


@pytest.mark.parametrize("case", list(CONFIG_EDITS))
def test_a_configuration_is_held_to_its_model_field_by_field(saved, tmp_path, case):
    edit, why = CONFIG_EDITS[case]
    path, _, _ = saved["binary"]
    with pytest.raises(ValueError, match=NOT_A_MODEL + ".*" + why):
        utils.load_model(_edited_file(path, tmp_path / "m.skops", booster=edit))
