"""Chart axes and chart drivers of Velmora.Eval.score_lens, checked through
the matplotlib artists of Agg figures."""
import matplotlib.pyplot as plt
import numpy as np
import pandas as pd
import pytest
from matplotlib.colors import to_hex

import Velmora.Eval.score_lens as sl

MAIN = sl.fontdicts["main"]
SUB = sl.fontdicts["sub"]


def priv(name):
    return getattr(sl, name)


# seaborn's own deprecation notices for distplot and its bw option.
pytestmark = [pytest.mark.filterwarnings("ignore:(?s).*distplot:UserWarning"),
              pytest.mark.filterwarnings("ignore:(?s).*`bw` parameter:UserWarning")]


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.fixture
def ax():
    fig = plt.figure()
    return fig.add_subplot(1, 1, 1)


@pytest.fixture(scope="module")
def data():
    rng = np.random.default_rng(5)
    n = 2000
    y = rng.integers(0, 2, n)
    s = np.clip(rng.random(n) * 0.6 + 0.35 * y, 0, 1)
    return y, s


def labels(ax):
    return [l.get_label() for l in ax.get_lines()]


def legend_texts(ax):
    leg = ax.get_legend()
    return [t.get_text() for t in leg.get_texts()] if leg else None


def hexes(ax):
    return [to_hex(l.get_color()) for l in ax.get_lines()]


# ---------------------------------------------------------------- ROC, KS, P-R

def test_single_roc_axes(ax):
    roc = sl.calc_roc([0, 0, 1, 1], [0.1, 0.2, 0.8, 0.9])
    priv("__plot_single_roc_axes")(roc, ax, MAIN)
    lines = ax.get_lines()
    assert len(lines) == 3 and labels(ax)[1:] == ["ROC", "KS"]
    assert lines[0].get_linestyle() == "--" and to_hex(lines[0].get_color()) == "#000000"
    np.testing.assert_array_equal(lines[2].get_xydata(), [[0, 0], [0, 1]])
    assert ax.get_title() == "KS=1.000  AUC=1.000" and ax.get_legend() is None
    assert ax.get_xlabel() == "False Positive Rate" and ax.get_ylabel() == "True Positive Rate"
    assert ax.xaxis.label.get_size() == 14


def test_single_roc_axes_empty_table(ax):
    priv("__plot_single_roc_axes")(sl.calc_roc([0, 1], [np.nan, np.nan]), ax, SUB)
    assert len(ax.get_lines()) == 1 and ax.get_title() == "KS=NaN  AUC=NaN"
    assert ax.get_xlim() == (0, 1)


def test_multi_roc_axes_colours_legend_and_limit(ax, data):
    y, s = data
    rocs = {"A": sl.calc_roc(y, s), "B": sl.calc_roc(y, 1 - s), "C": sl.calc_roc([0, 1], [np.nan, np.nan])}
    priv("__plot_multi_roc_axes")(rocs, ax, SUB)
    assert hexes(ax)[1:] == ["#965454", "#656565", "#6b5152"]
    texts = legend_texts(ax)
    info = sl.summarize_roc(rocs["A"])
    assert texts[0] == "A (KS={0:.3f}  AUC={1:.3f})".format(info["ks"], info["auc"])
    assert texts[2] == "C (KS=nan  AUC=nan)"
    assert ax.get_legend()._loc == 4 and ax.get_legend().get_texts()[0].get_size() == 10
    fig2 = plt.figure()
    ax2 = fig2.add_subplot()
    with pytest.raises(IndexError):
        priv("__plot_multi_roc_axes")(dict(rocs, D=rocs["A"]), ax2, SUB)
    assert len(ax2.get_lines()) == 4 and ax2.get_legend() is None


def test_ks_axes(ax):
    roc = sl.calc_roc([0, 0, 1, 1], [0.1, 0.2, 0.8, 0.9])
    priv("__plot_ks_axes")(roc, ax)
    assert legend_texts(ax) == ["False Positive Rate", "True Positive Rate", "KS"]
    seg = ax.get_lines()[2]
    assert to_hex(seg.get_color()) == "#cccccc" and seg.get_linewidth() == 4
    np.testing.assert_array_equal(seg.get_xydata(), [[75, 0], [75, 1]])
    assert ax.get_title() == "Threshold=0.800  KS=1.000" and ax.get_xlim() == (0, 100)


