import logging
import os
import pathlib

import numpy as np
import pandas as pd
import pytest

from Velmora.WOE import Grade_Conductor as G

CREDIT = pathlib.Path(__file__).resolve().parent.parent / "examples" / "data" / "credit_data.csv"
TABLE_COLS = ["BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "AVG_SCORE", "AVG_BAD", "AVG_GOOD", "N_BAD", "N_GOOD",
              "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT", "WOE", "IV", "VAR"]


@pytest.fixture(scope="module")
def credit():
    df = pd.read_csv(CREDIT)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    return df


@pytest.fixture(scope="module")
def fitted(credit):
    gc = G.Grade_Conductor(credit, ["Seniority", "Income", "Age"], dep="target")
    gc.fit(nbins=6)
    return gc


def stored(var, labels, woes):
    return pd.DataFrame({"BIN_NUM": range(len(labels)), "BIN_RANGE": labels, "WOE": woes, "N": 1, "VAR": var})


# ---- the class ----------------------------------------------------------------

def test_constructor_and_guarded_removal(tmp_path, monkeypatch, caplog):
    charts = tmp_path / "charts"
    (charts / "sub").mkdir(parents=True)
    (charts / "sub" / "a.png").write_bytes(b"x")
    gc = G.Grade_Conductor(pd.DataFrame(), ["a"], dep="y", graph_save_dir=str(charts), remove_exist_dir=True)
    assert not charts.exists()
    assert gc.woe_dict == {} and gc.varlist == ["a"] and gc.woe_suffix == "_woe" and gc.missing_ref_value == -999999
    G.Grade_Conductor(pd.DataFrame(), [], graph_save_dir=str(charts), remove_exist_dir=True)  # absent: quiet
    assert caplog.records == []
    # The working directory, its parents and symbolic links are refused.
    work = tmp_path / "work"
    work.mkdir()
    monkeypatch.chdir(work)
    G.Grade_Conductor.remove_folder(str(work))
    G.Grade_Conductor.remove_folder(str(tmp_path))
    link = tmp_path / "link"
    link.symlink_to(work)
    G.Grade_Conductor.remove_folder(str(link))
    assert work.exists() and link.exists()
    msgs = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert len(msgs) == 3 and all("refusing" in m for m in msgs)


def test_fit_tables(fitted):
    assert list(fitted.woe_dict) == ["Seniority", "Income", "Age"]
    for var, table in fitted.woe_dict.items():
        assert list(table.columns) == TABLE_COLS
        assert (table["VAR"] == var).all()
        assert list(table.index) == list(range(len(table)))
    mapping = fitted.get_mapping_table()
    assert len(mapping) == sum(len(t) for t in fitted.woe_dict.values())
    assert mapping.index.tolist()[:len(fitted.woe_dict["Seniority"]) + 1][-1] == 0


@pytest.mark.parametrize("fillna, expected", [(None, -999999), (0, 0)])
def test_fit_fill_value(credit, monkeypatch, fillna, expected):
    seen = []
    real = G.woe_transform

    def spy(**kw):
        seen.append(kw)
        return real(**kw)

    monkeypatch.setattr(G, "woe_transform", spy)
    gc = G.Grade_Conductor(credit, ["Income", "Income"], dep="target")
    gc.fit(nbins=4, fillna=fillna)
    assert [kw["fillna"] for kw in seen] == [expected, expected]
    assert list(seen[0]) == ["train_df", "oot_df", "var", "dep", "nbins", "chi2_config", "tree_binning_seed",
                             "precision", "min_bin_prop", "include_missing", "equal_freq", "ascending", "fillna",
                             "spec_values", "drop_bin_info", "ret_woe_table"]
    assert seen[0]["include_missing"] is True
    assert list(gc.woe_dict) == ["Income"]


