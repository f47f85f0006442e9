"""Genuine model files with what the libraries trust edited: a scikit-learn
tree's node arrays, LightGBM's model text, XGBoost's booster bytes and the
trees inside them, numpy's random states.  Every file either is refused by
load_model with its own ValueError, or loads, predicts on a small frame and
draws from the random states it holds, without a signal or a hang.

Each file is loaded in a child process (tests/model_file_worker.py, one per
test, started again after a crash), so a crash or a hang fails the test with
the edit named and the file kept under the test's tmp_path.  An ordinary
exception at predict time (XGBoost's own check of base_score, feature names
the frame lacks) is counted and listed with the counts, not failed.  The runs
are derandomized: every run sees the same files.

VELMORA_MODEL_EDITS sets how many files each test generates (by default 400;
a quarter of that when the AddressSanitizer runtime is preloaded).  The counts
(generated, refused, loaded and predicted) are printed (visible with -s and
no pytest-xdist) and appended to model_file_edits.txt in pytest's base
temporary directory (that of the whole run under pytest-xdist), or to the
file VELMORA_MODEL_EDITS_SUMMARY names.
"""
import collections
import io
import json
import math
import os
import pathlib
import re
import select
import struct
import subprocess
import sys
import time
import warnings
import zipfile

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import utils
from tested_package import ROOT, child_env

hypothesis = pytest.importorskip("hypothesis")
st = pytest.importorskip("hypothesis.strategies")
from hypothesis import HealthCheck, Phase, given, settings  # noqa: E402

lgb = pytest.importorskip("lightgbm")
xgb = pytest.importorskip("xgboost")
sio = pytest.importorskip("skops.io")

from test_model_file_properties import _archive, refused_as_load_model_does  # noqa: E402

UNDER_ASAN = "libasan" in os.environ.get("LD_PRELOAD", "")
EDITS = int(os.environ.get("VELMORA_MODEL_EDITS", "100" if UNDER_ASAN else "400"))
# A load and a prediction take well under a second (a worker has loaded every
# genuine file before its first answer); one that has not answered in 30 s
# on a busy machine is hung.  Starting one imports the libraries.
ANSWER_SECONDS = 60 if UNDER_ASAN else 30
START_SECONDS = 300 if UNDER_ASAN else 120
# A test stops loading files once this many have failed, or this many have
# hung: on code without the checks most edits of a kind fail alike, and each
# hang costs the timeout.
MAX_FAILURES, MAX_HANGS = 20, 4

WORKER = pathlib.Path(__file__).with_name("model_file_worker.py")
FRAME = {"sklearn": "numeric", "lightgbm": "categorical", "xgboost": "categorical"}


# ---- genuine files ------------------------------------------------------------------------------


def _data():
    rng = np.random.default_rng(11)
    n = 400
    x = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "c": rng.integers(0, 6, n)})
    y = ((x["a"] + 1.5 * x["c"].isin([1, 3, 4]) + rng.normal(scale=0.3, size=n)) > 0.7).astype(int)
    return x, x.assign(c=pd.Categorical(x["c"], categories=range(6))), y


def _models():
    """name -> (fitted model, library): every kind of model whose trusted data is edited."""
    from sklearn.calibration import CalibratedClassifierCV
    from sklearn.ensemble import GradientBoostingClassifier, RandomForestClassifier
    from sklearn.linear_model import LogisticRegression
    from sklearn.tree import DecisionTreeClassifier

    x, xc, y = _data()
    lgb_params = dict(n_estimators=4, num_leaves=5, min_child_samples=5, min_data_per_group=5, cat_smooth=1,
                      n_jobs=1, verbose=-1)
    xgb_params = dict(n_estimators=3, max_depth=2, enable_categorical=True, tree_method="hist", n_jobs=1)
    rs = np.random.RandomState(1)
    rs.standard_normal()                         # a cached normal and a position inside the key
    with_generators = LogisticRegression().fit(x, y)
    with_generators.random_state = [np.random.default_rng(3), np.random.Generator(np.random.PCG64DXSM(4)),
                             np.random.Generator(np.random.MT19937(5)), np.random.Generator(np.random.Philox(6)),
                             np.random.Generator(np.random.SFC64(7))]
    for g in with_generators.random_state:
        g.integers(0, 2 ** 31)                   # a buffered 32-bit half where the generator keeps one
    sk = {"DecisionTreeClassifier": DecisionTreeClassifier(max_depth=3, random_state=0),
          "GradientBoostingClassifier": GradientBoostingClassifier(n_estimators=3, max_depth=2, random_state=0),
          "RandomForestClassifier": RandomForestClassifier(n_estimators=3, max_depth=3, random_state=0),
          "LogisticRegression with a RandomState": LogisticRegression(random_state=rs)}
    out = {}
    for name, model in sk.items():
        out[name] = (model.fit(x, y), "sklearn")
        out[f"calibrated {name}"] = (CalibratedClassifierCV(model, cv=2).fit(x, y), "sklearn")
    out["LogisticRegression holding Generators"] = (with_generators, "sklearn")
    lgbm = lgb.LGBMClassifier(**lgb_params).fit(xc, y)
    y3 = np.where(x["b"] > 0.8, 2, y)
    xgbm = xgb.XGBClassifier(**xgb_params).fit(xc, y)
    xgb3 = xgb.XGBClassifier(**xgb_params).fit(xc, y + (x["b"] > 0.8))
    out.update({"LGBMClassifier": (lgbm, "lightgbm"), "lightgbm.Booster": (lgbm.booster_, "lightgbm"),
                "calibrated LGBMClassifier": (CalibratedClassifierCV(lgb.LGBMClassifier(**lgb_params), cv=2)
                                              .fit(xc, y), "lightgbm"),
                "LGBMClassifier of three classes, one-vs-rest": (
                    lgb.LGBMClassifier(**lgb_params, objective="multiclassova", sigmoid=2).fit(xc, y3), "lightgbm"),
                "LGBMClassifier, cross_entropy": (lgb.LGBMClassifier(**lgb_params, objective="xentropy").fit(xc, y),
                                                  "lightgbm"),
                "XGBClassifier": (xgbm, "xgboost"), "xgboost.Booster": (xgbm.get_booster(), "xgboost"),
                "XGBClassifier of 3 classes": (xgb3, "xgboost"),
                "calibrated XGBClassifier": (CalibratedClassifierCV(xgb.XGBClassifier(**xgb_params), cv=2)
                                             .fit(xc, y), "xgboost")})
    return out


