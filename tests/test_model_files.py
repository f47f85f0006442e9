"""Model files: which types a file may name, in which node kind, how large a
file may inflate, which wrapper may load which model, and what counts as a path."""
import importlib
import importlib.util
import io
import json
import os
import pathlib
import re
import subprocess
import sys
import zipfile

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import utils
from tested_package import ROOT, child_env
import Velmora.Model.Boost_Desk as bd

lgb = pytest.importorskip("lightgbm")
xgb = pytest.importorskip("xgboost")
sio = pytest.importorskip("skops.io")

REFUSED = r"references untrusted types .*{}.*; load_model refuses such a file"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    x = pd.DataFrame(rng.normal(size=(400, 3)), columns=["inc", "age", "debt"])
    y = pd.Series((x["inc"] + rng.normal(scale=0.8, size=400) > 0.2).astype(int))
    return x, y


def _json(value, node_id):
    return {"__class__": "str", "__module__": "builtins", "__loader__": "JsonNode",
            "content": json.dumps(value), "is_json": True, "__id__": node_id}


def _rewrite(src, path, schema=None, declared=None, members=None):
    """Copy the archive `src` (bytes) to `path`, with another schema.json (a
    tree, or its text as str or bytes), other members' bytes, and/or other
    central-directory fields (file_size, CRC) for some members: what the
    archive declares, not what it holds."""
    src = zipfile.ZipFile(io.BytesIO(src))
    if schema is not None and not isinstance(schema, (str, bytes)):
        schema = json.dumps(schema)
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as out:
        for name in src.namelist():
            out.writestr(name, schema if name == "schema.json" and schema is not None
                         else (members or {}).get(name, src.read(name)))
        for name, fields in (declared or {}).items():
            for field, value in fields.items():
                setattr(out.getinfo(name), field, value)     # written into the central directory on close
    return path


def _schema(blob):
    return json.loads(zipfile.ZipFile(io.BytesIO(blob)).read("schema.json"))


def _plant_reduce_call(model, path, module, function, argument):
    """A real model file with one more attribute whose node calls
    module.function(argument) when the file is loaded."""
    src = zipfile.ZipFile(io.BytesIO(sio.dumps(model)))
    schema = json.loads(src.read("schema.json"))
    attrs = schema["content"]
    attrs["content"]["note_"] = {
        "__class__": function, "__module__": module, "__loader__": "ConstructorFromReduceNode",
        "content": {"__class__": "tuple", "__module__": "builtins", "__loader__": "TupleNode",
                    "content": [_json(argument, 9001)], "__id__": 9002},
        "__id__": 9003}
    key_types = attrs["key_types"]["content"]
    key_types.append(dict(key_types[0]))          # the new key is a str like the others
    with zipfile.ZipFile(path, "w") as out:
        for name in src.namelist():
            out.writestr(name, json.dumps(schema) if name == "schema.json" else src.read(name))


LOADERS = {
    "load_model": utils.load_model,
    "LightGBMModel.load": lambda p: bd.LightGBMModel({}).load(p),
    "XGBoostModel.load": lambda p: bd.XGBoostModel({}).load(p),
    "GradientBoostingModel.load": lambda p: bd.GradientBoostingModel("lgb", {}).load(p),
}


@pytest.mark.parametrize("loader", LOADERS.values(), ids=LOADERS.keys())
def test_crafted_file_calling_a_library_function_is_refused(data, tmp_path, loader):
    from sklearn.linear_model import LogisticRegression

    marker = tmp_path / "payload_ran.txt"
    path = tmp_path / "crafted.skops"
    # numpy.testing.measure compiles and runs the text it is given.
    _plant_reduce_call(LogisticRegression().fit(*data), path, "numpy.testing", "measure",
                       f"open({str(marker)!r}, 'w').write('ran')")
    assert sio.get_untrusted_types(file=str(path)) == ["numpy.testing.measure"]
    with pytest.raises(ValueError, match=REFUSED.format("numpy.testing.measure")):
        loader(str(path))
    assert not marker.exists()


def test_save_model_refuses_a_function_of_a_trusted_library(data, tmp_path):
    from sklearn.linear_model import LogisticRegression

    model = LogisticRegression().fit(*data)
    model.scorer_ = np.testing.assert_allclose       # a function, stored by name
    path = tmp_path / "m.skops"
    with pytest.raises(ValueError, match=r"^save_model: the model cannot be saved to .*: it holds classes "
                                         r"load_model does not load \['numpy.testing._private.utils.assert_allclose'\]; "
                                         r"nothing is written$"):
        utils.save_model(model, str(path))
    assert not path.exists()


@pytest.mark.parametrize("calibrated", [False, True], ids=["bare", "calibrated"])
def test_save_model_says_a_boosting_model_of_three_classes_is_not_loaded(data, tmp_path, calibrated):
    """Its refusal named only the loss ('sklearn._loss.loss.HalfMultinomialLoss'), a class users never see."""
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier

    x, y = data
    model = GradientBoostingClassifier(n_estimators=2, max_depth=2)
    model = (CalibratedClassifierCV(model, cv=2) if calibrated else model).fit(x, pd.cut(x["age"], 3, labels=False))
    path = tmp_path / "m.skops"
    with pytest.raises(ValueError, match=r"^save_model: the model cannot be saved to .*: it holds classes load_model "
                                         r"does not load \[.*'sklearn._loss.loss.HalfMultinomialLoss'.*\], the loss "
                                         r"of a GradientBoostingClassifier of more than two classes \(load_model loads "
                                         r"binary ones; LGBMClassifier and XGBClassifier save any number of classes\); "
                                         r"nothing is written$"):
        utils.save_model(model, path)
    assert not path.exists()


def _stored_kinds(x, y):
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier
    from sklearn.linear_model import LogisticRegression

    lgb_params = {"n_estimators": 20, "early_stopping_rounds": 5, "verbose": -1, "num_threads": 1}
    xgb_params = {"n_estimators": 20, "early_stopping_rounds": 5, "n_jobs": 1}
    lr = LogisticRegression().fit(x, y)
    gbc = GradientBoostingClassifier(n_estimators=5, random_state=0).fit(x, y)
    lgbm = bd.lgb_model(x, y, x, y, lgb_params)
    xgbm = bd.xgb_model(x, y, x, y, xgb_params)
    cal = {f"calibrated {kind} ({method})": bd.GradientBoostingModel(kind, p).fit(x, y, x, y)
           .calibrate(x, y, method=method)._model.model
           for kind, p in (("lgb", lgb_params), ("xgb", xgb_params)) for method in ("sigmoid", "isotonic")}
    return {
        "LogisticRegression": lr,
        "calibrated LR (prefit)": CalibratedClassifierCV(_frozen(lr)).fit(x, y),
        "calibrated LR (3 folds, isotonic)": CalibratedClassifierCV(LogisticRegression(), cv=3,
                                                                    method="isotonic").fit(x, y),
        # Its trees' nodes are arrays of a structured dtype, the calibrated model holds it twice.
        "GradientBoostingClassifier": gbc,
        "calibrated GBC (prefit)": CalibratedClassifierCV(_frozen(gbc)).fit(x, y),
        "LGBMClassifier": lgbm,
        "XGBClassifier": xgbm,
        "lightgbm.Booster": lgbm.booster_,
        "xgboost.Booster": xgbm.get_booster(),
        **cal,
    }


def _frozen(model):
    try:
        from sklearn.frozen import FrozenEstimator
    except ImportError:
        return model
    return FrozenEstimator(model)


def _scores(model, x):
    if isinstance(model, lgb.Booster):
        return model.predict(x)
    if isinstance(model, xgb.Booster):
        return model.predict(xgb.DMatrix(x))
    return model.predict_proba(x)[:, 1]


def test_stored_estimators_still_load(data, tmp_path):
    x, y = data
    for k, (name, model) in enumerate(_stored_kinds(x, y).items()):
        path = tmp_path / f"m{k}.skops"
        utils.save_model(model, path)              # a path object works as well as a str
        back = utils.load_model(path)
        assert type(back) is type(model), name
        np.testing.assert_allclose(_scores(back, x), _scores(model, x), rtol=0, atol=1e-12, err_msg=name)
    for name in utils.TRUSTED_MODEL_TYPES:
        module, _, attr = name.rpartition(".")
        if module == "_loss" and importlib.util.find_spec("_loss") is None:
            # The binomial loss as scikit-learn before 1.9 names it, in files those releases wrote.
            module = "sklearn._loss._loss"
        assert isinstance(getattr(importlib.import_module(module), attr), type), name


def test_listed_name_that_is_no_class_is_refused(data, tmp_path, monkeypatch):
    import sklearn.calibration as cal
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.linear_model import LogisticRegression

    path = tmp_path / "cal.skops"
    utils.save_model(CalibratedClassifierCV(LogisticRegression(), cv=3).fit(*data), str(path))
    monkeypatch.setattr(cal, "_SigmoidCalibration", lambda *a: None)
    with pytest.raises(ValueError, match=REFUSED.format("_SigmoidCalibration")):
        utils.load_model(str(path))


# ---- node kinds: a listed class only as save_model writes it ----------------------------------


