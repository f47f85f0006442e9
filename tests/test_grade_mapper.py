import logging
import math
import pathlib

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Grade_Mapper as gm

CREDIT = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "credit_data.csv"
NUMERIC = ["Seniority", "Time", "Age", "Expenses", "Income", "Assets", "Debt", "Amount", "Price"]


@pytest.fixture(scope="module")
def credit():
    df = pd.read_csv(CREDIT)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    return df


def warnings_of(caplog):
    return [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]


def upper_table(var, labels, woes):
    return pd.DataFrame({"VAR": var, "BIN_NUM": range(len(labels)), "BIN_RANGE": labels, "WOE": woes,
                         "N": 1, "IV": 0.0})


# ---- module set-up -------------------------------------------------------------

def test_module_namespace():
    from Velmora.Core import utils
    from Velmora.Core.Cut_Engine import run_binning

    assert gm.calc_woe is utils.calc_woe and gm.calc_iv is utils.calc_iv
    assert gm.run_binning is run_binning
    names = [k for k in vars(gm) if not k.startswith("__")]
    assert names == ["np", "pd", "logging", "run_binning", "super_binning", "get_bin_range_list",
                     "calculate_slope_manual", "calc_iv", "calc_woe", "is_monotonic", "check_monotonicity",
                     "_dask_spread_part", "_dask_woe_stats_part", "_dask_woe_stats_merge", "WOETransformer",
                     "convert_single_var_woe", "WOEMappingTransformer",
                     "woe_transform_trelvo", "_dask_trelvo_part", "get_woe_table", "plot_monotonicity_check",
                     "woe_transform", "woe_transformation", "_mapping_woe_single_var", "mapping_woe",
                     "_dask_map_stats", "_dask_merge_map_stats", "_dask_mapping_part"]
    assert gm.WOETransformer.__mro__[1:] == (object,)
    assert gm.WOEMappingTransformer.__mro__[1:] == (object,)


# ---- WOE table of a binned variable ------------------------------------------------

def binned_frame(var="x"):
    # Three bins with bad rates 0.1, 0.2, 0.3 and sizes 10, 20, 30.
    nums, labels, xs, ys = [], [], [], []
    for k, (size, bads) in enumerate([(10, 1), (20, 4), (30, 9)]):
        nums += [k] * size
        labels += [f"bin{k}"] * size
        xs += list(np.linspace(k * 10, k * 10 + 5, size))
        ys += [1] * bads + [0] * (size - bads)
    return pd.DataFrame({var: xs, "y": ys, f"_bin_num_{var}": nums, f"_bin_range_{var}": labels})


def test_woe_table_hand_checked():
    df = binned_frame()
    before = df.copy()
    table, mapping = gm.WOETransformer()._get_woe_table(df, "x", "y")
    pd.testing.assert_frame_equal(df, before)
    assert list(table.columns) == ["_bin_num_x", "_bin_range_x", "MIN", "MAX", "N", "AVG_SCORE", "AVG_BAD",
                                   "AVG_GOOD", "N_BAD", "N_GOOD", "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT",
                                   "WOE", "IV"]
    assert list(table.index) == [0, 1, 2]
    assert table["N"].tolist() == [10, 20, 30]
    assert table["N_BAD"].tolist() == [1, 4, 9] and table["N_GOOD"].tolist() == [9, 16, 21]
    np.testing.assert_allclose(table["AVG_BAD"], [0.1, 0.2, 0.3])
    np.testing.assert_allclose(table["LIFT"], [0.5, 1.0, 1.5])
    bad, good = np.array([1, 4, 9]) / 14, np.array([9, 16, 21]) / 46
    np.testing.assert_allclose(table["BAD_PCT_PER_BIN"], bad)
    np.testing.assert_allclose(table["GOOD_PCT_PER_BIN"], good)
    np.testing.assert_allclose(table["WOE"], np.log(bad / good))
    np.testing.assert_allclose(table["IV"], (bad - good) * np.log(bad / good))
    assert table["MIN"].tolist() == [0.0, 10.0, 20.0] and table["MAX"].tolist() == [5.0, 15.0, 25.0]
    assert mapping == dict(zip(table["_bin_range_x"], table["WOE"]))


def test_woe_table_odd_targets_and_missing_keys():
    df = pd.DataFrame({7: [1.0, 2.0, 3.0, 4.0, 5.0, 6.0],
                       "y": [1, 0, np.nan, 2, 0, 1],
                       "_bin_num_7": [0, 0, 0, 0, 1, np.nan],
                       "_bin_range_7": ["a", "a", "a", "a", "b", None]})
    table, _ = gm.WOETransformer()._get_woe_table(df, 7, "y")
    assert table.columns[0] == "_bin_num_7"
    first = table.iloc[0]
    # A missing target counts in N only; a target of 2 counts in N, in the
    # denominators and in N_BAD's sum.
    assert first["N"] == 4 and first["N_BAD"] == 3 and first["N_GOOD"] == 1
    assert first["AVG_BAD"] == pytest.approx(1 / 3) and first["AVG_GOOD"] == pytest.approx(1 / 3)
    # The row whose keys are missing is its own group, last, with N 0.
    last = table.iloc[-1]
    assert pd.isna(last["_bin_num_7"]) and last["N"] == 0 and last["N_BAD"] == 1