class Genuine:
    def __init__(self, name, library, path):
        z = zipfile.ZipFile(io.BytesIO(path.read_bytes()))
        self.name, self.frame, self.path = name, FRAME[library], path
        self.schema = json.loads(z.read("schema.json"))
        self.members = {n: z.read(n) for n in z.namelist() if n != "schema.json"}

    def copy(self):
        return json.loads(json.dumps(self.schema)), dict(self.members)


@pytest.fixture(scope="module")
def genuine(tmp_path_factory):
    folder = tmp_path_factory.mktemp("genuine")
    out = {}
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        for k, (name, (model, library)) in enumerate(_models().items()):
            path = folder / f"g{k}.skops"
            utils.save_model(model, path)
            out[name] = Genuine(name, library, path)
    return out


# ---- the child process --------------------------------------------------------------------------


class Worker:
    """One long-lived loading process at a time, and a spare started in the
    background once the first has crashed, so a crash costs no start-up wait."""

    def __init__(self, log_dir, warm_up):
        self.log_dir, self.started = log_dir, 0
        self.warm_up = json.dumps(warm_up)
        self.proc = self.spare = None
        self.in_flight = []

    def _spawn(self):
        env = child_env(OMP_NUM_THREADS="1", PYTHONWARNINGS="ignore")
        read, write = os.pipe()
        self.started += 1
        log = open(self.log_dir / f"worker{self.started}.log", "wb")
        proc = subprocess.Popen([sys.executable, str(WORKER), str(write), self.warm_up], stdin=subprocess.PIPE,
                                stdout=subprocess.DEVNULL, stderr=log, pass_fds=(write,), env=env, cwd=ROOT)
        os.close(write)
        log.close()
        proc.answers, proc.buffer, proc.ready = read, b"", False
        proc.log = self.log_dir / f"worker{self.started}.log"
        return proc

    def _line(self, proc, seconds):
        """The next answer line; "timeout" when none came in time, None when the process ended."""
        deadline = time.monotonic() + seconds
        while b"\n" not in proc.buffer:
            left = deadline - time.monotonic()
            if left <= 0 or not select.select([proc.answers], [], [], left)[0]:
                return "timeout"
            chunk = os.read(proc.answers, 1 << 16)
            if not chunk:
                return None
            proc.buffer += chunk
        line, _, proc.buffer = proc.buffer.partition(b"\n")
        return json.loads(line)

    def _ready(self):
        if self.proc is None:
            self.proc, self.spare = self.spare or self._spawn(), None
        if not self.proc.ready:
            if not isinstance(self._line(self.proc, START_SECONDS), dict):
                raise RuntimeError(f"the loading process did not start: {self._tail(self.proc)}")
            self.proc.ready = True
        return self.proc

    def _tail(self, proc):
        text = proc.log.read_text(errors="replace")
        found = re.findall(r"(?:SUMMARY: .*|ERROR: \w+Sanitizer.*|Fatal Python error.*|runtime error.*)", text)
        return " | ".join(found[:3]) or " | ".join(text.strip().splitlines()[-3:])[-600:]

    def _end(self, proc):
        try:
            proc.stdin.close()
        except OSError:
            pass
        if proc.poll() is None:
            proc.kill()
        proc.wait()
        os.close(proc.answers)

    def _send(self, proc, request):
        try:
            proc.stdin.write((json.dumps(request) + "\n").encode())
            proc.stdin.flush()
        except OSError:                 # ended: the answer says how
            pass

    def submit(self, path, frame, uses=None):
        """Queue one file; its answer comes from collect(), in order.  The
        test writes the next file while the worker loads this one.  uses="all"
        asks for every use the README allows, not only predict_proba and draws."""
        request = {"path": str(path), "frame": frame, **({"uses": uses} if uses else {})}
        self.in_flight.append(request)
        if self.proc is None:
            self.proc, self.spare = self.spare or self._spawn(), None
        self._send(self.proc, request)

    def collect(self):
        """The answer for the oldest queued file, or {"outcome": "signal N" /
        "exit N" / "hang"} when the worker ended or did not answer in time; the
        files queued after it go to a new worker."""
        proc = self._ready()
        got = self._line(proc, ANSWER_SECONDS)
        self.in_flight.pop(0)
        if isinstance(got, dict):
            return got
        hung = got == "timeout"
        if hung:
            proc.kill()
        proc.wait()
        self._end(proc)
        code = proc.returncode
        got = {"outcome": "hang" if hung else f"signal {-code}" if code < 0 else f"exit {code}",
               "error": self._tail(proc)}
        self.proc, self.spare = self.spare or self._spawn(), self._spawn()
        for request in self.in_flight:
            self._send(self.proc, request)
        return got

    def load(self, path, frame):
        self.submit(path, frame)
        return self.collect()

    def load_using(self, path, frame, uses):
        """One file, used as `uses` says ("trees", "draw", "none", "all"), its answer."""
        self.submit(path, frame, uses=uses)
        return self.collect()

    def close(self):
        for proc in (self.proc, self.spare):
            if proc is not None:
                self._end(proc)


@pytest.fixture
def worker(tmp_path, genuine):
    w = Worker(tmp_path, [[str(g.path), g.frame] for g in genuine.values()])
    yield w
    w.close()


# ---- running generated edits --------------------------------------------------------------------


