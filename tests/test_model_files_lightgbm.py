"""A LightGBM booster's model text inside a model file: load_model lets
LightGBM read it only as LightGBM writes it, so a hand-edited text is the
not-a-model-file ValueError with the reason, never a crash, a hang or a read
past an array.  Edited files are loaded in child processes: on a reader that
let them through they end the interpreter or never return."""
import io
import json
import re
import subprocess
import sys
import zipfile

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import utils
from tested_package import ROOT, child_env

lgb = pytest.importorskip("lightgbm")

HANG_SECONDS = 600          # a child still loading after this long is taken to hang
UNSAFE = r"is not a model file written by save_model \(a LightGBM model text LightGBM cannot read safely: {}\)"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(5)
    n = 600
    x = pd.DataFrame({"inc": rng.normal(size=n), "age": rng.normal(size=n),
                      "region": pd.Categorical(rng.integers(0, 40, n))})
    x.loc[::9, "inc"] = np.nan
    y = ((x["inc"].fillna(0) + (x["region"].cat.codes % 3 == 0) + rng.normal(scale=0.3, size=n)) > 0.6).astype(int)
    return x, y


def _schema(blob):
    return json.loads(zipfile.ZipFile(io.BytesIO(blob)).read("schema.json"))


def _rewrite(blob, path, schema):
    src = zipfile.ZipFile(io.BytesIO(blob))
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as out:
        for name in src.namelist():
            out.writestr(name, json.dumps(schema) if name == "schema.json" else src.read(name))
    return path


def _handle(schema):
    """The node of an LGBMClassifier's schema that holds its model text."""
    return schema["content"]["content"]["_Booster"]["content"]["content"]["_handle"]


def _text(blob):
    return json.loads(_handle(_schema(blob))["content"])


def _with_text(blob, path, text):
    schema = _schema(blob)
    _handle(schema)["content"] = json.dumps(text)
    return _rewrite(blob, path, schema)


def _saved(model, path):
    utils.save_model(model, path)
    return path.read_bytes()


@pytest.fixture(scope="module")
def genuine(data, tmp_path_factory):
    """An LGBMClassifier with numerical and categorical splits, as saved."""
    model = lgb.LGBMClassifier(n_estimators=4, num_leaves=6, min_child_samples=5, verbose=-1, num_threads=1)
    blob = _saved(model.fit(*data), tmp_path_factory.mktemp("lgbm") / "genuine.skops")
    assert "\nnum_cat=1\n" in _text(blob)
    return blob


@pytest.fixture(scope="module")
def linear(data, tmp_path_factory):
    x, y = data
    model = lgb.LGBMClassifier(n_estimators=3, num_leaves=5, linear_tree=True, verbose=-1, num_threads=1)
    blob = _saved(model.fit(x[["inc", "age"]], y), tmp_path_factory.mktemp("lgbm") / "linear.skops")
    assert re.search(r"\nnum_features=\d* ?[1-9]", _text(blob))
    return blob


# ---- editing a model text ----------------------------------------------------------------------


def _sizes(text):
    return [int(s) for s in re.search(r"^tree_sizes=(.*)$", text, re.M).group(1).split(" ")]


def _split(text):
    """The text before the trees, each tree's block (as tree_sizes slices them) and the rest."""
    start = text.index("\nTree=0\n") + 1
    blocks = []
    for size in _sizes(text):
        blocks.append(text[start:start + size])
        start += size
    return text[:text.index("\nTree=0\n") + 1], blocks, text[start:]


def _join(head, blocks, rest, resize=True):
    if resize:      # tree_sizes made true again, so that only the edit itself is wrong
        head = re.sub(r"^tree_sizes=.*$", "tree_sizes=" + " ".join(str(len(b)) for b in blocks), head, flags=re.M)
    return head + "".join(blocks) + rest


def _field(key, fn, tree=None, resize=True):
    """An edit of the line `key=` of a tree (by default the first with a categorical split)."""
    def edit(text):
        head, blocks, rest = _split(text)
        t = tree if tree is not None else _categorical_tree(blocks)
        lines = blocks[t].split("\n")
        i = next(i for i, line in enumerate(lines) if line.startswith(key + "="))
        lines[i] = key + "=" + fn(lines[i][len(key) + 1:])
        blocks[t] = "\n".join(lines)
        return _join(head, blocks, rest, resize)
    return edit


def _header(key, value):
    return lambda text: re.sub(rf"^{key}=.*$", f"{key}={value}", text, count=1, flags=re.M)


def _item(i, value):
    """Value i of a line replaced."""
    def edit(v):
        items = v.split(" ")
        items[i] = value(items) if callable(value) else value
        return " ".join(items)
    return edit


def _first_size(delta):
    return lambda t: t.replace(f"tree_sizes={_sizes(t)[0]} ", f"tree_sizes={_sizes(t)[0] + delta} ", 1)


def _added(v):
    return v + " " + v.split(" ")[-1]


def _dropped(v):
    return v.rsplit(" ", 1)[0] if " " in v else ""


def _categorical_tree(blocks):
    return next(i for i, b in enumerate(blocks) if "\nnum_cat=1\n" in b)


def _leaf_twice(text):
    """The categorical tree with its last leaf child made the first one's."""
    head, blocks, rest = _split(text)
    t = _categorical_tree(blocks)
    children = {k: re.search(rf"^{k}=(.*)$", blocks[t], re.M).group(1).split(" ") for k in ("left_child", "right_child")}
    slots = [(k, i) for i in range(len(children["left_child"])) for k in children if children[k][i].startswith("-")]
    (k0, i0), (k1, i1) = slots[0], slots[-1]
    children[k1][i1] = children[k0][i0]
    for k, v in children.items():
        blocks[t] = re.sub(rf"^{k}=.*$", f"{k}=" + " ".join(v), blocks[t], count=1, flags=re.M)
    return _join(head, blocks, rest)


