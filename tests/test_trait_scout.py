"""Variable-analysis report, guarded folder removal, WOE charts through the
WOE workflow, correlation filter and VIF report."""
import importlib
import logging
import os
import pathlib
import shutil
import sys
import types

import numpy as np
import pandas as pd
import pytest

import Velmora.Eval.Perf_Ledger as pl
import Velmora.Feature.Spread_View as sv
import Velmora.Feature.Trait_Scout as ts

DATA = pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "credit_data.csv"
NUMERIC = ["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price"]
REPORT = ["var", "n_all", "n", "ks_in_gains", "lift_in_gains", "iv", "n_bump", "missing_rate", "min", "mean",
          "max", "n_bins"]


@pytest.fixture(scope="module")
def credit():
    df = pd.read_csv(DATA)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    return df


def test_module_setup():
    assert ts.pd is pd and ts.proc_means_by_grp is sv.proc_means_by_grp
    assert ts.tqdm is importlib.import_module("tqdm").tqdm and ts.logging is logging
    assert ts.logger.name == "Velmora.Feature.Trait_Scout" and ts.logger.level == logging.NOTSET
    assert not ts.logger.handlers


def test_insights_constructor_only_stores(tmp_path):
    v = ts.VarExtractionInsights("d", "y", str(tmp_path / "nowhere"))
    assert (v.nbins, v.equal_freq, v.min_bin_prop, v.precision, v.chi2_method, v.chi2_p, v.init_equi_bins,
            v.tree_binning, v.include_missing, v.seed, v.missing_rate_ref) == \
        (10, True, 0.05, 5, False, 0.9, 5000, True, True, 3407, -999999)
    w = ts.VarExtractionInsights("d", "y", None)
    assert v.spec_values == [] and v.spec_values is not w.spec_values
    assert not (tmp_path / "nowhere").exists()


# ---- variable report on the gains summaries ----------------------------------------------------

def test_report_on_credit_data(credit):
    data = credit.assign(const=1.0, one_value=np.where(credit.index % 2 == 0, 7.0, np.nan))
    before = data.copy()
    v = ts.VarExtractionInsights(data, "target", None)
    r = v.get_var_analysis_report(data, NUMERIC + ["Home", "const", "one_value"])
    pd.testing.assert_frame_equal(data, before)
    assert list(r.columns) == REPORT and r.index.equals(pd.RangeIndex(len(r)))
    # Text (gains TypeError), constant and one-value columns are left out.
    assert sorted(r["var"]) == sorted(NUMERIC)
    assert r["iv"].is_monotonic_decreasing
    for var in ["Seniority", "Income"]:
        row = r.set_index("var").loc[var]
        summary = pl.get_gains_table(data=data, dep="target", score=var, retSummary=True, tree_binning=True,
                                     random_state=3407, fillna=-999999, init_equi_bins=5000, chi2_p=0.9,
                                     include_missing=True, ascending=True)
        assert row["iv"] == round(summary["IV"].iloc[0], 4) and row["n_bins"] == summary["N_BINS"].iloc[0]
        assert row["ks_in_gains"] == summary["KS_IN_GAINS"].iloc[0]
        col = data[var]
        assert row["n_all"] == len(col) and row["n"] == col.count()
        assert row["mean"] == pytest.approx(col.mean(), rel=1e-12)       # statistics are not rounded
    with pytest.raises(KeyError):
        v.get_var_analysis_report(data, ["Age", "nope"])


class FakeGains:
    """Stands in for Perf_Ledger.get_gains_table: a summary row with a given IV per variable."""

    def __init__(self, ivs, type_error=()):
        self.ivs, self.type_error, self.calls = ivs, set(type_error), []

    def __call__(self, **kw):
        self.calls.append(kw)
        if kw["score"] in self.type_error:
            raise TypeError("not a number")
        iv = self.ivs[kw["score"]]
        return pd.DataFrame({"N_BUMP": [1], "MIN_RISK_DEP": [0.0], "MAX_RISK_DEP": [0.1],
                             "KS_IN_GAINS": [iv / 2], "LIFT_IN_GAINS": [1.23456], "IV": [iv], "N_BINS": [5]})