def _summary_file(tmp_path_factory):
    """VELMORA_MODEL_EDITS_SUMMARY, else model_file_edits.txt in the run's base
    temporary directory (the one above the pytest-xdist workers' own)."""
    named = os.environ.get("VELMORA_MODEL_EDITS_SUMMARY")
    if named:
        return pathlib.Path(named)
    base = tmp_path_factory.getbasetemp()
    return (base.parent if base.name.startswith("popen-gw") else base) / "model_file_edits.txt"


def _run_edits(test, genuine, worker, tmp_path, tmp_path_factory, edit_of, files):
    """Generate EDITS edited files (edit_of(data, schema, members) edits in
    place and returns (edit class, text)), load each in the worker and check
    the answers; then report the counts and fail on any crash, hang or answer
    load_model must not give."""
    counts = collections.Counter()
    by_class = collections.defaultdict(collections.Counter)
    failures, predict_errors = [], collections.defaultdict(set)

    pending = collections.deque()

    def settle():
        source, kind, text, path = pending.popleft()
        got = worker.collect()
        outcome = got["outcome"]
        if outcome == "refused" and not refused_as_load_model_does(path, got["message"]):
            outcome = "refused with another message"
        counts[outcome] += 1
        by_class[kind][outcome] += 1
        if outcome == "predict raised":
            predict_errors[kind].add(re.sub(r"\d+", "N", " ".join(got["error"].split()))[:160])
        if outcome not in ("refused", "predicted", "predict raised"):
            kept = tmp_path / f"failed{len(failures)}.skops"
            path.rename(kept)
            failures.append(f"{outcome}: {source.name}: {text} -> {kept} {got.get('message', got.get('error', ''))}"
                            [:700])
            print(failures[-1])

    @settings(max_examples=EDITS, deadline=None, derandomize=True, database=None,
              phases=[Phase.explicit, Phase.generate], suppress_health_check=list(HealthCheck))
    @given(data=st.data())
    def one(data):
        source = genuine[data.draw(st.sampled_from(files))]
        schema, members = source.copy()
        kind, text = edit_of(data, schema, members)
        if len(failures) >= MAX_FAILURES or counts["hang"] >= MAX_HANGS:   # after the draws, which stay the same
            counts["not run"] += 1
            return
        counts["generated"] += 1
        path = tmp_path / f"case{counts['generated'] % 2}.skops"      # the other one may be loading
        path.write_bytes(_archive(schema, list(members.items())))
        worker.submit(path, source.frame)
        pending.append((source, kind, text, path))
        if len(pending) > 1:
            settle()

    one()
    while pending:
        settle()
    lines = [f"{test}: {counts['generated']} edited files, {counts['refused']} refused, {counts['predicted']} "
             f"loaded and predicted, {counts['predict raised']} loaded then raised at predict, "
             f"{len(failures)} failed" + (f" (then stopped: {counts['not run']} not run)"
                                          if counts["not run"] else "")]
    for kind in sorted(by_class):
        lines.append(f"  {kind}: " + ", ".join(f"{n} {o}" for o, n in sorted(by_class[kind].items())))
        lines += [f"    predict raised: {e}" for e in sorted(predict_errors[kind])[:3]]
    print("\n" + "\n".join(lines))
    with open(_summary_file(tmp_path_factory), "a") as fh:
        fh.write("\n".join(lines) + "\n")
    assert counts["generated"] > 0
    assert not failures, f"{len(failures)} edited files crashed, hung or got a wrong answer:\n" + "\n".join(failures)
    return by_class


# ---- skops trees: nodes and their places ----------------------------------------------------------


def _nodes(tree, loader):
    """Every node of that kind in the schema tree (each id once)."""
    out, seen, todo = [], set(), [tree]
    while todo:
        v = todo.pop()
        if isinstance(v, dict):
            if v.get("__loader__") == loader and id(v) not in seen:
                seen.add(id(v))
                out.append(v)
            todo.extend(v.values())
        elif isinstance(v, list):
            todo.extend(v)
    return out


def _npy(array):
    out = io.BytesIO()
    np.save(out, array, allow_pickle=False)
    return out.getvalue()


def _set_json(node, value):
    node["content"] = json.dumps(value)


def _pick(data, seq):
    return seq[data.draw(st.integers(0, len(seq) - 1))]


EXTREME_INTS = [-2 ** 63, -2 ** 31 - 1, -2 ** 31, -3, -1, 0, 1, 2 ** 31 - 1, 2 ** 31, 2 ** 32, 2 ** 63 - 1, 10 ** 6]
SPECIAL_FLOATS = [math.nan, math.inf, -math.inf, 1e308, -1e308, -0.0, 5e-324]


def _an_int(n):
    """In range of an n-element array (children, features, counts) and not."""
    return st.one_of(st.integers(-3, n + 1), st.sampled_from(EXTREME_INTS))


def _a_float():
    return st.one_of(st.floats(-5, 5), st.sampled_from(SPECIAL_FLOATS))


# ---- 1. scikit-learn tree node arrays -----------------------------------------------------------

NODE_FIELDS = ["left_child", "right_child", "feature", "threshold", "n_node_samples", "weighted_n_node_samples",
               "missing_go_to_left"]
TREE_FIELDS = ["node_count", "max_depth", "n_features", "n_classes", "n_outputs"]


def _edit_tree(data, schema, members):
    # In the order of the tree walk: member names are ids of the saving process, different every run.
    trees = list({t["content"]["content"]["nodes"]["file"]: t for t in _nodes(schema, "TreeNode")}.items())
    name, tree = _pick(data, trees)
    parts = []
    for _ in range(data.draw(st.integers(1, 2))):
        field = data.draw(st.sampled_from(NODE_FIELDS + TREE_FIELDS))
        state, args = tree["content"]["content"], tree["__reduce__"]["args"]["content"]
        nodes = np.load(io.BytesIO(members[name]))
        n = len(nodes)
        if field in NODE_FIELDS:
            i = data.draw(st.integers(0, n - 1))
            if field in ("threshold", "weighted_n_node_samples"):
                value = data.draw(_a_float())
            elif field == "missing_go_to_left":
                value = data.draw(st.integers(0, 255))
            else:
                value = data.draw(_an_int(n if field != "feature" else 3))
            was = nodes[field][i].item()
            nodes[field][i] = value
            members[name] = _npy(nodes)
            parts.append(f"node {i} {field} = {value!r} (was {was!r})")
        elif field == "n_classes":
            member = args[1]["file"]
            classes = np.load(io.BytesIO(members[member]))
            value = data.draw(_an_int(2))
            classes[0] = value
            members[member] = _npy(classes)
            parts.append(f"n_classes[0] = {value}")
        else:
            node = {"node_count": state["node_count"], "max_depth": state["max_depth"],
                    "n_features": args[0], "n_outputs": args[2]}[field]
            value = data.draw(_an_int(n))
            _set_json(node, value)
            parts.append(f"{field} = {value}")
    return "tree " + parts[0].split(" = ")[0].split()[-1], f"tree {name}: " + "; ".join(parts)


