"""Velmora.WOE.chart_sketch: group value pivot, per-bin PSI table and the
WOE charts, checked through the matplotlib artists of the figure as it
stands when the chart is shown (Agg back end)."""
import logging
import math
import os

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib import font_manager
from matplotlib.colors import to_hex

import Velmora
import Velmora.WOE.chart_sketch as cs

pytestmark = pytest.mark.filterwarnings("ignore:(?s).*FigureCanvasAgg is non-interactive:UserWarning")

FONT = os.path.realpath(os.path.join(os.path.dirname(cs.__file__), "..", "ref_font", "KaiTi.ttf"))


@pytest.fixture
def shown(monkeypatch):
    """Figures as they stand when a chart shows them."""
    figs = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    return figs


def chart_table(groups=None, k=3, var="age"):
    """A WOE chart table of one variable, rows labelled 0..k-1 within each group."""
    frames = []
    for g in groups or [None]:
        n = np.array([100.0 + 10 * b for b in range(k)])
        n1 = np.array([5.0 + b for b in range(k)])
        f = pd.DataFrame({"Var_Name": var, "Bin_No": range(k),
                          "Bin_Value": [f"[{10 * b}, {10 * b + 10})" for b in range(k)],
                          "n": n, "n1": n1, "p": n / n.sum(), "tr": n1 / n, "lift": 1.0,
                          "woe": np.linspace(-0.2, 0.2, k), "iv": 0.01})
        if g is not None:
            f.insert(3, "Group_Name", g)
        frames.append(f)
    return pd.concat(frames)


def cells(ax):
    return {k: c.get_text().get_text() for k, c in ax.tables[0].get_celld().items()}


# ---------------------------------------------------------------- set-up

def test_module_setup():
    assert cs.zhfont.get_file() == os.path.join(os.path.dirname(cs.__file__), "../ref_font/KaiTi.ttf")
    assert os.path.realpath(cs.zhfont.get_file()) == FONT and os.path.isfile(FONT)
    assert os.path.isfile(os.path.join(os.path.dirname(FONT), "OFL.txt"))
    assert list(cs.palette) == ["single_01", "grey", "blue", "red_list"]
    assert cs.palette["single_01"] == ["#0099CC", "#FF6666"] and cs.palette["grey"] == "#000000"
    assert cs.palette["red_list"] == ["#CC0033", "#CC3333", "#FF6666"]
    assert cs.calc_iv is __import__("Velmora.Core.utils", fromlist=["calc_iv"]).calc_iv
    assert cs.plot_woe.__doc__.startswith("绘制变量的WOE图.")
    assert cs.cre_psi_table.__doc__.startswith("计算psi值\npsi = sum((a - e) * ln(a / e))")


# ---------------------------------------------------------------- tables

def test_group_value_matrix():
    df = chart_table(["A", "C", "B"])
    m = cs.extract_group_value(df)
    assert list(m.columns) == ["A", "B", "C"] and m.columns.name == "Group_Name"
    assert m.index.names == ["Var_Name", "Bin_No", "Bin_Value"] and len(m) == 3
    assert (m.to_numpy() == 1.0).all()  # lift by default
    # Two rows of one cell are averaged; a group without a bin has a missing cell.
    extra = df[df.Group_Name == "A"].iloc[[0]].assign(woe=1.0)
    df2 = pd.concat([df[~((df.Group_Name == "B") & (df.Bin_No == 2))], extra])
    w = cs.extract_group_value(df2, "woe")
    assert w.loc[("age", 0, "[0, 10)"), "A"] == pytest.approx((-0.2 + 1.0) / 2)
    assert math.isnan(w.loc[("age", 2, "[20, 30)"), "B"])


def test_psi_table():
    df = chart_table(["A", "B"])
    b = df.Group_Name == "B"
    df.loc[b, "p"] = [0.2, 0.3, 0.5]
    exp = df.loc[~b, "p"].to_numpy()
    t = cs.cre_psi_table(df, exp)
    assert list(t.index) == ["[0, 10)", "[10, 20)", "[20, 30)", "psi"] and t.index.name == "Bin_Value"
    assert list(t.columns) == ["A", "B", "avg_psi"]
    assert (t["A"] == 0).all()  # equal to the expected shares
    terms = (np.array([0.2, 0.3, 0.5]) - exp) * np.log(np.array([0.2, 0.3, 0.5]) / exp)
    assert t["B"].iloc[:3].to_numpy() == pytest.approx(terms)
    assert t.loc["psi", "B"] == pytest.approx(terms.sum())
    assert t.loc["psi", "avg_psi"] == pytest.approx(terms.sum() / 2)
    # A generator serves every group; too few expected values is refused.
    t2 = cs.cre_psi_table(df, (v for v in exp))
    pd.testing.assert_frame_equal(t, t2)
    with pytest.raises(ValueError, match="exp_values has 2 values"):
        cs.cre_psi_table(df, exp[:2])


