"""The table of what each listed class's native code reads
(docs/dev/model-file-checks.md), and edits taken from it.

Every class load_model accepts (TRUSTED_MODEL_TYPES) must have a row.  Every
row of kind number, array or list is edited in genuine files holding its
class: a number set to 0, -1, 1, the bound, the bound + 1, 2**31 - 1, a float
and a bool; an array or a list shortened, lengthened and emptied.  Each file
is loaded in a long-lived child process (tests/model_file_worker.py, restarted
after a crash) which, where it loads, uses it in every way the README allows:
predict_proba, predict, decision_function, a deep copy, LightGBM's
dump_model / model_to_string / pred_contrib / pred_leaf, XGBoost's get_dump /
pred_contribs / pred_interactions, and draws from its random states.  A crash
or a hang fails the test naming the file and the edit; load_model's own
ValueError and an ordinary exception of a use are answers.

Each edit runs in make test; under the AddressSanitizer (make asan) every
fourth, or VELMORA_TABLE_EDIT_STEP sets the step.  The counts are appended to
the summary file of test_model_file_library_edits.py.
"""
import collections
import copy
import io
import json
import os
import pathlib
import re
import warnings
import zipfile

import numpy as np
import pandas as pd
import pytest
import sklearn

from Velmora.Core import utils

pytest.importorskip("hypothesis")
lgb = pytest.importorskip("lightgbm")
xgb = pytest.importorskip("xgboost")

from test_model_file_library_edits import (  # noqa: E402
    MAX_HANGS, UNDER_ASAN, Genuine, Worker, _data, _models, _summary_file)
from test_model_file_properties import _archive, refused_as_load_model_does  # noqa: E402

TABLE = pathlib.Path(__file__).resolve().parents[1] / "docs" / "dev" / "model-file-checks.md"
STEP = int(os.environ.get("VELMORA_TABLE_EDIT_STEP", "4" if UNDER_ASAN else "1"))
EDITED_KINDS = ("number", "array", "list")
# Files of each class edited per row: the first ones holding it, in the order of _all_models.
FILES_PER_ROW = 2


def table_rows():
    """(class, attribute, kind, bound) of every row of the table."""
    rows = []
    for line in TABLE.read_text().splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) == 6 and re.fullmatch(r"`[^`]+`", cells[0]):
            cls, attrs, kind, bound = cells[0].strip("`"), cells[1], cells[2], cells[3]
            for attr in (a.strip() for a in attrs.split(",")):
                rows.append((cls, attr, kind, bound))
    return rows


def test_every_listed_class_has_a_row_and_every_row_a_listed_class():
    classes = {r[0] for r in table_rows()}
    listed = set(utils.TRUSTED_MODEL_TYPES)
    assert not listed - classes, f"classes load_model accepts without a row in {TABLE.name}: {sorted(listed - classes)}"
    assert not classes - listed, f"rows of classes load_model does not accept: {sorted(classes - listed)}"
    assert {r[2] for r in table_rows()} <= {"number", "array", "list", "none", "text", "bytes", "state"}


# ---- genuine files -----------------------------------------------------------------------------

def _all_models():
    """The library-edit test's models, and the kinds only the table needs:
    a calibration around a FrozenEstimator (isotonic), and a cross-validated
    one keeping its unfitted template."""
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier
    from sklearn.frozen import FrozenEstimator

    x, xc, y = _data()
    out = _models()
    gbc = GradientBoostingClassifier(n_estimators=3, max_depth=2, random_state=0)
    out["frozen isotonic GradientBoostingClassifier"] = (
        CalibratedClassifierCV(FrozenEstimator(copy.deepcopy(gbc).fit(x, y)), method="isotonic").fit(x, y), "sklearn")
    out["cross-validated template GradientBoostingClassifier"] = (
        CalibratedClassifierCV(gbc, cv=2, method="isotonic", ensemble=False).fit(x, y), "sklearn")
    return out


@pytest.fixture(scope="module")
def files(tmp_path_factory):
    folder = tmp_path_factory.mktemp("table_genuine")
    out = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for k, (name, (model, library)) in enumerate(_all_models().items()):
            path = folder / f"g{k}.skops"
            utils.save_model(model, path)
            out[name] = Genuine(name, library, path)
            out[name].library = library
    return out


# ---- places and edits --------------------------------------------------------------------------

def _json(value):
    return {"__class__": "str", "__module__": "builtins", "__loader__": "JsonNode", "content": json.dumps(value),
            "is_json": True}


def _class_nodes(schema, cls):
    module, _, name = cls.rpartition(".")
    out, todo = [], [schema]
    while todo:
        v = todo.pop()
        if isinstance(v, dict):
            if v.get("__module__") == module and v.get("__class__") == name and "__loader__" in v:
                out.append(v)
            todo.extend(reversed(list(v.values())))
        elif isinstance(v, list):
            todo.extend(reversed(v))
    return out


def _place(node, attr):
    """(container, key) of the attribute in a class node, or None."""
    if attr.startswith("args["):
        items = node.get("__reduce__", {}).get("args", {}).get("content")
        i = int(attr[5:-1])
        return (items, i) if isinstance(items, list) and i < len(items) else None
    state = node.get("content", {})
    attrs = state.get("content") if isinstance(state, dict) else None
    return (attrs, attr) if isinstance(attrs, dict) and attr in attrs else None


def _bound(bound, container):
    m = re.fullmatch(r"len\((\w+)\)", bound)
    if m:
        other = container.get(m.group(1), {})
        items = other.get("content")
        return len(items) if isinstance(items, list) else 1
    return int(bound.replace(",", "")) if bound else 1


NUMBER_EDITS = ["0", "-1", "1", "bound", "bound+1", "2**31-1", "float", "bool"]
SIZE_EDITS = ["shortened", "lengthened", "emptied"]


def _npy(a):
    buf = io.BytesIO()
    np.save(buf, a, allow_pickle=False)
    return buf.getvalue()


