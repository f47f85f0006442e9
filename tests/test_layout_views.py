"""Frames whose columns are views (reversed or stepped rows, columns of one
2-d block) give exactly what their ``.copy()`` gives."""
import numpy as np
import pandas as pd
import pytest

import Velmora.WOE.chart_sketch as cs
from Velmora.Core import Cut_Engine as ce
from Velmora.Core import utils
from Velmora.Core.Cipher_Veil import TextEncryptor
from Velmora.WOE import Grade_Mapper as gm
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

pytestmark = pytest.mark.filterwarnings("ignore:(?s).*FigureCanvasAgg is non-interactive:UserWarning")

LAYOUTS = ["reversed", "every_other", "block_c", "block_f"]


def in_layout(df, layout):
    """`df` as a view of the given layout: rows reversed or every other row,
    or every numeric column taken from one 2-d float block (C or Fortran
    order) and every other column from one 2-d object block."""
    if layout == "reversed":
        return df.iloc[::-1]
    if layout == "every_other":
        return df.iloc[::2]
    order = "C" if layout == "block_c" else "F"
    numeric = [c for c in df if df[c].dtype.kind in "iuf"]
    other = [c for c in df if c not in numeric]
    parts = []
    for cols, dtype in ((numeric, float), (other, object)):
        if cols:
            block = np.array(df[cols].to_numpy(dtype=dtype), order=order)
            # dtype given: pandas 3 would infer its str dtype for the text, a copy.
            parts.append(pd.DataFrame(block, columns=cols, index=df.index, dtype=dtype, copy=False))
            # The case under test: from a C-order block every column is a strided view.
            assert parts[-1][cols[0]].to_numpy().flags.c_contiguous == (order == "F" or len(cols) < 2)
    return pd.concat(parts, axis=1, copy=False)


def upper_table(variables):
    """Upper-case mapping table, the variables' rows interleaved (bin 0 of
    every variable, then bin 1 ...).  The name column is the last of its
    block, so a reversed read that runs on past it leaves the block."""
    rows = [(lab, w, var, k) for var, labels, woes in variables for k, (lab, w) in enumerate(zip(labels, woes))]
    rows = [rows[i] for i in np.argsort([r[3] for r in rows], kind="stable")]
    t = pd.DataFrame(rows, columns=["BIN_RANGE", "WOE", "VAR", "BIN_NUM"])
    t["N"], t["IV"] = 1, 0.0
    return t


SMALL_UPPER = upper_table([("x1", ["(-inf, 1.5]", "(1.5, 3.0]", "(3.0, inf]"], [0.4, 0.1, -0.2]),
                           ("x2", ["(-inf, 0.0]", "(0.0, inf]"], [0.5, -0.5]),
                           ("x3", ["(-inf, 2.0]", "(2.0, inf]"], [1.0, -1.0])])


def big_upper():
    # 4,002 rows: x1 with two bins and 2,000 other variables of two bins each.
    variables = [("x1", ["(-inf, 1.5]", "(1.5, inf]"], [0.3, -0.3])]
    variables += [(f"v{k}", ["(-inf, 0.0]", "(0.0, inf]"], [0.1, -0.1]) for k in range(2000)]
    return upper_table(variables)


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("table", [SMALL_UPPER, big_upper()], ids=["small", "4002_rows"])
def test_mapping_woe_reads_table_and_data_views(layout, table):
    data = pd.DataFrame({"x1": [1.0, 2.0, 5.0, np.nan, 1.5, 3.0], "x2": [-1.0, 1.0, 0.0, 2.0, np.nan, 0.5]})
    view = in_layout(table, layout)
    rows = in_layout(data, layout)
    varlist = ["x1", "x2"] if len(table) < 100 else ["x1"]
    got = gm.mapping_woe(rows, varlist, view, drop_bin_info=False)
    pd.testing.assert_frame_equal(got, gm.mapping_woe(rows.copy(), varlist, view.copy(), drop_bin_info=False))


LOWER = pd.DataFrame({"var_name": ["age_woe", "inc_woe"] * 3, "bin_no": [0, 0, 1, 1, 2, 2],
                      "bin_value": ["[-inf,1.5)", "[-inf,0)", "[1.5,3)", "[0,10)", "[3,inf)", "[10,inf)"],
                      "woe": [0.3, 0.9, -0.1, 0.8, -0.4, 0.7], "n": 1})


@pytest.mark.parametrize("layout", LAYOUTS)
def test_lower_case_mapping_reads_table_views(layout):
    data = pd.DataFrame({"age": [1.0, 2.0, 5.0, np.nan], "inc": [-1.0, 5.0, 20.0, 3.0]})
    # Edges are read in row order: the reversed view is of a table stored upside down.
    view = in_layout(LOWER.iloc[::-1].copy() if layout == "reversed" else LOWER, layout)
    woe = gm.convert_single_var_woe(data, "age", view)
    pd.testing.assert_series_equal(woe, gm.convert_single_var_woe(data, "age", view.copy()))
    assert woe.tolist()[:3] == [0.3, -0.1, -0.4]
    out = gm.WOEMappingTransformer(view, suffix="_woe").transform(data, ["age"])
    pd.testing.assert_frame_equal(out, gm.WOEMappingTransformer(view.copy(), suffix="_woe").transform(data, ["age"]))
    assert out["age_woe"].tolist()[:3] == [0.3, -0.1, -0.4]