TREE_FILES = ["DecisionTreeClassifier", "GradientBoostingClassifier", "RandomForestClassifier",
              "calibrated DecisionTreeClassifier", "calibrated GradientBoostingClassifier",
              "calibrated RandomForestClassifier"]


def test_edited_tree_node_arrays(genuine, worker, tmp_path, tmp_path_factory):
    _run_edits("scikit-learn tree nodes", genuine, worker, tmp_path, tmp_path_factory, _edit_tree, TREE_FILES)


# ---- 2. LightGBM model text ---------------------------------------------------------------------

SECTIONS = {"end of trees": "after trees", "feature_importances:": "feature importance",
            "parameters:": "parameter", "end of parameters": "after parameters"}


def _line_kinds(lines):
    """Each line's kind: its key (num_leaves, threshold, cat_threshold, ...),
    a blank line, a section marker, a feature importance or a parameter."""
    kinds, section = [], "header"
    for line in lines:
        if line in SECTIONS or line.startswith("pandas_categorical:"):
            kinds.append(line.split(":")[0] if line.startswith("pandas") else line)
            section = SECTIONS.get(line, section)
        elif not line:
            kinds.append(f"blank ({section})")
        elif section in ("feature importance", "parameter"):
            kinds.append(section)
        else:
            kinds.append(line.split("=", 1)[0])
            if line.startswith("Tree="):
                section = "tree"
    return kinds


TOKENS = ["0", "-1", "1", "3", "2147483647", "-2147483648", "4294967296", "99999999999999999999", "1e308",
          "-1e308", "nan", "inf", "0.5", "||", "1:2", ""]


def _edit_line(data, line):
    key, eq, value = line.partition("=")
    if not eq:
        key, value = "", line
    how = data.draw(st.sampled_from(["digit or sign", "add", "drop"]))
    spots = [i for i, ch in enumerate(value) if ch in "0123456789+-"]
    if how == "digit or sign" and spots:
        i = _pick(data, spots)
        new = data.draw(st.sampled_from(list("0123456789-+") + [""]))
        value = value[:i] + new + value[i + 1:]
        how = f"char {i} -> {new!r}"
    else:
        tokens = value.split(" ")
        if how == "drop" and tokens:
            tokens.pop(data.draw(st.integers(0, len(tokens) - 1)))
        else:
            how = "add"
            tokens.insert(data.draw(st.integers(0, len(tokens))), data.draw(st.sampled_from(TOKENS + tokens)))
        value = " ".join(tokens)
    return key + eq + value, how


def _edit_lightgbm(data, schema, members):
    texts = [n for n in _nodes(schema, "JsonNode")
             if n.get("content", "").startswith('"tree\\nversion=')]
    node = _pick(data, texts)
    lines = json.loads(node["content"]).split("\n")
    kinds = _line_kinds(lines)
    kind = data.draw(st.sampled_from(sorted(set(kinds))))
    i = _pick(data, [j for j, k in enumerate(kinds) if k == kind])
    new, how = _edit_line(data, lines[i])
    text = f"line {i} {lines[i][:60]!r} -> {new[:60]!r} ({how})"
    lines[i] = new
    _set_json(node, "\n".join(lines))
    return f"line {kind}", text


LIGHTGBM_FILES = ["LGBMClassifier", "lightgbm.Booster", "calibrated LGBMClassifier"]


def test_edited_lightgbm_model_text(genuine, worker, tmp_path, tmp_path_factory):
    _run_edits("LightGBM model text", genuine, worker, tmp_path, tmp_path_factory, _edit_lightgbm,
               LIGHTGBM_FILES)


# The objective a model text's header names, its [objective: ...] and [sigmoid: ...] lines, which LightGBM writes
# from one config, and the objective fields of the classifier around it, edited apart or together; and a parameter
# line given twice.  An edit that sets one of them apart from the others ("apart: ...") must be refused.
OBJECTIVE_HEADERS = ["binary sigmoid:1", "binary sigmoid:2", "binary sigmoid:0.5", "cross_entropy",
                     "cross_entropy_lambda", "multiclass num_class:3", "multiclassova num_class:3 sigmoid:1",
                     "multiclassova num_class:3 sigmoid:2", None]
OBJECTIVE_NAMES = ["binary", "multiclass", "multiclassova", "cross_entropy", "cross_entropy_lambda", "custom",
                   "xentropy", "Binary", "ova", "softmax", "regression", ""]
SIGMOIDS = ["1", "2", "0.5", "1e-300", "-1", "nan", ""]
LIGHTGBM_OBJECTIVES = {"binary": "binary", "multiclass": "multiclass", "softmax": "multiclass",
                       "multiclassova": "multiclassova", "multiclass_ova": "multiclassova", "ova": "multiclassova",
                       "ovr": "multiclassova", "cross_entropy": "cross_entropy", "xentropy": "cross_entropy",
                       "cross_entropy_lambda": "cross_entropy_lambda", "xentlambda": "cross_entropy_lambda"}


def _sigmoid_of(header):
    return float(header.split("sigmoid:")[1]) if header and "sigmoid:" in header else None