@pytest.fixture
def small():
    rng = np.random.default_rng(0)
    return pd.DataFrame({"a": rng.normal(size=50), "b": rng.normal(size=50), "c": rng.normal(size=50),
                         "d": rng.normal(size=50), "y": rng.integers(0, 2, 50), "y2": rng.integers(0, 2, 50)})


def test_report_iv_cut_and_order(monkeypatch, small):
    fake = FakeGains({"a": 0.30, "b": 0.005, "c": 0.12, "d": 0.009996}, type_error=["b"])
    monkeypatch.setattr(pl, "get_gains_table", fake)
    v = ts.VarExtractionInsights(small, "y", None, seed=9, missing_rate_ref=-1, spec_values=[5])
    r = v.get_var_analysis_report(small, ["a", "b", "c", "d"], dep="y2")
    assert r["var"].tolist() == ["a", "c"]                    # b raised TypeError, d is just under 0.01
    assert r["iv"].tolist() == [0.3, 0.12] and r["lift_in_gains"].tolist() == [1.2346, 1.2346]
    kw = fake.calls[0]
    assert list(kw) == ["data", "dep", "nbins", "precision", "min_bin_prop", "include_missing", "score",
                        "equal_freq", "chi2_method", "chi2_p", "init_equi_bins", "fillna", "spec_values",
                        "retSummary", "tree_binning", "random_state", "ascending"]
    assert (kw["dep"], kw["fillna"], kw["random_state"], kw["spec_values"], kw["retSummary"]) == \
        ("y2", -1, 9, [5], True)
    assert len(v.get_var_analysis_report(small, ["a", "b", "c", "d"], iv_cut=0)) == 3


def test_report_nothing_passes_the_cut(monkeypatch, small, caplog):
    monkeypatch.setattr(pl, "get_gains_table", FakeGains({"a": 0.001, "c": 0.002}))
    v = ts.VarExtractionInsights(small, "y", None)
    with caplog.at_level(logging.INFO, logger="Velmora.Feature.Trait_Scout"):
        r = v.get_var_analysis_report(small, ["a", "c"])
    assert len(r) == 0 and list(r.columns) == REPORT
    assert caplog.records[-1].getMessage() == "WARNING: No variable with IV >= 0.01"
    assert caplog.records[-1].levelno == logging.INFO


def test_report_cut_is_compared_not_evaluated(monkeypatch, small):
    monkeypatch.setattr(pl, "get_gains_table", FakeGains({"a": 0.3}))
    v = ts.VarExtractionInsights(small, "y", None)
    # As query text this would read "IV >= 0 or True"; as a comparison it is refused.
    with pytest.raises(TypeError):
        v.get_var_analysis_report(small, ["a"], iv_cut="0 or True")


def test_report_without_any_summary(monkeypatch, small):
    monkeypatch.setattr(pl, "get_gains_table", FakeGains({}, type_error=["a"]))
    v = ts.VarExtractionInsights(small, "y", None)
    with pytest.raises(ValueError, match="^get_var_analysis_report: no variable of varlist has a summary"):
        v.get_var_analysis_report(small, ["a"])
    with pytest.raises(ValueError):
        v.get_var_analysis_report(small, [])


def test_report_counts_the_marker_as_missing(monkeypatch, small):
    monkeypatch.setattr(pl, "get_gains_table", FakeGains({"a": 0.3}))
    data = small.copy()
    data.loc[:9, "a"] = -999999
    row = ts.VarExtractionInsights(data, "y", None).get_var_analysis_report(data, ["a"]).iloc[0]
    assert (row["n_all"], row["n"]) == (50, 40) and row["missing_rate"] == pytest.approx(0.2)
    assert row["min"] == data["a"].iloc[10:].min()


# ---- remove_folder -------------------------------------------------------------------------------

def test_remove_folder_removes_a_tree(tmp_path):
    tree = tmp_path / "charts"
    (tree / "sub").mkdir(parents=True)
    (tree / "sub" / "a.png").write_bytes(b"x")
    assert ts.VarExtractionInsights.remove_folder(str(tree)) is None
    assert not tree.exists()
    assert ts.VarExtractionInsights(None, "y", None).remove_folder(tmp_path / "missing") is None


