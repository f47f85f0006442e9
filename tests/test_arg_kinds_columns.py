"""Column names as pandas allows them, at every entry point that takes one.

Every (entry point, parameter) declared `column` or `columns` in the binding layer's table is attacked
with the names 0, "", a tuple, a duplicated column and a 5,000-character name:

- 0, "" and the long name: the call is run once with a plain name and once on the same frame with that
  column renamed; the results must hold the same values (the plain result with the name swapped), or the
  call refuses the name by a named ValueError/TypeError before any file is written.  The long name may be
  refused only where it would become a file name.
- a tuple: TypeError naming the parameter, before the function's body runs.
- a duplicate: ValueError naming the parameter and the column, before the body runs, wherever the call
  reads a frame the name belongs to.

The plain call is built from the parameter names (a target -> the 0/1 column, a score -> the score
column, features -> numeric columns, a group -> the group column); a parameter that takes a table of the
package's own making gets the one the package makes of the frame (DERIVED); where the call cannot be made to
run, only the refusals are checked, and such entry points are counted apart (tally()).
"""
import collections
import decimal
import inspect
import math
import os
import random
import re
import types

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from Velmora import _vmcheck as vc

import entry_points

ENTRIES = entry_points.entry_points()
TABLE = vc.arg_kinds()
FUNCS = {(m, q): (f, params) for m, q, f, params in ENTRIES}
COLUMN_KINDS = ("column", "columns")


def kind_of(module, qualname, name):
    return TABLE.get((module, qualname), {}).get(name) or "free"


def base(kind):
    return kind.split("/")[0]


def frames_of(kind, module, qualname):
    """The frames a column parameter's names are checked against: its of= options, else the frame parameters."""
    of = [o[3:] for o in kind.split("/")[1:] if o.startswith("of=")]
    if of:
        return of
    return [n for n, k in TABLE.get((module, qualname), {}).items() if base(k) == "frame"]


CASES = [(m, q, p.name, kind_of(m, q, p.name)) for m, q, _, params in ENTRIES for p in params
         if base(kind_of(m, q, p.name)) in COLUMN_KINDS]

# ---- the frame and the plain names -----------------------------------------------------------------------------

N = 240
_rng = np.random.default_rng(7)
_x1 = _rng.normal(size=N)
# Plain names no text of a result holds by chance: the plain result is turned into the renamed one's by
# writing the name anew wherever it appears.
X1, X2, X3, Y, S, G = "feat_qa", "feat_qb", "feat_qc", "flag_bad", "score_pts", "grp_lbl"
FRAME = pd.DataFrame({
    X1: _x1.round(3),
    X2: _rng.normal(size=N).round(3),
    X3: _rng.integers(0, 6, N).astype(float),
    Y: ((_x1 + _rng.normal(size=N)) > 0.3).astype(int),
    S: (600 + 40 * _x1 + _rng.normal(scale=20, size=N)).round(),
    G: np.where(np.arange(N) % 3 == 0, "A", "B"),
})
FEATURES = [X1, X2, X3]
LONG = "v" * 5000
TUPLE = (X1, "t")
# Entry points whose plain call draws charts or writes reports for every group (about a second each): compared
# under the name 0 for their first column parameter only (their other parameters and names: the refusals), to
# keep the file fast.
# The calls that draw a bivariate chart per variable and group (about 8 s a call).
CHARTS = {"get_bivar_graph", "WOEAnalyzer.get_bivar_graph", "plot_bivar_graph_func", "Grade_Conductor.plot_bivar_graph",
          "VarExtractionInsights.plot_woe"}


def drawn(qualname):
    """The `drawn` mark of a row of the generated tables that calls one of CHARTS: the floor set's run of
    `make test` leaves those rows out (their columns reach the WOE tables and binnings that the other rows walk
    there; the drawing itself is walked on the newest set)."""
    return [pytest.mark.drawn] if qualname in CHARTS else []


SLOW = {"get_perf_summary", "Model_Verdict_Desk.model_perf_compare", "Model_Verdict_Desk.multi_group_wrapper",
        "Model_Verdict_Desk.cross_perf_eval", "Model_Verdict_Desk.multi_ylabel_wrapper"} | CHARTS

# A column parameter's role is declared in the kinds table (role=...); the plain call gives each role its
# column: a target the 0/1 column, a score the score column, a group the group column, any other role (a
# feature, a weight, a value, a key) the numeric features.
PLAIN_OF_ROLE = {"target": Y, "score": S, "group": G}


def declared_role(kind):
    """The role= option of a declared kind, or None."""
    return next((o[5:] for o in kind.split("/")[1:] if o.startswith("role=")), None)


def role_of(kind):
    """The plain call's role of a parameter of `kind`: target, score, group, features or None."""
    role = declared_role(kind)
    return role if role in PLAIN_OF_ROLE or role is None else "features"


def plain_name(name, kind):
    """The plain value of a column parameter, or None when the parameter names no input column."""
    role = role_of(kind)
    one = {**PLAIN_OF_ROLE, "features": X1}.get(role)
    if one is None:
        return None
    if base(kind) == "columns":
        # a list of scores holds two (the calls that cross or compare scores need a pair)
        return [X1, X2] if role == "features" else [one, X1] if role == "score" else [one]
    return one


