"""Generated model files: whatever tree of nodes schema.json holds, and whatever
members sit beside it, load_model loads the file or refuses it with its own
ValueError; it never raises anything else and never takes the interpreter down.

Two sources of trees: trees drawn from scratch (every node kind skops knows and
some it does not, ids absent, shared, falsy, unhashable or hashing alike,
fields missing or of the wrong type, members missing, named twice or not
arrays), and files save_model writes, edited at a drawn place.  What the
libraries themselves read from a file (scikit-learn's tree arrays, LightGBM's
model text, XGBoost's booster bytes, numpy's random states) is edited in
test_model_file_library_edits.py, whose files are loaded in a child process.
The runs are derandomized, so a run under the sanitizers sees the same files.
"""
import io
import json
import re
import warnings
import zipfile

import numpy as np
import pytest

from Velmora.Core import utils

hypothesis = pytest.importorskip("hypothesis")
st = pytest.importorskip("hypothesis.strategies")
from hypothesis import HealthCheck, example, given, settings  # noqa: E402

sio = pytest.importorskip("skops.io")

SETTINGS = settings(max_examples=1000, deadline=None, derandomize=True, database=None,
                    suppress_health_check=list(HealthCheck))

LOADERS = ["JsonNode", "ListNode", "TupleNode", "SetNode", "DictNode", "DefaultDictNode", "NdArrayNode",
           "BytesNode", "BytearrayNode", "ObjectNode", "TypeNode", "FunctionNode", "PartialNode", "SliceNode",
           "MethodNode", "OperatorFuncNode", "ReduceNode", "TreeNode", "LossNode", "RandomGeneratorNode",
           "RandomStateNode", "ConstructorFromReduceNode", "SparseMatrixNode", "CachedNode", "DTypeNode",
           "MaskedArrayNode", "QuantileForestNode", "NoSuchNode"]

# Classes a node may name: trusted ones, listed ones in other node kinds, and harmless untrusted ones (a
# file naming a class no check refuses would have it built).
CLASSES = [("builtins", "list"), ("builtins", "dict"), ("builtins", "tuple"), ("builtins", "str"),
           ("builtins", "int"), ("numpy", "ndarray"), ("numpy", "bytes_"), ("numpy", "void"), ("numpy", "int64"),
           ("numpy", "float64"), ("numpy.random._generator", "Generator"), ("numpy.random.mtrand", "RandomState"),
           ("numpy.ma.core", "MaskedArray"), ("sklearn.linear_model._logistic", "LogisticRegression"),
           ("sklearn.tree._tree", "Tree"), ("sklearn._loss._loss", "CyHalfBinomialLoss"),
           ("sklearn.calibration", "_SigmoidCalibration"), ("sklearn._loss.link", "LogitLink"),
           ("collections", "OrderedDict"), ("lightgbm.basic", "Booster"), ("lightgbm", "basic.Booster"),
           ("fractions", "Fraction"), ("velmora_no_such_module", "Thing")]

# The class each kind is written with, drawn most of the time so that trees get past the type checks.
FITTING = {"JsonNode": ("builtins", "int"), "ListNode": ("builtins", "list"), "TupleNode": ("builtins", "tuple"),
           "SetNode": ("builtins", "set"), "DictNode": ("builtins", "dict"),
           "DefaultDictNode": ("collections", "defaultdict"), "NdArrayNode": ("numpy", "ndarray"),
           "BytesNode": ("builtins", "bytes"), "BytearrayNode": ("builtins", "bytearray"),
           "ObjectNode": ("sklearn.linear_model._logistic", "LogisticRegression"), "TypeNode": ("builtins", "str"),
           "TreeNode": ("sklearn.tree._tree", "Tree"), "LossNode": ("sklearn._loss._loss", "CyHalfBinomialLoss"),
           "RandomGeneratorNode": ("numpy.random._generator", "Generator"),
           "RandomStateNode": ("numpy.random.mtrand", "RandomState"), "DTypeNode": ("numpy", "dtype"),
           "MaskedArrayNode": ("numpy.ma.core", "MaskedArray"), "SliceNode": ("builtins", "slice")}

MEMBERS = ["a.npy", "b.npy", "c.bin", "schema.json", "missing.npy"]


def _npy(array):
    out = io.BytesIO()
    np.save(out, array, allow_pickle=False)
    return out.getvalue()


def _npy_header(descr, shape):
    out = io.BytesIO()
    np.lib.format.write_array_header_1_0(out, {"descr": descr, "fortran_order": False, "shape": shape})
    return out.getvalue()


