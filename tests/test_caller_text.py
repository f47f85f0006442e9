"""Caller text that is not valid UTF-8 through every entry that takes a path or a column name.

A column name read with surrogateescape ("inc\\udcffome": a CSV header whose
byte 0xff is not UTF-8) and a path made with os.fsdecode from such bytes must
work like any other name, or be refused with a named error where the output
cannot hold it; never pybind11's "Unable to cast" RuntimeError, and never
after part of the output was written.
"""

import io
import logging
import os
import sys
import types

import numpy as np
import pandas as pd
import pytest

from Sheetwright.Sheetwright import Sheetwright
import Velmora.Core.Cut_Engine as CE
import Velmora.Core.utils as CU
import Velmora.Core.Trend_Probe as TP
import Velmora.Core.Tabulon as TB
import Velmora.Core.Cipher_Veil as CV
import Velmora.Eval.score_lens as SL
import Velmora.Eval.Perf_Ledger as PL
import Velmora.Eval.Verdict_Desk as VD
import Velmora.WOE.Stair_Fitter as SF
import Velmora.WOE.Grade_Mapper as GM
import Velmora.WOE.Bar_Painter as BP
import Velmora.WOE.chart_sketch as CS
import Velmora.WOE.Grade_Conductor as GC
import Velmora.WOE.Grade_Dossier as GD
import Velmora.Feature.Spread_View as SV
import Velmora.Feature.Drift_Gauge as DG
import Velmora.Feature.Trait_Scout as TS
import Velmora.Model.Logit_Desk as LD
import Velmora.Model.Boost_Desk as BD
import Velmora.Model.Prune_Walk as PW
import Velmora.Sample.Cohort_Divider as CD
import Velmora.Sample.Decline_Guess as DGu

# Column names as pandas reads (surrogateescape) a header that is not UTF-8.
NAMES = {"xff": "inc\udcffome", "x80": "\udc80"}
G = "g\udcffrp"        # a grouping column, its values not valid text either
GROUPS = ("a\udcff", "b")
Y = "y"
BOOST = {"n_estimators": 5, "early_stopping_rounds": 2, "verbose": -1}


@pytest.fixture(autouse=True)
def _text_storage_that_holds_surrogates():
    """pandas 3 keeps text in its str dtype, by default stored by pyarrow, which
    holds no lone surrogate: there pandas itself cannot build such a frame or
    select such a column.  Text stored as Python strings (pandas 3 without
    pyarrow, or mode.string_storage "python") holds them, as object columns do
    on pandas 2."""
    if int(pd.__version__.split(".")[0]) < 3:
        yield
        return
    with pd.option_context("mode.string_storage", "python"):
        yield


def frame(c, n=600, seed=3):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    y = (rng.random(n) < 1 / (1 + np.exp(-1.5 * x))).astype(int)
    return pd.DataFrame({c: x, "x2": rng.normal(size=n) + 0.3 * x, Y: y, "flow_id": np.arange(n),
                         G: np.where(np.arange(n) % 2 == 0, *GROUPS), "s2": x + rng.normal(size=n)})


def upath(tmp, *parts):
    """A path below tmp whose last parts hold the byte 0xff (not valid UTF-8)."""
    return os.fsdecode(os.path.join(os.fsencode(tmp), *[p.encode() if isinstance(p, str) else p for p in parts]))


def sketch_table(t, groups=(None,)):
    """A WOE chart table of chart_sketch's layout for the variable t.c."""
    n, n1 = np.array([100.0, 120.0, 140.0]), np.array([5.0, 8.0, 20.0])
    rows = [pd.DataFrame({"Var_Name": t.c, "Bin_No": range(3), "Bin_Value": ["[0, 1)", "[1, 2)", "[2, 3)"],
                          "n": n, "n1": n1, "p": n / n.sum(), "tr": n1 / n, "lift": 1.0,
                          "woe": [-0.2, 0.0, 0.2], "iv": 0.01}) for _ in groups]
    for f, g in zip(rows, groups):
        if g is not None:
            f.insert(3, "Group_Name", g)
    return pd.concat(rows)


def conductor(t):
    gc = GC.Grade_Conductor(t.df, [t.c, "x2"], Y, graph_save_dir="")
    gc.fit(nbins=4)
    return gc


def mapping(t):
    gc = conductor(t)
    return gc.get_mapping_table()


def binner(t):
    return SF.MonotoneWOEBinner([t.c, "x2"], Y).fit(t.df)


