"""MonotoneWOEBinner reports and charts: the Excel WOE report, the chart
image, chart files, iv_summary and the text form."""
import io
import logging
import pathlib

import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest

from Velmora.WOE.Stair_Fitter import MonotoneWOEBinner as B

openpyxl = pytest.importorskip("openpyxl")
LOGGER = "Velmora.WOE.Stair_Fitter"


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(3)
    n = 1200
    x = rng.normal(size=n)
    df = pd.DataFrame({"score": x, "a/b": rng.exponential(size=n), "a_b": rng.normal(size=n),
                       "grade": rng.choice(list("ABC"), n), "month": rng.choice(["m1", "m2", "m3"], n)})
    df["y"] = (rng.random(n) < 1 / (1 + np.exp(-(x - 1.5)))).astype(int)
    df.loc[::25, "score"] = -1
    df.loc[::40, "grade"] = None
    return df


@pytest.fixture(scope="module")
def binner(data):
    return B(["score", "a/b", "a_b"], "y", special_values=[-1], cate_feats=["grade"]).fit(data)


@pytest.fixture
def keep_figures(monkeypatch):
    """Leave the figures open so that their artists can be read."""
    monkeypatch.setattr(plt, "close", lambda *a, **k: None)


def lines(caplog):
    return [r.getMessage() for r in caplog.records if r.name == LOGGER]


# ---- iv_summary and text form -------------------------------------------------------------

def test_iv_summary(binner):
    s = binner.iv_summary()
    assert list(s.columns) == ["feature", "iv", "n_bins", "n_sv_bins", "is_monotonic", "is_categorical"]
    assert s["iv"].is_monotonic_decreasing and s.index.tolist() == [0, 1, 2, 3]
    row = s.set_index("feature")
    assert row.loc["score", "n_sv_bins"] == 1 and row.loc["grade", "n_sv_bins"] == 1
    assert bool(row.loc["grade", "is_categorical"]) and not bool(row.loc["score", "is_categorical"])
    empty = B([], "y").load_woe_bins({}).iv_summary()
    assert list(empty.columns) == list(s.columns) and len(empty) == 0
    assert empty.dtypes.astype(str).tolist() == s.dtypes.astype(str).tolist()
    with pytest.raises(RuntimeError):
        B([], "y").iv_summary()


def test_repr():
    assert repr(B(["a", "b", "c"], "y")) == "MonotoneWOEBinner(not fitted, features=3, n_init_bins=20)"
    b = B(["a"], "y", special_values=[-1, -100], cate_feats=["c", "d"], bin_label_decimals=2)
    assert str(b) == ("MonotoneWOEBinner(not fitted, features=1, n_init_bins=20, special_values=[-1, -100], "
                      "cate_feats=2, bin_label_decimals=2)")
    b = B([], "y", bin_label_decimals=0).load_woe_bins({})
    assert repr(b) == "MonotoneWOEBinner(fitted, features=0, n_init_bins=20, bin_label_decimals=0)"


# ---- chart image ------------------------------------------------------------------------------

def test_render_chart_artists(binner, keep_figures):
    bins = binner.get_final_bins()["score"]
    normal, sv = bins[~bins["is_special"]], bins[bins["is_special"]]
    before = set(plt.get_fignums())
    buf = binner._render_woe_chart("score", normal, sv, binner._results["score"])
    assert isinstance(buf, io.BytesIO) and buf.tell() == 0 and buf.read(8) == b"\x89PNG\r\n\x1a\n"
    fig = plt.figure((set(plt.get_fignums()) - before).pop())
    ax_b, ax_w = fig.axes
    assert [t.get_text() for t in ax_b.get_legend().get_texts()] == [
        "0 (Good)", "1 (Bad)", "0 (sv)", "1 (sv)", "WOE (normal)", "WOE (special)"]
    assert ax_w.get_title() == f"score:  IV={binner._results['score']['iv']:.3f}"
    assert ax_w.get_ylim() == (-1.0, 1.0) and ax_b.get_xlim() == (-0.5, len(bins) - 0.5)
    assert [t.get_text() for t in ax_b.get_xticklabels()][-1] == "[sv=-1]"
    notes = [t.get_text() for t in ax_b.texts if t.get_text().startswith("WOE:")]
    assert len(notes) == len(bins) and notes[0].count("\n") == 2
    assert any(t.get_text() == "Special" for t in ax_b.texts)


def test_render_chart_empty_and_errors(binner):
    buf = binner._render_woe_chart("x", pd.DataFrame({"bin_label": []}), pd.DataFrame(), {})
    assert buf.getbuffer()[:4].tobytes() == b"\x89PNG"
    n = len(plt.get_fignums())
    bins = binner.get_final_bins()["a_b"]
    with pytest.raises(KeyError):
        binner._render_woe_chart("a_b", bins, pd.DataFrame(), {})   # no "iv": the figure is still closed
    assert len(plt.get_fignums()) == n
    with pytest.raises(TypeError, match="figsize"):
        binner._render_woe_chart("a_b", bins, pd.DataFrame(), {"iv": 0.1}, 120, [9, 4])


