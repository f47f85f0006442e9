"""Types the stub generator (tools/gen_stubs.py) cannot read from the modules.

The modules give a signature for every callable and annotations for some of
its parameters. What they leave open is filled in from here, in this order:
an entry of CALLABLES for the callable, the runtime annotation, PARAM_NAMES
for the parameter's name, then the default's type (a flag's bool, a count's
int, any other number float, a text default str); else Any.

Edit this file, not the .pyi files: `make stubs` writes those again.
"""

# Parameters with one meaning wherever they appear.
PARAM_NAMES = {
    "path": "str | bytes | os.PathLike[str]",
    "y_true": "ArrayLike",
    "y_score": "ArrayLike",
    "y_pred": "ArrayLike",
    "df": "pd.DataFrame",
}

# Names of integer counts and seeds (an int default stays int; any other
# integer default is typed float, which accepts an int too).
INT_NAMES = {
    "nbins", "bins", "buckets", "init_equi_bins", "dist_bins", "pct_bins", "grp_nbins", "max_bins",
    "equi_bins", "n_bins", "n_features", "n_samples", "num_boost_round", "early_stopping_rounds",
    "n_init_bins", "precision", "random_state", "seed", "n_jobs", "verbose", "dpi", "max_iter", "cv",
    "n_rounds", "min_vars", "n_estimators", "max_depth", "idx", "decimals", "min_data_size", "n",
    "top_n", "k", "n_neighbors", "ncols", "nrows", "row", "col_idx", "n_splits", "cutoff_bins",
}



def is_int_name(name: str) -> bool:
    return (name in INT_NAMES or name.startswith(("n_", "num_"))
            or name.endswith(("_bins", "_nodes", "_rounds", "_iter", "_state", "_seed", "_jobs", "digit", "_size")))


# Count parameters that also take a list of edges.
COUNT_OR_EDGES = {"nbins": "int | Sequence[float]", "bins": "int | Sequence[float]"}

# Per callable ("module.qualname"): parameter types and "return".
CALLABLES: dict[str, dict[str, str]] = {
    "Velmora.Core.Cut_Engine.run_binning": {"data": "pd.DataFrame", "column": "str",
                                           "return": "tuple[pd.DataFrame, list[float]]"},
    "Velmora.Core.Cut_Engine.quick_binning": {"data": "pd.DataFrame", "column": "str"},
    "Velmora.Core.Cut_Engine.super_binning": {"data": "pd.DataFrame", "score": "str", "dep": "str",
                                             "return": "pd.DataFrame"},
    "Velmora.Core.Cut_Engine.chi2_binning": {"data": "pd.DataFrame", "column": "str"},
    "Velmora.Core.Cut_Engine.get_bin_range_list": {"data": "pd.DataFrame", "col": "str",
                                                  "return": "list[float]"},
    "Velmora.Core.utils.save_model": {"model": "Any", "path": "str | bytes | os.PathLike[str]", "return": "None"},
    "Velmora.Core.utils.load_model": {"path": "str | bytes | os.PathLike[str]", "return": "Any"},
    "Velmora.Model.Scorecard.Scorecard.__init__": {"bins": "Any", "model": "Any",
                                                   "rounding": "Literal['nearest', 'rank'] | None",
                                                   "variables": "Sequence[str] | None"},
    "Velmora.Model.Scorecard.Scorecard.score": {"data": "pd.DataFrame", "return": "pd.Series | pd.DataFrame"},
    "Velmora.Model.Scorecard.Scorecard.probability": {"scores": "float | ArrayLike | pd.Series",
                                                      "return": "float | np.ndarray | pd.Series"},
    "Velmora.Model.Scorecard.Scorecard.save": {"return": "None"},
    "Velmora.Model.Scorecard.Scorecard.load": {"return": "Scorecard"},
    "Velmora.Model.Scorecard.Scorecard.to_excel": {"return": "None"},
    "Velmora.Core.Dask_Bridge.is_dask": {"obj": "Any", "return": "bool"},
    "Velmora.Core.utils.get_feature_names": {"return": "list[str]"},
    "Velmora.Eval.Perf_Ledger.get_gains_table": {"data": "pd.DataFrame", "return": "pd.DataFrame"},
    "Velmora.Eval.score_lens.calc_roc": {"return": "pd.DataFrame"},
    "Velmora.Eval.score_lens.summarize_roc": {"return": "dict[str, Any]"},
    "Velmora.Eval.score_lens.calc_equid_pct": {"return": "pd.DataFrame"},
    "Velmora.Eval.score_lens.evaluate_performance": {"return": "pd.DataFrame"},
    "Velmora.Eval.score_lens.comparison_performance": {"return": "pd.DataFrame"},
    "Velmora.Feature.Drift_Gauge.calculate_multivar_psi_two_sets": {"return": "pd.DataFrame"},
    "Velmora.Feature.Drift_Gauge.calculate_within_psi": {"return": "pd.DataFrame"},
    "Velmora.WOE.Stair_Fitter.MonotoneWOEBinner.apply_woe": {"data": "pd.DataFrame", "return": "pd.DataFrame"},
    "Velmora.WOE.Stair_Fitter.MonotoneWOEBinner.iv_summary": {"return": "pd.DataFrame"},
    "Velmora.WOE.Grade_Conductor.Grade_Conductor.transform": {"return": "pd.DataFrame"},
    "Velmora.WOE.Grade_Conductor.Grade_Conductor.get_mapping_table": {"return": "pd.DataFrame"},
    "Velmora.WOE.Stair_Fitter.MonotoneWOEBinner.refine_chi2": {"return": "MonotoneWOEBinner"},
    "Velmora.WOE.Stair_Fitter.MonotoneWOEBinner.refine_dtree": {"return": "MonotoneWOEBinner"},
    "Velmora.WOE.Stair_Fitter.MonotoneWOEBinner.load_woe_bins": {"return": "MonotoneWOEBinner"},
    "Velmora.WOE.Stair_Fitter.MonotoneWOEBinner.plot_woe_graph": {"return": "None"},
    "Velmora.WOE.Grade_Conductor.Grade_Conductor.fit": {"return": "None"},
    "Velmora.WOE.Grade_Conductor.Grade_Conductor.save_mapping_table": {"return": "None"},
    "Velmora.WOE.Grade_Conductor.Grade_Conductor.load_mapping_table": {"return": "None"},
    "Velmora.WOE.Grade_Mapper.mapping_woe": {"data": "pd.DataFrame", "return": "pd.DataFrame"},
    "Velmora.Eval.Perf_Ledger.tie_score_rate": {"data": "pd.DataFrame", "score": "str", "return": "float"},
    "Velmora.Model.Boost_Desk.GradientBoostingModel.predict": {"return": "np.ndarray[Any, Any]"},
    "Velmora.Model.Boost_Desk.GradientBoostingModel.roc_auc": {"return": "float"},
    "Velmora.Model.Boost_Desk.GradientBoostingModel.brier_score": {"return": "float"},
    "Velmora.Model.Logit_Desk.LRMaster.stepwise_selection": {"return": "list[str]"},
    "Velmora.Model.Logit_Desk.LRMaster.get_aic": {"return": "float"},
    "Velmora.Model.Logit_Desk.LRMaster.get_bic": {"return": "float"},
    "Velmora.Model.Logit_Desk.LRMaster.get_statsmodel_summary": {"return": "pd.DataFrame"},
    "Velmora.Core.Tabulon.Tabulon.__init__": {"data": "Any"},
    "Velmora.Core.Tabulon.kSeries.__init__": {"data": "Any"},
}