def desk(t):
    return VD.Model_Verdict_Desk(t.df, Y, ["s2"], base_score=t.c, min_data_size=50)


def evaluator(t):
    ev = PL.PerformanceEvaluator(Y, t.c, pct_bins=5, dist_bins=5)
    ev.add_dataset("ins", t.df)
    ev.add_dataset("oot\udcff", t.df)
    return ev


def roc(t):
    return SL.calc_roc(t.df[Y], t.df[t.c])


def pct(t):
    return SL.calc_equid_pct(t.df[Y], t.df[t.c], bins=5)


def saved_model(t):
    from sklearn.linear_model import LogisticRegression
    m = LogisticRegression().fit(t.df[[t.c, "x2"]], t.df[Y])
    path = upath(t.out, b"m\xff.skops")
    CU.save_model(m, path)
    return path


def bins_of(t):
    return CE.run_binning(t.df.copy(), t.c, nbins=4, bin_colnames=("_bin_num_" + t.c, "_bin_range_" + t.c))[0]


# (id, call).  `t` carries the frame (t.df), the column name (t.c), the
# temporary folder (t.tmp) and a folder whose name holds the byte 0xff (t.out).
CASES = [
    # Core
    ("run_binning", lambda t: CE.run_binning(t.df.copy(), t.c, nbins=4)),
    ("quick_binning", lambda t: CE.quick_binning(t.df.copy(), t.c, nbins=4)),
    ("chi2_binning", lambda t: CE.chi2_binning(t.df.copy(), t.c, nbins=4, tgt_name=Y)),
    ("super_binning", lambda t: CE.super_binning(t.df.copy(), t.c, Y, nbins=4)),
    ("super_binning_chi2", lambda t: CE.super_binning(t.df.copy(), t.c, Y, nbins=4, chi2_method=True)),
    ("Binning", lambda t: CE.Binning(t.df.copy(), t.c, tgt_name=Y, nbins=4).run()),
    ("NumVarBinning.auto", lambda t: CE.NumVarBinning(t.c).auto_binning(t.df.copy(), Y, max_bins=4)),
    ("NumVarBinning.equi", lambda t: CE.NumVarBinning(t.c).equi_binning(t.df.copy(), bins=4)),
    ("cre_pvt", lambda t: CE.cre_pvt(t.df.round(1), t.c, Y)),
    ("get_bin_range_list", lambda t: CE.get_bin_range_list(
        CE.run_binning(t.df.copy(), t.c, nbins=4, bin_colnames=("n", t.c + "_r"))[0], t.c + "_r")),
    ("calc_woe", lambda t: CU.calc_woe(pd.DataFrame({t.c: [0.2, 0.8], G: [0.6, 0.4]}), t.c, G)),
    ("calc_iv", lambda t: CU.calc_iv(pd.DataFrame({t.c: [0.2, 0.8], G: [0.6, 0.4]}), t.c, G)),
    ("save_load_model", lambda t: CU.load_model(saved_model(t))),
    ("mkdir_if_not_exist", lambda t: CU.mkdir_if_not_exist(upath(t.out, b"new\xff"))),
    ("SlopeCalculator", lambda t: TP.SlopeCalculator(t.df, t.c).calculate_all()),
    ("SlopeCalculator.calculate", lambda t: TP.SlopeCalculator.calculate(t.df, t.c, method="numpy")),
    ("calculate_slope_manual", lambda t: TP.calculate_slope_manual(t.df, t.c)),
    ("calculate_slope_numpy", lambda t: TP.calculate_slope_numpy(t.df, t.c)),
    ("calculate_slope_scipy", lambda t: TP.calculate_slope_scipy(t.df, t.c)),
    ("calculate_slope_sklearn", lambda t: TP.calculate_slope_sklearn(t.df, t.c)),
    ("Tabulon.move_column", lambda t: TB.Tabulon(t.df).move_column(t.c, 2)),
    ("Tabulon.convert_to_vintage", lambda t: TB.Tabulon(
        t.df.assign(**{t.c: "2024-01-05"})).convert_to_vintage(vintage_colname="v" + t.c, by=t.c)),
    ("Tabulon.row_filter_regex", lambda t: TB.Tabulon(t.df).row_filter_regex(col=G, regex="a")),
    ("Tabulon.col_filter_regex", lambda t: TB.Tabulon(t.df).col_filter_regex(regex="inc")),
    ("Tabulon.scale_score", lambda t: TB.Tabulon(t.df.assign(**{t.c: 0.3})).scale_score(t.c)),
    ("Tabulon.proc_freq", lambda t: TB.Tabulon(t.df).proc_freq(G)),
    ("Tabulon.unify_table_col_names", lambda t: TB.Tabulon(t.df).unify_table_col_names(how="uppercase")),
    ("Tabulon.convert_strlist_to_list", lambda t: TB.Tabulon(
        pd.DataFrame({t.c: ["[1, 2]", "[3]"]})).convert_strlist_to_list(t.c)),
    ("TextEncryptor.frame", lambda t: CV.TextEncryptor(key="k").decrypt_dataframe(
        CV.TextEncryptor(key="k").encrypt_dataframe(t.df[[t.c]].astype(str)))),
    ("TextEncryptor.values", lambda t: CV.TextEncryptor(key="k").encrypt_dataframe(t.df[[G]])),
    # Eval
    ("plot_roc_curve", lambda t: SL.plot_roc_curve({"m\udcff": roc(t)}, to_show=False,
                                                   save_path=upath(t.out, b"roc\xff.png"))),
    ("plot_ks_curve", lambda t: SL.plot_ks_curve(roc(t), to_show=False, save_path=upath(t.out, b"ks\xff.png"))),
    ("plot_pr_curve", lambda t: SL.plot_pr_curve({"m\udcff": SL.calc_pr(t.df[Y], t.df[t.c])}, to_show=False,
                                                 save_path=upath(t.out, b"pr\xff.png"))),
    ("plot_gain_curve", lambda t: SL.plot_gain_curve({"m\udcff": pct(t)}, to_show=False,
                                                     save_path=upath(t.out, b"g\xff.png"))),
    ("plot_kde_curve", lambda t: SL.plot_kde_curve(t.df[Y], {"m\udcff": t.df[t.c]}, to_show=False,
                                                   save_path=upath(t.out, b"k\xff.png"))),
    ("evaluate_performance", lambda t: SL.evaluate_performance(
        {"d\udcff": {"y_true": t.df[Y], "y_score": t.df[t.c]}}, to_show=False, save_path=upath(t.out, b"e\xff.png"))),
    ("get_gains_table", lambda t: PL.get_gains_table(t.df.copy(), Y, nbins=4, score=t.c)),
    ("get_gains_table_grp", lambda t: PL.get_gains_table(t.df.copy(), Y, nbins=4, score=t.c, grp_name=G,
                                                          min_data_size=10)),
    ("get_gains_table_by_cust_metrics", lambda t: PL.get_gains_table_by_cust_metrics(
        t.df.copy(), Y, nbins=4, score=t.c, eval_metrics=["x2"])),
    ("GainsTableCalculator", lambda t: PL.GainsTableCalculator(t.df.copy(), Y, nbins=4, score=t.c).calculate()),
    ("cross_risk", lambda t: PL.cross_risk(t.df.copy(), [t.c, "s2"], Y, 3)),
    ("PerformanceEvaluator", lambda t: evaluator(t).evaluate(
        oot_grp_name=G, fig_save_path=upath(t.out, b"f\xff.png"), rpt_save_path=upath(t.out, b"r\xff.csv"),
        min_data_size=10)),
    ("get_perf_summary", lambda t: PL.get_perf_summary(
        t.df, t.df, t.df, Y, t.c, fig_save_path=upath(t.out, b"f\xff.png"),
        rpt_save_path=upath(t.out, b"r\xff.csv"), oot_grp_name=G, min_data_size=10, pct_bins=5, dist_bins=5)),
    ("Verdict.score_correlation", lambda t: desk(t).get_score_correlation()),
    ("Verdict.model_perf_compare", lambda t: desk(t).model_perf_compare(grp_name=G, min_data_size=10)),
    ("Verdict.gains_summary", lambda t: desk(t).get_gains_summary(grp_name=G, disp=False)),
    ("Verdict.cust_metric_summary", lambda t: desk(t).get_cust_metric_summary(eval_metrics=["x2"])),
    ("Verdict.cross_risk_summary", lambda t: desk(t).get_cross_risk_summary(
        cross_agg_dict={"x2": ["mean"]}, nbins=3, disp=False)),
    ("Verdict.multi_group", lambda t: desk(t).multi_group_wrapper(group_name=G)),
    ("Verdict.multi_ylabel", lambda t: desk(t).multi_ylabel_wrapper(ylabels=[Y])),
    ("Verdict.cross_perf_eval", lambda t: desk(t).cross_perf_eval([Y], [t.c, "s2"])),
    ("Verdict.var_analysis", lambda t: desk(t).run_variable_analysis_summary([t.c, "x2"])),
    ("Verdict.pipe", lambda t: (lambda d: d.pipe().group_by(G, min_size=10).apply(d.get_gains_summary, disp=False))(
        desk(t))),
    # WOE
    ("MonotoneWOEBinner.fit", lambda t: binner(t).iv_summary()),
    ("MonotoneWOEBinner.fit_chi2", lambda t: SF.MonotoneWOEBinner([t.c], Y).fit(t.df, chi2_binning=True)),
    ("MonotoneWOEBinner.refine_chi2", lambda t: binner(t).refine_chi2(t.df)),
    ("MonotoneWOEBinner.refine_dtree", lambda t: binner(t).refine_dtree(t.df)),
    ("MonotoneWOEBinner.refine_cate", lambda t: SF.MonotoneWOEBinner(
        [G], Y, cate_feats=[G]).fit(t.df).refine_cate(max_bins=2)),
    ("MonotoneWOEBinner.apply_woe", lambda t: binner(t).apply_woe(t.df)),
    ("MonotoneWOEBinner.load_woe_bins", lambda t: SF.MonotoneWOEBinner([t.c], Y).load_woe_bins(
        binner(t).get_final_bins()).apply_woe(t.df)),
    ("MonotoneWOEBinner.export_woe_report", lambda t: binner(t).export_woe_report(upath(t.out, b"r\xff.xlsx"))),
    ("MonotoneWOEBinner.plot_woe_graph", lambda t: binner(t).plot_woe_graph(upath(t.out, b"c\xff"))),
    ("MonotoneWOEBinner.plot_woe_graph_group", lambda t: binner(t).plot_woe_graph(
        upath(t.out, b"c\xff"), group_name=G, _df_for_group=t.df)),
    ("Grade_Mapper.get_woe_table", lambda t: GM.get_woe_table(t.df, t.c, Y, grp_name=G, nbins=4)),
    ("woe_transform", lambda t: GM.woe_transform(t.df, t.c, Y, 5)),
    ("woe_transformation", lambda t: GM.woe_transformation(t.df, [t.c, "x2"], Y, nbins=4)),
    ("WOETransformer", lambda t: GM.WOETransformer(nbins=4).transform(t.df, [t.c], Y)),
    ("check_monotonicity", lambda t: GM.check_monotonicity(GM.woe_transform(t.df, t.c, Y, 4, drop_bin_info=False)[0], t.c)),
    ("is_monotonic", lambda t: GM.is_monotonic(t.df, t.c)),
    ("plot_monotonicity_check", lambda t: GM.plot_monotonicity_check(
        GM.get_woe_table(t.df, t.c, Y, nbins=4)[0].rename(columns={"WOE": t.c}), t.c)),
    ("mapping_woe", lambda t: GM.mapping_woe(t.df, [t.c], mapping(t))),
    ("convert_single_var_woe", lambda t: GM.convert_single_var_woe(t.df, t.c, lower_mapping(t))),
    ("WOEMappingTransformer", lambda t: GM.WOEMappingTransformer(lower_mapping(t)).transform(t.df, [t.c])),
    ("woe_transform_trelvo", lambda t: GM.woe_transform_trelvo(
        t.df, [t.c], lower_mapping(t, upath(t.out, b"m\xff.csv")))),
    ("Bar_Painter.get_woe_table", lambda t: BP.get_woe_table(bins_of(t), t.c, Y)),
    ("Bar_Painter.plot_woe", lambda t: BP.plot_woe(rows_of(mapping(t), t.c), to_show=False,
                                                   save_dir=t.out, fig_name="w\udcff.png")),
    ("get_mapped_woe_summary", lambda t: BP.get_mapped_woe_summary(t.df, mapping(t), Y, [t.c], grp_name=[G])),
    ("get_mapped_woe_summary_single", lambda t: BP.get_mapped_woe_summary_single(t.df, t.c, mapping(t), Y)),
    ("get_bivar_graph", lambda t: BP.get_bivar_graph(woe_frame(t), [t.c], Y, mapping(t), t.out, group=G)),
    ("chart_sketch.plot_woe", lambda t: CS.plot_woe(sketch_table(t), to_show=False, save_dir=t.out)),
    ("chart_sketch.plot_woe_group", lambda t: CS.plot_woe_group(sketch_table(t, GROUPS), to_show=False,
                                                                save_dir=t.out)),
    ("Bar_Painter.plot_woe_group", lambda t: BP.plot_woe_group(
        BP.get_mapped_woe_summary_grp(t.df, t.c, mapping(t), Y, grp_name=[G]), grp_name=G, to_show=False,
        save_dir=t.out, fig_name="w\udcff.png")),
    ("Grade_Conductor", lambda t: conductor(t).transform(t.df)),
    ("Grade_Conductor.save_load_mapping", lambda t: GC.load_mapping_table(saved_mapping(t))),
    ("Grade_Conductor.plot_bivar_graph", lambda t: conductor(t).plot_bivar_graph(t.df, G, t.out)),
    ("get_overall_woe_table", lambda t: GC.get_overall_woe_table(conductor(t), t.df)),
    ("get_group_woe_table", lambda t: GC.get_group_woe_table(conductor(t), t.df, G)),
    ("Grade_Conductor.remove_folder", lambda t: GC.Grade_Conductor.remove_folder(t.out)),
    ("GradeDossier", lambda t: dossier(t)),
    ("GradeDossier.sheet_named_after_group", lambda t: dossier(t, sheet_name=None)),
    # Feature
    ("plot_distribution", lambda t: SV.plot_distribution(t.df, t.c)),
    ("get_distribution_shift", lambda t: SV.get_distribution_shift(t.df, [t.c], G, GROUPS[0])),
    ("DistributionShiftAnalyzer", lambda t: SV.DistributionShiftAnalyzer(t.df, G, GROUPS[0]).analyze_single_var(t.c)),
    ("proc_means_by_grp", lambda t: SV.proc_means_by_grp(t.df, [t.c], [G])),
    ("calculate_psi", lambda t: DG.calculate_psi(t.df, t.df.iloc[::2], t.c, return_details=True)),
    ("calculate_psi_group", lambda t: DG.calculate_psi(t.df, t.df.iloc[::2], t.c, group_by=G)),
    ("calculate_multivar_psi_two_sets", lambda t: DG.calculate_multivar_psi_two_sets(
        t.df, t.df.iloc[::2], [t.c, "x2"], group_by=G)),
    ("calculate_multigroup_psi_two_sets", lambda t: DG.calculate_multigroup_psi_two_sets(
        t.df, t.df.iloc[::2], [t.c], group_by=G)),
    ("calculate_within_psi", lambda t: DG.calculate_within_psi(t.df, G, t.c)),
    ("calculate_psi_within_dataset", lambda t: DG.calculate_psi_within_dataset(t.df, G, [t.c])),
    ("PSICalculator", lambda t: DG.PSICalculator().calculate(t.df, t.df.iloc[::2], [t.c], group_by=G)),
    ("var_corr_filter", lambda t: TS.var_corr_filter(t.df, [t.c, "x2", "s2"])),
    ("CorrelationFilter", lambda t: TS.CorrelationFilter(t.df, Y).remove_highly_correlated([t.c, "x2", "s2"])),
    ("CorrelationFilter.calculate_vif", lambda t: TS.CorrelationFilter.calculate_vif(t.df[[t.c, "x2"]])),
    ("VarExtractionInsights.report", lambda t: TS.VarExtractionInsights(
        t.df, Y, t.out).get_var_analysis_report(t.df, [t.c, "x2"])),
    ("VarExtractionInsights.plot_woe", lambda t: TS.VarExtractionInsights(t.df, Y, t.out).plot_woe(
        t.df, [t.c], plot_group=G, plot_dirname=os.makedirs(upath(t.out, b"p\xff")) or "p\udcff")),
    # Model
    ("FeatureSelectionAnalyzer", lambda t: LD.FeatureSelectionAnalyzer().chi2_selection(
        t.df.assign(**{t.c: t.df[t.c].abs()}), [t.c, "x2"], Y)),
    ("FeatureSelectionAnalyzer.vif", lambda t: LD.FeatureSelectionAnalyzer().compute_vif(t.df[[t.c, "x2"]])),
    ("FeatureSelectionAnalyzer.corr", lambda t: LD.FeatureSelectionAnalyzer().correlation_filter(t.df[[t.c, "x2"]])),
    ("LRMaster", lambda t: LD.LRMaster().fit(t.df, [t.c, "x2"], Y).get_statsmodel_summary()),
    ("LRMaster.stepwise", lambda t: LD.LRMaster().stepwise_selection(t.df, [t.c, "x2"], Y, verbose=True)),
    ("get_lr_statsmodel_summary", lambda t: LD.get_lr_statsmodel_summary(
        LD.lr_model(t.df[[t.c]], t.df[Y], None, None, {}), t.df[[t.c]], t.df[Y])),
    ("lgbm_quick_train", lambda t: BD.lgbm_quick_train(t.df, t.df, [t.c, "x2"], Y, BOOST)),
    ("xgbm_quick_train", lambda t: BD.xgbm_quick_train(t.df, t.df, [t.c, "x2"], Y, None, BOOST)),
    ("LightGBMModel.save_load", lambda t: boost_roundtrip(t, BD.LightGBMModel(BOOST))),
    ("XGBoostModel.save_load", lambda t: boost_roundtrip(t, BD.XGBoostModel(BOOST))),
    ("backward_lgbm", lambda t: PW.backward_lgbm(t.df, [t.c, "x2", "s2"], Y, num_boost_round=5)),
    ("BackwardVariableEliminator", lambda t: PW.BackwardVariableEliminator(
        t.df, [t.c, "x2", "s2"], Y).run(n_rounds=1, num_boost_round=5)),
    # Sample
    ("CohortDivider.split_df", lambda t: CD.CohortDivider(random_state=1).split_df(t.df, Y, exclude_cols=[G])),
    ("StratifiedSampler.sample", lambda t: CD.StratifiedSampler(random_state=1).sample(t.df, Y, sample_frac=0.5)),
    ("StratifiedSampler.balance", lambda t: CD.StratifiedSampler(target_rate=0.6, random_state=1).balance(t.df, Y)),
    ("select_sample_seed", lambda t: CD.select_sample_seed(
        t.df.assign(**{G: 1 + (np.arange(len(t.df)) % 3 == 0)}), G, t.c, Y, seed_range=(1, 3))),
    ("HardCutoffInferrer", lambda t: DGu.HardCutoffInferrer(Y, t.c).infer(t.df, t.df.drop(columns=Y))),
    ("ParcelingInferrer", lambda t: DGu.ParcelingInferrer(Y, t.c, n_parcels=3).infer(t.df, t.df.drop(columns=Y))),
    ("FuzzyAugmentInferrer", lambda t: DGu.FuzzyAugmentInferrer(Y, t.c).infer(t.df, t.df.drop(columns=Y))),
    ("SimpleAugmentInferrer", lambda t: DGu.SimpleAugmentInferrer(Y, t.c).infer(t.df, t.df.drop(columns=Y))),
]