def test_round_trip_through_csv(credit, fitted, tmp_path):
    path = tmp_path / "map.csv"
    fitted.save_mapping_table(str(path))
    assert path.read_text().splitlines()[0].split(",") == TABLE_COLS
    fresh = G.Grade_Conductor(credit, [], dep="target")
    fresh.load_mapping_table(str(path))
    assert fresh.varlist == ["Seniority", "Income", "Age"]
    a, b = fitted.transform(credit), fresh.transform(credit)
    for v in fresh.varlist:
        np.testing.assert_array_equal(a[f"{v}_woe"].to_numpy(), b[f"{v}_woe"].to_numpy())
    # The training WOE of the transformer is reproduced exactly as well.
    train = G.woe_transform(credit, "Income", "target", 6, include_missing=True)[0]
    np.testing.assert_array_equal(b["Income_woe"].to_numpy(), train["Income_woe"].to_numpy())
    assert list(b.columns) == list(credit.columns) + ["Seniority_woe", "Income_woe", "Age_woe"]
    # The module functions read and write the same file.
    varlist, tables = G.load_mapping_table(str(path))
    assert varlist == fresh.varlist and list(tables) == varlist
    G.save_mapping_table(tables, str(tmp_path / "again.csv"))
    assert (tmp_path / "again.csv").read_text() == path.read_text()
    out = G.transform(credit, ["Age"], G.get_mapping_table(tables))
    np.testing.assert_array_equal(out["Age_woe"].to_numpy(), a["Age_woe"].to_numpy())


def test_path_objects_load_like_text_paths(credit, fitted, tmp_path):
    path = tmp_path / "map.csv"
    fitted.save_mapping_table(str(path))
    varlist, tables = G.load_mapping_table(str(path))
    for given in (path, DirEntryLike(path)):
        got_list, got_tables = G.load_mapping_table(given)
        assert got_list == varlist and list(got_tables) == list(tables)
        for v in varlist:
            pd.testing.assert_frame_equal(got_tables[v], tables[v])
        fresh = G.Grade_Conductor(credit, [], dep="target")
        fresh.load_mapping_table(given)
        assert fresh.varlist == varlist


class DirEntryLike:
    """Any os.PathLike object, not only pathlib's."""

    def __init__(self, path):
        self._path = path

    def __fspath__(self):
        return str(self._path)


def test_load_order_and_errors(tmp_path):
    frame = pd.concat([stored("b", ["(-inf, 1.0]"], [0.1]), stored("a", ["(-inf, inf]"], [0.0]),
                       stored("b", ["(1.0, inf]"], [0.2])])
    varlist, tables = G.load_mapping_table(frame)
    assert varlist == ["b", "a"] and list(tables) == ["b", "a"]
    assert tables["b"]["WOE"].tolist() == [0.1, 0.2]
    for bad in (None, [str(tmp_path / "map.csv")]):
        with pytest.raises(AttributeError) as e:
            G.Grade_Conductor(frame, []).load_mapping_table(bad)
        assert str(e.value) == "Please give either CSV path or Pandas DataFrame as an input! "
    with pytest.raises(ValueError):
        G.Grade_Conductor(frame, []).get_mapping_table()
    with pytest.raises(AttributeError, match="'items'"):
        G.get_mapping_table(None)


@pytest.mark.parametrize("name", ["x' or VAR == 'y", "2020", "007", "a, b"])
def test_crafted_and_numeric_names(tmp_path, name):
    table = pd.concat([stored(name, ["(-inf, 0.0]", "(0.0, inf]"], [0.5, -0.5]),
                       stored("y", ["(-inf, 9.0]", "(9.0, inf]"], [9.0, 9.0])])
    path = tmp_path / "map.csv"
    G.save_mapping_table({"t": table}, str(path))
    varlist, tables = G.load_mapping_table(str(path))
    assert varlist == [name, "y"]
    assert len(tables[name]) == 2 and len(tables["y"]) == 2
    data = pd.DataFrame({name: [-1.0, 1.0], "y": [0.0, 0.0]})
    gc = G.Grade_Conductor(data, [])
    gc.load_mapping_table(str(path))
    assert gc.transform()[f"{name}_woe"].tolist() == [0.5, -0.5]


def test_update_woe_and_transform(credit):
    gc = G.Grade_Conductor(credit, ["Age"], dep="target", woe_suffix="_w")
    gc.fit(nbins=4)
    gc.update_woe(["Seniority", "Age"], nbins=3)
    assert list(gc.woe_dict) == ["Age", "Seniority"] and gc.varlist == ["Age"]
    assert len(gc.woe_dict["Age"]) <= 3
    out = gc.transform()
    assert "Age_w" in out and "Seniority_w" not in out
    assert "Seniority" in set(gc.get_mapping_table()["VAR"])


