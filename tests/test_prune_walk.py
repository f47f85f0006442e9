"""Velmora.Model.Prune_Walk: elimination rounds, the multi-round eliminator
and its analyzer."""
import collections
import logging
import os
import pathlib
import subprocess
import sys
import types

import numpy as np
import pandas as pd
import pytest

import Velmora.Model.Prune_Walk as pw

ROOT = pathlib.Path(__file__).resolve().parent.parent
# The folder the tested package is imported from (the source tree in a
# development build, site-packages once installed).
PKG_ROOT = pathlib.Path(pw.__file__).resolve().parents[2]
DATA = ROOT / "examples" / "data" / "credit_data.csv"
NUMERIC = ["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price"]
# Results are checked with one thread, deterministic trees and a seed.
LGB_FIXED = {"num_threads": 1, "deterministic": True, "verbose": -1}
XGB_FIXED = {"nthread": 1}


@pytest.fixture(scope="module")
def credit():
    df = pd.read_csv(DATA)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    rng = np.random.default_rng(3)
    for i in range(4):
        df[f"noise{i}"] = rng.normal(size=len(df))
    part = rng.integers(0, 3, len(df))
    return types.SimpleNamespace(train=df[part == 0], valid=df[part == 1], test=df[part == 2],
                                 feats=NUMERIC + [f"noise{i}" for i in range(4)])


# ---- a fake booster library, to pin the importances ---------------------------------


class FakeBooster:
    def __init__(self, names, gains, xgb=False):
        self.names, self.gains, self.best_iteration = names, gains, 0

    def feature_name(self):
        return list(self.names)

    def feature_importance(self, importance_type="split"):
        return np.array(self.gains, dtype=float)

    def get_score(self, importance_type="weight"):
        return {n: g for n, g in zip(self.names, self.gains) if g > 0}


def fake_lib(names, gains, seen):
    lib = types.ModuleType("fake")
    lib.Dataset = lambda data, label=None: ("ds", data.columns.tolist())
    lib.DMatrix = lambda data, label=None: ("dm", data.columns.tolist())
    lib.early_stopping = lambda **kw: ("es", kw)
    lib.log_evaluation = lambda **kw: ("log", kw)

    def train(params=None, **kw):
        seen.update(params=dict(params), **kw)
        return FakeBooster(names, gains)

    lib.train = train
    return lib


def frame(cols):
    return pd.DataFrame({c: [0.0, 1.0] for c in cols} | {"y": [0, 1]})


@pytest.mark.parametrize("threshold, min_vars, expected", [
    (0.99, 0, ["a", "b"]), (0.99, 2, ["a", "b"]), (0.99, 10, ["a", "b", "c"]),
    (0.9, 0, ["a", "b"]), (0.5, 1, ["a"]), (0.5, 0, []), (0.5, -3, []),
])
def test_cut_and_floor(monkeypatch, threshold, min_vars, expected):
    seen = {}
    monkeypatch.setitem(sys.modules, "lightgbm", fake_lib(["c", "a", "b"], [1, 6, 3], seen))
    # A booster lists its features in the order of the training columns.
    sel, model = pw.backward_lgbm(frame("abc"), ["c", "a", "b"], "y", cum_importance_threshold=threshold,
                                  min_vars=min_vars, ret_perf=False)
    assert sel == expected and isinstance(model, FakeBooster)


def test_lgbm_preset_fills_the_callers_dict(monkeypatch):
    seen = {}
    monkeypatch.setitem(sys.modules, "lightgbm", fake_lib(["a"], [1], seen))
    params = {"metric": "binary_logloss"}
    pw.backward_lgbm(frame("a"), ["a"], "y", params, stopping_metric="auc", seed=3, ret_perf=None)
    assert params == {"metric": "binary_logloss", "seed": 3, "objective": "binary", "boosting_type": "gbdt",
                      "num_threads": 8}
    assert seen["valid_names"] == ["mdl"] and seen["num_boost_round"] == 200
    assert [c[0] for c in seen["callbacks"]] == ["es", "log"] and seen["callbacks"][1][1] == {"period": -1}
    pw.backward_lgbm(frame("a"), ["a"], "y", None, ret_perf=False, validation_data=frame("a"))
    assert seen["params"] == {"metric": "auc", "seed": 42, "objective": "binary", "boosting_type": "gbdt",
                              "num_threads": 8}
    assert seen["valid_names"] == ["hd"]