def saved_mapping(t):
    path = upath(t.out, b"m\xff.csv")
    conductor(t).save_mapping_table(path)
    return path


def rows_of(table, var):
    return table[table["VAR"] == var]


def lower_mapping(t, path=None):
    """The mapping table in the lower-case layout (var_name "<var>_woe"), or its CSV file."""
    m = mapping(t)
    table = pd.DataFrame({"var_name": m["VAR"] + "_woe", "bin_no": m["BIN_NUM"], "bin_value": m["BIN_RANGE"].str.replace("(", "[").str.replace("]", ")"),
                          "woe": m["WOE"], "n": m["N"]})
    if path is None:
        return table
    table.to_csv(path, index=False, errors="surrogateescape")
    return path


def woe_frame(t):
    return GC.transform(t.df, [t.c], mapping(t))


def boost_roundtrip(t, model):
    x, y = t.df[["x2", "s2"]], t.df[Y]
    model.fit(x, y, x, y)
    path = upath(t.out, b"b\xff.skops")
    os.makedirs(os.path.dirname(path), exist_ok=True)
    model.save(path)
    model.load(path)
    return model.predict(x)


def dossier(t, sheet_name="s"):
    charts = upath(t.tmp, b"charts\xff")
    os.makedirs(charts)
    gc = conductor(t)
    gc.plot_bivar_graph(t.df, G, charts)
    em = Sheetwright(upath(t.out, b"d\xff.xlsx"), verbose=True)
    d = GD.GradeDossier(em, GC.transform(t.df, [t.c], gc.get_mapping_table()), [t.c])
    d.add_group(G, charts, sheet_name=sheet_name)
    d.close()