def _categorical_node(v):
    return next(i for i, d in enumerate(v.split(" ")) if int(d) & 1)


def _at_categorical_node(key, value):
    """An edit of the categorical node's entry of line `key`."""
    def edit(text):
        head, blocks, rest = _split(text)
        t = _categorical_tree(blocks)
        node = _categorical_node(re.search(r"^decision_type=(.*)$", blocks[t], re.M).group(1))
        return _field(key, _item(node, value), tree=t)(text)
    return edit


def _lines_swapped(a, b):
    def edit(text):
        head, blocks, rest = _split(text)
        lines = blocks[0].split("\n")
        i, j = (next(k for k, s in enumerate(lines) if s.startswith(key + "=")) for key in (a, b))
        lines[i], lines[j] = lines[j], lines[i]
        blocks[0] = "\n".join(lines)
        return _join(head, blocks, rest)
    return edit


def _line_dropped(key):
    def edit(text):
        head, blocks, rest = _split(text)
        blocks[0] = re.sub(rf"^{key}=.*\n", "", blocks[0], count=1, flags=re.M)
        return _join(head, blocks, rest)
    return edit


TREE_LINES = ["split_feature", "split_gain", "threshold", "decision_type", "left_child", "right_child", "leaf_value",
              "leaf_weight", "leaf_count", "internal_value", "internal_weight", "internal_count", "cat_boundaries",
              "cat_threshold"]