def test_woe_table_bin_without_goods_keeps_infinity():
    df = pd.DataFrame({"x": [1, 2, 3, 4], "y": [1, 1, 0, 1], "_bin_num_x": [0, 0, 1, 1],
                       "_bin_range_x": ["a", "a", "b", "b"]})
    table, mapping = gm.WOETransformer()._get_woe_table(df, "x", "y")
    assert table.loc[0, "N_GOOD"] == 0 and table.loc[0, "GOOD_PCT_PER_BIN"] == 0
    assert table.loc[0, "WOE"] == np.inf and mapping["a"] == np.inf


_FLAG = np.random.default_rng(12).random(300) < 0.4
_BOOLS = {
    "bool": (lambda f: pd.Series(f), lambda f: pd.Series(f.astype(float))),
    "boolean with NA": (lambda f: pd.Series(f, dtype="boolean").where(np.arange(len(f)) % 17 != 3, pd.NA),
                        lambda f: pd.Series(f.astype(float)).where(np.arange(len(f)) % 17 != 3)),
    "bool[pyarrow]": (lambda f: pd.Series(f).astype("bool[pyarrow]"), lambda f: pd.Series(f.astype(float))),
}


@pytest.mark.parametrize("make, ref", _BOOLS.values(), ids=_BOOLS.keys())
def test_a_bool_feature_gets_the_float_0_1_columns_woe_table(make, ref):
    """A bool feature ended in numpy's "boolean subtract", a nullable one in "Invalid value '-999999'"."""
    y = ((_FLAG + np.random.default_rng(13).random(len(_FLAG))) > 0.9).astype(int)
    frame = pd.DataFrame({"x": make(_FLAG), "y": y})
    got = gm.get_woe_table(frame, "x", "y")
    want = gm.get_woe_table(pd.DataFrame({"x": ref(_FLAG), "y": y}), "x", "y")
    pd.testing.assert_frame_equal(got[0], want[0])
    assert got[1:] == want[1:]
    # The caller's column is left as it was given.
    assert frame["x"].dtype == make(_FLAG).dtype


# ---- applying upper-case mapping tables ----------------------------------------------

def test_mapping_right_closed_and_missing(caplog):
    t = upper_table("age", ["(-inf, 1.5]", "(1.5, 3.0]", "(3.0, inf]"], [0.4, 0.1, -0.2])
    data = pd.DataFrame({"age": [1.5, 1.6, 100.0, np.nan, 0.2, 2.0, 50.0]}, index=[5, 5, 1, 9, 2, 3, 4])
    before = data.copy()
    out = gm.mapping_woe(data, ["age"], t)
    pd.testing.assert_frame_equal(data, before)
    assert out["age_woe"].tolist() == [0.4, 0.1, -0.2, 0.4, 0.4, 0.1, -0.2]
    assert list(out.columns) == ["age", "age_woe"] and list(out.index) == list(data.index)
    assert warnings_of(caplog) == []


def test_mapping_left_closed_and_bin_columns():
    t = upper_table("x", ["[-inf, 2.0)", "[2.0, inf)"], [1.0, -1.0])
    t2 = upper_table("z", ["(-inf, 0.0]", "(0.0, inf]"], [0.5, -0.5])
    data = pd.DataFrame({"x": [1.0, 2.0, 3.0], "z": [-1.0, 1.0, 2.0]})
    out = gm.mapping_woe(data, ["x", "z"], pd.concat([t, t2]), drop_bin_info=False)
    assert out["x_woe"].tolist() == [1.0, -1.0, -1.0]
    assert list(out.columns) == ["x", "z", "_BIN_NUM_", "_BIN_RANGE_", "x_woe", "z_woe"]
    # The bin columns describe the last variable.
    assert out["_BIN_NUM_"].tolist() == [0, 1, 1]
    assert out["_BIN_RANGE_"].tolist() == ["(-inf, 0.0]", "(0.0, inf]", "(0.0, inf]"]
    # A bin column the frame already holds keeps its place and gets the last variable's bins.
    out = gm.mapping_woe(data.assign(_BIN_RANGE_="old"), ["x", "z"], pd.concat([t, t2]), drop_bin_info=False)
    assert list(out.columns) == ["x", "z", "_BIN_RANGE_", "_BIN_NUM_", "x_woe", "z_woe"]
    assert out["_BIN_RANGE_"].tolist() == ["(-inf, 0.0]", "(0.0, inf]", "(0.0, inf]"]
    assert out["_BIN_NUM_"].tolist() == [0, 1, 1]


def test_mapping_unmapped_rows_and_suffix(caplog):
    # An edge written 1.50 is not the label the binning writes (1.5).
    t = upper_table("age", ["(-inf, 1.50]", "(1.50, inf]"], [0.4, -0.2])
    data = pd.DataFrame({"age": [1.0, 2.0, 3.0, 2.5]})
    out = gm.mapping_woe(data, ["age"], t, suffix="_w")
    assert out["age_w"].isna().all()
    assert "WARNING: Failed to Map WOE values for 4 Records!" in warnings_of(caplog)