def test_performance_labels_follow_the_data_set_names(monkeypatch):
    # A test set named by a number is an "oot" set (a name equals "mdl" or
    # "hd" only when it is that text).
    import Velmora.Eval.Perf_Ledger as pl
    seen, summaries = {}, []
    lib = fake_lib(["a"], [1], seen)
    monkeypatch.setitem(sys.modules, "lightgbm", lib)
    monkeypatch.setattr(FakeBooster, "predict", lambda self, x: np.full(len(x), 0.5), raising=False)

    def summary(train=None, validation=None, oot=None, **kw):
        summaries.append(("ins" if train is not None else "oos" if validation is not None else "oot"))
        return summaries[-1]

    monkeypatch.setattr(pl, "get_perf_summary", summary)
    _, _, perf = pw.backward_lgbm(frame("a"), ["a"], "y", validation_data=frame("a"),
                                  test_data_dict={1: frame("a"), "oot2": frame("a")})
    assert perf == {"mdl": "ins", "hd": "oos", 1: "oot", "oot2": "oot"}


@pytest.mark.parametrize("fn, lib", [("backward_lgbm", "lightgbm"), ("backward_xgbm", "xgboost")])
@pytest.mark.parametrize("where, dup", [("train", "a"), ("train", "y"), ("valid", "b"), ("test", "a")])
def test_a_duplicated_column_name_is_refused(monkeypatch, fn, lib, where, dup):
    seen = {}
    monkeypatch.setitem(sys.modules, lib, fake_lib(["a", "b"], [2, 1], seen))
    monkeypatch.setattr(FakeBooster, "predict", lambda self, x, **kw: np.full(2, 0.5), raising=False)
    import Velmora.Eval.Perf_Ledger as pl
    monkeypatch.setattr(pl, "get_perf_summary", lambda **kw: "summary")
    bad = pd.concat([frame("ab"), frame("ab")[[dup]]], axis=1)
    sets = {"train": frame("ab"), "valid": frame("ab"), "test": frame("ab"), where: bad}
    with pytest.raises(ValueError, match=f"column '{dup}' selects 2 columns"):
        getattr(pw, fn)(sets["train"], ["a", "b"], "y", validation_data=sets["valid"],
                        test_data_dict={"oot": sets["test"]})
    assert ("params" in seen) == (where == "test")     # train and valid: refused before training


def test_xgbm_preset_constraints_and_zero_rows(monkeypatch):
    seen = {}
    monkeypatch.setitem(sys.modules, "xgboost", fake_lib(["b", "a", "z"], [0, 0, 0], seen))
    params = {}
    sel, _ = pw.backward_xgbm(frame("ab"), ["a", "b"], "y", params, ret_perf=False, min_vars=0,
                              monotone_constraints={"a": 1, "z": -1})
    assert params["monotone_constraints"] == {"a": 1, "b": 0}
    assert params["objective"] == "binary:logistic" and params["tree_method"] == "exact"
    assert sel == ["a", "b"]          # no split: every share 0, all kept, in varlist order
    mine = {"objective": "binary:hinge", "monotone_constraints": {"b": 1}}
    pw.backward_xgbm(frame("ab"), ["a", "b"], "y", mine, ret_perf=False, monotone_constraints={"a": 1})
    assert mine["objective"] == "binary:hinge" and mine["monotone_constraints"] == {"b": 1}
    assert [e[1] for e in seen["evals"]] == ["mdl"] and seen["verbose_eval"] is False
    monkeypatch.setitem(sys.modules, "xgboost", fake_lib(["b"], [5], seen))
    sel, _ = pw.backward_xgbm(frame("abc"), ["a", "b", "c"], "y", {}, ret_perf=False, min_vars=3)
    assert sel == ["b", "a", "c"]     # unscored variables after the scored ones, in varlist order