def _apply(schema, members, cls, attr, kind, bound, edit):
    """Edit the first place of the row in the file; a text of what was done, or None when the file has none."""
    for node in _class_nodes(schema, cls):
        place = _place(node, attr)
        if place is None:
            continue
        container, key = place
        target = container[key]
        if kind == "number":
            b = _bound(bound, container)
            value = {"0": 0, "-1": -1, "1": 1, "bound": b, "bound+1": b + 1, "2**31-1": 2 ** 31 - 1,
                     "float": b + 0.5, "bool": True}[edit]
            container[key] = _json(value)
            return f"{cls}.{attr} = {value!r}"
        if kind == "array" and target.get("__loader__") == "NdArrayNode" and target.get("type") == "numpy":
            a = np.load(io.BytesIO(members[target["file"]]), allow_pickle=False)
            if a.ndim == 0:
                a = a.reshape(1)
            new = {"shortened": a[:-1], "lengthened": np.concatenate([a, a[-1:]]) if len(a) else a,
                   "emptied": a[:0]}[edit]
            name = f"edited_{attr.replace('[', '_').replace(']', '')}.npy"
            members[name] = _npy(new)
            container[key] = {k: v for k, v in target.items() if k != "__id__"} | {"file": name}
            return f"{cls}.{attr}: array {edit} to shape {new.shape}"
        items = target.get("content") if isinstance(target, dict) else None
        if isinstance(items, list):
            target = container[key] = {k: v for k, v in target.items() if k != "__id__"}
            target["content"] = {"shortened": items[:-1], "lengthened": items + items[-1:],
                                 "emptied": []}[edit]
            return f"{cls}.{attr}: list {edit} to {len(target['content'])}"
        return None
    return None


def _cases(files, library):
    """(file name, row, edit) for every edited row of the classes the library's files hold."""
    out = []
    for cls, attr, kind, bound in table_rows():
        if kind not in EDITED_KINDS:
            continue
        holding = [name for name, g in files.items() if any(_place(n, attr) for n in _class_nodes(g.schema, cls))]
        for name in holding[:FILES_PER_ROW]:
            for edit in (NUMBER_EDITS if kind == "number" else SIZE_EDITS):
                out.append((name, (cls, attr, kind, bound), edit))
    return out[::STEP]


# scikit-learn's rows hold most of the edits: in two halves, which pytest-xdist runs side by side.
PARTS = [("sklearn", 0, 2), ("sklearn", 1, 2), ("lightgbm", 0, 1), ("xgboost", 0, 1)]


@pytest.mark.parametrize("library,part,parts", PARTS, ids=[f"{lib}-{k}" for lib, k, _ in PARTS])
def test_table_edits_load_or_are_refused_and_every_use_holds(files, tmp_path, tmp_path_factory, library, part,
                                                            parts):
    chosen = {n: g for n, g in files.items() if g.library == library}
    cases = _cases(chosen, library)[part::parts]
    assert cases, library
    worker = Worker(tmp_path, [[str(g.path), g.frame] for g in chosen.values()])
    counts, failures, by_row = collections.Counter(), [], collections.defaultdict(collections.Counter)
    try:
        pending = collections.deque()

        def settle():
            text, row, path = pending.popleft()
            got = worker.collect()
            outcome = got["outcome"]
            if outcome == "refused" and not refused_as_load_model_does(path, got["message"]):
                outcome = "refused with another message"
            counts[outcome] += 1
            by_row[f"{row[0].rpartition('.')[2]}.{row[1]}"][outcome] += 1
            if outcome not in ("refused", "predicted", "predict raised"):
                kept = tmp_path / f"failed{len(failures)}.skops"
                path.rename(kept)
                failures.append(f"{outcome}: {text} -> {kept} {got.get('message', got.get('error', ''))}"[:700])

        for k, (name, row, edit) in enumerate(cases):
            if counts["hang"] >= MAX_HANGS:
                counts["not run"] += 1
                continue
            schema, members = chosen[name].copy()
            text = _apply(schema, members, *row, edit)
            if text is None:
                continue
            counts["generated"] += 1
            path = tmp_path / f"case{k % 2}.skops"
            path.write_bytes(_archive(schema, list(members.items())))
            worker.submit(path, chosen[name].frame, uses="all")
            pending.append((f"{name}: {text}", row, path))
            if len(pending) > 1:
                settle()
        while pending:
            settle()
    finally:
        worker.close()
    lines = [f"table edits ({library}, part {part + 1} of {parts}): {counts['generated']} edited files, {counts['refused']} refused, "
             f"{counts['predicted']} loaded and used, {counts['predict raised']} loaded then a use raised, "
             f"{len(failures)} failed"]
    lines += [f"  {row}: " + ", ".join(f"{n} {o}" for o, n in sorted(c.items())) for row, c in sorted(by_row.items())]
    print("\n" + "\n".join(lines))
    with open(_summary_file(tmp_path_factory), "a") as fh:
        fh.write("\n".join(lines) + "\n")
    assert counts["generated"] > 0
    assert not failures, f"{len(failures)} edited files crashed, hung or got a wrong answer:\n" + "\n".join(failures)


# ---- the fields load_model reads -----------------------------------------------------------------

def _section_rows(title):
    """The cells of the three-column rows under the heading `title` (the header rows left out)."""
    out, inside = [], False
    for line in TABLE.read_text().splitlines():
        if line.startswith("## "):
            inside = line.strip() == f"## {title}"
            continue
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if inside and len(cells) == 3 and cells[0] not in ("Class", "---"):
            out.append(cells)
    return out


def _fields_table():
    """class -> fields of the table "Fields load_model reads"."""
    out = {}
    for cls, count, fields in _section_rows("Fields load_model reads"):
        fields = tuple(f.strip().strip("`") for f in fields.split(","))
        assert int(count) == len(fields), cls
        out[cls] = fields
    return out