# (edit of the genuine text, the reason load_model gives)
EDITS = {
    # tree_sizes: LightGBM reads tree i at the text's start plus the sizes before it, unbounded.
    "tree_sizes: a tree a byte short": (_first_size(-1), r"tree_sizes gives tree 0 (\d+) bytes; it has (?!\1)\d+"),
    "tree_sizes: a tree a byte long": (_first_size(+1), r"tree_sizes gives tree 0 (\d+) bytes; it has (?!\1)\d+"),
    "a tree grown by a digit, tree_sizes kept": (_field("leaf_value", _item(0, lambda v: v[0] + "1"), tree=1,
                                                        resize=False), r"tree_sizes gives tree 1 \d+ bytes"),
    "tree_sizes: one tree too many": (lambda t: re.sub(r"^(tree_sizes=.*)$", r"\1 900", t, count=1, flags=re.M),
                                      r"tree 4: 'end of trees' where LightGBM writes Tree=4"),
    "tree_sizes: a huge size": (_header("tree_sizes", "99999999999 1 1 1"),
                                r"tree_sizes value 0 '99999999999' is not a whole number"),
    **{f"{key}: a value added": (_field(key, _added), rf"tree \d: {key} has (\d+) values?, not (?!\1)\d+")
       for key in TREE_LINES},
    **{f"{key}: a value dropped": (_field(key, _dropped), rf"tree \d: {key} has (\d+) values?, not (?!\1)\d+")
       for key in TREE_LINES},
    "num_leaves one more than the lines hold": (_field("num_leaves", lambda v: str(int(v) + 1)),
                                                r"tree \d: split_feature has 5 values, not 6 \(num_leaves - 1\)"),
    "num_leaves 0": (_field("num_leaves", lambda v: "0"),
                     r"tree \d: num_leaves '0' is not a whole number from 1 to 131072"),
    # The walk from node 0 and the leaves it ends in.
    "a child past the nodes": (_field("left_child", _item(0, "5")), r"tree \d: child 5 of node 0 past its 5 nodes"),
    "a child pointing back": (_field("right_child", _item(1, "0")),
                              r"tree \d: child 0 of node 1 does not come after it \(a walk would loop\)"),
    "a child pointing at itself": (_field("right_child", _item(2, "2")), r"tree \d: child 2 of node 2 does not come"),
    "a leaf past the leaves": (_field("right_child", _item(0, "-7")),
                               r"tree \d: leaf 6 of node 0 \(child -7\) past its 6 leaves"),
    "a leaf reached twice": (lambda t: _leaf_twice(t), r"tree \d: leaf \d is the child of two nodes"),
    "a feature past max_feature_idx": (_field("split_feature", _item(0, "3")),
                                       r"tree \d: split_feature 3 of node 0 outside the features 0..2"),
    "a negative feature": (_field("split_feature", _item(0, "-1")), r"split_feature -1 of node 0 outside"),
    # Decision types and categorical tables.
    "a decision type LightGBM never writes": (_field("decision_type", _item(0, "3")),
                                              r"tree \d: decision_type '3' of node 0 is none LightGBM writes"),
    "a missing type 3": (_field("decision_type", _item(0, "12")), r"decision_type '12' of node 0 is none"),
    "a categorical table past num_cat": (_at_categorical_node("threshold", "1"),
                                         r"tree \d: categorical node \d names table '1', not one of its 1 \(num_cat\)"),
    "a categorical table that is no whole number": (_at_categorical_node("threshold", "0.5"), r"names table '0.5'"),
    "num_cat without its categorical split": (_at_categorical_node("decision_type", "0"),
                                              r"tree \d: num_cat is 1 but 0 nodes split on categories"),
    "cat_boundaries past cat_threshold": (_field("cat_boundaries", _item(1, lambda v: str(int(v[1]) + 1))),
                                          r"tree \d: cat_threshold has (\d+) values, not (?!\1)\d+ \(the last of"),
    "cat_boundaries not from 0": (_field("cat_boundaries", _item(0, "1")), r"cat_boundaries starts at 1, not 0"),
    "cat_boundaries not rising": (_field("cat_boundaries", _item(1, "0")), r"cat_boundaries does not rise at 1"),
    # Values as LightGBM parses them, lines as it writes them.
    "a leaf value that is no number": (_field("leaf_value", _item(0, "abc")),
                                       r"tree \d: leaf_value value 0 'abc' is not a number as LightGBM writes one"),
    "a hexadecimal leaf value (strtod reads it)": (_field("leaf_value", _item(2, "0x1p3")),
                                                   r"leaf_value value 2 '0x1p3' is not a number as LightGBM writes"),
    "a threshold past the largest double": (_field("threshold", _item(0, "1e999")),
                                            r"threshold value 0 '1e999' is not a number as LightGBM writes one"),
    "a count past an int": (_field("leaf_count", _item(0, "99999999999")),
                            r"leaf_count value 0 '99999999999' is not a whole number from 0 to 2147483647"),
    "two spaces between values": (_field("leaf_value", lambda v: v.replace(" ", "  ", 1)),
                                  r"leaf_value has an empty value"),
    "a tree line without =": (lambda t: t.replace("\nshrinkage=1\n", "\nshrinkage 1\n", 1),
                              r"tree 0: 'shrinkage 1' where LightGBM writes shrinkage="),
    "a tree line missing": (_line_dropped("leaf_weight"),
                            r"tree 0: 'leaf_count=.*' where LightGBM writes leaf_weight="),
    "two tree lines swapped": (_lines_swapped("left_child", "right_child"),
                               r"tree 0: 'right_child=.*' where LightGBM writes left_child="),
    # The header.
    "feature_names one short of max_feature_idx": (_header("max_feature_idx", "3"),
                                                   r"feature_names has 3 values, not 4 \(max_feature_idx \+ 1\)"),
    "num_class 2": (_header("num_class", "2"), r"num_tree_per_iteration is 1, not num_class \(2\)"),
    "num_class 0": (lambda t: _header("num_tree_per_iteration", "0")(_header("num_class", "0")(t)),
                    r"num_class is 0, not a count of classes"),
    "num_class 2 with its trees per round": (lambda t: _header("num_tree_per_iteration", "2")(
        _header("num_class", "2")(t)), r"the objective 'binary sigmoid:1' is none of a classifier's of 2 classes"),
    "num_tree_per_iteration 0": (_header("num_tree_per_iteration", "0"), r"num_tree_per_iteration is 0, not num_class"),
    "an empty objective": (_header("objective", ""), r"the objective '' is none of a binary classifier's"),
    "a multiclass objective": (_header("objective", "multiclass num_class:5"), r"the objective 'multiclass"),
    "a sigmoid of 0": (_header("objective", "binary sigmoid:0"), r"the objective's sigmoid '0' is not a positive"),
    "a parameter line without ': '": (lambda t: t.replace("\n[boosting: gbdt]\n", "\n[boosting gbdt]\n", 1),
                                      r"after the trees: '\[boosting gbdt\]' where LightGBM writes a parameter"),
    **{f"[{name}: x]": (lambda t, name=name, was=was: t.replace(f"\n[{name}: {was}]\n", f"\n[{name}: x]\n", 1),
                        rf"the parameter '{name}' holds 'x', none of the values LightGBM takes there")
       for name, was in (("boosting", "gbdt"), ("tree_learner", "serial"), ("device_type", "cpu"),
                         ("data_sample_strategy", "bagging"), ("monotone_constraints_method", "basic"))},
    # The header's objective against the parameters LightGBM writes from the same config: LightGBM converts the raw
    # scores with the header's, so one edited alone moved every probability.
    "the header's sigmoid apart from [sigmoid: ...]": (_header("objective", "binary sigmoid:2"),
                                                       r"after the trees: the parameter 'sigmoid' is '1', where the "
                                                       r"header gives the objective 'binary sigmoid:2'"),
    "[sigmoid: ...] apart from the header's": (lambda t: t.replace("\n[sigmoid: 1]\n", "\n[sigmoid: 2]\n", 1),
                                               r"the parameter 'sigmoid' is '2', where the header gives the objective "
                                               r"'binary sigmoid:1'"),
    "a binary header made cross_entropy_lambda": (_header("objective", "cross_entropy_lambda"),
                                                  r"the parameter 'objective' is 'binary', where the header gives the "
                                                  r"objective 'cross_entropy_lambda'"),
    "[objective: ...] dropped": (lambda t: t.replace("\n[objective: binary]\n", "\n", 1),
                                 r"no parameter 'objective', where the header gives the objective 'binary sigmoid:1'"),
    "[sigmoid: ...] dropped": (lambda t: t.replace("\n[sigmoid: 1]\n", "\n", 1),
                               r"no parameter 'sigmoid', where the header gives the objective 'binary sigmoid:1'"),
    # LightGBM writes each parameter once; a Booster built from the text again took the last.
    "a parameter line given twice": (lambda t: t.replace("\n[boosting: gbdt]\n", "\n[boosting: gbdt]\n[boosting: dart]\n",
                                                         1), r"the parameter 'boosting' is given twice"),
    # The text as a whole.
    "a NUL byte": (lambda t: t.replace("\nTree=1\n", "\nTree=1\x00\n", 1), r"a NUL byte at byte \d+"),
    "a carriage return": (lambda t: t.replace("\n", "\r\n", 1), r"a carriage return at byte 4"),
    "cut inside a tree": (lambda t: t[:t.index("\nTree=2\n") + 40],
                          r"tree 2: the text ends inside the line '.*' where LightGBM writes"),
    "cut after the trees": (lambda t: t[:t.index("end of trees")],
                            r"after the trees: the text ends where LightGBM writes end of trees"),
}