@pytest.mark.parametrize("kwargs, name, expected", [
    ({"varlist": ("a",)}, "varlist", "list"),
    ({"dep": None}, "dep", "str"),
    ({"test_data_dict": collections.OrderedDict()}, "test_data_dict", "dict"),
    ({"varreduct_params": []}, "varreduct_params", "dict"),
    ({"seed": "1"}, "seed", "int"),
    ({"seed": None}, "seed", "int"),
    ({"fillna": "x"}, "fillna", "float"),
    ({"spec_values": (1,)}, "spec_values", "list"),
])
def test_argument_types(kwargs, name, expected):
    args = {"train_data": frame("a"), "varlist": ["a"], "dep": "y"} | kwargs
    with pytest.raises(TypeError) as err:
        pw.backward_lgbm(**args)
    assert str(err.value).startswith(f"Argument '{name}' has incorrect type (expected {expected}, got ")
    notes = getattr(err.value, "__notes__", [])
    assert bool(notes) == isinstance(kwargs[name], (collections.OrderedDict,))
    with pytest.raises(TypeError):
        pw.backward_xgbm(frame("a"), ["a"], "y", monotone_constraints=[("a", 1)])


def test_non_frame_refused_before_training(monkeypatch, caplog):
    seen = {}
    monkeypatch.setitem(sys.modules, "lightgbm", fake_lib(["a"], [1], seen))
    params = {}
    with caplog.at_level(logging.WARNING):
        with pytest.raises(TypeError, match="^请提供pandas.DataFrame格式数据$"):
            pw.backward_lgbm(frame("a"), ["a"], "y", params, validation_data=np.zeros((2, 2)))
    assert "请提供pandas.DataFrame格式数据" in caplog.text and not seen and params == {}


def test_non_frame_refused_under_optimisation(tmp_path):
    """The frame check is not an assertion: it holds under python -O too."""
    code = ("import numpy as np, pandas as pd\n"
            "from Velmora.Model.Prune_Walk import backward_xgbm\n"
            "try:\n"
            "    backward_xgbm(pd.DataFrame({'a': [0.0, 1.0], 'y': [0, 1]}), ['a'], 'y',\n"
            "                  test_data_dict={'oot': np.zeros(2)})\n"
            "except TypeError as e:\n"
            "    print('refused', e)\n")
    out = subprocess.run([sys.executable, "-O", "-c", code], capture_output=True, text=True,
                         env=dict(os.environ, PYTHONPATH=str(PKG_ROOT)), cwd=tmp_path, timeout=120)
    assert out.stdout.strip() == "refused 请提供pandas.DataFrame格式数据", out.stderr[-500:]


def test_missing_library(monkeypatch):
    monkeypatch.setitem(sys.modules, "xgboost", None)
    with pytest.raises(ImportError, match="^请安装xgboost \\(xgboost is required\\): pip install \"xgboost-cpu>="):
        pw.backward_xgbm(frame("a"), ["a"], "y")


# ---- real rounds on the credit data ------------------------------------------------


def test_lgbm_round_with_performance(credit):
    c = credit
    sel, model, perf = pw.backward_lgbm(c.train, c.feats, "target", dict(LGB_FIXED), min_vars=3,
                                        validation_data=c.valid, test_data_dict={"oot1": c.test})
    assert list(perf) == ["mdl", "hd", "oot1"]
    assert [perf[k]["index"].iloc[0] for k in perf] == ["ins", "oos", "oot"]
    assert "_lgbm_score" not in c.train.columns and "_lgbm_score" not in c.test.columns
    assert set(sel) <= set(c.feats) and len(sel) >= 3
    assert perf["hd"]["AUC"].iloc[0] > 0.7
    again, _ = pw.backward_lgbm(c.train, c.feats, "target", dict(LGB_FIXED), min_vars=3,
                                validation_data=c.valid, ret_perf=False)
    assert again == sel


