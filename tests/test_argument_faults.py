"""Arguments as analysts pass them: counts the monotone binner and the eliminator take, column labels pandas
allows but a call cannot use, a chart folder that is not there, a bin count no cap can lower, settings a method
needs, and a saved binner's categories that read like intervals. Each is either honoured or refused by name at
the call, before any work or file."""
import os
import re

import numpy as np
import openpyxl
import pandas as pd
import pytest
from PIL import Image

from Sheetwright.Sheetwright import Sheetwright
from Velmora.Core import Cut_Engine as ce
from Velmora.Core.Cipher_Veil import TextEncryptor
from Velmora.Eval import Verdict_Desk as vd
from Velmora.Feature import Trait_Scout as ts
from Velmora.Model import Prune_Walk as pw
from Velmora.WOE import Bar_Painter as bp
from Velmora.WOE import Grade_Conductor as gc
from Velmora.WOE import Grade_Dossier as gd
from Velmora.WOE import Grade_Mapper as gm
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

rng = np.random.default_rng(11)
N = 400
DF = pd.DataFrame({"x": rng.normal(size=N), "x2": rng.normal(size=N), "y": rng.integers(0, 2, N),
                   "m": rng.choice(["a", "b"], N)})


# ---- 1. the binner's own counts and the eliminator's rounds ------------------------------------------------

def _eliminator():
    return pw.BackwardVariableEliminator(DF, ["x", "x2"], "y", model_type="lgbm")


COUNT_CALLS = {
    "n_init_bins": (lambda v: MonotoneWOEBinner(["x"], "y", n_init_bins=v), "n_init_bins"),
    "min_n_bins": (lambda v: MonotoneWOEBinner(["x"], "y", min_n_bins=v), "min_n_bins"),
    "fit chi2_init_size": (lambda v: MonotoneWOEBinner(["x"], "y").fit(DF, chi2_binning=True, chi2_init_size=v),
                           "chi2_init_size"),
    "refine_chi2 chi2_init_size": (lambda v: MonotoneWOEBinner(["x"], "y").fit(DF).refine_chi2(DF, chi2_init_size=v),
                                   "chi2_init_size"),
    "run n_rounds": (lambda v: _eliminator().run(n_rounds=v), "n_rounds"),
}


@pytest.mark.parametrize("bad", [0, -3, 0.5], ids=["zero", "negative", "fraction"])
@pytest.mark.parametrize("call", COUNT_CALLS)
def test_the_binner_and_eliminator_counts_are_refused_by_name(call, bad):
    fn, name = COUNT_CALLS[call]
    before = DF.copy()
    with pytest.raises(ValueError, match=rf"^{name} must be a positive integer, got {bad}$"):
        fn(bad)
    pd.testing.assert_frame_equal(DF, before)


def test_binner_counts_set_on_the_object_are_checked_at_fit_and_numpy_ints_count():
    b = MonotoneWOEBinner(["x"], "y", n_init_bins=np.int64(5), min_n_bins=np.int64(2))
    assert type(b.n_init_bins) is int and b.n_init_bins == 5
    b.fit(DF)
    assert b._results["x"]["n_bins"] >= 1
    fresh = MonotoneWOEBinner(["x"], "y")
    fresh.min_n_bins = 0
    with pytest.raises(ValueError, match=r"^min_n_bins must be a positive integer, got 0$"):
        fresh.fit(DF)
    assert not fresh._is_fitted


# ---- 2. binner features the binner cannot name ------------------------------------------------------------

@pytest.mark.parametrize("label", [0, ("a", "b")], ids=["int", "tuple"])
def test_binner_refuses_a_non_text_feature_where_it_is_named(label):
    df = DF.copy()
    df[label] = rng.normal(size=N)
    with pytest.raises(TypeError, match=re.escape(f"feature_cols: the column name {label!r} is ")):
        MonotoneWOEBinner([label, "x"], "y")
    with pytest.raises(TypeError, match="^cate_feats: the column name "):
        MonotoneWOEBinner(["x"], "y", cate_feats=[label])
    b = MonotoneWOEBinner(["x"], "y")
    b.feature_cols.append(label)
    with pytest.raises(TypeError, match="feature_cols holds"):
        b.fit(df)
    assert b._results == {} and not b._is_fitted


