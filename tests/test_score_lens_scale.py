"""The score_lens charts on the score's own scale: a scorecard's negated
points, a probability times 100 and a probability, drawn by every call that
puts a score on an axis and checked through the figure's artists.

A probability (every finite score within [0, 1]) draws as the release
before did: its figures are compared with the artists that release drew,
recorded in data/score_charts/probability_figures.json by
data/score_charts/write_figures.py."""
import json
import pathlib
import re

import matplotlib.pyplot as plt
import numpy as np
import pytest
from matplotlib.backends.backend_agg import FigureCanvasAgg
from matplotlib.colors import to_hex
from scipy.stats import norm

import Velmora.Eval.score_lens as sl

pytestmark = [pytest.mark.filterwarnings("ignore:(?s).*distplot:UserWarning"),
              pytest.mark.filterwarnings("ignore:(?s).*`bw` parameter:UserWarning"),
              pytest.mark.filterwarnings("ignore:(?s).*0 variance:UserWarning")]

SNAPSHOT = pathlib.Path(__file__).parent / "data" / "score_charts" / "probability_figures.json"
N = 400


def probability(shift=0.0):
    """A probability of bad with spread, and its 0/1 target; no random draws,
    so every numpy line gives the same rows."""
    k = np.arange(N)
    u = (k * 0.6180339887 + shift) % 1
    p = 0.03 + 0.9 * u
    y = (0.7 * u + 0.5 * ((k * 0.7548776662) % 1) > 0.6).astype(int)
    return y, p


def points(p):
    """The points of a 600-points-at-50:1, 20-points-to-double scorecard."""
    return 600 + 20 / np.log(2) * (np.log(50) - np.log(p / (1 - p)))


SCALES = {
    "probability": lambda p: p,
    "points": lambda p: -points(p),     # as the guide hands them over: rising with risk
    "x100": lambda p: 100 * p,
}


def inputs(scale):
    y, p = probability()
    _, q = probability(0.37)
    f = SCALES[scale]
    return y, f(p), f(np.clip(0.6 * p + 0.4 * q, 0, 1))


def _evaluate_performance(y, s, s2):
    sl.evaluate_performance({"test": {"y_true": y, "y_score": s}})


def _comparison(y, s, s2):
    sl.comparison_performance({"test": {"y_true": y, "y_score_dict": {"A": s, "B": s2}}})


def _distribution(y, s, s2):
    sl.evaluate_distribution({"all": {"y_true": y, "y_score": s, "y_group": None},
                              "grouped": {"y_true": y, "y_score": s, "y_group": np.where(y > 0, "g1", "g2")}})


CALLS = {
    "evaluate_performance": _evaluate_performance,
    "comparison_performance": _comparison,
    "evaluate_distribution": _distribution,
    "plot_kde_curve": lambda y, s, s2: sl.plot_kde_curve(y, {"s": s}),
    "plot_kde_curve multi": lambda y, s, s2: sl.plot_kde_curve(y, {"A": s, "B": s2}),
    "plot_dist_curve": lambda y, s, s2: sl.plot_dist_curve({"s": sl.calc_equid_dist(y, s)}),
    "plot_cumdist_curve": lambda y, s, s2: sl.plot_cumdist_curve({"s": sl.calc_equid_dist(y, s)}),
    "plot_pct_curve": lambda y, s, s2: sl.plot_pct_curve({"s": sl.calc_equid_pct(y, s)}),
    "plot_cumpct_curve": lambda y, s, s2: sl.plot_cumpct_curve({"s": sl.calc_equid_pct(y, s)}),
    "plot_gain_curve": lambda y, s, s2: sl.plot_gain_curve({"s": sl.calc_equid_pct(y, s)}),
}


def drawn(call, scale, monkeypatch):
    """The figure `call` shows for the scores of `scale`."""
    figs = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    CALLS[call](*inputs(scale))
    (fig,) = figs
    return fig


def _num(v):
    v = float(v)
    return None if np.isnan(v) else v


def _stats(values):
    v = np.asarray(values, dtype=float)
    v = v[np.isfinite(v)]
    return [len(v), _num(v.sum()) if len(v) else None, _num(v.min()) if len(v) else None,
            _num(v.max()) if len(v) else None]


def signature(fig):
    """What a reader sees of a figure: per axes its place, ranges, labels,
    title, legend, lines (label, colour, data) and bars."""
    out = []
    for ax in fig.axes:
        leg = ax.get_legend()
        out.append({
            "position": [round(v, 6) for v in ax.get_position().bounds],
            "xlim": [_num(v) for v in ax.get_xlim()], "ylim": [_num(v) for v in ax.get_ylim()],
            "labels": [ax.get_xlabel(), ax.get_ylabel()], "title": ax.get_title(),
            "legend": [t.get_text() for t in leg.get_texts()] if leg else None,
            "lines": [[l.get_label(), to_hex(l.get_color()), _stats(l.get_xdata()), _stats(l.get_ydata())]
                      for l in ax.get_lines()],
            "bars": _stats([p.get_height() for p in ax.patches]),
        })
    return out


