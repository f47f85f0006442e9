"""What a library raises while reading a crafted model file is refused as a
sentence saying what is wrong in the file (the node, the member, the field),
never as the library's bare exception; the cause stays attached."""
import re
import warnings

import pytest

from Velmora.Core import utils

hypothesis = pytest.importorskip("hypothesis")
pytest.importorskip("skops.io")
from hypothesis import HealthCheck, given, settings  # noqa: E402

from test_model_file_properties import MEMBER_LISTS, _archive, nodes, refused_as_load_model_does  # noqa: E402


def node(loader, cls, module="builtins", **fields):
    return {"__class__": cls, "__module__": module, "__loader__": loader, **fields}


def top(n, protocol=2):
    return dict(n, protocol=protocol)


INT = node("JsonNode", "int", content="1", is_json=True)

# (schema.json, members, the text the refusal holds); each tree holds a node kind save_model never
# writes, so skops reads it, or a value load_model hands on to a library.
CASES = {
    "a top node without 'protocol'": (node("SetNode", "set", content=[INT]), [],
                                      "its top node has no 'protocol'"),
    "a 'protocol' that is no whole number": (top(node("SetNode", "set", content=[INT]), "2"), [],
                                             "its top node's 'protocol' is '2', not a whole number"),
    "a node without 'content'": (top(node("ListNode", "list", content=[node("SetNode", "set", __id__=4)])), [],
                                 "its node 'SetNode' of builtins.set (__id__ 4) has no 'content'"),
    "a value in place of a node": (top(node("SetNode", "set", content=[{"__class__": "int", "__module__": "builtins"}])),
                                   [], "its node of builtins.int, a value where skops reads a node, has no '__loader__'"),
    "a loader skops does not know": (top(node("ListNode", "list", content=[node("NoSuchNode", "Fraction", "fractions")])), [],
                                     "its node 'NoSuchNode' of fractions.Fraction names the loader 'NoSuchNode', "
                                     "which skops does not know"),
    "an __id__ that is a dict": (top(node("SetNode", "set", content=[INT], __id__={"k": 1})), [],
                                 "its node 'SetNode' of builtins.set (__id__ {'k': 1}) holds a list or a dict "
                                 "where skops reads an __id__ or a name"),
    "a member the file does not hold": (top(node("ListNode", "list", content=[node("BytesNode", "bytes", file="a.bin")])),
                                        [], "its node 'BytesNode' of builtins.bytes reads the member 'a.bin', "
                                        "which the file does not hold"),
    "a JsonNode of no JSON": (top(node("JsonNode", "int", content="x", is_json=True)), [],
                              "a JsonNode whose content is not JSON"),
}

RAW = re.compile(r"\(\w*(Error|Exception|BadZipFile): ")


@pytest.mark.parametrize("case", CASES.keys())
def test_a_library_error_is_refused_as_what_is_wrong_in_the_file(tmp_path, case):
    schema, members, why = CASES[case]
    path = tmp_path / "crafted.skops"
    path.write_bytes(_archive(schema, members))
    with pytest.raises(ValueError) as refused:
        utils.load_model(path)
    assert str(refused.value) == f"load_model: {path} is not a model file written by save_model ({why})"
    if "protocol" not in case:                 # checked before skops reads it
        assert refused.value.__cause__ is not None


@settings(max_examples=300, deadline=None, derandomize=True, database=None, suppress_health_check=list(HealthCheck))
@given(root=nodes(), members=MEMBER_LISTS)
def test_no_drawn_tree_is_refused_with_a_bare_library_error(tmp_path_factory, root, members):
    path = tmp_path_factory.mktemp("drawn") / "m.skops"
    path.write_bytes(_archive(dict(root, protocol=2), members))
    try:
        with warnings.catch_warnings():
            warnings.simplefilter("ignore")
            utils.load_model(path)
    except ValueError as refused:
        assert refused_as_load_model_does(path, str(refused)), str(refused)
        assert not RAW.search(str(refused)), str(refused)