# ---- 3. a chart folder that is not there ---------------------------------------------------------------------

def _png(path):
    Image.new("RGB", (40, 20), (200, 30, 30)).save(path)


def test_add_group_refuses_a_missing_chart_folder_before_adding_the_sheet(tmp_path):
    data = DF[["x", "m"]].assign(x_woe=DF["x2"])
    book = tmp_path / "r.xlsx"
    dossier = gd.GradeDossier(Sheetwright(str(book), verbose=False), data, ["x"])
    with pytest.raises(ValueError, match="^woe_plot_dir: folder .* does not exist$"):
        dossier.add_group("m", str(tmp_path / "no" / "such"), sheet_name="s")
    not_a_dir = tmp_path / "f.png"
    _png(not_a_dir)
    with pytest.raises(ValueError, match="^woe_plot_dir: .*not a folder"):
        dossier.add_group("m", str(not_a_dir), sheet_name="s")
    charts = tmp_path / "charts"
    charts.mkdir()
    _png(charts / "x.png")
    _png(charts / "x_m.png")
    dossier.add_group("m", str(charts), sheet_name="ok")
    dossier.close()
    assert openpyxl.load_workbook(book).sheetnames == ["ok"]


# ---- 4. a bin count no cap can lower ------------------------------------------------------------------------------

def test_quick_binning_caps_an_upper_bound_and_refuses_one_that_cannot_be_cut():
    # min_bin_prop 0: the count is capped at the row count (an int nbins is an upper bound).
    _, edges = ce.quick_binning(DF, "x", nbins=2**31 - 1, equal_freq=False, min_bin_prop=0)
    assert len(edges) - 1 <= N
    # Past every count's bound: refused by the layer, by name.
    with pytest.raises(ValueError, match=r"^nbins must be at most 2147483647, got 1099511627776$"):
        ce.quick_binning(DF, "x", nbins=2**40, equal_freq=False, min_bin_prop=0)
    # A min_bin_prop too small to cap it: refused by name before any cut point is made.
    for kw in ({"equal_freq": False}, {"equal_freq": False, "include_missing": True}):
        with pytest.raises(ValueError, match=r"^quick_binning: nbins=2147483647 asks for more bins than can be cut"):
            ce.quick_binning(DF, "x", nbins=2**31 - 1, min_bin_prop=1e-300, **kw)


# ---- 7. column labels pandas allows ------------------------------------------------------------------------------

TUPLE = ("a", "b")


def _with(label, df=DF):
    out = df.copy()
    out[label] = rng.normal(size=len(out))
    return out


TUPLE_CALLS = {
    "Grade_Conductor": lambda d, tmp: gc.Grade_Conductor(d, [TUPLE, "x2"], "y", graph_save_dir=""),
    "Grade_Conductor.update_woe": lambda d, tmp: gc.Grade_Conductor(d, ["x2"], "y").update_woe([TUPLE], nbins=4),
    "woe_transformation": lambda d, tmp: gm.woe_transformation(d, [TUPLE, "x2"], "y", nbins=4),
    "get_bivar_graph": lambda d, tmp: bp.get_bivar_graph(d, [TUPLE], "y", pd.DataFrame({"VAR": []}), str(tmp)),
    "VarExtractionInsights.get_var_analysis_report": lambda d, tmp: ts.VarExtractionInsights(
        d, "y", str(tmp)).get_var_analysis_report(d, [TUPLE, "x2"]),
    "GradeDossier": lambda d, tmp: gd.GradeDossier(Sheetwright(str(tmp / "r.xlsx"), verbose=False), d, [TUPLE]),
}


@pytest.mark.parametrize("call", TUPLE_CALLS)
def test_a_tuple_column_name_is_refused_by_name_at_the_call(call, tmp_path):
    d = _with(TUPLE)
    before = d.copy()
    with pytest.raises(TypeError, match=r"^\w+: the column name \('a', 'b'\) is a tuple"):
        TUPLE_CALLS[call](d, tmp_path)
    pd.testing.assert_frame_equal(d, before)
    assert os.listdir(tmp_path) == []


def _conductor_charts(d, v, tmp):
    c = gc.Grade_Conductor(d, [v, "x2"], "y", graph_save_dir=str(tmp))
    c.fit(nbins=4)
    (tmp / "g").mkdir()
    c.plot_bivar_graph(d, "m", "g")
    return {"table": c.woe_dict[v], "files": sorted(os.listdir(tmp / "g"))}


