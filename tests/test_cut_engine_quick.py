"""Quick path of the binning core: labels, bin-count cap, cut points, run_binning."""
import logging
import os
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Cut_Engine as ce

INF = float("inf")


# ---------------------------------------------------------------- labels ----
@pytest.mark.parametrize(
    "edges, kwargs, expected",
    [
        ([-INF, 1.5, 3.0, INF], dict(ascending=True), ["(-inf, 1.5]", "(1.5, 3.0]", "(3.0, inf]"]),
        ([-INF, 1.5, 3.0, INF], dict(ascending=False), ["(inf, 3.0]", "(3.0, 1.5]", "(1.5, -inf]"]),
        ([-INF, 1.5, 3.0, INF], dict(ascending=True, left_sign="[", right_sign=")"),
         ["[-inf, 1.5)", "[1.5, 3.0)", "[3.0, inf)"]),
        ([0, 10, 20], dict(precision=0, ascending=True), ["(0, 10]", "(10, 20]"]),
        ([0.0, 10.0], dict(precision=0, ascending=True), ["(0.0, 10.0]"]),
        ([1.26, 2.0], dict(precision=1, ascending=True), ["(1.3, 2.0]"]),
        ([0.25, 1.0], dict(precision=1, ascending=True), ["(0.2, 1.0]"]),
        ([np.float64(1e-5), np.float64(0.5)], dict(ascending=True), ["(1e-05, 0.5]"]),
        ([1.0, 1.00000001], dict(ascending=True), ["(1.0, 1.0]"]),
        ([3.0], {}, []),
        ([], {}, []),
    ],
)
def test_get_bin_range(edges, kwargs, expected):
    assert ce.get_bin_range(edges, **kwargs) == expected


def test_get_bin_range_rejects_non_numbers():
    with pytest.raises(TypeError):
        ce.get_bin_range([1.0, "a"])


@pytest.mark.parametrize("ascending", [True, False])
def test_get_bin_range_list_parses_labels_back(ascending):
    labels = ce.get_bin_range([-INF, 1.5, 3.0, INF], ascending=ascending)
    df = pd.DataFrame({"_bin_range": labels})
    assert ce.get_bin_range_list(df) == [-INF, 1.5, 3.0, INF]
    lowest = df["bin_value_list"].iloc[0 if ascending else 2]
    assert lowest == (["-inf", " 1.5"] if ascending else ["1.5", " -inf"])


def test_get_bin_range_list_round_trips_any_precision():
    rng = np.random.default_rng(0)
    edges = np.r_[-INF, np.sort(rng.normal(size=20) * 1e3), INF]
    for precision in (0, 2, 5, 9):
        df = pd.DataFrame({"r": ce.get_bin_range(edges, precision)})
        expected = sorted({float(round(e, precision)) for e in edges})
        assert ce.get_bin_range_list(df, "r") == expected


def test_get_bin_range_list_edge_cases():
    empty = pd.DataFrame({"_bin_range": pd.Series([], dtype=object)})
    assert ce.get_bin_range_list(empty) == []
    assert "bin_value_list" in empty.columns

    mixed = pd.DataFrame({"_bin_range": ["(0.0, 1e-05]", "[-0.0, 2]", "(5)"]})
    out = ce.get_bin_range_list(mixed)
    assert out == [0.0, 1e-05, 2.0, 5.0] and str(out[0]) == "0.0"

    with pytest.raises(ValueError, match="row 1 has no bin label"):
        ce.get_bin_range_list(pd.DataFrame({"_bin_range": ["(1, 2]", np.nan]}))
    bad = pd.DataFrame({"_bin_range": ["Missing"]})
    with pytest.raises(ValueError):
        ce.get_bin_range_list(bad)
    assert "bin_value_list" in bad.columns  # written before the parse fails
    with pytest.raises(KeyError):
        ce.get_bin_range_list(pd.DataFrame({"x": ["(1, 2]"]}))


def test_cat_2_list():
    binned = pd.cut(pd.Series([0.5, 1.5]), [0, 1, 2, 3])
    assert sorted(ce.cat_2_list(binned)) == [0, 1, 2, 3]
    with pytest.raises(AttributeError):
        ce.cat_2_list(pd.Series([1, 2]))