# Instance attributes a class sets on its objects ("module.Class": {name: type});
# the class itself does not hold them, so the generator cannot see them.
ATTRIBUTES: dict[str, dict[str, str]] = {
    "Velmora.Model.Scorecard.Scorecard": {
        "table": "pd.DataFrame", "variables": "list[str]", "intercept": "float", "base_score": "float",
        "rounding_error": "float", "min_score": "float", "max_score": "float",
    },
    "Velmora.Model.Logit_Desk.FeatureSelectionAnalyzer": {"selected_features_": "list[str]"},
}

# Callables whose return type follows an argument: the @overload variants
# ("module.qualname": [signature text after the name, ...]), written in
# place of the one signature. The last variant takes every call the runtime
# takes.
OVERLOADS: dict[str, list[str]] = {
    "Velmora.Model.Scorecard.Scorecard.score": [
        "(self, data: pd.DataFrame, detail: Literal[False] = False) -> pd.Series",
        "(self, data: pd.DataFrame, detail: Literal[True]) -> pd.DataFrame",
        "(self, data: pd.DataFrame, detail: bool = False) -> pd.Series | pd.DataFrame",
    ],
    "Velmora.Model.Scorecard.Scorecard.probability": [
        "(self, scores: pd.Series) -> pd.Series",
        "(self, scores: float) -> float",
        "(self, scores: float | ArrayLike | pd.Series) -> float | np.ndarray[Any, Any] | pd.Series",
    ],
    "Velmora.Feature.Drift_Gauge.calculate_psi": [
        "(expected: pd.DataFrame | pd.Series, actual: pd.DataFrame | pd.Series, target_col: str, buckets: int = 10,"
        " equal_freq: bool = True, group_by: None = None, return_details: Literal[False] = False,"
        " min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5) -> float",
        "(expected: pd.DataFrame | pd.Series, actual: pd.DataFrame | pd.Series, target_col: str, buckets: int = 10,"
        " equal_freq: bool = True, group_by: None = None, *, return_details: Literal[True],"
        " min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5) -> tuple[float, pd.DataFrame]",
        "(expected: pd.DataFrame | pd.Series, actual: pd.DataFrame | pd.Series, target_col: str, buckets: int = 10,"
        " equal_freq: bool = True, group_by: str | Sequence[str] | None = None, return_details: bool = False,"
        " min_bin_prop: float = 0.05, content: float = 1e-06, precision: int = 5)"
        " -> float | pd.DataFrame | tuple[float, pd.DataFrame] | tuple[dict[Any, Any], dict[Any, Any]]",
    ],
}