def listing(root):
    """Files and folders below root, as the system's bytes."""
    return sorted(os.fsencode(os.path.relpath(os.path.join(d, f), root))
                  for d, ds, fs in os.walk(root) for f in ds + fs)


# Entries that write below t.out: at the caller's paths (their names hold the
# byte 0xff), or (True) in files named after the variable, which must hold
# the variable's own bytes.
WRITES = dict.fromkeys(
    ["save_load_model", "mkdir_if_not_exist", "plot_roc_curve", "plot_ks_curve", "plot_pr_curve", "plot_gain_curve",
     "plot_kde_curve", "evaluate_performance", "PerformanceEvaluator", "get_perf_summary",
     "MonotoneWOEBinner.export_woe_report", "Bar_Painter.plot_woe", "Bar_Painter.plot_woe_group",
     "Grade_Conductor.save_load_mapping", "GradeDossier", "LightGBMModel.save_load", "XGBoostModel.save_load"],
    False) | dict.fromkeys(
    ["MonotoneWOEBinner.plot_woe_graph", "MonotoneWOEBinner.plot_woe_graph_group", "chart_sketch.plot_woe",
     "chart_sketch.plot_woe_group", "get_bivar_graph", "Grade_Conductor.plot_bivar_graph",
     "VarExtractionInsights.plot_woe"], True)


