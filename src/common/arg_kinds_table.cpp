// The declared kind of every public parameter of the modules: one row per
// public function or method ("qualname: parameter=kind ..."), under its
// module's name; the kinds and their options are described in
// arg_kinds.hpp.  The binding layer checks each argument against its kind
// before the function's body runs, and tests/test_arg_kinds.py calls every
// entry point with the hostile values of each kind.  A public parameter
// missing here fails that test: a new parameter gets its kind here.
// (self and cls of methods are not listed.)
namespace vm {

// Holds one raw string, read at run time as plain text, so a mistake in a row is not caught when
// this compiles. The extern declaration is needed because a const pointer at namespace scope
// otherwise has internal linkage, and other source files could not link to it. The text starts
// with a newline, long rows continue on indented lines, and a row without parameters keeps its
// colon. A parameter's name ends at the first equals sign, since options hold more:
// y=free/role=target/binary/len=x gives y the kind free, then role=target, binary and len=x, which
// names the sibling parameter x.
extern const char* const kArgKindTable;
const char* const kArgKindTable = R"table(
[Velmora.Core.Cipher_Veil]
TextEncryptor.__init__: key=free suffix=free
TextEncryptor.encrypt: text=free
TextEncryptor.decrypt: encrypted_text=free
TextEncryptor.encrypt_dataframe: data=frame/unique
TextEncryptor.decrypt_dataframe: data=frame/unique

[Velmora.Core.Dask_Bridge]
add_counts: a=free b=free
bin_counts: frame=frame column=column/role=feature edges=free target=column/role=target right=flag include_lowest=flag precision=free
    fillna=free exclude=free
check_columns: frame=frame columns=columns/role=key numeric=columns/role=key who=free targets=free
code_counts: frame=frame column=column/role=feature categories=free target=column/role=target
column_stats: frame=frame columns=columns/role=key precision=free fillna=free exclude=free
compute: collections=free desc=free
held_columns: frame=frame columns=columns/role=key
is_dask: obj=free
known_categories: frame=frame columns=columns/role=key
map_reduce: frame=frame kernel=free args=free combine=free desc=free part_args=free finish=free
merge_keys: a=free b=free
merge_stats: a=free b=free
order_stats: frame=frame columns=columns/role=key ranks=free precision=free fillna=free exclude=free
quantiles: frame=frame columns=columns/role=key pcts=free precision=free fillna=free exclude=free by=columns/role=group keys=free
together: calls=free desc=free

[Velmora.Core.Cut_Engine]
Binning.__init__: data=frame column=column/role=feature tgt_name=column/role=target nbins=count/edges precision=count/zero/none/max=15
    min_bin_prop=prob include_missing=flag equal_freq=flag bin_colnames=free ascending=flag right=flag
    include_lowest=flag tree_binning=flag chi2_method=flag chi2_p=free init_equi_bins=count fillna=free
    spec_values=free random_state=seed/none
Binning.run_quick_binning:
Binning.run_chi2_binning: init_points=free
Binning.run:
Binning.get_result: return_edges=flag
NumVarBinning.__init__: var_name=column/role=feature spec_values=free spec_digit=count/zero/max=15
NumVarBinning.calc_equi_cutpoints: df=frame bins=count equi_method=free
NumVarBinning.modify_cutpoints: df=frame points=free
NumVarBinning.apt_binning: df=frame points=free modify=flag
NumVarBinning.equi_binning: df=frame bins=count equi_method=free
NumVarBinning.apply_binning: df=frame
NumVarBinning.auto_binning: df=frame tgt_name=column/role=target max_bins=count min_prop_in_bin=prob equi_bins=count
    equi_method=free init_points=free binning_criteria=free chi2_p=free
cat_2_list: bin_series=frame/any/unique
chi2_auto_binning: df_pvt=frame max_bins=free min_cnt_in_bin=free p=free
chi2_binning: data=frame column=column/role=feature nbins=count/edges precision=count/zero/none/max=15 min_bin_prop=prob
    tgt_name=column/role=target include_missing=flag equal_freq=flag bin_colnames=free ascending=flag chi2_p=free
    init_equi_bins=count fillna=free spec_values=free init_points=free
cre_pvt: df=frame var_name=column/role=feature tgt_name=column/role=target
get_bin_range: edges=free precision=count/zero/none/max=15 ascending=flag left_sign=free right_sign=free
get_bin_range_list: data=frame col=column/role=feature
get_decision_tree_binning_edges: feature=free/role=feature target=column/role=target max_leaf_nodes=count min_samples_leaf=free
    random_state=seed/none missing_ref_value=free spec_values=free
get_max_nbins: data=frame/unique nbins=count min_bin_prop=prob
merge_bins: df_pvt=frame ilocs=free
observed_laplace: observed=free digit=free
quick_binning: data=frame/dask column=column/role=feature labels=free nbins=count/edges precision=count/zero/none/max=15
    equal_freq=flag right=flag include_lowest=flag min_bin_prop=prob ascending=flag include_missing=flag
    tree_binning=flag target=column/role=target random_state=seed/none fillna=free spec_values=free
run_binning: data=frame/dask column=column/role=feature nbins=count/edges precision=count/zero/none/max=15 min_bin_prop=prob
    include_missing=flag equal_freq=flag bin_colnames=free ascending=flag right=flag include_lowest=flag
    tree_binning=flag target=column/role=target random_state=seed/none spec_values=free
super_binning: data=frame/dask score=column/role=score dep=column/role=target nbins=count/edges precision=count/zero/none/max=15
    min_bin_prop=prob include_missing=flag equal_freq=flag chi2_method=flag chi2_p=free init_equi_bins=count
    fillna=free spec_values=free tree_binning=flag random_state=seed/none return_edges=flag ascending=flag
    bin_colnames=free

[Velmora.Core.Tabulon]
Tabulon.__init__: data=frame/any/dups args=free kwargs=free
Tabulon.move_column: colname=column/of=self/role=key idx=free inplace=flag
Tabulon.convert_to_vintage: vintage_colname=column/of=self/role=group by=column/of=self/role=group inplace=flag
Tabulon.col_filter_regex: regex=free case_sensitive=flag inplace=flag
Tabulon.row_filter_regex: col=column/of=self/role=feature regex=free case_sensitive=flag as_index=flag inplace=flag
Tabulon.scale_score: pb_score=column/of=self/role=score
Tabulon.proc_freq: var=column/of=self/role=feature
Tabulon.unify_table_col_names: how=free inplace=flag
Tabulon.convert_strlist_to_list: col=column/of=self/role=feature
Tabulon.to_pdDataFrame: inplace=flag
kSeries.__init__: data=frame/any args=free kwargs=free
kSeries.to_pdSeries: inplace=flag
kSeries.odds_score:
kSeries.scale_score:
kSeries.proc_freq:

[Velmora.Core.Trend_Probe]
SlopeCalculator.__init__: data=frame column=column/role=feature
SlopeCalculator.calculate_sklearn:
SlopeCalculator.calculate_scipy:
SlopeCalculator.calculate_numpy:
SlopeCalculator.calculate_manual:
SlopeCalculator.calculate_all:
SlopeCalculator.calculate: data=frame column=column/role=feature method=free
calculate_slope_manual: data=frame column=column/role=feature
calculate_slope_numpy: data=frame column=column/role=feature
calculate_slope_scipy: data=frame column=column/role=feature
calculate_slope_sklearn: data=frame column=column/role=feature

[Velmora.Core.utils]
calc_iv: data=frame bad_pct=free good_pct=free
calc_woe: data=frame bad_pct=free good_pct=free
get_feature_names: model=free
load_model: path=path_in
mkdir_if_not_exist: path=folder/mkdir
save_model: model=free path=path_out

[Velmora.Eval.Perf_Ledger]
GainsTableCalculator.__init__: data=frame dep=column/role=target nbins=count/edges precision=count/zero/none/max=15
    min_bin_prop=prob include_missing=flag score=column/role=score model=free varlist=columns/role=feature equal_freq=flag
    chi2_method=flag chi2_p=prob init_equi_bins=count fillna=free spec_values=free tree_binning=flag
    random_state=seed/none ascending=flag
GainsTableCalculator.calculate: grp_name=column/of=self.data/role=group min_data_size=count/zero grp_colname=column/of=self.data/role=group sync_range=flag
    retSummary=flag withSummary=flag wholeGroup=flag add_func=free
PerformanceEvaluator.__init__: tgt_name=column/role=target scr_name=column/role=score model=free feature_cols=columns/role=feature dist_bins=count/max=1000
    pct_bins=count/max=1000 precision=count/zero/none/max=15 min_bin_prop=prob include_missing=flag equal_freq=flag
    chi2_method=flag init_equi_bins=count chi2_p=prob tree_binning=flag random_state=seed/none
PerformanceEvaluator.add_dataset: name=free data=frame/unique/dask
PerformanceEvaluator.evaluate: oot_grp_name=column/role=group min_data_size=count/zero grp_colname=column/role=group
    fig_save_path=path_out/none rpt_save_path=path_out/none to_show=flag display=flag gains_table=flag
    benchmark_dataset=free
cross_risk: data=frame/dask score_list=columns/role=score dep=column/role=target nbins=count/edges agg_col=column/role=value
    precision=count/zero/none/max=15 min_bin_prop=prob include_missing=flag equal_freq=flag binning_numeric=free
    agg_func=free chi2_method=flag chi2_p=prob init_equi_bins=count fillna=free spec_values=free
    tree_binning=flag random_state=seed/none
get_gains_table: data=frame/dask dep=column/role=target nbins=count/edges precision=count/zero/none/max=15 min_bin_prop=prob
    include_missing=flag score=column/role=score model=free varlist=columns/role=feature equal_freq=flag chi2_method=flag
    grp_name=column/role=group min_data_size=count/zero grp_colname=column/role=group sync_range=flag chi2_p=prob
    init_equi_bins=count fillna=free spec_values=free retSummary=flag tree_binning=flag random_state=seed/none
    ascending=flag withSummary=flag wholeGroup=flag add_func=free
get_gains_table_by_cust_metrics: data=frame dep=column/role=target nbins=count/edges precision=count/zero/none/max=15
    min_bin_prop=prob include_missing=flag score=column/role=score model=free varlist=columns/role=feature equal_freq=flag
    chi2_method=flag grp_name=column/role=group min_data_size=count/zero grp_colname=column/role=group sync_range=flag chi2_p=prob
    init_equi_bins=count fillna=free spec_values=free tree_binning=flag random_state=seed/none ascending=flag
    eval_metrics=columns/role=value metric_agg_func=free withSummary=flag
get_perf_summary: train=frame/dask validation=frame/dask oot=frame/dask tgt_name=column/role=target scr_name=column/role=score model=free
    feature_cols=columns/role=feature fig_save_path=path_out/none rpt_save_path=path_out/none to_show=flag display=flag
    dist_bins=count/max=1000 pct_bins=count/max=1000 precision=count/zero/none/max=15 min_bin_prop=prob include_missing=flag
    equal_freq=flag chi2_method=flag init_equi_bins=count chi2_p=prob oot_grp_name=column/role=group
    min_data_size=count/zero grp_colname=column/role=group tree_binning=flag random_state=seed/none gains_table=flag
score_unique_rate: data=frame/dups score=free/role=score
tie_score_rate: data=frame score=column/role=score

[Velmora.Eval.Verdict_Desk]
EvaluationPipeline.__init__: m_eval=free data=frame/unique
EvaluationPipeline.group_by: group_name=column/of=self.original_data/role=group min_size=count/zero group_var_name=column/of=self.original_data/role=key
EvaluationPipeline.subset_by: condition_dict=free name=free min_size=count/zero
EvaluationPipeline.apply: func=free kwargs=free
Model_Verdict_Desk.__init__: data=frame dep=column/role=target comp_scrlist=columns/list/role=score model=free base_score=column/role=score
    min_data_size=count/zero equal_freq=flag precision=count/zero/none/max=15 chi2_method=flag chi2_p=prob
    init_equi_bins=count tree_binning=flag random_seed=seed nbins=count min_bin_prop=prob include_missing=flag
    missing_rate_ref=free excel_path=path_out/none fillna=free spec_values=free
Model_Verdict_Desk.get_base_score: scorename=column/of=self.data/role=score disp=flag
Model_Verdict_Desk.get_score_correlation: score_list=columns/of=self.data/list/role=score method=free
Model_Verdict_Desk.model_perf_compare: data=frame grp_name=column/role=group dist_bins=count/max=1000 pct_bins=count/max=1000
    min_data_size=count/zero sync_data_size=flag
Model_Verdict_Desk.get_gains_summary: data=frame grp_name=column/role=group disp=flag grp_disp_metric=free
    grp_nbins=count withSummary=flag add_func=free sync_range=flag spec_values=free include_missing=flag
    fillna=free
Model_Verdict_Desk.get_cust_metric_summary: eval_metrics=columns/of=self.data/list/role=value metric_agg_func=free withSummary=flag
    spec_values=free
Model_Verdict_Desk.get_cross_risk_summary: cross_agg_dict=free nbins=count equal_freq=flag disp=flag
    spec_values=free
Model_Verdict_Desk.multi_subset_wrapper: condition_dict=free subset_var_name=column/of=self.data/role=group func=free
    min_subset_size=count/zero kwargs=free
Model_Verdict_Desk.multi_ylabel_wrapper: ylabels=columns/of=self.data/role=target ylabel_var_name=column/of=self.data/role=key eval_func=free kwargs=free
Model_Verdict_Desk.multi_group_wrapper: group_name=column/of=self.data/role=group group_var_name=column/of=self.data/role=key group_eval_func=free
    min_subset_size=count/zero kwargs=free
Model_Verdict_Desk.multi_dim_eval: condition_dict=free eval_ylabels=columns/of=self.data/role=target grp_namelist=columns/of=self.data/role=group
    eval_func=free subset_var_name=column/of=self.data/role=group ylabel_var_name=column/of=self.data/role=key var_name=column/of=self.data/role=key value_name=column/of=self.data/role=key kwargs=free
Model_Verdict_Desk.cross_perf_eval: bad_list=columns/list/role=target scr_list=columns/list/role=score data=frame eval_metric=free melt=flag
Model_Verdict_Desk.run_variable_analysis_summary: varlist=columns/list/role=feature data=frame dep=column/role=target nbins=count/none
    equal_freq=flag min_bin_prop=prob/none precision=count/zero/none/max=15 chi2_method=flag chi2_p=prob/none
    init_equi_bins=count/none tree_binning=flag include_missing=flag missing_rate_ref=free seed=seed/none
    spec_values=free
Model_Verdict_Desk.pipe: data=frame/unique
Utility_Functions.valid_average: x=frame/any

[Velmora.Eval.score_lens]
calc_equid_dist: y_true=free/role=target y_score=scores/role=score y_group=free/role=group bins=count
calc_equid_pct: y_true=free/role=target y_score=scores/role=score y_group=free/role=group bins=count ascending=flag
calc_fixed_pct: y_true=free/role=target y_score=scores/role=score y_group=free/role=group bin_edges=free ascending=flag
calc_lift_apt: y_true=free/role=target y_score=scores/role=score start=number/zero stop=number/zero step=number score_ascending=flag
calc_pr: y_true=free/role=target y_score=scores/role=score
calc_roc: y_true=free/role=target y_score=scores/role=score
comparison_performance: datasets=free/holds=y_true:target,y_score_dict:score/dask pct_bins=count/max=1000 square_figsize=number fontdicts=free to_show=flag
    save_path=path_out/none
evaluate_distribution: datasets=free/holds=y_true:target,y_score:score,y_group:group/dask dist_bins=count/max=1000 square_figsize=number fontdicts=free toplot=flag
    save_path=path_out/none
evaluate_performance: datasets=free/holds=y_true:target,y_score:score/dask dist_bins=count/max=1000 pct_bins=count/max=1000 square_figsize=number fontdicts=free
    to_show=flag save_path=path_out/none gains_table=flag equal_freq=flag pct_bin_edges=free
plot_cumdist_curve: dist_dfs=free square_figsize=number fontdicts=free to_show=flag save_path=path_out/none
plot_cumpct_curve: pct_dfs=free square_figsize=number fontdicts=free to_show=flag save_path=path_out/none
plot_dist_curve: dist_dfs=free square_figsize=number fontdicts=free to_show=flag save_path=path_out/none
plot_gain_curve: pct_dfs=free square_figsize=number fontdicts=free to_show=flag save_path=path_out/none
plot_kde_curve: y_true=free/role=target y_score_dict=free bins=count square_figsize=number fontdicts=free to_show=flag
    save_path=path_out/none
plot_ks_curve: roc_df=frame/unique square_figsize=number to_show=flag save_path=path_out/none
plot_pct_curve: pct_dfs=free square_figsize=number fontdicts=free to_show=flag save_path=path_out/none
plot_pr_curve: pr_dfs=free square_figsize=number to_show=flag save_path=path_out/none
plot_roc_curve: roc_dfs=free square_figsize=number fontdicts=free to_show=flag save_path=path_out/none
resturct_gains: gains_table=frame/unique
summarize_pct: pct_df=frame/unique ascending=flag
summarize_pr: pr_df=frame/unique
summarize_roc: roc_df=frame/unique
timeit_decorator: func=free

[Velmora.Feature.Drift_Gauge]
PSICalculator.__init__: buckets=count equal_freq=flag min_bin_prop=prob content=number
    precision=count/zero/none/max=15
PSICalculator.calculate: expected_df=frame current_data=frame varlist=columns/text/list/role=feature group_by=column/text/role=group
    group_name=column/text/role=group return_details=flag
calculate_multigroup_psi_two_sets: expected_df=frame/dask actual_df=frame/dask varlist=columns/text/list/role=feature group_by=column/text/role=group
    buckets=count equal_freq=flag min_bin_prop=prob content=number precision=count/zero/none/max=15 group_name=column/text/role=group
    return_details=flag
calculate_multivar_psi_two_sets: expected_df=frame/dask actual_df=frame/dask varlist=columns/text/list/role=feature group_by=column/text/role=group
    buckets=count equal_freq=flag min_bin_prop=prob content=number precision=count/zero/none/max=15
calculate_psi: expected=frame/own/dask actual=frame/own/dask target_col=column/text/role=score buckets=count equal_freq=flag group_by=column/text/role=group
    return_details=flag min_bin_prop=prob content=number precision=count/zero/none/max=15
calculate_psi_within_dataset: data=frame/dask grp_name=column/text/role=group varlist=columns/text/list/role=feature benchmark=free equal_freq=flag
    buckets=count min_bin_prop=prob content=number precision=count/zero/none/max=15
calculate_within_psi: data=frame/dask grp_name=column/text/role=group target_col=column/text/role=score benchmark=free equal_freq=flag
    buckets=count return_details=flag min_bin_prop=prob content=number precision=count/zero/none/max=15
    benchmark_display_name=free

[Velmora.Feature.Spread_View]
DistributionPlotter.__init__: data=frame score=column/role=score
DistributionPlotter.plot_rugplot: figsize=free title=free
DistributionPlotter.plot_kdeplot: figsize=free title=free
DistributionPlotter.plot_displot: figsize=free title=free nbins=count/edges
DistributionPlotter.plot: method=free title=free figsize=free nbins=count/edges
DistributionShiftAnalyzer.__init__: data=frame grp_name=column/role=group benchmark_value=free
DistributionShiftAnalyzer.analyze_single_var: var=column/of=self.data/role=feature outlier_value=prob
DistributionShiftAnalyzer.analyze: varlist=columns/of=self.data/role=feature outlier_value=prob
get_distribution_shift: data=frame varlist=columns/role=feature grp_name=column/role=group benchmark_value=free outlier_value=prob
get_distribution_shift_single_var: data=frame var=column/role=feature grp_name=column/role=group benchmark_value=free
    outlier_value=prob
plot_distribution: data=frame score=column/role=score method=free title=free figsize=free nbins=count/edges
proc_means.__init__: data=frame/dask varlist=columns/role=feature groupby=free spec_missing_value=free
proc_means.treat_spec_missing:
proc_means.group_means: q=free
proc_means.group_sum:
proc_means.__call__: q=free
proc_means_by_grp: data=frame/dask varlist=columns/role=feature groupby=free spec_missing_value=free q=free

[Velmora.Feature.Trait_Scout]
CorrelationFilter.__init__: data=frame dep=column/role=target corr_cutpoint=prob method=free tree_binning=flag
    chi2_method=flag seed=seed chi2_p=prob init_equi_bins=count missing_rate_ref=free spec_values=free
    base_metric=free
CorrelationFilter.filter_single_iteration: varlist=columns/of=self.data/role=feature
CorrelationFilter.remove_highly_correlated: varlist=columns/of=self.data/role=feature max_iterations=count/max=1000000
CorrelationFilter.calculate_vif: df=frame/unique
VarExtractionInsights.__init__: data=frame dep=column/role=target plot_path=folder/none/empty/mkdir nbins=count/edges
    equal_freq=flag min_bin_prop=prob precision=count/zero/none/max=15 chi2_method=flag chi2_p=prob
    init_equi_bins=count tree_binning=flag include_missing=flag seed=seed missing_rate_ref=free
    spec_values=free
VarExtractionInsights.remove_folder: file_path=free
VarExtractionInsights.get_var_analysis_report: data=frame varlist=columns/role=feature dep=column/role=target iv_cut=number/zero
VarExtractionInsights.plot_woe: data=frame varlist=columns/role=feature plot_group=column/role=group plot_dirname=free
    plot_path=folder/none/empty/mkdir
var_corr_filter: data=frame varlist=columns/role=feature corr_cutpoint=prob method=free

[Velmora.Model.Boost_Desk]
GradientBoostingModel.__init__: model_type=free params=free
GradientBoostingModel.from_fitted: model=free model_type=free params=free
GradientBoostingModel.fit: x=frame/any/unique/rows=1 y=free/role=target/binary/len=x valx=frame/any/unique valy=free/role=target/binary/len=valx init_score=free val_init_score=free kwargs=free
GradientBoostingModel.get_base_margin: x=frame/any/unique/rows=1
GradientBoostingModel.predict_with_base_margin: x=frame/any/unique/rows=1 base_margin=free return_prob=flag
GradientBoostingModel.predict: x=frame/any/unique/rows=1/dask
GradientBoostingModel.get_feature_importance: importance_type=free
GradientBoostingModel.save: path=path_out
GradientBoostingModel.load: path=path_in
GradientBoostingModel.calibrate: x=frame/any/unique/rows=1 y=free/role=target/binary/len=x method=free cv=free
GradientBoostingModel.brier_score: x=frame/any/unique y=free/role=target/binary/len=x
GradientBoostingModel.roc_auc: x=frame/any/unique y=free/role=target/binary/len=x
LightGBMModel.__init__: params=free model=free
LightGBMModel.fit: x=frame/any/unique/rows=1 y=free/role=target/binary/len=x valx=frame/any/unique valy=free/role=target/binary/len=valx wgt=free init_score=free eval_init_score=free
LightGBMModel.predict: x=frame/any/unique/rows=1/dask
LightGBMModel.get_feature_importance: importance_type=free
LightGBMModel.save: path=path_out
LightGBMModel.load: path=path_in
LightGBMModel.calibrate: x=frame/any/unique/rows=1 y=free/role=target/binary/len=x method=free cv=free
LightGBMModel.calibration_curve: x=frame/any/unique y=free/role=target/binary/len=x n_bins=count/max=1000000
LightGBMModel.brier_score: x=frame/any/unique y=free/role=target/binary/len=x
LightGBMModel.roc_auc: x=frame/any/unique y=free/role=target/binary/len=x
XGBoostModel.__init__: params=free model=free
XGBoostModel.fit: x=frame/any/unique/rows=1 y=free/role=target/binary/len=x valx=frame/any/unique valy=free/role=target/binary/len=valx sample_weight=free sample_weight_eval_set=free
    base_margin=free base_margin_eval_set=free
XGBoostModel.predict: x=frame/any/unique/rows=1/dask
XGBoostModel.get_feature_importance: importance_type=free
XGBoostModel.save: path=path_out
XGBoostModel.load: path=path_in
XGBoostModel.calibrate: x=frame/any/unique/rows=1 y=free/role=target/binary/len=x method=free cv=free
XGBoostModel.calibration_curve: x=frame/any/unique y=free/role=target/binary/len=x n_bins=count/max=1000000
XGBoostModel.brier_score: x=frame/any/unique y=free/role=target/binary/len=x
XGBoostModel.roc_auc: x=frame/any/unique y=free/role=target/binary/len=x
lgb_model: x=frame/any/unique/rows=1 y=free/role=target/binary/len=x valx=frame/any/unique valy=free/role=target/binary/len=valx params_dict=free wgt=free init_score=free eval_init_score=free
lgb_varimp: model=free
lgbm_quick_train: train_data=frame/rows=1 validation_data=frame/rows=1 x=columns/text/role=feature y=column/role=target params=free wgt_col=column/role=weight
    cat_x_train=free
set_num_leaves: max_depth=free wgt=free
xgb_model: x=frame/any/unique/rows=1 y=free/role=target/binary/len=x valx=frame/any/unique valy=free/role=target/binary/len=valx params_dict=free sample_weight=free sample_weight_eval_set=free
    base_margin=free base_margin_eval_set=free
xgb_varimp: model=free
xgbm_quick_train: train_data=frame/rows=1 validation_data=frame/rows=1 x=columns/text/role=feature y=column/role=target wgt_col=column/role=weight params=free
    sample_weight_eval_set=free

[Velmora.Model.Logit_Desk]
FeatureSelectionAnalyzer.__init__: significance_level=prob
FeatureSelectionAnalyzer.chi2_selection: data=frame/rows=1 feature_cols=columns/text/role=feature target_col=column/role=target
FeatureSelectionAnalyzer.compute_vif: data=frame/unique
FeatureSelectionAnalyzer.correlation_filter: data=frame/unique threshold=prob
LRMaster.__init__: params=free model=free varlist=columns/text/role=feature tgt_name=column/role=target standardize=flag scaler=free
LRMaster.set_data: data=frame/unique
LRMaster.fit: data=frame/rows=1 varlist=columns/text/role=feature tgt_name=column/role=target val_data=frame val_varlist=columns/text/role=feature
    val_tgt_name=column/role=target
LRMaster.predict: data=frame/rows=1/dask varlist=columns/text/role=feature calibrated_model=flag
LRMaster.predict_proba: data=frame/rows=1/dask varlist=columns/text/role=feature calibrated_model=flag
LRMaster.get_variable_importance:
LRMaster.get_statsmodel_summary: data=frame/rows=1 varlist=columns/text/role=feature tgt_name=column/role=target
LRMaster.get_aic: data=frame/rows=1 varlist=columns/text/role=feature tgt_name=column/role=target
LRMaster.get_bic: data=frame/rows=1 varlist=columns/text/role=feature tgt_name=column/role=target
LRMaster.clone:
LRMaster.calibrate_model: model=free train_df=frame/rows=1 method=free cv=free
LRMaster.eval_calibrated_outcome: evalset=frame plot=flag
LRMaster.stepwise_selection: data=frame/rows=1 varlist=columns/text/role=feature tgt_name=column/role=target criterion=free direction=free
    max_iter=count/zero/max=1000000 verbose=flag
compute_aic: model=free x=frame/any/unique y=free/role=target/binary/len=x
compute_bic: model=free x=frame/any/unique y=free/role=target/binary/len=x
get_lr_statsmodel_summary: model=free x=frame/any/unique y=free/role=target/binary/len=x feature_names=columns/text/role=feature
lr_model: mdlx=frame/any/unique/rows=1 mdly=free/role=target/binary/len=mdlx valx=frame/any/unique valy=free/role=target/binary/len=valx params_dict=free
lr_varimp: model=free

[Velmora.Model.Scorecard]
Scorecard.__init__: bins=free model=free pdo=number odds=number base_points=free rounding=free
    base_points_per_variable=flag suffix=free variables=columns/role=feature
Scorecard.score: data=frame/dask detail=flag
Scorecard.probability: scores=free
Scorecard.save: path=path_out
Scorecard.load: path=path_in
Scorecard.to_excel: path=path_out

[Velmora.Model.Prune_Walk]
BackwardEliminationAnalyzer.__init__: results=free
BackwardEliminationAnalyzer.get_stable_vars: top_n=free
BackwardEliminationAnalyzer.plot_var_reduction: figsize=free save_path=path_out/none
BackwardEliminationAnalyzer.get_perf_trend: dataset=free metric=free
BackwardVariableEliminator.__init__: train_data=frame/own varlist=columns/list/role=feature dep=column/role=target model_type=free
    validation_data=frame/own test_data_dict=free
BackwardVariableEliminator.run: n_rounds=count/max=10000 varreduct_params=free stopping_metric=free
    seed=seed/max=2147483647 num_boost_round=count/max=1000000 early_stopping_rounds=count importance_type=free
    cum_importance_threshold=prob min_vars=free ret_perf=flag nbins=count kwargs=free
BackwardVariableEliminator.get_final_vars:
BackwardVariableEliminator.get_summary:
backward_lgbm: train_data=frame/own varlist=columns/list/role=feature dep=column/role=target varreduct_params=free stopping_metric=free
    seed=seed/max=2147483647 num_boost_round=count/max=1000000 early_stopping_rounds=count importance_type=free
    cum_importance_threshold=prob min_vars=free validation_data=frame/own test_data_dict=free ret_perf=flag
    nbins=count precision=count/zero/none/max=15 min_bin_prop=prob include_missing=flag equal_freq=flag
    ascending=flag fillna=free spec_values=free
backward_xgbm: train_data=frame/own varlist=columns/list/role=feature dep=column/role=target varreduct_params=free stopping_metric=free
    seed=seed/max=2147483647 num_boost_round=count/max=1000000 early_stopping_rounds=count importance_type=free
    cum_importance_threshold=prob min_vars=free validation_data=frame/own test_data_dict=free ret_perf=flag
    nbins=count precision=count/zero/none/max=15 min_bin_prop=prob include_missing=flag equal_freq=flag
    ascending=flag fillna=free spec_values=free monotone_constraints=free

[Velmora.Sample.Cohort_Divider]
CohortDivider.__init__: test_size=prob/open random_state=seed/none stratify=flag
CohortDivider.split: X=frame/any/unique/rows=2 y=free/role=target/len=X test_size=prob/none/open stratify=flag
CohortDivider.split_df: df=frame/rows=2 target=column/role=target exclude_cols=columns/dups/role=key test_size=prob/none/open
SampleBalancer.__init__: method=free target_ratio=prob/none/odds random_state=seed/none
SampleBalancer.fit_resample: X=frame/any/unique/rows=1 y=free/role=target
StratifiedSampler.__init__: target_rate=prob/none/odds random_state=seed/none
StratifiedSampler.sample: df=frame target=column/role=target n_samples=count/none sample_frac=prob/none
StratifiedSampler.balance: df=frame target=column/role=target method=free
select_sample_seed: master_df=frame oot_split_col=column/role=group model=free tgt_name=column/role=target seed_range=free
    ins_prop=prob

[Velmora.Sample.Decline_Guess]
DeclineGuessFactory.create: method=free kwargs=free
DeclineGuessFactory.available_methods:
DeclineGuesser.__init__: target_col=column/role=target score_col=column/role=score
DeclineGuesser.infer: df_approved=frame df_rejected=frame score_col=column/role=score
FuzzyAugmentInferrer.__init__: target_col=column/role=target score_col=column/role=score weight_factor=free
FuzzyAugmentInferrer.infer: df_approved=frame df_rejected=frame score_col=column/role=score
HardCutoffInferrer.__init__: target_col=column/role=target score_col=column/role=score cutoff=free
HardCutoffInferrer.infer: df_approved=frame df_rejected=frame score_col=column/role=score
ParcelingInferrer.__init__: target_col=column/role=target score_col=column/role=score n_parcels=count/max=1000000
ParcelingInferrer.infer: df_approved=frame df_rejected=frame score_col=column/role=score
SimpleAugmentInferrer.__init__: target_col=column/role=target score_col=column/role=score bad_rate=prob/none
SimpleAugmentInferrer.infer: df_approved=frame df_rejected=frame score_col=column/role=score

[Velmora.Sample.Shift_Tuner]
ShiftTuner.__init__: method=free
ShiftTuner.estimate_density_ratio: X_train=frame/any/unique/rows=1 X_oot=frame/any/unique/rows=1
ShiftTuner.covariate_shift_weighting: X_train=frame/any/unique/rows=1 X_oot=frame/any/unique/rows=1
ShiftTuner.fit: X_train=frame/any/unique/rows=1 X_oot=frame/any/unique/rows=1 y_train=free/role=target/binary/len=X_train
ShiftTuner.get_weights:
ShiftTuner.visualize_distribution_comparison: X_train=frame/any/unique X_oot=frame/any/unique features=free
    n_features=count/max=1000

[Velmora.WOE.Bar_Painter]
WOEAnalyzer.__init__: ref_woe_table=frame/unique tgt_name=column/role=target
WOEAnalyzer.get_woe_table: binning_res=frame var=column/role=feature dep=column/role=target
WOEAnalyzer.get_mapped_woe_summary_single: data=frame var=column/role=feature ref_woe_table=frame tgt_name=column/role=target
WOEAnalyzer.get_mapped_woe_summary_grp: data=frame var=column/role=feature ref_woe_table=frame tgt_name=column/role=target
    grp_name=column/role=group
WOEAnalyzer.get_mapped_woe_summary: data=frame ref_woe_table=frame tgt_name=column/role=target varlist=columns/role=feature
    grp_name=column/role=group
WOEAnalyzer.align_bin_num: woe_table=frame/unique grp_woe_df=frame grp_name=column/role=group
WOEAnalyzer.get_bivar_graph: data=frame varlist=columns/role=feature sep=free ref_woe_table=frame/unique
    save_dir=folder/none/empty group=column/text/role=group woe_suffix=free
WOEPlotter.__init__: var_rename=free to_show=flag save_dir=folder/none/empty fig_name=free grp_name=column/text/role=group
WOEPlotter.plot: woe_df=frame/unique var_rename=free to_show=flag save_dir=folder/none/empty fig_name=free
WOEPlotter.plot_group: woe_grp_df=frame grp_name=column/text/role=group var_rename=free to_show=flag
    save_dir=folder/none/empty fig_name=free
align_bin_num: woe_table=frame/unique grp_woe_df=frame grp_name=column/role=group
get_bivar_graph: data=frame varlist=columns/role=feature sep=free ref_woe_table=frame/unique save_dir=folder/none/empty
    group=column/text/role=group woe_suffix=free
get_mapped_woe_summary: data=frame ref_woe_table=frame tgt_name=column/role=target varlist=columns/role=feature grp_name=column/role=group
get_mapped_woe_summary_grp: data=frame var=column/role=feature ref_woe_table=frame tgt_name=column/role=target grp_name=column/role=group
get_mapped_woe_summary_single: data=frame var=column/role=feature ref_woe_table=frame tgt_name=column/role=target
get_woe_table: binning_res=frame var=column/role=feature dep=column/role=target
plot_woe: woe_df=frame/unique var_rename=free to_show=flag save_dir=folder/none/empty fig_name=free
plot_woe_group: woe_grp_df=frame grp_name=column/text/role=group var_rename=free to_show=flag save_dir=folder/none/empty
    fig_name=free

[Velmora.WOE.Grade_Conductor]
Grade_Conductor.__init__: train_data=frame/dask varlist=columns/role=feature dep=column/role=target graph_save_dir=free woe_suffix=free
    missing_ref_value=free remove_exist_dir=flag
Grade_Conductor.remove_folder: file_path=free
Grade_Conductor.load_mapping_table: mapping_table_csv=path_in/frame
Grade_Conductor.fit: nbins=count/edges equal_freq=flag tree_binning_seed=seed/none chi2_config=free
    precision=count/zero/none/max=15 min_bin_prop=prob include_missing=flag fillna=free spec_values=free
Grade_Conductor.get_mapping_table:
Grade_Conductor.save_mapping_table: save_dir=path_out
Grade_Conductor.transform: data=frame varlist=columns/role=feature
Grade_Conductor.update_woe: varlist=columns/of=self.train_data/role=feature nbins=count/edges equal_freq=flag tree_binning_seed=seed/none
    chi2_config=free precision=count/zero/none/max=15 min_bin_prop=prob include_missing=flag fillna=free
    spec_values=free
Grade_Conductor.plot_bivar_graph: data=frame group=column/text/role=group dirname=free varlist=columns/role=feature
get_group_woe_table: grade_conductor=free data=frame group=column/role=group varlist=columns/role=feature
get_mapping_table: woe_dict=free
get_overall_woe_table: grade_conductor=free data=frame varlist=columns/role=feature
load_mapping_table: mapping_table_csv=path_in/frame
plot_bivar_graph_func: data=frame varlist=columns/role=feature dep=column/role=target ref_woe_table=frame/unique group=column/text/role=group save_dir=folder
save_mapping_table: woe_dict=free save_dir=path_out
transform: data=frame varlist=columns/role=feature woe_mapping_table=frame woe_suffix=free

[Velmora.WOE.Grade_Dossier]
GradeDossier.__init__: em=free data=frame valid_varlist=columns/list/role=feature woe_suffix=free proc_means_func=free
    missing_rate_ref=free default_var_dict=free
GradeDossier.add_group: group_name=column/of=self.data/role=group woe_plot_dir=folder sheet_name=free cell_scale=free var_dict=free
GradeDossier.close:
get_woe_plot_report_new: em=free ws=free woe_plot_dir=folder grp_name=column/role=group varlist=columns/role=feature means_rpt=free
    var_dict=free

[Velmora.WOE.Grade_Mapper]
WOEMappingTransformer.__init__: woe_mapping_table=frame/unique missing_ref=free ret_bin_no=flag ret_category=flag
    rename_orig_var=flag suffix=free
WOEMappingTransformer.transform_single: data=frame var=column/role=feature
WOEMappingTransformer.transform: data=frame varlist=columns/role=feature
WOETransformer.__init__: nbins=count/edges precision=count/zero/none/max=15 min_bin_prop=prob include_missing=flag
    equal_freq=flag fillna=free chi2_config=free tree_binning_seed=seed/none spec_values=free drop_bin_info=flag
    ret_woe_table=flag
WOETransformer.transform_single: train_df=frame var=column/role=feature dep=column/role=target oot_df=frame
    check_monotonicity_flag=flag
WOETransformer.transform: train_df=frame varlist=columns/role=feature dep=column/role=target oot_df=frame check_monotonicity_flag=flag
check_monotonicity: data=frame var=column/role=feature
convert_single_var_woe: data=frame var=column/role=feature woe_mapping_table=frame missing_ref=free ret_bin_no=flag
get_woe_table: data=frame/dask var=column/role=feature dep=column/role=target grp_name=column/role=group nbins=count/edges precision=count/zero/none/max=15
    min_bin_prop=prob include_missing=flag equal_freq=flag fillna=free chi2_config=free tree_binning_seed=seed/none
    spec_values=free
is_monotonic: data=frame column=column/role=feature direction=free strict=flag handle_nan=free
mapping_woe: data=frame varlist=columns/role=feature woe_mapping_table=frame suffix=free drop_bin_info=flag
plot_monotonicity_check: data=frame column=column/role=feature title=free include_missing=flag
woe_transform: train_df=frame/dask var=column/role=feature dep=column/role=target nbins=count/edges oot_df=frame chi2_config=free
    tree_binning_seed=seed/none precision=count/zero/none/max=15 min_bin_prop=prob include_missing=flag equal_freq=flag
    ascending=flag fillna=free spec_values=free drop_bin_info=flag ret_woe_table=flag check_monotonicity=flag
woe_transform_trelvo: data=frame varlist=columns/role=feature woe_mapping_path=path_in/frame missing_ref=free
    ret_bin_no=flag ret_category=flag rename_orig_var=flag suffix=free
woe_transformation: train_df=frame/dask varlist=columns/role=feature dep=column/role=target oot_df=frame nbins=count/edges chi2_config=free
    tree_binning_seed=seed/none precision=count/zero/none/max=15 min_bin_prop=prob include_missing=flag equal_freq=flag
    fillna=free spec_values=free drop_bin_info=flag ret_woe_table=flag

[Velmora.WOE.Stair_Fitter]
MonotoneWOEBinner.__init__: feature_cols=columns/text/list/role=feature target_col=column/role=target n_init_bins=count/max=1000000
    min_bin_size=prob min_n_bins=count eps=number missing_woe=free special_values=free cate_feats=columns/text/list/role=feature
    bin_label_decimals=count/zero/none
MonotoneWOEBinner.fit: df=frame/dask chi2_binning=flag chi2_p=prob chi2_init_size=count/max=1000000 n_jobs=free
MonotoneWOEBinner.refine_chi2: df=frame features=columns/text/list/role=feature chi2_p=prob chi2_init_size=count/max=1000000
    n_jobs=free
MonotoneWOEBinner.refine_dtree: df=frame features=columns/text/list/role=feature max_bins=free min_samples_leaf=free monotone=flag
    n_jobs=free
MonotoneWOEBinner.refine_cate: features=columns/text/list/role=feature max_bins=free min_bin_size=prob badrate_tol=number/zero/none
MonotoneWOEBinner.get_final_bins:
MonotoneWOEBinner.get_bin_edges:
MonotoneWOEBinner.load_woe_bins: bins_dict=free
MonotoneWOEBinner.apply_woe: data=frame suffix=free inplace=flag
MonotoneWOEBinner.export_woe_report: report_path=path_out/mkdir
MonotoneWOEBinner.plot_woe_graph: graph_path=folder/mkdir group_name=column/role=group _df_for_group=free
    dpi=count/max=10000 figsize=free bar_mode=free
MonotoneWOEBinner.iv_summary:

[Velmora.WOE.chart_sketch]
cre_psi_table: woe_grp_df=frame exp_values=free value_name=column/role=key
extract_group_value: woe_grp_df=frame value_name=column/role=key
plot_woe: woe_df=frame/unique var_rename=free to_show=flag save_dir=folder/none/empty
plot_woe_group: woe_grp_df=frame/unique var_rename=free to_show=flag save_dir=folder/none/empty
)table";

}  // namespace vm