@pytest.fixture
def no_rmtree(monkeypatch):
    calls = []
    monkeypatch.setattr(shutil, "rmtree", lambda *a, **k: calls.append(a))
    return calls


@pytest.mark.parametrize("which, reason", [
    ("empty", "the empty path"), ("none", "not a path"), ("root", "filesystem root"),
    ("home", "home directory"), ("above_home", "home directory"), ("cwd", "working directory"),
    ("above_cwd", "working directory"), ("dot", "working directory"), ("link", "symbolic link"),
])
def test_remove_folder_refuses(tmp_path, monkeypatch, caplog, no_rmtree, which, reason):
    home = tmp_path / "users" / "me"
    work = tmp_path / "proj" / "run"
    home.mkdir(parents=True)
    work.mkdir(parents=True)
    (tmp_path / "target").mkdir()
    os.symlink(tmp_path / "target", tmp_path / "link")
    monkeypatch.setenv("HOME", str(home))
    monkeypatch.chdir(work)
    path = {"empty": "", "none": None, "root": os.sep, "home": str(home), "above_home": str(home.parent),
            "cwd": str(work), "above_cwd": str(tmp_path / "proj"), "dot": ".", "link": str(tmp_path / "link")}[which]
    with caplog.at_level(logging.WARNING, logger="Velmora.Feature.Trait_Scout"):
        assert ts.VarExtractionInsights.remove_folder(path) is None
    assert no_rmtree == []
    assert reason in caplog.records[-1].getMessage() and caplog.records[-1].levelno == logging.WARNING
    assert (tmp_path / "target").is_dir()


def test_remove_folder_logs_failures(tmp_path, caplog):
    f = tmp_path / "a_file.txt"
    f.write_text("keep")
    with caplog.at_level(logging.WARNING, logger="Velmora.Feature.Trait_Scout"):
        assert ts.VarExtractionInsights.remove_folder(str(f)) is None
    assert f.exists() and "could not remove" in caplog.records[-1].getMessage()


# ---- plot_woe through the WOE workflow -----------------------------------------------------------

class FakeConductor:
    made = []

    def __init__(self, **kw):
        self.kw, self.calls = kw, []
        FakeConductor.made.append(self)

    def fit(self, **kw):
        self.calls.append(("fit", kw))

    def transform(self, *args):
        self.calls.append(("transform", args))
        return args[0].assign(**{v + "_woe": 0.0 for v in self.kw["varlist"]})

    def plot_bivar_graph(self, *args, **kw):
        self.calls.append(("plot_bivar_graph", args, kw))


@pytest.fixture
def fake_conductor(monkeypatch):
    mod = types.ModuleType("Velmora.WOE.Grade_Conductor")
    mod.Grade_Conductor = FakeConductor
    monkeypatch.setitem(sys.modules, "Velmora.WOE.Grade_Conductor", mod)
    FakeConductor.made = []
    return FakeConductor


def test_plot_woe_drives_the_workflow(tmp_path, fake_conductor, small):
    (tmp_path / "var_analysis_plot").mkdir()
    data = small.assign(a=small["a"].where(small.index > 2), grp=small.index % 2)
    before = data.copy()
    v = ts.VarExtractionInsights(data, "y", str(tmp_path), chi2_method=True, init_equi_bins=50, chi2_p=0.95,
                                 missing_rate_ref=-5)
    assert v.plot_woe(data, ["a", "b"], plot_group="grp") is None
    pd.testing.assert_frame_equal(data, before)
    (gc,) = fake_conductor.made
    assert list(gc.kw) == ["train_data", "varlist", "dep", "graph_save_dir"]
    assert gc.kw["graph_save_dir"] == str(tmp_path) and gc.kw["dep"] == "y"
    filled = gc.kw["train_data"]
    assert filled["a"].iloc[:3].tolist() == [-5, -5, -5] and filled["a"].notna().all()
    (fit_name, fit), (tr_name, tr_args), (plot_name, plot_args, plot_kw) = gc.calls
    assert list(fit) == ["nbins", "equal_freq", "min_bin_prop", "precision", "chi2_config", "tree_binning_seed",
                         "include_missing", "spec_values"]
    assert fit["chi2_config"] == (50, 0.95) and fit["tree_binning_seed"] == 3407
    assert tr_args[0] is filled
    assert "a_woe" in plot_args[0] and plot_kw == {"group": "grp", "dirname": "var_analysis_plot"}

    v2 = ts.VarExtractionInsights(data, "y", None, tree_binning=False)
    v2.plot_woe(data, ["b"], plot_dirname="var_analysis_plot", plot_path=str(tmp_path))
    fit = fake_conductor.made[-1].calls[0][1]
    assert fit["chi2_config"] is None and fit["tree_binning_seed"] is None