def test_xgbm_round_is_logistic_and_scored_at_the_best_iteration(credit):
    xgb = pytest.importorskip("xgboost")
    c = credit
    sel, model, perf = pw.backward_xgbm(c.train, c.feats, "target", dict(XGB_FIXED), num_boost_round=300,
                                        early_stopping_rounds=5, validation_data=c.valid, min_vars=3)
    assert model.best_iteration < 299            # early stopping fired
    dm = xgb.DMatrix(c.valid[c.feats])
    best = model.predict(dm, iteration_range=(0, model.best_iteration + 1))
    assert perf["hd"]["avgScore"].iloc[0] == pytest.approx(float(np.mean(best)), rel=1e-6)
    assert 0 < best.min() and best.max() < 1     # probabilities, not a squared-error fit
    assert perf["hd"]["AUC"].iloc[0] > 0.7


# ---- multi-round eliminator --------------------------------------------------------


def scripted_round(sizes, calls):
    def fake(**kw):
        calls.append(kw)
        n = sizes[len(calls) - 1]
        perf = {"mdl": pd.DataFrame({"IV": [0.1 * len(calls)], "AUC": [0.7]})}
        sel = kw["varlist"][:n]
        return (sel, f"model{len(calls)}", perf) if kw["ret_perf"] else (sel, f"model{len(calls)}")
    return fake


@pytest.mark.parametrize("model_type, round_fn", [
    ("lgbm", "backward_lgbm"), ("LGB", "backward_lgbm"), ("LightGBM", "backward_lgbm"),
    ("xgbm", "backward_xgbm"), ("XGB", "backward_xgbm"), ("xgboost", "backward_xgbm"),
])
def test_model_type_names(monkeypatch, model_type, round_fn):
    calls = []
    monkeypatch.setattr(pw, round_fn, scripted_round([3], calls))
    el = pw.BackwardVariableEliminator(frame("abc"), ["a", "b", "c"], "y", model_type=model_type)
    el.run(n_rounds=1, ret_perf=False)
    assert len(calls) == 1


@pytest.mark.parametrize("bad", ["lgbn", "gbm", ""])
def test_model_type_typo_refused(bad):
    with pytest.raises(ValueError, match="model_type must be"):
        pw.BackwardVariableEliminator(frame("a"), ["a"], "y", model_type=bad)


def test_eliminator_rounds_logs_and_summary(monkeypatch, caplog):
    calls = []
    monkeypatch.setattr(pw, "backward_lgbm", scripted_round([25, 18, 10], calls))
    varlist = [f"v{i}" for i in range(30)]
    params = {"learning_rate": 0.05}
    el = pw.BackwardVariableEliminator(frame(varlist), varlist, "y", test_data_dict={})
    assert el.test_data_dict == {} and el.model_type == "lgbm"
    with caplog.at_level(logging.INFO):
        res = el.run(n_rounds=5, varreduct_params=params, min_vars=10)
    assert res is el._results and len(res) == 3
    assert [(r["round"], r["n_vars_in"], r["n_vars_out"]) for r in res] == [(1, 30, 25), (2, 25, 18), (3, 18, 10)]
    lines = [r.getMessage() for r in caplog.records if "BackwardVariableEliminator" in r.getMessage()]
    assert lines == [f"[BackwardVariableEliminator] Round {i}/5, vars={n}" for i, n in ((1, 30), (2, 25), (3, 18))] \
        + ["[BackwardVariableEliminator] Reached min_vars=10, stopping early."]
    assert params == {"learning_rate": 0.05} and calls[0]["varreduct_params"] is not calls[1]["varreduct_params"]
    assert varlist == [f"v{i}" for i in range(30)]
    assert el.get_summary()["vars_removed"].tolist() == [5, 7, 8]
    assert el.get_final_vars() == res[-1]["selected_vars"]
    first = res
    calls.clear()
    el.run(n_rounds=np.int64(2), min_vars=0)
    assert len(first) == 3 and len(el._results) == 2
    second = el._results
    with pytest.raises(TypeError, match="expected int"):
        el.run(n_rounds="3")
    for bad in (0, -3, 2.7):   # refused before a round runs: the last results stay
        with pytest.raises(ValueError, match=rf"^n_rounds must be a positive integer, got {bad}$"):
            el.run(n_rounds=bad)
    assert el._results is second
    fresh = pw.BackwardVariableEliminator(frame(varlist), varlist, "y")   # no round run yet
    assert fresh._results == [] and fresh.get_final_vars() is varlist and fresh.get_summary().empty