def test_the_fields_table_is_the_code_s():
    assert _fields_table() == dict(utils.MODEL_FILE_FIELDS)
    objects = {c for c in utils.TRUSTED_MODEL_TYPES if c.split(".")[0] in ("sklearn", "lightgbm", "xgboost")}
    # Every class built from its saved state has its fields (the Tree's are its state's; its loss's native half, a
    # LossNode, has none).
    assert objects - {"sklearn._loss._loss.CyHalfBinomialLoss"} <= set(utils.MODEL_FILE_FIELDS)


def _state(node):
    state = node.get("content", {})
    return state.get("content") if isinstance(state, dict) and isinstance(state.get("content"), dict) else None


def _unlisted_cases(files):
    """(file, class, edit, field) per class the genuine files hold as an ObjectNode: a field added, one renamed,
    and a value set to a string carrying a separator."""
    out = []
    for cls in utils.MODEL_FILE_FIELDS:
        if " " in cls:
            continue
        holding = [n for n, g in files.items() if any(_state(x) for x in _class_nodes(g.schema, cls))]
        if not holding:
            continue
        name = holding[0]
        first = next(k for x in _class_nodes(files[name].schema, cls) if _state(x) for k in _state(x))
        out += [(name, cls, "added", "zz_note"), (name, cls, "renamed", first + "x"), (name, cls, "separator", first)]
    return out


def _unlisted_edit(schema, cls, edit, field):
    for node in _class_nodes(schema, cls):
        attrs = _state(node)
        if attrs is None:
            continue
        if edit == "added":
            attrs[field] = _json("a note")
        elif edit == "renamed":
            attrs[field] = attrs.pop(field[:-1])
        else:
            attrs[field] = _json("auc num_threads=2000")
        return


def _refused_or_every_use_holds(tmp_path, loads):
    """Each (path, frame, label) loaded in a child: refused as load_model refuses it, or every use answers."""
    worker = Worker(tmp_path, [])
    failures = []
    try:
        for path, frame, text in loads:
            worker.submit(path, frame, uses="all")
            got = worker.collect()
            ok = got["outcome"] in ("predicted", "predict raised") or (
                got["outcome"] == "refused" and refused_as_load_model_does(path, got["message"]))
            if not ok:
                failures.append(f"{got['outcome']}: {text} {got.get('message', '')}"[:400])
    finally:
        worker.close()
    assert not failures, "\n".join(failures)


def test_a_field_load_model_does_not_read_is_refused_by_name(files, tmp_path):
    """Added and renamed fields are refused naming them before anything is built (loaded in this process:
    nothing of the file is built); a value carrying a separator is refused or loads and every use holds."""
    cases = _unlisted_cases(files)
    classes = {c for _, c, _, _ in cases}
    assert {"sklearn.linear_model._logistic.LogisticRegression", "lightgbm.sklearn.LGBMClassifier",
            "lightgbm.basic.Booster", "xgboost.sklearn.XGBClassifier", "xgboost.core.Booster",
            "sklearn.ensemble._gb.GradientBoostingClassifier"} <= classes
    separators = []
    for k, (name, cls, edit, field) in enumerate(cases):
        schema, members = files[name].copy()
        _unlisted_edit(schema, cls, edit, field)
        path = tmp_path / f"u{k}.skops"
        path.write_bytes(_archive(schema, list(members.items())))
        if edit == "separator":
            separators.append((path, files[name].frame, f"{name}: {cls}.{field}"))
            continue
        owner = cls.rpartition(".")[2]
        # scikit-learn's estimators: the field and the release whose fields were read.
        why = (f"load_model does not read its field '{field}' ({owner}, scikit-learn {sklearn.__version__}"
               if cls.startswith("sklearn.") else f"{owner} holds field '{field}', which load_model does not read")
        with pytest.raises(ValueError, match=re.escape(why)):
            utils.load_model(path)
    _refused_or_every_use_holds(tmp_path, separators)


# ---- the boosters' own data, written again by load_model ------------------------------------------

def _sorted_keys(v):
    """XGBoost's key order (a std::map's) after an edit."""
    if isinstance(v, dict):
        return {k: _sorted_keys(v[k]) for k in sorted(v)}
    if isinstance(v, list):
        return [_sorted_keys(x) for x in v]
    return v


def _lightgbm_edit(text, edit):
    if edit == "added":
        return text.replace("\n[data: ]\n", "\n[data: ]\n[zz_note: 1]\n"), "the parameter 'zz_note', which load_model does not read"
    if edit == "renamed":
        return text.replace("\n[learning_rate: ", "\n[learning_ratex: "), \
            "the parameter 'learning_ratex', which load_model does not read"
    if edit == "tree field added":
        return text.replace("\nis_linear=0\n", "\nis_linear=0\nzz_note=1\n", 1), "'zz_note=1' where LightGBM writes shrinkage="
    return re.sub(r"^\[metric: .*\]$", "[metric: auc num_threads=2000]", text, count=1, flags=re.M), \
        "the parameter 'metric' holds 'auc num_threads=2000', which carries a separator"


def _xgboost_edit(raw, edit):
    from test_model_files_xgboost import _decode, _encode

    doc = _decode(raw)
    if edit == "added":
        doc["Model"]["learner"]["gradient_booster"]["model"]["trees"][0]["zz_note"] = "x"
        why = 'Model.learner.gradient_booster.model.trees[] holds field "zz_note", which load_model does not read'
    elif edit == "renamed":
        generic = doc["Config"]["learner"]["generic_param"]
        generic["seedx"] = generic.pop("seed")
        why = 'Config.learner.generic_param holds field "seedx", which load_model does not read'
    else:
        doc["Config"]["learner"]["learner_train_param"]["objective"] = "binary:logistic num_threads=2000"
        why = None
    return _encode(_sorted_keys(doc)), why