# ------------------------------------------------------------ nbins cap ----
@pytest.mark.parametrize(
    "rows, nbins, prop, expected",
    [
        (1000, 10, 0.05, 10),
        (1000, 50, 0.05, 20),
        (1000, 3, 0.05, 3),
        (1234, 50, 0.05, 19),
        (3, 50, 0.05, 19),
        (1234, 50, 0.1, 9),
        (1000, 50, 0.1, 10),
        (10, 50, 0.5, 5),
        (0, 50, 0.05, 50),
        (7, 50, 0, 7),
        (70, 50, 0, 50),
    ],
)
def test_get_max_nbins(rows, nbins, prop, expected):
    assert ce.get_max_nbins(pd.DataFrame(index=range(rows)), nbins, prop) == expected


# ----------------------------------------------------------- tree edges ----
@pytest.fixture
def separable():
    rng = np.random.default_rng(1)
    x = rng.uniform(0, 100, 2000)
    y = (rng.uniform(size=2000) < np.where(x > 60, 0.8, np.where(x > 30, 0.4, 0.1))).astype(int)
    return pd.Series(x), pd.Series(y)


def test_tree_edges_basic_and_missing_reference(separable):
    x, y = separable
    cuts = ce.get_decision_tree_binning_edges(x, y)
    assert 1 <= len(cuts) <= 4 and cuts == sorted(set(cuts))
    assert any(abs(c - 60) < 3 for c in cuts)

    x2 = x.copy()
    x2.iloc[:50] = -999999
    with_ref = ce.get_decision_tree_binning_edges(x2, y, missing_ref_value=-999999)
    assert with_ref[0] == -999999 and all(c > 0 for c in with_ref[1:])

    zero = x.copy()
    zero.iloc[:50] = 0
    assert 0 not in ce.get_decision_tree_binning_edges(zero, y, missing_ref_value=0)


def test_tree_edges_constant_feature_logs(caplog):
    x = pd.Series([7.5] * 20 + [0.0, 1.0])
    y = pd.Series([0, 1] * 11)
    with caplog.at_level(logging.INFO, logger="Velmora.Core.Cut_Engine"):
        assert ce.get_decision_tree_binning_edges(x, y, spec_values=[0.0, 1.0]) == [7.5, 7.5]
    assert "警告: 特征方差为0，无法分箱" in caplog.messages


def test_tree_edges_drop_missing_targets(separable):
    x, y = separable
    y = y.astype(float)
    y.iloc[::3] = np.nan
    assert ce.get_decision_tree_binning_edges(x, y)  # fits on the rows with a target


# -------------------------------------------------------- quick_binning ----
def test_quick_binning_single_value_and_single_bin():
    df = pd.DataFrame({"x": [4.0] * 30})
    binned, edges = ce.quick_binning(df, "x")
    assert list(edges) == [-INF, 4.0, INF]
    assert binned.value_counts().tolist() == [30, 0]
    _, edges = ce.quick_binning(pd.DataFrame({"x": np.arange(30.0)}), "x", nbins=1)
    assert list(edges) == [-INF, INF]


def test_quick_binning_equal_width_keeps_missing_apart():
    df = pd.DataFrame({"x": np.r_[np.arange(1.0, 101.0), [np.nan] * 5]})
    binned, edges = ce.quick_binning(df, "x", equal_freq=False, include_missing=True, nbins=5)
    assert -999999 in edges and edges[2] > 1
    assert (binned.iloc[-5:].astype(str) == "(-inf, -999999.0]").all()


def test_quick_binning_equal_freq_missing_form_their_own_bin():
    df = pd.DataFrame({"x": np.r_[np.arange(1.0, 101.0), [np.nan] * 3]})
    binned, edges = ce.quick_binning(df, "x", include_missing=True)
    assert -999999 in edges
    lowest = binned.cat.categories[0]
    assert (binned == lowest).sum() == 3
    # Without missing values nothing changes: no edge at the fill value.
    _, plain = ce.quick_binning(df.dropna(), "x", include_missing=True)
    assert -999999 not in plain


