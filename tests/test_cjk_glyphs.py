"""Chinese text in charts: every character a chart draws has a glyph in the
fonts matplotlib picks for its text (the text's own font first, the package's
CJK font after it), Latin text keeps its own font, the caller's rcParams are
left as they were, and the density panels keep seaborn's distplot notice quiet."""
import functools
import os
import subprocess
import sys
import warnings

import matplotlib
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib import font_manager
from matplotlib.ft2font import FT2Font
from matplotlib.table import Table
from matplotlib.text import Text

import Velmora
import Velmora.Eval.score_lens as sl
import Velmora.Feature.Spread_View as sv
import Velmora.Model.Prune_Walk as pw
import Velmora.WOE.Bar_Painter as bp
import Velmora.WOE.Grade_Mapper as gm
import Velmora.WOE.chart_sketch as cs
from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner

pytestmark = [pytest.mark.filterwarnings("ignore:(?s).*FigureCanvasAgg is non-interactive:UserWarning")]

MONTHS = ["一月", "二月", "三月"]


@functools.cache
def face(path):
    return FT2Font(path)


def drawn_texts(fig):
    texts = fig.findobj(Text)
    for table in fig.findobj(Table):
        texts += [cell.get_text() for cell in table.get_celld().values()]
    return [t for t in texts if t.get_visible() and t.get_text().strip()]


def fonts_of(text):
    return font_manager.fontManager._find_fonts_by_props(text.get_fontproperties())


def boxes(fig):
    """(text, character) pairs that no font used for the text can draw."""
    fig.canvas.draw()  # tick labels get their texts when drawn
    missing = []
    for t in drawn_texts(fig):
        faces = [face(p) for p in fonts_of(t)]
        for ch in sorted(set(t.get_text()) - set(" \n")):
            if not any(f.get_char_index(ord(ch)) for f in faces):
                missing.append((t.get_text(), ch))
    return missing


# ---------------------------------------------------------------- chart calls

def credit(n=600, seed=7):
    rng = np.random.default_rng(seed)
    x = rng.normal(size=n)
    df = pd.DataFrame({"年龄": x * 10 + 40, "城市": rng.choice(["北京", "上海", "广州"], n),
                       "月份": np.array(MONTHS)[np.arange(n) % 3]})
    df["target"] = (rng.random(n) < 1 / (1 + np.exp(-(x - 1.0)))).astype(int)
    return df


def stair_fitter(tmp_path):
    df = credit()
    binner = MonotoneWOEBinner(["年龄", "城市"], "target", cate_feats=["城市"]).fit(df)
    binner.plot_woe_graph(str(tmp_path / "all"), dpi=30)
    binner.plot_woe_graph(str(tmp_path / "grp"), group_name="月份", _df_for_group=df,
                          bar_mode="small_multiples", dpi=30)


def stair_fitter_report(tmp_path):
    pytest.importorskip("openpyxl")
    binner = MonotoneWOEBinner(["年龄", "城市"], "target", cate_feats=["城市"]).fit(credit())
    binner.export_woe_report(str(tmp_path / "report.xlsx"))


def var_reduction(tmp_path):
    recs = [{"round": i + 1, "n_vars_out": n, "selected_vars": []} for i, n in enumerate([9, 6, 4])]
    pw.BackwardEliminationAnalyzer(recs).plot_var_reduction(save_path=str(tmp_path / "v.png"))


def sketch_group(tmp_path):
    frames = []
    for g in ["一月", "二月"]:
        n = np.array([100.0, 120.0, 140.0])
        n1 = np.array([5.0, 7.0, 9.0])
        frames.append(pd.DataFrame({"Var_Name": "城市", "Bin_No": range(3), "Bin_Value": ["北京", "上海", "广州"],
                                    "Group_Name": g, "n": n, "n1": n1, "p": n / n.sum(), "tr": n1 / n,
                                    "lift": 1.0, "woe": [-0.2, 0.0, 0.2], "iv": 0.01}))
    cs.plot_woe_group(pd.concat(frames), to_show=False, save_dir=str(tmp_path))


