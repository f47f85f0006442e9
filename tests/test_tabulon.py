import inspect
import pickle

import numpy as np
import pandas as pd
import pytest

from Velmora.Core.Tabulon import Tabulon, UnknownCaseError, kSeries

TYPE_MSG = "Argument '{}' has incorrect type (expected {}, got {})"


class StrSub(str):
    pass


@pytest.fixture
def tab():
    return Tabulon({"a": [1, 2, 3], "b": [0.5, 0.9, 0.1], "c": ["x", "y", "z"], "d": [1.0, 2.0, 3.0]},
                   index=[10, 20, 30])


# ---- subclass behaviour -----------------------------------------------------------

@pytest.mark.parametrize(
    "derive, cls",
    [
        (lambda t: t.copy(), Tabulon),
        (lambda t: t[["a", "b"]] + 1, Tabulon),
        (lambda t: t[["a", "d"]] * t[["a", "d"]], Tabulon),
        (lambda t: t.loc[t["a"] > 1], Tabulon),
        (lambda t: t.iloc[:2], Tabulon),
        (lambda t: t[["a", "b"]].apply(lambda col: col * 2), Tabulon),
        (lambda t: t.head(1), Tabulon),
        (lambda t: t["a"], kSeries),
        (lambda t: t.iloc[0], kSeries),
        (lambda t: t[["a", "b"]].apply(lambda row: row.sum(), axis=1), kSeries),
        (lambda t: t["a"] + 1, kSeries),
        (lambda t: t["a"].copy(), kSeries),
        (lambda t: t["a"].apply(lambda v: v * 2), kSeries),
        (lambda t: np.log(t["d"]), kSeries),
        (lambda t: t["a"][t["a"] > 1], kSeries),
        (lambda t: t["a"].to_frame(), Tabulon),
        (lambda t: pickle.loads(pickle.dumps(t)), Tabulon),
    ],
)
def test_derived_objects_keep_the_class(tab, derive, cls):
    assert type(derive(tab)) is cls


def test_metadata_propagates(tab):
    assert Tabulon._metadata == ["added_property"] and Tabulon.added_property == 1
    tab.added_property = 7
    assert tab.copy().added_property == 7
    assert tab[["a"]].added_property == 7


def test_constructors_and_plain_conversions(tab):
    assert issubclass(Tabulon, pd.DataFrame) and issubclass(kSeries, pd.Series)
    # data defaults to None, as pandas builds empty results without it
    assert len(Tabulon()) == 0 and len(kSeries()) == 0
    assert kSeries([1, 2], index=["p", "q"], name="n").name == "n"
    for inplace in (False, True, None):
        plain = tab.to_pdDataFrame(inplace=inplace)
        assert type(plain) is pd.DataFrame
        pd.testing.assert_frame_equal(plain, pd.DataFrame(tab))
        ser = tab["b"].to_pdSeries(inplace)
        assert type(ser) is pd.Series and ser.name == "b" and list(ser.index) == [10, 20, 30]


def test_docstring_and_signatures():
    assert Tabulon.__doc__ == (
        "\n    The extension class of Pandas DataFrame including more useful methods to manipulate dataset.\n\n"
        "    Parameters:\n    -----------\n    data [DataFrame]: Any pandas dataframe dataset.\n\n"
        "    Return:\n    -------\n    data [Tabulon]: the extension object of dataframe.\n    ")
    assert str(inspect.signature(Tabulon.move_column)) == "(self, colname: str, idx: int, inplace: bool = False)"
    assert str(inspect.signature(Tabulon.row_filter_regex)) == (
        "(self, col=None, regex: str = None, case_sensitive=True, as_index=False, inplace: bool = False)")
    assert str(inspect.signature(kSeries.proc_freq)) == "(self) -> 'pd.DataFrame'"


# ---- kSeries methods ------------------------------------------------------------