def test_mapping_all_missing_column(caplog):
    t = upper_table("age", ["(-inf, 1.5]", "(1.5, inf]"], [0.4, -0.2])
    data = pd.DataFrame({"age": [np.nan, np.nan, np.nan]})
    out = gm._mapping_woe_single_var(data.copy(), "age", t, drop_bin_info=False)
    assert out["_BIN_NUM_"].tolist() == [0, 0, 0] and out["_BIN_RANGE_"].tolist() == ["Missing"] * 3
    assert out["age_woe"].isna().all()
    msgs = warnings_of(caplog)
    assert msgs == ["WARNING: Failed to Map WOE values for 3 Records!"]


def test_mapping_monotonicity_in_bin_order(caplog):
    # Label text order puts "(10.0, inf]" before "(2.0, 10.0]"; the test
    # follows the bin numbers, where 0.4, 0.1, -0.2 falls steadily.
    t = upper_table("v", ["(-inf, 2.0]", "(2.0, 10.0]", "(10.0, inf]"], [0.4, 0.1, -0.2])
    data = pd.DataFrame({"v": [0.0, 1.0, 3.0, 4.0, 11.0, 12.0]})
    gm.mapping_woe(data, ["v"], t)
    assert warnings_of(caplog) == []
    t["WOE"] = [0.4, -0.2, 0.1]
    gm.mapping_woe(data, ["v"], t)
    assert warnings_of(caplog) == ["WARNING: v WOE values are NOT monotonic in the given Dataset!"]


def test_single_var_works_on_given_frame():
    t = upper_table("x", ["(-inf, 0.0]", "(0.0, inf]"], [0.5, -0.5])
    data = pd.DataFrame({"x": [-1.0, 1.0]})
    out = gm._mapping_woe_single_var(data, "x", t)
    assert list(out.columns) == ["x", "x_woe"]
    assert list(data.columns) == ["x", "_BIN_NUM_", "_BIN_RANGE_", "x_woe"]


@pytest.mark.parametrize("name", ["it's", "2020", "a b", "x == 'x' or VAR"])
def test_mapping_selects_names_without_query(name, tmp_path):
    t = upper_table(name, ["(-inf, 0.0]", "(0.0, inf]"], [0.5, -0.5])
    t = pd.concat([t, upper_table("other", ["(-inf, 5.0]", "(5.0, inf]"], [9.0, 9.0])])
    # Saved and read back, a numeric-looking name comes back as a number.
    path = tmp_path / "map.csv"
    t.to_csv(path, index=False)
    back = pd.read_csv(path)
    data = pd.DataFrame({name: [-1.0, 1.0]})
    out = gm.mapping_woe(data, [name], back)
    assert out[f"{name}_woe"].tolist() == [0.5, -0.5]


def test_mapping_errors():
    t = upper_table("x", ["(-inf, 0.0]", "(0.0, inf]"], [0.5, -0.5])
    data = pd.DataFrame({"x": [1.0], "y": [1.0]})
    with pytest.raises(IndexError):
        gm.mapping_woe(data, ["y"], t)
    with pytest.raises(KeyError):
        gm.mapping_woe(data, ["x"], t.drop(columns=["N"]))
    with pytest.raises(ValueError):
        gm.mapping_woe(data, ["x"], upper_table("x", ["Missing", "(0.0, inf]"], [0.0, 1.0]))
    # Plus infinity lies outside a left-closed last bin.
    with pytest.raises(ValueError, match="fall outside the bin edges"):
        gm.mapping_woe(pd.DataFrame({"x": [np.inf]}), ["x"], upper_table("x", ["[-inf, 0.0)", "[0.0, inf)"], [1, 2]))


def test_mapping_empty_varlist_is_equal_copy():
    data = pd.DataFrame({"x": [1.0, 2.0]})
    out = gm.mapping_woe(data, [], upper_table("x", ["(-inf, inf]"], [0.0]))
    pd.testing.assert_frame_equal(out, data)
    assert out is not data


@pytest.mark.parametrize("dtype", ["float64", "int64", "Int64", "float32", "object"])
def test_mapping_native_and_library_roads_agree(dtype):
    # float64 and int64 run natively; the others go through run_binning (numbers held as objects too).
    rng = np.random.default_rng(1)
    vals = rng.integers(-3, 8, size=400).astype(float)
    vals[::17] = np.nan if dtype not in ("int64",) else 0
    col = pd.Series(vals)
    if dtype in ("int64", "Int64"):
        col = col.astype(dtype)
    elif dtype != "float64":
        col = col.astype(dtype)
    labels = ["(-inf, -1.0]", "(-1.0, 2.0]", "(2.0, 5.0]", "(5.0, inf]"]
    t = upper_table("v", labels, [0.3, 0.1, -0.1, -0.4])
    # numbers held as objects are mapped as the float column of them
    out = gm.mapping_woe(pd.DataFrame({"v": col}), ["v"], t, drop_bin_info=False)
    ref = pd.DataFrame({"v": vals})
    from Velmora.Core.Cut_Engine import run_binning
    binned, _ = run_binning(data=ref, column="v", nbins=[-np.inf, -1.0, 2.0, 5.0, np.inf],
                            include_missing=True, equal_freq=True, bin_colnames=("_BIN_NUM_", "_BIN_RANGE_"),
                            ascending=True, include_lowest=False, right=True)
    expected = binned["_BIN_RANGE_"].map(dict(zip(labels, [0.3, 0.1, -0.1, -0.4])))
    assert out["v_woe"].tolist() == expected.tolist()
    assert out["_BIN_RANGE_"].tolist() == binned["_BIN_RANGE_"].tolist()
    assert out["_BIN_NUM_"].tolist() == binned["_BIN_NUM_"].tolist()