def _rebuilt_from(module, cls, model_file):
    """A file whose root node calls module.cls(None, None, model_file): a
    booster's constructor reading whatever model sits at that path."""
    schema = _schema(sio.dumps(None))
    schema.update({"__class__": cls, "__module__": module, "__loader__": "ConstructorFromReduceNode",
                   "content": {"__class__": "tuple", "__module__": "builtins", "__loader__": "TupleNode",
                               "content": [_json(None, 11), _json(None, 12), _json(str(model_file), 13)],
                               "__id__": 10}})
    return schema


@pytest.fixture(scope="module")
def fitted(data):
    x, y = data
    return {"lgb": bd.lgb_model(x, y, x, y, {"n_estimators": 20, "early_stopping_rounds": 5, "verbose": -1,
                                              "num_threads": 1}),
            "xgb": bd.xgb_model(x, y, x, y, {"n_estimators": 20, "early_stopping_rounds": 5, "n_jobs": 1})}


def _booster_by_reduce(fitted, tmp_path, kind):
    target = tmp_path / f"elsewhere.{kind}"
    if kind == "lgb":
        fitted["lgb"].booster_.save_model(str(target))
        return sio.dumps(None), _rebuilt_from("lightgbm.basic", "Booster", target), target
    fitted["xgb"].get_booster().save_model(str(target) + ".json")
    os.replace(str(target) + ".json", target)
    return sio.dumps(None), _rebuilt_from("xgboost.core", "Booster", target), target


def _booster_under_split_name(fitted, tmp_path, kind):
    blob = sio.dumps(fitted["lgb"].booster_)
    schema = _schema(blob)
    assert (schema["__module__"], schema["__class__"]) == ("lightgbm.basic", "Booster")
    schema["__module__"], schema["__class__"] = "lightgbm", "basic.Booster"
    return blob, schema, None


CRAFTED = {
    "lightgbm Booster rebuilt from another path": (_booster_by_reduce, "lgb"),
    "xgboost Booster rebuilt from another path": (_booster_by_reduce, "xgb"),
    "module lightgbm, class basic.Booster": (_booster_under_split_name, "lgb"),
}


@pytest.mark.parametrize("crafted", CRAFTED.keys())
@pytest.mark.parametrize("loader", LOADERS.values(), ids=LOADERS.keys())
def test_a_listed_class_only_in_the_node_kind_save_model_writes(fitted, tmp_path, crafted, loader):
    make, kind = CRAFTED[crafted]
    blob, schema, target = make(fitted, tmp_path, kind)
    path = _rewrite(blob, tmp_path / "crafted.skops", schema)
    with pytest.raises(ValueError, match=REFUSED.format("Booster")) as refused:
        loader(str(path))
    if target is not None:
        # Refused before anything is built: the text does not tell whether the path names a file.
        target.unlink()
        with pytest.raises(ValueError) as again:
            loader(str(path))
        assert str(again.value) == str(refused.value)


def test_a_loss_node_imports_no_module_the_file_names(tmp_path, monkeypatch):
    (tmp_path / "velmora_probe_mod.py").write_text(
        "import pathlib\npathlib.Path(__file__).with_suffix('.ran').write_text('ran')\nclass Loss:\n    pass\n")
    monkeypatch.syspath_prepend(str(tmp_path))
    monkeypatch.delitem(sys.modules, "velmora_probe_mod", raising=False)
    schema = _schema(sio.dumps(None))
    schema.update({"__class__": "Loss", "__module__": "velmora_probe_mod", "__loader__": "LossNode",
                   "__reduce__": {"args": {"__class__": "tuple", "__module__": "builtins", "__loader__": "TupleNode",
                                           "content": [], "__id__": 10}},
                   "content": _json({}, 11)})
    path = _rewrite(sio.dumps(None), tmp_path / "loss.skops", schema)
    with pytest.raises(ValueError, match=REFUSED.format("velmora_probe_mod.Loss")):
        utils.load_model(str(path))
    assert "velmora_probe_mod" not in sys.modules
    assert not (tmp_path / "velmora_probe_mod.ran").exists()


def test_a_saved_loss_loads_in_a_fresh_interpreter(tmp_path):
    """The losses skops trusts live in modules it imports itself: a
    GradientBoostingClassifier file loads with nothing imported before."""
    from sklearn.ensemble import GradientBoostingClassifier

    path = tmp_path / "gbc.skops"
    utils.save_model(GradientBoostingClassifier(n_estimators=3).fit([[0.0], [1.0], [2.0], [3.0]], [0, 0, 1, 1]), path)
    code = f"from Velmora.Core import utils; print(type(utils.load_model({str(path)!r})).__name__)"
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=ROOT, env=child_env())
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "GradientBoostingClassifier"