LINEAR_EDITS = {
    **{f"linear {key}: a value added": (_field(key, _added, tree=1),
                                        rf"tree 1: {key} has (\d+) values?, not (?!\1)\d+")
       for key in ("leaf_const", "num_features")},
    **{f"linear {key}: a value dropped": (_field(key, _dropped, tree=1),
                                          rf"tree 1: {key} has (\d+) values?, not (?!\1)\d+")
       for key in ("leaf_const", "num_features")},
    **{f"linear {key}: a value added": (_field(key, lambda v: "0 " + v, tree=1),
                                        rf"tree 1: {key} holds more values for leaf 0 than num_features gives it")
       for key in ("leaf_features", "leaf_coeff")},
    **{f"linear {key}: a leaf's values dropped": (_field(key, lambda v: v.rstrip(" ").rsplit("  ", 1)[0] + "  ",
                                                         tree=1), rf"tree 1: {key} does not hold the \d values")
       for key in ("leaf_features", "leaf_coeff")},
    "linear: a leaf feature past max_feature_idx": (_field("leaf_features", lambda v: v.replace("0", "2", 1), tree=1),
                                                    r"tree 1: leaf_features value '2' of leaf \d outside the features"),
    "linear: more features than num_features": (_field("num_features", _item(0, lambda v: str(int(v[0]) + 1)),
                                                       tree=1), r"tree 1: leaf_features does not hold"),
}


# ---- loading in a child process -----------------------------------------------------------------

_CHILD = r"""
import copy, json, sys
import pandas as pd
from Velmora.Core import utils
x = pd.read_pickle(sys.argv[1])
for name, path, columns in json.loads(sys.argv[2]):
    print("@@", json.dumps(["start", name]), flush=True)
    try:
        model = utils.load_model(path)
        p = model.predict_proba(x[columns]) if hasattr(model, "predict_proba") else model.predict(x[columns])
        copy.deepcopy(model)            # LightGBM builds a Booster from the text again, reading its parameters
        print("@@", json.dumps(["loaded", name, float(p.sum())]), flush=True)
    except ValueError as e:
        print("@@", json.dumps(["refused", name, str(e)]), flush=True)
    except Exception as e:
        print("@@", json.dumps(["raised", name, type(e).__name__ + ": " + str(e)]), flush=True)
"""


def _outcomes(cases, x, tmp, child=_CHILD):
    """What loading each file (name, path, columns) and predicting gives in a
    child process; a case that ends the child or makes it hang is reported as
    such, and the cases after it go on in a new child."""
    env = child_env(OMP_NUM_THREADS="1")
    frame = tmp / "x.pkl"
    x.to_pickle(frame)
    out, todo = {}, list(cases)
    while todo:
        try:
            run = subprocess.run([sys.executable, "-c", child, str(frame), json.dumps(todo)], capture_output=True,
                                 text=True, cwd=ROOT, env=env, timeout=HANG_SECONDS)
            stdout, ended = run.stdout, f"the child ended with code {run.returncode}: {run.stderr[-300:]}"
        except subprocess.TimeoutExpired as e:
            stdout, ended = e.stdout.decode() if e.stdout else "", f"the child did not return in {HANG_SECONDS} s"
        started = None
        for line in stdout.splitlines():
            if not line.startswith("@@ "):
                continue                    # LightGBM's own messages
            kind, name, *rest = json.loads(line[3:])
            if kind == "start":
                started = name
            else:
                out[name], started = (kind, *rest), None
        if started is not None:
            out[started] = ("crashed", ended)
        left = [c for c in todo if c[0] not in out]
        if len(left) == len(todo):
            raise AssertionError(ended)
        todo = left
    return out


@pytest.fixture(scope="module")
def outcomes(genuine, linear, data, tmp_path_factory):
    tmp = tmp_path_factory.mktemp("edited")
    cases = []
    for table, blob, columns in ((EDITS, genuine, ["inc", "age", "region"]), (LINEAR_EDITS, linear, ["inc", "age"])):
        for name, (edit, _) in table.items():
            text = _text(blob)
            edited = edit(text)
            assert edited != text, name
            cases.append((name, str(_with_text(blob, tmp / f"{len(cases)}.skops", edited)), columns))
    return _outcomes(cases, data[0], tmp)


@pytest.mark.parametrize("name", [*EDITS, *LINEAR_EDITS])
def test_an_edited_model_text_is_refused_with_its_reason(outcomes, name):
    reason = {**EDITS, **LINEAR_EDITS}[name][1]
    kind, *rest = outcomes[name]
    assert kind == "refused", (kind, *rest)
    assert re.search(r"^load_model: .*\.skops " + UNSAFE.format(".*" + reason + ".*"), rest[0]), rest[0]


# ---- wherever a booster's text stands -----------------------------------------------------------


def _booster_texts(node, found):
    """Every Booster's model-text node of a schema, in the order they stand."""
    if isinstance(node, dict):
        if node.get("__class__") == "Booster" and node.get("__loader__") == "ObjectNode":
            found.append(node["content"]["content"])
        for v in node.values():
            _booster_texts(v, found)
    elif isinstance(node, list):
        for v in node:
            _booster_texts(v, found)
    return found


_LOOP = _field("right_child", _item(1, "0"), tree=0)          # a walk that never ends
LOOP_REASON = r"tree \d: child 0 of node 1 does not come after it"


def _in_calibrated_fold(models, path):
    """The last fold's booster of a calibrated LGBMClassifier made to loop."""
    blob = _saved(models["calibrated"], path)
    schema = _schema(blob)
    state = _booster_texts(schema, [])[-1]
    state["_handle"]["content"] = json.dumps(_LOOP(json.loads(state["_handle"]["content"])))
    return _rewrite(blob, path, schema)