def test_the_boosters_data_holds_only_what_load_model_writes_again(files, tmp_path):
    """The generated rows of the LightGBM model text and the XGBoost snapshot, which load_model writes again
    from what it parsed: a parameter or key added or renamed is refused naming it; a value carrying a
    separator is refused, or loads and every use holds."""
    lightgbm_file = next(n for n, g in files.items() if g.library == "lightgbm" and '"_handle"' in json.dumps(g.schema))
    xgboost_file = next(n for n, g in files.items() if any(_class_nodes(g.schema, "xgboost.core.Booster")))
    cases, uses = [], []
    for k, edit in enumerate(("added", "renamed", "tree field added", "separator")):
        schema, members = files[lightgbm_file].copy()
        node = next(x for x in _class_nodes(schema, "lightgbm.basic.Booster") if _state(x) and "_handle" in _state(x))
        handle = _state(node)["_handle"]
        edited, why = _lightgbm_edit(json.loads(handle["content"]), edit)
        assert edited != json.loads(handle["content"]), edit
        handle["content"] = json.dumps(edited)
        path = tmp_path / f"lgb{k}.skops"
        path.write_bytes(_archive(schema, list(members.items())))
        cases.append((path, why))
    for k, edit in enumerate(("added", "renamed", "separator")):
        schema, members = files[xgboost_file].copy()
        node = _class_nodes(schema, "xgboost.core.Booster")[0]
        member = _state(node)["handle"]["file"]
        members[member], why = _xgboost_edit(members[member], edit)
        path = tmp_path / f"xgb{k}.skops"
        path.write_bytes(_archive(schema, list(members.items())))
        if why is None:
            uses.append((path, files[xgboost_file].frame, f"{xgboost_file}: {edit}"))
        else:
            cases.append((path, why))
    for path, why in cases:
        with pytest.raises(ValueError, match=re.escape(why)):
            utils.load_model(path)
    _refused_or_every_use_holds(tmp_path, uses)


# ---- the kind of every field, and the bounds the model implies ----------------------------------------

KINDS = dict(utils.MODEL_FILE_KINDS)
BOUNDS = dict(utils.MODEL_FILE_BOUNDS)


def _kinds_table():
    """class -> ({field: kind}, bounds) of the table "Kinds and bounds of the fields"."""
    out = {}
    for cls, kinds, bounds in _section_rows("Kinds and bounds of the fields"):
        kinds = dict(re.fullmatch(r"`(\w+)`: (.+)", k).groups() for k in kinds.split("; "))
        out[cls] = (kinds, tuple(b for b in bounds.split("; ") if b))
    return out


def test_every_field_of_the_listed_classes_has_a_kind_and_the_table_is_the_code_s():
    for cls, kinds in KINDS.items():
        assert set(kinds) == set(utils.MODEL_FILE_FIELDS[cls]), cls
    assert {c for c in utils.MODEL_FILE_FIELDS if c.split(".")[0] in ("sklearn", "lightgbm", "xgboost")} == set(KINDS)
    assert _kinds_table() == {c: (dict(KINDS[c]), tuple(BOUNDS[c])) for c in KINDS}


def _terms(kind):
    return kind.split(" or ")


NO_VALUE = object()


def _wrong_kind(kind):
    """A JSON value of none of the kind's alternatives, or NO_VALUE when every candidate is one of them."""
    terms = _terms(kind)
    for value, admitted in ((2.5, "num"), ("zz sep", "str"), (True, "bool"), (None, "None")):
        if not any(t == admitted or t.startswith(admitted + " ") for t in terms):
            return value
    return NO_VALUE


def _out_of_bound(kind):
    """A value of the kind's number or token alternative, just past its bound or set; NO_VALUE when it has none."""
    terms = _terms(kind)
    if all(t.startswith("'") for t in terms if t != "None"):
        return "zz"                                           # a token of no listed one
    for t in terms:
        m = re.fullmatch(r"(int|num|float) (>|>=|==) (-?[\d.]+)", t)
        if m:
            b = float(m.group(3)) if "." in m.group(3) else int(m.group(3))
            return {">": b, ">=": b - 1, "==": b + 1}[m.group(2)]
        m = re.fullmatch(r"(int|num|float) in ([\[(])(-?[\d.]+), (-?[\d.]+)([\])])", t)
        if m and m.group(1) == "int":
            return int(m.group(4)) + 1
        if m:
            return float(m.group(4)) + (0.0 if m.group(5) == ")" else 1.0)
    return NO_VALUE


def _kind_cases(files):
    """(file, class, field, edit, value) per field of a kind: a value of no alternative, one past its bound."""
    out = []
    for cls, kinds in KINDS.items():
        if cls == "sklearn.tree._tree.Tree":
            continue                      # its state is held by the tree checks (the rows of the table above)
        holding = {}
        for name, g in files.items():
            for node in _class_nodes(g.schema, cls):
                for field in _state(node) or ():
                    holding.setdefault(field, name)
        for field, kind in kinds.items():
            if field not in holding:
                continue
            for edit, value in (("wrong kind", _wrong_kind(kind)), ("out of bound", _out_of_bound(kind))):
                if value is not NO_VALUE:
                    out.append((holding[field], cls, field, edit, value))
    return out


def _set_field(schema, cls, field, value):
    for node in _class_nodes(schema, cls):
        attrs = _state(node)
        if attrs is not None and field in attrs:
            attrs[field] = _json(value)
            return


def _bound_cases(files):
    """(file, class, bound, field, value): a whole-number field of the bound set past it."""
    out = []
    for cls, bounds in BOUNDS.items():
        for bound in bounds:
            fields = re.findall(r"(?<![.(\w])([a-z_]\w*)(?![\w(.])", bound)
            for field in fields[:1] if "<=" in bound else fields:  # past an upper bound: its left side raised
                for name, g in files.items():
                    values = [json.loads(_state(n)[field]["content"]) for n in _class_nodes(g.schema, cls)
                              if _state(n) and _state(n).get(field, {}).get("__loader__") == "JsonNode"]
                    if values and isinstance(values[0], int) and not isinstance(values[0], bool):
                        out.append((name, cls, bound, field, values[0] + 1000 if "<=" in bound else values[0] + 1))
                        break
    return out