MEMBER_BYTES = [_npy(np.arange(3)), _npy(np.array([2])), _npy(np.zeros((2, 2))), _npy(np.array(2 ** 33)),
                _npy(np.array(b"abc")), _npy(np.array(3.5)), _npy(np.arange(624, dtype=np.uint32)), b"",
                b"not an array", _npy_header("<f8", (10 ** 12,)), _npy_header("|O", (2,)), b"\x93NUMPY\x03\x00"]

IDS = st.one_of(st.none(), st.sampled_from([1, 2, 3, 1.0, True, 0, "", None, "a", -5, [1], {"k": 1},
                                            7, 7 + 2 ** 61 - 1, 2 ** 64]))

SCALARS = st.one_of(st.none(), st.booleans(), st.integers(-2 ** 70, 2 ** 70), st.sampled_from([4, 64, 65, 624]),
                    st.floats(allow_nan=True), st.text(max_size=6))
JSON = st.recursive(SCALARS, lambda inner: st.one_of(st.lists(inner, max_size=3),
                                                     st.dictionaries(st.text(max_size=4), inner, max_size=3)),
                    max_leaves=6)


def _json_node(value, node_id=None):
    node = {"__class__": type(value).__name__, "__module__": "builtins", "__loader__": "JsonNode",
            "content": json.dumps(value), "is_json": True}
    if node_id is not None:
        node["__id__"] = node_id
    return node


@st.composite
def nodes(draw, depth=0):
    """One node of a drawn kind, with the fields its kind reads (some dropped or of the wrong type)."""
    loader = draw(st.sampled_from(LOADERS))
    fitting = FITTING.get(loader)
    module, cls = fitting if fitting and draw(st.integers(0, 4)) else draw(st.sampled_from(CLASSES))
    node = {"__class__": cls, "__module__": module, "__loader__": loader}
    leaf = depth >= 3
    child = st.just(_json_node(1)) if leaf else nodes(depth + 1)
    children = st.lists(child, max_size=0 if leaf else 3)
    name_of = st.sampled_from(MEMBERS)
    if loader == "JsonNode":
        node.update(content=draw(st.one_of(st.builds(json.dumps, SCALARS), st.text(max_size=8))), is_json=True)
    elif loader in ("ListNode", "TupleNode", "SetNode", "ConstructorFromReduceNode", "CachedNode"):
        node["content"] = draw(children)
    elif loader in ("DictNode", "DefaultDictNode"):
        entries = draw(st.dictionaries(st.sampled_from(["pool_size", "entropy", "spawn_key", "bit_generator",
                                                        "state", "k", "main"]), child, max_size=3))
        node.update(content=entries, key_types={"__class__": "list", "__module__": "builtins",
                                                "__loader__": "ListNode",
                                                "content": [{"__class__": "str", "__module__": "builtins",
                                                             "__loader__": "TypeNode"} for _ in entries]})
    elif loader in ("NdArrayNode", "SparseMatrixNode"):
        if draw(st.booleans()):
            node.update(type="numpy", file=draw(name_of))
        else:
            node.update(type=draw(st.sampled_from(["json", "scipy", "other"])), content=draw(children),
                        shape=draw(child))
    elif loader in ("BytesNode", "BytearrayNode"):
        node["file"] = draw(name_of)
    elif loader in ("ObjectNode", "RandomStateNode", "DTypeNode", "QuantileForestNode"):
        if draw(st.booleans()):
            node["content"] = draw(child)
    elif loader in ("ReduceNode", "TreeNode", "LossNode"):
        node.update({"__reduce__": {"args": draw(child)}, "content": draw(child)})
    elif loader == "RandomGeneratorNode":
        node["content"] = {"bit_generator": draw(child), "seed_seq": draw(child)}
    elif loader == "MethodNode":
        node["content"] = {"func": draw(st.sampled_from(["fit", "predict", "__init__"])), "obj": draw(child)}
    elif loader == "MaskedArrayNode":
        node["content"] = {"data": draw(child), "mask": draw(child)}
    elif loader == "OperatorFuncNode":
        node["attrs"] = draw(child)
    elif loader == "NoSuchNode":
        node["content"] = draw(JSON)
    node_id = draw(IDS)
    if node_id is not None:
        node["__id__"] = node_id
    # A field dropped, or replaced by a value of another type.
    edit = draw(st.sampled_from(["none", "none", "drop", "wrong"]))
    field = draw(st.sampled_from(sorted(node)))
    if edit == "drop":
        del node[field]
    elif edit == "wrong":
        node[field] = draw(JSON)
    return node