NAME_CALLS = {
    "Grade_Conductor.fit": lambda d, v, tmp: gc.Grade_Conductor(d, [v, "x2"], "y").fit(nbins=4) or None,
    "Grade_Conductor.fit woe": lambda d, v, tmp: _fitted(d, v).woe_dict[v],
    "woe_transformation": lambda d, v, tmp: gm.woe_transformation(d, [v, "x2"], "y", nbins=4),
    "get_bivar_graph (plot_bivar_graph)": _conductor_charts,
    "VarExtractionInsights": lambda d, v, tmp: ts.VarExtractionInsights(d, "y", str(tmp)).get_var_analysis_report(
        d, [v, "x2"]),
}


def _fitted(d, v):
    c = gc.Grade_Conductor(d, [v, "x2"], "y")
    c.fit(nbins=4)
    return c


def _numbers(obj, v):
    """The numbers of a result (a column holding only the variable's name left out)."""
    if isinstance(obj, pd.DataFrame):
        obj = obj[[c for c in obj.columns if obj[c].dtype.kind == "f" or not (obj[c] == v).all()]]
        return obj.select_dtypes("number").to_numpy(dtype=float).ravel()
    if isinstance(obj, dict):
        return _numbers(list(obj.values()), v)
    if isinstance(obj, (tuple, list)):
        return np.concatenate([np.ravel(_numbers(o, v)) for o in obj if isinstance(o, (pd.DataFrame, dict, list, tuple))])
    return obj


@pytest.mark.parametrize("label", [0, "", "dup"], ids=["int", "empty", "duplicate"])
@pytest.mark.parametrize("call", NAME_CALLS)
def test_the_named_calls_take_int_and_empty_names_and_refuse_a_duplicate_by_name(call, label, tmp_path):
    plain = _with("xv")
    (tmp_path / "p").mkdir()
    (tmp_path / "h").mkdir()
    if label == "dup":
        d = pd.concat([plain, plain[["xv"]]], axis=1)
        before = d.copy()
        with pytest.raises(ValueError, match=r"^\w+: column 'xv' selects 2 columns of "):
            NAME_CALLS[call](d, "xv", tmp_path / "h")
        pd.testing.assert_frame_equal(d, before)
        assert os.listdir(tmp_path / "h") == []
        return
    want = NAME_CALLS[call](plain, "xv", tmp_path / "p")
    got = NAME_CALLS[call](plain.rename(columns={"xv": label}), label, tmp_path / "h")
    if isinstance(want, dict):  # the chart files, named after the variable ("" through the file-name helper)
        assert len(got["files"]) == len(want["files"])
        if label == 0:
            assert got["files"] == sorted(f.replace("xv", "0", 1) for f in want["files"])
        want, got = want["table"], got["table"]
    if want is None:
        return
    # the same numbers under either name
    np.testing.assert_allclose(_numbers(got, label), _numbers(want, "xv"))


def test_grade_dossier_names_a_duplicated_variable(tmp_path):
    d = DF[["x", "x2", "m"]].rename(columns={"x2": "x"}).assign(x_woe=1.0)
    with pytest.raises(ValueError, match=r"^valid_varlist: column 'x' selects 2 columns of data"):
        gd.GradeDossier(Sheetwright(str(tmp_path / "r.xlsx"), verbose=False), d, ["x"])


def test_an_int_column_fitted_by_grade_conductor_draws_its_charts(tmp_path):
    d = _with(0)
    conductor = gc.Grade_Conductor(d, [0, "x2"], "y", graph_save_dir=str(tmp_path))
    conductor.fit(nbins=4)
    (tmp_path / "g").mkdir()
    conductor.plot_bivar_graph(d, "m", "g")
    assert sorted(os.listdir(tmp_path / "g")) == ["0.png", "0_m.png", "x2.png", "x2_m.png"]