def test_psi_table_missing_bin():
    df = chart_table(["A", "B"])
    df = df[~((df.Group_Name == "B") & (df.Bin_No == 1))]
    exp = [0.3, 0.3, 0.4]
    t = cs.cre_psi_table(df, exp)
    assert math.isnan(t.loc["[10, 20)", "B"]) and math.isnan(t.loc["psi", "B"])
    assert t.loc["[10, 20)", "avg_psi"] == pytest.approx(t.loc["[10, 20)", "A"])
    assert math.isfinite(t.loc["psi", "A"])


@pytest.mark.parametrize("col", ["p", "Group_Name"])
def test_psi_table_refuses_a_duplicated_column(col):
    # The pivot took both copies of the column under the same group labels and
    # the PSI table silently read the second one.
    df = chart_table(["A", "B"])
    dup = pd.concat([df, df[[col]]], axis=1)
    with pytest.raises(ValueError, match=f"column '{col}' selects 2 columns"):
        cs.cre_psi_table(dup, [0.3, 0.3, 0.4])


def test_psi_table_expected_values_one_dimensional():
    with pytest.raises(ValueError, match=r"cre_psi_table: exp_values must be one-dimensional"):
        cs.cre_psi_table(chart_table(["A", "B"]), [[0.3, 0.3, 0.4]])


def test_plot_woe_group_refuses_a_duplicated_column(shown):
    df = chart_table(["A", "B"])
    with pytest.raises(ValueError, match="column 'woe' selects 2 columns"):
        cs.plot_woe_group(pd.concat([df, df[["woe"]]], axis=1), to_show=False)
    assert plt.get_fignums() == [] and shown == []


@pytest.mark.parametrize("call, what", [
    # pandas' "single positional indexer is out-of-bounds" / "cannot set a frame with no defined columns"
    (lambda t: cs.plot_woe(t, to_show=False), "plot_woe"),
    (lambda t: cs.plot_woe_group(t, to_show=False), "plot_woe_group"),
    (lambda t: cs.cre_psi_table(t, []), "cre_psi_table"),
])
def test_empty_table_is_refused(call, what):
    with pytest.raises(ValueError, match=f"^{what}: the WOE table has no rows$"):
        call(chart_table(["A"]).iloc[:0])
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- single chart

def test_plot_woe_artists(shown, tmp_path):
    df = chart_table(k=4)
    df["n"] = [1234567, 10, 20, 30]
    df["p"] = [0.12345, 0.2, 0.3, 0.37655]
    df["lift"] = [10.5, 1.2345, 0.5, 1.0]
    df["woe"] = [-0.1234, 0.0, 0.3, 2.0]
    df["tr"] = [0.04562, 0.1, 0.2, 0.3]
    df["iv"] = [0.1, 0.02, 0.00345, 0.0]
    df["Bin_Value"] = ["x" * 21, "y" * 20, "z", "w"]
    before = df.copy()
    cs.plot_woe(df, to_show=True, save_dir=str(tmp_path))
    pd.testing.assert_frame_equal(df, before)
    (fig,) = shown
    assert fig.get_size_inches().tolist() == [12, 5] and fig.dpi == 200
    ax, ax2, ax3 = fig.axes
    assert ax2.get_title() == "age: IV=0.123"
    assert ax2.title.get_fontsize() == 12
    assert os.path.realpath(ax2.title.get_fontproperties().get_file()) == FONT
    assert [t.get_text() for t in ax.get_xticklabels()] == ["x" * 20 + "...", "y" * 20, "z", "w"]
    blue, red = ax.containers
    assert to_hex(blue.patches[0].get_facecolor()) == "#0099cc" and blue.patches[0].get_alpha() == 0.8
    assert to_hex(red.patches[0].get_facecolor()) == "#ff6666"
    assert red.patches[0].get_height() == pytest.approx(0.12345 * 0.04562)
    assert ax.get_ylim() == (0, 1) and ax2.get_ylim() == pytest.approx((-1, 2.2))
    assert ax2.get_ylabel() == "Woe (TargetRate)" and ax.get_ylabel() == "Proportion"
    assert ax2.texts[0].get_text() == "-0.123 (4.56%)"
    c = cells(ax3)
    assert [c[(0, j)] for j in range(5)] == ["N", "Prop", "TargetRate", "Lift", "WOE"]
    assert [c[(1, j)] for j in range(5)] == ["1,234,567", "12.35%", "4.56%", "1e+01", "-0.123"]
    assert c[(2, 3)] == "1.2"
    assert [c[(5, j)] for j in range(-1, 5)] == ["total", "1,234,627", "100.00%",
                                                 f"{(5 + 6 + 7 + 8) / 1234627:.2%}", "1.0", "0.000"]
    assert c[(1, -1)] == "x" * 20 + "..."
    assert os.listdir(tmp_path) == ["age.png"]
    assert plt.get_fignums() == []