def test_plot_woe_checks_the_chart_directory_first(tmp_path, fake_conductor, small):
    v = ts.VarExtractionInsights(small, "y", None)
    with pytest.raises(TypeError, match="no chart directory"):
        v.plot_woe(small, ["a"])
    with pytest.raises(FileNotFoundError):
        v.plot_woe(small, ["a"], plot_path=str(tmp_path))        # var_analysis_plot is not there
    assert fake_conductor.made == []                             # nothing fitted


def test_plot_woe_writes_charts(tmp_path, credit):
    gc = pytest.importorskip("Velmora.WOE.Grade_Conductor")
    assert hasattr(gc, "Grade_Conductor")
    (tmp_path / "var_analysis_plot").mkdir()
    data = credit.assign(month=np.where(credit.index % 2 == 0, "m1", "m2"))
    ts.VarExtractionInsights(data, "target", str(tmp_path)).plot_woe(data, ["Age"], plot_group="month")
    assert {p.name for p in (tmp_path / "var_analysis_plot").iterdir()} >= {"Age.png", "Age_month.png"}


# ---- correlation filter --------------------------------------------------------------------------

def test_var_corr_filter_pairs(credit):
    rng = np.random.default_rng(1)
    x = rng.normal(size=400)
    x = (x - x.mean()) / np.linalg.norm(x - x.mean())
    e = rng.normal(size=400)
    e -= e.mean() + (e @ x) * x                                      # centred and orthogonal to x
    e /= np.linalg.norm(e)
    df = pd.DataFrame({"x": x, "neg": -0.85 * x + np.sqrt(1 - 0.85 ** 2) * e,
                       "z": rng.normal(size=400), "k": 1.0, "x2": x * 2 + 0.01 * rng.normal(size=400)})
    pairs = ts.var_corr_filter(df, ["z", "x", "neg", "k", "x2"])
    assert list(pairs.columns) == ["VAR1", "VAR2", "CORR"] and pairs.index.equals(pd.RangeIndex(3))
    assert list(zip(pairs["VAR1"], pairs["VAR2"])) == [("x", "neg"), ("x", "x2"), ("neg", "x2")]
    # The frame's correlation matrix (pandas 3's Series.corr may differ from it in the last bit).
    exact = df[["x", "neg"]].corr().iloc[0, 1]
    assert pairs["CORR"].iloc[0] == exact == pytest.approx(-0.85, abs=1e-12)
    exact = abs(exact)
    assert len(ts.var_corr_filter(df, ["x", "neg"], corr_cutpoint=exact)) == 0     # strictly greater
    empty = ts.var_corr_filter(df, ["z", "k"])
    assert empty.empty and len(empty.columns) == 0
    spearman = ts.var_corr_filter(df, ["x", "x2"], method="spearman")
    assert spearman["CORR"].iloc[0] == pytest.approx(df[["x", "x2"]].corr("spearman").iloc[0, 1])
    with pytest.raises(KeyError):
        ts.var_corr_filter(df, ["x", "nope"])
    with pytest.raises(ValueError, match="duplicated column name"):
        ts.var_corr_filter(pd.concat([df, df[["x"]]], axis=1), ["x", "z"])