@pytest.mark.skipif(bool(os.environ.get("VELMORA_SANITIZED")), reason="the sanitizer reserves address space of its own")
def test_a_small_file_loads_under_a_memory_limit(data, tmp_path):
    """Reading a file takes its own size, not the size bound: a file of a few
    kilobytes loads in a process whose address space has 512 MiB to spare
    (the bound, 1 GiB, was asked of the allocator whole, a MemoryError there)."""
    from sklearn.linear_model import LogisticRegression

    path = tmp_path / "lr.skops"
    utils.save_model(LogisticRegression().fit(*data), path)
    code = ("import resource, sklearn.linear_model, skops.io\n"
            "from Velmora.Core import utils\n"
            "size = int(open('/proc/self/statm').read().split()[0]) * resource.getpagesize()\n"
            "resource.setrlimit(resource.RLIMIT_AS, (size + (512 << 20),) * 2)\n"
            f"print(type(utils.load_model({str(path)!r})).__name__)\n")
    run = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, cwd=ROOT,
                         env=child_env(OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1"))
    assert run.returncode == 0 and run.stdout.strip() == "LogisticRegression", run.stderr[-2000:]


def test_a_file_grown_since_its_size_was_read_is_read_whole(data, tmp_path, monkeypatch):
    from sklearn.linear_model import LogisticRegression

    path = tmp_path / "lr.skops"
    model = LogisticRegression().fit(*data)
    utils.save_model(model, path)
    real = os.fstat
    # The size as it was a moment before the rest of the file was written.
    monkeypatch.setattr(os, "fstat", lambda fd: os.stat_result((*real(fd)[:6], 100, *real(fd)[7:])))
    np.testing.assert_array_equal(utils.load_model(str(path)).predict_proba(data[0]), model.predict_proba(data[0]))


# Loads a small file first (the imports and threads a load takes), then the grown file under a
# limit of the address space in use, the file's size and a margin well below its size.
_CHANGED_UNDER_A_LIMIT = r"""
import os, resource, sys
from Velmora.Core import utils
path, small, margin, stale = sys.argv[1], sys.argv[2], int(sys.argv[3]), int(sys.argv[4])
utils.load_model(small)
size = os.path.getsize(path)
real = os.fstat
def fstat(fd):                      # the size the file had before it was written whole
    st = real(fd)
    return os.stat_result((*st[:6], stale, *st[7:])) if st.st_size == size else st
os.fstat = fstat
used = int(open("/proc/self/statm").read().split()[0]) * resource.getpagesize()
resource.setrlimit(resource.RLIMIT_AS, (used + size + margin,) * 2)
print(type(utils.load_model(path)).__name__)
"""


@pytest.mark.skipif(bool(os.environ.get("VELMORA_SANITIZED")), reason="the sanitizer reserves address space of its own")
@pytest.mark.parametrize("change", ["grown", "shrunk"])
def test_a_file_changed_while_it_is_read_is_read_in_the_size_it_has(data, tmp_path, change):
    """Under its size and 16 MiB more of address space, a file whose size changed since it was read:
    grown by 4 KiB, it was read in pieces joined into a second copy of the whole (its size a 96 MiB
    padding member, which load_model never reads); shrunk from 1 GiB (saved over by another
    process), it was given a buffer of the stale size: each a bare MemoryError."""
    from sklearn.linear_model import LogisticRegression

    small = tmp_path / "lr.skops"
    utils.save_model(LogisticRegression().fit(*data), small)
    z = zipfile.ZipFile(small)
    big = tmp_path / "padded.skops"
    try:
        with zipfile.ZipFile(big, "w", zipfile.ZIP_STORED) as out:
            for n in z.namelist():
                out.writestr(n, z.read(n))
            if change == "grown":
                with out.open("padding.bin", "w") as pad:
                    for _ in range(96):
                        pad.write(bytes(1 << 20))
        stale = big.stat().st_size - 4096 if change == "grown" else utils.MAX_MODEL_BYTES
        run = subprocess.run([sys.executable, "-c", _CHANGED_UNDER_A_LIMIT, str(big), str(small), str(16 << 20),
                              str(stale)],
                             capture_output=True, text=True, cwd=ROOT,
                             env=child_env(OMP_NUM_THREADS="1", OPENBLAS_NUM_THREADS="1"))
    finally:
        big.unlink(missing_ok=True)
    assert run.returncode == 0 and run.stdout.strip() == "LogisticRegression", run.stderr[-2000:]


@pytest.mark.parametrize("sizes", [[100, 200, 300, 400], [-100, -200, -300, -400]], ids=["growing", "shrinking"])
def test_a_file_whose_size_keeps_changing_is_refused_naming_it(data, tmp_path, monkeypatch, sizes):
    """Read again whole at each change of its size, a file that changes at every read is refused."""
    from sklearn.linear_model import LogisticRegression

    path = tmp_path / "lr.skops"
    utils.save_model(LogisticRegression().fit(*data), path)
    blob = path.read_bytes()
    changes = iter(sizes)

    def change():
        size = len(blob) + next(changes)
        path.write_bytes((blob + bytes(max(size - len(blob), 0)))[:size])

    class Changing:                     # the file changes before each read of it
        def __init__(self, f):
            self.f = f
            change()

        def seek(self, *a):
            change()
            return self.f.seek(*a)

        def __getattr__(self, name):
            return getattr(self.f, name)

    real_fdopen = os.fdopen

    def fdopen(fd, mode):
        return Changing(real_fdopen(fd, mode))

    monkeypatch.setattr(os, "fdopen", fdopen)
    with pytest.raises(ValueError, match=re.escape(f"load_model: {path} is not a model file written by save_model "
                                                   f"(its size kept changing while it was read: {len(blob)} bytes, "
                                                   f"then {len(blob) + sizes[0]} bytes, then {len(blob) + sizes[1]} "
                                                   f"bytes, then {len(blob) + sizes[2]} bytes)")):
        utils.load_model(path)


# ---- how far a file may inflate ---------------------------------------------------------------


def test_names_are_checked_before_any_member_is_inflated(data, tmp_path):
    from sklearn.linear_model import LogisticRegression

    planted = tmp_path / "planted.skops"
    _plant_reduce_call(LogisticRegression().fit(*data), planted, "numpy.testing", "measure", "1")
    blob = planted.read_bytes()
    members = [n for n in zipfile.ZipFile(io.BytesIO(blob)).namelist() if n != "schema.json"]
    assert members
    # Every member but schema.json fails its CRC check once it is inflated.
    path = _rewrite(blob, tmp_path / "crafted.skops",
                    declared={n: {"CRC": zipfile.ZipFile(io.BytesIO(blob)).getinfo(n).CRC ^ 1} for n in members})
    with pytest.raises(ValueError, match=REFUSED.format("numpy.testing.measure")):
        utils.load_model(str(path))


@pytest.mark.parametrize("loader", LOADERS.values(), ids=LOADERS.keys())
def test_a_fifo_is_refused_without_waiting_for_a_writer(tmp_path, loader):
    import threading

    fifo = tmp_path / "model.skops"
    os.mkfifo(fifo)

    waited = []

    def unblock():
        # Only a reader still waiting for a writer after the pause lets this open succeed: note it
        # and give it an empty file, so that a loader that blocks fails the test instead of hanging.
        try:
            os.close(os.open(fifo, os.O_WRONLY | os.O_NONBLOCK))
            waited.append(True)
        except OSError:
            pass

    watchdog = threading.Timer(20.0, unblock)
    watchdog.start()
    try:
        # refused by the path's kind, before anything opens it
        with pytest.raises(ValueError, match=r"^path: '.*' is a FIFO \(named pipe\), not a regular file$"):
            loader(str(fifo))
    finally:
        watchdog.cancel()
    assert not waited, "the loader waited for a writer"


def test_model_file_bounds():
    assert utils.MAX_MODEL_BYTES == 1 << 30
    assert utils.MAX_MODEL_SCHEMA_BYTES == 256 << 20
    assert utils.MAX_MODEL_SCHEMA_VALUES == 4_000_000
    assert utils.MAX_MODEL_SCHEMA_EXPANDED_VALUES == 8_000_000


def _with_extra_key(blob, path, text):
    """`blob` written to `path` with the JSON text `text` under one more key of schema.json's root, a key skops
    ignores: parsed, and never looked at."""
    schema = zipfile.ZipFile(io.BytesIO(blob)).read("schema.json").decode().rstrip()
    return _rewrite(blob, path, schema[:-1] + ', "zz_extra": ' + text + "}")


@pytest.mark.parametrize("head, value", [("", "[]"), ("", "{}"), ("", "0"), ("", '""'), ('"\\\\", ', "[]")],
                         ids=["empty lists", "empty dicts", "numbers", "empty strings",
                              "lists after a string ending in a backslash"])
def test_schema_values_past_the_bound_are_refused_before_anything_parses_them(data, tmp_path, monkeypatch, head,
                                                                               value):
    """A few hundred KB of schema.json text can hold millions of empty values, each costing some 70 bytes
    of memory once parsed: the values are counted from the bytes (every container, string, number and
    literal) and a file past the bound never reaches the JSON parser."""
    from sklearn.linear_model import LogisticRegression

    text = "[" + head + ",".join([value] * utils.MAX_MODEL_SCHEMA_VALUES) + "]"
    path = _with_extra_key(sio.dumps(LogisticRegression().fit(*data)), tmp_path / "many.skops", text)
    assert path.stat().st_size < 300_000
    parsed = []
    loads = json.loads
    monkeypatch.setattr(json, "loads", lambda *a, **k: parsed.append(1) or loads(*a, **k))
    with pytest.raises(ValueError, match=r"holds more than 4000000 JSON values in schema\.json, over the "
                                         r"4000000-value limit; load_model refuses such a file"):
        utils.load_model(path)
    assert not parsed


def test_what_strings_hold_is_not_counted(data, tmp_path):
    """Brackets, braces and escaped quotes inside a string are text, as the parser reads them."""
    from sklearn.linear_model import LogisticRegression

    text = json.dumps('[]{}"\\",' * 1_000_000)
    path = _with_extra_key(sio.dumps(LogisticRegression().fit(*data)), tmp_path / "text.skops", text)
    assert type(utils.load_model(path)) is LogisticRegression


def test_a_lightgbm_model_of_hundreds_of_trees_loads(data, tmp_path):
    """Its model text is one string, however many trees: far below the bound on values."""
    x, y = data
    model = lgb.LGBMClassifier(n_estimators=400, num_leaves=7, min_child_samples=5, verbose=-1,
                               num_threads=1).fit(x, y)
    assert model.booster_.num_trees() == 400
    path = tmp_path / "lgb400.skops"
    utils.save_model(model, path)
    np.testing.assert_array_equal(utils.load_model(path).predict_proba(x), model.predict_proba(x))


# ---- shared nodes -------------------------------------------------------------------------------


def _list_node(content, node_id):
    return {"__class__": "list", "__module__": "builtins", "__loader__": "ListNode", "content": content,
            "__id__": node_id}


def _doubling(depth, ref=int):
    """A list holding the previous list twice, `depth` deep, over one str: the second time by its __id__ alone
    (as `ref(id)`). skops builds each list once, and its type check walks the str 2**depth times. In JSON values:
    13 for the str's node and 11 for each list's own, so 24 * 2**depth - 11 once every list is counted in full
    wherever it occurs."""
    node = _json("x", 1000)
    for node_id in range(1001, 1001 + depth):
        node = _list_node([node, {"__id__": ref(node["__id__"])}], node_id)
    return node


def _file_of(tree, path):
    """A file whose root node is `tree`."""
    blob = sio.dumps(None)
    schema = _schema(blob)
    return _rewrite(blob, path, {**tree, "protocol": schema["protocol"], "_skops_version": schema["_skops_version"]})


SHARED = {
    "each list held twice": lambda: _list_node([_doubling(18), {"__id__": 1017}], 5),
    "ids matching as dict keys do (1017.0 for 1017)": lambda: _list_node([_doubling(18, float), {"__id__": 1017.0}],
                                                                        5),
    # Which occurrence skops builds depends on the order it reads the tree in: each id counts as its largest.
    "the full list before an empty one of its __id__": lambda: _list_node(
        [_doubling(18), _list_node([], 1018), {"__id__": 1018}], 5),
    "the full list after an empty one of its __id__": lambda: _list_node(
        [_list_node([], 1018), _doubling(18), {"__id__": 1018}], 5),
}


@pytest.mark.parametrize("case", SHARED.keys())
def test_shared_nodes_expanding_past_the_bound_are_refused_before_skops_walks_them(tmp_path, case):
    """A few KB of lists sharing their __id__ cost skops's type check one walk of each list wherever it occurs:
    9 to 13 million values here, and twice as many for each level more."""
    path = _file_of(SHARED[case](), tmp_path / "shared.skops")
    assert path.stat().st_size < 10_000
    limit = utils.MAX_MODEL_SCHEMA_EXPANDED_VALUES
    with pytest.raises(ValueError, match=rf"expands to more than {limit} JSON values in schema\.json, a shared node "
                                         rf"\(a repeated __id__\) counted wherever it occurs, over the {limit}-value "
                                         r"limit; load_model refuses such a file"):
        utils.load_model(path)


@pytest.mark.parametrize("over", [0, 1], ids=["at the bound", "one value over"])
def test_the_expanded_size_counts_every_value_wherever_its_node_occurs(tmp_path, over):
    """Values count as for the bound on values (containers, keys, strings, numbers), each shared node's at every
    place its __id__ occurs, under keys skops never reads as well."""
    blob = sio.dumps(None)
    schema = _schema(blob)
    assert len(schema) == 8                       # 17 values: the dict, 8 keys and 8 scalars
    used = 17 + 2 + 1 + (24 * 2 ** 18 - 11) + (24 * 2 ** 16 - 11) + 1    # 2 keys more, 2 lists (below)
    schema["zz_shared"] = [_doubling(18), {"__id__": 1016}]
    schema["zz_pad"] = [0] * (utils.MAX_MODEL_SCHEMA_EXPANDED_VALUES - used + over)
    path = _rewrite(blob, tmp_path / "bound.skops", schema)
    if over:
        with pytest.raises(ValueError, match=r"expands to more than \d+ JSON values in schema\.json"):
            utils.load_model(path)
    else:
        assert utils.load_model(path) is None


# ---- files that are not model files ---------------------------------------------------------


def _lr_blob(data):
    from sklearn.linear_model import LogisticRegression

    return sio.dumps(LogisticRegression().fit(*data))


def _edited(edit):
    """A logistic regression's file whose schema.json tree is changed by `edit(tree)`."""
    def make(data, path):
        blob = _lr_blob(data)
        schema = _schema(blob)
        edit(schema)
        return _rewrite(blob, path, schema)
    return make


def _attribute(name, **node):
    """An edit setting fields of the node of a logistic regression's attribute."""
    return lambda schema: schema["content"]["content"][name].update(node)


def _a_directory(data, path):
    path.mkdir()
    return path


def _nested_deep(data, path):
    return _with_extra_key(_lr_blob(data), path, "[" * 200_000 + "]" * 200_000)


def _array_members(blob):
    return [n for n in zipfile.ZipFile(io.BytesIO(blob)).namelist() if n.endswith(".npy")]


def _member_failing_its_crc(data, path):
    blob = _lr_blob(data)
    name = _array_members(blob)[0]
    return _rewrite(blob, path, declared={name: {"CRC": zipfile.ZipFile(io.BytesIO(blob)).getinfo(name).CRC ^ 1}})


def _unreadable_array_header(data, path):
    blob = _lr_blob(data)
    return _rewrite(blob, path, members={_array_members(blob)[0]: b"\x93NUMPY\x01\x00\x10\x00{'descr': '<f8(\n"})


def _npy_header(descr, shape):
    head = io.BytesIO()
    np.lib.format.write_array_header_1_0(head, {"descr": descr, "fortran_order": False, "shape": shape})
    return head.getvalue()


def _array_header_declaring(descr, shape):
    """A logistic regression's file whose first array member is only a header declaring that array."""
    def make(data, path):
        blob = _lr_blob(data)
        return _rewrite(blob, path, members={_array_members(blob)[0]: _npy_header(descr, shape)})
    return make


def _sparse_matrix(data, path):
    """coef_ as the one sparse matrix skops trusts, read from an .npz member whose data declares 1e12 values."""
    import scipy.sparse as sp

    saved = io.BytesIO()
    sp.save_npz(saved, sp.csr_matrix(np.eye(2)))
    saved = zipfile.ZipFile(saved)
    npz = io.BytesIO()
    with zipfile.ZipFile(npz, "w") as out:
        for name in saved.namelist():
            out.writestr(name, _npy_header("<f8", (10 ** 12,)) if name == "data.npy" else saved.read(name))
    blob = _lr_blob(data)
    schema = _schema(blob)
    schema["content"]["content"]["coef_"] = {"__class__": "spmatrix", "__module__": "scipy.sparse._matrix",
                                             "__loader__": "SparseMatrixNode", "type": "scipy", "file": "m.npz",
                                             "__id__": 77}
    _rewrite(blob, path, schema)
    with zipfile.ZipFile(path, "a") as out:
        out.writestr("m.npz", npz.getvalue())
    return path


def _coef_as(node):
    return _edited(lambda s: s["content"]["content"].update(coef_=node))


def _utf16_schema(data, path):
    blob = _lr_blob(data)
    return _rewrite(blob, path, zipfile.ZipFile(io.BytesIO(blob)).read("schema.json").decode().encode("utf-16-le"))


def _padded_schema(data, path):
    """200 MiB of spaces after a value: parsing them took seconds of CPU (within the 256 MiB bound)."""
    blob = _lr_blob(data)
    raw = zipfile.ZipFile(io.BytesIO(blob)).read("schema.json")
    i = raw.index(b",") + 1
    return _rewrite(blob, path, raw[:i] + b" " * (200 << 20) + raw[i:])


def _without_ids(tree):
    if isinstance(tree, dict):
        tree.pop("__id__", None)
    for child in (tree.values() if isinstance(tree, dict) else tree if isinstance(tree, list) else []):
        _without_ids(child)
    return tree


def _booster_by_reduce_without_ids(data, path):
    """A lightgbm Booster rebuilt by a reduce node from three JSON values, and no __id__ anywhere."""
    args = {"__class__": "tuple", "__module__": "builtins", "__loader__": "TupleNode",
            "content": [_without_ids(_json("x", 0)) for _ in range(3)]}
    with zipfile.ZipFile(path, "w") as out:
        out.writestr("schema.json", json.dumps({
            "__class__": "Booster", "__module__": "lightgbm.basic", "__loader__": "ConstructorFromReduceNode",
            "content": args, "protocol": 2, "_skops_version": "0.13.0"}))
    return path


def _with_member(make_schema, members):
    """A logistic regression's file whose schema.json is changed by `make_schema(tree)`, with more members."""
    def make(data, path):
        blob = _lr_blob(data)
        schema = _schema(blob)
        make_schema(schema)
        _rewrite(blob, path, schema)
        with zipfile.ZipFile(path, "a", compression=zipfile.ZIP_DEFLATED) as out:
            for name, content in members.items():
                out.writestr(name, content)
        return path
    return make


def _npy(array):
    out = io.BytesIO()
    np.save(out, array, allow_pickle=False)
    return out.getvalue()


def _array_node(name, cls="ndarray", **ids):
    return {"__class__": cls, "__module__": "numpy", "__loader__": "NdArrayNode", "type": "numpy", "file": name,
            **ids}


def _one_member_read_by(nodes):
    """An attribute listing `nodes`, each reading the member big.npy."""
    return _with_member(lambda s: s["content"]["content"].update(
        coef_=_list_node(nodes, 9100)), {"big.npy": _npy(np.zeros(64))})


def _generator_schema(**seed):
    """A numpy Generator as save_model writes it, its seed sequence state changed by `seed` (name -> node)."""
    gen = _schema(sio.dumps(np.random.default_rng(5)))
    gen["content"]["seed_seq"]["content"].update(seed)
    return gen


def _with_generator(**seed):
    return _edited(lambda s: s["content"]["content"].update(random_state=_without_ids(_generator_schema(**seed))))


def _with_bit_generator(name):
    def edit(schema):
        gen = _without_ids(_generator_schema())
        gen["content"]["bit_generator"]["content"]["bit_generator"] = _json(name, 0)
        schema["content"]["content"]["random_state"] = gen
    return _edited(edit)


def _with_tree(n_outputs, n_classes_node=None):
    def make(data, path):
        from sklearn.tree import DecisionTreeClassifier

        x = np.arange(8.0).reshape(-1, 1)
        blob = sio.dumps(DecisionTreeClassifier(max_depth=1).fit(x, x[:, 0] > 3))
        schema = _schema(blob)
        args = schema["content"]["content"]["tree_"]["__reduce__"]["args"]["content"]
        args[2] = _json(n_outputs, 9200)
        if n_classes_node is not None:
            args[1] = n_classes_node
        return _rewrite(blob, path, schema)
    return make


def _bytes_scalar_of(value):
    """coef_ as a numpy.bytes_ scalar whose member holds an int: numpy.bytes_(n) allocates n bytes."""
    return _with_member(lambda s: s["content"]["content"].update(coef_=_array_node("n.npy", "bytes_", __id__=9300)),
                        {"n.npy": _npy(np.array(value))})


def _plain_bytes(content):
    def make(data, path):
        path.write_bytes(content)
        return path
    return make


def _truncated(data, path):
    return _plain_bytes(_lr_blob(data)[:-40])(data, path)


def _schema_failing_its_crc(data, path):
    blob = _lr_blob(data)
    return _rewrite(blob, path, declared={"schema.json": {"CRC": zipfile.ZipFile(io.BytesIO(blob))
                                                          .getinfo("schema.json").CRC ^ 1}})


MALFORMED = {
    "a directory": (_a_directory, "not a regular file"),
    "an empty file": (_plain_bytes(b""), "the file is empty"),
    "a file that is not a zip": (_plain_bytes(b"just text"), "not a zip archive, or a truncated one: BadZipFile"),
    "a truncated file": (_truncated, "not a zip archive, or a truncated one: BadZipFile"),
    "schema.json failing its CRC": (_schema_failing_its_crc, "schema.json cannot be read: BadZipFile: Bad CRC-32"),
    # Each node skops builds apart reads its member again: twelve inflate it twelve times.
    "a member read by twelve nodes": (_one_member_read_by([_array_node("big.npy") for _ in range(12)]),
                                      "the member 'big.npy' is read by more than one node"),
    "a member read by two ids": (_one_member_read_by([_array_node("big.npy", __id__=1),
                                                      _array_node("big.npy", __id__=2)]),
                                 "the member 'big.npy' is read by more than one node"),
    "a seed sequence's pool of 250,000,000 words": (_with_generator(pool_size=_json(250_000_000, 0)),
                                                    "a seed sequence with a pool size of 250000000, over the 64"),
    "a pool size that is no number": (_with_generator(pool_size=_json("4", 0)),
                                      "a seed sequence whose pool size is not a whole number"),
    # numpy.random's name is called with the seed sequence: only its bit generators.
    "a generator naming a function": (_with_bit_generator("seed"),
                                      "a random generator naming 'seed', which is not one of numpy's bit generators"),
    "entropy of 70,000 words": (_with_generator(entropy=_without_ids(_list_node([_json(7, 0)] * 70_000, 0))),
                                "a seed sequence whose entropy and spawn key hold more than 65536 32-bit words"),
    "entropy that is no number": (_with_generator(entropy=_without_ids(_list_node([_json("x", 0)], 0))),
                                  "a seed sequence whose entropy is not numbers"),
    "a tree of 10**9 outputs": (_with_tree(10 ** 9), "a tree of 1000000000 outputs whose class counts"),
    "a tree of 2**62 outputs": (_with_tree(2 ** 62), "a tree of 4611686018427387904 outputs"),
    # sklearn takes the count as an unsigned size: -1 asked for 2**64 - 1 counts (MemoryError).
    "a tree of -1 outputs": (_with_tree(-1), "a tree of -1 outputs (save_model writes at least one)"),
    "a tree of 0 outputs": (_with_tree(0), "a tree of 0 outputs (save_model writes at least one)"),
    # A lone surrogate, escaped in the JSON as ASCII, in a name the scan reads.
    **{f"a lone surrogate in {field}": (_edited(_attribute("coef_", **{field: value})),
                                        "a node whose loader, module or class name is not ASCII text")
       for field, value in [("__class__", "nd\udc80array"), ("__module__", "num\udcffpy"),
                            ("__loader__", "NdArray\udc80Node")]},
    "a tree's class counts as a list": (_with_tree(1, _list_node([_json(2, 9202)], 9201)),
                                      "a tree whose constructor arguments are not those save_model writes"),
    "a node without __loader__": (_edited(lambda s: s["content"]["content"]["coef_"].pop("__loader__")),
                                  "a node without a loader name"),
    "a __loader__ that is a list": (_edited(_attribute("coef_", __loader__=["NdArrayNode"])), "a node without a loader name"),
    "attributes in a list": (_edited(lambda s: s["content"].update(content=[])), "a DictNode whose content is not a dict"),
    "nested 200,000 deep": (_nested_deep, "schema.json nests deeper than 200 levels"),
    "a member failing its CRC": (_member_failing_its_crc, "a member fails its CRC check"),
    "an array header numpy cannot read": (_unreadable_array_header,
                                          "an array member whose .npy header numpy cannot read"),
    # skops parses a JsonNode's text again: a container there would escape the count of values.
    "a JsonNode holding a list": (_edited(_attribute("coef_", __loader__="JsonNode", content="[[], []]",
                                                     is_json=True)), "a JsonNode holding a list or dict"),
    "schema.json in UTF-16": (_utf16_schema, "schema.json is not ASCII text"),
    "schema.json padded with 200 MiB of spaces": (_padded_schema, "schema.json holds a run of more than 3 whitespace "
                                                                  "bytes at nesting depth 1, more than indentation"),
    # numpy allocates what a header declares before reading the data: MemoryError, from a file of a few KB.
    "an array header declaring 1e12 values": (_array_header_declaring("<f8", (10 ** 12,)),
                                              "declares an array of shape (1000000000000,) and dtype float64"),
    "an array header declaring items of 2 GB": (_array_header_declaring("|S2000000000", (50,)),
                                                "declares an array of shape (50,) and dtype |S2000000000"),
    "a sparse matrix": (_sparse_matrix, "a SparseMatrixNode"),
    "a node holding itself": (_coef_as(_list_node([{"__id__": 77}], 77)), "holds a node of the same __id__"),
    "nodes holding each other": (_coef_as(_list_node([_list_node([{"__id__": 77}], 78)], 77)),
                                 "holds a node of the same __id__"),
    # ints hash modulo 2**61 - 1: a dict keyed by many such ids compares each new one with all the others.
    "two __id__ values of one hash": (_coef_as(_list_node([_json(1, 7), _json(2, 7 + 2 ** 61 - 1)], 77)),
                                      "differ but hash alike"),
}


# Scalar classes no supported model holds: numpy.bytes_ or numpy.void given an int allocates that many bytes.
# They are off the class list, and refused for it before any member is read.
UNLISTED_SCALARS = {
    "a bytes_ scalar of 2**33 bytes": (_bytes_scalar_of(2 ** 33), "numpy.bytes_"),
    "a void scalar of 2**31 - 1 bytes": (_with_member(lambda s: s["content"]["content"].update(
        coef_=_array_node("n.npy", "void", __id__=9300)), {"n.npy": _npy(np.array(2 ** 31 - 1))}), "numpy.void"),
}


@pytest.mark.parametrize("case", UNLISTED_SCALARS.keys())
def test_a_scalar_class_off_the_list_is_refused(data, tmp_path, case):
    make, cls = UNLISTED_SCALARS[case]
    path = make(data, tmp_path / "crafted.skops")
    with pytest.raises(ValueError, match=REFUSED.format(re.escape(f"'{cls}'"))):
        utils.load_model(path)


@pytest.mark.parametrize("case", MALFORMED.keys())
def test_a_file_save_model_did_not_write_is_a_value_error_naming_the_path(data, tmp_path, case):
    make, why = MALFORMED[case]
    path = make(data, tmp_path / "crafted.skops")
    with pytest.raises(ValueError) as refused:
        utils.load_model(path)            # the path as a path object, named in the text as str() gives it
    if case == "a directory":             # refused by the path's kind, before anything opens it
        assert str(refused.value).startswith("path: '") and str(refused.value).endswith("' is a folder, not a file")
        return
    assert str(refused.value).startswith(f"load_model: {path} is not a model file written by save_model ("), \
        str(refused.value)
    assert why in str(refused.value)


def _deep_indentation(data, path, depth=150, padding=64 << 20):
    """A logistic regression's file holding a field of `padding` bytes of zeros nested `depth` deep, indented
    exactly as skops indents (json.dumps with indent=2): each run within what its depth takes, all of it far past
    what the values take.  Runs of the 8 bytes a level once taken, nested so, were 200 MiB of a 532 KiB file."""
    src = zipfile.ZipFile(io.BytesIO(_lr_blob(data)))
    head, tail = src.read("schema.json").decode().split("\n", 1)
    line = ",\n" + "  " * (depth + 1) + "0"
    with zipfile.ZipFile(path, "w", compression=zipfile.ZIP_DEFLATED) as out:
        for name in src.namelist():
            if name != "schema.json":
                out.writestr(name, src.read(name))
        f = out.open("schema.json", "w")
        f.write((head + '\n  "pad": ' + "".join("[\n" + "  " * (d + 2) for d in range(depth)) + "0").encode())
        chunk = line.encode() * (1 << 14)
        for _ in range(padding // len(chunk)):
            f.write(chunk)
        f.write(("".join("\n" + "  " * (d + 1) + "]" for d in reversed(range(depth))) + ",\n" + tail).encode())
        f.close()
    return path


def test_whitespace_nested_deep_is_refused_by_its_total_before_the_rest_is_read(data, tmp_path):
    path = _deep_indentation(data, tmp_path / "deep.skops")
    size = zipfile.ZipFile(path).getinfo("schema.json").file_size
    with pytest.raises(ValueError, match=r"schema.json holds more whitespace than indentation takes: (\d+) bytes "
                                         r"in its first (\d+), by its (\d+) values \(at most 16 MiB and 32 bytes "
                                         r"a value\)") as refused:
        utils.load_model(path)
    space, read, values = map(int, re.search(r"(\d+) bytes in its first (\d+), by its (\d+)",
                                             str(refused.value)).groups())
    # Stopped at the bound, on the byte past it: a quarter of the text read, none of it parsed.
    assert space == (16 << 20) + 32 * values + 1 and read < space + 2 * values + 1024 and read < size / 3
    # Indented alike 10 levels deep, the same values are within the bound (a key of the top node skops does not
    # read: the file loads).
    model = utils.load_model(_deep_indentation(data, tmp_path / "shallow.skops", depth=10, padding=1 << 20))
    assert model.predict_proba(data[0]).shape == (len(data[0]), 2)


def _lone_list_node(data, path):
    with zipfile.ZipFile(path, "w") as out:
        out.writestr("schema.json", json.dumps({"__class__": "list", "__module__": "builtins",
                                                "__loader__": "ListNode", "content": [], "protocol": 2}))
    return path


@pytest.mark.parametrize("loader", LOADERS.values(), ids=LOADERS.keys())
def test_a_file_without_ids_gets_an_answer(data, tmp_path, loader):
    """With no __id__ anywhere there are no shared nodes to size (the empty table was indexed all the same,
    and the interpreter ended with SIGSEGV)."""
    with pytest.raises(ValueError, match=REFUSED.format("lightgbm.basic.Booster")):
        loader(str(_booster_by_reduce_without_ids(data, tmp_path / "reduce.skops")))
    lr = sio.loads(_lr_blob(data), trusted=[])
    lr_file = _edited(_without_ids)(data, tmp_path / "lr.skops")
    if loader is utils.load_model:
        assert utils.load_model(_lone_list_node(data, tmp_path / "list.skops")) == []
        np.testing.assert_array_equal(utils.load_model(lr_file).predict_proba(data[0]), lr.predict_proba(data[0]))
    else:
        loader(str(lr_file))         # an estimator of neither library: the wrapper takes it


@pytest.mark.parametrize("raised, expected", [
    (KeyboardInterrupt, KeyboardInterrupt), (MemoryError, MemoryError), (ModuleNotFoundError, ModuleNotFoundError),
    (UserWarning, UserWarning), (RuntimeError, ValueError)])
def test_what_no_file_causes_passes_through(data, tmp_path, monkeypatch, raised, expected):
    """Interrupts, running out of memory, a missing library and warnings made errors are no property of the
    file; anything else raised while reading it says the file is not one save_model wrote."""
    from sklearn.linear_model import LogisticRegression

    path = tmp_path / "lr.skops"
    utils.save_model(LogisticRegression().fit(*data), path)

    def fail(*args, **kwargs):
        raise raised("raised while reading")

    # What building the estimator raises (load_model gives it its state).
    monkeypatch.setattr(LogisticRegression, "__setstate__", fail, raising=False)
    with pytest.raises(expected) as caught:
        utils.load_model(path)
    if expected is ValueError:
        assert type(caught.value.__cause__) is raised
        assert str(caught.value) == (f"load_model: {path} is not a model file written by save_model "
                                     "(something in it that cannot be read (reading it raised RuntimeError))")


def _over_schema_bound(names):
    return {"schema.json": 300 << 20}


def _one_member_over_the_bound(names):
    return {names[0]: 3 << 30}


def _members_over_the_bound_together(names):
    return {names[0]: 600 << 20, names[1]: 600 << 20}


@pytest.mark.parametrize("declare", [_over_schema_bound, _one_member_over_the_bound,
                                     _members_over_the_bound_together])
@pytest.mark.parametrize("loader", LOADERS.values(), ids=LOADERS.keys())
def test_a_file_declaring_more_than_the_bound_is_refused_unread(data, tmp_path, declare, loader):
    """The central directory declares what the members inflate to; a small
    file declaring more than the bound is refused before any member is read
    (the members here really hold a few bytes each)."""
    from sklearn.linear_model import LogisticRegression

    blob = sio.dumps(LogisticRegression().fit(*data))
    names = [n for n in zipfile.ZipFile(io.BytesIO(blob)).namelist() if n != "schema.json"]
    declared = {name: {"file_size": size} for name, size in declare(names).items()}
    path = _rewrite(blob, tmp_path / "declared.skops", declared=declared)
    assert path.stat().st_size < 100_000
    with pytest.raises(ValueError, match=r"over the \d+-byte limit; load_model refuses such a file"):
        loader(str(path))


# ---- which wrapper loads which model ----------------------------------------------------------


@pytest.fixture(scope="module")
def library_files(data, fitted, tmp_path_factory):
    """A file of each kind the wrappers save or may be given, by library (None: an empty wrapper's file, or an
    estimator of neither library), and whether a wrapper of that library takes it."""
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import BaggingClassifier
    from sklearn.feature_selection import SelectFromModel
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import make_pipeline
    from sklearn.preprocessing import StandardScaler

    x, y = data
    small = {"lgb": lambda: lgb.LGBMClassifier(n_estimators=10, verbose=-1, num_threads=1),
             "xgb": lambda: xgb.XGBClassifier(n_estimators=10, n_jobs=1)}
    kinds, taken = {}, {}
    for lib in ("lgb", "xgb"):
        est = fitted[lib]
        kinds[lib, "classifier"] = est
        twin = (bd.LightGBMModel if lib == "lgb" else bd.XGBoostModel)({}, est)
        kinds[lib, "calibrated (prefit, sigmoid)"] = twin.calibrate(x, y).model
        kinds[lib, "calibrated twice"] = twin.calibrate(x, y).model
        kinds[lib, "calibrated (3 folds, isotonic)"] = CalibratedClassifierCV(small[lib](), cv=3,
                                                                            method="isotonic").fit(x, y)
        # The library's model inside other estimators: a pipeline step, a calibrated pipeline, a feature
        # selector's estimator inside a pipeline, a bagging ensemble's parameter and fitted estimators.
        kinds[lib, "in a pipeline"] = make_pipeline(StandardScaler(), small[lib]()).fit(x, y)
        kinds[lib, "calibrated pipeline"] = CalibratedClassifierCV(make_pipeline(StandardScaler(), small[lib]()),
                                                                   cv=2).fit(x, y)
        kinds[lib, "selecting for LR"] = make_pipeline(SelectFromModel(small[lib]()), LogisticRegression()).fit(x, y)
        kinds[lib, "bagged"] = BaggingClassifier(small[lib](), n_estimators=2, random_state=0).fit(x, y)
        # A bare booster has no predict_proba: no wrapper takes one.
        kinds[lib, "booster"] = est.booster_ if lib == "lgb" else est.get_booster()
        taken.update({(lib, kind): lib for (l, kind) in kinds if l == lib and kind != "booster"})
        taken[lib, "booster"] = None
    kinds[None, "None"] = None
    # An estimator of neither library, as given to a wrapper's constructor, saves and loads back.
    kinds[None, "LogisticRegression"] = LogisticRegression().fit(x, y)
    taken[None, "None"] = taken[None, "LogisticRegression"] = "both"
    root = tmp_path_factory.mktemp("library_files")
    files, unlisted = {}, set()
    for k, (key, model) in enumerate(kinds.items()):
        files[key] = root / f"m{k}.skops"
        try:
            utils.save_model(model, files[key])
        except ValueError as refused:
            # A pipeline, a feature selector or a bagging ensemble is off the class list: written as the
            # previous release wrote it, refused by load_model before any wrapper sees it.
            assert "it holds classes load_model does not load" in str(refused), key
            files[key].write_bytes(sio.dumps(model))
            unlisted.add(key)
    return files, kinds, taken, unlisted


WRAPPERS = {
    "LightGBMModel": ("lgb", lambda: bd.LightGBMModel({}), lambda w: w),
    "XGBoostModel": ("xgb", lambda: bd.XGBoostModel({}), lambda w: w),
    'GradientBoostingModel("lgb")': ("lgb", lambda: bd.GradientBoostingModel("lgb", {}), lambda w: w._model),
    'GradientBoostingModel("xgb")': ("xgb", lambda: bd.GradientBoostingModel("xgb", {}), lambda w: w._model),
}
NAMED = {"lgb": "a LightGBM model", "xgb": "an XGBoost model"}
BOOSTER = {"lgb": "a bare LightGBM booster", "xgb": "a bare XGBoost booster"}


def _refusal(lib, file_lib):
    """What a wrapper of `lib` says of a model of `file_lib` it does not take."""
    other = {"lgb": "xgb", "xgb": "lgb"}[lib]
    if file_lib == other:
        return re.escape(f", {NAMED[other]}, not {NAMED[lib]} (expected ")
    return re.escape(f"Booster, {BOOSTER[lib]}, which ") + r"\w+ cannot predict with \(expected "


@pytest.mark.parametrize("wrapper", WRAPPERS.keys())
def test_a_wrapper_loads_only_models_it_can_drive(library_files, data, wrapper):
    files, kinds, taken, unlisted = library_files
    lib, make, twin_of = WRAPPERS[wrapper]
    for (file_lib, kind), path in files.items():
        obj = make()
        held = object()
        twin_of(obj).model = held
        if (file_lib, kind) in unlisted:
            with pytest.raises(ValueError, match=r"references untrusted types .*; load_model refuses such a file"):
                obj.load(str(path))
            assert twin_of(obj).model is held, (file_lib, kind)
        elif taken[file_lib, kind] in (lib, "both"):
            assert obj.load(str(path)) is obj
            assert type(twin_of(obj).model) is type(kinds[file_lib, kind]), (file_lib, kind)
        else:
            with pytest.raises(TypeError, match=_refusal(lib, file_lib)) as refused:
                obj.load(str(path))
            assert twin_of(obj).model is held, (file_lib, kind)
            assert str(path) in str(refused.value) and str(refused.value).endswith("; the current model is kept")


CONSTRUCTORS = {
    "LightGBMModel": ("lgb", lambda m: bd.LightGBMModel({}, m)),
    "XGBoostModel": ("xgb", lambda m: bd.XGBoostModel({}, model=m)),
    'GradientBoostingModel.from_fitted(model_type="lgb")':
        ("lgb", lambda m: bd.GradientBoostingModel.from_fitted(m, model_type="lgb")),
    'GradientBoostingModel.from_fitted(model_type="xgb")':
        ("xgb", lambda m: bd.GradientBoostingModel.from_fitted(m, model_type="xgb")),
}


@pytest.mark.parametrize("constructor", CONSTRUCTORS.keys())
def test_a_wrapper_is_given_only_models_it_could_load(library_files, data, constructor):
    """What a wrapper's own load refuses, its constructor (and the facade's adoption) refuses too: a
    wrapper never holds a model it could save and not load back."""
    _, kinds, taken, _ = library_files
    lib, make = CONSTRUCTORS[constructor]
    x, _ = data
    for (file_lib, kind), model in kinds.items():
        if model is None:
            continue
        if taken[file_lib, kind] in (lib, "both"):
            wrapper = make(model)
            twin = getattr(wrapper, "_model", wrapper)
            assert twin.model is model, (file_lib, kind)
            assert wrapper.predict(x).shape == (len(x),)
        else:
            with pytest.raises(TypeError, match=_refusal(lib, file_lib)) as refused:
                make(model)
            assert ": model is " + type(model).__name__ in str(refused.value), (file_lib, kind)


# Plain items an estimator may carry in any number: nothing in them can be a model, so however many there
# are, the search goes on past them (250,000 used to exhaust it and let the other library's model through).
NUMERIC_BALLAST = {
    "list of floats": lambda n: [float(i) for i in range(n)],
    "tuple of names": lambda n: tuple(f"f{i}" for i in range(n)),
    "set of numpy scalars": lambda n: {np.float32(i) for i in range(n)},
    "dict of ints and None": lambda n: {i: None if i % 1000 == 0 else i for i in range(n)},
    "list of one-float lists": lambda n: [[float(i)] for i in range(n)],
}


@pytest.mark.parametrize("ballast", NUMERIC_BALLAST.keys())
@pytest.mark.parametrize("constructor", CONSTRUCTORS.keys())
def test_numeric_attributes_do_not_hide_the_other_library(data, constructor, ballast):
    from sklearn.feature_selection import SelectFromModel
    from sklearn.linear_model import LogisticRegression
    from sklearn.pipeline import Pipeline

    lib, make = CONSTRUCTORS[constructor]
    other_lib, other = {"lgb": ("xgb", xgb.XGBClassifier), "xgb": ("lgb", lgb.LGBMClassifier)}[lib]
    lr = LogisticRegression().fit(*data)
    lr.ballast_ = NUMERIC_BALLAST[ballast](250_000)
    lr.scores_ = np.arange(10_000_000, dtype=float)
    alone = Pipeline([("lr", lr)])
    wrapper = make(alone)
    assert getattr(wrapper, "_model", wrapper).model is alone
    with pytest.raises(TypeError, match=_refusal(lib, other_lib)) as refused:
        make(Pipeline([("sel", SelectFromModel(other())), ("lr", lr)]))
    assert f": model is Pipeline (with {other.__name__} inside)" in str(refused.value)


def _nested(levels):
    """`levels` lists, each holding the next, around a list of one string."""
    value = ["leaf"]
    for _ in range(levels):
        value = [value, "level"]
    return value


def _objects(count):
    return [object() for _ in range(count)]


# Structures at a bound of the search (as an attribute of an unfitted LogisticRegression: with the model and
# the attribute's own list two objects more) and the reason given once they pass it by one.
BOUNDS = {"deep": (_nested, 24, "nested more than 24 levels deep"),
          "wide": (_objects, 199_998, "more than 200000 objects to look into")}


def _cut_short(lib, reason):
    other = {"lgb": "xgb", "xgb": "lgb"}[lib]
    return re.escape(f" LogisticRegression; the search for {NAMED[other]} inside it was cut short ({reason}), "
                     f"so it is not taken as {NAMED[lib]} (expected ")


@pytest.mark.parametrize("bound", BOUNDS.keys())
@pytest.mark.parametrize("constructor", CONSTRUCTORS.keys())
def test_a_model_the_search_cannot_finish_is_refused(constructor, bound):
    """Past a bound the search cannot tell the other library's model is absent: the model is refused,
    saying why, where one just inside the bound is taken."""
    from sklearn.linear_model import LogisticRegression

    lib, make = CONSTRUCTORS[constructor]
    build, limit, reason = BOUNDS[bound]
    model = LogisticRegression()
    model.notes_ = build(limit)
    wrapper = make(model)
    assert getattr(wrapper, "_model", wrapper).model is model
    model.notes_ = build(limit + 1)
    with pytest.raises(TypeError, match=_cut_short(lib, reason)) as refused:
        make(model)
    assert ": model is LogisticRegression;" in str(refused.value)


@pytest.mark.parametrize("wrapper", WRAPPERS.keys())
def test_a_file_whose_model_the_search_cannot_finish_is_refused(tmp_path, wrapper):
    from sklearn.frozen import FrozenEstimator
    from sklearn.linear_model import LogisticRegression

    lib, make, twin_of = WRAPPERS[wrapper]
    _, limit, reason = BOUNDS["deep"]
    # Every field load_model reads has a kind that holds no nesting of its own: the depth comes from
    # estimators inside estimators, each level a FrozenEstimator (around a fitted model: load_model reads one there).
    for levels in (limit, limit + 1):
        model = LogisticRegression().fit([[0.0], [1.0]], [0, 1])
        for _ in range(levels):
            model = FrozenEstimator(model)
        utils.save_model(model, tmp_path / f"{levels}.skops")
    obj = make()
    assert type(twin_of(obj.load(str(tmp_path / f"{limit}.skops"))).model) is FrozenEstimator
    held = twin_of(obj).model
    path = str(tmp_path / f"{limit + 1}.skops")
    with pytest.raises(TypeError, match=_cut_short(lib, reason).replace("LogisticRegression", "FrozenEstimator")) \
            as refused:
        obj.load(path)
    assert twin_of(obj).model is held
    assert f".load: {path} holds FrozenEstimator;" in str(refused.value)
    assert str(refused.value).endswith("; the current model is kept")


# ---- paths ------------------------------------------------------------------------------------


class _Holder:
    """A plain object: attributes in its instance dictionary."""

    def __init__(self, value):
        self.value = value

    def method(self):
        return self.value


class _Slotted:
    __slots__ = ("empty", "value")

    def __init__(self, value):
        self.value = value  # `empty` stays unset


def _closure(m):
    return lambda: m


# Where an estimator's attribute can hide the other library's model, beyond lists, tuples, sets, dict values
# and estimators' attributes.
HIDING_PLACES = {
    "dict key": lambda m: {m: 1},
    "SimpleNamespace": lambda m: __import__("types").SimpleNamespace(fold=m),
    "deque": lambda m: __import__("collections").deque([0, m]),
    "partial argument": lambda m: __import__("functools").partial(print, m),
    "partial keyword": lambda m: __import__("functools").partial(print, est=m),
    "closure cell": _closure,
    "default": lambda m: (lambda x=m: x),
    "keyword-only default": lambda m: (lambda *, x=m: x),
    "plain object": _Holder,
    "slots": _Slotted,
    "bound method": lambda m: _Holder(m).method,
    "nested": lambda m: _Holder(__import__("types").SimpleNamespace(parts={("k", m): None})),
}


@pytest.mark.parametrize("place", HIDING_PLACES.keys())
@pytest.mark.parametrize("constructor", CONSTRUCTORS.keys())
def test_the_other_library_is_found_wherever_an_attribute_holds_it(data, constructor, place):
    from sklearn.linear_model import LogisticRegression

    lib, make = CONSTRUCTORS[constructor]
    other_lib, other = {"lgb": ("xgb", xgb.XGBClassifier), "xgb": ("lgb", lgb.LGBMClassifier)}[lib]
    lr = LogisticRegression().fit(*data)
    lr.extra_ = HIDING_PLACES[place](0.5)  # no model inside: taken
    assert getattr(make(lr), "_model", make(lr)).model is lr
    lr.extra_ = HIDING_PLACES[place](other())
    with pytest.raises(TypeError, match=_refusal(lib, other_lib)) as refused:
        make(lr)
    assert f": model is LogisticRegression (with {other.__name__} inside)" in str(refused.value)


@pytest.mark.parametrize("wrapper", WRAPPERS.keys())
def test_save_refuses_what_the_constructor_refuses_before_writing(data, tmp_path, wrapper):
    # Before: the model went to skops, whose JSON schema failed with a bare "keys must be str" TypeError.
    from sklearn.linear_model import LogisticRegression

    lib, make, twin_of = WRAPPERS[wrapper]
    other = {"lgb": xgb.XGBClassifier, "xgb": lgb.LGBMClassifier}[lib]
    lr = LogisticRegression().fit(*data)
    lr.class_weight = {other(): 1}
    obj = make()
    twin_of(obj).model = lr
    path = tmp_path / "m.skops"
    with pytest.raises(TypeError, match=_refusal(lib, {"lgb": "xgb", "xgb": "lgb"}[lib])) as refused:
        obj.save(path)
    assert ".save: model is LogisticRegression" in str(refused.value)
    assert str(refused.value).endswith("; nothing is written") and not path.exists()
    lr.class_weight = {"plain": 1}
    obj.save(path)
    assert path.exists()


@pytest.mark.parametrize("bad", ["fd", None, 1.5, ["m.skops"]], ids=["fd", "None", "float", "list"])
@pytest.mark.parametrize("call", ["save_model", "load_model", "LightGBMModel.save", "LightGBMModel.load"])
def test_a_path_is_a_str_or_path_like(data, tmp_path, monkeypatch, bad, call):
    from sklearn.linear_model import LogisticRegression

    monkeypatch.chdir(tmp_path)
    log = tmp_path / "log.txt"
    fd = os.open(log, os.O_WRONLY | os.O_CREAT | os.O_APPEND)
    try:
        os.write(fd, b"before\n")
        path = fd if bad == "fd" else bad
        model = LogisticRegression().fit(*data)
        twin = bd.LightGBMModel({}, model)
        run = {"save_model": lambda: utils.save_model(model, path), "load_model": lambda: utils.load_model(path),
               "LightGBMModel.save": lambda: twin.save(path), "LightGBMModel.load": lambda: twin.load(path)}[call]
        with pytest.raises(TypeError, match=r"path must be a str, bytes or an os\.PathLike object, got "):
            run()
        os.write(fd, b"after\n")                  # the caller's descriptor is still open and untouched
    finally:
        os.close(fd)
    assert log.read_bytes() == b"before\nafter\n"
    assert twin.model is model
    assert sorted(p.name for p in tmp_path.iterdir()) == ["log.txt"]


@pytest.mark.parametrize("form", [os.fsdecode, lambda raw: pathlib.Path(os.fsdecode(raw))], ids=["str", "Path"])
def test_a_path_that_is_not_valid_text_is_named_in_the_error(data, library_files, tmp_path, form):
    """Messages name the path from its system bytes (bytes that are not UTF-8 shown as \\xNN); the name
    used to fail the message itself with a binding error."""
    raw = os.fsencode(tmp_path) + b"/bad\xffname"
    shown = f"{tmp_path}/bad\\xffname"
    pathlib.Path(os.fsdecode(raw + b".txt")).write_text("not a zip")
    with pytest.raises(ValueError, match=re.escape(f"load_model: {shown}.txt is not a model file written by "
                                                   "save_model (not a zip archive")):
        utils.load_model(form(raw + b".txt"))
    os.mkdir(raw + b".dir")
    with pytest.raises(ValueError, match=re.escape("name.dir' is a folder, not a file")):
        utils.load_model(form(raw + b".dir"))
    with open(raw + b".skops", "wb") as out:
        out.write(pathlib.Path(library_files[0]["xgb", "classifier"]).read_bytes())
    twin = bd.LightGBMModel({})
    with pytest.raises(TypeError, match=re.escape(f"LightGBMModel.load: {shown}.skops holds")):
        twin.load(form(raw + b".skops"))
    assert twin.model is None
    assert type(utils.load_model(form(raw + b".skops"))).__name__ == "XGBClassifier"


@pytest.mark.parametrize("make", [lambda: LogisticRegression(random_state=np.random.RandomState(0)),
                                  lambda: _with_rng(np.random.default_rng()),
                                  lambda: _with_rng(np.random.default_rng([5, 6, 7])),
                                  lambda: _with_rng(np.random.Generator(np.random.MT19937(4)))],
                         ids=["RandomState", "Generator", "Generator of a list seed", "MT19937 Generator"])
def test_models_holding_random_states_round_trip(tmp_path, make):
    """The bounds on seed sequences and bit generators admit what numpy makes."""
    model = make()
    utils.save_model(model, tmp_path / "m.skops")
    back = utils.load_model(tmp_path / "m.skops")
    rng, rng_back = model.random_state, back.random_state
    assert type(rng_back) is type(rng)
    np.testing.assert_array_equal(rng_back.random(5), rng.random(5))


def _with_rng(rng):
    return LogisticRegression(random_state=rng)


from sklearn.linear_model import LogisticRegression  # noqa: E402


def _rng_stuck_at_zero(kind):
    """A random state in range that never changes: every draw is 0 and numpy's normal draws never end."""
    if kind == "RandomState":
        rng = np.random.RandomState(0)
        state = list(rng.get_state())
        state[1] = np.zeros(624, np.uint32)
        rng.set_state(tuple(state))
        return rng
    if kind == "MT19937":
        rng = np.random.Generator(np.random.MT19937(1))
        state = rng.bit_generator.state
        state["state"]["key"] = np.zeros(624, np.uint32)
    else:
        rng = np.random.Generator(getattr(np.random, kind)(1))
        state = rng.bit_generator.state
        state["state"] = {"state": 0, "inc": 0}
    rng.bit_generator.state = state
    return rng


@pytest.mark.parametrize("kind, why", [
    ("RandomState", "holds an MT19937 key whose state is all zero"),
    ("MT19937", "holds an MT19937 key whose state is all zero"),
    ("PCG64", "a PCG64 bit generator's increment is even"),
    ("PCG64DXSM", "a PCG64 bit generator's increment is even"),
])
def test_a_random_state_stuck_at_zero_is_refused(data, tmp_path, kind, why):
    from sklearn.linear_model import LogisticRegression

    model = LogisticRegression().fit(*data)
    model.random_state = _rng_stuck_at_zero(kind)
    path = tmp_path / "stuck.skops"
    path.write_bytes(sio.dumps(model))
    with pytest.raises(ValueError, match=why):
        utils.load_model(path)
    with pytest.raises(ValueError, match=why):
        utils.save_model(model, tmp_path / "again.skops")
    assert not (tmp_path / "again.skops").exists()
    # The one high bit MT19937 keeps of its first word is state enough.
    if kind == "RandomState":
        state = list(model.random_state.get_state())
        state[1] = np.zeros(624, np.uint32)
        state[1][0] = 0x80000000
        model.random_state.set_state(tuple(state))
        utils.save_model(model, tmp_path / "high.skops")
        assert utils.load_model(tmp_path / "high.skops").random_state.randint(1 << 30) == model.random_state.randint(1 << 30)


_PCG_MULTIPLIER = {"PCG64": 0x2360ED051FC65DA44385DF649FCCF645, "PCG64DXSM": 0xDA942042E4DD58B5}


def _pcg_state_json(kind, state, inc):
    """A model holding a PCG Generator whose state and increment are written as the given JSON texts."""
    rng = np.random.Generator(getattr(np.random, kind)(1))
    model = LogisticRegression()
    model.random_state = rng
    blob = sio.dumps(model)
    z = zipfile.ZipFile(io.BytesIO(blob))
    schema = json.loads(z.read("schema.json"))
    words = schema["content"]["content"]["random_state"]["content"]["bit_generator"]["content"]["state"]["content"]
    for key, text in (("state", state), ("inc", inc)):
        words[key]["content"] = text
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w") as w:
        for name in z.namelist():
            w.writestr(name, json.dumps(schema) if name == "schema.json" else z.read(name))
    return out.getvalue()


@pytest.mark.parametrize("kind", ["PCG64", "PCG64DXSM"])
@pytest.mark.parametrize("state, inc, why", [
    # A fixed point of the LCG (increment = -state * (multiplier - 1)): every draw the same, and
    # integers(0, 3), beta(0.5, 0.5) and choice never return.
    (12345678901234567890123, "fixed point", "'s increment is even"),
    (2 ** 127 + 5, "fixed point", "'s increment is even"),
    ("0.0", "false", "'s state word is not a whole number"),
    ("7", "1e+30", "'s increment is not a whole number"),
    ("7", "true", "'s increment is not a whole number"),
    ("7", "4", "'s increment is even"),
    ("-1", "1", "'s state word is outside 0 to 2^128 - 1"),
    ("7", str(2 ** 128 + 1), "'s increment is outside 0 to 2^128 - 1"),
    ("0", "0", "'s increment is even"),
], ids=["fixed point", "fixed point, high state", "float and bool zero", "float increment", "bool increment",
        "even increment", "negative state", "increment past 128 bits", "all zero"])
def test_a_pcg_state_numpy_seeding_never_makes_is_refused(tmp_path, kind, state, inc, why):
    """numpy's seeding makes a PCG increment odd, and the state words whole numbers; with an odd
    increment the LCG has no fixed point (its multipliers are 1 mod 4), so no accepted state stands still."""
    if inc == "fixed point":
        inc = str((-state * (_PCG_MULTIPLIER[kind] - 1)) % 2 ** 128)
        state = str(state)
        stuck = np.random.Generator(getattr(np.random, kind)(1))
        stuck.bit_generator.state = {**stuck.bit_generator.state, "state": {"state": int(state), "inc": int(inc)}}
        assert len(set(stuck.random(4))) == 1              # it does stand still
    path = tmp_path / "pcg.skops"
    path.write_bytes(_pcg_state_json(kind, state, inc))
    with pytest.raises(ValueError, match=re.escape(f"a PCG64 bit generator{why}")):
        utils.load_model(path)


@pytest.mark.parametrize("kind", ["PCG64", "PCG64DXSM"])
def test_pcg_states_numpy_makes_round_trip(tmp_path, kind):
    """Seeded, advanced and jumped states, and the largest words, load and draw as before."""
    model = LogisticRegression()
    for rng in (np.random.Generator(getattr(np.random, kind)(s)) for s in (0, 1, 2 ** 100)):
        rng.random(7)
        model.random_state = rng
        utils.save_model(model, tmp_path / "m.skops")
        back = utils.load_model(tmp_path / "m.skops")
        np.testing.assert_array_equal(back.random_state.integers(0, 3, 20), rng.integers(0, 3, 20))
    path = tmp_path / "top.skops"
    path.write_bytes(_pcg_state_json(kind, str(2 ** 128 - 1), str(2 ** 128 - 1)))
    assert utils.load_model(path).random_state.integers(0, 3, 20).size == 20