def test_single_pr_axes(ax):
    pr = sl.calc_pr(np.array([0, 0, 1, 1]), np.array([0.1, 0.2, 0.8, 0.9]))
    priv("__plot_single_pr_axes")(pr, ax)
    assert labels(ax)[1:3] == ["P-R", "BEP"] and len(ax.get_lines()) == 5
    assert legend_texts(ax) == ["P-R", "BEP"]
    assert ax.get_title() == "BEP: Threshold=0.800  Precison=100.00%"
    np.testing.assert_array_equal(ax.get_lines()[3].get_xydata(), [[1, 0], [1, 1]])


def test_multi_pr_axes(ax, data):
    y, s = data
    prs = {"A": sl.calc_pr(y, s), "B": sl.calc_pr(y, s ** 2)}
    priv("__plot_multi_pr_axes")(prs, ax)
    texts = legend_texts(ax)
    assert len(texts) == 2 and texts[0] == "A (BEP P={0:.2%})".format(sl.summarize_pr(prs["A"])["bep_precision"])
    assert [to_hex(h.get_color()) for h in ax.get_legend().legend_handles] == ["#965454", "#656565"]
    assert ax.get_title() == ""


# ---------------------------------------------------------------- density

def test_single_kde_axes(ax):
    y = np.array([0, 0, 1, 1] * 25)
    s = np.array([0.1, 0.3, 0.6, 0.8] * 25)
    priv("__plot_single_kde_axes")(y, s, 20, ax, MAIN)
    assert legend_texts(ax) == ["Total", "Neg KDE", "Pos KDE", "True", "Score"]
    assert len(ax.patches) == 20
    assert ax.get_title() == "N=100  True=50.00%  Score=45.00%"
    true_line = [l for l in ax.get_lines() if l.get_label() == "True"][0]
    assert true_line.get_xdata()[0] == 0.5 and to_hex(true_line.get_color()) == "#333333"
    assert ax.get_xlim() == (0, 1)


def test_multi_kde_axes(ax, data):
    y, s = data
    priv("__plot_multi_kde_axes")(y, {"A": s, "B": s ** 2}, 20, ax, SUB)
    assert ax.get_title().startswith("A vs. B (N=2,000  True=")
    assert len(legend_texts(ax)) == 3 and legend_texts(ax)[-1] == "True"
    assert legend_texts(ax)[0] == "A (Score={0:.2%})".format(np.mean(s))


# ---------------------------------------------------------------- distribution

def test_single_dist_axes(ax, data):
    y, s = data
    t = sl.calc_equid_dist(y, s)
    priv("__plot_single_dist_axes")(t, ax, MAIN)
    ax2 = ax.figure.axes[1]
    assert len(ax.patches) == 10 and ax.patches[0].get_width() == pytest.approx(-0.9)
    assert legend_texts(ax2) == ["True", "Random"] and ax2.get_ylim() == (0, 1)
    assert ax.get_title() == "N=2,000  True={0:.2%}  Score={1:.2%}".format(y.mean(), s.mean())
    assert ax.get_ylabel() == "Proportion" and ax2.get_ylabel() == "Target Rate"
    np.testing.assert_allclose(ax2.get_lines()[0].get_xdata(), np.arange(10) - 0.5)


def test_single_cumdist_axes(ax, data):
    y, s = data
    t = sl.calc_equid_dist(y, s)
    priv("__plot_single_cumdist_axes")(t, ax, MAIN)
    ax2 = ax.figure.axes[1]
    assert legend_texts(ax2) == ["Score", "True"]
    assert ax2.get_ylim()[1] == pytest.approx(1.1 * t["cumavg_true"].max())
    assert ax.get_ylabel() == "Cumulative Percentile" and ax.patches[0].get_width() == pytest.approx(0.9)