def test_quick_binning_special_values_and_empty_result():
    df = pd.DataFrame({"x": [0.0] * 10 + list(np.arange(1.0, 41.0))})
    binned, edges = ce.quick_binning(df, "x", spec_values=[0])
    assert 0 in edges and (binned.astype(str) == "(-inf, 0.0]").sum() == 10

    empty, none = ce.quick_binning(pd.DataFrame({"x": [0.0, 0.0]}), "x", spec_values=[0.0])
    assert none == [] and len(empty) == 0 and not isinstance(empty.dtype, pd.CategoricalDtype)
    with pytest.raises(TypeError):
        ce.quick_binning(df, "x", spec_values=(0,))


def test_quick_binning_edges_orders_and_rounding():
    df = pd.DataFrame({"x": [3.4, 1.0, 5.0]})
    binned, edges = ce.quick_binning(df, "x", nbins=[-INF, 2.0, 3.0, 4.0, INF], precision=0)
    assert str(binned.iloc[0]) == "(2.0, 3.0]"
    down, edges_down = ce.quick_binning(df, "x", nbins=[-INF, 2.0, 3.0, 4.0, INF], ascending=False)
    assert down.cat.ordered and down.cat.categories[0].left == 4.0
    assert list(edges_down) == sorted(edges_down)
    # a numpy integer is a count like any int
    pd.testing.assert_series_equal(ce.quick_binning(df, "x", nbins=np.int64(3))[0], ce.quick_binning(df, "x", nbins=3)[0])


@pytest.mark.parametrize("n", [1, 2, 3, 10, 997, 5000])
@pytest.mark.parametrize("dtype", ["float64", "int64", "int32", "float32"])
@pytest.mark.parametrize("nbins", [3, 7, 10])
def test_quick_binning_percentiles_match_numpy(n, dtype, nbins):
    rng = np.random.default_rng(n)
    raw = rng.lognormal(3, 2, n) if dtype.startswith("float") else rng.integers(-50, 50, n) ** 3
    df = pd.DataFrame({"x": raw.astype(dtype)})
    _, edges = ce.quick_binning(df, "x", nbins=nbins, min_bin_prop=0)
    k = int(ce.get_max_nbins(df, nbins, 0))
    # A float32 column is cut as its float64 values.
    series = df["x"].astype("float64").round(5)
    cuts = np.percentile(series, [(100 / k) * i for i in range(1, k)]) if k > 1 else []
    expected = np.sort(np.unique([-INF] + [round(c, 5) for c in cuts] + [INF]))
    np.testing.assert_array_equal(edges, expected)


def _selection_columns(n=60_000):
    rng = np.random.default_rng(7)
    nan_mid = rng.random(n)
    nan_mid[rng.random(n) < 0.2] = np.nan
    return {
        # every value under one top digit: the selection searches the next digits
        "one digit": 1.0 + rng.random(n) * 2.0 ** -5,
        # values apart only in their last 20 bits: searched down to the last digit
        "last bits": 1.0 + rng.integers(0, 2 ** 20, n) * 2.0 ** -52,
        "ties": 10.0 + rng.integers(0, 3, n) * 1.5,
        # a few values each on many rows, some beside a neighbour one bit apart:
        # a digit's values all alike, or alike down to the last digit
        "counts": np.where(rng.random(n) < 0.001, np.nextafter(4.0, 5.0),
                           rng.negative_binomial(2, 0.45, n).astype(float)),
        "signed zeros": np.where(rng.random(n) < 0.5, -0.0, 0.0) + (rng.random(n) < 0.3),
        "negative": -rng.lognormal(0, 3, n),
        "around zero": rng.normal(size=n),
        # missing values filled inside the range of the others
        "fill inside": nan_mid,
    }


@pytest.mark.parametrize("case", list(_selection_columns()))
@pytest.mark.parametrize("precision, nbins", [(5, 10), (15, 7), (1, 20)])
def test_quick_binning_large_column_percentiles_match_numpy(case, precision, nbins):
    raw = _selection_columns()[case]
    df = pd.DataFrame({"x": raw})
    _, edges = ce.quick_binning(df, "x", nbins=nbins, precision=precision, min_bin_prop=0, include_missing=True,
                                fillna=0.5)
    series = df["x"].round(precision).fillna(0.5)
    cuts = list(np.percentile(series, [(100 / nbins) * i for i in range(1, nbins)]))
    if df["x"].isna().any():
        cuts.append(0.5)  # the missing values' own edge
    expected = np.sort(np.unique([-INF] + [round(c, precision) for c in cuts] + [INF]))
    np.testing.assert_array_equal(edges, expected)