def _in_bare_booster(models, path):
    blob = _saved(models["lgbm"].booster_, path)
    schema = _schema(blob)
    schema["content"]["content"]["_handle"]["content"] = json.dumps(
        _LOOP(json.loads(schema["content"]["content"]["_handle"]["content"])))
    return _rewrite(blob, path, schema)


def _under_old_key(models, path):
    """The text under "handle", which the Booster reads when "_handle" is missing."""
    blob = _saved(models["lgbm"], path)
    schema = _schema(blob)
    state = _booster_texts(schema, [])[0]
    node = state.pop("_handle")
    node["content"] = json.dumps(_LOOP(json.loads(node["content"])))
    state["handle"] = node
    return _rewrite(blob, path, schema)


def _shared_by_id(models, path):
    """The Booster's own text is genuine, but its node shares its __id__ with
    a node skops builds first, holding a looping text: skops hands the
    Booster that one."""
    blob = _saved(models["lgbm"], path)
    schema = _schema(blob)
    handle = _handle(schema)
    decoy = {**handle, "content": json.dumps(_LOOP(json.loads(handle["content"])))}
    state = schema["content"]
    state["content"] = {"a_note": decoy, **state["content"]}
    state["key_types"]["content"].insert(0, state["key_types"]["content"][0])     # one key type per key
    return _rewrite(blob, path, schema)


def _not_a_str(models, path):
    blob = _saved(models["lgbm"], path)
    schema = _schema(blob)
    _handle(schema).update({"__class__": "int", "content": "5"})
    return _rewrite(blob, path, schema)


PLACES = {
    "a calibrated model's last fold": (_in_calibrated_fold, LOOP_REASON),
    "a bare Booster": (_in_bare_booster, LOOP_REASON),
    "the Booster's old key handle": (_under_old_key, LOOP_REASON),
    "a node sharing the text's __id__": (_shared_by_id, LOOP_REASON),
}


@pytest.fixture(scope="module")
def models(data):
    from sklearn.calibration import CalibratedClassifierCV

    x, y = data
    params = dict(n_estimators=4, num_leaves=6, min_child_samples=5, verbose=-1, num_threads=1)
    return {"lgbm": lgb.LGBMClassifier(**params).fit(x, y),
            "calibrated": CalibratedClassifierCV(lgb.LGBMClassifier(**params), cv=2).fit(x, y)}


@pytest.fixture(scope="module")
def placed(models, data, tmp_path_factory):
    tmp = tmp_path_factory.mktemp("placed")
    cases = [(name, str(build(models, tmp / f"{i}.skops")), ["inc", "age", "region"])
             for i, (name, (build, _)) in enumerate(PLACES.items())]
    return _outcomes(cases, data[0], tmp)


@pytest.mark.parametrize("name", PLACES)
def test_every_booster_text_is_checked_wherever_it_stands(placed, name):
    kind, *rest = placed[name]
    assert kind == "refused", (kind, *rest)
    assert re.search(UNSAFE.format(".*" + PLACES[name][1] + ".*"), rest[0]), rest[0]


def test_a_booster_text_that_is_no_str_is_refused(models, tmp_path):
    path = _not_a_str(models, tmp_path / "int.skops")
    with pytest.raises(ValueError, match=r"is not a model file written by save_model "
                                         r"\(a LightGBM Booster whose model text is not a str \(lightgbm\.Booster\._handle is 5\)\)"):
        utils.load_model(path)


# ---- genuine models -------------------------------------------------------------------------------


def _genuine_kinds(x, y):
    base = dict(n_estimators=5, verbose=-1, num_threads=1)
    num = x[["inc", "age"]]
    return {
        "numerical, with missing values": (lgb.LGBMClassifier(**base), num),
        "categorical": (lgb.LGBMClassifier(**base, num_leaves=6, min_child_samples=5), x),
        "linear trees": (lgb.LGBMClassifier(**base, linear_tree=True), num),
        "random forest (average_output)": (lgb.LGBMClassifier(**base, boosting_type="rf", bagging_freq=1,
                                                              bagging_fraction=0.6), x),
        "dart, monotone constraints": (lgb.LGBMClassifier(**base, boosting_type="dart", monotone_constraints=[1, -1]),
                                       num),
        "cross_entropy objective": (lgb.LGBMClassifier(**base, objective="cross_entropy"), num),
        "a sigmoid of 0.5": (lgb.LGBMClassifier(**base, sigmoid=0.5), num),
        "trees of one leaf": (lgb.LGBMClassifier(**base), num.assign(inc=1.0, age=2.0)),
        "a feature name beyond ASCII": (lgb.LGBMClassifier(**base), num.rename(columns={"age": "âge=1"})),
        # LightGBM writes -nan and inf into this one's leaf_const and feature_infos.
        "linear trees on values near 1e200": (lgb.LGBMClassifier(**base, linear_tree=True),
                                              num.assign(inc=num["inc"].fillna(0) * 1e200)),
    }


@pytest.mark.parametrize("kind", ["numerical, with missing values", "categorical", "linear trees",
                                  "random forest (average_output)", "dart, monotone constraints",
                                  "cross_entropy objective", "a sigmoid of 0.5", "trees of one leaf",
                                  "a feature name beyond ASCII",
                                  "linear trees on values near 1e200"])