@pytest.mark.parametrize("layout", LAYOUTS)
def test_bin_range_labels_parse_from_views(layout):
    labels = ["(-inf, 1.0]", "(1.0, 2.0]", "(2.0, 3.5]", "(3.5, 7.0]", "(7.0, 9.0]", "(9.0, inf]"]
    binned = pd.DataFrame({"x": np.arange(6.0), "n": 1.0, "var": "x", "bin_range": labels})
    view = in_layout(binned, layout)
    copy = view.copy()
    assert ce.get_bin_range_list(view, "bin_range") == ce.get_bin_range_list(copy, "bin_range")
    assert view["bin_value_list"].tolist() == copy["bin_value_list"].tolist()


def chart_table(groups=None, k=4):
    frames = []
    for g in groups or [None]:
        n = np.array([100.0 + 10 * b for b in range(k)])
        n1 = np.array([5.0 + b for b in range(k)])
        f = pd.DataFrame({"Var_Name": "age", "Bin_No": range(k), "Bin_Value": [f"[{b}, {b + 1})" for b in range(k)],
                          "n": n, "n1": n1, "p": n / n.sum(), "tr": n1 / n, "lift": 1.0,
                          "woe": np.linspace(-0.2, 0.3, k) * (1 + (g == "B")), "iv": 0.015})
        if g is not None:
            f.insert(3, "Group_Name", g)
        frames.append(f)
    return pd.concat(frames, ignore_index=True)


def chart_of(draw, table, shown):
    draw(table, to_show=True)
    fig = shown.pop()
    ax, ax2, _ = fig.axes
    return ax2.get_title(), ax2.get_ylim(), [l.get_ydata().tolist() for l in ax2.get_lines()]


@pytest.fixture
def shown(monkeypatch):
    import matplotlib.pyplot as plt

    figs = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    return figs


@pytest.mark.parametrize("layout", ["block_c", "block_f", "reversed"])
@pytest.mark.parametrize("draw, groups", [(cs.plot_woe, None), (cs.plot_woe_group, ["A", "B"])],
                         ids=["plot_woe", "plot_woe_group"])
def test_charts_read_block_columns(shown, layout, draw, groups):
    view = in_layout(chart_table(groups), layout)
    got = chart_of(draw, view, shown)
    assert got == chart_of(draw, view.copy(), shown)
    title, ylim, _ = got
    assert title == ("age: IV=0.060" if groups is None else "age: IV_range=0.06-0.06")
    assert ylim == pytest.approx((-1, 1))


def credit_like(n=600, seed=3):
    rng = np.random.default_rng(seed)
    x = np.round(rng.normal(size=n), 3)
    x[::17] = np.nan
    y = (rng.random(n) < 1 / (1 + np.exp(-2 * np.nan_to_num(x)))).astype(float)
    return pd.DataFrame({"x": x, "y": y, "p": rng.uniform(0.01, 1, n), "q": rng.uniform(0.01, 1, n),
                         "name": [f"n{k % 7}" for k in range(n)], "city": [f"c{k % 3}" for k in range(n)]})


def _binned(fn):
    out, edges = fn()
    return out, list(edges)


def _stair(df):
    return MonotoneWOEBinner(["x", "name"], "y", cate_feats=["name"]).fit(df).apply_woe(df)


# Native readers elsewhere in the package: each gives on a view what it gives on the copy.
CALLS = {
    "run_binning": lambda d: _binned(lambda: ce.run_binning(d, "x", nbins=5)),
    "chi2_binning": lambda d: _binned(lambda: ce.chi2_binning(d, "x", tgt_name="y", nbins=5)),
    "calc_iv": lambda d: utils.calc_iv(d, "p", "q"),
    "encrypt_dataframe": lambda d: TextEncryptor(key="k").encrypt_dataframe(d),
    "stair_fitter": _stair,
}


@pytest.mark.parametrize("layout", LAYOUTS)
@pytest.mark.parametrize("call", list(CALLS))
def test_other_native_readers_on_views(call, layout):
    view = in_layout(credit_like(), layout)
    got, expected = CALLS[call](view), CALLS[call](view.copy())
    if isinstance(got, tuple):
        pd.testing.assert_frame_equal(got[0], expected[0])
        assert got[1] == expected[1]
    elif isinstance(got, pd.DataFrame):
        pd.testing.assert_frame_equal(got, expected)
    else:
        pd.testing.assert_series_equal(got, expected)