@pytest.mark.parametrize("n", [200, 60_000])  # the selection and the sort roads
@pytest.mark.parametrize("zeros", [[-0.0], [-0.0, 0.0], [-0.001]], ids=["-0.0", "both zeros", "rounds to -0.0"])
def test_a_zero_edge_is_positive_zero_whatever_the_zeros_sort_order(n, zeros):
    # numpy's sort orders -0.0 and 0.0 differently on different machines; an
    # edge (and its label) must not depend on the machine.
    rng = np.random.default_rng(3)
    x = np.where(rng.random(n) < 0.5, rng.choice(zeros, n), rng.normal(size=n))
    for kw in ({}, {"include_missing": True, "fillna": -9.0}):
        _, edges = ce.quick_binning(pd.DataFrame({"x": np.where(rng.random(n) < 0.05, np.nan, x)}), "x",
                                    nbins=4, precision=2, min_bin_prop=0, **kw)
        zero = [e for e in edges if e == 0.0]
        assert zero and not np.signbit(zero).any(), edges
        out, _ = ce.run_binning(pd.DataFrame({"x": x}), "x", nbins=4, precision=2)
        assert not out["bin_range"].str.contains(r"-0\.0(?!\d)").any()


@pytest.mark.parametrize("dtype", ["float64", "float32", "int64", "int8"])
@pytest.mark.parametrize("right, include_lowest", [(True, False), (True, True), (False, False), (False, True)])
@pytest.mark.parametrize("edges", [[-12, -3.5, 0, 7, 15], list(np.arange(-15.5, 16, 0.75))],
                         ids=["few-edges", "many-edges"])
def test_quick_binning_cuts_like_pandas(dtype, right, include_lowest, edges):
    rng = np.random.default_rng(7)
    raw = rng.integers(-20, 20, 3001).astype(dtype)  # values below, on and above the edges
    series = pd.Series(raw, index=rng.permutation(3001) * 3, name="x")
    if dtype.startswith("float"):
        series.iloc[::50] = np.nan
    df = series.to_frame()
    binned, bins = ce.quick_binning(df, "x", nbins=edges, right=right, include_lowest=include_lowest,
                                    include_missing=False)
    want, want_bins = pd.cut(df["x"].round(5).dropna(), bins=edges, right=right,
                             include_lowest=include_lowest, retbins=True)
    pd.testing.assert_series_equal(binned, want)
    np.testing.assert_array_equal(bins, want_bins)


def test_quick_binning_tree_path(separable):
    x, y = separable
    df = pd.DataFrame({"x": x, "y": y})
    binned, edges = ce.quick_binning(df, "x", tree_binning=True, target="y", nbins=4)
    assert edges[0] == -INF and edges[-1] == INF and len(edges) <= 5


# ---------------------------------------------------------- run_binning ----
def test_run_binning_defaults_descending_in_place():
    df = pd.DataFrame({"x": np.arange(1.0, 101.0)})
    out, edges = ce.run_binning(df, "x")
    assert out is df and {"bin_num", "bin_range"} <= set(df.columns)
    assert df["bin_num"].dtype == object and type(df["bin_num"].iloc[0]) is int
    top = df.loc[df["x"].idxmax()]
    bottom = df.loc[df["x"].idxmin()]
    assert top["bin_num"] == 0 and top["bin_range"].startswith("(inf, ")
    assert bottom["bin_range"].endswith(", -inf]")
    assert df.groupby("bin_num")["bin_range"].nunique().eq(1).all()


def test_run_binning_without_missing_drops_rows_and_numbers_from_one():
    df = pd.DataFrame({"x": [1.0, 2.0, np.nan, 4.0, 5.0, 6.0], "y": [0, 1, 0, 1, 0, 1]})
    before = df.copy()
    out, _ = ce.run_binning(df, "x", nbins=2, include_missing=False, ascending=True)
    pd.testing.assert_frame_equal(df, before)
    assert len(out) == 5 and out["bin_num"].min() == 1


@pytest.mark.parametrize("include_missing, num, text", [(True, 0, "Missing"), (False, 1, "All")])
@pytest.mark.parametrize("frame", [pd.DataFrame({"x": [np.nan, np.nan]}), pd.DataFrame({"x": []})])
def test_run_binning_empty_input(frame, include_missing, num, text):
    out, edges = ce.run_binning(frame, "x", include_missing=include_missing)
    assert out is not frame and edges == [] and len(out) == len(frame)
    assert (out["bin_num"] == num).all() and (out["bin_range"] == text).all()