def _edit_lightgbm_objective(data, schema, members):
    node = _pick(data, [n for n in _nodes(schema, "JsonNode") if n.get("content", "").startswith('"tree\\nversion=')])
    lines = json.loads(node["content"]).split("\n")
    states = [n["content"]["content"] for n in _nodes(schema, "ObjectNode")
              if n.get("__class__") == "LGBMClassifier" and isinstance(n.get("content"), dict)
              and n["content"].get("content", {}).get("_Booster", {}).get("__class__") == "Booster"]

    def place(key):
        """The line of the header's objective (key None) or of the parameter [key: ...]."""
        for i, line in enumerate(lines):
            if line.startswith("objective=") if key is None else line.startswith(f"[{key}: "):
                return i
        return None

    edits, repeated, held = [], False, {}
    for _ in range(data.draw(st.integers(1, 2))):
        what = data.draw(st.sampled_from(["header", "[objective]", "[sigmoid]", "repeat", "classifier"]))
        if what == "header":
            new, i = data.draw(st.sampled_from(OBJECTIVE_HEADERS)), place(None)
            if i is None and new is not None:
                lines.insert(next(j for j, line in enumerate(lines) if line.startswith("feature_names=")),
                             "objective=" + new)
            elif i is not None and new is None:
                del lines[i]
            elif i is not None:
                lines[i] = "objective=" + new
            edits.append(f"objective={new}")
        elif what in ("[objective]", "[sigmoid]"):
            key = what[1:-1]
            new = data.draw(st.sampled_from(OBJECTIVE_NAMES if key == "objective" else SIGMOIDS))
            lines[place(key)] = f"[{key}: {new}]"
            edits.append(f"[{key}: {new}]")
        elif what == "repeat":
            params = [i for i, line in enumerate(lines) if line and line.startswith("[")]
            i, other = _pick(data, params), lines[_pick(data, params)]
            again = lines[i][:lines[i].index(": ")] + other[other.index(": "):]
            lines.insert(i + data.draw(st.integers(1, 3)), again)
            repeated = True
            edits.append(f"{again} again")
        elif states:
            k = data.draw(st.integers(0, len(states) - 1))
            state = states[k]
            field = data.draw(st.sampled_from([f for f in ("_objective", "objective", "sigmoid") if f in state]))
            new = data.draw(st.sampled_from(OBJECTIVE_NAMES + [None]) if field != "sigmoid"
                            else st.sampled_from([1, 2, 2.0000001, 0.5, None]))
            # A node of its own: skops builds the first node of a shared id (objective and _objective are one
            # str) wherever the id stands.
            state[field] = dict(state[field], __id__=7000000 + len(edits))
            _set_json(state[field], new)
            held[k, field] = new
            edits.append(f"LGBMClassifier.{field} = {new!r}")
    # Apart: the text's own lines disagree, or an edited classifier's _objective names another objective.
    header = lines[place(None)][10:] if place(None) is not None else None
    name = header.split(" ")[0] if header else "custom"
    param = lines[place("objective")][12:-1]
    sigmoid = lines[place("sigmoid")][10:-1]
    apart = [why for why, is_apart in (
        ("repeat", repeated),
        ("[objective]", param != name),
        ("[sigmoid]", _sigmoid_of(header) is not None and sigmoid != header.split("sigmoid:")[1]),
        ("classifier", any(f == "_objective" and LIGHTGBM_OBJECTIVES.get(str(v).lower()) != name
                           for (_, f), v in held.items()))) if is_apart]
    _set_json(node, "\n".join(lines))
    return ("apart: " + apart[0]) if apart else "together", "; ".join(edits)


def test_edited_lightgbm_objectives(genuine, worker, tmp_path, tmp_path_factory):
    files = ["LGBMClassifier", "lightgbm.Booster", "calibrated LGBMClassifier",
             "LGBMClassifier of three classes, one-vs-rest", "LGBMClassifier, cross_entropy"]
    by_class = _run_edits("LightGBM objectives", genuine, worker, tmp_path, tmp_path_factory,
                          _edit_lightgbm_objective, files)
    # Loaded, such a file predicted otherwise than the file's writer (rows of a softmax model read one-vs-rest
    # summed to 0.7), or LightGBM's "probabilities" fell outside [0, 1].
    loaded = {kind: dict(n) for kind, n in by_class.items()
              if kind.startswith("apart") and (n["predicted"] or n["predict raised"])}
    assert not loaded, loaded
    assert any(kind.startswith("apart") for kind in by_class) and "together" in by_class


def test_the_lightgbm_files_hold_categorical_splits(genuine):
    """The text edits reach the categorical lines: the trees split on c."""
    for name in LIGHTGBM_FILES:
        kinds = set()
        for node in _nodes(genuine[name].schema, "JsonNode"):
            if node.get("content", "").startswith('"tree\\nversion='):
                kinds.update(_line_kinds(json.loads(node["content"]).split("\n")))
        assert {"cat_threshold", "cat_boundaries", "pandas_categorical"} <= kinds, name


# ---- 3. XGBoost booster bytes -------------------------------------------------------------------


def _booster_members(schema, members):
    # In the order of the tree walk, not by the members' names, which are random.
    return list(dict.fromkeys(n["file"] for n in _nodes(schema, "BytearrayNode")
                              if members[n["file"]].startswith(b"{")))


def _edit_xgboost_bytes(data, schema, members):
    name = _pick(data, _booster_members(schema, members))
    blob = bytearray(members[name])
    model_at = blob.find(b"Model")
    changes = []
    for _ in range(data.draw(st.integers(1, 4))):
        # Half the time inside the trees (after "Model"), where the lengths and indices are.
        i = data.draw(st.one_of(st.integers(0, len(blob) - 1), st.integers(model_at, len(blob) - 1)))
        new = data.draw(st.one_of(st.integers(0, 255), st.sampled_from(list(b"\x00\xff\x7f\x80[{$#Lli}]"))))
        changes.append(f"byte {i} {blob[i]:#04x} -> {new:#04x}")
        blob[i] = new
    members[name] = bytes(blob)
    return "booster bytes", "; ".join(changes)