def _archive(schema, members):
    out = io.BytesIO()
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")                   # zipfile warns of a name written twice
        with zipfile.ZipFile(out, "w", compression=zipfile.ZIP_DEFLATED) as z:
            z.writestr("schema.json", schema if isinstance(schema, str) else json.dumps(schema))
            for name, content in members:
                z.writestr(name, content)
    return out.getvalue()


def refused_as_load_model_does(path, text):
    """Whether `text` is load_model's own refusal of the file at `path`."""
    return re.match(re.escape(f"load_model: {path} ") + r"(is not a model file written by save_model \(.+\)"
                    r"|references untrusted types .+; load_model refuses such a file"
                    r"|.+, over the \d+-(byte|value) limit; load_model refuses such a file)$", text, re.S) is not None


def _answered(path, blob):
    """Load the file and check the answer: a model, or load_model's own ValueError naming the path."""
    path.write_bytes(blob)
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            return utils.load_model(path)
    except ValueError as refused:
        assert refused_as_load_model_does(path, str(refused)), str(refused)
        return refused


MEMBER_LISTS = st.lists(st.tuples(st.sampled_from(MEMBERS[:3]), st.sampled_from(MEMBER_BYTES)), max_size=4)


def _bare(loader, cls, module="builtins", **fields):
    return {"__class__": cls, "__module__": module, "__loader__": loader, **fields}


EMPTY_LIST = _bare("ListNode", "list", content=[])


# Degenerate trees first: nothing, one node, empty containers, no ids anywhere.
@SETTINGS
@example(root={}, members=[], protocol=None)
@example(root=_bare("JsonNode", "int", content="1", is_json=True), members=[], protocol=2)
@example(root=EMPTY_LIST, members=[], protocol=2)
@example(root=_bare("TupleNode", "tuple", content=[]), members=[], protocol=2)
@example(root=_bare("DictNode", "dict", content={}, key_types=EMPTY_LIST), members=[], protocol=2)
@example(root=_bare("ListNode", "list", content=[EMPTY_LIST, EMPTY_LIST]), members=[], protocol=2)
@example(root=_bare("ConstructorFromReduceNode", "Booster", "lightgbm.basic",
                    content=_bare("TupleNode", "tuple", content=[_json_node("x")] * 3)), members=[], protocol=2)
@example(root=_bare("NdArrayNode", "ndarray", "numpy", type="numpy", file="a.npy"), members=[], protocol=2)
@given(root=st.one_of(nodes(), st.sampled_from([{}, [], {"__loader__": "ListNode"}, {"__id__": 1}])),
       members=MEMBER_LISTS, protocol=st.sampled_from([2, 2, 1, "2", None]))
def test_a_drawn_tree_loads_or_is_refused(tmp_path_factory, root, members, protocol):
    if isinstance(root, dict) and protocol is not None:
        root = dict(root, protocol=protocol)
    _answered(tmp_path_factory.mktemp("drawn") / "m.skops", _archive(root, members))


def _genuine_files():
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeClassifier

    rng = np.random.default_rng(0)
    x = rng.normal(size=(60, 2))
    y = (x[:, 0] > 0).astype(int)
    models = [LogisticRegression().fit(x, y),
              LogisticRegression(random_state=np.random.RandomState(1)).fit(x, y),
              LogisticRegression(random_state=np.random.default_rng([3, 4])),
              DecisionTreeClassifier(max_depth=2).fit(x, y),
              GradientBoostingClassifier(n_estimators=2, max_depth=1).fit(x, y),
              CalibratedClassifierCV(LogisticRegression(), cv=2).fit(x, y)]
    files = []
    for model in models:
        z = zipfile.ZipFile(io.BytesIO(sio.dumps(model)))
        files.append((json.loads(z.read("schema.json")), [(n, z.read(n)) for n in z.namelist() if n != "schema.json"]))
    return files


GENUINE = []


def _places(tree):
    """Every place in the tree: (container, key) pairs, parents before children."""
    out, todo = [], [tree]
    while todo:
        v = todo.pop()
        items = v.items() if isinstance(v, dict) else enumerate(v) if isinstance(v, list) else ()
        for k, c in items:
            out.append((v, k))
            todo.append(c)
    return out