@pytest.mark.parametrize("func", ["__plot_single_stack_dist_axes", "__plot_single_stack_cumdist_axes"])
def test_stacked_groups_follow_first_appearance(ax, data, func):
    y, s = data
    groups = np.where(np.arange(len(y)) % 3 == 0, "zeta", "alpha")
    groups[0] = "zeta"
    t = sl.calc_equid_dist(y, s, groups)
    # The table lists "alpha" first (sorted keys); reorder so "zeta" appears first.
    t = pd.concat([t[t.y_group == "zeta"], t[t.y_group == "alpha"]], ignore_index=True)
    priv(func)(t, ax, SUB)
    ax2 = ax.figure.axes[1]
    assert legend_texts(ax) == ["zeta", "alpha"]
    assert legend_texts(ax2) == ["zeta True", "alpha True"]
    assert [to_hex(l.get_color()) for l in ax2.get_lines()] == ["#333333", "#cc0033"]
    alphas = [c.patches[0].get_alpha() for c in ax.containers]
    assert alphas == pytest.approx([1.0, 0.6])
    assert [lab.get_text() for lab in ax.get_xticklabels()][:2] == [str(v) for v in t["thresholds"].iloc[:2]]


def test_stacked_third_group_runs_out_of_colours(ax):
    y = np.array([0, 1] * 30)
    s = np.linspace(0.01, 0.99, 60)
    g = np.repeat(["a", "b", "c"], 20)
    with pytest.raises(IndexError):
        priv("__plot_single_stack_dist_axes")(sl.calc_equid_dist(y, s, g), ax, SUB)
    assert len(ax.figure.axes[1].get_lines()) == 2


def test_multi_dist_axes(ax, data):
    y, s = data
    dists = {"A": sl.calc_equid_dist(y, s), "B": sl.calc_equid_dist(y, s ** 2)}
    priv("__plot_multi_dist_axes")(dists, ax, SUB)
    ax2 = ax.figure.axes[1]
    assert legend_texts(ax2) == ["A", "B", "Random"]
    assert ax2.get_lines()[-1].get_ydata()[0] == dists["B"]["cumavg_true"].iloc[-1]
    fig = plt.figure()
    with pytest.raises(ValueError):
        priv("__plot_multi_dist_axes")({}, fig.add_subplot(), SUB)
    fig = plt.figure()
    priv("__plot_multi_cumdist_axes")(dists, fig.add_subplot(), SUB)
    assert legend_texts(fig.axes[1]) == ["A True", "B True"]


# ---------------------------------------------------------------- percentile and gain

@pytest.fixture(scope="module")
def pct10():
    s = np.arange(1000.0) / 1000
    y = (np.arange(1000) % 7 == 0) | (s > 0.9)
    return sl.calc_equid_pct(y.astype(int), s, bins=10)


def test_single_pct_axes(ax, pct10):
    priv("__plot_single_pct_axes")(pct10, ax, MAIN)
    assert legend_texts(ax) == ["Score", "True", "Random"] and ax.get_legend()._loc == 2
    np.testing.assert_allclose(ax.get_lines()[0].get_xdata(), np.arange(5, 100, 10))
    assert ax.get_title() == "Bins=10  Top10%={0:.2%}  BTM10%={1:.2%}".format(
        pct10["avg_true"].iloc[-1], pct10["avg_true"].iloc[0])
    assert ax.get_xlim() == (0, 100) and ax.get_xlabel() == "Percentile %" and ax.get_ylabel() == "Target rate"


def test_single_pct_axes_three_bins_and_empty(ax):
    t = sl.calc_equid_pct([0, 1, 0, 1, 1, 0], [0.1, 0.2, 0.3, 0.4, 0.5, 0.6], bins=3)
    priv("__plot_single_pct_axes")(t, ax, SUB)
    np.testing.assert_allclose(ax.get_lines()[0].get_xdata(), [100 / 6, 50, 500 / 6])
    assert ax.get_title().startswith("Bins=3  Top33%=")
    fig = plt.figure()
    ax2 = fig.add_subplot()
    priv("__plot_single_pct_axes")(t.iloc[0:0], ax2, SUB)
    assert ax2.get_title() == "Percentile Chart (No Data)" and not ax2.get_lines() and ax2.get_xlabel() == ""


