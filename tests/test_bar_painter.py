"""Velmora.WOE.Bar_Painter: WOE charts (checked through their artists as the
figure stands when it is shown), WOE summaries of new data on reference bins,
bin alignment, the bivariate chart files and the two classes."""
import inspect
import logging
import math
import os
import warnings

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib import font_manager
from matplotlib.colors import to_hex

import Velmora.Core.utils as utils
import Velmora.WOE.Bar_Painter as bp
import Velmora.WOE.Grade_Mapper as gm

pytestmark = [pytest.mark.filterwarnings("ignore:(?s).*FigureCanvasAgg is non-interactive:UserWarning")]

FONT = os.path.realpath(os.path.join(os.path.dirname(bp.__file__), "..", "ref_font", "KaiTi.ttf"))


@pytest.fixture
def shown(monkeypatch):
    """Figures as they stand when a chart shows them."""
    figs = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    return figs


def credit_like(n=900, seed=3):
    rng = np.random.default_rng(seed)
    x = rng.uniform(0, 30, n).round(1)
    y = rng.uniform(0, 100, n).round(1)
    p = 1 / (1 + np.exp(-(x - 15) / 6 + (y - 50) / 60))
    return pd.DataFrame({"x": x, "y": y, "target": (rng.uniform(size=n) < p).astype(int),
                         "month": np.array(["2024-01", "2024-02", "2024-03"])[np.arange(n) % 3]})


def mapping_table(df, varlist, nbins=3, target="target"):
    """The stacked upper-case WOE mapping table the WOE workflow keeps."""
    tables = []
    for v in varlist:
        t = gm.woe_transform(df, v, target, nbins)[-1]
        t = t.rename(columns={f"_bin_num_{v}": "BIN_NUM", f"_bin_range_{v}": "BIN_RANGE"})
        t["VAR"] = v
        tables.append(t)
    return pd.concat(tables, ignore_index=True)


@pytest.fixture(scope="module")
def data():
    return credit_like()


@pytest.fixture(scope="module")
def ref(data):
    return mapping_table(data, ["x", "y"])


def woe_rows(k=4, var="age"):
    """One variable's rows of a stacked mapping table (upper-case columns)."""
    n = np.array([100.0 + 10 * b for b in range(k)])
    n_bad = np.array([5.0 + b for b in range(k)])
    return pd.DataFrame({"BIN_NUM": range(1, k + 1), "BIN_RANGE": [f"[{10 * b}, {10 * b + 10})" for b in range(k)],
                         "N": n, "AVG_BAD": n_bad / n, "N_BAD": n_bad, "LIFT": 1.0,
                         "WOE": np.linspace(-0.3, 0.3, k), "IV": 0.01, "VAR": var})


def grp_rows(groups, k=3, var="age", grp="month"):
    frames = []
    for g in groups:
        f = woe_rows(k, var)
        f[grp] = g
        frames.append(f)
    return pd.concat(frames)  # labels 0..k-1 within each group, as the aligned tables have them


def cells(ax):
    return {k: c.get_text().get_text() for k, c in ax.tables[0].get_celld().items()}


# ---------------------------------------------------------------- set-up

def test_module_setup():
    assert bp.calc_woe is gm.calc_woe is utils.calc_woe
    assert bp.calc_iv is gm.calc_iv and bp.mapping_woe is gm.mapping_woe
    assert bp.mkdir_if_not_exist is utils.mkdir_if_not_exist
    assert bp.zhfont.get_file() == os.path.join(os.path.dirname(bp.__file__), "../ref_font/KaiTi.ttf")
    assert os.path.realpath(bp.zhfont.get_file()) == FONT
    assert list(bp.palette) == ["single_01", "grey", "blue", "red_list"]
    assert bp.palette["single_01"] == ["#0099CC", "#FF6666"] and bp.palette["red_list"][2] == "#FF6666"
    names = [n for n in vars(bp) if not n.startswith("__")]
    assert names == ["plt", "np", "pd", "logging", "os", "FontProperties", "calc_woe", "calc_iv", "mapping_woe",
                     "mkdir_if_not_exist", "zhfont", "palette", "plot_woe", "get_woe_table",
                     "get_mapped_woe_summary_single", "get_mapped_woe_summary_grp", "get_mapped_woe_summary",
                     "plot_woe_group", "align_bin_num", "get_bivar_graph", "WOEPlotter", "WOEAnalyzer"]
    assert str(inspect.signature(bp.get_bivar_graph)) == (
        "(data, varlist, sep, ref_woe_table, save_dir, group=None, woe_suffix='_woe')")
    for f in (bp.plot_woe, bp.get_mapped_woe_summary, bp.WOEAnalyzer.get_bivar_graph, bp.WOEPlotter):
        assert "Parameters" in f.__doc__ and "Examples" in f.__doc__