@pytest.mark.parametrize("library", ["sklearn", "lightgbm", "xgboost"])
def test_a_field_of_the_wrong_kind_or_past_its_bound_is_refused_by_name(files, tmp_path, library):
    """Every typed field of the scikit-learn classes set to a value of none of its alternatives and to one past
    its bound, and every whole-number field of a bound the model implies set past it: each file is refused
    before anything is built or used (loaded in this process), the refusal naming the field."""
    chosen = {n: g for n, g in files.items() if g.library == library}
    cases = [(n, c, f, e, v) for n, c, f, e, v in _kind_cases(chosen)]
    bounds = _bound_cases(chosen)
    if library == "sklearn":
        assert len(cases) > 250 and len(bounds) > 25, (len(cases), len(bounds))
    failures = []
    for k, (name, cls, field, edit, value) in enumerate(cases + [(n, c, f, b, v) for n, c, b, f, v in bounds]):
        schema, members = chosen[name].copy()
        _set_field(schema, cls, field, value)
        path = tmp_path / f"k{k}.skops"
        path.write_bytes(_archive(schema, list(members.items())))
        try:
            utils.load_model(path)
        except ValueError as e:
            if re.search(rf"\b{re.escape(field)}\b", str(e)) and refused_as_load_model_does(path, str(e)):
                continue
            failures.append(f"{name}: {cls}.{field} {edit} {value!r}: {str(e)[-300:]}")
        else:
            failures.append(f"{name}: {cls}.{field} {edit} {value!r}: loaded")
    assert not failures, f"{len(failures)} of {len(cases) + len(bounds)}:\n" + "\n".join(failures)


# ---- hostile inputs: deleted fields, the boosters' text and bytes, shared ids, long text ------------------

OPTIONAL = {c: dict(f) for c, f in utils.MODEL_FILE_OPTIONAL_FIELDS.items()}


def test_the_optional_fields_table_is_the_code_s():
    table = {}
    for cls, field, why in _section_rows("Fields a model may lack"):
        table.setdefault(cls, {})[field.strip("`")] = why
    assert table == OPTIONAL
    for cls, fields in OPTIONAL.items():
        assert set(fields) <= set(utils.MODEL_FILE_FIELDS[cls]), cls


def _object_classes():
    return [c for c in utils.MODEL_FILE_FIELDS if c.split(".")[0] in ("sklearn", "lightgbm", "xgboost")
            and c != "sklearn.tree._tree.Tree"]


def _deletion_cases(files):
    """(file, class, field) for every listed field the genuine files hold, in the first file holding it."""
    out = []
    for cls in _object_classes():
        holding = {}
        for name, g in files.items():
            for node in _class_nodes(g.schema, cls):
                for field in _state(node) or ():
                    holding.setdefault(field, name)
        out += [(holding[f], cls, f) for f in utils.MODEL_FILE_FIELDS[cls] if f in holding]
    return out


def test_a_deleted_listed_field_is_refused_by_name(files, tmp_path):
    """Every listed field deleted from every node of its class (a field save_model writes at every place of a
    shared object): refused naming it before anything is built, unless the table of optional fields lists it,
    when the file loads and predicts."""
    cases = _deletion_cases(files)
    assert len(cases) > 180, len(cases)
    failures = []
    for k, (name, cls, field) in enumerate(cases):
        schema, members = files[name].copy()
        for node in _class_nodes(schema, cls):
            (_state(node) or {}).pop(field, None)
        path = tmp_path / f"d{k}.skops"
        path.write_bytes(_archive(schema, list(members.items())))
        try:
            with warnings.catch_warnings():
                warnings.simplefilter("ignore")
                model = utils.load_model(path)
        except ValueError as e:
            if field in OPTIONAL.get(cls, {}) and field not in ("_handle", "handle"):
                failures.append(f"{name}: {cls}.{field} (optional) refused: {str(e)[-200:]}")
            elif not (re.search(rf"\b{re.escape(field)}\b", str(e)) and refused_as_load_model_does(path, str(e))):
                failures.append(f"{name}: {cls}.{field}: {str(e)[-300:]}")
        else:
            if field not in OPTIONAL.get(cls, {}):
                failures.append(f"{name}: {cls}.{field} deleted: loaded")
            elif hasattr(model, "predict_proba"):
                model.predict_proba(_frame(files[name].frame))
    assert not failures, f"{len(failures)} of {len(cases)}:\n" + "\n".join(failures)


def _frame(kind):
    x, xc, _ = _data()
    return x if kind == "numeric" else xc


def test_save_model_refuses_a_model_without_a_listed_field(tmp_path):
    from sklearn.linear_model import LogisticRegression

    x, _, y = _data()
    model = LogisticRegression().fit(x, y)
    del model.classes_
    with pytest.raises(ValueError, match=re.escape(": LogisticRegression lacks its field 'classes_', which load_model "
                                                   "reads; nothing is written")):
        utils.save_model(model, tmp_path / "m.skops")
    assert not (tmp_path / "m.skops").exists()
    model = xgb.XGBClassifier(n_estimators=2, max_depth=2).fit(x, y)
    del model.verbosity
    with pytest.raises(ValueError, match="XGBClassifier lacks its field 'verbosity'"):
        utils.save_model(model, tmp_path / "m.skops")


def test_a_calibration_with_no_folds_is_refused(files, tmp_path):
    """No calibrated classifier: predict_proba would be NaN for every row and predict class 0."""
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.linear_model import LogisticRegression

    x, _, y = _data()
    model = CalibratedClassifierCV(LogisticRegression(), cv=2).fit(x, y)
    model.calibrated_classifiers_ = []
    with pytest.raises(ValueError, match=re.escape("CalibratedClassifierCV field 'calibrated_classifiers_' of a list "
                                                   "of 0, where load_model reads nonempty list of _CalibratedClassifier")):
        utils.save_model(model, tmp_path / "m.skops")
    name = next(n for n, g in files.items() if _class_nodes(g.schema, "sklearn.calibration.CalibratedClassifierCV"))
    schema, members = files[name].copy()
    _state(_class_nodes(schema, "sklearn.calibration.CalibratedClassifierCV")[0])["calibrated_classifiers_"]["content"] = []
    path = tmp_path / "empty.skops"
    path.write_bytes(_archive(schema, list(members.items())))
    with pytest.raises(ValueError, match="calibrated_classifiers_"):
        utils.load_model(path)