def first_name(value):
    return value[0] if isinstance(value, list) else value


def swap(value, old, new):
    """`value` with the column name `old` written `new` (in a list too)."""
    if isinstance(value, list):
        return [new if v == old else v for v in value]
    return new if isinstance(value, str) and value == old else value


def rename(frame, old, new):
    return frame.rename(columns={old: new}) if old in frame.columns else frame


def duplicated(frame, name):
    return pd.concat([frame, frame[[name]]], axis=1) if name in frame.columns else frame


# The frames of a model's features: the feature columns of the frame.
MODEL_X = ("x", "X", "valx", "X_train", "X_oot", "mdlx")
# Required settings no column gives (a booster's kind and parameters, a bin count), by parameter and, where
# calls differ, by the call's name.
BOOSTER = {"lgb": {"objective": "binary", "verbose": -1, "num_boost_round": 5, "early_stopping_rounds": 2,
                   "num_threads": 1},
           "xgb": {"objective": "binary:logistic", "n_estimators": 5, "n_jobs": 1}}
SETTINGS = {"model_type": "lgb", "nbins": 10, "max_bins": 5, "min_cnt_in_bin": 5}


def free_value(name, qualname=""):
    if name in ("y", "valy", "y_train", "mdly", "y_true"):
        return FRAME[Y]
    if name in MODEL_X:
        return FRAME[FEATURES]
    if name == "y_score":
        return FRAME[S]
    if name in ("params", "params_dict"):
        low = qualname.lower()
        return dict(BOOSTER["xgb" if "xgb" in low else "lgb"]) if ("gb" in low or "boost" in low) else {}
    return SETTINGS.get(name)


# ---- tables the package makes of the frame -------------------------------------------------------------------------

# A parameter that takes a table of the package's own making (a WOE mapping table, a ROC table, a target pivot,
# a fitted model) is given the one the package makes of the call's frame, under the names the call's columns
# have there (`names`: plain name -> the name it is given), so every kind and name of the frame reaches the call
# through it.  Keyed by (module, call, parameter), "*" for any call of the module.

def _n(names, c):
    return names.get(c, c)


def _mapping(frame, names, varlist=(X1, X2)):
    """The stacked upper-case WOE mapping table (VAR, BIN_NUM, BIN_RANGE, N, N_BAD, AVG_BAD, LIFT, WOE, IV)."""
    from Velmora.WOE import Grade_Mapper as gm
    tables = []
    for v in (_n(names, c) for c in varlist):
        t = gm.woe_transform(frame, v, _n(names, Y), 5)[-1]
        t = t.rename(columns={f"_bin_num_{v}": "BIN_NUM", f"_bin_range_{v}": "BIN_RANGE"})
        t["VAR"] = v
        tables.append(t)
    return pd.concat(tables, ignore_index=True)


def _lower(frame, names, varlist=(X1, X2)):
    """The lower-case mapping table (var_name, bin_no, bin_value "[a,b)", woe, n) of the same bins."""
    from Velmora.Core import Cut_Engine as ce
    rows = []
    up = _mapping(frame, names, varlist)
    for v, t in up.groupby("VAR", sort=False):
        edges = ce.get_bin_range_list(t.copy(), col="BIN_RANGE")
        for k, (a, b) in enumerate(zip(edges[:-1], edges[1:])):
            rows.append({"var_name": f"{v}_woe", "bin_no": k, "bin_value": f"[{a},{b})",
                         "woe": t["WOE"].iloc[k], "n": t["N"].iloc[k]})
    return pd.DataFrame(rows)


def _grouped(frame, names, varlist=(X1,)):
    """The mapped summaries of the features by group, aligned to the mapping table."""
    from Velmora.WOE import Bar_Painter as bp
    return bp.get_mapped_woe_summary(frame, _mapping(frame, names, varlist), _n(names, Y),
                                     varlist=[_n(names, c) for c in varlist], grp_name=[_n(names, G)])


def _chart(frame, names, group=False):
    """chart_sketch's WOE chart table (Var_Name, Bin_No, Bin_Value, n, n1, p, tr, lift, woe, iv[, Group_Name])."""
    t = _grouped(frame, names) if group else _mapping(frame, names, (X1,))
    by = t[_n(names, G)] if group else pd.Series(0, index=t.index)
    out = pd.DataFrame({"Var_Name": t["VAR"], "Bin_No": t["BIN_NUM"], "Bin_Value": t["BIN_RANGE"], "n": t["N"],
                        "n1": t["N_BAD"], "p": t["N"] / t["N"].groupby(by).transform("sum"), "tr": t["AVG_BAD"],
                        "lift": t["LIFT"], "woe": t["WOE"], "iv": t["IV"]})
    if group:
        out.insert(3, "Group_Name", by.to_numpy())
    return out