def test_mapping_rounds_like_pandas():
    # 0.150004999 rounds to 0.15 at 5 decimals and belongs to the first bin.
    t = upper_table("v", ["(-inf, 0.15]", "(0.15, inf]"], [1.0, 2.0])
    out = gm.mapping_woe(pd.DataFrame({"v": [0.150004999, 0.150005001, 0.15001]}), ["v"], t)
    assert out["v_woe"].tolist() == [1.0, 2.0, 2.0]


# ---- fit, save, apply round trip -------------------------------------------------------

def test_round_trip_reproduces_training_woe(credit, tmp_path, caplog):
    res, table = gm.woe_transformation(credit, NUMERIC, "target", nbins=8, include_missing=True)
    path = tmp_path / "woe_map.csv"
    table.to_csv(path, index=False)
    # The exact WOE values come back with the round-trip float parser.
    back = pd.read_csv(path, float_precision="round_trip")
    applied = gm.mapping_woe(credit, NUMERIC, back)
    for v in NUMERIC:
        np.testing.assert_array_equal(applied[f"{v}_woe"].to_numpy(), res["TRAIN"][f"{v}_woe"].to_numpy())
    assert not any("Failed to Map" in m for m in warnings_of(caplog))


def test_round_trip_with_chi2_bins(credit):
    res, table = gm.woe_transformation(credit, ["Income", "Seniority"], "target", nbins=6,
                                       chi2_config=(50, 0.95), include_missing=True)
    applied = gm.mapping_woe(credit, ["Income", "Seniority"], table)
    for v in ["Income", "Seniority"]:
        np.testing.assert_array_equal(applied[f"{v}_woe"].to_numpy(), res["TRAIN"][f"{v}_woe"].to_numpy())
    assert table["BIN_RANGE"].str.startswith("[").all()


# ---- WOE transformer ---------------------------------------------------------------

@pytest.fixture
def small():
    rng = np.random.default_rng(3)
    n = 100
    df = pd.DataFrame({"a": rng.normal(size=n), "b": rng.normal(size=n), "y": rng.integers(0, 2, size=n)},
                      index=np.arange(100, 200))
    df.loc[df.index[:5], "a"] = np.nan
    return df


def test_transform_single_shapes_and_caller_untouched(small):
    before = small.copy()
    oot = small.iloc[:30].copy()
    oot_before = oot.copy()
    for include_missing in (True, False):
        t = gm.WOETransformer(nbins=4, include_missing=include_missing)
        train, oot_out, table = t.transform_single(small, "a", "y", oot_df=oot)
        assert "a_woe" in train and "_bin_num_a" not in train
        assert list(oot_out.columns) == list(oot.columns) + ["a_woe"]
        assert len(train) == (100 if include_missing else 95)
        assert list(table.columns[:2]) == ["_bin_num_a", "_bin_range_a"] and "VAR" not in table
        pd.testing.assert_frame_equal(small, before)
        pd.testing.assert_frame_equal(oot, oot_before)
    t = gm.WOETransformer(nbins=4, ret_woe_table=False, drop_bin_info=False)
    only = t.transform_single(small, "b", "y")
    assert isinstance(only, pd.DataFrame)
    assert list(only.columns[-3:]) == ["_bin_num_b", "_bin_range_b", "b_woe"]
    assert isinstance(t.transform_single(small, "b", "y", oot_df=oot), tuple)


def test_transform_keeps_rows_and_bins_each_variable_on_all_rows(small):
    res, table = gm.WOETransformer(nbins=4).transform(small, ["a", "b"], "y")
    train = res["TRAIN"]
    assert "OOT" not in res
    assert len(train) == 100 and list(train.index) == list(small.index)
    assert train["a_woe"].isna().sum() == 5 and train["b_woe"].notna().all()
    # b's table is built on all 100 rows, not on the 95 that a leaves.
    assert table.loc[table["VAR"] == "b", "N"].sum() == 100
    single_b = gm.WOETransformer(nbins=4).transform_single(small, "b", "y")
    np.testing.assert_array_equal(train["b_woe"].to_numpy(), single_b[0]["b_woe"].to_numpy())
    assert list(table.columns) == ["BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "AVG_SCORE", "AVG_BAD", "AVG_GOOD",
                                   "N_BAD", "N_GOOD", "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT", "WOE", "IV",
                                   "VAR"]
    assert table.index.tolist()[:4] == [0, 1, 2, 3]