def test_single_cumpct_axes(ax, pct10):
    priv("__plot_single_cumpct_axes")(pct10, ax, SUB)
    assert legend_texts(ax) == ["Score", "True"]
    assert ax.get_title().startswith("Bins=10  Top10%=") and "  Btm10%=" in ax.get_title()
    assert ax.title.get_size() == 12  # the axis-label font
    assert ax.get_lines()[1].get_ydata()[-1] == pytest.approx(pct10["cumavg_true"].iloc[-1])
    assert ax.get_xlabel() == "Cumulative Percentile %"


@pytest.mark.parametrize("func, legend", [
    ("__plot_multi_pct_axes", ["A True", "B True", "Random"]),
    ("__plot_multi_cumpct_axes", ["A True", "B True"]),
])
def test_multi_pct_axes(ax, pct10, func, legend):
    priv(func)({"A": pct10, "B": pct10}, ax, MAIN)
    assert legend_texts(ax) == legend
    assert hexes(ax)[:2] == ["#965454", "#656565"]
    assert ax.get_title() == "N=1,000  True={0:.2%}".format(pct10["cumavg_true"].iloc[-1])


def test_gain_axes_reorders_a_copy(ax, pct10):
    before = pct10.copy()
    priv("__plot_single_gain_axes")(pct10, ax, MAIN)
    pd.testing.assert_frame_equal(pct10, before)
    curve = ax.get_lines()[1]
    assert curve.get_label() == "avgScore" and ax.get_legend() is None
    np.testing.assert_allclose(curve.get_xdata(), np.arange(0, 101, 10))
    assert np.all(np.diff(curve.get_ydata()) >= 0) and curve.get_ydata()[-1] == pytest.approx(1)
    top = pct10.sort_values("avg_score", ascending=False)["capture_rate"]
    assert ax.get_title() == "Bins=10  Top10%={0:.2%}  BTM10%={1:.2%}".format(top.iloc[0], top.iloc[-1])
    fig = plt.figure()
    rev = fig.add_subplot()
    priv("__plot_single_gain_axes")(pct10.iloc[::-1].reset_index(drop=True), rev, MAIN)
    np.testing.assert_allclose(rev.get_lines()[1].get_xydata(), curve.get_xydata())
    assert rev.get_title() == ax.get_title()


def test_gain_axes_empty_and_multi(ax, pct10):
    priv("__plot_single_gain_axes")(pct10.iloc[0:0], ax, MAIN)
    assert ax.get_title() == "Bins=nan  Topnan%=nan%  BTMnan%=nan%"
    fig = plt.figure()
    m = fig.add_subplot()
    priv("__plot_multi_gain_axes")({"A": pct10, "B": pct10}, m, MAIN)
    assert labels(m)[1:] == ["A avgTrue", "B avgTrue"] and m.get_title() == "" and m.get_legend() is None


# ---------------------------------------------------------------- drivers

@pytest.fixture
def spy(monkeypatch, tmp_path):
    """Record each driver figure when it is shown and when it is closed."""
    record = {"shown": [], "closed": []}
    real_close = plt.close

    def show(*a, **k):
        fig = plt.gcf()
        record["shown"].append([p.stat().st_size for p in tmp_path.glob("*.png")])

    def close(fig=None):
        fig = plt.gcf() if fig is None else fig
        record["closed"].append({"title": fig._suptitle.get_text() if fig._suptitle else None,
                                 "size": fig._suptitle.get_size() if fig._suptitle else None,
                                 "inches": tuple(fig.get_size_inches()), "axes": list(fig.axes)})
        real_close(fig)

    monkeypatch.setattr(plt, "show", show)
    monkeypatch.setattr(plt, "close", close)
    return record


@pytest.fixture(scope="module")
def tables(data):
    y, s = data
    return {
        "roc": sl.calc_roc(y, s), "pr": sl.calc_pr(y, s), "dist": sl.calc_equid_dist(y, s),
        "pct": sl.calc_equid_pct(y, s), "y": y, "s": s,
    }