# ---- classes as a fit writes them -----------------------------------------------------------------

CLASSES_KIND = "array[1] of classes"
CLASS_EDITS = {"reversed": lambda a: a[::-1], "duplicated": lambda a: a[:1] + a[:-1]}


def _text_label_files(folder):
    """Genuine files of models fitted on text labels in a pandas column (their classes an object array)."""
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.linear_model import LogisticRegression

    x, _, y = _data()
    text = pd.Series(np.where(y == 1, "good", "bad"), name="status")
    lgbm = lgb.LGBMClassifier(n_estimators=2, num_leaves=3, verbose=-1, n_jobs=1)
    out = {}
    for name, model in {"text LGBMClassifier": lgbm.fit(x, text),
                        "text calibrated LogisticRegression": CalibratedClassifierCV(LogisticRegression(),
                                                                                     cv=2).fit(x, text)}.items():
        path = folder / f"{name.replace(' ', '_')}.skops"
        utils.save_model(model, path)
        out[name] = Genuine(name, "sklearn", path)
    return out


def _classes_places(schema, cls=None, field=None):
    """(state, field) of every array of classes in the file (or of one class's field)."""
    out = []
    for c, kinds in KINDS.items():
        for f, kind in kinds.items():
            if CLASSES_KIND in kind and (cls, field) in ((None, None), (c, f)):
                out += [(_state(n), f) for n in _class_nodes(schema, c)
                        if _state(n) and _state(n).get(f, {}).get("__loader__") == "NdArrayNode"]
    return out


def _edit_classes(schema, members, places, edit):
    for k, (state, field) in enumerate(places):
        node = {key: v for key, v in state[field].items() if key != "__id__"}
        if "file" in node:
            a = np.load(io.BytesIO(members[node["file"]]), allow_pickle=False)
            node["file"] = f"edited_classes_{k}.npy"
            members[node["file"]] = _npy(np.array(CLASS_EDITS[edit](list(a)), dtype=a.dtype))
        else:
            node["content"] = CLASS_EDITS[edit](node["content"])
        state[field] = node


def test_classes_no_fit_writes_are_refused_naming_the_field(files, tmp_path):
    """Every field holding a model's classes (a classifier's classes_, a calibration's and each fold's, an
    LGBMClassifier's _classes and its LabelEncoder's), of numbers and of text, reversed or with a class twice:
    alone in the first file holding it, and every such field of each file at once (the classes edited alike
    throughout, which loaded and predicted other labels, or raised IndexError at every predict_proba).  A fit
    writes classes unique and sorted: each file is refused naming a field of classes, before anything is built."""
    every = {**files, **_text_label_files(tmp_path)}
    fields = {(c, f) for c, kinds in KINDS.items() for f, kind in kinds.items() if CLASSES_KIND in kind}
    cases = []
    for cls, field in sorted(fields):
        holding = [n for n, g in every.items() if _classes_places(g.schema, cls, field)]
        cases += [(n, cls, field) for n in holding[:1] + [h for h in holding if h.startswith("text ")][:1]]
    assert {c for _, c, _ in cases} == {c for c, _ in fields}, "a class holding classes is in no genuine file"
    cases += [(n, None, None) for n, g in every.items() if _classes_places(g.schema)]
    names = "|".join(sorted({re.escape(f) for _, f in fields}))
    failures = []
    for k, ((name, cls, field), edit) in enumerate((c, e) for c in cases for e in CLASS_EDITS):
        schema, members = every[name].copy()
        _edit_classes(schema, members, _classes_places(schema, cls, field), edit)
        path = tmp_path / f"c{k}.skops"
        path.write_bytes(_archive(schema, list(members.items())))
        why = "unique and sorted"
        try:
            utils.load_model(path)
        except ValueError as e:
            named = re.search(rf"'{re.escape(field)}'" if field else rf"'({names})'", str(e))
            if named and why in str(e) and refused_as_load_model_does(path, str(e)):
                continue
            failures.append(f"{name}: {cls}.{field} {edit}: {str(e)[-300:]}")
        else:
            failures.append(f"{name}: {cls or 'every'}.{field or 'classes'} {edit}: loaded")
    assert not failures, f"{len(failures)} of {2 * len(cases)}:\n" + "\n".join(failures)


def test_save_model_refuses_classes_no_fit_writes(tmp_path):
    from sklearn.linear_model import LogisticRegression

    x, _, y = _data()
    model = LogisticRegression().fit(x, np.where(y == 1, "good", "bad"))
    model.classes_ = model.classes_[::-1]
    with pytest.raises(ValueError, match=re.escape("LogisticRegression field 'classes_' of an array of shape (2,) "
                                                   "and dtype <U4, where load_model reads array[1] of classes (its "
                                                   "classes are ['good', 'bad'], where a fit writes them unique and "
                                                   "sorted); nothing is written")):
        utils.save_model(model, tmp_path / "m.skops")
    assert not (tmp_path / "m.skops").exists()


# Values of the fields that hold a library's own text or bytes: null and values of other kinds.
LIBRARY_DATA = {("lightgbm.basic.Booster", "_handle"): "model text", ("xgboost.core.Booster", "handle"): "model bytes"}
OTHER_VALUES = {"null": None, "a number": 7, "a bool": True, "a str": "tree\nversion=v4\n"}