XGBOOST_FILES = ["XGBClassifier", "xgboost.Booster", "calibrated XGBClassifier", "XGBClassifier of 3 classes"]


def test_edited_xgboost_booster_bytes(genuine, worker, tmp_path, tmp_path_factory):
    _run_edits("XGBoost booster bytes", genuine, worker, tmp_path, tmp_path_factory, _edit_xgboost_bytes,
               XGBOOST_FILES)


# ---- 4. XGBoost trees, edited as the document they are ------------------------------------------
# The booster bytes are UBJSON: read into values that keep each number's
# type and each array's element type, edited there, and written back the way
# XGBoost writes them (written back unedited, the bytes are the same).

UBJ_NUMBERS = {b"i": ">i1", b"U": ">u1", b"I": ">i2", b"l": ">i4", b"L": ">i8", b"d": ">f4", b"D": ">f8"}


class Typed:
    """An array of one element type ([$type#count)."""

    def __init__(self, marker, array):
        self.marker, self.array = marker, array


class Counted(list):
    """An array written with its count and no end marker ([#count)."""


class Number:
    def __init__(self, marker, value):
        self.marker, self.value = marker, value


def ubj_read(b):
    pos = 0

    def number(marker):
        nonlocal pos
        dtype = np.dtype(UBJ_NUMBERS[marker])
        value = np.frombuffer(b, dtype, 1, pos)[0].item()
        pos += dtype.itemsize
        return value

    def length():
        nonlocal pos
        pos += 1
        return number(b[pos - 1:pos])

    def value():
        nonlocal pos
        m = b[pos:pos + 1]
        pos += 1
        if m in UBJ_NUMBERS:
            return Number(m, number(m))
        if m == b"S":
            n = length()
            pos += n
            return b[pos - n:pos].decode()
        if m in (b"T", b"F", b"Z"):
            return {b"T": True, b"F": False, b"Z": None}[m]
        if m == b"{":
            out = {}
            while b[pos:pos + 1] != b"}":
                n = length()
                pos += n
                key = b[pos - n:pos].decode()
                out[key] = value()
            pos += 1
            return out
        if m == b"[" and b[pos:pos + 1] == b"$":
            marker = b[pos + 1:pos + 2]
            pos += 3
            n = length()
            dtype = np.dtype(UBJ_NUMBERS[marker])
            pos += n * dtype.itemsize
            return Typed(marker, np.frombuffer(b, dtype, n, pos - n * dtype.itemsize).copy())
        if m == b"[" and b[pos:pos + 1] == b"#":
            pos += 1
            return Counted(value() for _ in range(length()))
        if m == b"[":
            out = []
            while b[pos:pos + 1] != b"]":
                out.append(value())
            pos += 1
            return out
        raise ValueError(f"UBJSON marker {m!r} at {pos - 1}")

    doc = value()
    assert pos == len(b)
    return doc


def ubj_write(doc):
    out = bytearray()

    def length(n):
        out.extend(b"L" + struct.pack(">q", n))

    def put(v):
        if isinstance(v, Number):
            out.extend(v.marker + np.array(v.value).astype(UBJ_NUMBERS[v.marker]).tobytes())
        elif isinstance(v, str):
            out.extend(b"S")
            length(len(v.encode()))
            out.extend(v.encode())
        elif v is True or v is False or v is None:
            out.extend({True: b"T", False: b"F", None: b"Z"}[v])
        elif isinstance(v, dict):
            out.extend(b"{")
            for k, c in v.items():
                length(len(k.encode()))
                out.extend(k.encode())
                put(c)
            out.extend(b"}")
        elif isinstance(v, Typed):
            out.extend(b"[$" + v.marker + b"#")
            length(len(v.array))
            out.extend(v.array.astype(UBJ_NUMBERS[v.marker]).tobytes())
        elif isinstance(v, Counted):
            out.extend(b"[#")
            length(len(v))
            for c in v:
                put(c)
        else:
            out.extend(b"[")
            for c in v:
                put(c)
            out.extend(b"]")

    put(doc)
    return bytes(out)


# The fields of the trees and of the model's shape; any other number is drawn now and then.
TREE_KEYS = {"left_children", "right_children", "parents", "split_indices", "split_type", "default_left",
             "split_conditions", "base_weights", "categories", "categories_nodes", "categories_segments",
             "categories_sizes", "num_nodes", "num_feature", "num_deleted", "size_leaf_vector", "id", "num_trees",
             "num_parallel_tree", "tree_info", "iteration_indptr", "num_class", "num_target", "base_score",
             "feature_segments", "sorted_idx", "offsets", "values", "feature_types", "feature_names"}


def _ubj_places(doc):
    """(container, key, name) for every number, numeric string, array and name list."""
    out, todo = [], [(doc, None)]
    while todo:
        v, name = todo.pop()
        items = v.items() if isinstance(v, dict) else enumerate(v) if isinstance(v, list) else ()
        for k, c in items:
            field = k if isinstance(k, str) else name
            if isinstance(c, (Typed, Number)) or (isinstance(c, str) and re.fullmatch(r"[-\d.eE+\[\]]+", c)):
                out.append((v, k, field))
            elif isinstance(c, list):
                out.append((v, k, field))
                todo.append((c, field))
            elif isinstance(c, dict):
                todo.append((c, field))
    return out


def _int_for(dtype, n):
    info = np.iinfo(dtype)
    return st.one_of(st.integers(max(info.min, -3), min(info.max, n + 1)),
                     st.sampled_from([x for x in EXTREME_INTS if info.min <= x <= info.max]))