def test_transform_with_oot_and_no_tables(small):
    oot = small.iloc[::2].copy()
    res = gm.woe_transformation(small, ["a", "b"], "y", oot_df=oot, nbins=4, ret_woe_table=False,
                                include_missing=True)
    assert set(res) == {"TRAIN", "OOT"}
    assert list(res["OOT"].columns) == list(oot.columns) + ["a_woe", "b_woe"]
    np.testing.assert_array_equal(res["OOT"]["b_woe"].to_numpy(), res["TRAIN"].loc[oot.index, "b_woe"].to_numpy())


def test_transform_empty_varlist(small):
    res, table = gm.WOETransformer().transform(small, [], "y")
    pd.testing.assert_frame_equal(res["TRAIN"], small)
    assert table.empty and len(table.columns) == 16 and table.columns[-1] == "VAR"


@pytest.fixture
def spy(monkeypatch):
    calls = []
    real = gm.super_binning

    def record(**kw):
        calls.append(kw)
        return real(**kw)

    monkeypatch.setattr(gm, "super_binning", record)
    return calls


@pytest.mark.parametrize("chi2, seed, expect", [
    (None, None, dict(chi2_method=False, init_equi_bins=100, chi2_p=0.99, tree_binning=False, random_state=None)),
    ((), 0, dict(chi2_method=False, init_equi_bins=100, chi2_p=0.99, tree_binning=False, random_state=0)),
    ((50, 0.95), 7, dict(chi2_method=True, init_equi_bins=50, chi2_p=0.95, tree_binning=True, random_state=7)),
])
def test_binning_options_reach_the_binning(small, spy, chi2, seed, expect):
    t = gm.WOETransformer(nbins=4, chi2_config=chi2, tree_binning_seed=seed)
    t.transform(small, ["a", "b"], "y")
    assert len(spy) == 2
    for kw in spy:
        for k, v in expect.items():
            assert kw[k] == v
        assert kw["spec_values"] == [] and kw["ascending"] is True and kw["return_edges"] is True
    assert list(spy[0]) == ["data", "score", "dep", "nbins", "precision", "min_bin_prop", "include_missing",
                            "equal_freq", "chi2_method", "chi2_p", "init_equi_bins", "fillna", "spec_values",
                            "tree_binning", "random_state", "return_edges", "bin_colnames", "ascending"]
    assert spy[0]["bin_colnames"] == ("_bin_num_a", "_bin_range_a")
    assert t.chi2_config == chi2


def test_woe_transform_table_last_and_monotonicity_warning(small, caplog):
    out = gm.woe_transform(small, "b", "y", 4, check_monotonicity=True)
    assert isinstance(out, tuple) and len(out) == 2 and "WOE" in out[-1]
    assert len(gm.woe_transform(small, "b", "y", 4, oot_df=small)) == 3
    woe = out[-1]
    varied = woe[woe["MIN"] != woe["MAX"]]
    mono = gm.is_monotonic(varied, "WOE")[0]
    expected = [] if mono else ["WARNING: b WOE values are NOT monotonic in Train Dataset!"]
    assert [m for m in warnings_of(caplog) if "Train" in m] == expected
    with pytest.raises(TypeError):
        gm.woe_transform(small, "b", "y")  # nbins is required


def test_missing_ref_zero_fills():
    table = pd.DataFrame({"var_name": "x_woe", "bin_no": [0, 1], "bin_value": ["[-inf,1)", "[1,inf)"],
                          "woe": [0.3, -0.3], "n": 1})
    s = gm.convert_single_var_woe(pd.DataFrame({"x": [np.nan, 5.0]}), "x", table, missing_ref=0)
    assert s.tolist() == [0.3, -0.3]


# ---- monotonicity ------------------------------------------------------------------

@pytest.mark.parametrize("values, kw, expected", [
    ([1, 2, 2, 3], {}, (True, 1)),
    ([1, 2, 2, 3], {"strict": True}, (False, 0)),
    ([3, 2, 1], {"direction": "increasing"}, (False, 0)),
    ([3, 2, 1], {"direction": "decreasing"}, (True, -1)),
    ([5, 5, 5], {}, (True, 1)),
    ([5, 5, 5], {"strict": True}, (False, 0)),
    ([1, np.nan, 3], {}, (True, 1)),
    ([np.nan, 1, 2], {"handle_nan": "forward"}, (False, 0)),
    ([1, 2, np.nan], {"handle_nan": "backward"}, (False, 0)),
    ([4.0], {"direction": "sideways"}, (True, 0)),
    ([], {}, (True, 0)),
    ([1, 2], {"handle_nan": "skip"}, (True, 1)),
])
def test_is_monotonic(values, kw, expected):
    assert gm.is_monotonic(pd.DataFrame({"c": pd.Series(values, dtype=float)}), "c", **kw) == expected


@pytest.mark.parametrize("values, kw, message", [
    ([1, np.nan, 3], {"handle_nan": "error"}, "序列包含NaN值"),
    ([1, np.nan, 3], {"handle_nan": "skip"}, "handle_nan参数必须是'drop'、'forward'、'backward'或'error'"),
    ([1, 2], {"direction": "up"}, "direction参数必须是'auto'、'increasing'或'decreasing'"),
])
def test_is_monotonic_errors(values, kw, message):
    with pytest.raises(ValueError) as e:
        gm.is_monotonic(pd.DataFrame({"c": values}), "c", **kw)
    assert str(e.value) == message