def _binned(frame, names, woe=False):
    """The frame with the bin columns of X1 ("_bin_num_", "_bin_range_"), and its WOE column."""
    from Velmora.WOE import Grade_Mapper as gm
    v = _n(names, X1)
    out = gm.mapping_woe(frame, [v], _mapping(frame, names, (X1,)), drop_bin_info=False)
    out = out.rename(columns={"_BIN_NUM_": f"_bin_num_{v}", "_BIN_RANGE_": f"_bin_range_{v}"})
    return out if woe else out.drop(columns=[f"{v}_woe"])


def _sl(f, frame, names):
    from Velmora.Eval import score_lens as sl
    return getattr(sl, f)(frame[_n(names, Y)], frame[_n(names, S)])


def _logit(frame, names, woe=False):
    """A logistic regression fitted on the frame's features (on their WOE columns: as a scorecard's)."""
    from sklearn.linear_model import LogisticRegression
    if woe:
        from Velmora.WOE import Grade_Mapper as gm
        x = gm.mapping_woe(frame, [_n(names, c) for c in (X1, X2)], _mapping(frame, names))
        x = x[[f"{_n(names, c)}_woe" for c in (X1, X2)]]
    else:
        x = frame[[_n(names, c) for c in FEATURES]]
    return LogisticRegression().fit(x, frame[_n(names, Y)])


def _charts_dir(frame, names, tmp):
    (tmp / "charts").mkdir(exist_ok=True)
    return "charts"


