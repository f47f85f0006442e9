import inspect
import warnings

import numpy as np
import pandas as pd
import pytest

from Velmora.Core import Trend_Probe as tp
from Velmora.Core.Trend_Probe import (
    SlopeCalculator,
    calculate_slope_manual,
    calculate_slope_numpy,
    calculate_slope_scipy,
    calculate_slope_sklearn,
)


@pytest.mark.parametrize(
    "values, expected",
    [([1, 2, 3, 4, 5], 1.0), ([5, 4, 3, 2, 1], -1.0), ([0.1, 0.3, 0.2, 0.4], 0.08)],
)
@pytest.mark.parametrize("index", [None, [40, 7, 13, 2, 99]])
def test_all_forms_agree_and_ignore_index_labels(values, expected, index):
    idx = None if index is None else index[: len(values)]
    df = pd.DataFrame({"AVG_BAD": values}, index=idx)
    manual = calculate_slope_manual(df, "AVG_BAD")
    assert isinstance(manual, np.floating)
    assert manual == pytest.approx(expected)
    if expected in (1.0, -1.0):
        assert manual == expected  # the own formula is exact on these
    assert calculate_slope_sklearn(df, "AVG_BAD") == pytest.approx(expected)
    assert calculate_slope_numpy(df, "AVG_BAD") == pytest.approx(expected)
    slope, r, p, se = calculate_slope_scipy(df, "AVG_BAD")
    assert slope == pytest.approx(expected)


def test_scipy_tuple_on_a_perfect_line():
    out = calculate_slope_scipy(pd.DataFrame({"a": [1, 2, 3, 4, 5]}), "a")
    assert isinstance(out, tuple) and len(out) == 4
    assert out[0] == pytest.approx(1.0) and out[1] == pytest.approx(1.0)
    assert out[3] == pytest.approx(0.0, abs=1e-12)


@pytest.mark.parametrize(
    "values, check",
    [
        ([3.0, 3.0, 3.0], lambda s: s == 0.0),
        ([0.5], np.isnan),
        ([], np.isnan),
        ([1.0, np.nan, 3.0], np.isnan),  # nothing is dropped
    ],
)
def test_manual_degenerate_columns(values, check):
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", RuntimeWarning)
        assert check(calculate_slope_manual(pd.DataFrame({"a": values}, dtype=float), "a"))


def test_groupby_apply_uses_row_position_per_group():
    woe = pd.DataFrame(
        {"grp": ["x"] * 3 + ["y"] * 3, "AVG_BAD": [0.1, 0.2, 0.3, 0.3, 0.2, 0.1]},
        index=[9, 3, 5, 1, 0, 4],
    )
    out = woe.groupby("grp")[["AVG_BAD"]].apply(calculate_slope_manual, "AVG_BAD")
    assert out["x"] == pytest.approx(0.1) and out["y"] == pytest.approx(-0.1)


def test_calculator_attributes_and_fresh_reads():
    df = pd.DataFrame({"a": [1.0, 2.0, 3.0]})
    calc = SlopeCalculator(df, "a")
    assert calc.data is df and calc.column == "a"
    assert calc.series.tolist() == [1.0, 2.0, 3.0]
    np.testing.assert_array_equal(calc.x, [0, 1, 2])
    df["a"] = [3.0, 2.0, 1.0]
    assert calc.calculate_manual() == -1.0  # re-read from the frame
    np.testing.assert_array_equal(calc.y, [1.0, 2.0, 3.0])  # values from construction


def test_calculate_all_keys_and_values():
    calc = SlopeCalculator(pd.DataFrame({"a": [2.0, 4.0, 5.0, 9.0]}), "a")
    res = calc.calculate_all()
    assert list(res) == ["sklearn", "scipy_slope", "scipy_r_value", "scipy_p_value",
                         "scipy_std_err", "numpy", "manual"]
    sc = calc.calculate_scipy()
    assert [res[k] for k in list(res)[1:5]] == pytest.approx(list(sc))
    assert res["sklearn"] == pytest.approx(res["manual"]) == pytest.approx(res["numpy"])


@pytest.mark.parametrize("method", ["sklearn", "numpy", "manual"])
def test_calculate_dispatch(method):
    assert SlopeCalculator.calculate(pd.DataFrame({"a": [1, 2, 3]}), "a", method) == pytest.approx(1.0)


def test_calculate_scipy_returns_whole_tuple():
    out = SlopeCalculator.calculate(pd.DataFrame({"a": [1, 2, 3]}), "a", method="scipy")
    assert isinstance(out, tuple) and len(out) == 4


@pytest.mark.parametrize("method", ["SKLEARN", None, "ols"])
def test_calculate_unknown_method(method):
    with pytest.raises(ValueError) as ei:
        SlopeCalculator.calculate(pd.DataFrame({"a": [1, 2]}), "a", method)
    assert str(ei.value) == f"不支持的方法: {method}。请选择: 'sklearn', 'scipy', 'numpy', 'manual'"


def test_missing_column_is_reported_before_the_method_word():
    with pytest.raises(KeyError):
        SlopeCalculator.calculate(pd.DataFrame({"a": [1, 2]}), "b", "nope")


def test_surface():
    assert str(inspect.signature(SlopeCalculator.calculate)) == "(data, column, method='sklearn')"
    assert str(inspect.signature(calculate_slope_manual)) == "(data, column)"
    assert isinstance(inspect.getattr_static(SlopeCalculator, "calculate"), staticmethod)
    assert SlopeCalculator.__bases__ == (object,)
    assert calculate_slope_manual.__doc__.startswith("手动使用最小二乘法计算数据列的斜率。")
    assert "slope = Σ((x - x_mean) * (y - y_mean)) / Σ((x - x_mean)²)" in calculate_slope_manual.__doc__
    assert SlopeCalculator.__doc__.startswith("斜率计算器。")
    assert SlopeCalculator.calculate.__doc__.startswith("静态方法：使用指定方法计算斜率。")
    assert tp.np is np and tp.pd is pd
    if int(pd.__version__.split(".")[0]) < 3:      # pandas 3 deprecates the option: left alone there
        assert pd.get_option("mode.chained_assignment") is None


def test_import_needs_neither_sklearn_nor_scipy():
    import subprocess
    import sys

    code = ("import sys; import Velmora.Core.Trend_Probe as t, pandas as pd; "
            "print(t.calculate_slope_manual(pd.DataFrame({'a': [1, 3]}), 'a')); "
            "print(any(m.split('.')[0] in ('sklearn', 'scipy') for m in sys.modules))")
    out = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, check=True)
    assert out.stdout.split() == ["2.0", "False"]