def test_run_binning_empty_input_needs_two_names():
    with pytest.raises(ValueError):
        ce.run_binning(pd.DataFrame({"x": []}), "x", bin_colnames=("a",))


@pytest.mark.parametrize(
    "right, include_lowest, first, last",
    [(True, True, "[", "]"), (False, False, "(", ")"), (True, False, "(", "]")],
)
def test_run_binning_brackets(right, include_lowest, first, last):
    df = pd.DataFrame({"x": np.arange(50.0)})
    out, _ = ce.run_binning(df, "x", right=right, include_lowest=include_lowest)
    assert out["bin_range"].str[0].eq(first).all() and out["bin_range"].str[-1].eq(last).all()


def test_run_binning_edge_list_and_cap():
    df = pd.DataFrame({"x": np.arange(100.0)})
    _, edges = ce.run_binning(df.copy(), "x", nbins=[-INF, 0.5, INF])
    assert list(edges) == [-INF, 0.5, INF]
    _, capped = ce.run_binning(df.copy(), "x", nbins=50)
    assert len(capped) - 1 == 20


def test_run_binning_values_outside_caller_edges_are_reported():
    df = pd.DataFrame({"score": [1.0, 5.0, 9.0, 12.0]})
    with pytest.raises(ValueError, match=r"2 row\(s\) of column 'score' fall outside"):
        ce.run_binning(df, "score", nbins=[0, 4, 8])


def test_run_binning_labels_parse_back_to_the_same_bins():
    rng = np.random.default_rng(3)
    df = pd.DataFrame({"x": rng.lognormal(size=500)})
    first, _ = ce.run_binning(df.copy(), "x", nbins=7, precision=3)
    edges = ce.get_bin_range_list(first, "bin_range")
    again, _ = ce.run_binning(df.copy(), "x", nbins=edges, precision=3)
    assert (again["bin_num"] == first["bin_num"]).all()


# ------------------------------------------------------ module set-up ----
PANDAS_3 = int(pd.__version__.split(".")[0]) >= 3


def test_import_settings():
    if not PANDAS_3:
        assert pd.get_option("future.no_silent_downcasting") is True
        assert pd.get_option("mode.chained_assignment") is None
    names = [n for n in vars(ce) if not n.startswith("__")]
    assert names[:6] == ["logging", "logger", "pd", "np", "chi2_contingency", "chi2"]
    assert ce.logger.name == "Velmora.Core.Cut_Engine"
    assert not hasattr(ce, "__all__")


def _run_fresh(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                          check=True).stdout.split()


def test_import_configures_logging_and_not_sklearn():
    out = _run_fresh("""
        import logging, sys
        import Velmora.Core.Cut_Engine
        root = logging.getLogger()
        print(root.level == logging.INFO, len(root.handlers), root.handlers[0].formatter._fmt,
              'sklearn' in sys.modules)
    """)
    assert out == ["True", "1", "%(message)s", "False"]
    kept = _run_fresh("""
        import logging
        logging.basicConfig(level=logging.WARNING, format='X %(message)s')
        import Velmora.Core.Cut_Engine
        root = logging.getLogger()
        print(root.level == logging.WARNING, len(root.handlers))
    """)
    assert kept == ["True", "1"]


def test_import_sets_pandas_options_on_pandas_2_only_and_warns_on_neither():
    # pandas 3 deprecates both options (setting or reading one warns) and
    # already behaves as the first asks: the set-up leaves them alone there.
    out = _run_fresh("""
        import warnings
        import pandas as pd
        warnings.simplefilter("error")
        import Velmora.Core.Cut_Engine, Velmora.Core.Trend_Probe, Velmora.Core.Tabulon
        warnings.simplefilter("ignore")
        print(pd.get_option("future.no_silent_downcasting"), pd.get_option("mode.chained_assignment"))
    """)
    assert out == (["False", "warn"] if PANDAS_3 else ["True", "None"])