def test_a_booster_s_text_or_bytes_null_or_of_another_kind_is_refused_by_name(files, tmp_path):
    """Every file holding a booster (an LGBMClassifier's, a bare one, each fold of a calibration), its text or bytes
    set to null or another kind: refused naming the field, in a child process (a null LightGBM handle ended the
    interpreter inside load_model, and a bare Booster at its first predict)."""
    loads = []
    for (cls, field), what in LIBRARY_DATA.items():
        for name, g in files.items():
            if not any((_state(n) or {}).get(field) for n in _class_nodes(g.schema, cls)):
                continue
            for label, value in OTHER_VALUES.items():
                if cls.startswith("xgboost") and label == "a str":
                    continue                           # a str is no buffer: xgboost raises TypeError, not a crash
                schema, members = g.copy()
                for node in _class_nodes(schema, cls):
                    if (_state(node) or {}).get(field):
                        _state(node)[field] = _json(value)
                path = tmp_path / f"b{len(loads)}.skops"
                path.write_bytes(_archive(schema, list(members.items())))
                loads.append((path, g.frame, f"{name}: {cls}.{field} {label}"))
    assert len(loads) >= 20, len(loads)
    # The worker loads the genuine files first (importing the libraries before the first answer is timed).
    worker = Worker(tmp_path, [[str(g.path), g.frame] for g in files.values() if g.library != "sklearn"])
    failures = []
    try:
        for path, frame, text in loads:
            worker.submit(path, frame, uses="all")
            got = worker.collect()
            named = re.search(r"handle|XGBoost booster|LightGBM", got.get("message", ""))
            if not (got["outcome"] == "refused" and named and refused_as_load_model_does(path, got["message"])):
                failures.append(f"{got['outcome']}: {text} {got.get('message', '')}"[:400])
    finally:
        worker.close()
    assert not failures, "\n".join(failures)


def _id_cases(files):
    """(file, class, field, other) where the field's node, holding an __id__, is given the __id__ of an earlier
    sibling field's node of another loader or class, so the rebuild finds that object built for it."""
    out = []
    for cls in _object_classes():
        for name, g in files.items():
            nodes = [n for n in _class_nodes(g.schema, cls) if _state(n)]
            if not nodes:
                continue
            state = _state(nodes[0])
            keyed = [(k, v) for k, v in state.items() if isinstance(v, dict) and "__id__" in v]
            for i, (field, node) in enumerate(keyed):
                other = next((k for k, v in keyed[:i] if (v.get("__loader__"), v.get("__class__")) !=
                              (node.get("__loader__"), node.get("__class__"))), None)
                if other:
                    out.append((name, cls, field, other))
            break
    return out


def test_a_shared_id_of_the_wrong_kind_is_refused(files, tmp_path):
    """A field naming by __id__ an object of another kind (an LGBMClassifier's _le a dict): refused naming the
    field, or, where its kind admits the object, loaded with every use holding."""
    cases = _id_cases(files)
    assert ("lightgbm.sklearn.LGBMClassifier", "_le") in {(c, f) for _, c, f, _ in cases}
    loads = []
    for k, (name, cls, field, other) in enumerate(cases):
        schema, members = files[name].copy()
        state = _state(_class_nodes(schema, cls)[0])
        state[field]["__id__"] = state[other]["__id__"]
        path = tmp_path / f"i{k}.skops"
        path.write_bytes(_archive(schema, list(members.items())))
        try:
            utils.load_model(path)
        except ValueError as e:
            assert refused_as_load_model_does(path, str(e)), (name, cls, field, str(e))
            continue
        loads.append((path, files[name].frame, f"{name}: {cls}.{field} as {other}"))
    lgbm = next(n for n, g in files.items() if g.library == "lightgbm" and _class_nodes(g.schema, "lightgbm.sklearn.LGBMClassifier"))
    schema, members = files[lgbm].copy()
    state = _state(_class_nodes(schema, "lightgbm.sklearn.LGBMClassifier")[0])
    state["_le"]["__id__"] = state["_class_map"]["__id__"]
    path = tmp_path / "le.skops"
    path.write_bytes(_archive(schema, list(members.items())))
    with pytest.raises(ValueError, match=re.escape("LGBMClassifier field '_le' of a dict of 2, where load_model reads "
                                                   "LabelEncoder")):
        utils.load_model(path)
    _refused_or_every_use_holds(tmp_path, loads)


LONG = "é" * 100


def _json_nodes(v):
    if isinstance(v, dict):
        if v.get("__loader__") == "JsonNode" and isinstance(v.get("content"), str):
            yield v
        for x in v.values():
            yield from _json_nodes(x)
    elif isinstance(v, list):
        for x in v:
            yield from _json_nodes(x)


def _text_fields():
    """(class, field) of every field whose kind admits text."""
    return [(c, f) for c, kinds in KINDS.items() for f, kind in kinds.items()
            if any(t == "str" or t.startswith("'") or t.endswith(" of str") for t in _terms(kind))]


def test_long_non_ascii_text_in_every_text_field_is_answered_by_name(files, tmp_path):
    """100 non-ASCII characters in every text field (and a random generator's name): load_model refuses it with its
    own ValueError naming the field, or loads it; never a bare UnicodeDecodeError of a message cut inside a
    character."""
    fields = _text_fields()
    assert ("sklearn.linear_model._logistic.LogisticRegression", "solver") in fields
    failures, tried = [], 0
    for cls, field in fields:
        name = next((n for n, g in files.items() for node in _class_nodes(g.schema, cls) if field in (_state(node) or {})),
                    None)
        if name is None:
            continue
        schema, members = files[name].copy()
        _set_field(schema, cls, field, LONG)
        path = tmp_path / f"t{tried}.skops"
        tried += 1
        path.write_bytes(_archive(schema, list(members.items())))
        try:
            utils.load_model(path)
        except ValueError as e:
            named = field in str(e) or (field in ("_handle", "handle") and "LightGBM model text" in str(e))
            if not (named and refused_as_load_model_does(path, str(e))):
                failures.append(f"{name}: {cls}.{field}: {str(e)[-300:]}")
        except Exception as e:                                   # noqa: BLE001 - what the test looks for
            failures.append(f"{name}: {cls}.{field}: {type(e).__name__}: {e}"[:400])
    assert tried > 40 and not failures, f"{len(failures)} of {tried}:\n" + "\n".join(failures)