def bivar_graph(tmp_path):
    df = credit().rename(columns={"年龄": "x"})
    t = gm.woe_transform(df, "x", "target", 3)[-1]
    ref = t.rename(columns={"_bin_num_x": "BIN_NUM", "_bin_range_x": "BIN_RANGE"}).assign(VAR="x")
    bp.get_bivar_graph(df, ["x_woe"], "target", ref, str(tmp_path), group="月份")


def scores(n=400, seed=5):
    rng = np.random.default_rng(seed)
    y = (rng.random(n) < 0.2).astype(int)
    return y, np.clip(0.2 + 0.3 * y + rng.normal(0, 0.15, n), 0, 1)


def score_lens_legend(tmp_path):
    y, s = scores()
    roc = sl.calc_roc(y, s)
    sl.plot_roc_curve({"申请评分": roc, "行为评分": roc}, to_show=False, save_path=str(tmp_path / "r.png"))


def score_lens_evaluation(tmp_path):
    y, s = scores()
    sets = {"训练集": {"y_true": y, "y_score": s}, "测试集": {"y_true": y, "y_score": s}}
    sl.evaluate_performance(sets, to_show=False, save_path=str(tmp_path / "e.png"))


def score_lens_distribution(tmp_path):
    y, s = scores()
    sl.evaluate_distribution({"样本": {"y_true": y, "y_score": s, "y_group": np.array(MONTHS[:2])[np.arange(len(y)) % 2]}},
                             toplot=False, save_path=str(tmp_path / "d.png"))


def monotonicity(tmp_path):
    table = pd.DataFrame({"WOE": [0.9, -0.5, 0.0, 0.4], "AVG_BAD": [0.5, 0.1, 0.2, 0.3]})
    gm.plot_monotonicity_check(table, "WOE", title="单调性检查：WOE")


def distribution(tmp_path):
    df = pd.DataFrame({"评分": np.random.default_rng(3).normal(600, 50, 300)})
    sv.plot_distribution(df, "评分", "kdeplot", "评分分布")


CHARTS = [stair_fitter, stair_fitter_report, var_reduction, sketch_group, bivar_graph, score_lens_legend,
          score_lens_evaluation, score_lens_distribution, monotonicity, distribution]


@pytest.fixture
def figures(monkeypatch):
    """Every figure a chart call makes, kept open after the call."""
    plt.close("all")
    monkeypatch.setattr(plt, "close", lambda *a, **k: None)
    return lambda: [plt.figure(n) for n in plt.get_fignums()]


@pytest.mark.parametrize("chart", CHARTS, ids=lambda f: f.__name__)
def test_chinese_text_has_glyphs_and_latin_keeps_its_font(chart, figures, tmp_path):
    settings = dict(matplotlib.rcParams)
    chart(tmp_path)
    assert dict(matplotlib.rcParams) == settings
    figs = figures()
    for fig in figs:
        assert boxes(fig) == []
    texts = [t for fig in figs for t in drawn_texts(fig)]
    assert any(ord(ch) > 0x2E80 for t in texts for ch in t.get_text())  # the chart does show Chinese
    # The font each text names comes first: DejaVu Sans (set by Stair_Fitter,
    # matplotlib's default otherwise), or the font file the chart names.
    for t in texts:
        first = fonts_of(t)[0]
        named = t.get_fontproperties().get_file()
        if named is not None:
            assert first == named
        else:
            assert font_manager.FontProperties(fname=first).get_name() == "DejaVu Sans", t.get_text()
    # Every weight a text asks for (bold titles among them) is one the
    # fallback font is registered under: the lookup matches exactly, with no
    # "Failed to find font weight" substitution.
    fallback = {e.name for e in font_manager.fontManager.ttflist
                if e.fname == os.path.join(os.path.dirname(Velmora.__file__), "ref_font", "KaiTi.ttf")}
    number = lambda w: font_manager.weight_dict.get(w, w)  # noqa: E731
    weights = {number(e.weight) for e in font_manager.fontManager.ttflist if e.name in fallback}
    for t in texts:
        if t.get_fontproperties().get_file() is None:
            assert number(t.get_fontweight()) in weights, (t.get_text(), t.get_fontweight(), weights)