DERIVED = {
    ("Bar_Painter", "*", "ref_woe_table"): lambda f, n, t: _mapping(f, n),
    ("Bar_Painter", "*", "woe_table"): lambda f, n, t: _mapping(f, n, (X1,)),
    ("Bar_Painter", "*", "grp_woe_df"): lambda f, n, t: _grouped(f, n),
    ("Bar_Painter", "*", "woe_df"): lambda f, n, t: _mapping(f, n, (X1,)),
    ("Bar_Painter", "*", "woe_grp_df"): lambda f, n, t: _grouped(f, n),
    ("Bar_Painter", "*", "binning_res"): lambda f, n, t: _binned(f, n),
    ("Grade_Conductor", "*", "ref_woe_table"): lambda f, n, t: _mapping(f, n),
    ("Grade_Conductor", "*", "woe_mapping_table"): lambda f, n, t: _mapping(f, n),
    ("Grade_Mapper", "mapping_woe", "woe_mapping_table"): lambda f, n, t: _mapping(f, n),
    ("Grade_Mapper", "*", "woe_mapping_table"): lambda f, n, t: _lower(f, n),
    ("Grade_Mapper", "woe_transform_trelvo", "woe_mapping_path"): lambda f, n, t: _lower(f, n),
    ("Grade_Mapper", "check_monotonicity", "data"): lambda f, n, t: _binned(f, n, woe=True),
    ("chart_sketch", "*", "woe_df"): lambda f, n, t: _chart(f, n),
    ("chart_sketch", "*", "woe_grp_df"): lambda f, n, t: _chart(f, n, group=True),
    ("score_lens", "*", "roc_df"): lambda f, n, t: _sl("calc_roc", f, n),
    ("score_lens", "*", "pr_df"): lambda f, n, t: _sl("calc_pr", f, n),
    ("score_lens", "*", "pct_df"): lambda f, n, t: _sl("calc_equid_pct", f, n),
    ("Cut_Engine", "*", "df_pvt"): lambda f, n, t: __import__("Velmora.Core.Cut_Engine", fromlist=["x"]).cre_pvt(
        f, _n(n, X3), _n(n, Y)),
    **{("Logit_Desk", q, "model"): lambda f, n, t: _logit(FRAME.rename(columns=n), n)
       for q in ("compute_aic", "compute_bic", "get_lr_statsmodel_summary")},
    ("Scorecard", "*", "model"): lambda f, n, t: _logit(f, n, woe=True),
    ("Scorecard", "*", "bins"): lambda f, n, t: _mapping(f, n),
    ("Trait_Scout", "VarExtractionInsights.plot_woe", "plot_dirname"): _charts_dir,
    ("Grade_Conductor", "Grade_Conductor.plot_bivar_graph", "graph_save_dir"): lambda f, n, t: os.fspath(t),
    ("Grade_Conductor", "Grade_Conductor.plot_bivar_graph", "dirname"): _charts_dir,
    ("Grade_Conductor", "*", "grade_conductor"): lambda f, n, t: _conductor(f, n, t),
    ("Bar_Painter", "*", "sep"): lambda f, n, t: _n(n, Y),
    ("Grade_Mapper", "plot_monotonicity_check", "data"): lambda f, n, t: _mapping(f, n, (X1,)),
    ("Grade_Mapper", "plot_monotonicity_check", "column"): lambda f, n, t: "WOE",
    ("Cut_Engine", "get_bin_range_list", "data"): lambda f, n, t: _mapping(f, n, (X1,)),
    ("Cut_Engine", "get_bin_range_list", "col"): lambda f, n, t: "BIN_RANGE",
    ("Cut_Engine", "cat_2_list", "bin_series"): lambda f, n, t: pd.cut(f[_n(n, X1)], [-np.inf, -0.5, 0.5, np.inf]),
    ("Cut_Engine", "merge_bins", "ilocs"): lambda f, n, t: [0, 1],
    ("Cut_Engine", "*", "points"): lambda f, n, t: [-0.5, 0.0, 0.5],
    ("utils", "*", "data"): lambda f, n, t: __import__("Velmora.WOE.Grade_Mapper", fromlist=["x"]).woe_transform(
        f, _n(n, X1), _n(n, Y), 5)[-1],
    ("utils", "*", "bad_pct"): lambda f, n, t: "BAD_PCT_PER_BIN",
    ("utils", "*", "good_pct"): lambda f, n, t: "GOOD_PCT_PER_BIN",
    ("score_lens", "resturct_gains", "gains_table"): lambda f, n, t: __import__(
        "Velmora.Eval.Perf_Ledger", fromlist=["x"]).get_gains_table(f, _n(n, Y), 5, score=_n(n, S), withSummary=False),
    ("score_lens", "evaluate_performance", "datasets"): lambda f, n, t: {"dev": {"y_true": f[_n(n, Y)],
                                                                                 "y_score": f[_n(n, S)]}},
    ("score_lens", "evaluate_distribution", "datasets"): lambda f, n, t: {"dev": {
        "y_true": f[_n(n, Y)], "y_score": f[_n(n, S)], "y_group": f[_n(n, G)]}},
    ("score_lens", "comparison_performance", "datasets"): lambda f, n, t: {"dev": {
        "y_true": f[_n(n, Y)], "y_score_dict": {"m": f[_n(n, S)]}}},
    ("chart_sketch", "*", "value_name"): lambda f, n, t: "p",
    ("chart_sketch", "*", "exp_values"): lambda f, n, t: [0.2] * 40,
    ("Dask_Bridge", "*", "frame"): lambda f, n, t: _dask(f),
    ("Dask_Bridge", "*", "edges"): lambda f, n, t: np.array([-np.inf, -0.5, 0.5, np.inf]),
    ("Dask_Bridge", "*", "pcts"): lambda f, n, t: [25.0, 50.0, 75.0],
    ("Dask_Bridge", "*", "ranks"): lambda f, n, t: [0, 10],
    ("Dask_Bridge", "*", "categories"): lambda f, n, t: [7.0, 8.0, 9.0],
    ("Dask_Bridge", "quantiles", "keys"): lambda f, n, t: pd.Index(["A", "B"], name=_n(n, G)),
    ("Cipher_Veil", "TextEncryptor.decrypt_dataframe", "data"): lambda f, n, t: __import__(
        "Velmora.Core.Cipher_Veil", fromlist=["x"]).TextEncryptor("velmora-test-key").encrypt_dataframe(f),
    # weights of 0 or more: the count column (the other features hold negative values)
    ("Boost_Desk", "xgbm_quick_train", "wgt_col"): lambda f, n, t: _n(n, X3),
    ("Cipher_Veil", "*", "key"): lambda f, n, t: "velmora-test-key",
    ("Boost_Desk", "GradientBoostingModel.predict_with_base_margin", "base_margin"): lambda f, n, t: 0.0,
    ("Cohort_Divider", "select_sample_seed", "master_df"): lambda f, n, t: f.assign(
        **{_n(n, G): np.where([isinstance(v, str) and v == "A" for v in f[_n(n, G)].tolist()], 1, 2)}),
    ("Cohort_Divider", "select_sample_seed", "model"): lambda f, n, t: _n(n, S),
    ("Spread_View", "*", "benchmark_value"): lambda f, n, t: "A",
    ("Logit_Desk", "get_lr_statsmodel_summary", "feature_names"): lambda f, n, t: [_n(n, c) for c in FEATURES],
    ("Trait_Scout", "CorrelationFilter.calculate_vif", "df"): lambda f, n, t: f[[_n(n, c) for c in FEATURES]],
    ("Logit_Desk", "FeatureSelectionAnalyzer.compute_vif", "data"): lambda f, n, t: f[[_n(n, c) for c in FEATURES]],
    ("Logit_Desk", "FeatureSelectionAnalyzer.correlation_filter", "data"): lambda f, n, t: f[[_n(n, c) for c in FEATURES]],
    ("Verdict_Desk", "Utility_Functions.valid_average", "x"): lambda f, n, t: f[_n(n, X1)],
    ("Tabulon", "kSeries.__init__", "data"): lambda f, n, t: f[_n(n, X1)],
    ("Perf_Ledger", "score_unique_rate", "score"): lambda f, n, t: f[_n(n, S)],
    ("Drift_Gauge", "*", "group_name"): lambda f, n, t: None,
}


def _dask(frame):
    """The frame on dask, each column of the kind it has here (dask would make text of an object column)."""
    import dask
    import dask.dataframe as dd
    with dask.config.set({"dataframe.convert-string": False}):
        return dd.from_pandas(frame, npartitions=2, sort=False)


def _conductor(frame, names, tmp):
    from Velmora.WOE import Grade_Conductor as gc
    c = gc.Grade_Conductor(frame, [_n(names, X1), _n(names, X2)], _n(names, Y), graph_save_dir=os.fspath(tmp))
    c.fit(nbins=5)
    return c