def test_plot_bivar_graph_call(credit, fitted, monkeypatch, tmp_path):
    seen = {}
    monkeypatch.setattr(G, "get_bivar_graph", lambda **kw: seen.update(kw))
    gc = G.Grade_Conductor(credit, fitted.varlist, dep="target", graph_save_dir=str(tmp_path))
    gc.woe_dict = fitted.woe_dict
    assert gc.plot_bivar_graph(credit, "Home", "by_home") is None
    assert list(seen) == ["data", "varlist", "sep", "ref_woe_table", "group", "save_dir"]
    assert seen["save_dir"] == os.path.join(str(tmp_path), "by_home") and seen["sep"] == "target"
    assert seen["group"] == "Home" and seen["varlist"] == fitted.varlist


# ---- WOE tables of new data on the stored bins ------------------------------------

@pytest.fixture
def toy():
    # Three bins with bad rates 0.1, 0.2, 0.3; two missing values.
    x = [0.5] * 10 + [1.5] * 20 + [2.5] * 30 + [np.nan, np.nan]
    y = [1] + [0] * 9 + [1] * 4 + [0] * 16 + [1] * 9 + [0] * 21 + [1, 0]
    g = ["A", "B"] * 31
    df = pd.DataFrame({"x": x, "y": y, "g": g})
    gc = G.Grade_Conductor(df, ["x"], dep="y")
    gc.woe_dict = {"x": stored("x", ["(-inf, 1.0]", "(1.0, 2.0]", "(2.0, inf]"], [0.0, 0.0, 0.0])}
    return df, gc


def test_overall_woe_table(toy):
    df, gc = toy
    before, kept = df.copy(), gc.woe_dict["x"].copy()
    t = G.get_overall_woe_table(gc, df)
    pd.testing.assert_frame_equal(df, before)
    pd.testing.assert_frame_equal(gc.woe_dict["x"], kept)   # no working column left behind
    assert list(t.columns) == ["VAR", "BIN_NUM", "BIN_RANGE", "MIN", "MAX", "N", "AVG_BAD", "WOE", "IV", "N_BAD",
                               "N_GOOD", "BAD_PCT_PER_BIN", "GOOD_PCT_PER_BIN", "LIFT"]
    # The missing values form the fill value's own bin.
    assert t["BIN_RANGE"].tolist() == ["(-inf, -999999.0]", "(-999999.0, 1.0]", "(1.0, 2.0]", "(2.0, inf]"]
    assert t["N"].tolist() == [2, 10, 20, 30] and t["MIN"].iloc[0] == -999999
    real = t.iloc[1:]
    np.testing.assert_allclose(real["AVG_BAD"], [0.1, 0.2, 0.3])
    assert t["BAD_PCT_PER_BIN"].sum() == pytest.approx(1) and t["GOOD_PCT_PER_BIN"].sum() == pytest.approx(1)
    np.testing.assert_allclose(t["WOE"], np.log(t["BAD_PCT_PER_BIN"] / t["GOOD_PCT_PER_BIN"]))
    np.testing.assert_allclose(t["LIFT"], t["AVG_BAD"] / t["AVG_BAD"].mean())


def test_overall_closedness_from_first_label(toy):
    df, gc = toy
    gc.woe_dict = {"x": stored("x", ["[-inf, 1.5)", "[1.5, inf)"], [0.0, 0.0])}
    t = G.get_overall_woe_table(gc, df)
    # Left-closed bins with the lowest edge included: the fill value opens
    # the bin [-999999.0, 1.5).
    assert t["BIN_RANGE"].tolist() == ["[-999999.0, 1.5)", "[1.5, inf)"]
    assert t["N"].tolist() == [12, 50] and t["BIN_NUM"].tolist() == [1, 2]