def _close(expected, actual, path="figure"):
    if isinstance(expected, float) and isinstance(actual, (int, float)):
        # tight_layout places the axes by the text extents, which move a
        # little between matplotlib lines
        tol = 5e-3 if ".position" in path else 1e-9
        assert actual == pytest.approx(expected, rel=1e-6, abs=tol), path
    elif isinstance(expected, list):
        assert isinstance(actual, list) and len(actual) == len(expected), path
        for i, (e, a) in enumerate(zip(expected, actual)):
            _close(e, a, f"{path}[{i}]")
    elif isinstance(expected, dict):
        assert set(actual) == set(expected), path
        for k in expected:
            _close(expected[k], actual[k], f"{path}.{k}")
    else:
        assert actual == expected, path


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


@pytest.mark.parametrize("call", list(CALLS))
def test_probability_figures_as_before(call, monkeypatch):
    expected = json.loads(SNAPSHOT.read_text())[call]
    _close(expected, signature(drawn(call, "probability", monkeypatch)), call)


PERCENT_SCORE = re.compile(r"Score=[^ )]*%")


def _curves(ax):
    """Lines drawn in data units on both axes (not the axvline / axhline
    markers, which span the axes in its own units)."""
    return [l for l in ax.get_lines() if len(l.get_xdata()) > 2]


@pytest.mark.parametrize("scale", ["points", "x100"])
@pytest.mark.parametrize("call", list(CALLS))
def test_charts_follow_the_score_scale(call, scale, monkeypatch):
    y, s, s2 = inputs(scale)
    fig = drawn(call, scale, monkeypatch)
    for ax in fig.axes:
        texts = [ax.get_title()] + ([t.get_text() for t in ax.get_legend().get_texts()] if ax.get_legend() else [])
        # a mean score in the score's own units, never as a percentage
        assert not any(PERCENT_SCORE.search(t) for t in texts), texts
        # the score and the target rate never share a y-axis
        labels = {l.get_label() for l in ax.get_lines()}
        assert not {"Score", "True"} <= labels, (ax.get_title(), labels)
        # every curve is drawn inside its axes' view
        (x0, x1), (y0, y1) = sorted(ax.get_xlim()), sorted(ax.get_ylim())
        for line in _curves(ax):
            xy = line.get_xydata()
            xy = xy[np.isfinite(xy).all(axis=1)]
            inside = (xy[:, 0] >= x0) & (xy[:, 0] <= x1) & (xy[:, 1] >= y0) & (xy[:, 1] <= y1)
            assert inside.mean() > 0.5, (line.get_label(), ax.get_xlim(), ax.get_ylim())
        if ax.get_ylabel() == "Density":
            # the density panel spans the scores
            every = np.concatenate([s, s2]) if call == "plot_kde_curve multi" else s
            assert ax.get_xlim() == pytest.approx((every.min(), every.max()))
            assert "True" not in labels
    rate_axes = [ax for ax in fig.axes if any(l.get_label() in ("True", "Random") for l in ax.get_lines())]
    score_axes = [ax for ax in fig.axes if "Score" in {l.get_label() for l in _curves(ax)}]
    for ax in score_axes:
        assert ax.get_ylabel() == "Score"
    if score_axes:
        assert rate_axes and not set(rate_axes) & set(score_axes)
    # no axis label runs into a neighbour's
    canvas = FigureCanvasAgg(fig)  # the driver closed the figure
    canvas.draw()
    renderer = canvas.get_renderer()
    boxes = [ax.yaxis.label.get_window_extent(renderer) for ax in fig.axes if ax.get_ylabel()]
    for i, a in enumerate(boxes):
        assert not any(a.overlaps(b) for b in boxes[i + 1:])


# ---------------------------------------------------------------- density panel

def _kde(scores, grid, width):
    return norm.pdf((grid[:, None] - scores[None, :]) / width).mean(axis=1) / width


@pytest.mark.parametrize("scale", list(SCALES))
@pytest.mark.parametrize("call", ["plot_kde_curve", "evaluate_performance"])
def test_kernel_width_is_a_share_of_the_span(call, scale, monkeypatch):
    y, s, _ = inputs(scale)
    fig = drawn(call, scale, monkeypatch)
    ax = next(a for a in fig.axes if a.get_ylabel() == "Density")
    span = 1.0 if scale == "probability" else s.max() - s.min()
    width = span / (2 * 20)
    for label, cls in (("Neg KDE", 0), ("Pos KDE", 1)):
        line = next(l for l in ax.get_lines() if l.get_label() == label)
        grid = line.get_xdata()
        np.testing.assert_allclose(line.get_ydata(), _kde(s[y == cls], grid, width), rtol=1e-6,
                                   atol=1e-9 / span)