def test_genuine_models_load_with_identical_predictions(data, tmp_path, kind):
    x, y = data
    model, frame = _genuine_kinds(x, y)[kind]
    model.fit(frame, y)
    path = tmp_path / "m.skops"
    utils.save_model(model, path)
    loaded = utils.load_model(path)
    np.testing.assert_array_equal(loaded.predict_proba(frame), model.predict_proba(frame))
    utils.save_model(loaded, tmp_path / "again.skops")        # the text LightGBM writes back is accepted too
    np.testing.assert_array_equal(utils.load_model(tmp_path / "again.skops").predict_proba(frame),
                                  model.predict_proba(frame))


def test_a_text_written_with_other_json_escapes_reads_the_same(genuine, data, tmp_path):
    """The text is read as json.loads reads the node: \\u000a is a newline, \\/ a slash."""
    schema = _schema(genuine)
    _handle(schema)["content"] = json.dumps(_text(genuine)).replace("\\n", "\\u000a").replace("/", "\\/")
    loaded = utils.load_model(_rewrite(genuine, tmp_path / "escaped.skops", schema))
    original = utils.load_model(_rewrite(genuine, tmp_path / "plain.skops", _schema(genuine)))
    np.testing.assert_array_equal(loaded.predict_proba(data[0]), original.predict_proba(data[0]))


# ---- multiclass models -----------------------------------------------------------------------------


def _three_classes(data):
    x, y = data
    return x, np.where(x["age"] > 0.5, 2, y)


@pytest.mark.parametrize("objective", ["multiclass", "multiclassova", "calibrated"])
def test_multiclass_models_load_with_identical_predictions(data, tmp_path, objective):
    """num_class trees a round, the objective naming the classes: saved, loaded and saved again."""
    from sklearn.calibration import CalibratedClassifierCV

    x, y3 = _three_classes(data)
    base = dict(n_estimators=4, num_leaves=6, min_child_samples=5, verbose=-1, num_threads=1)
    model = (CalibratedClassifierCV(lgb.LGBMClassifier(**base), cv=2) if objective == "calibrated"
             else lgb.LGBMClassifier(**base, objective=objective)).fit(x, y3)
    utils.save_model(model, tmp_path / "m.skops")
    loaded = utils.load_model(tmp_path / "m.skops")
    np.testing.assert_array_equal(loaded.predict_proba(x), model.predict_proba(x))
    np.testing.assert_array_equal(loaded.predict(x), model.predict(x))
    utils.save_model(loaded, tmp_path / "again.skops")
    np.testing.assert_array_equal(utils.load_model(tmp_path / "again.skops").predict_proba(x), model.predict_proba(x))


def _last_tree_dropped(text):
    head, blocks, rest = _split(text)
    return _join(head, blocks[:-1], rest)


MULTICLASS_EDITS = {
    "multiclass: num_class past its trees per round": (_header("num_class", "4"),
                                                       r"num_tree_per_iteration is 3, not num_class \(4\)"),
    "multiclass: an objective of other classes": (_header("objective", "multiclass num_class:5"),
                                                  r"the objective 'multiclass num_class:5' is none of a classifier's "
                                                  r"of 3 classes"),
    "multiclass: a one-vs-all sigmoid of 0": (_header("objective", "multiclassova num_class:3 sigmoid:0"),
                                              r"the objective's sigmoid '0' is not a positive"),
    "multiclass: a binary objective": (_header("objective", "binary sigmoid:1"), r"the objective 'binary sigmoid:1'"),
    # Rows of the softmax model read one-vs-rest summed to 0.67-0.79.
    "multiclass: the header made one-vs-rest": (_header("objective", "multiclassova num_class:3 sigmoid:1"),
                                                r"the parameter 'objective' is 'multiclass', where the header gives the "
                                                r"objective 'multiclassova num_class:3 sigmoid:1'"),
    "multiclass: a round cut short": (_last_tree_dropped, r"tree_sizes lists 11 trees, not whole rounds of 3"),
    "multiclass: read as binary": (lambda t: _header("num_tree_per_iteration", "1")(_header("num_class", "1")(t)),
                                   r"the objective 'multiclass num_class:3' is none of a binary classifier's"),
    "multiclass: a row of contributions past an int": (
        lambda t: _header("num_tree_per_iteration", "600000000")(_header("num_class", "600000000")(t)),
        r"num_class 600000000 with 3 features: a row of contributions"),
}


@pytest.fixture(scope="module")
def multiclass_outcomes(data, tmp_path_factory):
    x, y3 = _three_classes(data)
    tmp = tmp_path_factory.mktemp("multiclass")
    model = lgb.LGBMClassifier(n_estimators=4, num_leaves=6, min_child_samples=5, verbose=-1, num_threads=1)
    blob = _saved(model.fit(x, y3), tmp / "genuine.skops")
    cases = [("genuine", str(tmp / "genuine.skops"), list(x.columns))]
    for name, (edit, _) in MULTICLASS_EDITS.items():
        text = _text(blob)
        assert edit(text) != text, name
        cases.append((name, str(_with_text(blob, tmp / f"{len(cases)}.skops", edit(text))), list(x.columns)))
    return _outcomes(cases, x, tmp)


@pytest.mark.parametrize("name", MULTICLASS_EDITS)
def test_an_edited_multiclass_text_is_refused_with_its_reason(multiclass_outcomes, name):
    assert multiclass_outcomes["genuine"][0] == "loaded", multiclass_outcomes["genuine"]
    kind, *rest = multiclass_outcomes[name]
    assert kind == "refused", (kind, *rest)
    assert re.search(UNSAFE.format(".*" + MULTICLASS_EDITS[name][1] + ".*"), rest[0]), rest[0]


# ---- the objective, wherever a model names it ---------------------------------------------------------