def test_eliminator_argument_errors(monkeypatch):
    with pytest.raises(TypeError, match=r"'varlist' has incorrect type \(expected list, got tuple\)"):
        pw.BackwardVariableEliminator(frame("a"), ("a",), "y")
    with pytest.raises(TypeError, match="expected str, got NoneType"):
        pw.BackwardVariableEliminator(frame("a"), ["a"], None)
    with pytest.raises(TypeError) as err:
        pw.BackwardVariableEliminator(frame("a"), ["a"], "y", test_data_dict=collections.OrderedDict(a=1))
    assert err.value.__notes__
    calls = []
    monkeypatch.setattr(pw, "backward_lgbm", scripted_round([1], calls))
    el = pw.BackwardVariableEliminator(frame("a"), ["a"], "y")
    with pytest.raises(TypeError, match="multiple values for keyword argument 'dep'"):
        el.run(dep="y")
    assert el._results == [] and not calls
    monkeypatch.setattr(pw, "backward_lgbm", lambda **kw: (["a"], "model"))
    with pytest.raises(ValueError, match=r"^not enough values to unpack \(expected 3, got 2\)$"):
        el.run(n_rounds=1)


def test_three_round_elimination_on_credit_data(credit, tmp_path):
    c = credit
    el = pw.BackwardVariableEliminator(c.train, c.feats, "target", model_type="lgbm", validation_data=c.valid,
                                       test_data_dict={"oot1": c.test})
    res = el.run(n_rounds=3, varreduct_params=dict(LGB_FIXED), min_vars=4, cum_importance_threshold=0.9)
    assert 1 <= len(res) <= 3 and res[0]["n_vars_in"] == len(c.feats)
    for r in res:
        assert list(r["perf"]) == ["mdl", "hd", "oot1"]
    an = pw.BackwardEliminationAnalyzer(res)
    trend = an.get_perf_trend("hd", "AUC")
    assert trend.columns.tolist() == ["round", "AUC"] and trend["AUC"].notna().all()
    assert an.get_stable_vars() == sorted(el.get_final_vars())
    path = tmp_path / "vars.png"
    an.plot_var_reduction(save_path=str(path))
    assert path.exists()


# ---- analyzer ----------------------------------------------------------------------


def test_stable_vars():
    recs = [{"selected_vars": ["c", "a", "b"]}, {"selected_vars": ["b", "a"]}]
    an = pw.BackwardEliminationAnalyzer(recs)
    assert an.results is recs
    assert an.get_stable_vars() == ["a", "b"]
    for top_n, out in ((1, ["a"]), (0, []), (-1, ["a"]), (5, ["a", "b"]), (1.9, ["a"])):
        assert an.get_stable_vars(top_n) == out
    with pytest.raises(TypeError, match="expected int"):
        an.get_stable_vars("2")
    assert pw.BackwardEliminationAnalyzer([]).get_stable_vars() == []
    for bad in (None, ("a",)):
        with pytest.raises(TypeError, match="expected list"):
            pw.BackwardEliminationAnalyzer(bad)