def _restamped(path, dst, edit):
    """The file at `path`, every _sklearn_version set to 1.11.0, then `edit`ed (its schema)."""
    import json
    import zipfile

    z = zipfile.ZipFile(path)
    schema = json.loads(z.read("schema.json"))
    stack = [schema]
    while stack:
        n = stack.pop()
        if isinstance(n, dict):
            if isinstance(n.get("_sklearn_version"), dict):
                n["_sklearn_version"]["content"] = json.dumps("1.11.0")
            stack.extend(n.values())
        elif isinstance(n, list):
            stack.extend(n)
    edit(schema["content"]["content"])
    with zipfile.ZipFile(dst, "w") as out:
        for name in z.namelist():
            out.writestr(name, json.dumps(schema) if name == "schema.json" else z.read(name))
    return dst


NEWER_FILE_EDITS = {
    "a field of another kind": lambda c: c["tol"].update(content='"x"'),
    "a field past its bound": lambda c: c["max_iter"].update(content="-5"),
    "an untrusted type": lambda c: c.update(zz=node("ObjectNode", "SVC", "sklearn.svm._classes", content={})),
    "a node skops cannot read": lambda c: c["tol"].pop("content"),
}


@pytest.mark.parametrize("case", NEWER_FILE_EDITS)
def test_a_file_of_an_untested_newer_release_is_named_as_such_in_every_refusal(tmp_path, case):
    """Field checks refused such a file without saying it came from a release newer than those tested."""
    import numpy as np
    from sklearn.linear_model import LogisticRegression

    x = np.linspace(0, 1, 40).reshape(20, 2)
    utils.save_model(LogisticRegression().fit(x, np.arange(20) % 2), tmp_path / "m.skops")
    edited = _restamped(tmp_path / "m.skops", tmp_path / "e.skops", NEWER_FILE_EDITS[case])
    with pytest.raises(ValueError, match=re.escape("the file was written with scikit-learn 1.11.0, newer than the "
                                                   "newest release this version of Velmora is tested with (1.10.0)")):
        utils.load_model(edited)


def _edited(path, dst, schema_edit=None, member_edit=None):
    import json
    import zipfile

    z = zipfile.ZipFile(path)
    schema = json.loads(z.read("schema.json"))
    if schema_edit:
        schema_edit(schema["content"])
    with zipfile.ZipFile(dst, "w") as out:
        for name in z.namelist():
            data = json.dumps(schema) if name == "schema.json" else z.read(name)
            out.writestr(name, member_edit(name, data) if member_edit and name != "schema.json" else data)
    return dst


def _threshold_float32(name, data):
    import io

    import numpy as np

    a = np.load(io.BytesIO(data))
    if not a.dtype.names:
        return data
    new = np.zeros(len(a), dtype=[(n, np.float32 if n == "threshold" else a.dtype.fields[n][0]) for n in a.dtype.names])
    for n in a.dtype.names:
        new[n] = a[n]
    buf = io.BytesIO()
    np.save(buf, new)
    return buf.getvalue()


def test_a_field_of_another_kind_is_named_in_a_plain_sentence(tmp_path):
    """scikit-learn's dump of both node record types stood inside the refusal; alpha='x' was refused as
    "reading it raised TypeError" under 1.6.1 and 1.9.1, naming no field."""
    import numpy as np
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeClassifier

    x, y = np.linspace(0, 1, 40).reshape(20, 2), np.arange(20) % 2
    utils.save_model(DecisionTreeClassifier(max_depth=2).fit(x, y), tmp_path / "tree.skops")
    with pytest.raises(ValueError, match=r"holds nodes whose field 'threshold' is float32 where scikit-learn reads "
                                         r"float64\)$") as e:
        utils.load_model(_edited(tmp_path / "tree.skops", tmp_path / "e.skops", member_edit=_threshold_float32))
    assert "names" not in str(e.value) and "formats" not in str(e.value)

    utils.save_model(LogisticRegression().fit(x, y), tmp_path / "logit.skops")

    def alpha(state):
        state["content"]["C"] = node("JsonNode", "str", content='"deprecated"', is_json=True)
        state["content"]["alpha"] = node("JsonNode", "str", content='"x"', is_json=True)
        state["key_types"]["content"].append(state["key_types"]["content"][0])
    with pytest.raises(ValueError, match=r"LogisticRegression field 'alpha' of 'x'") as e:
        utils.load_model(_edited(tmp_path / "logit.skops", tmp_path / "a.skops", schema_edit=alpha))
    assert "raised" not in str(e.value)