def _objective_fitted(data, kind):
    x, y = data
    base = dict(n_estimators=3, num_leaves=6, min_child_samples=5, verbose=-1, num_threads=1)
    if kind in ("multiclassova", "ovr"):
        return lgb.LGBMClassifier(**base, objective=kind).fit(*_three_classes(data)), x
    extra = {"application": dict(application="xentropy"), "sigmoid": dict(sigmoid=0.3333333333), "plain": {}}
    return lgb.LGBMClassifier(**base, **extra.get(kind, dict(objective=kind))).fit(x, y), x


# A genuine model of each way of naming an objective: an alias, in any case, among the other parameters, a sigmoid
# the header writes to 6 digits.
@pytest.mark.filterwarnings("ignore:Found .application. in params")
@pytest.mark.parametrize("kind", ["XENTROPY", "xentlambda", "ovr", "application", "sigmoid"])
def test_every_way_of_naming_the_objective_loads(data, tmp_path, kind):
    model, x = _objective_fitted(data, kind)
    utils.save_model(model, tmp_path / "m.skops")
    np.testing.assert_array_equal(utils.load_model(tmp_path / "m.skops").predict_proba(x), model.predict_proba(x))


def _objective_text(objective, sigmoid=None):
    """The header's objective and its [objective: ...] (and [sigmoid: ...]) changed together."""
    def edit(text):
        text = _header("objective", objective)(text)
        text = re.sub(r"^\[objective: .*\]$", f"[objective: {objective.split(' ')[0]}]", text, count=1, flags=re.M)
        return text if sigmoid is None else re.sub(r"^\[sigmoid: .*\]$", f"[sigmoid: {sigmoid}]", text, count=1,
                                                   flags=re.M)
    return edit


def _without_parameters(objective):
    """The header's objective changed, the parameters section that would name the old one dropped."""
    def edit(text):
        text = re.sub(r"\nparameters:\n.*?\nend of parameters\n\n", "\n", _header("objective", objective)(text),
                      count=1, flags=re.S)
        assert "parameters:" not in text
        return text
    return edit


NO_SIGMOID = "LGBMClassifier given no sigmoid (LightGBM's default 1), where its booster holds the objective "

# The model text held together, the classifier around it not: its objective fields name another objective.
CLASSIFIER_OBJECTIVES = {
    # A classifier given no sigmoid fits with LightGBM's default 1: each loaded and moved every probability
    # by up to 0.15.
    "no sigmoid given, the text's 2": ("plain", _objective_text("binary sigmoid:2", "2"),
                                       NO_SIGMOID + "'binary sigmoid:2'"),
    "no sigmoid given, the header's 2 without parameters": ("plain", _without_parameters("binary sigmoid:2"),
                                                            NO_SIGMOID + "'binary sigmoid:2'"),
    "no sigmoid given, one-vs-rest of 2": ("multiclassova", _objective_text("multiclassova num_class:3 sigmoid:2", "2"),
                                           NO_SIGMOID + "'multiclassova num_class:3 sigmoid:2'"),
    "cross_entropy read as binary": ("xentropy", _objective_text("binary sigmoid:0.5", "0.5"),
                                     "LGBMClassifier._objective of 'xentropy', where its booster holds the objective "
                                     "'binary sigmoid:0.5'"),
    "one-vs-rest read as softmax": ("multiclassova", _objective_text("multiclass num_class:3"),
                                    "LGBMClassifier._objective of 'multiclassova', where its booster holds the "
                                    "objective 'multiclass num_class:3'"),
    "binary read as cross_entropy_lambda": ("binary", _objective_text("cross_entropy_lambda"),
                                            "LGBMClassifier._objective of 'binary', where its booster holds the "
                                            "objective 'cross_entropy_lambda'"),
    "an alias among the other parameters": ("application", _objective_text("binary sigmoid:1"),
                                            "LGBMClassifier._objective of 'xentropy', where its booster holds the "
                                            "objective 'binary sigmoid:1'"),
    "a sigmoid the classifier was given": ("sigmoid", _objective_text("binary sigmoid:1", "1"),
                                           "LGBMClassifier.sigmoid of 0.3333333333, where its booster holds the "
                                           "objective 'binary sigmoid:1'"),
}


@pytest.mark.filterwarnings("ignore:Found .application. in params")
@pytest.mark.parametrize("name", CLASSIFIER_OBJECTIVES)
def test_a_classifier_naming_another_objective_than_its_booster_is_refused(data, tmp_path, name):
    kind, edit, why = CLASSIFIER_OBJECTIVES[name]
    model, _ = _objective_fitted(data, kind)
    blob = _saved(model, tmp_path / "genuine.skops")
    text = _text(blob)
    assert edit(text) != text
    with pytest.raises(ValueError, match=r"is not a model file written by save_model \(" + re.escape(why)):
        utils.load_model(_with_text(blob, tmp_path / "m.skops", edit(text)))


# ---- deep trees ------------------------------------------------------------------------------------


def _chain_tree(index, leaves):
    """Tree `index` as a chain: node i splits leaf i off and hands the rest to node i + 1, so its
    last two leaves stand leaves - 1 levels deep."""
    nodes = leaves - 1
    row = lambda key, values: f"{key}=" + " ".join(map(str, values))      # noqa: E731
    return "\n".join([
        f"Tree={index}", f"num_leaves={leaves}", "num_cat=0",
        row("split_feature", [i % 2 for i in range(nodes)]), row("split_gain", [1] * nodes),
        row("threshold", [i % 7 - 3 for i in range(nodes)]), row("decision_type", [2] * nodes),
        row("left_child", [~i for i in range(nodes)]), row("right_child", [*range(1, nodes), ~nodes]),
        row("leaf_value", [(i % 5 - 2) / 100 for i in range(leaves)]), row("leaf_weight", [1] * leaves),
        row("leaf_count", [1] * leaves), row("internal_value", [0] * nodes), row("internal_weight", [1] * nodes),
        row("internal_count", [1] * nodes), "is_linear=0", "shrinkage=1", "", "", ""])