# ---------------------------------------------------------------- WOE table

def test_woe_table_is_grade_mappers(data):
    binned = data.copy()
    binned["_bin_num_x"] = np.minimum(binned["x"] // 10, 2).astype(int)
    binned["_bin_range_x"] = binned["_bin_num_x"].map({0: "a", 1: "b", 2: "c"})
    binned.loc[binned.index[:5], "target"] = np.nan
    table, mapping = bp.get_woe_table(binned, "x", "target")
    ref_table, ref_mapping = gm.WOETransformer._get_woe_table(None, binned, "x", "target")
    pd.testing.assert_frame_equal(table, ref_table)
    assert mapping == ref_mapping and list(mapping) == ["a", "b", "c"]
    kw_table, _ = bp.get_woe_table(dep="target", var="x", binning_res=binned)
    pd.testing.assert_frame_equal(kw_table, table)
    with pytest.raises(TypeError):
        bp.get_woe_table(binned, "x")


# ---------------------------------------------------------------- single chart

def test_plot_woe_artists_and_caller_frame(shown):
    df = woe_rows()
    df.loc[0, "BIN_RANGE"] = "r" * 25
    df.loc[1, "BIN_RANGE"] = "s" * 20
    df.loc[2, "WOE"] = np.inf
    df.loc[3, "IV"] = -np.inf
    df["N"] = [12345.0, 10.0, 20.0, 30.0]
    df["LIFT"] = [1.2345, 10.5, 1.0, 1.0]
    before = df.copy()
    bp.plot_woe(df)
    pd.testing.assert_frame_equal(df, before)  # names and infinities of the caller's frame kept
    (fig,) = shown
    assert fig.get_size_inches().tolist() == [12, 5] and fig.dpi == 200
    ax, ax2, ax3 = fig.axes
    assert ax2.get_title() == "age: IV=0.030"
    assert ax2.title.get_fontsize() == 12
    assert os.path.realpath(ax2.title.get_fontproperties().get_file()) == FONT
    labels = [t.get_text() for t in ax.get_xticklabels()]
    assert labels[:2] == ["r" * 20 + "...", "s" * 20]
    assert ax.get_xticklabels()[0].get_rotation() == 45
    blue, red = ax.containers
    p = df["N"] / df["N"].sum()
    assert [b.get_height() for b in blue] == pytest.approx(p.tolist())
    assert [b.get_height() for b in red] == pytest.approx((p * df["AVG_BAD"]).tolist())
    assert blue.patches[0].get_x() == 1 and blue.patches[0].get_width() == pytest.approx(0.985)
    assert to_hex(blue.patches[0].get_facecolor()) == "#0099cc" and blue.patches[0].get_alpha() == 0.8
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["0", "1"]
    assert ax2.get_ylabel() == "WOE (TargetRate)" and ax2.get_ylim() == pytest.approx((-1, 1))
    assert ax2.texts[2].get_text() == f"0.000 ({df['AVG_BAD'][2]:.2%})"  # infinite WOE drawn as 0
    c = cells(ax3)
    assert [c[(0, j)] for j in range(5)] == ["N", "Prop", "BadRate", "Lift", "WOE"]
    assert [c[(1, j)] for j in range(5)] == ["12,345", f"{p[0]:.2%}", f"{df['AVG_BAD'][0]:.2%}", "1.2", "-0.300"]
    assert c[(2, 3)] == "1e+01" and c[(3, 4)] == "0.000"
    total_rate = df["N_BAD"].sum() / df["N"].sum()
    assert [c[(5, j)] for j in range(-1, 5)] == ["total", "12,405", "100.00%", f"{total_rate:.2%}", "1.0", "0.000"]
    assert c[(1, -1)] == "r" * 20 + "..."
    assert plt.get_fignums() == []


def test_plot_woe_two_variables_and_rename(shown):
    df = pd.concat([woe_rows(3, "zeta"), woe_rows(2, "alpha").assign(IV=0.1)])
    bp.plot_woe(df, var_rename="")
    ax, ax2, ax3 = shown[0].axes
    assert ax2.get_title() == f"alpha: IV={0.2 + 0.03:.3f}"
    heights = [b.get_height() for b in ax.containers[0]]
    assert heights[:2] == pytest.approx([100 / 210, 110 / 210])  # shares within each variable
    assert heights[2:] == pytest.approx([100 / 330, 110 / 330, 120 / 330])
    bp.plot_woe(woe_rows(), var_rename="年龄")
    title = shown[1].axes[1].title
    assert title.get_text() == "年龄: IV=0.040"
    assert os.path.realpath(title.get_fontproperties().get_file()) == FONT
    with warnings.catch_warnings():
        warnings.simplefilter("error")  # a glyph missing from the font would warn
        shown[1].canvas.draw()
    assert title.get_window_extent().width > 0


@pytest.mark.parametrize("woe, limits", [
    (np.linspace(-0.3, 0.3, 4), (-1.0, 1.0)),      # the ordinary chart keeps its limits
    ([-20.0, 0.0, 0.905], None),                   # a pure bin's WOE far below: the top box had no room
    ([-200.0, 0.9, 0.95, 0.5], None),
    ([-0.99, 0.2, 60.0], None),                    # and the bottom one
])
def test_value_boxes_stay_inside_the_plot(shown, woe, limits):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    rows = woe_rows(len(woe)).assign(WOE=woe)
    bp.plot_woe(rows)
    fig = shown[0]
    canvas = FigureCanvasAgg(fig)
    canvas.draw()
    renderer = canvas.get_renderer()
    ax, ax2, _ = fig.axes
    title, plot = ax2.title.get_window_extent(renderer), ax2.get_window_extent(renderer)
    boxes = [t.get_bbox_patch().get_window_extent(renderer) for t in ax2.texts]
    assert len(boxes) == len(woe)
    for box in boxes:
        assert not box.overlaps(title) and plot.y0 <= box.y0 and box.y1 <= plot.y1
    if limits:
        assert ax2.get_ylim() == limits


def test_font_looked_up_at_each_call(monkeypatch, shown):
    monkeypatch.setattr(bp, "zhfont", font_manager.FontProperties(family="DejaVu Sans"))
    bp.plot_woe(woe_rows())
    font = shown[0].axes[1].title.get_fontproperties()
    assert os.path.basename(font_manager.findfont(font)) == "DejaVuSans.ttf"


def test_plot_woe_files(tmp_path, monkeypatch):
    bp.plot_woe(woe_rows(), to_show=False, save_dir=str(tmp_path))
    bp.plot_woe(woe_rows(), to_show=False, save_dir=str(tmp_path), fig_name="../escape.png")
    assert sorted(os.listdir(tmp_path)) == [".._escape.png", "var.png"]
    assert not (tmp_path.parent / "escape.png").exists()
    with pytest.raises(ValueError, match=r"^save_dir: folder '.*absent' does not exist$"):
        bp.plot_woe(woe_rows(), to_show=False, save_dir=str(tmp_path / "absent"))
    assert plt.get_fignums() == []  # closed although the save failed


def test_palette_looked_up_at_each_call(monkeypatch, shown):
    monkeypatch.setitem(bp.palette, "single_01", ["#111111", "#222222"])
    bp.plot_woe(woe_rows())
    blue, red = shown[0].axes[0].containers
    assert to_hex(blue.patches[0].get_facecolor()) == "#111111"
    assert to_hex(red.patches[0].get_facecolor()) == "#222222"


# ---------------------------------------------------------------- group chart

def test_plot_woe_group_artists(shown, tmp_path):
    df = grp_rows(["A", "C", "B"])
    df.loc[(df.month == "C").to_numpy() & (df.BIN_NUM == 3).to_numpy(), "WOE"] = 2.0
    df.loc[(df.month == "B").to_numpy() & (df.BIN_NUM == 2).to_numpy(), "WOE"] = np.inf
    before = df.copy()
    bp.plot_woe_group(df, grp_name="month", save_dir=str(tmp_path))
    pd.testing.assert_frame_equal(df, before)
    assert os.listdir(tmp_path) == ["var_group.png"]
    ax, ax2, ax3 = shown[0].axes
    tr = f"{round(18 / 330, 5):.2%}"
    assert [t.get_text() for t in ax.get_legend().get_texts()] == [f"{g} N=330 TR={tr}" for g in "ABC"]
    assert [t.get_text() for t in ax2.get_legend().get_texts()] == [f"{g} IV=0.03" for g in "ABC"]
    share_bars = ax.containers[::2]
    assert share_bars[1].patches[0].get_x() - share_bars[0].patches[0].get_x() == pytest.approx(0.9 / 3 + 0.01)
    assert share_bars[1].patches[0].get_alpha() == pytest.approx(0.5 + 0.5 / 3 * 2)
    assert share_bars[0].patches[0].get_height() == pytest.approx(100 / 330)
    assert ax.get_xticklabels()[0].get_rotation() == 45
    assert ax2.get_ylim() == pytest.approx((-1, 2.2)) and ax2.get_ylabel() == "WOE"
    assert math.isnan(ax2.get_lines()[1].get_ydata()[1])  # B's infinite WOE leaves a gap
    assert ax2.get_title() == "age: IV_range=0.03-0.03"
    assert ax2.title.get_fontsize() == 12
    c = cells(ax3)
    assert [c[(0, j)] for j in range(3)] == ["A_woe", "B_woe", "C_woe"]
    assert c[(2, 1)] == "nan" and c[(3, 2)] == "2.000"


def test_plot_woe_group_eleven_integer_groups(shown):
    months = list(range(202401, 202412))
    bp.plot_woe_group(grp_rows(months), grp_name="month", var_rename="年龄")
    ax, ax2, ax3 = shown[0].axes
    assert ax2.get_lines()[-1].get_alpha() == 1.0
    assert ax.containers[-2].patches[0].get_alpha() == 1.0
    assert [cells(ax3)[(0, j)] for j in range(11)] == [f"{m}_woe" for m in months]
    assert ax2.get_title().startswith("年龄: IV_range=")
    assert os.path.realpath(ax2.title.get_fontproperties().get_file()) == FONT


@pytest.mark.parametrize("grp_name", [None, "city"])
def test_plot_woe_group_needs_its_group_column(grp_name):
    df = grp_rows(["A"])
    with pytest.raises(KeyError):
        bp.plot_woe_group(df, grp_name=grp_name)
    assert plt.get_fignums() == []


@pytest.mark.parametrize("grp_name", ["Month", "month"])
def test_plot_woe_group_column_as_in_the_data(shown, grp_name):
    df = grp_rows(["B", "A"], grp="Month")  # the frame's own spelling, or its lower-case form
    before = df.copy()
    bp.plot_woe_group(df, grp_name=grp_name)
    pd.testing.assert_frame_equal(df, before)
    assert [cells(shown[0].axes[2])[(0, j)] for j in range(2)] == ["A_woe", "B_woe"]


# ---------------------------------------------------------------- summaries

def test_mapped_summary_single(data, ref):
    new = data.iloc[:300].copy()
    before = new.copy(), ref.copy()
    s = bp.get_mapped_woe_summary_single(new, "x", ref, "target")
    pd.testing.assert_frame_equal(new, before[0])
    pd.testing.assert_frame_equal(ref, before[1])
    assert list(s.columns) == list(ref.columns)
    assert list(s["BIN_NUM"]) == [0, 1, 2] and list(s.index) == [0, 1, 2]
    assert list(s["BIN_RANGE"]) == list(ref.loc[ref.VAR == "x", "BIN_RANGE"])
    assert (s["VAR"] == "x").all() and s["N"].sum() == 300
    low = new.assign(x=new["x"].min())
    one = bp.get_mapped_woe_summary_single(low, "x", ref, "target")
    assert len(one) == 1 and one["BIN_NUM"].iloc[0] == 0 and one["BIN_RANGE"].iloc[0] == s["BIN_RANGE"].iloc[0]
    # A name carrying "_woe" maps the raw column and describes the WOE values.
    w = bp.get_mapped_woe_summary_single(new, "x_woe", ref, "target")
    assert (w["VAR"] == "x_woe").all()
    assert set(w["MIN"]).issubset(set(ref.loc[ref.VAR == "x", "WOE"]))


@pytest.mark.parametrize("var", ["Age", "age band"])
def test_mapped_summary_names_as_given(data, var, caplog):
    df = data.rename(columns={"x": var, "target": "Bad"})
    ref = mapping_table(df, [var], target="Bad")
    s = bp.get_mapped_woe_summary_single(df, var, ref, "Bad")
    assert (s["VAR"] == var).all() and s["N"].sum() == len(df)
    assert s["N_BAD"].sum() == df["Bad"].sum()
    df.loc[df.index[:2], var] = np.nan  # missing values found without query text
    with caplog.at_level(logging.INFO):
        g = bp.get_mapped_woe_summary_grp(df, var, ref, "Bad", grp_name=["month"])
    assert g["N"].sum() == len(df) - 2
    assert f"WARNING: Found Missing Value in {var}, Missing Records Had Been Dropped!" in caplog.messages


def test_mapped_summary_grp_missing_and_groups(data, ref, caplog):
    new = data.iloc[:100].copy()
    new.loc[new.index[:3], "x"] = np.nan
    new.loc[new.index[3:6], "month"] = None
    with caplog.at_level(logging.INFO):
        plain = bp.get_mapped_woe_summary_grp(new, "x", ref, "target")
        empty = bp.get_mapped_woe_summary_grp(new, "x", ref, "target", grp_name=[])
    msgs = [r.getMessage() for r in caplog.records if "Missing" in r.getMessage()]
    assert msgs == ["WARNING: Found Missing Value in x, Missing Records Had Been Dropped!"] * 2
    assert plain["N"].sum() == 97
    pd.testing.assert_frame_equal(plain, empty)
    g = bp.get_mapped_woe_summary_grp(new, "x", ref, "target", grp_name=["month"])
    assert list(g.columns) == list(ref.columns) + ["month"]
    assert list(dict.fromkeys(g["month"])) == ["2024-01", "2024-02", "2024-03"]
    assert g["N"].sum() == 94 and list(g.index[:3]) == [0, 1, 2] and (g.index == 0).sum() == 3
    two = bp.get_mapped_woe_summary_grp(new.assign(channel="web"), "x", ref, "target", grp_name=["channel", "month"])
    assert list(two.columns[-2:]) == ["channel", "month"]
    text = bp.get_mapped_woe_summary_grp(new, "x", ref, "target", grp_name="month")  # plain text: one column
    pd.testing.assert_frame_equal(text, g)


def test_mapped_summary_stacked(data, ref):
    s = bp.get_mapped_woe_summary(data, ref, "target")
    assert list(dict.fromkeys(s["VAR"])) == ["x", "y"]
    with pytest.raises(ValueError):
        bp.get_mapped_woe_summary(data, ref, "target", varlist=[])


# ---------------------------------------------------------------- alignment

def test_align_bin_num(data, ref):
    new = data.iloc[:300]
    summ = bp.get_mapped_woe_summary(new, ref, "target", varlist=["x"], grp_name=["month"])
    middle = ref.loc[ref.VAR == "x", "BIN_RANGE"].iloc[1]
    summ = summ[~((summ["month"] == "2024-02") & (summ["BIN_RANGE"] == middle))]
    ref_yx = pd.concat([ref[ref.VAR == "y"], ref[ref.VAR == "x"]])
    al = bp.align_bin_num(ref_yx, summ, ["month"])
    assert list(al.columns[:3]) == ["BIN_RANGE", "VAR", "BIN_NUM"] and al.columns[-1] == "month"
    blocks = list(dict.fromkeys(zip(al["VAR"], al["month"])))
    assert blocks == [(v, m) for v in "xy" for m in ["2024-01", "2024-02", "2024-03"]]
    feb = al[(al.VAR == "x") & (al.month == "2024-02")]
    assert list(feb.index) == [0, 1, 2] and list(feb["BIN_NUM"]) == [1, 2, 3]
    assert feb["BIN_RANGE"].iloc[1] == middle and math.isnan(feb["N"].iloc[1]) and feb["N"].iloc[0] > 0
    y_rows = al[al.VAR == "y"]  # a reference variable absent from the summaries
    assert len(y_rows) == 3 * (ref.VAR == "y").sum() and y_rows["N"].isna().all()


# ---------------------------------------------------------------- bivariate files

def test_bivar_graph_files(data, tmp_path, caplog, monkeypatch):
    ref = mapping_table(data, ["x", "y"])
    ref_before = ref.copy()
    new = data.rename(columns={"month": "Month"})
    new.loc[new.index[:4], "x"] = np.nan
    order = []
    for name in ("plot_woe", "plot_woe_group"):
        real = getattr(bp, name)
        monkeypatch.setattr(bp, name, lambda *a, _r=real, _n=name, **k: (order.append((_n, k["fig_name"])),
                                                                          _r(*a, **k))[1])
    with caplog.at_level(logging.INFO):
        assert bp.get_bivar_graph(new, ["x", "y_woe"], "target", ref, str(tmp_path), group="Month") is None
    assert sorted(os.listdir(tmp_path)) == ["x.png", "x_Month.png", "y.png", "y_Month.png"]
    assert order == [("plot_woe", "x.png"), ("plot_woe", "y.png"),
                     ("plot_woe_group", "x_Month.png"), ("plot_woe_group", "y_Month.png")]
    assert sum("Missing Value in x" in r.getMessage() for r in caplog.records) == 1
    pd.testing.assert_frame_equal(ref, ref_before)
    assert plt.get_fignums() == []


def test_bivar_graph_group_chart_content(data, ref, shown, monkeypatch):
    new = data.assign(month=np.array([202401, 202402])[np.arange(len(data)) % 2])  # integer months
    bp.get_bivar_graph(new, ["x_woe"], "target", ref, None, group="month")
    assert shown == [] and plt.get_fignums() == []  # nothing shown, nothing left open
    calls = []
    real = bp.plot_woe_group

    def spy(df, **k):
        calls.append((df.copy(), k))
        return real(df, **{**k, "to_show": True})
    monkeypatch.setattr(bp, "plot_woe_group", spy)
    bp.get_bivar_graph(new, ["x_woe"], "target", ref, None, group="month")
    df, k = calls[0]
    assert k["grp_name"] == "month" and k["fig_name"] == "x_month.png"
    assert list(df["BIN_NUM"]) == [1, 2, 3, 1, 2, 3] and (df["VAR"] == "x").all()
    c = cells(shown[0].axes[2])
    assert [c[(0, j)] for j in range(2)] == ["202401_woe", "202402_woe"]
    assert "nan" not in [c[(r, j)] for r in (1, 2, 3) for j in (0, 1)]  # x_woe charted on x's bins


def test_bivar_graph_on_credit_data(tmp_path):
    path = os.path.join(os.path.dirname(__file__), "..", "examples", "data", "credit_data.csv")
    df = pd.read_csv(path)
    df["target"] = (df.pop("Status") == "bad").astype(int)
    ref = mapping_table(df, ["Income"], nbins=5)
    bp.get_bivar_graph(df, ["Income"], "target", ref, str(tmp_path), group="Job")
    assert sorted(os.listdir(tmp_path)) == ["Income.png", "Income_Job.png"]
    assert all(os.path.getsize(tmp_path / f) > 10_000 for f in os.listdir(tmp_path))


def test_bivar_graph_without_group_and_unsafe_names(data, tmp_path, caplog):
    df = data.rename(columns={"x": "../up", "y": "/abs/y"})
    df["grp/../x"] = df["month"]
    ref = mapping_table(df, ["../up", "/abs/y"])
    out = tmp_path / "charts"
    out.mkdir()
    with caplog.at_level(logging.INFO):
        bp.get_bivar_graph(df, ["../up"], "target", ref, str(out))
    assert os.listdir(out) == [".._up.png"]
    assert not any("Missing" in r.getMessage() for r in caplog.records)
    bp.get_bivar_graph(df, ["/abs/y"], "target", ref, str(out), group="grp/../x")
    assert sorted(os.listdir(out)) == [".._up.png", "_abs_y.png", "_abs_y_grp_.._x.png"]
    assert os.listdir(tmp_path) == ["charts"]
    with pytest.raises(ValueError, match="'z' has no rows in ref_woe_table"):
        bp.get_bivar_graph(df, ["z"], "target", ref, str(out))


# ---------------------------------------------------------------- classes

def test_plotter_falls_back_to_attributes(monkeypatch):
    with pytest.raises(KeyError):
        bp.WOEPlotter().plot_group(grp_rows(["A"]))  # no group column anywhere
    seen = []
    monkeypatch.setattr(bp, "plot_woe", lambda *a: seen.append(("plot_woe",) + a))
    monkeypatch.setattr(bp, "plot_woe_group", lambda *a: seen.append(("plot_woe_group",) + a))
    p = bp.WOEPlotter(to_show=True, grp_name="city")
    assert vars(p) == {"var_rename": None, "to_show": True, "save_dir": None, "fig_name": "var.png",
                       "grp_name": "city"}
    assert p.plot("df", var_rename="", to_show=False) is None
    p.save_dir = "D"
    p.plot_group("gdf")
    assert seen == [("plot_woe", "df", "", False, None, "var.png"),
                    ("plot_woe_group", "gdf", "city", None, True, "D", "var.png")]


def test_analyzer_falls_back_to_attributes(monkeypatch):
    seen = []
    for name in ("get_woe_table", "get_mapped_woe_summary_single", "get_mapped_woe_summary_grp",
                 "get_mapped_woe_summary", "align_bin_num", "get_bivar_graph"):
        monkeypatch.setattr(bp, name, lambda *a, _n=name: seen.append((_n,) + a) or _n)
    a = bp.WOEAnalyzer(ref_woe_table="REF", tgt_name="bad")
    assert a.get_bivar_graph("D", ["v"]) == "get_bivar_graph"
    a.get_woe_table("B", "v")
    a.get_mapped_woe_summary("D", tgt_name=False, grp_name=["m"])
    assert bp.WOEAnalyzer().align_bin_num("T", "G", ["m"]) == "align_bin_num"
    bp.WOEAnalyzer().get_woe_table("B", "v")
    assert seen == [("get_bivar_graph", "D", ["v"], "bad", "REF", None, None, "_woe"),
                    ("get_woe_table", "B", "v", "bad"),
                    ("get_mapped_woe_summary", "D", "REF", False, None, ["m"]),
                    ("align_bin_num", "T", "G", ["m"]),
                    ("get_woe_table", "B", "v", None)]


# ---------------------------------------------------------------- import without the font file

IMPORT_SCRIPT = r"""
import logging, warnings, json, sys
import matplotlib
import pandas as pd
import Velmora.WOE.Grade_Mapper
state = lambda: (logging.getLogger().level, [type(h).__name__ for h in logging.getLogger().handlers],
                 matplotlib.get_backend(), dict(matplotlib.rcParams), list(warnings.filters),
                 pd.get_option("mode.chained_assignment") if pd.__version__ < "3" else None,
                 pd.get_option("future.no_silent_downcasting") if pd.__version__ < "3" else None)
before = state()
import Velmora.WOE.Bar_Painter as bp
import Velmora.WOE.chart_sketch as cs
unchanged = state() == before
import matplotlib.pyplot as plt
from matplotlib import font_manager
seen = []
plt.show = lambda *a, **k: seen.append(font_manager.findfont(plt.gcf().axes[1].title.get_fontproperties()))
records = []
class Keep(logging.Handler):
    def emit(self, r): records.append(r.getMessage())
logging.getLogger("Velmora").addHandler(Keep())
rows = pd.DataFrame({"VAR": "age", "BIN_NUM": [1, 2], "BIN_RANGE": ["a", "b"], "N": [10, 20], "N_BAD": [1, 2],
                     "AVG_BAD": [0.1, 0.1], "LIFT": [1.0, 1.0], "WOE": [0.1, -0.1], "IV": [0.01, 0.01]})
bp.plot_woe(rows, var_rename="年龄")
bp.plot_woe(rows, var_rename="年龄")
print(json.dumps({"unchanged": unchanged, "fonts": seen, "warnings": records, "zhfont": bp.zhfont.get_file()}))
"""


def test_import_without_font_file(tmp_path):
    import json
    import shutil
    import subprocess
    import sys
    pkg = os.path.dirname(os.path.dirname(bp.__file__))
    shutil.copytree(pkg, tmp_path / "Velmora", ignore=shutil.ignore_patterns("ref_font", "__pycache__"))
    env = {**os.environ, "PYTHONPATH": str(tmp_path), "MPLBACKEND": "Agg"}
    out = subprocess.run([sys.executable, "-c", IMPORT_SCRIPT], env=env, capture_output=True, text=True,
                         cwd=tmp_path, timeout=120)
    assert out.returncode == 0, out.stderr
    res = json.loads(out.stdout.strip().splitlines()[-1])
    assert res["unchanged"]
    assert res["zhfont"] == str(tmp_path / "Velmora" / "WOE" / "../ref_font/KaiTi.ttf")
    assert [os.path.basename(f) for f in res["fonts"]] == ["DejaVuSans.ttf"] * 2
    assert len(res["warnings"]) == 1 and "KaiTi.ttf not found" in res["warnings"][0]


@pytest.mark.parametrize("col, call", [
    # pybind11's "Unable to cast Python instance of type Series to C++ type"
    ("target", lambda df, ref: bp.get_mapped_woe_summary_single(df, "x", ref, "target")),
    # pandas' "Grouper for 'month' not 1-dimensional"
    ("month", lambda df, ref: bp.get_mapped_woe_summary_grp(df, "x", ref, "target", grp_name=["month"])),
])
def test_summaries_refuse_duplicated_columns(data, ref, col, call):
    df = pd.concat([data, data[[col]]], axis=1)
    before = df.copy()
    with pytest.raises(ValueError, match=f"column '{col}' selects 2 columns"):
        call(df, ref)
    pd.testing.assert_frame_equal(df, before)


@pytest.mark.parametrize("call, what", [
    # pandas' "No objects to concatenate" / "single positional indexer is out-of-bounds"
    (lambda t: bp.plot_woe(t, to_show=False), "plot_woe"),
    (lambda t: bp.plot_woe_group(t, grp_name="month", to_show=False), "plot_woe_group"),
])
def test_empty_table_is_refused(ref, call, what):
    with pytest.raises(ValueError, match=f"^{what}: the WOE table has no rows$"):
        call(ref.iloc[:0].assign(month=[]))