# Methods that work on what an earlier method made: that method, run on the object before the call.
PREPARE = {
    "NumVarBinning.apply_binning": lambda obj, f, n: obj.apt_binning(f, [-0.5, 0.0, 0.5]),
    "LRMaster.eval_calibrated_outcome": lambda obj, f, n: obj.calibrate_model(cv=2),
}


def derived(module, qualname, name, via=None):
    """The maker of a parameter's table; `via`: the method a constructor's object is made for."""
    short = module.rsplit(".", 1)[1]
    return DERIVED.get((short, via, name), DERIVED.get((short, qualname, name), DERIVED.get((short, "*", name))))


# ---- building a call ----------------------------------------------------------------------------------------------

# Entry points that train a model per elimination round: the refusals only.
HEAVY = {"backward_lgbm", "backward_xgbm"}
# Rounds and searches kept small: the attack is about names, not about how long a model trains.
SMALL = {"num_boost_round": 5, "early_stopping_rounds": 2, "n_rounds": 1, "max_iter": 3, "max_iterations": 3,
         "seed_range": range(2)}


def arguments(module, qualname, frame, names, tmp, attacked=None, value=None, via=None):
    """Keyword arguments for a call: frames -> `frame`, column parameters -> their plain names (written as
    `names` renames them), folders -> a folder of `tmp`, the attacked parameter -> `value`."""
    _, params = FUNCS[(module, qualname)]
    kwargs = {}
    for p in params:
        if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        kind = kind_of(module, qualname, p.name)
        if p.name == attacked:
            kwargs[p.name] = value
            continue
        if p.name in SMALL:
            kwargs[p.name] = SMALL[p.name]
            continue
        make = derived(module, qualname, p.name, via)
        if make is not None:
            kwargs[p.name] = make(frame, names, tmp)
            continue
        b = base(kind)
        if b == "frame":
            features = [names.get(c, c) for c in FEATURES]
            if p.name in MODEL_X and all(c in frame.columns for c in features):
                kwargs[p.name] = frame[features]
            elif p.default is p.empty or p.name in ("data", "df", "train_df", "train_data", "expected", "actual",
                                                    "expected_df", "actual_df", "current_data", "oot_df"):
                kwargs[p.name] = frame
        elif b in COLUMN_KINDS:
            plain = plain_name(p.name, kind)
            if plain is not None:
                v = plain
                for old, new in names.items():
                    v = swap(v, old, new)
                kwargs[p.name] = v
            elif p.default is p.empty:
                kwargs[p.name] = X1 if b == "column" else [X1]
        elif b == "folder" and p.default is p.empty:
            kwargs[p.name] = os.fspath(tmp)
        elif b == "path_out" and p.default is p.empty:
            kwargs[p.name] = os.fspath(tmp / f"{p.name}.csv")
        elif b == "flag" and p.name in ("to_show", "toplot", "display", "disp", "plot"):
            kwargs[p.name] = False
        elif p.default is p.empty:
            kwargs[p.name] = free_value(p.name, qualname)
    return kwargs


def owner_class(module, qualname):
    if "." not in qualname:
        return None
    cls_name, meth = qualname.rsplit(".", 1)
    import importlib
    cls = getattr(importlib.import_module(module), cls_name)
    f, _ = FUNCS[(module, qualname)]
    if isinstance(inspect.getattr_static(cls, meth), (staticmethod, classmethod)):
        return None
    return cls


def call(module, qualname, frame, names, tmp, attacked=None, value=None, init_frame=None):
    """Run the entry point as a user would (a method on an object built from the same frame and names, fitted
    when the class has a fit); returns what the call gives back (a new object for __init__, the object
    when a method returns nothing)."""
    np.random.seed(0)
    random.seed(0)
    f, _ = FUNCS[(module, qualname)]
    cls = owner_class(module, qualname)
    kwargs = arguments(module, qualname, frame, names, tmp, attacked, value)
    if cls is None:
        return f(**kwargs)
    if qualname.endswith(".__init__"):
        return cls(**kwargs)
    init_q = f"{cls.__name__}.__init__"
    # (`init_frame`: the object's constructor is given that frame instead)
    obj = cls(**arguments(module, init_q, frame if init_frame is None else init_frame, names, tmp, via=qualname)) \
        if (module, init_q) in FUNCS else cls()
    meth = qualname.rsplit(".", 1)[1]
    refused_fit = None
    if meth not in ("fit",) and (module, f"{cls.__name__}.fit") in FUNCS:
        try:
            obj.fit(**arguments(module, f"{cls.__name__}.fit", frame, names, tmp))
        except Exception as e:  # noqa: BLE001 - a method may need no fit; when it fails, the fit's refusal is the outcome
            refused_fit = e
    if qualname in PREPARE and refused_fit is None:
        PREPARE[qualname](obj, frame, names)
    try:
        out = getattr(obj, meth)(**kwargs)
    except Exception as e:
        if refused_fit is not None:
            raise refused_fit from e
        raise
    plt.close("all")
    return obj if out is None else out


# ---- comparing results ------------------------------------------------------------------------------------------

CALL_DIR = re.compile(r"\S*?/(plain|h\d+|ref|got)(?=/|$)")