class FakeInsights:
    """Stands in for VarExtractionInsights: a report from fixed IV and KS values,
    rows in descending order of the unrounded IV as the real report gives them."""
    iv, ks, made = {}, {}, []

    def __init__(self, **kw):
        self.kw = kw
        FakeInsights.made.append(kw)

    def get_var_analysis_report(self, data, varlist, dep=None, iv_cut=0.01):
        rows = [{"var": v, "iv": round(self.iv[v], 4), "ks_in_gains": self.ks.get(v, 0.1), "raw": self.iv[v]}
                for v in varlist if v in self.iv and self.iv[v] >= iv_cut]
        r = pd.DataFrame(rows, columns=["var", "iv", "ks_in_gains", "raw"])
        return r.sort_values("raw", ascending=False).drop(columns="raw").reset_index(drop=True)


@pytest.fixture
def abc():
    # A-B and B-C correlated (about 0.71), A-C not.
    rng = np.random.default_rng(2)
    a, c = rng.normal(size=300), rng.normal(size=300)
    return pd.DataFrame({"A": a, "B": a + c, "C": c, "D": rng.normal(size=300), "y": rng.integers(0, 2, 300)})


@pytest.fixture
def fake_insights(monkeypatch):
    monkeypatch.setattr(ts, "VarExtractionInsights", FakeInsights)
    FakeInsights.iv, FakeInsights.ks, FakeInsights.made = {}, {}, []
    return FakeInsights


@pytest.mark.parametrize("iv, kept, dropped", [
    ({"A": 0.30, "B": 0.20, "C": 0.25}, ["A", "C"], ["B"]),
    ({"A": 0.20, "B": 0.30, "C": 0.25}, ["B"], ["A", "C"]),
])
def test_filter_rounds(abc, fake_insights, iv, kept, dropped):
    fake_insights.iv = iv
    cf = ts.CorrelationFilter(abc, "y", corr_cutpoint=0.6)
    assert cf.remove_highly_correlated(["A", "B", "C"]) == kept
    assert cf.filtered_varlist == dropped
    kw = fake_insights.made[0]
    assert (kw["plot_path"], kw["nbins"], kw["include_missing"], kw["missing_rate_ref"], kw["seed"]) == \
        (None, 10, True, -9999999, 42)
    assert "spec_values" not in kw


def test_filter_single_pass_and_record(abc, fake_insights):
    fake_insights.iv = {"A": 0.20, "B": 0.30, "C": 0.25, "D": 0.01}
    cf = ts.CorrelationFilter(abc, "y", corr_cutpoint=0.6)
    record = cf.correlated_dict
    # A's group keeps B; B, already selected, is not judged as a base, so C stays for the next pass.
    assert cf.filter_single_iteration(["D", "A", "B", "C"]) == ["B", "D", "C"]
    assert cf.filtered_varlist == []                               # a single pass leaves it alone
    assert cf.correlated_dict is record and list(record) == ["A"]  # recorded in the object's own dict
    assert cf.correlated_dict["A"]["gains"]["var"].tolist() == ["B", "A"]
    assert cf.correlated_dict["A"]["corr"]["VAR2"].tolist() == ["B"]
    # The same object again: the records are merged without repeated rows.
    cf.remove_highly_correlated(["A", "B", "C"], max_iterations=1)
    assert cf.correlated_dict is record
    assert cf.correlated_dict["A"]["corr"].shape[0] == 1 and len(cf.correlated_dict["A"]["gains"]) == 2
    assert cf.filtered_varlist == ["A"]


def test_filter_metric_ks_ties_and_absent_members(abc, fake_insights):
    fake_insights.iv = {"A": 0.30, "B": 0.20, "C": 0.25}
    fake_insights.ks = {"A": 0.10, "B": 0.40, "C": 0.20}
    for metric in ["KS", "Ks", "ks"]:
        assert ts.CorrelationFilter(abc, "y", 0.6, base_metric=metric).filter_single_iteration(["A", "B", "C"]) \
            == ["B", "C"]
    # Equal at 4 decimals: the higher unrounded IV survives.
    fake_insights.iv = {"A": 0.300001, "B": 0.300004, "C": 0.1}
    assert ts.CorrelationFilter(abc, "y", 0.6).filter_single_iteration(["A", "B", "C"])[0] == "B"
    # A member without a gains summary never survives.
    fake_insights.iv = {"B": 0.01, "C": 0.5}
    cf = ts.CorrelationFilter(abc, "y", 0.6)
    assert cf.remove_highly_correlated(["A", "B", "C"]) == ["C"] and cf.filtered_varlist == ["A", "B"]