@pytest.mark.parametrize("copy_on_write", [False, True])
def test_run_binning_columns_under_either_copy_mode(copy_on_write):
    df = pd.DataFrame({"x": [5.0, 1.0, np.nan, 3.0] * 25}, index=np.arange(100)[::-1] * 2)
    with pd.option_context("mode.copy_on_write", copy_on_write):
        out, _ = ce.run_binning(df, "x", nbins=3, ascending=True)
        expected, _ = ce.run_binning(df.copy(), "x", nbins=3, ascending=True)
        assert out is df
        assert df["bin_num"].tolist() == expected["bin_num"].tolist()
        assert df.loc[df["x"].isna(), "bin_num"].eq(0).all()
        assert df.groupby("bin_num")["bin_range"].nunique().eq(1).all()


@pytest.mark.parametrize("dtype", ["int64", "float32", "float64"])
def test_run_binning_reads_each_column_kind_natively_as_pandas_does(dtype):
    # The all-missing and -inf tests read a float64 column natively: an int
    # column still gets its bins, and -inf in float32 or float64 is refused.
    x = np.arange(40).astype(dtype)
    out, edges = ce.run_binning(pd.DataFrame({"x": x}), "x", nbins=4)
    assert len(edges) == 5 and out["bin_num"].nunique() == 4
    if dtype != "int64":
        x[0] = -np.inf
        with pytest.raises(ValueError, match="-inf"):
            ce.run_binning(pd.DataFrame({"x": x}), "x", nbins=4)
    allnan = pd.DataFrame({"x": np.full(5, np.nan, dtype=dtype if dtype != "int64" else "float64")})
    assert set(ce.run_binning(allnan, "x", nbins=4)[0]["bin_range"]) == {"Missing"}


# ------------------------------------------------------- result columns ----
def test_bin_columns_written_once():
    """run_binning makes each bin column once, straight into the frame: on
    pandas 3 a column set from a bare array was copied (and the object column
    pandas made first was thrown away), so binning again held three arrays of
    labels per column at once.  The labels stay an object column."""
    import tracemalloc

    rng = np.random.default_rng(7)
    n = 200_000
    df = pd.DataFrame({"x": rng.lognormal(size=n)})
    tracemalloc.start()
    try:
        ce.run_binning(df, "x", nbins=10)  # the bin columns are there: the next call replaces them
        tracemalloc.reset_peak()
        start = tracemalloc.get_traced_memory()[0]
        ce.run_binning(df, "x", nbins=10)
        extra = tracemalloc.get_traced_memory()[1] - start
    finally:
        tracemalloc.stop()
    assert extra < 1.75 * n * 8, extra / (n * 8)
    assert [str(df[c].dtype) for c in ("bin_num", "bin_range")] == ["object", "object"]


@pytest.mark.skipif(bool(os.environ.get("VELMORA_SANITIZED")),
                    reason="the sanitizer's allocator keeps freed blocks in quarantine: resident memory is its own")
def test_bin_columns_peak_resident_memory():
    """Binning one column of a new frame holds the two bin columns and little
    else at its peak.  A new object array starts zeroed, and every empty slot
    used to be kept aside as an old value to release (a vector of one pointer
    per row, per column, with its regrowth), memory tracemalloc does not see.
    Run alone, with large blocks mapped on their own, so resident memory
    follows what is live."""
    code = """
        import numpy as np, pandas as pd
        from Velmora.Core import Cut_Engine as ce
        def kb(field):
            for line in open("/proc/self/status"):
                if line.startswith(field + ":"):
                    return int(line.split()[1]) * 1024
        n = 1_000_000
        x = np.random.default_rng(3).lognormal(7.0, 1.1, n)
        ce.run_binning(pd.DataFrame({"x": x.copy()}), "x", nbins=10)
        df = pd.DataFrame({"x": x})
        rss0 = kb("VmRSS")
        try:
            open("/proc/self/clear_refs", "w").write("5")
        except OSError:
            print("skip")
            raise SystemExit
        ce.run_binning(df, "x", nbins=10)
        print((kb("VmHWM") - rss0) / x.nbytes)
    """
    env = dict(os.environ, MALLOC_MMAP_THRESHOLD_="1048576", VELMORA_NUM_THREADS="1")
    out = subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True,
                         check=True, env=env).stdout.split()
    if out == ["skip"]:
        pytest.skip("peak resident memory cannot be reset here")
    assert float(out[0]) < 2.6, out