def test_long_non_ascii_text_is_refused_naming_the_field_on_save_and_load(files, tmp_path):
    x, xc, y = _data()
    from sklearn.linear_model import LogisticRegression

    model = LogisticRegression().fit(x, y)
    model.solver = LONG
    with pytest.raises(ValueError, match=re.escape(f"LogisticRegression field 'solver' of '{LONG[:40]}")):
        utils.save_model(model, tmp_path / "m.skops")
    model = lgb.LGBMClassifier(n_estimators=2, verbose=-1).fit(x, y)
    model.importance_type = LONG
    with pytest.raises(ValueError, match="importance_type"):
        utils.save_model(model, tmp_path / "m.skops")
    name = next(n for n, g in files.items() if '"RandomGeneratorNode"' in json.dumps(g.schema))
    schema, members = files[name].copy()
    names = [v for v in _json_nodes(schema) if json.loads(v["content"]) in ("PCG64", "MT19937", "Philox", "SFC64")]
    assert names
    for v in names:
        v["content"] = json.dumps(LONG)
    path = tmp_path / "g.skops"
    path.write_bytes(_archive(schema, list(members.items())))
    with pytest.raises(ValueError, match="random generator naming"):
        utils.load_model(path)


@pytest.mark.parametrize("verbosity", [-1, 7, -2147483649, 4294967296])
def test_an_xgboost_verbosity_out_of_range_is_refused_and_xgboost_s_global_state_kept(files, tmp_path, verbosity):
    """XGBoost predicts under config_context(verbosity=...): a verbosity it refuses left its global configuration
    broken, and every XGBoost model of the process failing at predict_proba.  Refused by name; a genuine model
    loaded and one in memory then predict."""
    x, xc, y = _data()
    before = xgb.get_config()
    name = next(n for n, g in files.items() if _class_nodes(g.schema, "xgboost.sklearn.XGBClassifier"))
    schema, members = files[name].copy()
    _set_field(schema, "xgboost.sklearn.XGBClassifier", "verbosity", verbosity)
    path = tmp_path / "v.skops"
    path.write_bytes(_archive(schema, list(members.items())))
    with pytest.raises(ValueError, match=re.escape(f"XGBClassifier field 'verbosity' of {verbosity}, where load_model "
                                                   "reads None or int in [0, 3]")):
        utils.load_model(path)
    assert xgb.get_config() == before
    utils.load_model(files[name].path).predict_proba(_frame(files[name].frame))
    xgb.XGBClassifier(n_estimators=2, max_depth=2).fit(x, y).predict_proba(x)


# ---- LightGBM's parameters, as LightGBM's own checks bound them --------------------------------------

# Each parameter set in range when fitted, then past one of LightGBM's bounds in the file, in each place
# a model keeps it: LightGBM took such a file and failed every prediction with its own "Check failed".
LIGHTGBM_PARAMETERS = {"bagging_fraction": (0.5, [-1, 0, 1.5, 7]), "feature_fraction": (0.9, [0, 7]),
                       "sigmoid": (1.0, [0, -1]), "max_bin": (63, [1, 0]), "num_leaves": (7, [0, 1, 131073]),
                       "min_data_in_bin": (3, [0]), "lambda_l1": (0.1, [-1]), "top_k": (20, [0]),
                       "tweedie_variance_power": (1.5, [2, 0.5]), "drop_rate": (0.1, [1.5])}


def _lightgbm_parameter_cases(path):
    schema = json.loads(zipfile.ZipFile(path).read("schema.json"))
    places = {"LGBMClassifier": _state(_class_nodes(schema, "lightgbm.sklearn.LGBMClassifier")[0])}
    places["_other_params"] = places["LGBMClassifier"]["_other_params"]["content"]
    places["Booster.params"] = _state(_class_nodes(schema, "lightgbm.basic.Booster")[0])["params"]["content"]
    for place, held in places.items():
        for name, (_, bad) in LIGHTGBM_PARAMETERS.items():
            if name in held:
                for value in bad:
                    yield place, name, value


def test_lightgbm_parameters_past_lightgbm_s_bounds_are_refused_by_name(tmp_path):
    x, y = np.random.default_rng(5).normal(size=(300, 3)), np.arange(300) % 2
    model = lgb.LGBMClassifier(n_estimators=3, verbose=-1, bagging_freq=1,
                               **{k: v for k, (v, _) in LIGHTGBM_PARAMETERS.items()}).fit(x, y)
    utils.save_model(model, tmp_path / "g.skops")
    with zipfile.ZipFile(tmp_path / "g.skops") as z:
        members = [(n, z.read(n)) for n in z.namelist() if n != "schema.json"]
    cases = list(_lightgbm_parameter_cases(tmp_path / "g.skops"))
    assert {p for p, _, _ in cases} == {"LGBMClassifier", "_other_params", "Booster.params"}, cases
    failures = []
    for k, (place, name, value) in enumerate(cases):
        schema = json.loads(zipfile.ZipFile(tmp_path / "g.skops").read("schema.json"))
        lgbm = _state(_class_nodes(schema, "lightgbm.sklearn.LGBMClassifier")[0])
        held = {"LGBMClassifier": lgbm, "_other_params": lgbm["_other_params"]["content"],
                "Booster.params": _state(_class_nodes(schema, "lightgbm.basic.Booster")[0])["params"]["content"]}[place]
        held[name] = dict(held[name], content=json.dumps(value))
        held[name].pop("__id__", None)
        path = tmp_path / f"p{k}.skops"
        path.write_bytes(_archive(schema, members))
        try:
            utils.load_model(path)
        except ValueError as e:
            if f"'{name}' of {value}, where" in str(e) and refused_as_load_model_does(path, str(e)):
                continue
            failures.append(f"{place} {name}={value!r}: {str(e)[-300:]}")
        else:
            failures.append(f"{place} {name}={value!r}: loaded")
    assert not failures, f"{len(failures)} of {len(cases)}:\n" + "\n".join(failures)