def test_odds_score():
    with np.errstate(divide="ignore", invalid="ignore"):
        out = kSeries([0.0625, 0.5, 0.1, 0.9, 0.0, 1.0, 1.5, np.nan], name="p").odds_score()
    assert type(out) is kSeries and out.name == "p"
    np.testing.assert_allclose(out.iloc[:4], [500.0, 421.862188, 485.260688, 358.463688], atol=1e-6)
    assert out.iloc[4] == np.inf and out.iloc[5] == -np.inf
    assert np.isnan(out.iloc[6]) and np.isnan(out.iloc[7])


def test_scale_score_series():
    s = kSeries([0.5, 0.9, 0.95, -0.5, np.nan, 0.89928], index=list("uvwxyz"), name="pb")
    before = s.copy()
    out = s.scale_score()
    assert type(out) is kSeries and out.name == "pb" and list(out.index) == list("uvwxyz")
    np.testing.assert_allclose(out.iloc[[0, 3]], [0.556, -0.556])
    assert out.iloc[1] == out.iloc[2] == 0.9999999
    assert np.isnan(out.iloc[4]) and out.iloc[5] < 0.9999999
    pd.testing.assert_series_equal(s, before)
    assert kSeries([], dtype=float).scale_score().empty  # pandas builds the empty result itself
    with pytest.raises(TypeError):
        kSeries(["a"]).scale_score()
    # A nullable score is the float column with NaN for its missing values.
    nullable = kSeries([0, 1, None, -1], dtype="Int64", name="pb").scale_score()
    pd.testing.assert_series_equal(nullable, kSeries([0, 1, np.nan, -1], dtype=float, name="pb").scale_score())


def test_proc_freq():
    out = kSeries(["a", "b", "a", np.nan, "b", "a"]).proc_freq()
    assert list(out.columns) == ["frequency", "percent", "cumFrequency", "cumPercent"]
    assert out.index[0] == "a" and out.index[1] == "b" and pd.isna(out.index[2])
    assert out["frequency"].tolist() == [3, 2, 1] and out["cumFrequency"].tolist() == [3, 5, 6]
    np.testing.assert_allclose(out["percent"], [0.5, 1 / 3, 1 / 6])
    np.testing.assert_allclose(out["cumPercent"], [0.5, 5 / 6, 1.0])


# ---- Tabulon methods ------------------------------------------------------------

@pytest.mark.parametrize(
    "colname, idx, expected",
    [("d", 0, "dabc"), ("a", 10, "bcda"), ("a", -1, "bcad"), ("b", 1.9, "abcd"), ("c", -99, "cabd"),
     ("b", True, "abcd")],
)
def test_move_column(tab, colname, idx, expected):
    out = tab.move_column(colname, idx, inplace=True)
    assert "".join(out.columns) == expected and type(out) is Tabulon
    assert list(tab.columns) == list("abcd")


@pytest.mark.parametrize(
    "call, exc, msg",
    [
        (lambda t: t.move_column("b", "1"), TypeError, TYPE_MSG.format("idx", "int", "str")),
        (lambda t: t.move_column(StrSub("b"), 1), TypeError, TYPE_MSG.format("colname", "str", "StrSub")),
        (lambda t: t.move_column("zz", 1), ValueError, None),
        (lambda t: t.move_column("a", float("nan")), ValueError, None),
        (lambda t: t.convert_to_vintage(by=None), TypeError, TYPE_MSG.format("by", "str", "NoneType")),
        (lambda t: t.col_filter_regex(regex=None), TypeError, TYPE_MSG.format("regex", "str", "NoneType")),
        (lambda t: t.row_filter_regex("c", regex=1), TypeError, TYPE_MSG.format("regex", "str", "int")),
        (lambda t: t.scale_score(["b"]), TypeError, TYPE_MSG.format("pb_score", "str", "list")),
        (lambda t: t.proc_freq(1), TypeError, TYPE_MSG.format("var", "str", "int")),
        (lambda t: t.unify_table_col_names(None), TypeError, TYPE_MSG.format("how", "str", "NoneType")),
        (lambda t: t.convert_strlist_to_list(b"c"), TypeError, TYPE_MSG.format("col", "str", "bytes")),
        (lambda t: t.scale_score("zz"), KeyError, None),
        (lambda t: t.to_pdDataFrame(inplace=pd.Series([1, 2])), ValueError, None),
    ],
)
def test_argument_checks(tab, call, exc, msg):
    with pytest.raises(exc) as ei:
        call(tab)
    if msg:
        assert str(ei.value) == msg