def test_mapping_table_names_round_trip_or_the_save_refuses(tmp_path):
    d = _with("")
    conductor = gc.Grade_Conductor(d, ["", "x2"], "y")
    conductor.fit(nbins=4)
    path = tmp_path / "map.csv"
    conductor.save_mapping_table(str(path))
    varlist, tables = gc.load_mapping_table(str(path))
    assert varlist == ["", "x2"]
    loaded = gc.Grade_Conductor(d, ["", "x2"], "y")
    loaded.load_mapping_table(str(path))
    pd.testing.assert_frame_equal(loaded.transform(d), conductor.transform(d))

    d0 = _with(0)
    conductor = gc.Grade_Conductor(d0, [0, "x2"], "y")
    conductor.fit(nbins=4)
    for save in (conductor.save_mapping_table, lambda p: gc.save_mapping_table(conductor.woe_dict, p)):
        with pytest.raises(ValueError, match=r"^save_mapping_table: variable 0 \(int\) would load back"):
            save(str(tmp_path / "int.csv"))
    assert not (tmp_path / "int.csv").exists()


# ---- 8. settings a method needs ------------------------------------------------------------------------------

BASE_CALLS = {
    "get_score_correlation": lambda d: d.get_score_correlation(),
    "model_perf_compare": lambda d: d.model_perf_compare(),
    "get_gains_summary": lambda d: d.get_gains_summary(disp=False),
    "get_cross_risk_summary": lambda d: d.get_cross_risk_summary(disp=False),
}


@pytest.mark.parametrize("method", BASE_CALLS)
def test_verdict_desk_without_a_base_score_is_one_named_type_error(method):
    desk = vd.Model_Verdict_Desk(DF.assign(s=DF["x2"].abs()), "y", ["s"])
    with pytest.raises(TypeError, match=rf"^Model_Verdict_Desk\.{method}: base_score is not set"):
        BASE_CALLS[method](desk)


def test_cross_risk_summary_names_the_flow_id_column_it_needs():
    d = DF.assign(b=DF["x"].abs() + 0.1, s=DF["x2"].abs() + 0.1, is_dpd7=DF["y"])
    desk = vd.Model_Verdict_Desk(d, "y", ["s"], base_score="b")
    for agg in (None, {"is_dpd7": ["mean"]}):
        with pytest.raises(ValueError, match=r"^get_cross_risk_summary: the data has no column 'flow_id'"):
            desk.get_cross_risk_summary(cross_agg_dict=agg, disp=False)
    desk = vd.Model_Verdict_Desk(d.assign(flow_id=range(N)), "y", ["s"], base_score="b")
    out = desk.get_cross_risk_summary(cross_agg_dict={"is_dpd7": ["mean"]}, disp=False)
    assert set(out["eval_metric"]) == {"is_dpd7", "flow_id"}


@pytest.mark.parametrize("key, kind", [(None, "NoneType"), (5, "int"), (b"k", "bytes")])
def test_text_encryptor_refuses_a_key_that_is_no_text_when_made(key, kind):
    with pytest.raises(TypeError, match=rf"^key must be a non-empty string, got {kind}$"):
        TextEncryptor(key)
    enc = TextEncryptor("k")
    enc.key = key
    with pytest.raises(TypeError, match=rf"^key must be a non-empty string, got {kind}$"):
        enc.encrypt("abc")


@pytest.mark.parametrize("text, kind", [(None, "NoneType"), (5, "int"), (b"abc", "bytes")])
def test_encrypt_names_the_text_that_is_no_string(text, kind):
    with pytest.raises(TypeError, match=rf"^text must be a string, got {kind}$"):
        TextEncryptor("k").encrypt(text)


# ---- 9. a saved binner's categories that read as intervals -----------------------------------------------------

def test_saved_categories_that_read_as_intervals_reload_with_cate_feats():
    age = rng.integers(18, 70, N)
    d = pd.DataFrame({"age_band": pd.cut(age, [0, 25, 35, 50, 100]).astype(str), "x": rng.normal(size=N),
                      "y": (rng.uniform(size=N) < 0.1 + age / 400).astype(int)})
    fitted = MonotoneWOEBinner(["x"], "y", cate_feats=["age_band"]).fit(d)
    bins = fitted.get_final_bins()
    loaded = MonotoneWOEBinner(feature_cols=[], target_col="y", cate_feats=["age_band"]).load_woe_bins(bins)
    assert loaded._results["age_band"]["is_categorical"]
    assert "is_categorical" not in loaded._results["x"]
    pd.testing.assert_frame_equal(loaded.apply_woe(d), fitted.apply_woe(d))