def test_filter_without_pairs_returns_the_list(abc, fake_insights):
    names = ["A", "C", "D"]
    cf = ts.CorrelationFilter(abc, "y", 0.6)
    assert cf.filter_single_iteration(names) is names
    assert cf.remove_highly_correlated(names) is names and cf.filtered_varlist == []
    assert fake_insights.made == []


def test_filter_errors(abc, fake_insights):
    fake_insights.iv = {"A": 0.3, "B": 0.2, "C": 0.25}
    cf = ts.CorrelationFilter(abc, "y", 0.6, base_metric="auc")
    with pytest.raises(KeyError, match="auc"):
        cf.filter_single_iteration(["A", "B", "C"])
    assert cf.correlated_dict == {} and len(fake_insights.made) == 1
    fake_insights.iv = {}
    with pytest.raises(IndexError):
        ts.CorrelationFilter(abc, "y", 0.6).filter_single_iteration(["A", "B"])


def test_a_failing_filter_keeps_the_record(fake_insights):
    # Two separate correlated pairs; the second pair has no gains summary, so its round fails.
    # Before: the first pair's entry stayed in correlated_dict after the error.
    rng = np.random.default_rng(4)
    a, c = rng.normal(size=300), rng.normal(size=300)
    df = pd.DataFrame({"A": a, "B": a + 0.1 * rng.normal(size=300), "C": c, "D": c + 0.1 * rng.normal(size=300),
                       "y": rng.integers(0, 2, 300)})
    fake_insights.iv = {"A": 0.3, "B": 0.2}
    cf = ts.CorrelationFilter(df, "y", 0.6)
    old = {"Z": {"corr": pd.DataFrame(), "gains": pd.DataFrame()}}
    cf.correlated_dict = old
    for call in (cf.filter_single_iteration, cf.remove_highly_correlated):
        with pytest.raises(IndexError):
            call(["A", "B", "C", "D"])
        assert cf.correlated_dict is old and list(old) == ["Z"]



def test_filter_on_credit_data(credit):
    cf = ts.CorrelationFilter(credit, "target", corr_cutpoint=0.5)
    kept = cf.remove_highly_correlated(NUMERIC)
    # Seniority-Age and Amount-Price are the correlated pairs; the stronger IV of each stays.
    assert kept == ["Seniority", "Amount", "Time", "Expenses", "Income", "Assets", "Debt"]
    assert cf.filtered_varlist == ["Age", "Price"]
    gains = cf.correlated_dict["Amount"]["gains"]
    assert gains["var"].tolist() == ["Amount", "Price"] and gains["iv"].iloc[0] > gains["iv"].iloc[1]


def uncentred_vif(x):
    """Each column regressed on all the others with no constant: sum(x^2) / SSR."""
    x = np.asarray(x, dtype=float)
    out = []
    for i in range(x.shape[1]):
        rest = np.delete(x, i, axis=1)
        resid = x[:, i] - rest @ np.linalg.lstsq(rest, x[:, i], rcond=None)[0]
        out.append(x[:, i] @ x[:, i] / (resid @ resid))
    return out


def test_vif_report(credit):
    df = credit[["Age", "Time", "Seniority"]]
    r = ts.CorrelationFilter.calculate_vif(df)
    assert list(r.columns) == ["index", "VIF"] and r["index"].tolist() == ["Age", "Time", "Seniority"]
    assert r.index.equals(pd.RangeIndex(3))
    # No intercept: the same figure whatever the installed statsmodels release.
    np.testing.assert_allclose(r["VIF"], uncentred_vif(df.values), rtol=1e-12)