def test_convert_to_vintage():
    t = Tabulon({"TRAN_TMS": ["2023-05-17 08:30:00", "booked 2021-11"]}, index=[5, 6])
    out = t.convert_to_vintage()
    assert out["VINTAGE"].tolist() == ["202305", "202111"] and "VINTAGE" not in t
    same = t.convert_to_vintage(inplace=True)
    assert same is t and t["VINTAGE"].tolist() == ["202305", "202111"]
    for bad, exc in [("20230517", AttributeError), (np.nan, TypeError)]:
        b = Tabulon({"TRAN_TMS": ["2023-05-17", bad]})
        with pytest.raises(exc):
            b.convert_to_vintage(inplace=True)
        assert list(b.columns) == ["TRAN_TMS"]  # nothing written


def test_col_filter_regex():
    t = Tabulon(columns=["ever30_of_co_at_12m", "x", "OF_CO_AT_12M_flag"])
    assert list(t.col_filter_regex().columns) == ["ever30_of_co_at_12m"]
    assert list(t.col_filter_regex(case_sensitive=False).columns) == ["ever30_of_co_at_12m", "OF_CO_AT_12M_flag"]
    t.col_filter_regex("^x$", inplace=True)
    assert len(t.columns) == 3


def test_row_filter_regex():
    t = Tabulon({"k": ["ab", np.nan, "AB", "c"], "v": [1, 2, 3, 4]})
    out = t.row_filter_regex("k", "b", as_index=True)
    assert out.index.tolist() == ["ab"] and list(out.columns) == ["v"]
    assert t.row_filter_regex("k", "nan")["v"].tolist() == [2]
    assert t.row_filter_regex("k", "B", case_sensitive=False, inplace=True)["v"].tolist() == [1, 3]
    assert len(t) == 4


def test_frame_scale_score_and_proc_freq(tab):
    out = tab.scale_score("b")
    assert type(out) is kSeries and out.name == "b" and list(out.index) == [10, 20, 30]
    assert tab["b"].tolist() == [0.5, 0.9, 0.1]
    assert type(tab.proc_freq("c")) in (pd.DataFrame, Tabulon)
    assert tab.proc_freq("c")["frequency"].tolist() == [1, 1, 1]


@pytest.mark.parametrize(
    "how, expected",
    [("cap", ["Cust_id", "Amt"]), ("UPPER", ["CUST_ID", "AMT"]), ("Lowercase", ["cust_id", "amt"]),
     ("capitalize", ["Cust_id", "Amt"]), ("uppercase", ["CUST_ID", "AMT"])],
)
def test_unify_table_col_names(how, expected):
    t = Tabulon({"Cust_ID": [1], "amt": [2]})
    assert list(t.unify_table_col_names(how).columns) == expected
    assert list(t.columns) == ["Cust_ID", "amt"]
    assert t.unify_table_col_names(how, inplace=True) is t and list(t.columns) == expected


def test_unify_unknown_word_is_caught_both_ways():
    t = Tabulon({"Cust_ID": [1]})
    for caught in (UnboundLocalError, ValueError, UnknownCaseError):
        with pytest.raises(caught, match="^local variable 'res' referenced before assignment$"):
            t.unify_table_col_names("title", inplace=True)
    assert list(t.columns) == ["Cust_ID"]
    with pytest.raises(AttributeError):
        Tabulon({0: [1]}).unify_table_col_names()


def test_convert_strlist_to_list_keeps_the_index():
    t = Tabulon({"tags": ["['a', 'b c']", "x_1,y-2", np.nan, 12.5]}, index=[10, 20, 30, 40])
    out = t.convert_strlist_to_list("tags")
    assert type(out) is kSeries and out.name is None
    assert out.tolist() == [["a", "b", "c"], ["x_1", "y", "2"], ["nan"], ["12", "5"]]
    assert list(out.index) == [10, 20, 30, 40]
    t["words"] = out  # lines up row for row
    assert t.loc[40, "words"] == ["12", "5"]