def norm(obj, old, new, depth=0):
    """A plain structure of a result; with `old` given, the name `old` is written `new` in it (labels equal
    to it, and inside text)."""
    def n(o):
        return norm(o, old, new, depth + 1)
    if depth > 6:
        return type(obj).__name__
    if isinstance(obj, pd.DataFrame):
        return ("frame", n(list(obj.columns)), n(list(obj.index)), [n(r) for r in obj.to_numpy(dtype=object).tolist()])
    if isinstance(obj, pd.Series):
        return ("series", n(obj.name), n(list(obj.index)), n(obj.to_numpy(dtype=object).tolist()))
    if isinstance(obj, pd.Index):
        return n(list(obj))
    if isinstance(obj, np.ndarray):
        return n(obj.tolist())
    if isinstance(obj, pd.api.extensions.ExtensionArray):
        return n(obj.to_numpy(dtype=object).tolist())
    if isinstance(obj, dict):
        return ("dict", [(n(k), n(v)) for k, v in obj.items()])
    if isinstance(obj, (list, tuple)):
        return [n(v) for v in obj]
    if isinstance(obj, (bool, np.bool_)):
        return bool(obj)
    if isinstance(obj, (int, np.integer)):
        return int(obj)
    if isinstance(obj, (float, np.floating, decimal.Decimal)):
        return float(obj)
    if isinstance(obj, str):
        if old is not None and obj == old:
            return new
        obj = obj.replace(old, str(new)) if old is not None and old in obj else obj
        return CALL_DIR.sub("<dir>", obj)  # the folder each call was given
    if obj is None or isinstance(obj, (pd.Interval, pd.Timestamp)):
        return obj if not isinstance(obj, pd.Interval) else ("interval", float(obj.left), float(obj.right))
    if hasattr(obj, "__dict__") and depth < 2 and type(obj).__module__.startswith("Velmora"):
        return (type(obj).__name__, [(k, n(v)) for k, v in sorted(vars(obj).items()) if not k.startswith("_")])
    return type(obj).__name__


def same(a, b):
    if isinstance(a, float) and isinstance(b, float):
        return (math.isnan(a) and math.isnan(b)) or math.isclose(a, b, rel_tol=1e-7, abs_tol=1e-9)
    if isinstance(a, (list, tuple)) and isinstance(b, (list, tuple)):
        if len(a) != len(b):
            return False
        if all(same(x, y) for x, y in zip(a, b)):
            return True
        # a name that sorts elsewhere may put rows in another order: the same rows in any order
        key = lambda v: repr(v)
        return all(same(x, y) for x, y in zip(sorted(a, key=key), sorted(b, key=key))) if not isinstance(a, tuple) else False
    return type(a) is type(b) and a == b


def listing(root):
    """The files and folders written under `root` (an empty folder the call was given made beforehand is none)."""
    return sorted(str(p.relative_to(root)) for p in root.rglob("*") if not (p.is_dir() and not any(p.iterdir())))


# ---- the attack ---------------------------------------------------------------------------------------------------

def names_in(message, module, qualname):
    """The column parameter a refusal names (the message begins "<parameter>: ...")."""
    said = re.match(r"Argument '(\w+)' has incorrect type", message)
    head = said.group(1) if said else message.split(":", 1)[0]
    known = {p.name for p in FUNCS[(module, qualname)][1]}
    if "." in qualname:
        init = (module, qualname.rsplit(".", 1)[0] + ".__init__")
        known |= {p.name for p in FUNCS.get(init, (None, []))[1]}
    return head if head in known else None


def refusal_call(module, qualname, name, value, frame, tmp):
    """Call the entry point with every frame (and an object's frame) given as `frame`: the binding layer's
    check runs on exactly these values before the body."""
    f, params = FUNCS[(module, qualname)]
    kwargs = {}
    for p in params:
        if p.kind in (p.VAR_POSITIONAL, p.VAR_KEYWORD):
            continue
        k = base(kind_of(module, qualname, p.name))
        if p.name == name:
            kwargs[p.name] = value
        elif k == "frame":
            kwargs[p.name] = frame
        elif p.default is p.empty:
            kwargs[p.name] = {"count": 5, "number": 1.0, "prob": 0.5, "flag": False, "folder": os.fspath(tmp),
                              "path_out": os.fspath(tmp / "out.csv"), "path_in": os.fspath(tmp / "in.csv")}.get(k)
    sig = list(f.__signature__.parameters)
    if sig and sig[0] == "self":
        of = frames_of(kind_of(module, qualname, name), module, qualname)
        self = frame if "self" in of else types.SimpleNamespace(
            **{o.split(".", 1)[1]: frame for o in of if o.startswith("self.")})
        return f(self, **kwargs)
    return f(**kwargs)


PLAIN_RUNS = {}
HOSTILE_RUNS = {}


def renamed_file(path, old, new):
    """A plain call's file under the renamed column: the name written anew, an emptied name as "_" (the file
    name helper's name for nothing)."""
    parts = [seg.replace(old, str(new)) for seg in path.split("/")]
    return "/".join("_" + seg if seg.startswith(".") else seg for seg in parts)