def _edit_ubj_value(data, container, key):
    v = container[key]
    if isinstance(v, Typed):
        dtype, n = v.array.dtype, len(v.array)
        how = data.draw(st.sampled_from(["set", "set", "add", "drop"]))
        new = data.draw(_a_float() if dtype.kind == "f" else _int_for(dtype, max(n, 8)))
        if how == "set" and n:
            i = data.draw(st.integers(0, n - 1))
            was = v.array[i].item()
            v.array[i] = new
            return f"[{i}] = {new!r} (was {was!r})"
        if how == "drop" and n:
            i = data.draw(st.integers(0, n - 1))
            v.array = np.delete(v.array, i)
            return f"[{i}] dropped"
        i = data.draw(st.integers(0, n))
        v.array = np.insert(v.array, i, np.array(new).astype(dtype))
        return f"{new!r} added at [{i}]"
    if isinstance(v, Number):
        dtype = np.dtype(UBJ_NUMBERS[v.marker])
        new = data.draw(_a_float() if dtype.kind == "f" else _int_for(dtype, 8))
        container[key] = Number(v.marker, new)
        return f"= {new!r} (was {v.value!r})"
    if isinstance(v, list):
        n = len(v)
        if n and data.draw(st.booleans()):
            i = data.draw(st.integers(0, n - 1))
            return f"[{i}] " + _edit_ubj_value(data, v, i)
        if n and data.draw(st.booleans()):
            v.pop(data.draw(st.integers(0, n - 1)))
            return "one element dropped"
        v.append(v[-1] if n else Number(b"l", 0))
        return "one element added"
    new = str(data.draw(st.one_of(_int_for(np.int64, 8), _a_float())))
    container[key] = new
    return f"= {new!r} (was {v!r})"


# Objectives and intercepts a classifier's booster may be edited to: other tasks' objectives, and values that
# are 0 or 1 as the float XGBoost holds base_score in.
OBJECTIVES = ["reg:squarederror", "reg:logistic", "binary:logitraw", "binary:hinge", "binary:logistic",
              "multi:softprob", "multi:softmax", "count:poisson"]
BASE_SCORES = ["[1E-46]", "[4.9E-324]", "[9.9999998E-1]", "[1E-45]", "[5E-1,5E-1,5E-1]", "[1E39]", "1E39",
               "[1E39,0,0]", "[1,-1,1E300]", "[-1E39,0,0]", "[3.4028235E38,0,0]"]


def _edit_xgboost_learner(data, doc):
    """The objective's name (in the model, the configuration or both), or base_score, set to a drawn value."""
    if data.draw(st.booleans()):
        new = data.draw(st.sampled_from(OBJECTIVES))
        for place in data.draw(st.sampled_from([("Model",), ("Config",), ("Model", "Config")])):
            learner = doc[place]["learner"]
            learner["objective"]["name"] = new
            if place == "Config":
                learner["learner_train_param"]["objective"] = new
        return "objective", f"objective = {new!r}"
    new = data.draw(st.sampled_from(BASE_SCORES))
    doc["Model"]["learner"]["learner_model_param"]["base_score"] = new
    return "base_score", f"base_score = {new!r}"


# What a booster is held to around it: its width and class count, the model's values its configuration
# repeats, the classifier's objective, and a calibration's classes.
def _config_places(doc):
    """(container, key) of every value the configuration shares with the model."""
    learner = doc["Config"].get("learner", {})
    booster = learner.get("gradient_booster", {})
    shared = [learner.get("learner_model_param", {}), learner.get("objective", {}),
              learner.get("objective", {}).get("reg_loss_param", {}),
              learner.get("objective", {}).get("softmax_multiclass_param", {}),
              booster.get("gbtree_model_param", {}), learner.get("learner_train_param", {})]
    return [(c, k) for c in shared for k in c if isinstance(c[k], str)]


def _edit_xgboost_relation(data, doc, schema, members):
    learner = doc["Model"]["learner"]
    classifiers = [n for n in _nodes(schema, "ObjectNode") if n.get("__class__") == "XGBClassifier"
                   and "objective" in n["content"]["content"]]
    folds = [n for n in _nodes(schema, "ObjectNode") if n.get("__class__") == "_CalibratedClassifier"]
    what = data.draw(st.sampled_from(["width", "width of all", "num_class", "configuration", "configuration removed"]
                                     + ["classifier objective"] * bool(classifiers)
                                     + ["calibration classes"] * bool(folds)))
    if what.startswith("width"):
        new = str(data.draw(st.sampled_from([1, 2, 4, 5, 6, 1000])))
        for place in ("Model", "Config"):
            doc[place]["learner"]["learner_model_param"]["num_feature"] = new
        learner["feature_names"], learner["feature_types"] = [], []
        if what == "width of all":
            for tree in learner["gradient_booster"]["model"]["trees"]:
                tree["tree_param"]["num_feature"] = new
        return what, f"num_feature = {new} ({what})"
    if what == "num_class":
        new = str(data.draw(st.sampled_from([0, 1, 2, 3, 4])))
        for place in data.draw(st.sampled_from([("Model",), ("Config",), ("Model", "Config")])):
            doc[place]["learner"]["learner_model_param"]["num_class"] = new
        return what, f"num_class = {new}"
    if what == "configuration":
        container, key = _pick(data, _config_places(doc))
        new = data.draw(st.sampled_from(["0", "1", "2", "3", "[3E-1]", "[1E39]", "gblinear", "multi:softmax"]))
        was, container[key] = container[key], new
        return what, f"Config {key} = {new!r} (was {was!r})"
    if what == "configuration removed":
        if data.draw(st.booleans()):
            doc["Config"] = {}
            return what, "Config = {}"
        doc["Config"]["learner"].pop("learner_model_param")
        return what, "Config.learner.learner_model_param removed"
    if what == "classifier objective":
        new = data.draw(st.sampled_from(OBJECTIVES + [None]))
        for node in classifiers:
            node["content"]["content"]["objective"] = {
                "__class__": "NoneType" if new is None else "str", "__module__": "builtins",
                "__loader__": "JsonNode", "content": json.dumps(new), "is_json": True}
        return what, f"XGBClassifier.objective = {new!r}"
    member = _pick(data, folds)["content"]["content"]["classes"].get("file")
    if member in members:
        classes = np.load(io.BytesIO(members[member]))
        cut = data.draw(st.sampled_from(["first", "last", "none", "another"]))
        members[member] = _npy({"first": classes[:1], "last": classes[-1:], "none": classes[:0],
                                "another": np.append(classes, classes.max() + 1)}[cut])
        return what, f"a fold's classes: {cut}"
    return what, "no classes member"