def test_plot_woe_rename_and_no_output(shown, tmp_path):
    df = chart_table()
    cs.plot_woe(df, var_rename="年龄", to_show=True, save_dir=str(tmp_path))
    assert shown[0].axes[1].get_title() == "年龄: IV=0.030"
    assert os.listdir(tmp_path) == ["age.png"]  # still named after Var_Name
    cs.plot_woe(df, to_show=False, save_dir="")
    assert len(shown) == 1 and plt.get_fignums() == []


def test_plot_woe_infinite_and_missing(shown):
    df = chart_table()
    df["woe"] = [np.inf, 0.2, -0.3]
    df.loc[0, "iv"] = np.nan
    cs.plot_woe(df)
    ax2 = shown[0].axes[1]
    assert ax2.get_ylim() == pytest.approx((-1, 1))
    assert ax2.get_title() == "age: IV=nan"
    assert cells(shown[0].axes[2])[(1, 4)] == "inf"
    assert [t.get_text() for t in ax2.texts] == ["0.200 (5.45%)", "-0.300 (5.83%)"]


def test_plot_woe_closes_figure_on_error(tmp_path):
    with pytest.raises(ValueError, match=r"^save_dir: folder '.*absent' does not exist$"):
        cs.plot_woe(chart_table(), to_show=False, save_dir=str(tmp_path / "absent"))
    assert plt.get_fignums() == []


@pytest.mark.filterwarnings("ignore:Glyph 0:UserWarning")  # the NUL in a title
@pytest.mark.parametrize("name, file", [
    ("../escape", ".._escape.png"),
    ("/tmp/abs", "_tmp_abs.png"),
    ("a\\b", "a_b.png"),
    ("x\0y", "x_y.png"),
    ("..", "_...png"),
])
def test_chart_file_stays_in_directory(tmp_path, name, file):
    out = tmp_path / "charts"
    out.mkdir()
    cs.plot_woe(chart_table(var=name), to_show=False, save_dir=str(out))
    cs.plot_woe_group(chart_table(["A"], var=name), to_show=False, save_dir=str(out))
    assert sorted(os.listdir(out)) == sorted([file, file[:-4] + "_group.png"])
    assert os.listdir(tmp_path) == ["charts"]


# ---------------------------------------------------------------- group chart