def plain_key(module, qualname, name, plain):
    """The plain call's key: a parameter with a role gets its plain name in every call, so its plain call is
    the entry point's one plain call with that name; a parameter without one is given a name of its own."""
    return (module, qualname) if role_of(kind_of(module, qualname, name)) else (module, qualname, name, repr(plain))


def plain_run(module, qualname, name, plain, tmp):
    """Whether the plain call ran; kept with its result, the frame after it and the files it wrote."""
    key = plain_key(module, qualname, name, plain)
    if key not in PLAIN_RUNS:
        d = tmp / "plain"
        d.mkdir()
        frame = FRAME.copy()
        try:
            got = call(module, qualname, frame, {}, d, name, plain)
        except Exception:
            PLAIN_RUNS[key] = (False, None, None, [])
        else:
            PLAIN_RUNS[key] = (True, got, frame, listing(d))
    return PLAIN_RUNS[key][0]


def attack(module, qualname, name, kind, tmp):
    """{label: outcome} for the five hostile names; outcomes "works", "refused", "refused (no run)"."""
    out = {}
    plain = plain_name(name, kind)
    if plain is None:
        plain = X1 if base(kind) == "column" else [X1]
    make = derived(module, qualname, name)
    if make is not None and isinstance(make(FRAME, {}, tmp), str) and make(FRAME, {}, tmp) in FRAME.columns:
        plain = make(FRAME, {}, tmp)  # the column the plain call is given
    p = first_name(plain)
    frame = FRAME.copy()

    # A tuple: TypeError naming the parameter before the body runs.
    value = swap(plain, p, TUPLE)
    with pytest.raises(TypeError) as raised:
        refusal_call(module, qualname, name, value, frame, tmp)
    assert str(raised.value).startswith(f"{name}: the column name {TUPLE!r} is a tuple"), str(raised.value)
    out["tuple"] = "refused"

    # A duplicate: ValueError naming the parameter and the column, wherever a frame is read.
    of = frames_of(kind, module, qualname)
    if "dups" in kind.split("/"):
        out["duplicate"] = "allowed (dups)"  # names of columns the call leaves out, every copy
    elif of:
        dup = duplicated(frame, p)
        before = dup.copy()
        with pytest.raises(ValueError) as raised:
            refusal_call(module, qualname, name, plain, dup, tmp)
        assert str(raised.value).startswith(f"{name}: column {p!r} selects 2 columns of "), str(raised.value)
        pd.testing.assert_frame_equal(dup, before)
        out["duplicate"] = "refused"
    else:
        out["duplicate"] = "no frame"

    # 0, "" and the long name: the same values as the plain call, or a named refusal before any file.
    if qualname in HEAVY:
        out.update({label: "slow: refusals only" for label in ("0", "''", "long")})
        out["plain run"] = False
        return out
    ran = plain_run(module, qualname, name, plain, tmp)
    first = name == next(n for m, q, n, _ in CASES if (m, q) == (module, qualname))
    for label, hostile in (("0", 0), ("''", ""), ("long", LONG)):
        if not ran:
            out[label] = "no plain run: refusals only"
            continue
        if qualname in SLOW and (label != "0" or not first):
            out[label] = "slow: refusals only"
            continue
        # The same call (the same columns renamed) is made for every parameter that names that column.
        key = (module, qualname, None if role_of(kind) else name, repr(plain), label)
        if key in HOSTILE_RUNS:
            out[label] = HOSTILE_RUNS[key]
            continue
        d = tmp / f"h{len(out)}"
        d.mkdir()
        renamed = rename(frame, p, hostile)
        before = renamed.copy()
        try:
            got = call(module, qualname, renamed, {p: hostile}, d, name, swap(plain, p, hostile))
        except Exception as refused:
            pd.testing.assert_frame_equal(renamed, before)
            msg = str(refused)
            assert isinstance(refused, (ValueError, TypeError)), (label, type(refused).__name__, msg)
            assert listing(d) == [], (label, msg)
            if label == "long":
                assert "file name" in msg, msg
            else:
                assert names_in(msg, module, qualname), msg
            out[label] = HOSTILE_RUNS[key] = "refused"
            continue
        want, want_frame, want_files = PLAIN_RUNS[plain_key(module, qualname, name, plain)][1:]
        assert same(norm(got, None, None), norm(want, p, hostile)), (label, qualname, name)
        assert same(norm(renamed, None, None), norm(want_frame, p, hostile)), (label, qualname, name, "frame")
        assert sorted(listing(d)) == sorted(renamed_file(f, p, hostile) for f in want_files), (listing(d), want_files)
        out[label] = HOSTILE_RUNS[key] = "works"
    out["plain run"] = ran
    return out


@pytest.fixture
def tmp(tmp_path):
    yield tmp_path


# Names a call still takes wrongly or refuses in a library's words, each a fault to mend: strict, so a
# mended one fails here until it leaves the list.
KNOWN_NAMES = {
    ("Scorecard.__init__", "variables"): "a model fitted on the WOE column of the name 0 reads its variable as '0'",
    ("select_sample_seed", "oot_split_col"): "Python's words for the name 0",
    ("select_sample_seed", "tgt_name"): "the name 0 refused naming the inner call's `target`",
    ("get_group_woe_table", "group"): "the name 0 gives another table",
}