def test_check_monotonicity():
    df = pd.DataFrame({"v": [1.0, 2.0, 3.0, 4.0, 5.0, 5.0], "_bin_num_v": [0, 0, 1, 1, 2, 2],
                       "v_woe": [0.5, 0.5, 0.1, 0.1, 0.7, 0.7]})
    # The single-valued last bin is left out.
    assert gm.check_monotonicity(df, "v") == (True, -1)
    df.loc[0, "v_woe"] = 0.4
    with pytest.raises(AssertionError):
        gm.check_monotonicity(df, "v")
    single = pd.DataFrame({"v": [1.0, 2.0], "_bin_num_v": [0, 1], "v_woe": [0.1, 0.2]})
    assert gm.check_monotonicity(single, "v") == (True, 0)


@pytest.mark.filterwarnings("ignore:FigureCanvasAgg is non-interactive")
@pytest.mark.parametrize("include_missing, title", [
    (True, "Monotonicity Check: Strict Monotonic 1"),
    (False, "Monotonicity Check: Not Monotonic "),
])
def test_plot_monotonicity_check(include_missing, title):
    import matplotlib.pyplot as plt

    table = pd.DataFrame({"WOE": [0.9, -0.5, 0.0, 0.4], "AVG_BAD": [0.5, 0.1, 0.2, 0.3]})
    assert gm.plot_monotonicity_check(table, "WOE", include_missing=include_missing) is None
    fig = plt.gcf()
    ax = fig.axes[0]
    assert ax.get_title() == title
    assert tuple(fig.get_size_inches()) == (10.0, 6.0)
    assert ax.get_xlabel() == "Index" and ax.get_ylabel() == "Value"
    assert list(ax.lines[0].get_ydata()) == [0.9, -0.5, 0.0, 0.4]
    ok = include_missing
    assert ax.texts[0].get_text() == f"Strict Monotonic: {ok}\n Direction: {1 if ok else 0}"


# ---- WOE table through the gains table ---------------------------------------------

def fake_gains(rates):
    n = len(rates)
    idx = pd.MultiIndex.from_arrays([list(range(n)), [f"b{i}" for i in range(n)]], names=["_bin_num", "_bin_range"])
    return pd.DataFrame({"MIN": range(n), "MAX": range(n), "N": 10, "RANK_ORDER_BUMP": 0, "WOE": 0.0, "IV": 0.0,
                         "AVG_BAD": rates, "KS_PER_BIN": 0.0, "LIFT": 1.0}, index=idx)


@pytest.mark.parametrize("has_missing, include_missing, flag", [
    (True, True, True),     # the first bin holds the missing values: left out
    (False, True, False),   # no missing values: every bin is tested
    (True, False, False),
])
def test_get_woe_table_first_bin_only_when_missing(monkeypatch, has_missing, include_missing, flag):
    import Velmora.Eval.Perf_Ledger as pl

    seen = {}

    def gains(**kw):
        seen.update(kw)
        return fake_gains([0.30, 0.05, 0.10, 0.20])

    monkeypatch.setattr(pl, "get_gains_table", gains)
    data = pd.DataFrame({"x": [np.nan if has_missing else 1.0, 2.0], "y": [0, 1]})
    table, mono, direction, slope = gm.get_woe_table(data, "x", "y", include_missing=include_missing,
                                                     chi2_config=(50, 0.9), tree_binning_seed=0)
    assert mono is flag
    assert slope == pytest.approx(gm.calculate_slope_manual(pd.DataFrame({"a": [0.3, 0.05, 0.1, 0.2]}), "a"))
    assert direction == (1 if slope > 0 else -1)
    assert list(table.columns) == ["BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "RANK_ORDER_BUMP", "WOE", "IV",
                                   "AVG_BAD"]
    assert seen["chi2_method"] is True and seen["init_equi_bins"] == 50 and seen["chi2_p"] == 0.9
    assert seen["tree_binning"] is False and seen["random_state"] == 0 and seen["spec_values"] == []


def test_get_woe_table_groups(credit):
    df = credit.iloc[:880].copy()
    df["grp"] = ["A"] * 500 + ["B"] * 80 + ["C"] * 300
    table, summary, pivot = gm.get_woe_table(df, "Income", "target", grp_name="grp", nbins=5)
    assert list(summary.index) == ["A", "C"] and summary.index.name == "grp"
    assert list(summary.columns) == ["N", "IV", "KS", "BTM_LIFT", "TOP_LIFT", "SLOPE", "direction"]
    assert set(table["grp"]) == {"A", "C"} and table.columns[-1] == "grp"
    a_bins = table.loc[table["grp"] == "A", "BIN_RANGE"].tolist()
    c_bins = table.loc[table["grp"] == "C", "BIN_RANGE"].tolist()
    assert set(c_bins) <= set(a_bins)
    assert summary.loc["A", "N"] == 500
    assert set(pivot.columns.get_level_values(0)) == {"WOE", "AVG_BAD"}
    for g in ("A", "C"):
        s = summary.loc[g, "SLOPE"]
        assert summary.loc[g, "direction"] == (1 if s > 0 else -1 if s < 0 else 0)


