"""Behaviours the API reference states, where the calls once did otherwise:
missing input to the sklearn slope, calls before a model is fitted, a
variable the WOE mapping table does not hold, and run_binning writing into
the frame it is given."""
import math

import numpy as np
import pandas as pd
import pytest

from Velmora.Core.Cut_Engine import NumVarBinning, run_binning
from Velmora.Core.Trend_Probe import calculate_slope_sklearn
from Velmora.Model import Boost_Desk as bd
from Velmora.Model.Logit_Desk import LRMaster
from Velmora.WOE.Grade_Mapper import WOEMappingTransformer, woe_transform_trelvo


@pytest.mark.parametrize("values", [[1.0], [], [1.0, np.nan, 3.0], [np.nan, np.nan]])
def test_sklearn_slope_is_nan_without_two_complete_rows(values):
    out = calculate_slope_sklearn(pd.DataFrame({"a": pd.Series(values, dtype="float64")}), "a")
    assert isinstance(out, float) and math.isnan(out)


def test_sklearn_slope_of_complete_rows_is_unchanged():
    assert calculate_slope_sklearn(pd.DataFrame({"a": [1, 3, 5]}), "a") == pytest.approx(2.0)


XY = (pd.DataFrame({"f": [0.0, 1.0, 2.0, 3.0]}), pd.Series([0, 1, 0, 1]))


@pytest.mark.parametrize("make", [lambda: bd.XGBoostModel({}), lambda: bd.LightGBMModel({})],
                         ids=["xgb", "lgb"])
@pytest.mark.parametrize("call", ["roc_auc", "brier_score", "predict", "get_feature_importance"])
def test_boost_twins_refuse_calls_before_fit_by_name(make, call):
    w = make()
    args = {"roc_auc": XY, "brier_score": XY, "predict": XY[:1], "get_feature_importance": ()}[call]
    with pytest.raises(RuntimeError, match=rf"^{type(w).__name__}\.{call}: the model is not fitted yet"):
        getattr(w, call)(*args)


@pytest.mark.parametrize("make", [lambda: bd.XGBoostModel({}), lambda: bd.LightGBMModel({}),
                                  lambda: bd.GradientBoostingModel("xgb", {})], ids=["xgb", "lgb", "facade"])
def test_save_of_an_unfitted_wrapper_writes_nothing(make, tmp_path):
    path = tmp_path / "m.skops"
    with pytest.raises(RuntimeError, match=r"\.save: the model is not fitted yet.*nothing is written"):
        make().save(path)
    assert not path.exists()


def test_facade_roc_auc_before_fit_is_a_runtime_error():
    with pytest.raises(RuntimeError, match="roc_auc: the model is not fitted yet"):
        bd.GradientBoostingModel("xgb", {}).roc_auc(*XY)


def test_lr_variable_importance_before_fit():
    with pytest.raises(RuntimeError, match=r"^LRMaster\.get_variable_importance: the model is not fitted yet"):
        LRMaster({}).get_variable_importance()


MAPPING = pd.DataFrame({"var_name": ["a_woe", "a_woe"], "bin_no": [0, 1],
                        "bin_value": ["[-inf,1.5)", "[1.5,inf)"], "woe": [-0.5, 0.5], "n": [2, 2]})


@pytest.mark.parametrize("run", [
    lambda d: WOEMappingTransformer(MAPPING).transform(d, ["a", "b"]),
    lambda d: woe_transform_trelvo(d, ["b"], MAPPING),
], ids=["transform", "trelvo"])
def test_variable_missing_from_the_mapping_table_is_named(run):
    data = pd.DataFrame({"a": [1.0, 2.0], "b": [1.0, 2.0]})
    before = data.copy()
    with pytest.raises(ValueError, match=r"variable 'b' has no rows in the WOE mapping table \(no var_name 'b_woe'\)"):
        run(data)
    pd.testing.assert_frame_equal(data, before)


def test_mapped_variable_still_maps():
    out = WOEMappingTransformer(MAPPING).transform(pd.DataFrame({"a": [1.0, 2.0]}), ["a"])
    assert out["a"].tolist() == [-0.5, 0.5]


def test_run_binning_writes_into_the_frame_it_is_given():
    df = pd.DataFrame({"x": np.arange(20.0)})
    out, edges = run_binning(df, "x", nbins=4, min_bin_prop=0.01)
    assert out is df and {"bin_num", "bin_range"} <= set(df.columns)
    copy = pd.DataFrame({"x": np.arange(20.0)})
    kept = copy.copy()
    run_binning(copy.copy(), "x", nbins=4, min_bin_prop=0.01)
    pd.testing.assert_frame_equal(copy, kept)


def test_modify_cutpoints_starts_at_a_special_value_at_the_minimum():
    df = pd.DataFrame({"x": [-1.0] * 5 + list(np.arange(1.0, 21.0))})
    b = NumVarBinning("x", spec_values=[-1])
    edges = b.modify_cutpoints(df, [5.0, 10.0, 50.0])
    assert edges[0] == -1.0 and edges[-1] == np.inf
    assert list(edges[1:-1]) == pytest.approx([-0.999, 5.0, 10.0])
    plain = NumVarBinning("x").modify_cutpoints(df, [5.0, 10.0])
    assert plain[0] == -np.inf