def driver_calls(t):
    one = lambda k: {"m": t[k]}
    two = lambda k: {"m": t[k], "n": t[k]}
    return [
        ("plot_pr_curve", (one("pr"),), "P-R Curve", "__plot_single_pr_axes"),
        ("plot_pr_curve", (two("pr"),), "P-R Curve", "multi"),
        ("plot_ks_curve", (t["roc"],), "KS Curve", None),
        ("plot_roc_curve", (one("roc"),), "ROC Curve", "single"),
        ("plot_roc_curve", (two("roc"),), "ROC Curve", "multi"),
        ("plot_kde_curve", (t["y"], {"m": t["s"]}), "Score KDE Curve", "single"),
        ("plot_kde_curve", (t["y"], {"m": t["s"], "n": t["s"]}), "Score KDE Curve", "multi"),
        ("plot_dist_curve", (one("dist"),), "Score Distribution Curve", "single"),
        ("plot_dist_curve", (two("dist"),), "Score Distribution Curve", "multi"),
        ("plot_cumdist_curve", (one("dist"),), "Score Cumulative Distribution Curve", "single"),
        ("plot_pct_curve", (one("pct"),), "Score Percentile Curve", "single"),
        ("plot_pct_curve", (two("pct"),), "Score Percentile Curve", "multi"),
        ("plot_cumpct_curve", (one("pct"),), "Score Percentile Curve", "single"),
        ("plot_gain_curve", (one("pct"),), "Gain Curve", "single"),
        ("plot_gain_curve", (two("pct"),), "Gain Curve", "multi"),
    ]


@pytest.mark.parametrize("case", range(15))
def test_driver_saves_before_showing_and_closes(case, tables, spy, tmp_path):
    name, args, title, form = driver_calls(tables)[case]
    path = tmp_path / "chart.png"
    assert getattr(sl, name)(*args, save_path=str(path)) is None
    assert path.stat().st_size > 0
    assert spy["shown"] == [[path.stat().st_size]]  # the file was complete when shown
    (fig,) = spy["closed"]
    assert fig["title"] == title and fig["inches"] == (8, 8)
    assert fig["size"] == 20
    assert plt.get_fignums() == []
    ax = fig["axes"][0]
    texts = legend_texts(ax) or (legend_texts(fig["axes"][1]) if len(fig["axes"]) > 1 else None)
    if form == "multi" and name != "plot_gain_curve":
        assert texts and any("m" in x for x in texts) and any("n" in x for x in texts)
    if name == "plot_gain_curve":
        assert ax.get_legend()._loc == 2 and ax.get_legend().get_texts()[0].get_size() == 14


def test_driver_options(tables, spy, tmp_path):
    sl.plot_roc_curve({"m": tables["roc"]}, square_figsize=5, fontdicts=SUB, to_show=False, save_path="")
    assert spy["shown"] == [] and list(tmp_path.iterdir()) == []
    fig = spy["closed"][0]
    assert fig["inches"] == (5, 5) and fig["size"] == 16
    assert fig["axes"][0].get_title().startswith("KS=")  # single form through the caller's font set
    sl.plot_pr_curve({"m": tables["pr"]}, to_show=False)
    assert spy["closed"][1]["size"] == 20


def test_driver_stacked_dist_and_error_closes_figure(tables, spy, data, tmp_path):
    y, s = data
    g = np.where(np.arange(len(y)) % 2 == 0, "p", "q")
    sl.plot_dist_curve({"m": sl.calc_equid_dist(y, s, g)}, to_show=False)
    assert legend_texts(spy["closed"][0]["axes"][0]) == ["p", "q"]
    four = {k: tables["roc"] for k in "abcd"}
    with pytest.raises(IndexError):
        sl.plot_roc_curve(four, save_path=str(tmp_path / "x.png"))
    assert plt.get_fignums() == [] and not (tmp_path / "x.png").exists()


@pytest.mark.filterwarnings("ignore:No artists with labels")
def test_empty_dict_goes_to_multi_form(spy):
    sl.plot_gain_curve({}, to_show=False)
    assert len(spy["closed"][0]["axes"][0].get_lines()) == 1  # only the diagonal