def test_group_woe_table(toy):
    df, gc = toy
    df = df.copy()
    df.loc[0, "g"] = None
    res = G.get_group_woe_table(gc, df, "g")
    assert list(res) == ["summary", "pivot", "detail"]
    detail, summary, pivot = res["detail"], res["summary"], res["pivot"]
    assert list(detail.columns[:3]) == ["g", "_BIN_NUM", "_BIN_RANGE"] and detail["g"].isna().any()
    assert list(summary.columns) == ["g", "N", "IV", "KS_PER_BIN", "TOP_LIFT", "BTM_LIFT", "SLOPE", "direction",
                                     "VAR"]
    assert summary["g"].tolist() == ["A", "B"]
    # Shares against all groups together.
    assert detail["BAD_PCT_PER_BIN"].sum() == pytest.approx(1)
    assert detail.loc[detail["g"].notna(), "BAD_PCT_PER_BIN"].sum() < 1
    assert pivot.index.names == ["VAR", "BIN_NUM", "BIN_RANGE"] and pivot.columns.name == "g"
    assert list(pivot.columns) == ["A", "B"]
    for _, row in summary.iterrows():
        s = row["SLOPE"]
        assert row["direction"] == (1 if s > 0 else -1 if s < 0 else 0)


def test_group_equal_bad_counts_and_single_bin():
    df = pd.DataFrame({"x": [1.0, 2.0, 1.0, 2.0, 5.0, 5.0], "y": [1, 0, 1, 0, 0, 1],
                       "g": ["A", "A", "B", "B", "C", "C"]})
    gc = G.Grade_Conductor(df, ["x"], dep="y")
    gc.woe_dict = {"x": stored("x", ["(-inf, 3.0]", "(3.0, inf]"], [0.0, 0.0])}
    res = G.get_group_woe_table(gc, df, "g")
    d = res["detail"]
    per_group = d.groupby("g")["BAD_PCT_PER_BIN"].sum()
    assert per_group["A"] == pytest.approx(1 / 3) and per_group["B"] == pytest.approx(1 / 3)
    s = res["summary"].set_index("g")
    assert np.isnan(s.loc["C", "SLOPE"]) and s.loc["C", "direction"] == 0


def test_recalculation_then_charts_and_csv(credit, tmp_path):
    gc = G.Grade_Conductor(credit, ["Seniority"], dep="target", graph_save_dir=str(tmp_path))
    gc.fit(nbins=4)
    G.get_overall_woe_table(gc, credit)
    G.get_group_woe_table(gc, credit, "Home")
    assert list(gc.get_mapping_table().columns) == TABLE_COLS
    (tmp_path / "home").mkdir()
    gc.plot_bivar_graph(gc.transform(credit), "Home", "home")
    assert sorted(os.listdir(tmp_path / "home")) == ["Seniority.png", "Seniority_Home.png"]


@pytest.mark.parametrize("col, call", [
    # A duplicated target failed with "'DataFrame' object has no attribute 'name'".
    ("y", lambda gc, df: G.get_overall_woe_table(gc, df)),
    ("y", lambda gc, df: G.get_group_woe_table(gc, df, "g")),
    # A duplicated group column failed with pandas' "Grouper for 'g' not 1-dimensional".
    ("g", lambda gc, df: G.get_group_woe_table(gc, df, "g")),
])
def test_woe_tables_refuse_duplicated_columns(toy, col, call):
    df, gc = toy
    dup = pd.concat([df, df[[col]]], axis=1)
    before = dup.copy()
    with pytest.raises(ValueError, match=f"column '{col}' selects 2 columns"):
        call(gc, dup)
    pd.testing.assert_frame_equal(dup, before)


def test_fit_refuses_the_target_as_a_variable():
    df = pd.DataFrame({"x": np.arange(40.0), "y": [0, 1] * 20})
    gc = G.Grade_Conductor(df, ["x", "y"], dep="y")
    with pytest.raises(ValueError, match="var and dep must be different columns, both are 'y'"):
        gc.fit(nbins=3)


def test_failing_fit_keeps_the_earlier_tables(credit):
    # The variables before the failing one used to be stored already.
    gc = G.Grade_Conductor(credit.assign(Bad="text"), ["Age", "Bad"], dep="target")
    gc.woe_dict = {"Old": "kept"}
    with pytest.raises(TypeError):
        gc.fit(nbins=3)
    assert gc.woe_dict == {"Old": "kept"}