# The parameters of one entry point share its plain call and the calls under a renamed column
# (PLAIN_RUNS, HOSTILE_RUNS: per process), so they run on one worker (--dist loadgroup).
@pytest.mark.parametrize("module, qualname, name, kind", [
    pytest.param(*case, marks=[pytest.mark.xdist_group(f"columns:{case[0]}.{case[1]}")] + drawn(case[1]) + (
        [pytest.mark.xfail(strict=True, reason=KNOWN_NAMES[(case[1], case[2])])]
        if (case[1], case[2]) in KNOWN_NAMES else [])) for case in CASES
], ids=[f"{q}.{n}" for _, q, n, _ in CASES])
def test_hostile_column_names_work_as_the_plain_name_or_are_refused_by_name(module, qualname, name, kind, tmp):
    attack(module, qualname, name, kind, tmp)


def test_every_parameter_that_names_a_column_is_declared_a_column_kind():
    # A parameter named like a column (var, col, target, score, group, ...) declared as anything else
    # would skip the column rule: each such exception is listed here with its reason.
    not_columns = {
        # arrays of values, not names
        ("Cut_Engine", "get_decision_tree_binning_edges", "feature"),
        *(("score_lens", f, a) for f in ("calc_equid_dist", "calc_equid_pct", "calc_fixed_pct", "calc_lift_apt",
                                        "calc_pr", "calc_roc") for a in ("y_score", "y_group")),
        ("Boost_Desk", "GradientBoostingModel.fit", "init_score"), ("Boost_Desk", "GradientBoostingModel.fit", "val_init_score"),
        ("Boost_Desk", "LightGBMModel.fit", "init_score"), ("Boost_Desk", "LightGBMModel.fit", "eval_init_score"),
        ("Boost_Desk", "lgb_model", "init_score"), ("Boost_Desk", "lgb_model", "eval_init_score"),
        # mappings and functions: their keys are checked where they are used
        ("score_lens", "plot_kde_curve", "y_score_dict"), ("Verdict_Desk", "Model_Verdict_Desk.get_gains_summary", "grp_disp_metric"),
        ("Verdict_Desk", "Model_Verdict_Desk.multi_group_wrapper", "group_eval_func"),
        *(("Bar_Painter", q, "var_rename") for q in ("WOEPlotter.__init__", "WOEPlotter.plot", "WOEPlotter.plot_group",
                                                     "plot_woe", "plot_woe_group")),
        ("chart_sketch", "plot_woe", "var_rename"), ("chart_sketch", "plot_woe_group", "var_rename"),
        ("Grade_Dossier", "GradeDossier.__init__", "default_var_dict"), ("Grade_Dossier", "GradeDossier.add_group", "var_dict"),
        ("Grade_Dossier", "get_woe_plot_report_new", "var_dict"),
        # a number
        ("Cohort_Divider", "SampleBalancer.__init__", "target_ratio"),
        # the scores themselves; column positions of an array
        ("Perf_Ledger", "score_unique_rate", "score"),
        ("Shift_Tuner", "ShiftTuner.visualize_distribution_comparison", "features"),
        # a frame the method is handed by its own object
        ("Stair_Fitter", "MonotoneWOEBinner.plot_woe_graph", "_df_for_group"),
    }
    suspect = []
    for m, q, _, params in ENTRIES:
        for p in params:
            k = base(kind_of(m, q, p.name))
            if k != "free":
                continue
            if re.search(r"(^|_)(col|cols|colname|var|varlist|dep|tgt|target|score|scr|grp|group|feature|features)(_|$)",
                         p.name) and (m.rsplit(".", 1)[1], q, p.name) not in not_columns:
                suspect.append((m.rsplit(".", 1)[1], q, p.name, k))
    assert not suspect, suspect


def test_the_column_cases_cover_the_table():
    assert len(CASES) >= 240
    assert SLOW <= {q for _, q, _, _ in CASES}     # each entry point left to the name 0 is one of the cases
    assert sum(base(k) == "columns" for *_, k in CASES) >= 70


def tally():
    """The outcome counts of the whole attack (run by hand: python -c 'import test_arg_kinds_columns as t;
    t.tally()' from tests/)."""
    import pathlib
    import tempfile
    counts = collections.Counter()
    entries = collections.defaultdict(set)
    import sys
    for m, q, n, k in CASES:
        with tempfile.TemporaryDirectory() as d:
            try:
                out = attack(m, q, n, k, pathlib.Path(d))
            except BaseException as e:  # noqa: BLE001 - a failing case is counted, the test shows it
                counts["FAILED"] += 1
                print("FAILED", q, n, type(e).__name__, str(e)[:200])
                continue
        ran = out.pop("plain run")
        print(q, n, ran, out, file=sys.stderr, flush=True)
        entries["run" if ran else "refusal-only"].add((m, q))
        for label, o in out.items():
            counts[o] += 1
            counts[(label, o)] += 1
    print(dict(counts), {k: len(v) for k, v in entries.items()}, "parameters", len(CASES))
    return counts, entries