@np.errstate(over="ignore", invalid="ignore")
def _edit_xgboost_trees(data, schema, members):
    name = _pick(data, _booster_members(schema, members))
    doc = ubj_read(members[name])
    parts, kinds = [], []
    if not data.draw(st.integers(0, 7)):
        kind, part = _edit_xgboost_learner(data, doc)
        kinds.append(kind)
        parts.append(part)
    if not data.draw(st.integers(0, 5)):
        kind, part = _edit_xgboost_relation(data, doc, schema, members)
        kinds.append(kind)
        parts.append(part)
        if data.draw(st.booleans()):                    # the relation alone, on an otherwise genuine file
            members[name] = ubj_write(doc)
            return f"relation {kind}", "; ".join(parts)
    for _ in range(data.draw(st.integers(1, 2))):
        places = _ubj_places(doc)
        fields = sorted({f for _, _, f in places})
        focus = sorted(TREE_KEYS & set(fields))
        field = data.draw(st.sampled_from(focus if data.draw(st.integers(0, 9)) else fields))
        container, key, _ = _pick(data, [p for p in places if p[2] == field])
        parts.append(f"{field} " + _edit_ubj_value(data, container, key))
        kinds.append(field)
    members[name] = ubj_write(doc)
    return f"field {kinds[0]}", "; ".join(parts)


def test_the_booster_document_is_written_back_as_read(genuine):
    for name in XGBOOST_FILES:
        schema, members = genuine[name].copy()
        boosters = _booster_members(schema, members)
        assert boosters, name
        for member in boosters:
            doc = ubj_read(members[member])
            assert ubj_write(doc) == members[member], name
            trees = doc["Model"]["learner"]["gradient_booster"]["model"]["trees"]
            assert any(len(t["categories"].array) for t in trees), f"{name}: no categorical split"


def test_edited_xgboost_trees(genuine, worker, tmp_path, tmp_path_factory):
    _run_edits("XGBoost trees", genuine, worker, tmp_path, tmp_path_factory, _edit_xgboost_trees, XGBOOST_FILES)


# ---- 5. random states and bit generators --------------------------------------------------------

BIT_GENERATOR_NAMES = ["MT19937", "PCG64", "PCG64DXSM", "Philox", "SFC64", "RandomState", "Generator",
                       "SeedSequence", "BitGenerator", "default_rng", "bit_generator"]
STATE_INTS = [0, 1, 623, 624, 625, -1, 2 ** 32, 2 ** 63, 2 ** 64, 2 ** 128 - 1, 2 ** 128, -2 ** 127, 2 ** 200]


def _rng_places(schema):
    """(dict node content, key) of every value inside a random state or generator node."""
    out = []
    for root in _nodes(schema, "RandomStateNode") + _nodes(schema, "RandomGeneratorNode"):
        # A random state's content is a dict node; a generator's, a plain dict of two dict nodes.
        todo = [root["content"] if root["__loader__"] == "RandomStateNode" else {"content": root["content"]}]
        while todo:
            v = todo.pop()
            content = v.get("content") if isinstance(v, dict) else None
            if isinstance(content, dict):
                for k, c in content.items():
                    if isinstance(c, dict) and c.get("__loader__") in ("JsonNode", "NdArrayNode"):
                        out.append((content, k))
                    elif isinstance(c, dict):
                        todo.append(c)
    return out


def _edit_rng(data, schema, members):
    places = _rng_places(schema)
    field = data.draw(st.sampled_from(sorted({k for _, k in places})))
    content, key = _pick(data, [p for p in places if p[1] == field])
    node = content[key]
    if node["__loader__"] == "NdArrayNode":
        was = np.load(io.BytesIO(members[node["file"]]))
        n = len(was) if was.ndim else 1
        size = data.draw(st.sampled_from([0, 1, n - 1, n, n + 1, 2 * n]))
        dtype = data.draw(st.sampled_from([was.dtype, np.uint32, np.uint64, np.int64, np.float64]))
        fill = data.draw(st.sampled_from(["zeros", "ones", "max", "drawn"]))
        if fill == "drawn":
            new = np.random.default_rng(data.draw(st.integers(0, 2 ** 32))).integers(0, 2 ** 32, size)
        else:
            new = np.full(size, {"zeros": 0, "ones": 1, "max": 2 ** 32 - 1}[fill])
        new = new.astype(dtype)
        if was.ndim == 0 and size == 1 and data.draw(st.booleans()):
            new = new.reshape(())
        members[node["file"]] = _npy(new)
        return f"state {field}", f"{field} = {fill} {new.dtype} array of shape {new.shape} (was {was.shape})"
    was = node["content"]
    if field == "bit_generator":
        value = data.draw(st.sampled_from(BIT_GENERATOR_NAMES))
    else:
        value = data.draw(st.one_of(st.sampled_from(STATE_INTS), st.integers(-2, 700), _a_float(),
                                    st.sampled_from([True, "x", None, [1, 2]])))
    _set_json(node, value)
    return f"state {field}", f"{field} = {value!r} (was {was})"


RNG_FILES = ["LogisticRegression with a RandomState", "calibrated LogisticRegression with a RandomState",
             "LogisticRegression holding Generators"]


def test_edited_random_states(genuine, worker, tmp_path, tmp_path_factory):
    _run_edits("random states", genuine, worker, tmp_path, tmp_path_factory, _edit_rng, RNG_FILES)


def test_the_genuine_files_load_predict_and_draw(genuine, worker, tmp_path):
    """The edits start from files that load, predict and draw in the worker."""
    for k, (name, g) in enumerate(genuine.items()):
        path = tmp_path / f"g{k}.skops"
        schema, members = g.copy()
        path.write_bytes(_archive(schema, list(members.items())))
        assert worker.load(path, g.frame) == {"outcome": "predicted"}, name