# Entries whose output keeps the text as UTF-8 refuse every such name:
# LightGBM's and XGBoost's feature names, the encrypted bytes of a cell
# (UnicodeEncodeError), an Excel sheet name (ValueError).
REFUSED = {"lgbm_quick_train": UnicodeEncodeError, "xgbm_quick_train": UnicodeEncodeError,
           "backward_lgbm": UnicodeEncodeError, "BackwardVariableEliminator": UnicodeEncodeError,
           "TextEncryptor.values": UnicodeEncodeError, "GradeDossier.sheet_named_after_group": ValueError}


@pytest.mark.parametrize("name", list(NAMES.values()), ids=list(NAMES))
@pytest.mark.parametrize("case", CASES, ids=[c[0] for c in CASES])
def test_caller_text(case, name, tmp_path, monkeypatch, caplog):
    case_id, call = case
    monkeypatch.chdir(tmp_path)
    # Printed text must be valid UTF-8, as a terminal's stream demands.
    monkeypatch.setattr(sys, "stdout", io.TextIOWrapper(io.BytesIO(), "utf-8", write_through=True))
    caplog.set_level(logging.INFO)
    tmp = os.fsencode(tmp_path)
    t = types.SimpleNamespace(df=frame(name), c=name, tmp=os.fsdecode(tmp), out=upath(tmp, b"out\xff"))
    os.makedirs(t.out)
    refused = REFUSED.get(case_id)
    try:
        call(t)
    except Exception as e:
        if isinstance(e, RuntimeError):
            pytest.fail(f"{case_id}: {e!r}")
        # Refused before any output, where the output cannot hold the name.
        if not (refused and isinstance(e, refused)):
            raise
        assert listing(t.out) == []
    else:
        assert refused is None, f"{case_id} should refuse {name!r}"
        if case_id in WRITES:
            made = listing(t.out)
            if WRITES[case_id]:
                assert any(os.fsencode(name) in m for m in made), made
            else:
                assert made and all(b"\xff" in m for m in made), made
    for r in caplog.records:
        r.getMessage().encode("utf-8")  # messages show such names escaped


@pytest.mark.parametrize("call, shown", [
    (lambda t: SF.MonotoneWOEBinner([t.c], "y\udcff").fit(t.df), r"'y\xff'"),
    (lambda t: binner(t).export_woe_report(upath(t.out, b"r\xff.xlsx")), r"r\xff.xlsx"),
], ids=["error", "log"])
def test_messages_show_such_names_escaped(call, shown, tmp_path, caplog):
    """Our messages and logs name such text as \\xNN, the byte it stands for."""
    caplog.set_level(logging.INFO)
    tmp = os.fsencode(tmp_path)
    t = types.SimpleNamespace(df=frame(NAMES["xff"]), c=NAMES["xff"], tmp=os.fsdecode(tmp),
                              out=upath(tmp, b"out\xff"))
    os.makedirs(t.out)
    try:
        call(t)
        text = "\n".join(r.getMessage() for r in caplog.records)
    except ValueError as e:
        text = str(e)
    assert shown in text