# ---- lower-case mapping tables ---------------------------------------------------------

@pytest.fixture
def lower():
    return pd.DataFrame({"var_name": ["age_woe"] * 3 + ["inc_woe"], "bin_no": [0, 1, 2, 0],
                         "bin_value": ["[-inf,1.5)", "[1.5,3)", "[3,inf)", "[-inf,inf)"],
                         "woe": [0.3, -0.1, -0.4, 0.0], "n": 1})


def test_convert_single_var(lower):
    data = pd.DataFrame({"age": [1.49, 1.5, 3, 100, np.inf, np.nan]})
    woe = gm.convert_single_var_woe(data, "age", lower)
    assert woe.tolist()[:4] == [0.3, -0.1, -0.4, -0.4] and woe.isna().tolist()[4:] == [True, True]
    bins = gm.convert_single_var_woe(data, "age", lower, ret_bin_no=True)
    assert bins.tolist()[:4] == [0, 1, 2, 2] and isinstance(bins.dtype, pd.CategoricalDtype)
    filled = gm.convert_single_var_woe(data, "age", lower, missing_ref=-999999)
    assert filled.iloc[5] == 0.3


def test_lower_case_transformer(lower):
    data = pd.DataFrame({"age": [1.0, 2.0, 5.0]})
    before = data.copy()
    out = gm.WOEMappingTransformer(lower, suffix="_woe").transform(data, ["age"])
    assert list(out.columns) == ["age", "age_woe"] and out["age_woe"].tolist() == [0.3, -0.1, -0.4]
    out = gm.WOEMappingTransformer(lower).transform(data, ["age"])
    assert list(out.columns) == ["age"] and out["age"].tolist() == [0.3, -0.1, -0.4]
    out = gm.WOEMappingTransformer(lower, ret_bin_no=True, rename_orig_var=True, suffix="_raw").transform(data, ["age"])
    assert out["age_raw"].tolist() == [1.0, 2.0, 5.0] and out["age"].tolist() == [0.0, 1.0, 2.0]
    assert out["age"].dtype == float
    cat = gm.WOEMappingTransformer(lower, ret_bin_no=True, ret_category=True).transform(data, ["age"])
    assert isinstance(cat["age"].dtype, pd.CategoricalDtype)
    pd.testing.assert_frame_equal(data, before)


def test_woe_transform_trelvo_frame_and_csv(lower, tmp_path):
    upper = lower.rename(columns=str.upper)
    data = pd.DataFrame({"age": [1.0, 2.0], "inc": [5.0, 6.0]})
    out = gm.woe_transform_trelvo(data, ["age", "inc"], upper, suffix="_woe")
    assert out["age_woe"].tolist() == [0.3, -0.1] and out["inc_woe"].tolist() == [0.0, 0.0]
    # The caller's table keeps its own column labels.
    assert list(upper.columns) == ["VAR_NAME", "BIN_NO", "BIN_VALUE", "WOE", "N"]
    path = tmp_path / "lower.csv"
    upper.to_csv(path, index=False)
    pd.testing.assert_frame_equal(gm.woe_transform_trelvo(data, ["age", "inc"], str(path), suffix="_woe"), out)
    # A path object is a path as well.
    pd.testing.assert_frame_equal(gm.woe_transform_trelvo(data, ["age", "inc"], path, suffix="_woe"), out)


def test_lower_case_errors(lower):
    data = pd.DataFrame({"age": [1.0], "zzz": [1.0]})
    with pytest.raises(ValueError):
        gm.convert_single_var_woe(data, "zzz", lower)
    bad = lower.copy()
    bad.loc[0, "bin_value"] = "(-inf,1.5]"
    with pytest.raises(ValueError):
        gm.convert_single_var_woe(data, "age", bad)


def test_mapping_matches_binning_service_on_rounding_edges():
    from Velmora.Core.Cut_Engine import run_binning

    rng = np.random.default_rng(5)
    base = np.round(rng.normal(scale=3, size=30), 5)
    vals = np.concatenate([base, base + 5e-6, base - 5e-6, base + 4.9999e-6, base + 5.0001e-6,
                           rng.normal(size=500) * 1e3, [1e17, -1e17, 2.5e-6, -2.5e-6, 0.0, -0.0, 2.675e-5]])
    edges = sorted(set(base.tolist()))
    labels = [f"({a!r}, {b!r}]" for a, b in zip([-np.inf] + edges, edges + [np.inf])]
    t = upper_table("v", labels, np.arange(len(labels), dtype=float))
    out = gm.mapping_woe(pd.DataFrame({"v": vals}), ["v"], t, drop_bin_info=False)
    ref, _ = run_binning(data=pd.DataFrame({"v": vals}), column="v", nbins=[-np.inf] + edges + [np.inf],
                         include_missing=True, equal_freq=True, bin_colnames=("n", "r"), ascending=True,
                         include_lowest=False, right=True)
    assert out["_BIN_NUM_"].tolist() == ref["n"].tolist()
    assert out["_BIN_RANGE_"].tolist() == ref["r"].tolist()