@SETTINGS
@given(data=st.data())
def test_an_edited_genuine_file_loads_or_is_refused(tmp_path_factory, data):
    if not GENUINE:
        GENUINE.extend(_genuine_files())
    schema, members = GENUINE[data.draw(st.integers(0, len(GENUINE) - 1))]
    schema = json.loads(json.dumps(schema))
    members = list(members)
    for _ in range(data.draw(st.integers(1, 3))):
        places = _places(schema)
        if not places:
            break
        container, key = places[data.draw(st.integers(0, len(places) - 1))]
        edit = data.draw(st.sampled_from(["drop", "wrong", "node", "share", "id", "strip ids", "member"]))
        if edit == "drop" and isinstance(container, dict):
            del container[key]
        elif edit == "wrong":
            container[key] = data.draw(JSON)
        elif edit == "node":
            container[key] = data.draw(nodes(depth=2))
        elif edit == "share":
            # Another node of the tree placed here too (a shared subtree, ids and all).
            donors = [c[k] for c, k in places if isinstance(c[k], dict) and "__loader__" in c[k]] or [{}]
            container[key] = json.loads(json.dumps(donors[data.draw(st.integers(0, len(donors) - 1))]))
        elif edit == "id" and isinstance(container[key], dict):
            container[key]["__id__"] = data.draw(IDS)
        elif edit == "strip ids":                 # no ids at all, or all of them null
            drop = data.draw(st.booleans())
            for c, k in _places(schema):
                if isinstance(c, dict) and k == "__id__":
                    if drop:
                        del c[k]
                    else:
                        c[k] = None
        elif edit == "member":
            change = data.draw(st.sampled_from(["drop", "twice", "replace", "cut"]))
            if members and change == "cut":
                # An array cut to its first item: the fields that must agree with it (a calibration's
                # classes with what its models predict, a tree's arrays with its counts) no longer do.
                i = data.draw(st.integers(0, len(members) - 1))
                try:
                    array = np.load(io.BytesIO(members[i][1]), allow_pickle=False)
                except (ValueError, EOFError, OSError):          # an earlier edit's bytes
                    array = None
                if array is not None and array.ndim:
                    members[i] = (members[i][0], _npy(array[:1]))
            elif members and change == "drop":
                members.pop(data.draw(st.integers(0, len(members) - 1)))
            elif members and change == "twice":
                members.append(members[data.draw(st.integers(0, len(members) - 1))])
            elif members:
                i = data.draw(st.integers(0, len(members) - 1))
                members[i] = (members[i][0], data.draw(st.sampled_from(MEMBER_BYTES)))
    _answered(tmp_path_factory.mktemp("edited") / "m.skops", _archive(schema, members))


# Whitespace as skops writes it (json.dumps with indent=2: a line break and 2 spaces a level) or otherwise: compact,
# other indents, a run inserted at a drawn place, the whole nested in lists (which skops does not read).
@settings(max_examples=300, deadline=None, derandomize=True, database=None, suppress_health_check=list(HealthCheck))
@given(data=st.data())
def test_a_genuine_file_reindented_loads_or_is_refused(tmp_path_factory, data):
    if not GENUINE:
        GENUINE.extend(_genuine_files())
    schema, members = GENUINE[data.draw(st.integers(0, len(GENUINE) - 1))]
    indent = data.draw(st.sampled_from([2, None, 0, 1, 3, 8, "\t"]))
    text = json.dumps(schema, indent=indent)
    if data.draw(st.booleans()):
        at = data.draw(st.integers(0, len(text)))
        while at < len(text) and text[at - 1:at] not in ("", "{", "[", ",", ":"):
            at += 1                                   # after a structural byte, where whitespace is JSON
        run = data.draw(st.sampled_from([" ", "\n", "\t", "\r\n"])) * data.draw(st.integers(1, 2000))
        text = text[:at] + run + text[at:]
    depth = data.draw(st.sampled_from([0, 0, 1, 50, 199, 200]))
    if depth:
        text = "".join("[\n" + "  " * (d + 1) for d in range(depth)) + text + "".join(
            "\n" + "  " * d + "]" for d in reversed(range(depth)))
    loaded = _answered(tmp_path_factory.mktemp("indented") / "m.skops", _archive(text, members))
    if indent == 2 and text == json.dumps(schema, indent=2):
        assert not isinstance(loaded, ValueError), loaded


def test_the_genuine_files_load_unedited(tmp_path):
    """The edits start from files that load."""
    for k, (schema, members) in enumerate(_genuine_files()):
        loaded = _answered(tmp_path / f"g{k}.skops", _archive(schema, members))
        assert not isinstance(loaded, ValueError), loaded
