"""Figures that must hold exactly: the gain of a percentile table ends at 1."""
import numpy as np
import pandas as pd
import pytest

from Velmora.Eval.score_lens import calc_equid_pct
from dask_cases import parquet_read  # noqa: F401


@pytest.mark.parametrize("ascending", [True, False])
@pytest.mark.parametrize("grouped", [False, True])
def test_gain_ends_at_exactly_one_when_tied_scores_straddle_bins(ascending, grouped):
    # One score for every row: each of the 7 bins takes a share of the one run.
    y = pd.Series(np.arange(325) % 325 < 121, dtype="int64")
    group = pd.Series(np.arange(325) % 2) if grouped else None
    table = calc_equid_pct(y, pd.Series(np.zeros(325)), group, bins=7, ascending=ascending)
    assert table["gain"].iloc[-1] == 1.0
    assert grouped or table["cumsum_proportion"].iloc[-1] == 1.0
    # The gain is the table's own cumulative count over all the targets.
    whole = table["cumsum_true"] if not grouped else table["sum_true"].cumsum()
    np.testing.assert_allclose(table["gain"], whole / 121, rtol=1e-15)


@pytest.fixture(scope="module")
def special_frame():
    rng = np.random.default_rng(0)
    x = np.round(rng.normal(size=1000), 2)
    return pd.DataFrame({"x": x, "y": (rng.random(1000) < 1 / (1 + np.exp(-3 * x))).astype("int64")})


def _special_edges(road, data):
    from Velmora.Core import Cut_Engine as ce
    from Velmora.Eval import Perf_Ledger as pl
    if road == "chi2_binning":
        return ce.chi2_binning(data, "x", 5, tgt_name="y", spec_values=[999.0])[1]
    if road == "super_binning":
        return ce.super_binning(data, "x", "y", 5, chi2_method=True, spec_values=[999.0], return_edges=True)[1]
    table = pl.get_gains_table(data, "y", 5, score="x", chi2_method=True, spec_values=[999.0])
    return [float(e) for label in table.index.get_level_values(-1) for e in label.strip("([])").split(", ")]


@pytest.mark.parametrize("source", ["pandas", "dask", "parquet"])
@pytest.mark.parametrize("road", ["chi2_binning", "super_binning", "get_gains_table"])
def test_special_value_above_the_range_keeps_its_edge_on_chi_square_roads(special_frame, road, source, request):
    if source == "pandas":
        data = special_frame.copy()
    else:
        dd = pytest.importorskip("dask.dataframe")
        if source == "dask":
            data = dd.from_pandas(special_frame, npartitions=3)
        else:
            data, _ = request.getfixturevalue("parquet_read")(special_frame, "special_above")
    edges = _special_edges(road, data)
    assert 999.0 in edges


@pytest.mark.parametrize("cls, params, text", [
    ("LightGBMModel", {"seed": 1.5}, r"LightGBMModel: params\['seed'\] must be an integer from 0 to 2147483647"),
    ("XGBoostModel", {"random_state": True}, r"XGBoostModel: params\['random_state'\] must be an integer"),
    ("LightGBMModel", {"random_seed": -1}, r"params\['random_seed'\] must be an integer"),
    ("XGBoostModel", {"num_boost_round": 0}, r"params\['num_boost_round'\] must be a positive integer"),
    ("LightGBMModel", {"early_stopping_rounds": 2.0}, r"params\['early_stopping_rounds'\] must be a positive"),
])
def test_booster_params_of_a_declared_kind_are_refused_when_the_model_is_made(cls, params, text):
    import Velmora.Model.Boost_Desk as bd
    with pytest.raises(ValueError, match=text):
        getattr(bd, cls)(params)
    with pytest.raises(ValueError, match=text.split(": ", 1)[-1]):
        bd.GradientBoostingModel("lgb" if cls.startswith("Light") else "xgb", params)
    assert getattr(bd, cls)({"seed": np.int64(3), "random_state": 7}).params["seed"] == 3


# One result on both pandas lines (pandas 2.3's where they differed).
@pytest.mark.parametrize("table", ["equid_pct", "grouped_pct", "equid_dist", "fixed_pct"])
def test_float32_score_keeps_float32_bin_means(table):
    from Velmora.Eval import score_lens as sl
    rng = np.random.default_rng(0)
    score = pd.Series(rng.random(200).astype("float32"))
    y = pd.Series((rng.random(200) < 0.3).astype("int64"))
    out = {"equid_pct": lambda: sl.calc_equid_pct(y, score, bins=5),
           "grouped_pct": lambda: sl.calc_equid_pct(y, score, pd.Series(np.arange(200) % 2), bins=5),
           "equid_dist": lambda: sl.calc_equid_dist(y, score, bins=5),
           "fixed_pct": lambda: sl.calc_fixed_pct(y, score, bin_edges=[0, 0.5, 1])}[table]()
    assert out["avg_score"].dtype == np.float32


def test_variable_importance_names_numpy_string_columns():
    from Velmora.Model.Logit_Desk import LRMaster
    rng = np.random.default_rng(0)
    data = pd.DataFrame({"a": rng.normal(size=80), "b": rng.normal(size=80)})
    data["t"] = (rng.random(80) < 0.4).astype(int)
    data.columns = [np.str_("a"), np.str_("b"), "t"]   # kept as numpy strings on pandas 2.3
    master = LRMaster()
    master.fit(data, [np.str_("a"), "b"], "t")
    assert sorted(master.get_variable_importance()["varlist"]) == ["a", "b"]


def test_woe_mapping_csv_applies_values_exactly_as_written(tmp_path):
    import Velmora.WOE.Grade_Mapper as gm
    rng = np.random.default_rng(5)
    woe = rng.normal(size=200)
    path = tmp_path / "mapping.csv"
    pd.DataFrame({"var_name": "x_woe", "bin_no": np.arange(200),
                  "bin_value": [f"[{i},{i + 1})" for i in range(200)], "woe": woe, "n": 1}).to_csv(path, index=False)
    data = pd.DataFrame({"x": np.arange(200) + 0.5})
    out = gm.woe_transform_trelvo(data, ["x"], str(path))
    np.testing.assert_array_equal(out["x"].to_numpy(float), woe)