# ---- Excel report --------------------------------------------------------------------------------

def test_export_report(binner, tmp_path, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    path = tmp_path / "sub" / "woe_report.xlsx"
    assert binner.export_woe_report(str(path)) is None
    assert lines(caplog)[-1] == f"[export_woe_report] 报告已保存至: {path}  (Sheetwright, 含图片Sheet)"
    wb = openpyxl.load_workbook(path)
    assert wb.sheetnames == ["WOE分箱明细", "WOE分箱图"]
    detail, charts = wb["WOE分箱明细"], wb["WOE分箱图"]
    texts = [c.value for row in detail.iter_rows() for c in row if isinstance(c.value, str)]
    assert "各特征 WOE 分箱明细" in texts and "▌ 汇总：各特征 IV 一览" in texts
    assert any(t.startswith("  [01] score   |   IV=") and "特殊值箱=1" in t for t in texts)
    assert "  ★ 紫色行为特殊值独立分箱，WOE 独立计算，不参与单调约束" in texts
    assert "类别" in texts and "分箱区间" in texts
    assert len(charts._images) == 4   # "a/b" and "a_b" each keep their own image
    assert len({img._data() for img in charts._images}) == 4
    assert detail.merged_cells.ranges
    # colour scales stop at the last normal bin: never on a special-value row
    sv_rows = {c.row for row in detail.iter_rows() for c in row if c.value == "[sv=-1]"}
    scaled = set()
    for rng in detail.conditional_formatting:
        for cr in rng.sqref.ranges:
            scaled |= set(range(cr.min_row, cr.max_row + 1))
    assert scaled and not (scaled & sv_rows)
    with pytest.raises(TypeError, match="report_path"):
        binner.export_woe_report(None)


# ---- chart files ----------------------------------------------------------------------------------

def test_overall_chart_files_and_artists(binner, tmp_path, keep_figures, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    out = tmp_path / "charts"
    binner.plot_woe_graph(str(out), dpi=40)
    # "a/b" and "a_b" share a file name; the later feature's chart is the one kept
    assert sorted(p.name for p in out.iterdir()) == ["a_b.png", "grade.png", "score.png"]
    assert lines(caplog)[-1] == f"[plot_woe_graph] 全部图表已保存至: {out}"
    fig = [plt.figure(i) for i in plt.get_fignums()][0]
    ax_bar, ax_woe = fig.axes
    assert ax_woe.get_ylabel() == "WOE (TargetRate)" and ax_bar.get_ylabel() == "Proportion"
    assert ax_woe.get_title().startswith("score:  IV=")
    # The bars are the good and the bad rows' shares, and the legend says so.
    assert [t.get_text() for t in ax_bar.get_legend().get_texts()] == ["0", "1"]
    lo, hi = ax_woe.get_ylim()
    assert lo <= -0.5 and hi >= 0.5


def _note_boxes(fig, ax):
    from matplotlib.text import Annotation
    fig.canvas.draw()
    notes = [t for t in ax.texts if isinstance(t, Annotation)]
    return notes, [n.get_bbox_patch().get_window_extent() for n in notes]


def test_overall_chart_notes_neither_overlap_nor_leave_the_plot(tmp_path, keep_figures):
    # The quick start's Income: short neighbouring bars put every note at about
    # the same height, and a note is wider than a bin's slot.
    credit = pd.read_csv(pathlib.Path(__file__).resolve().parents[1] / "examples" / "data" / "credit_data.csv")
    credit["target"] = (credit["Status"] == "bad").astype(int)
    b = B(["Income"], "target", special_values=[float("nan")]).fit(credit)
    for dpi in (40, 100):
        before = set(plt.get_fignums())
        b.plot_woe_graph(str(tmp_path / str(dpi)), dpi=dpi)
        fig = plt.figure(max(set(plt.get_fignums()) - before))
        ax_bar = fig.axes[0]
        notes, boxes = _note_boxes(fig, ax_bar)
        assert len(notes) == len(b.get_final_bins()["Income"])
        for i, one in enumerate(boxes):
            for other in boxes[i + 1:]:
                assert not one.overlaps(other), (notes[i].get_text(), [n.get_text() for n in notes])
        area = ax_bar.get_window_extent()
        assert all(area.x0 - 1 <= bb.x0 and bb.x1 <= area.x1 + 1 for bb in boxes)
        # Each note still points at its bin's WOE.
        assert [n.xy[0] for n in notes] == list(range(len(notes)))


def _tall_bars(shares, rates_in_20, n=1000):
    """A feature of one value per bin: a bin's share of the rows, its bad rows per 20."""
    counts = [int(n * s) for s in shares]
    x = np.repeat(np.arange(len(counts), dtype=float), counts)
    y = np.concatenate([np.arange(c) % 20 < r for c, r in zip(counts, rates_in_20)]).astype(int)
    return pd.DataFrame({"x": x, "y": y, "g": np.where(np.arange(len(x)) % 2 == 0, "a", "b")})


@pytest.mark.parametrize("shares, rates, chart", [
    # The middle bin's bar stands at 92% of the plot: its note used to sit above it, over the title.
    ([0.27, 0.47, 0.26], [2, 4, 7], "overall"),
    ([0.27, 0.45, 0.28], [2, 4, 7], "report"),
    # In-group shares of 90%: each panel's note covered that panel's title.
    ([0.9, 0.1], [4, 5], "small_multiples"),
])
def test_note_boxes_stay_below_the_titles(tmp_path, keep_figures, shares, rates, chart):
    from matplotlib.backends.backend_agg import FigureCanvasAgg
    from matplotlib.text import Annotation
    df = _tall_bars(shares, rates)
    b = B(["x"], "y").fit(df)
    assert len(b.get_final_bins()["x"]) == len(shares)
    before = set(plt.get_fignums())
    if chart == "report":
        b._render_woe_chart("x", b.get_final_bins()["x"], pd.DataFrame(), {"iv": 0.1}, 120, (9, 4.5))
    elif chart == "overall":
        b.plot_woe_graph(str(tmp_path), dpi=50)
    else:
        b.plot_woe_graph(str(tmp_path), group_name="g", _df_for_group=df, bar_mode="small_multiples", dpi=50)
    fig = plt.figure(max(set(plt.get_fignums()) - before))
    canvas = FigureCanvasAgg(fig)
    canvas.draw()
    renderer = canvas.get_renderer()
    titles = [ax.title for ax in fig.axes if ax.get_title()] + ([fig._suptitle] if fig._suptitle else [])
    notes = [t for ax in fig.axes for t in ax.texts if isinstance(t, Annotation)]
    assert titles and len(notes) >= len(shares)
    boxes = [n.get_bbox_patch().get_window_extent(renderer) for n in notes]
    for title in titles:
        extent = title.get_window_extent(renderer)
        assert not any(box.overlaps(extent) for box in boxes), title.get_text()
    for i, one in enumerate(boxes):   # and they still keep clear of each other
        assert not any(one.overlaps(other) for other in boxes[i + 1:])


@pytest.mark.parametrize("mode", ["pooled", "clustered", "small_multiples"])
def test_group_chart_files(binner, data, tmp_path, mode, keep_figures):
    out = tmp_path / mode
    binner.plot_woe_graph(str(out), group_name="month", _df_for_group=data, bar_mode=mode, dpi=40)
    assert sorted(p.name for p in out.iterdir()) == sorted(
        ["score_by_month.png", "a_b_by_month.png", "grade_by_month.png"])
    fig = plt.figure(plt.get_fignums()[0])
    if mode == "small_multiples":
        assert fig._suptitle.get_text().startswith("score:  IV_range=") and "(bar=in-group %)" in fig._suptitle.get_text()
        titles = [ax.get_title() for ax in fig.axes if ax.get_title()]
        assert [t.split("   N=")[0] for t in titles] == ["m1", "m2", "m3"]
    else:
        ax_bar, ax_woe = fig.axes
        legend = ax_bar.get_legend()
        assert legend.get_title().get_text() == ("Group WOE (bar=pooled %)" if mode == "pooled"
                                                 else "Group WOE (bar=in-group %)")
        assert [t.get_text().split("  N=")[0] for t in legend.get_texts()] == ["0 (Good)", "1 (Bad)", "m1", "m2", "m3"]
        assert ax_woe.get_title().startswith("score:  IV_range=")


def test_group_names_stay_inside_the_directory(binner, data, tmp_path, caplog):
    caplog.set_level(logging.INFO, logger=LOGGER)
    out = tmp_path / "charts"
    df = data.rename(columns={"month": "../up"})
    binner.plot_woe_graph(str(out), group_name="../up", _df_for_group=df, bar_mode="pooled", dpi=40)
    assert {p.name for p in out.iterdir()} == {"score_by_.._up.png", "a_b_by_.._up.png", "grade_by_.._up.png"}
    assert not list(tmp_path.glob("*.png"))
    caplog.clear()
    binner.plot_woe_graph(str(out), group_name="month")
    assert lines(caplog)[0] == "  [WARN] group_name='month' 需要传入 _df_for_group，跳过 score"


def test_plot_argument_checks(binner, tmp_path):
    with pytest.raises(ValueError, match=r"bar_mode 必须是 .* 之一，收到: 'pie'"):
        binner.plot_woe_graph(str(tmp_path / "x"), bar_mode="pie")
    assert not (tmp_path / "x").exists()
    with pytest.raises(RuntimeError):
        B(["a"], "y").plot_woe_graph(str(tmp_path / "x"), bar_mode="pie")
    with pytest.raises(TypeError, match="figsize"):
        binner.plot_woe_graph(str(tmp_path / "x"), figsize=[9, 6])


def test_group_chart_refuses_a_duplicated_group_column(binner, data, tmp_path):
    # The per-group pass failed with "'DataFrame' object has no attribute 'unique'".
    df = pd.concat([data, data[["month"]]], axis=1)
    with pytest.raises(ValueError, match=r"plot_woe_graph: column 'month' selects 2 columns"):
        binner.plot_woe_graph(str(tmp_path / "g"), group_name="month", _df_for_group=df, dpi=40)
    assert not (tmp_path / "g").exists()