def test_plot_woe_group_order_and_style(shown, tmp_path):
    df = chart_table(["A", "C", "B"])
    df.loc[df.Group_Name == "C", "woe"] = [0.5, 1.0, 2.0]
    cs.plot_woe_group(df, to_show=True, save_dir=str(tmp_path))
    (fig,) = shown
    ax, ax2, ax3 = fig.axes
    tr = f"{round(18 / 330, 5):.2%}"  # the group's rate, rounded to 5 places first
    assert [t.get_text() for t in ax.get_legend().get_texts()] == [f"{g} N=330 TR={tr}" for g in "ABC"]
    assert [t.get_text() for t in ax2.get_legend().get_texts()] == ["A IV=0.03", "B IV=0.03", "C IV=0.03"]
    bars = ax.containers[::2]  # share bars; the bad-share bars follow each
    w = 0.9 / 3
    assert bars[1].patches[0].get_x() - bars[0].patches[0].get_x() == pytest.approx(w + 0.01)
    assert bars[1].patches[0].get_width() == pytest.approx(w)
    assert bars[1].patches[0].get_alpha() == pytest.approx(0.5 + 0.5 / 3 * 2)
    assert to_hex(ax.containers[1].patches[0].get_facecolor()) == "#ff6666"
    assert [l.get_alpha() for l in ax2.get_lines()] == pytest.approx([0.2 + 0.8 / 3 * k for k in (1, 2, 3)])
    assert ax2.get_lines()[-1].get_alpha() == 1.0  # 0.2 + 0.8 * 3 / 3 is a hair above 1 in floating point
    assert ax2.get_ylim() == pytest.approx((-1, 2.2)) and ax2.get_ylabel() == "Woe"
    assert ax2.get_title() == "age: IV_range=0.03-0.03"
    assert ax2.title.get_fontsize() == 12
    c = cells(ax3)
    assert [c[(0, j)] for j in range(3)] == ["A_woe", "B_woe", "C_woe"]
    assert [c[(r, 2)] for r in (1, 2, 3)] == ["0.500", "1.000", "2.000"]
    assert [c[(r, -1)] for r in (1, 2, 3)] == ["[0, 10)", "[10, 20)", "[20, 30)"]
    assert os.listdir(tmp_path) == ["age_group.png"]
    assert plt.get_fignums() == []


def test_plot_woe_group_eleven_integer_groups(shown):
    months = list(range(202401, 202412))
    df = chart_table(months)
    df.loc[df.Group_Name == 202405, "woe"] = [np.inf, 0.1, -np.inf]
    cs.plot_woe_group(df, var_rename="年龄")
    (fig,) = shown
    ax, ax2, ax3 = fig.axes
    assert ax2.get_lines()[-1].get_alpha() == 1.0
    assert ax.containers[-2].patches[0].get_alpha() == 1.0
    assert ax2.get_ylim() == pytest.approx((-1, 1))
    assert [cells(ax3)[(0, j)] for j in range(11)] == [f"{m}_woe" for m in months]
    assert ax2.get_title().startswith("年龄: IV_range=")
    assert os.path.realpath(ax2.title.get_fontproperties().get_file()) == FONT


def test_plot_woe_group_global_row_labels(shown):
    df = chart_table(["A", "B", "C"]).reset_index(drop=True)  # labels 0..8, not 0..2 per group
    cs.plot_woe_group(df)
    c = cells(shown[0].axes[2])
    assert c[(1, 0)] == "-0.200" and c[(1, 1)] == "nan" and c[(3, 2)] == "nan"


# ---------------------------------------------------------------- font fallback

@pytest.mark.parametrize("cjk_installed", [False, True])
def test_missing_font_file_falls_back(monkeypatch, caplog, shown, tmp_path, cjk_installed):
    missing = str(tmp_path / f"gone{cjk_installed}.ttf")
    monkeypatch.setattr(cs, "zhfont", font_manager.FontProperties(fname=missing))
    fm = font_manager.fontManager
    # The package's own font file is gone too (a package tree without
    # ref_font), and no CJK font is known unless the case installs one.
    monkeypatch.setattr(Velmora, "__file__", str(tmp_path / "__init__.py"))
    monkeypatch.setattr(fm, "ttflist", [e for e in fm.ttflist if os.path.realpath(e.fname) != FONT])
    if cjk_installed:
        fm.addfont(FONT)
    with caplog.at_level(logging.WARNING):
        cs.plot_woe(chart_table(), var_rename="年龄")
        cs.plot_woe_group(chart_table(["A", "B"]), var_rename="年龄")
    files = [os.path.basename(font_manager.findfont(f.axes[1].title.get_fontproperties())) for f in shown]
    warnings = [r for r in caplog.records if "chart font file" in r.getMessage()]
    if cjk_installed:
        assert files == ["KaiTi.ttf", "KaiTi.ttf"] and warnings == []
    else:
        assert files == ["DejaVuSans.ttf", "DejaVuSans.ttf"]
        assert len(warnings) == 1 and missing in warnings[0].getMessage()


def test_palette_looked_up_at_each_call(monkeypatch, shown):
    monkeypatch.setitem(cs.palette, "single_01", ["#111111", "#222222"])
    cs.plot_woe(chart_table())
    blue, red = shown[0].axes[0].containers
    assert to_hex(blue.patches[0].get_facecolor()) == "#111111"
    assert to_hex(red.patches[0].get_facecolor()) == "#222222"
