"""Inputs that used to end in internal errors are refused by name."""
import numpy as np
import pandas as pd
import pytest

from Velmora.Core.Cut_Engine import get_bin_range_list
from Velmora.Feature.Drift_Gauge import calculate_psi
from Velmora.Model.Logit_Desk import LRMaster, compute_aic, compute_bic
from Velmora.WOE.Grade_Mapper import check_monotonicity, woe_transform


@pytest.mark.parametrize("cell, error, text", [
    (None, ValueError, "row 1 has no bin label"),
    (np.nan, ValueError, "row 1 has no bin label"),
    (pd.NA, ValueError, "row 1 has no bin label"),
    (3, TypeError, "row 1 holds 3 (int), not a bin-range label"),
])
def test_bin_range_list_names_a_cell_without_label(cell, error, text):
    data = pd.DataFrame({"_bin_range": pd.Series(["(-inf, 1.5]", cell, "(1.5, inf]"], dtype=object)})
    with pytest.raises(error, match=r"^get_bin_range_list: column '_bin_range', " + text.replace("(", r"\(")
                       .replace(")", r"\)")):
        get_bin_range_list(data)
    assert list(data.columns) == ["_bin_range"]
    nullable = pd.DataFrame({"r": pd.array(["(-inf, 1.5]", None], dtype="string")})
    with pytest.raises(ValueError, match="row 1 has no bin label"):
        get_bin_range_list(nullable, "r")


@pytest.fixture(scope="module")
def fitted():
    rng = np.random.default_rng(0)
    x = pd.DataFrame({"a": rng.normal(size=60), "b": rng.normal(size=60)})
    y = pd.Series((rng.random(60) < 0.4).astype(int))
    master = LRMaster()
    master.fit(x.assign(t=y), ["a", "b"], "t")
    return master.model, x, y


@pytest.mark.parametrize("dtype", ["Float64", "float64[pyarrow]", "float64"])
@pytest.mark.parametrize("criterion", [compute_aic, compute_bic])
def test_information_criteria_refuse_missing_values(fitted, dtype, criterion):
    model, x, y = fitted
    assert criterion(model, x.astype(dtype), y) == criterion(model, x, y)
    holed = x.astype(dtype)
    holed.iloc[3, 1] = None
    name = criterion.__name__
    with pytest.raises(ValueError, match=f"^{name}: x holds a missing value in column 'b'"):
        criterion(model, holed, y)
    # the target by the shared 0/1 rule, which takes no missing label
    with pytest.raises(ValueError, match=rf"^{name}: y must hold 1 \(bad\) and 0 \(good\), got nan"):
        criterion(model, x, y.astype(dtype.replace("Float64", "Int64")).where(y.index != 2))


@pytest.mark.parametrize("dtype", ["bool", "boolean", "bool[pyarrow]"])
def test_psi_refuses_a_boolean_column(dtype):
    expected = pd.DataFrame({"flag": np.arange(40) % 2 == 0}).astype(dtype)
    actual = pd.DataFrame({"flag": np.arange(40) % 5 == 0})
    with pytest.raises(TypeError, match=r"^calculate_psi: column 'flag' of expected is boolean"):
        calculate_psi(expected, actual, "flag")
    assert calculate_psi(expected.astype(int), actual.astype(int), "flag") > 0.1


def test_monotonicity_of_a_one_class_table_is_refused_by_name():
    rng = np.random.default_rng(1)
    data = pd.DataFrame({"x": rng.normal(size=200), "y": 0})
    transformed, _ = woe_transform(data, "x", "y", 5, drop_bin_info=False)
    with pytest.raises(ValueError, match=r"^check_monotonicity: column 'x_woe' has no WOE value in bin \d"):
        check_monotonicity(transformed, "x")