@pytest.mark.parametrize("call", ["plot_kde_curve", "evaluate_performance"])
def test_density_of_equal_scores_and_infinite_ones(call, monkeypatch):
    y = np.array([0, 1] * 50)
    figs = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figs.append(plt.gcf()))

    def density(s):
        if call == "plot_kde_curve":
            sl.plot_kde_curve(y, {"s": s})
        else:
            sl.evaluate_performance({"d": {"y_true": y, "y_score": s}})
        return next(a for a in figs[-1].axes if a.get_ylabel() == "Density")

    # all equal: the unit around the score, its one bar and the mean line
    ax = density(np.full(100, 600.0))
    assert ax.get_xlim() == (599.5, 600.5)
    assert sum(p.get_height() > 0 for p in ax.patches) == 1
    assert [l.get_label() for l in ax.get_lines()] == ["Score"]
    assert ax.get_title() == "N=100  True=50.00%  Score=600.00"
    # a probability that is all equal keeps the 0 to 1 axis
    ax = density(np.full(100, 0.3))
    assert ax.get_xlim() == (0, 1) and ax.get_title().endswith("Score=30.00%")
    # infinite scores are left out: the axis spans the finite ones, the title counts them
    s = np.r_[np.linspace(-700, -500, 96), np.inf, -np.inf, np.inf, -np.inf]
    ax = density(s)
    assert ax.get_xlim() == (-700, -500)
    assert ax.get_title() == "N=96  True=50.00%  Score=-600.00"
    assert {"Neg KDE", "Pos KDE", "Score"} <= {l.get_label() for l in ax.get_lines()}


def test_equal_scores_in_the_multi_density_keep_their_names(monkeypatch):
    figs = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    sl.plot_kde_curve(np.array([0, 1] * 20), {"A": np.full(40, 580.0), "B": np.linspace(560, 640, 40)})
    ax = figs[0].axes[0]
    assert [t.get_text() for t in ax.get_legend().get_texts()] == ["A (Score=580.00)", "B (Score=600.00)"]
    assert ax.get_xlim() == (560, 640)


def test_no_finite_score_is_refused_by_name():
    y = np.array([0, 1, 0, 1])
    bad = np.array([np.inf, -np.inf, np.nan, np.inf])
    with pytest.raises(ValueError, match="needs at least one finite score"):
        sl.plot_kde_curve(y, {"s": bad}, to_show=False)
    with pytest.raises(ValueError, match=r"\('B' has none\)"):
        sl.plot_kde_curve(y, {"A": np.arange(4.0), "B": bad}, to_show=False)
    with pytest.raises(ValueError, match="evaluate_distribution: the scores of data set 'odd' hold no finite value"):
        sl.evaluate_distribution({"ok": {"y_true": y, "y_score": np.arange(4.0), "y_group": None},
                                  "odd": {"y_true": y, "y_score": bad, "y_group": None}}, toplot=False)
    assert plt.get_fignums() == []


# ---------------------------------------------------------------- one rule for "a probability"

@pytest.mark.parametrize("scores, is_probability", [
    ([0.0, 0.5, 1.0], True),
    ([0.2, 0.3, np.nan, np.inf, -np.inf, 0.7], True),  # only the finite scores count
    ([0.2, 1.0000001], False),
    ([-1e-12, 0.5], False),
    ([3, 4, 5], False),                                # integers beyond 1
])
def test_one_rule_decides_a_probability(scores, is_probability, monkeypatch):
    scores = np.asarray(scores, dtype=float)
    y = np.arange(len(scores)) % 2
    figs = []
    monkeypatch.setattr(plt, "show", lambda *a, **k: figs.append(plt.gcf()))
    sl.plot_kde_curve(y, {"s": scores})
    sl.plot_pct_curve({"s": sl.calc_equid_pct(y, scores, bins=2)})
    sl.plot_cumdist_curve({"s": sl.calc_equid_dist(y, scores)})
    kde, pct, cumdist = figs
    assert (kde.axes[0].get_xlim() == (0, 1)) == is_probability
    assert kde.axes[0].get_title().endswith("%") == is_probability
    assert len(pct.axes) == (1 if is_probability else 2)
    assert len(cumdist.axes) == (2 if is_probability else 3)
    # a mixture on one density axis is a probability only when every score is one
    sl.plot_kde_curve(y, {"p": np.linspace(0.1, 0.9, len(y)), "s": scores})
    assert (figs[-1].axes[0].get_xlim() == (0, 1)) == is_probability