def test_transform_chi2_without_missing_keeps_row_labels(credit):
    df = credit.iloc[:1500]
    res, table = gm.woe_transformation(df, ["Income", "Seniority"], "target", nbins=5, chi2_config=(30, 0.95))
    train = res["TRAIN"]
    assert list(train.index) == list(df.index)
    assert train["Income_woe"].isna().sum() == df["Income"].isna().sum()
    single = gm.woe_transform(df, "Income", "target", 5, chi2_config=(30, 0.95))[0]
    assert list(single.index) == list(df.index[df["Income"].notna()])
    np.testing.assert_array_equal(train.loc[single.index, "Income_woe"].to_numpy(), single["Income_woe"].to_numpy())


# ---- boundary checks ----------------------------------------------------------------

def test_group_column_that_is_the_variable_leaves_the_frame_alone(credit):
    # The gains table wrote its "_bin_num"/"_bin_range" columns into the
    # caller's frame and then failed with "'DataFrame' object has no attribute 'to_frame'".
    df = credit.iloc[:300].copy()
    before = df.copy()
    with pytest.raises(ValueError, match="get_woe_table: grp_name and var must be different columns, both are 'Income'"):
        gm.get_woe_table(df, "Income", "target", grp_name="Income", nbins=5)
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("call, message", [
    # "The truth value of a Series is ambiguous"
    (lambda df: gm.is_monotonic(df, "a"), "column 'a' selects 2 columns"),
    # pybind11's "Unable to cast Python instance ... to C++ type"
    (lambda df: gm.WOETransformer()._get_woe_table(
        df.assign(_bin_num_b=0, _bin_range_b="all"), "b", "a"), "column 'a' selects 2 columns"),
])
def test_duplicated_column_names_are_refused(small, call, message):
    df = pd.concat([small, small[["a"]]], axis=1)
    before = df.copy()
    with pytest.raises(ValueError, match=message):
        call(df)
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("call", [
    lambda df: gm.woe_transform(df, "y", "y", 3),
    lambda df: gm.WOETransformer()._get_woe_table(df.assign(_bin_num_y=0, _bin_range_y="all"), "y", "y"),
])
def test_target_binned_as_its_own_variable_is_refused(small, call):
    with pytest.raises(ValueError, match="var and dep must be different columns, both are 'y'"):
        call(small)


@pytest.mark.parametrize("col", ["VAR", "WOE", "BIN_RANGE"])
def test_mapping_table_with_a_duplicated_column_is_refused(col):
    # A duplicated BIN_RANGE mapped no row (every WOE missing, one warning);
    # a duplicated VAR or WOE was read from whichever copy the buffer held first.
    t = pd.concat([upper_table("x", ["(-inf, 0.0]", "(0.0, inf]"], [1.0, 2.0]),
                   upper_table("z", ["(-inf, 0.0]", "(0.0, inf]"], [3.0, 4.0])], ignore_index=True)
    data = pd.DataFrame({"x": [-1.0, 1.0], "z": [-1.0, 1.0]})
    assert gm.mapping_woe(data, ["x", "z"], t)[["x_woe", "z_woe"]].values.tolist() == [[1, 3], [2, 4]]
    with pytest.raises(ValueError, match=f"WOE mapping table: column '{col}' selects 2 columns"):
        gm.mapping_woe(data, ["x", "z"], pd.concat([t, t[[col]]], axis=1))


def test_lower_case_table_with_a_duplicated_column_is_refused(lower):
    with pytest.raises(ValueError, match="WOE mapping table: column 'woe' selects 2 columns"):
        gm.convert_single_var_woe(pd.DataFrame({"age": [1.0]}), "age", pd.concat([lower, lower[["woe"]]], axis=1))



def test_woe_transform_keeps_dtypes_of_nullable_and_text_columns():
    # pandas 3 casts the per-bin means of an Int64 column back to Float64 and
    # infers its str dtype for an object array of text; the table's means are
    # float64, the bin columns and the caller's object column object, on either line.
    rng = np.random.default_rng(5)
    df = pd.DataFrame({"v": pd.array(rng.integers(0, 40, 300), dtype="Int64"),
                       "y": pd.array(rng.integers(0, 2, 300), dtype="Int64"),
                       "note": pd.Series(["a", "b", "c"] * 100, dtype=object)})
    df.loc[::17, "v"] = pd.NA
    before = df.copy()
    out, table = gm.woe_transform(df, "v", "y", 5, drop_bin_info=False)
    pd.testing.assert_frame_equal(df, before)
    assert {c: str(table[c].dtype) for c in ["AVG_SCORE", "AVG_BAD", "AVG_GOOD", "LIFT", "WOE"]} == dict.fromkeys(
        ["AVG_SCORE", "AVG_BAD", "AVG_GOOD", "LIFT", "WOE"], "float64")
    assert [out[c].dtype for c in ["note", "_bin_num_v", "_bin_range_v"]] == [object] * 3
    assert out["v_woe"].dtype == "float64" and len(out) == df["v"].notna().sum()   # rows without v left out