def _with_chain(leaves):
    def edit(text):
        head, blocks, rest = _split(text)
        blocks[0] = _chain_tree(0, leaves)
        return _join(head, blocks, rest)
    return edit


# Loads each file and uses LightGBM's recursive walks: the dump and the SHAP values.
_DEEP_CHILD = r"""
import json, sys
import pandas as pd
from Velmora.Core import utils
x = pd.read_pickle(sys.argv[1])
for name, path, columns in json.loads(sys.argv[2]):
    print("@@", json.dumps(["start", name]), flush=True)
    try:
        model = utils.load_model(path)
    except ValueError as e:
        print("@@", json.dumps(["refused", name, str(e)]), flush=True)
        continue
    dump = model.booster_.dump_model()
    contrib = model.predict_proba(x[columns], pred_contrib=True)
    print("@@", json.dumps(["loaded", name, len(dump["tree_info"]), list(contrib.shape)]), flush=True)
"""


def test_a_tree_deeper_than_1000_levels_is_refused(data, tmp_path):
    """LightGBM recurses a frame per level in dump_model and pred_contrib: a chain of 10,000 leaves
    ended the interpreter in both; 1,000 levels are the bound, as for XGBoost's trees."""
    x, y = data
    num = x[["inc", "age"]]
    blob = _saved(lgb.LGBMClassifier(n_estimators=3, verbose=-1, num_threads=1).fit(num, y), tmp_path / "g.skops")
    cases = [(f"chain of {n} leaves", str(_with_text(blob, tmp_path / f"chain{n}.skops", _with_chain(n)(_text(blob)))),
              ["inc", "age"]) for n in (1001, 1002, 10000)]
    out = _outcomes(cases, num, tmp_path, child=_DEEP_CHILD)
    assert out["chain of 1001 leaves"] == ("loaded", 3, [len(num), 3]), out["chain of 1001 leaves"]
    for n in (1002, 10000):
        kind, *rest = out[f"chain of {n} leaves"]
        assert kind == "refused", (kind, *rest)
        assert re.search(UNSAFE.format(r"tree 0: deeper than 1000 levels \(node 1000's children are at level 1001\)"),
                         rest[0]), rest[0]


def test_an_untrusted_type_is_reported_before_a_faulty_text(models, tmp_path):
    """The model text is checked while skops gives its verdict on the types:
    a file failing both is refused for its untrusted type, and nothing runs."""
    marker = tmp_path / "payload_ran.txt"
    blob = _saved(models["lgbm"], tmp_path / "lgbm.skops")
    schema = _schema(blob)
    _handle(schema)["content"] = json.dumps(_LOOP(_text(blob)))
    attrs = schema["content"]
    attrs["content"]["note_"] = {
        "__class__": "measure", "__module__": "numpy.testing", "__loader__": "ConstructorFromReduceNode",
        "content": {"__class__": "tuple", "__module__": "builtins", "__loader__": "TupleNode",
                    "content": [{"__class__": "str", "__module__": "builtins", "__loader__": "JsonNode",
                                 "content": json.dumps(f"open({str(marker)!r}, 'w').write('ran')"),
                                 "is_json": True, "__id__": 9001}],
                    "__id__": 9002},
        "__id__": 9003}
    attrs["key_types"]["content"].append(dict(attrs["key_types"]["content"][0]))
    path = _rewrite(blob, tmp_path / "both.skops", schema)
    with pytest.raises(ValueError, match=r"references untrusted types .*numpy\.testing\.measure"):
        utils.load_model(path)
    assert not marker.exists()
    # The text alone is still refused with its reason.
    del attrs["content"]["note_"]
    attrs["key_types"]["content"].pop()
    with pytest.raises(ValueError, match=UNSAFE.format(".*" + LOOP_REASON + ".*")):
        utils.load_model(_rewrite(blob, tmp_path / "text.skops", schema))


@pytest.mark.parametrize("field", ["boosting", "boosting_type", "tree_learner", "device_type", "device",
                                   "data_sample_strategy"])
def test_a_parameter_of_no_value_lightgbm_takes_is_refused_by_name(data, tmp_path, field):
    """set_params(boosting='x') was saved and loaded, then every predict raised LightGBM's "Unknown
    boosting type x"; held in a booster's params it is refused too."""
    x, y = data[:2]
    model = lgb.LGBMClassifier(n_estimators=2, num_leaves=4, verbose=-1).fit(x, y).set_params(**{field: "x"})
    with pytest.raises(ValueError, match=rf"field '{field}' of 'x', where (LightGBM|load_model) reads '.*nothing is written"):
        utils.save_model(model, tmp_path / "m.skops")
    assert not (tmp_path / "m.skops").exists()
    booster = model.booster_
    booster.params[field] = "x"
    with pytest.raises(ValueError, match=rf"Booster field 'params' holds '{field}' of 'x', where LightGBM reads"):
        utils.save_model(booster, tmp_path / "m.skops")
    # LightGBM reads them lowercased: the wrapper's own boosting_type too (boosting_type='GBDT' was refused at
    # save, while boosting='GBDT' was taken).
    upper = {"tree_learner": "SERIAL", "data_sample_strategy": "BAGGING"}.get(field, "CPU" if "dev" in field else "GBDT")
    booster.params[field] = upper
    utils.save_model(model.set_params(**{field: upper}), tmp_path / "ok.skops")
    np.testing.assert_array_equal(utils.load_model(tmp_path / "ok.skops").predict_proba(x), model.predict_proba(x))