@pytest.mark.parametrize("chart", [score_lens_legend, monotonicity, sketch_group], ids=lambda f: f.__name__)
def test_ticks_the_caller_adds_after_the_call_draw_chinese(chart, figures, tmp_path):
    # The ticks a figure lacks are made as it is drawn, from its first tick: the caller's own Chinese tick
    # labels, major and minor, on a figure the call returned, still find a glyph.
    chart(tmp_path)
    for fig in figures():
        for ax in fig.axes:
            ax.set_xticks(np.linspace(*ax.get_xlim(), 12), labels=MONTHS * 4)
            ax.set_yticks(np.linspace(*ax.get_ylim(), 7), labels=MONTHS * 2 + ["中"], minor=True)
        assert boxes(fig) == []


def test_a_chart_prints_no_font_lines(tmp_path):
    # In a fresh process, with the root logger at INFO as the package's
    # imports leave it: nothing from the font manager on stderr.
    code = f"""
import logging
import numpy as np
import Velmora.Core.Cut_Engine
import Velmora.Eval.score_lens as sl
assert logging.getLogger().level == logging.INFO
rng = np.random.default_rng(5)
y = (rng.random(400) < 0.2).astype(int)
s = np.clip(0.2 + 0.3 * y + rng.normal(0, 0.15, 400), 0, 1)
sl.plot_ks_curve(sl.calc_roc(y, s), to_show=False, save_path={str(tmp_path / "ks.png")!r})
sl.evaluate_performance({{"训练集": {{"y_true": y, "y_score": s}}}}, to_show=False,
                        save_path={str(tmp_path / "e.png")!r})
"""
    r = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                       env=dict(os.environ, MPLBACKEND="Agg",
                                PYTHONPATH=os.path.dirname(os.path.dirname(Velmora.__file__))), timeout=300)
    assert r.returncode == 0, r.stderr
    assert (tmp_path / "ks.png").exists() and (tmp_path / "e.png").exists()
    assert "findfont" not in r.stderr and "font weight" not in r.stderr, r.stderr


def test_missing_module_font_file_takes_the_package_font(monkeypatch, tmp_path, figures):
    # A chart module's `zhfont` names a missing file; the package's own font
    # file is there but not yet known to the font manager (a fresh process).
    package_font = os.path.join(os.path.dirname(Velmora.__file__), "ref_font", "KaiTi.ttf")
    fm = font_manager.fontManager
    monkeypatch.setattr(fm, "ttflist", [e for e in fm.ttflist if not os.path.samefile(e.fname, package_font)])
    monkeypatch.setattr(cs, "zhfont", font_manager.FontProperties(fname=str(tmp_path / "gone.ttf")))
    sketch_group(tmp_path)
    (fig,) = figures()
    assert os.path.samefile(fonts_of(fig.axes[1].title)[0], package_font)
    assert boxes(fig) == []


def test_density_panels_keep_the_distplot_notice_quiet():
    y, s = scores()
    fig, ax = plt.subplots()
    with warnings.catch_warnings(record=True) as seen:
        warnings.simplefilter("always")
        getattr(sl, "__plot_multi_kde_axes")(y, {"模型": s}, 10, ax, sl.fontdicts["sub"])
        getattr(sl, "__plot_single_kde_axes")(y, s, 10, ax, sl.fontdicts["sub"])
    assert not [w for w in seen if "distplot" in str(w.message)]
    assert len(ax.lines) >= 3  # the densities were still drawn