def test_var_reduction_chart(tmp_path, monkeypatch):
    import matplotlib.pyplot as plt
    from PIL import Image
    recs = [{"round": 1, "n_vars_out": 20}, {"round": 2, "n_vars_out": 12}]
    path = tmp_path / "reduction.png"
    before = set(plt.get_fignums())
    assert pw.BackwardEliminationAnalyzer(recs).plot_var_reduction(save_path=str(path)) is None
    assert set(plt.get_fignums()) == before
    assert Image.open(path).info["dpi"] == pytest.approx((150, 150), abs=0.1)
    shown = []
    monkeypatch.setattr(plt, "show", lambda: shown.append(plt.gcf()))
    pw.BackwardEliminationAnalyzer(recs).plot_var_reduction(save_path="")
    ax = shown[0].axes[0]
    assert ax.get_xlabel() == "消除轮次" and ax.get_ylabel() == "保留变量数"
    assert ax.get_title() == "向后变量消除：变量数量变化"
    line = ax.get_lines()[0]
    assert list(line.get_xdata()) == [1, 2] and list(line.get_ydata()) == [20, 12] and line.get_marker() == "o"
    pw.BackwardEliminationAnalyzer([]).plot_var_reduction()
    assert plt.gca().get_title() == "向后变量消除：变量数量变化"
    with pytest.raises(TypeError, match="expected tuple"):
        pw.BackwardEliminationAnalyzer(recs).plot_var_reduction(figsize=[8, 4])


def test_perf_trend_reads_dicts_and_summary_frames():
    dict_recs = [{"round": r, "perf": {"mdl": {"IV": 0.41, "KS": 0.3}}} for r in (1, 2)]
    an = pw.BackwardEliminationAnalyzer(dict_recs)
    t = an.get_perf_trend()
    assert t.columns.tolist() == ["round", "IV"] and t["IV"].tolist() == [0.41, 0.41]
    assert an.get_perf_trend(metric="AUC")["AUC"].tolist() == [None, None]
    assert an.get_perf_trend("hd").empty
    # What run() stores: one-row summary frames per data set.
    frame_recs = [{"round": 1, "perf": {"hd": pd.DataFrame({"index": ["oos"], "AUC": [0.71]})}},
                  {"round": 2, "perf": {}},
                  {"round": 3, "perf": {"hd": pd.DataFrame({"index": ["oos"], "AUC": [0.74]})}}]
    t = pw.BackwardEliminationAnalyzer(frame_recs).get_perf_trend("hd", "AUC")
    assert t["round"].tolist() == [1, 3] and t["AUC"].tolist() == [0.71, 0.74]
    assert pw.BackwardEliminationAnalyzer([{"round": 1, "perf": {}}]).get_perf_trend().empty
    # A perf entry that is no mapping is the interpreter's TypeError of `in`,
    # not a swallowed error.
    with pytest.raises(TypeError, match="argument of type 'int' is not iterable"):
        pw.BackwardEliminationAnalyzer([{"round": 1, "perf": 5}]).get_perf_trend()


@pytest.mark.parametrize("run", [
    lambda d: pw.backward_lgbm(d, ["x", "x2", "x3"], "y", num_boost_round=3),
    lambda d: pw.backward_xgbm(d, ["x", "x2", "x3"], "y", num_boost_round=3),
    lambda d: pw.BackwardVariableEliminator(d, ["x", "x2", "x3"], "y", model_type="xgbm").run(n_rounds=1, num_boost_round=3),
], ids=["backward_lgbm", "backward_xgbm", "BackwardVariableEliminator"])
def test_the_eliminations_set_no_chained_assignment(run):
    # pandas 2.3 reads a score column set on a frame only C code holds as a chained assignment.
    import warnings
    rng = np.random.default_rng(0)
    d = pd.DataFrame({"x": rng.normal(size=200), "x2": rng.normal(size=200), "x3": rng.normal(size=200)})
    d["y"] = (rng.random(200) < 1 / (1 + np.exp(-d["x"]))).astype(int)
    with warnings.catch_warnings():
        warnings.simplefilter("error", FutureWarning)
        run(d)
